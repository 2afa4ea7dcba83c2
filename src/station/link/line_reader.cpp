/*
 * Both readers use up the buffered bytes between pos_ and len_ before they call fill, which
 * overwrites the block from its start.
 */
#include "station/link/line_reader.h"

namespace karvex::devlink {

Status LineReader::fill(std::chrono::milliseconds wait) {
  auto got = s_.ReadSome(buf_, wait);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return std::unexpected(s_.ReadTimeout());
  pos_ = 0;
  len_ = *got;
  bytes_ += static_cast<long long>(*got);
  return {};
}

Result<std::uint8_t> LineReader::ReadByte(std::chrono::milliseconds idle) {
  if (pos_ == len_) {
    if (auto st = fill(idle); !st) return std::unexpected(st.error());
  }
  return buf_[pos_++];
}

Result<std::string> LineReader::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    while (pos_ < len_) {
      char c = static_cast<char>(buf_[pos_++]);
      if (c == '\n') return line;
      // The check comes before the append: a line of exactly 4096 bytes passes, and the 4097th
      // byte before a line feed fails.
      if (line.size() >= kMaxLineBytes) return Fail("line too long");
      line += c;
    }
    // The time left shrinks with each block, so a slow trickle of bytes cannot stretch the wait
    // past `timeout`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(s_.ReadTimeout());
    if (auto st = fill(left); !st) return std::unexpected(st.error());
  }
}

}  // namespace karvex::devlink
