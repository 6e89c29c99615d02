// The library folders.
#include "services/library/library_paths.h"

#include <cstdlib>

#include "packages/package_path.h"
#include "services/library/library_fs.h"

namespace tarvo {
namespace {

Result<std::string> ConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return Fail(kLibraryNoConfigDir, "no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

Result<std::string> MadeFolder(Result<std::string> path) {
  if (!path) return path;
  if (auto st = library_fs::MakeFolders(*path); !st) return Fail(st.error());
  return path;
}

}  // namespace

Result<std::string> AppDataPath() {
  auto config = ConfigDir();
  if (!config) return config;
  return *config + "/" + std::string(kAppFolderName);
}

Result<std::string> AppDataDir() { return MadeFolder(AppDataPath()); }

Result<std::string> PresetsDir() {
  auto app = AppDataDir();
  if (!app) return app;
  return MadeFolder(*app + "/" + std::string(kPresetsFolderName));
}

Result<std::string> ExtensionsDir() {
  auto app = AppDataDir();
  if (!app) return app;
  return MadeFolder(*app + "/" + std::string(kExtensionsFolderName));
}

Result<std::string> ResolvePackageFolder(std::string_view folder) {
  if (!IsPlainName(folder))
    return Fail(kPackageFolderNameInvalid, "\"" + std::string(folder) + "\" is not a package folder name");
  auto dir = ExtensionsDir();
  if (!dir) return dir;
  std::string path = *dir + "/" + std::string(folder);
  if (library_fs::Query(path) != library_fs::Kind::Folder)
    return Fail(kPackageFolderNotFound, "no package folder \"" + std::string(folder) + "\"");
  return path;
}

}  // namespace tarvo
