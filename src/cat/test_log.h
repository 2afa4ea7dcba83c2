// Test helper: collects the CAT log lines written while it lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cat/catlog.h"

namespace karvex::cat {

class LogCapture {
 public:
  LogCapture() {
    SetLogHook([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogHook(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Count of lines that contain `part`.
  int Count(const std::string& part) {
    std::lock_guard lock(mu_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace karvex::cat
