// For tests that read back the process log: the log opened once per test
// program in a folder of its own, and the lines written since a point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "applog/applog.h"
#include "testsupport/testsupport.h"

namespace karvex::applog::testing {

// LogPath opens the process log in a folder of its own on the first call
// (whatever the test starts then keeps writing there) and gives its file.
inline const std::string& LogPath() {
  static karvex::testing::TempDir dir;
  static std::string p = Init((dir.path() / "data").string()).value_or(std::string());
  return p;
}

// LogTail holds the log's length when made; Lines gives the messages written
// since then, without their time of day, leaving out those that start with
// one of the skipped prefixes (areas whose lines may come at any moment).
class LogTail {
 public:
  explicit LogTail(std::initializer_list<std::string_view> skipped = {})
      : skipped_(skipped), start_(std::filesystem::file_size(LogPath())) {}

  std::vector<std::string> Lines() const {
    std::string text = karvex::testing::ReadFile(LogPath()).substr(start_);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      constexpr size_t kClock = 13;  // "hh:mm:ss.mmm "
      std::string message = line.size() >= kClock ? line.substr(kClock) : line;
      bool skip = false;
      for (std::string_view area : skipped_) skip = skip || message.starts_with(area);
      if (!skip) out.push_back(std::move(message));
    }
    return out;
  }

 private:
  std::vector<std::string_view> skipped_;
  std::uintmax_t start_;
};

}  // namespace karvex::applog::testing
