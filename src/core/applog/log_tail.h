// For tests that read back the process log: the log opened once per test
// program in a folder of its own, and the lines written since a point.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <regex>
#include <unistd.h>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/applog/applog.h"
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

// FileLog: a log of a test's own, for a test that hands a client's lines to
// it and reads back what the file holds.
struct FileLog {
  int errFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // standard error's copy is not looked at
  karvex::testing::TempDir dir;
  Log log{errFd};
  std::string path = Init(log, dir);

  ~FileLog() { ::close(errFd); }

  // Entries gives the file's lines after the banner; Flaw names what makes a
  // line no clean entry (no clock at its head, or a byte that ends a line or
  // acts on a terminal inside it), empty for a clean one.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    std::istringstream in(karvex::testing::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && !line.starts_with("────── Karvex start")) out.push_back(std::move(line));
    }
    return out;
  }
  static std::string Flaw(std::string_view line) {
    static const std::regex clock(R"(^\d\d:\d\d:\d\d\.\d{3} \S)");
    if (!std::regex_search(std::string(line), clock)) return "no clock at its head";
    for (unsigned char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return fmt::format("byte 0x{:02x}", c);
    }
    if (line.find("\xc2\x9b") != std::string_view::npos) return "a C1 control";
    return {};
  }

 private:
  static std::string Init(Log& log, const karvex::testing::TempDir& dir) {
    return log.Init((dir.path() / "data").string()).value_or(std::string());
  }
};

}  // namespace karvex::applog::testing
