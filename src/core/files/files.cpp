/*
 * These helpers wrap POSIX calls and turn a failed call's errno into one error format through
 * PathError. Reads and writes loop over short transfers and repeat after EINTR. Descriptors and
 * temporary names have one owner at a time, which gives them up by storing -1 or an empty string.
 * New content is written under another name and takes the target's name only by a rename, in
 * WriteFile at once and in StagedFile when the caller asks for it.
 */
#include "core/files/files.h"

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

// write may take only part of the data, so the view shrinks by what was accepted until nothing is
// left; empty content makes no call at all.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// For example, op "open", path "/x" and ENOENT give "open /x: no such file or directory" with kind
// NotFound. Callers must pass errno before another call can change it.
Error PathError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // Error texts are lower-case throughout ("no such file or directory").
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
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
  // Parents are made first, by recursion. The root folder is its own parent, so the comparison
  // with p stops the recursion there, and an empty parent means a relative name in the current
  // folder.
  if (!parent.empty() && parent != p && !isDir(parent.string())) {
    if (auto st2 = MkdirAll(parent.string(), mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because isDir calls stat, which may overwrite errno.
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

Result<UserFile> UserFile::Open(std::string_view op, const std::string& path, std::uint64_t maxBytes) {
  // Opened without blocking so that a pipe with no writer answers at once;
  // the flag is taken off again for the reads of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(PathError(op, path, errno));
  FdCloser closer{fd};
  struct stat st {};
  // The checks use the open descriptor and not the path, so the file that is judged is the one
  // that will be read, even if the name is pointed elsewhere meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(PathError(op, path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{fmt::format("{} {}: not a file", op, path)});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > maxBytes) {
    // The size is rounded up so that a file just over the limit does not seem to fit: 64 MiB and
    // one byte is reported as 65 MiB, at most 64 MiB.
    constexpr std::uint64_t kMiB = 1 << 20;
    return std::unexpected(Error{fmt::format("{} {}: too large ({} MiB, at most {} MiB)", op, path,
                                             (size + kMiB - 1) / kMiB, maxBytes / kMiB)});
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(PathError(op, path, errno));
  // From here the UserFile owns the descriptor; without this the closer would close it on return.
  closer.fd = -1;
  return UserFile(fd, size, path);
}

UserFile::UserFile(UserFile&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

UserFile::~UserFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Storing -1 keeps the destructor from closing a descriptor that now belongs to the caller.
int UserFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<std::string> UserFile::ReadAll() {
  std::string out;
  // The buffer gets its full size before reading, which bounds the memory by the maxBytes that
  // Open checked; the final resize cuts off what a shrunken file did not fill.
  out.resize(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("read", path_, errno));
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::string> ReadUserFile(std::string_view op, const std::string& path, std::uint64_t maxBytes) {
  auto file = UserFile::Open(op, path, maxBytes);
  if (!file) return std::unexpected(file.error());
  return file->ReadAll();
}

Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  // The loop ends with the first name that could be created. EEXIST moves on to the next counter
  // value, and any other error is final.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp.{}.{}", path, ::getpid(), counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(PathError("open", path, errno));
  }
  if (fd < 0) return std::unexpected(PathError("open", path, EEXIST));

  Status st;
  {
    // The inner block closes the descriptor before the rename. The sync has to come before the
    // rename too, or a crash could leave the new name on content that never reached the disk.
    FdCloser closer{fd};
    st = writeAll(fd, content, path);
    if (st && ::fsync(fd) != 0) st = std::unexpected(PathError("sync", path, errno));
  }
  // The error is built here, before the unlink below can change errno.
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = std::unexpected(PathError("rename", path, errno));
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
    // No file to set aside is a normal outcome, told apart from a rename by the empty name.
    if (errno == ENOENT) return std::string();
    return std::unexpected(PathError("rename", path, errno));
  }
  return aside;
}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::Reserve(const std::string& dir, std::string_view prefix) {
  std::string pattern = (std::filesystem::path(dir) / (std::string(prefix) + "XXXXXX.tmp")).string();
  // The 4 is the length of ".tmp", which mkstemps must skip to find the six X characters; it
  // writes the chosen name back into pattern.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return std::unexpected(PathError("create", pattern, errno));
  ::close(fd);
  // Stored only after the file exists, so a failed Reserve leaves the destructor nothing to
  // remove.
  path_ = pattern;
  return {};
}

Status StagedFile::RenameTo(const std::string& dest) {
  if (::rename(path_.c_str(), dest.c_str()) != 0) return std::unexpected(PathError("rename", path_, errno));
  // With the path cleared, the destructor leaves the renamed file alone. After a failed rename the
  // path stays, and the staged file is still removed.
  path_.clear();
  return {};
}

}  // namespace karvex::files
