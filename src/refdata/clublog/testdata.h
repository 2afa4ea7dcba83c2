// The Club Log exceptions fixture of the tests (testdata/cty.xml) and a
// gzip writer, so each test makes the compressed file it needs.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testsupport/testsupport.h"

namespace karvex::clublog::testdata {

// FixtureXML: the text of src/refdata/clublog/testdata/cty.xml.
inline std::string FixtureXML() {
  const char* src = std::getenv("KARVEX_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("KARVEX_SOURCE_DIR is not set");
  return karvex::testing::ReadFile(std::filesystem::path(src) / "src/refdata/clublog/testdata/cty.xml");
}

// Gzip compresses a text into one gzip member.
inline std::string Gzip(std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace karvex::clublog::testdata
