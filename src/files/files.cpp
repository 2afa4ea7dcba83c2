/*
 * Wraps POSIX file calls and turns their failures into Errors that name the operation, the path
 * and the reason. WriteFile and StagedFile both put content under a temporary name and rename it
 * over the destination, so a reader finds the old file or the new one. StagedFile splits this into
 * Reserve, filling by the caller, and RenameTo.
 */
#include "files/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace karvex::files {

namespace {

// Closes a descriptor on every way out of a function.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("write", path, errno));
    }
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // Error texts are lower-case throughout ("no such file or directory").
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  // Only ENOENT gets its own kind, which lets a caller tell a missing file from other failures
  // without looking at the number.
  ErrorKind kind = err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic;
  return Error{fmt::format("{} {}: {}", op, path, reason), kind, err};
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(PathError("mkdir", path, ENOTDIR));
  }
  std::filesystem::path p(path);
  auto parent = p.parent_path();
  if (!p.has_filename()) parent = p.parent_path().parent_path();  // "a/b/" names folder "b"
  if (!parent.empty() && parent != p && !isDir(parent.string())) {
    // For "a/b/c" with only "a" present, this call makes "a/b" before the mkdir below makes
    // "a/b/c".
    if (auto st2 = MkdirAll(parent.string(), mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, because the stat inside isDir can overwrite errno.
    int err = errno;
    if (isDir(path)) return {};  // made by someone else meanwhile
    return std::unexpected(PathError("mkdir", path, err));
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PathError("open", path, errno));
  FdCloser closer{fd};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  // Shared by all threads; together with the process id it gives each attempt its own temporary
  // name.
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp.{}.{}", path, ::getpid(), counter++);
    // O_EXCL refuses a name that already exists, such as a leftover of an earlier process with the
    // same id, and the loop then tries the next number.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(PathError("open", path, errno));
  }
  if (fd < 0) return std::unexpected(PathError("open", path, EEXIST));

  Status st;
  {
    FdCloser closer{fd};
    st = writeAll(fd, content, path);
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file.
    if (st && ::fsync(fd) != 0) st = std::unexpected(PathError("sync", path, errno));
  }
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = std::unexpected(PathError("rename", path, errno));
  // Up to here the destination is untouched, so removing the temporary file undoes everything.
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  auto dir = std::filesystem::path(path).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> SetAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string aside = fmt::format("{}.damaged-{}", path, stamp);
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    // A missing file is no error; the empty string tells the caller that nothing was moved.
    if (errno == ENOENT) return std::string();
    return std::unexpected(PathError("rename", path, errno));
  }
  return aside;
}

StagedFile::~StagedFile() {
  // The path is empty before a successful Reserve and after a successful RenameTo; otherwise the
  // staged file is removed here.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::Reserve(const std::string& dir, std::string_view prefix) {
  std::string pattern = (std::filesystem::path(dir) / (std::string(prefix) + "XXXXXX.tmp")).string();
  // The 4 is the length of ".tmp". mkstemps writes the chosen name into pattern and creates the
  // file, which keeps the name taken after the descriptor is closed.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return std::unexpected(PathError("create", pattern, errno));
  ::close(fd);
  path_ = pattern;
  return {};
}

Status StagedFile::RenameTo(const std::string& dest) {
  if (::rename(path_.c_str(), dest.c_str()) != 0) return std::unexpected(PathError("rename", path_, errno));
  // Gives up ownership, so the destructor does not unlink a name this object no longer holds.
  path_.clear();
  return {};
}

}  // namespace karvex::files
