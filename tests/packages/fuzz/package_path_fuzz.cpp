// libFuzzer: no path that CheckPackagePath accepts leaves the staging
// folder it is joined to (folder + "/" + path), read the way the system
// reads it: cut at a NUL, "." and ".." resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "packages/package_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!tarvo::CheckPackagePath(path)) return 0;
  const std::string staging = "/library/lua-packages/.tarvo-fuzz";
  const std::string joined = staging + "/" + std::string(path);
  if (joined.find('\0') != std::string::npos) std::abort();  // the system would write another file
  const std::string normal = std::filesystem::path(joined).lexically_normal().string();
  if (normal.size() <= staging.size() + 1 || normal.compare(0, staging.size() + 1, staging + "/") != 0) std::abort();
  if (normal != joined) std::abort();  // nothing to resolve: the checked path is the written path
  return 0;
}
