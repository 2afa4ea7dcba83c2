/*
 * Streams one entry of a ZIP archive as lines through libzip. ZipArchive opens the file, finds an
 * entry by base name and hands out a ZipLines, whose Next cuts lines from a buffer that fill tops
 * up in chunks. A line is a view into that buffer and holds only until the next call of Next.
 * Failures stick in err_, which callers must check once Next returns false.
 */
#include "refdata/uls/zipentry.h"

#include <zip.h>

#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::uls {

struct ZipArchive::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    if (za != nullptr) zip_discard(za);
  }
};

// The destructor body closes the entry before the archive member is released, so the entry never
// outlives its archive.
struct ZipLines::Handle {
  std::shared_ptr<ZipArchive::Impl> archive;  // kept open while the entry is read
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file != nullptr) zip_fclose(file);
  }
};

namespace {
constexpr std::size_t kChunk = 1 << 16;

// Folders are cut off at either kind of slash: "data/en.DAT" matches "EN.dat".
bool baseNameEqualsNoCase(std::string_view entry, std::string_view name) {
  if (auto slash = entry.find_last_of("/\\"); slash != std::string_view::npos) entry.remove_prefix(slash + 1);
  if (entry.size() != name.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (LowerASCII(entry[i]) != LowerASCII(name[i])) return false;
  }
  return true;
}
}  // namespace

Result<ZipArchive> ZipArchive::Open(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Fail(std::move(text));
  }
  auto impl = std::make_shared<Impl>();
  impl->za = za;
  return ZipArchive{std::move(impl)};
}

std::optional<std::int64_t> ZipArchive::Find(std::string_view name) const {
  zip_int64_t n = zip_get_num_entries(impl->za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(impl->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry != nullptr && baseNameEqualsNoCase(entry, name)) return i;
  }
  return std::nullopt;
}

Result<ZipLines> ZipArchive::Lines(std::int64_t index, std::size_t maxLine, std::uint64_t maxBytes) const {
  zip_file_t* f = zip_fopen_index(impl->za, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) return Fail(zip_strerror(impl->za));
  auto h = std::make_unique<ZipLines::Handle>();
  h->archive = impl;
  h->file = f;
  return ZipLines(std::move(h), maxLine, maxBytes);
}

ZipLines::ZipLines(std::unique_ptr<Handle> h, std::size_t maxLine, std::uint64_t maxBytes)
    : h_(std::move(h)), maxLine_(maxLine), maxBytes_(maxBytes) {}
// Defined here because Handle is incomplete in the header, where unique_ptr could not delete it.
ZipLines::~ZipLines() = default;
ZipLines::ZipLines(ZipLines&&) noexcept = default;

// fill reads the next chunk after the unread rest of the buffer; false at the
// end of the entry or on a failure (err_ set).
bool ZipLines::fill() {
  if (eof_) return false;
  // Dropping the consumed front moves the remaining bytes, which is why earlier line views become
  // invalid.
  buf_.erase(0, pos_);
  pos_ = 0;
  std::size_t have = buf_.size();
  buf_.resize(have + kChunk);
  zip_int64_t n = zip_fread(h_->file, buf_.data() + have, kChunk);
  if (n < 0) {
    buf_.resize(have);
    err_ = Error{zip_file_strerror(h_->file)};
    eof_ = true;
    return false;
  }
  buf_.resize(have + static_cast<std::size_t>(n));
  total_ += static_cast<std::uint64_t>(n);
  // Counts unpacked bytes as they arrive, so the cap does not depend on a size stated in the
  // archive.
  if (total_ > maxBytes_) {
    err_ = Error{fmt::format("entry larger than {} bytes", maxBytes_)};
    eof_ = true;
    return false;
  }
  if (n == 0) eof_ = true;
  return n > 0;
}

bool ZipLines::Next(std::string_view& line) {
  if (err_) return false;
  for (;;) {
    std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
    std::size_t nl = rest.find('\n');
    if (nl != std::string_view::npos) {
      // The length includes a '\r' before the line end; a line of exactly maxLine_ bytes passes.
      if (nl > maxLine_) break;
      line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos_ += nl + 1;
      return true;
    }
    // Checked before reading more, so a line without an end cannot grow the buffer beyond maxLine_
    // plus one chunk.
    if (rest.size() > maxLine_) break;
    if (!fill()) {
      if (err_) return false;
      // The last line may lack its line end.
      std::string_view tail(buf_.data() + pos_, buf_.size() - pos_);
      if (tail.empty()) return false;
      line = tail;
      if (line.back() == '\r') line.remove_suffix(1);
      // Marks the tail as consumed, so the next call finds nothing left and returns false.
      pos_ = buf_.size();
      return true;
    }
  }
  err_ = Error{fmt::format("line longer than {} bytes", maxLine_)};
  return false;
}

}  // namespace karvex::uls
