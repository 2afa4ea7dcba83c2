// Small file-system helpers whose errors read the same everywhere in the
// program: "<op> <path>: <reason>" ("mkdir /opt/karvex/data: not a
// directory"), with ErrorKind::NotFound when the path does not exist.
#pragma once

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
