// For the package's tests: the lines the package logs (SetLogf), captured for
// one test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "testsupport/log_lines.h"

namespace karvex::db::testing {

class LogCapture : public karvex::testing::LogLines {
 public:
  LogCapture() {
    SetLogf([this](const std::string& line) { Add(line); });
  }
  ~LogCapture() { SetLogf(nullptr); }

  void Clear() { Take(); }
  // Has tells whether a line holds `part`.
  bool Has(std::string_view part) { return CountContaining(part) > 0; }
};

}  // namespace karvex::db::testing
