// Country files for tests: a small hand-written one in the source tree, and
// the full file of Debian's hamradio-files package (scripts/setup installs it).
#pragma once

#include <cstdlib>
#include <filesystem>

namespace karvex::dxcc::testdata {

// TestCtyDat is the hand-written file: from KARVEX_SOURCE_DIR (set by ctest),
// else found by walking up from the working folder.
inline std::filesystem::path TestCtyDat() {
  const std::filesystem::path rel = "src/refdata/dxcc/testdata/cty.dat";
  if (const char* src = std::getenv("KARVEX_SOURCE_DIR")) return std::filesystem::path(src) / rel;
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / rel)) return dir / rel;
    if (dir == dir.parent_path()) break;
  }
  return rel;
}

inline const std::filesystem::path kDebianCtyDat = "/usr/share/hamradio-files/cty.dat";
inline const std::filesystem::path kDebianCtyCsv = "/usr/share/hamradio-files/cty.csv";
inline const std::filesystem::path kDebianMasterSCP = "/usr/share/hamradio-files/MASTER.SCP";

}  // namespace karvex::dxcc::testdata
