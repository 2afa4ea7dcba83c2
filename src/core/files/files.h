// Small file-system helpers whose errors read the same everywhere in the
// program: "<op> <path>: <reason>" ("mkdir /opt/karvex/data: not a
// directory"), with ErrorKind::NotFound when the path does not exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace karvex::files {

// PathError builds the error of a failed call on a path from its errno.
Error PathError(std::string_view op, std::string_view path, int err);

// MkdirAll creates a folder and its missing parents with mode (before the
// umask). An existing folder is fine; an existing non-folder is an error.
Status MkdirAll(const std::string& path, mode_t mode);

// ReadFile gives a file's whole content.
Result<std::string> ReadFile(const std::string& path);

// UserFile is a file that a person or the page named, opened for reading.
// Such a name may be anything: a pipe or a device would block the reader
// until someone writes to it (or never end), and a folder or a huge file
// would fail late or take all memory. Open refuses them before a byte is
// read: only a regular file of at most `maxBytes` is opened. Errors: "<op>
// <path>: not a file" (a pipe, a device, a folder), "<op> <path>: too large
// (N MiB, at most M MiB)", and "<op> <path>: <reason>" of a failed open.
class UserFile {
 public:
  static Result<UserFile> Open(std::string_view op, const std::string& path, std::uint64_t maxBytes);
  UserFile(UserFile&& other) noexcept;
  UserFile& operator=(UserFile&&) = delete;
  UserFile(const UserFile&) = delete;
  ~UserFile();

  int fd() const { return fd_; }
  // The size when opened; a file that grows later is read only that far.
  std::uint64_t size() const { return size_; }
  // ReadAll gives the content up to the size it had when opened.
  Result<std::string> ReadAll();
  // Release hands the descriptor on; the caller closes it.
  int Release();

 private:
  UserFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// ReadUserFile reads a whole named file through UserFile's checks.
Result<std::string> ReadUserFile(std::string_view op, const std::string& path, std::uint64_t maxBytes);

// WriteFile replaces a file's content as one step: the content goes to a
// temporary file beside it, created with mode, which is flushed to disk and
// then renamed over the old file, so a crash leaves either the old or the
// new content, never a torn file.
Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

// SetAside renames a damaged file to "<path>.damaged-<UTC stamp>", so that a
// new one can be written without destroying what the damaged one still
// holds for recovery by hand. Gives the new name, or "" when there was no
// file.
Result<std::string> SetAside(const std::string& path);

// StagedFile reserves a new file in a folder ("<prefix><random>.tmp", made
// with O_EXCL) for a download to land in, so the answer can be checked before
// it takes the place of a good file. The file is removed when the stage goes,
// unless RenameTo put it in place.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Status Reserve(const std::string& dir, std::string_view prefix);
  const std::string& path() const { return path_; }
  Status RenameTo(const std::string& dest);

 private:
  std::string path_;
};

}  // namespace karvex::files
