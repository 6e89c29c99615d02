// The file operations the library service is built from (internal to
// src/services): bounded reads of regular files only, creation with the
// library's modes (folders 0700, files 0600, set at creation), whole-file
// replacement, staging folders, removal, the library folders' lock, and
// folder walks that never follow a symlink.
// Failures carry the system's own text: "open /x/y: No such file or directory".
//
// A library file that exists is only ever replaced whole (ReplaceFile),
// and a package folder only appears by renaming a finished staging folder
// (SyncTree, then RenameDurably), so a crash or a failed write at any
// moment leaves the old content or the new one, never a fragment. What
// such a crash leaves behind (".tarvo-" staging folders and temporary
// files) is cleared by library_recovery.h, which the FolderLock keeps
// away from the work of operations still running.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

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

bool IsLink(const std::string& path);  // lstat's view: `path` itself is a symbolic link

enum class Links { kFollow, kRefuse };
// The whole of a regular file, read to `limit` + 1 bytes at most; a FIFO,
// a device or a folder is refused before any read (opened non-blocking,
// so a FIFO without a writer does not hang). `too_large` is returned as
// is when the file holds more than `limit` bytes. With Links::kRefuse a
// `path` that is itself a symbolic link fails to open (ELOOP).
Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit, const Error& too_large,
                                    Links links = Links::kFollow);

// Creates or truncates the file with mode 0600 (an existing file keeps
// its mode) and writes all of `bytes`: for the files of a fresh staging
// folder, or a file that did not exist. A file that exists is replaced
// with ReplaceFile.
Status WriteFile(const std::string& path, std::string_view bytes);

// A flock(2) on one of the library's folders (the presets folder, the
// extensions folder). Every operation that leaves a staging folder or a
// temporary file in it while it runs holds it shared for that time, in
// this program or another one sharing the library; the recovery of what
// crashed operations left (library_recovery.h) holds it exclusively, and
// only when nobody else holds it at all.
class FolderLock {
 public:
  // Waits only while a recovery holds the folder.
  static Result<FolderLock> Share(const std::string& folder);
  // None at once when any operation holds the folder.
  static Result<std::optional<FolderLock>> TryExclusive(const std::string& folder);

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // the lock goes with the descriptor
};

// Replaces `path` (or creates it) whole or not at all: the bytes go to a
// fresh temporary file in the same folder (".tarvo-" + 16 random
// characters, mode 0600) that is flushed to disk and renamed over `path`;
// then the folder is flushed. On any failure the temporary file is
// removed, `path` is as it was, and the error names `path`. A symbolic
// link at `path` is replaced itself, never written through. `held` is the
// shared lock of the library folder that holds `path`.
Status ReplaceFile(const FolderLock& held, const std::string& path, std::string_view bytes);

// Whether `name` has the form of ReplaceFile's temporary files.
bool IsTemporaryName(std::string_view name);

// Flushes every file and folder of the tree below `root` (root included)
// to disk: a staging folder before it is renamed into place.
Status SyncTree(const std::string& root);
// Flushes one folder's entries to disk.
Status SyncFolder(const std::string& folder);

// Creates `path` and its missing parents with mode 0700.
Status MakeFolders(const std::string& path);

// Creates the missing folders of `relative` (a checked package path) below
// `root`, which exists; the file itself is not made.
Status MakeParentsBelow(const std::string& root, std::string_view relative);

// Whether `path`, with every symlink of its existing part resolved, lies
// below the resolved `root`.
bool StaysInside(const std::string& root, const std::string& path);

// A fresh folder ".tarvo-" + 16 random characters + `suffix` inside
// `parent`, mode 0700. `held` is the shared lock of `parent`.
Result<std::string> MakeStagingFolder(const FolderLock& held, const std::string& parent, std::string_view suffix = {});

// Removes `path` and everything below it; a missing path is no error.
Status RemoveAll(const std::string& path);

using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
// rename(2); fails when `to` is a folder that is not empty.
Status Rename(const std::string& from, const std::string& to);
// Rename, then the folders of both names flushed to disk.
Status RenameDurably(const std::string& from, const std::string& to);

// The folder that holds `path` ("." for a bare name, "/" at the root),
// and the last segment of a path.
std::string ParentOf(const std::string& path);
std::string_view BaseName(std::string_view path);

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
