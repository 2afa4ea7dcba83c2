// Test and benchmark helper: writes a ZIP archive of text entries with
// libzip, the way the downloaded archives are made.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace karvex::uls::testing {

using Entry = std::pair<std::string, std::string>;  // name, content

inline void WriteZip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

// ENLine makes one licensee record of the FCC's EN.dat.
inline std::string ENLine(const std::string& call, const std::string& state, const std::string& zip) {
  std::string f[26];
  f[0] = "EN";
  f[1] = "1";
  f[4] = call;
  f[17] = state;
  f[18] = zip;
  std::string line;
  for (int i = 0; i < 26; ++i) {
    if (i) line += '|';
    line += f[i];
  }
  return line + "\r\n";
}

// USLine makes one postal-code line of the ZIP-code file.
inline std::string USLine(const std::string& zip, const std::string& state, const std::string& county,
                          const std::string& lat, const std::string& lon) {
  return "US\t" + zip + "\tPlace\tState Name\t" + state + "\t" + county + "\t001\t\t\t" + lat + "\t" + lon + "\t4\n";
}

}  // namespace karvex::uls::testing
