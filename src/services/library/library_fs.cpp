// The library service's file operations.
#include "services/library/library_fs.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "base/unique_fd.h"

namespace tarvo::library_fs {
namespace {

Kind KindOf(::mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISREG(mode)) return Kind::File;
  return Kind::Other;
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

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit, const Error& too_large) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", path, errno);
    done += static_cast<std::size_t>(n);
  }
  if (auto closed = file.Close(); !closed) return Fail(closed.error().Wrap("close " + path));
  return {};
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

Result<std::string> MakeStagingFolder(const std::string& parent) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::byte, 16> random{};
    SecureRandomBytes(random);
    std::string name(kStagingFolderPrefix);
    for (std::byte b : random) name += kAlphabet[static_cast<unsigned>(b) % kAlphabet.size()];
    const std::string path = parent + "/" + name;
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
