// AtomicFile writes a file that is too large to build in memory first, with
// the same promise as WriteFile: the text goes to a temporary file beside
// the target, is flushed and synced to disk, and only then renamed over the
// target. Whatever fails (disk full, a file-size limit, a lost device), the
// target keeps its earlier content and the temporary file is removed.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace karvex::files {

class AtomicFile {
 public:
  // Create opens the temporary file in the target's folder. Error: "open
  // <path>: <reason>".
  static Result<AtomicFile> Create(const std::string& path, mode_t mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  // An uncommitted file is abandoned: the temporary file goes.
  ~AtomicFile();

  // Write appends text; it is buffered and reaches the file in large blocks.
  // Error: "write <path>: <reason>"; the file is then abandoned.
  Status Write(std::string_view text);
  // AppendTo writes everything this file holds so far at the end of
  // `target`, leaving this one open and uncommitted: a part of a file that
  // must come after text known only later is spooled here first. Errors:
  // "read <path>: <reason>", `target`'s write errors, this file's own.
  Status AppendTo(AtomicFile& target);
  // Commit flushes, syncs, closes and renames the file into place. Errors:
  // "write <path>: <reason>" for the flush, sync or close, "rename <path>:
  // <reason>"; the target is then untouched.
  Status Commit();

 private:
  AtomicFile(std::string path, std::string tmp, int fd) : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  Status flush();
  Status fail(int err);
  void abandon();

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  std::string buf_;
  bool failed_ = false;
};

}  // namespace karvex::files
