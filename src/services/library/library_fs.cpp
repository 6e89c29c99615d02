// The library service's file operations.
#include "services/library/library_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include "base/random.h"
#include "base/scope_exit.h"
#include "base/unique_fd.h"

namespace tarvo::library_fs {
namespace {

Kind KindOf(::mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISREG(mode)) return Kind::File;
  return Kind::Other;
}

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomNameChars = 16;

// ".tarvo-" + 16 random characters: the names of staging folders and
// temporary files.
std::string FreshName() {
  std::array<std::byte, kRandomNameChars> random{};
  SecureRandomBytes(random);
  std::string name(kStagingFolderPrefix);
  for (std::byte b : random) name += kNameAlphabet[static_cast<unsigned>(b) % kNameAlphabet.size()];
  return name;
}

// EINVAL: a file system that keeps nothing to flush.
Status Flush(int fd, const std::string& path) {
  if (::fsync(fd) != 0 && errno != EINVAL) return SystemError("flush", path, errno);
  return {};
}

Status SyncPath(const std::string& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return SystemError("open", path, errno);
  return Flush(fd.Get(), path);
}

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", path, errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<UniqueFd> OpenFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return SystemError("open folder", folder, errno);
  return fd;
}

}  // namespace

std::unexpected<Error> SystemError(std::string_view what, const std::string& path, int err) {
  return Fail(err == ENOENT ? codes::kNotFound : codes::kIo,
              std::string(what) + " " + path + ": " + std::strerror(err));
}

Kind Query(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
  return KindOf(st.st_mode);
}

Kind QueryFollow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
  return KindOf(st.st_mode);
}

bool Exists(const std::string& path) { return Query(path) != Kind::Missing; }

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit, const Error& too_large, Links links) {
  const int no_follow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (!file.Valid()) return SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return SystemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Fail(codes::kIo, "read " + path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit) return Fail(too_large);
  // Room for what the stat saw and one byte more, to notice a file that
  // grew since; grown (never past limit + 1) while it keeps growing.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > limit) break;
      text.resize(std::min(limit + 1, text.size() * 2));
    }
    const ssize_t n = ::read(file.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Fail(too_large);  // the file grew after the stat
  text.resize(got);
  return text;
}

Status WriteFile(const std::string& path, std::string_view bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kFileMode));
  if (!file.Valid()) return SystemError("open", path, errno);
  if (auto st = WriteAll(file.Get(), bytes, path); !st) return st;
  if (auto closed = file.Close(); !closed) return Fail(closed.error().Wrap("close " + path));
  return {};
}

Result<FolderLock> FolderLock::Share(const std::string& folder) {
  auto fd = OpenFolder(folder);
  if (!fd) return Fail(fd.error());
  while (::flock(fd->Get(), LOCK_SH) != 0)
    if (errno != EINTR) return SystemError("lock", folder, errno);
  return FolderLock(std::move(*fd));
}

