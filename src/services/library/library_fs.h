// The file operations the library service is built from (internal to
// src/services): bounded reads of regular files only, creation with the
// library's modes (folders 0700, files 0600, set at creation), staging
// folders, removal, and folder walks that never follow a symlink.
// Failures carry the system's own text: "open /x/y: No such file or directory".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

// The prefix of every staging folder (MakeStagingFolder): the package
// listing and the extension scan skip such names.
inline constexpr std::string_view kStagingFolderPrefix = ".tarvo-";

}  // namespace tarvo

namespace tarvo::library_fs {

inline constexpr ::mode_t kFolderMode = 0700;
inline constexpr ::mode_t kFileMode = 0600;

// A system call's failure: code not_found for ENOENT, else io.
std::unexpected<Error> SystemError(std::string_view what, const std::string& path, int err);

enum class Kind { Missing, Folder, File, Other };
// lstat's view of `path` (a symlink is Other); Missing also when the query fails.
Kind Query(const std::string& path);
// stat's view (a symlink is followed).
Kind QueryFollow(const std::string& path);
bool Exists(const std::string& path);  // anything at all, even a dangling symlink

// The whole of a regular file, read to `limit` + 1 bytes at most; a FIFO,
// a device or a folder is refused before any read (opened non-blocking,
// so a FIFO without a writer does not hang). `too_large` is returned as
// is when the file holds more than `limit` bytes.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit, const Error& too_large);

// Creates or truncates the file with mode 0600 (an existing file keeps
// its mode) and writes all of `bytes`.
Status WriteFile(const std::string& path, std::string_view bytes);

// Creates `path` and its missing parents with mode 0700.
Status MakeFolders(const std::string& path);

// Creates the missing folders of `relative` (a checked package path) below
// `root`, which exists; the file itself is not made.
Status MakeParentsBelow(const std::string& root, std::string_view relative);

// Whether `path`, with every symlink of its existing part resolved, lies
// below the resolved `root`.
bool StaysInside(const std::string& root, const std::string& path);

// A fresh folder ".tarvo-" + 16 random characters inside `parent`, mode 0700.
Result<std::string> MakeStagingFolder(const std::string& parent);

// Removes `path` and everything below it; a missing path is no error.
Status RemoveAll(const std::string& path);

using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
// rename(2); fails when `to` is a folder that is not empty.
Status Rename(const std::string& from, const std::string& to);

struct Entry {
  std::string name;
  Kind kind = Kind::Missing;  // lstat's view: a symlink is Other
};
// The entries of a folder in byte order of their names.
Result<std::vector<Entry>> ListFolder(const std::string& path);

// Depth first, each folder's entries in name order; folders are entered
// (a symlink to a folder is not: it is reported as an Other entry), the
// visitor sees every entry that is not a folder with its path relative to
// `root` ("/" separators). A folder that cannot be read is handed to
// `on_error`; returning an error from either callback ends the walk with it.
struct WalkVisitor {
  std::function<Status(const std::string& full, const std::string& relative, Kind kind)> on_file;
  std::function<Status(const Error& folder_error)> on_error;
};
Status Walk(const std::string& root, const WalkVisitor& visitor);

}  // namespace tarvo::library_fs
