// For the app tests: the process log, opened once in a folder of its own,
// and a way to read what a test wrote to it.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "applog/applog.h"
#include "testsupport/testsupport.h"

namespace karvex::app::testlog {

inline const std::string& path() {
  static karvex::testing::TempDir dir;
  static std::string p = applog::Init((dir.path() / "data").string()).value_or(std::string());
  return p;
}

// Tail holds the log's length when made; Lines gives the messages written
// since then, without their time of day.
class Tail {
 public:
  Tail() : start_(std::filesystem::file_size(path())) {}

  std::vector<std::string> Lines() const {
    std::string text = karvex::testing::ReadFile(path()).substr(start_);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      constexpr size_t kClock = 13;  // "hh:mm:ss.mmm "
      out.push_back(line.size() >= kClock ? line.substr(kClock) : line);
    }
    return out;
  }

 private:
  std::uintmax_t start_;
};

}  // namespace karvex::app::testlog
