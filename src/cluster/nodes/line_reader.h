// Turning the bytes of a node into console lines: splitting at line feeds
// with a bounded line length, and cleaning each line of control characters
// and broken UTF-8 before anything parses or shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace karvex::cluster {

// A node that floods or never sends a line feed must not grow a line without
// end: a longer line is cut here and the rest up to the next line feed
// dropped.
inline constexpr std::size_t kMaxLineBytes = 8192;

// LineSplitter collects received bytes into lines. Text without a line feed
// stays pending across calls (and across read time-outs), within the same cap.
class LineSplitter {
 public:
  // Feed appends the lines completed by `bytes` (each with its line feed
  // removed) to `out`.
  void Feed(std::string_view bytes, std::vector<std::string>& out);
  // Cut tells whether some line was cut since the splitter was made.
  bool Cut() const { return cut_; }

 private:
  std::string pending_;
  bool discarding_ = false;  // dropping the rest of a cut line
  bool cut_ = false;
};

// CleanLine removes trailing carriage returns and line feeds, turns a tab
// into one blank, drops every other character below 32 and DEL, and
// replaces each byte sequence that is not UTF-8 with U+FFFD.
std::string CleanLine(std::string_view raw);

}  // namespace karvex::cluster
