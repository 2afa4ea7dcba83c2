// For the package's tests: the lines the package logs (SetLogf), captured for
// one test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace karvex::db::testing {

class LogCapture {
 public:
  LogCapture() {
    SetLogf([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { SetLogf(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Take gives the lines so far and forgets them.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // Has tells whether a line holds `part`.
  bool Has(std::string_view part) {
    auto all = Lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace karvex::db::testing
