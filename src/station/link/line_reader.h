// A buffered reader over a TcpStream for the line protocols of the station
// accessories. It reads in blocks of up to 4096 bytes and serves bytes and
// lines from them; a line is bounded, so a device that never sends a line
// end cannot make the client hold an endless text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "station/link/tcp_stream.h"

namespace karvex::devlink {

inline constexpr std::size_t kMaxLineBytes = 4096;

class LineReader {
 public:
  explicit LineReader(TcpStream& stream) : s_(stream) {}

  // ReadByte gives the next byte, waiting at most `idle` when none is
  // buffered; the wait running out fails with the stream's read time-out.
  Result<std::uint8_t> ReadByte(std::chrono::milliseconds idle);
  // ReadLine gives the text up to the next line feed (which is dropped)
  // within `timeout` for the whole line; a line longer than kMaxLineBytes
  // fails with "line too long".
  Result<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Bytes counts every byte taken from the stream.
  long long Bytes() const { return bytes_; }

 private:
  Status fill(std::chrono::milliseconds wait);
  TcpStream& s_;
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t pos_ = 0, len_ = 0;
  long long bytes_ = 0;
};

}  // namespace karvex::devlink
