// ScratchFile holds working data of one operation that is too large for
// memory: written at its end, read back anywhere, seen by no other process
// and outliving nothing. It is made without a name where the file system
// allows (O_TMPFILE), else under a random name removed at once, so that it
// goes with its descriptor, also when the process is killed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::files {

class ScratchFile {
 public:
  // Create makes the file in `dir`, readable by this process only. Error:
  // "create <dir>: <reason>".
  static Result<ScratchFile> Create(const std::string& dir);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Append writes the bytes at the end. Error: "write <dir>: <reason>";
  // after it the end stays where it was.
  Status Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  // ReadAt replaces `out` with the `n` bytes at `offset`; asking beyond the
  // end is an error. Error: "read <dir>: <reason>".
  Status ReadAt(std::uint64_t offset, std::size_t n, std::string& out) const;

 private:
  ScratchFile(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}

  std::string dir_;  // for the errors only: the file itself has no name
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace karvex::files
