/*
 * Turns a link's timed reads into one read that ends on data, on a clock's deadline or on a stop.
 * The deadline is registered with the clock while the read runs, and the wait is cut into slices
 * so that a stop is noticed between them.
 */
#include "station/link/timed_read.h"

#include <cerrno>

namespace karvex::devlink {

bool IsTimeout(const Error& e) { return e.code == ETIMEDOUT; }

Error TimeoutError() { return Error{kTimeoutText, ErrorKind::Generic, ETIMEDOUT}; }

namespace {

// WaitMark tells the clock, for the length of a read, which deadline it waits for.
class WaitMark {
 public:
  WaitMark(Clock& clock, Clock::TimePoint at) : clock_(clock), at_(at) { clock_.BeginWait(at_); }
  ~WaitMark() { clock_.EndWait(at_); }
  WaitMark(const WaitMark&) = delete;
  WaitMark& operator=(const WaitMark&) = delete;

 private:
  Clock& clock_;
  Clock::TimePoint at_;
};

}  // namespace

Result<std::size_t> ReadBy(platform::ByteLink& link, Clock& clock, std::span<std::uint8_t> buf,
                           Clock::TimePoint deadline, const StopSignal& stop) {
  WaitMark mark(clock, deadline);
  for (;;) {
    if (stop.Closed()) return Fail("stopped");
    // Checked before each read, so a deadline already past fails even if bytes are waiting.
    if (clock.Now() >= deadline) return std::unexpected(TimeoutError());
    link.SetReadTimeout(clock.Slice(deadline));
    auto got = link.Read(buf);
    if (!got) return got;
    if (*got > 0) return got;
  }
}

std::size_t Drain(platform::ByteLink& link, std::span<std::uint8_t> buf, int maxReads, std::chrono::milliseconds wait) {
  std::size_t dropped = 0;
  link.SetReadTimeout(wait);
  for (int i = 0; i < maxReads; ++i) {
    auto got = link.Read(buf);
    // An error ends the drain just as silence does, and the caller sees only the count.
    if (!got || *got == 0) break;
    dropped += *got;
  }
  return dropped;
}

}  // namespace karvex::devlink
