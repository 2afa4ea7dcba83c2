// Line-by-line reading of one text entry of a downloaded ZIP archive. The
// archives come from outside, so the entry is streamed (never unpacked to
// disk, so its stored path name is never used as one), each line and the
// whole entry have a size cap, and a damaged archive is an error, never a
// silent short read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::uls {

class ZipLines {
 public:
  ~ZipLines();
  ZipLines(ZipLines&&) noexcept;
  ZipLines& operator=(ZipLines&&) = delete;

  // Next gives the next line without its line end; false at the end of the
  // entry. After false, Err tells whether the end was a failure.
  bool Next(std::string_view& line);
  const std::optional<Error>& Err() const { return err_; }

 private:
  friend struct ZipArchive;
  struct Handle;
  explicit ZipLines(std::unique_ptr<Handle> h, std::size_t maxLine, std::uint64_t maxBytes);
  bool fill();

  std::unique_ptr<Handle> h_;
  std::size_t maxLine_;
  std::uint64_t maxBytes_;
  std::uint64_t total_ = 0;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::optional<Error> err_;
};

// ZipArchive is an open archive file.
struct ZipArchive {
  struct Impl;
  std::shared_ptr<Impl> impl;

  // Open reads the archive's directory; errors carry libzip's text.
  static Result<ZipArchive> Open(const std::filesystem::path& path);
  // Find gives the index of the first entry whose base name equals `name`
  // without regard to case.
  std::optional<std::int64_t> Find(std::string_view name) const;
  // Lines opens an entry for reading: lines longer than maxLine and entries
  // longer than maxBytes end the reading with an error.
  Result<ZipLines> Lines(std::int64_t index, std::size_t maxLine, std::uint64_t maxBytes) const;
};

}  // namespace karvex::uls
