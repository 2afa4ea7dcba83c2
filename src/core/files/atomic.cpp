/*
 * Text gathers in a string and goes to a uniquely named temporary file once at least 1 MiB is
 * waiting; a commit drains the rest, syncs, closes and renames. Errors in writing, syncing or
 * closing pass through fail, which drops the temporary file and makes later calls end with EBADF.
 * The object owns a descriptor and a temporary name, and -1 and an empty string mark what it no
 * longer has to clean up.
 */
#include "core/files/atomic.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files/files.h"

namespace karvex::files {

namespace {
constexpr std::size_t kBlock = 1 << 20;
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id and a counter shared by all calls keep names apart; with O_EXCL a leftover
    // file of the same name gives EEXIST, and the loop tries the next number.
    std::string tmp = fmt::format("{}.tmp.{}.{}", path, ::getpid(), counter++);
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return AtomicFile(path, std::move(tmp), fd);
    if (errno != EEXIST) return std::unexpected(PathError("open", path, errno));
  }
  return std::unexpected(PathError("open", path, EEXIST));
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(o.fd_), buf_(std::move(o.buf_)), failed_(o.failed_) {
  // The moved-from object is still destroyed, so it must keep neither descriptor nor name, or its
  // destructor would close and unlink the new owner's file.
  o.fd_ = -1;
  o.tmp_.clear();
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

// The error number comes in by value because the close and unlink in abandon may overwrite errno.
Status AtomicFile::fail(int err) {
  failed_ = true;
  abandon();
  return std::unexpected(PathError("write", path_, err));
}

Status AtomicFile::flush() {
  std::string_view data = buf_;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  buf_.clear();
  return {};
}

Status AtomicFile::Write(std::string_view text) {
  if (failed_ || fd_ < 0) return std::unexpected(PathError("write", path_, EBADF));
  buf_.append(text);
  if (buf_.size() >= kBlock) return flush();
  return {};
}

Status AtomicFile::AppendTo(AtomicFile& target) {
  if (failed_ || fd_ < 0) return std::unexpected(PathError("write", path_, EBADF));
  if (auto st = flush(); !st) return st;
  std::string block(kBlock, '\0');
  // pread leaves the file offset at the end, so later writes to this file still land after what
  // was copied.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd_, block.data(), block.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PathError("read", path_, errno));
    }
    if (n == 0) return {};
    if (auto st = target.Write(std::string_view(block.data(), static_cast<std::size_t>(n))); !st) return st;
    at += n;
  }
}

Status AtomicFile::Commit() {
  if (failed_ || fd_ < 0) return std::unexpected(PathError("write", path_, EBADF));
  if (auto st = flush(); !st) return st;
  if (::fsync(fd_) != 0) return fail(errno);
  int fd = fd_;
  // Given up before the close, so that abandon after a failed close does not close the same number
  // twice.
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    abandon();
    failed_ = true;
    return std::unexpected(PathError("rename", path_, err));
  }
  tmp_.clear();
  // Make the rename itself durable; a failure here loses nothing written.
  auto dir = std::filesystem::path(path_).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace karvex::files
