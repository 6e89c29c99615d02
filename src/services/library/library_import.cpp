// LibraryService: file import and the script check.
#include <sys/stat.h>

#include <cerrno>

#include "base/text.h"
#include "base/utf8.h"
#include "extensions/host/script_call.h"
#include "services/library/library_fs.h"
#include "services/library/library_paths.h"
#include "services/library/library_service.h"

namespace tarvo {
namespace {

// UTF-8 needs at most four bytes a character, so a larger file is too
// long without decoding it.
constexpr std::size_t kMaxCollectedFileBytes = 4 * kMaxCollectedFileChars;

Error TextTooLong(const std::string& relative) {
  return Error(kLibraryTextTooLong, "file holds more than 60000 characters: " + relative);
}

// Adds one file to the rows, or passes over it with success so that a walk goes on. The vector is
// shared by a whole ReadDirFiles call, so the limit on files counts across all of its paths.
Status CollectFile(std::vector<FileContent>& rows, const std::string& full, const std::string& relative) {
  if (rows.size() >= kMaxCollectedFiles) return Fail(kLibraryTooManyFiles, "more than 64 files to collect");
  // The suffix is compared in lower case, so "Main.LUA" is taken. The manifest must match exactly
  // and lie at the top, because `relative` is the whole relative path.
  if (!AsciiLower(relative).ends_with(".lua") && relative != kManifestFileName) return {};
  auto text = library_fs::ReadRegularFile(full, kMaxCollectedFileBytes, TextTooLong(relative));
  if (!text) return Fail(text.error());
  // The byte limit of the read is only a first bound: an ASCII file of 100000 bytes passes it, yet
  // holds 100000 characters and is refused here.
  if (RuneCount(*text) > kMaxCollectedFileChars) return Fail(TextTooLong(relative));
  std::string path = relative;
  for (char& c : path)
    if (c == '\\') c = '/';
  rows.push_back(FileContent{std::move(path), std::move(*text)});
  return {};
}

std::string BareName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

Result<std::string> LibraryService::ReadFile(const std::string& path) const {
  return library_fs::ReadRegularFile(path, kMaxReadFileBytes,
                                     Error(kLibraryFileTooLarge, "file " + path + " is larger than 262144 bytes"));
}

// All or nothing: the first failure drops the rows gathered so far. Rows follow the order of
// `paths`, and an empty list gives no rows.
Result<std::vector<FileContent>> LibraryService::ReadDirFiles(const std::vector<std::string>& paths) const {
  std::vector<FileContent> rows;
  for (const std::string& path : paths) {
    struct stat st {};
    // stat follows symlinks, so a path that is itself a link to a folder is walked; links met
    // below it are not entered.
    if (::stat(path.c_str(), &st) != 0) return library_fs::SystemError("stat", path, errno);
    Status collected;
    if (S_ISDIR(st.st_mode)) {
      collected =
          library_fs::Walk(path, {.on_file = [&rows](const std::string& full, const std::string& relative,
                                                     library_fs::Kind) { return CollectFile(rows, full, relative); },
                                  .on_error = [](const Error& e) { return Status(Fail(e)); }});
    } else {
      // A file named directly has no root to be relative to, so its last segment becomes its path.
      // It passes the same name filter.
      collected = CollectFile(rows, path, BareName(path));
    }
    if (!collected) return Fail(collected.error());
  }
  return rows;
}

Status LibraryService::ValidateLua(const std::string& source) const {
  if (auto checked = CheckLuaSyntax(source); !checked) return Fail(checked.error().AsError());
  return {};
}

}  // namespace tarvo