Result<std::optional<FolderLock>> FolderLock::TryExclusive(const std::string& folder) {
  auto fd = OpenFolder(folder);
  if (!fd) return Fail(fd.error());
  while (::flock(fd->Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    if (errno != EINTR) return SystemError("lock", folder, errno);
  }
  return std::optional<FolderLock>(FolderLock(std::move(*fd)));
}

Status ReplaceFile(const FolderLock&, const std::string& path, std::string_view bytes) {
  const std::string folder = ParentOf(path);
  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 16 && !file.Valid(); ++attempt) {
    temp = folder + "/" + FreshName();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kFileMode);
    if (fd < 0 && errno != EEXIST) return SystemError("open", path, errno);
    file.Reset(fd);
  }
  if (!file.Valid()) return Fail(codes::kIo, "open " + path + ": no free temporary name");
  bool placed = false;
  ScopeExit drop([&] {
    if (!placed) ::unlink(temp.c_str());
  });
  if (auto st = WriteAll(file.Get(), bytes, path); !st) return st;
  if (auto st = Flush(file.Get(), path); !st) return st;
  if (auto closed = file.Close(); !closed) return Fail(closed.error().Wrap("close " + path));
  if (::rename(temp.c_str(), path.c_str()) != 0) return SystemError("replace", path, errno);
  placed = true;
  return SyncFolder(folder);
}

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kStagingFolderPrefix) || name.size() != kStagingFolderPrefix.size() + kRandomNameChars)
    return false;
  return name.substr(kStagingFolderPrefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Status SyncFolder(const std::string& folder) { return SyncPath(folder, O_DIRECTORY); }

Status SyncTree(const std::string& root) {
  auto entries = ListFolder(root);
  if (!entries) return Fail(entries.error());
  for (const Entry& e : *entries) {
    // A link or a special file holds no data of ours.
    if (e.kind != Kind::Folder && e.kind != Kind::File) continue;
    Status st = e.kind == Kind::Folder ? SyncTree(root + "/" + e.name) : SyncPath(root + "/" + e.name, 0);
    if (!st) return st;
  }
  return SyncFolder(root);  // after what it holds
}

Status MakeFolders(const std::string& path) {
  if (path.empty()) return Fail(codes::kInvalidArgument, "empty folder path");
  std::size_t pos = path.front() == '/' ? 1 : 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string prefix = path.substr(0, slash);
    if (slash > pos && ::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST)
      return SystemError("mkdir", prefix, errno);
    pos = slash + 1;
  }
  if (QueryFollow(path) != Kind::Folder) return SystemError("mkdir", path, ENOTDIR);
  return {};
}

Status MakeParentsBelow(const std::string& root, std::string_view relative) {
  std::size_t slash = relative.find('/');
  while (slash != std::string_view::npos) {
    const std::string folder = root + "/" + std::string(relative.substr(0, slash));
    if (::mkdir(folder.c_str(), kFolderMode) != 0) {
      if (errno != EEXIST) return SystemError("mkdir", folder, errno);
      if (Query(folder) != Kind::Folder) return SystemError("mkdir", folder, ENOTDIR);
    }
    slash = relative.find('/', slash + 1);
  }
  return {};
}

Result<std::string> MakeStagingFolder(const FolderLock&, const std::string& parent, std::string_view suffix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = parent + "/" + FreshName() + std::string(suffix);
    if (::mkdir(path.c_str(), kFolderMode) == 0) return path;
    if (errno != EEXIST) return SystemError("mkdir", path, errno);
  }
  return Fail(codes::kIo, "mkdir " + parent + ": no free staging name");
}

bool StaysInside(const std::string& root, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return false;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const std::string b = base.string(), r = resolved.string();
  return r.size() > b.size() && r.compare(0, b.size(), b) == 0 && r[b.size()] == '/';
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow symlinks
  if (ec) return Fail(codes::kIo, "remove " + path + ": " + ec.message());
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SystemError("rename " + from + " to", to, errno);
  return {};
}

Status RenameDurably(const std::string& from, const std::string& to) {
  if (auto st = Rename(from, to); !st) return st;
  if (auto st = SyncFolder(ParentOf(to)); !st) return st;
  if (ParentOf(from) == ParentOf(to)) return {};
  return SyncFolder(ParentOf(from));
}

Result<std::vector<Entry>> ListFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return SystemError("open folder", path, errno);
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), Query(path + "/" + std::string(name))});
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return SystemError("read folder", path, err);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

namespace {

Status WalkBelow(const std::string& full, const std::string& relative, const WalkVisitor& visitor) {
  auto entries = ListFolder(full);
  if (!entries) return visitor.on_error(entries.error());
  for (const Entry& e : *entries) {
    const std::string child_full = full + "/" + e.name;
    const std::string child_relative = relative.empty() ? e.name : relative + "/" + e.name;
    Status st = e.kind == Kind::Folder ? WalkBelow(child_full, child_relative, visitor)
                                       : visitor.on_file(child_full, child_relative, e.kind);
    if (!st) return st;
  }
  return {};
}

}  // namespace

Status Walk(const std::string& root, const WalkVisitor& visitor) { return WalkBelow(root, "", visitor); }

}  // namespace tarvo::library_fs
