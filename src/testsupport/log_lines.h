// The lines a package's log hook writes during one test, kept in memory. Each
// package's capture installs its own hook and adds the questions its tests
// ask; the hook may be called from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvex::testing {

class LogLines {
 public:
  LogLines() = default;
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Take gives the lines so far and forgets them.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  // CountContaining counts the lines that contain `part`.
  int CountContaining(std::string_view part) const {
    auto all = Lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace karvex::testing
