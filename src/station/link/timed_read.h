// Reads on a byte link against a deadline of a Clock, and the drain of what a
// controller left waiting on the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "station/link/clock.h"
#include "platform/serial/serial.h"

namespace karvex::devlink {

// A read that ran into its deadline fails with this text and code, so that a
// caller can tell a silent peer from a broken link.
inline constexpr const char* kTimeoutText = "i/o timeout";
bool IsTimeout(const Error& e);
Error TimeoutError();

// ReadBy waits until at least one byte has come or `deadline` passes, and
// gives the bytes read (at most buf's size). Fails with TimeoutError at the
// deadline, with "stopped" once `stop` is closed, or with the link's error.
Result<std::size_t> ReadBy(platform::ByteLink& link, Clock& clock, std::span<std::uint8_t> buf,
                           Clock::TimePoint deadline, const StopSignal& stop);

// Drain reads and drops what the link holds: at most `maxReads` reads of
// buf's size, each waiting up to `wait` of real time, ending at the first read
// that fails or gives nothing. Gives the number of bytes dropped. `wait` is a
// settling time of the byte stream, short enough not to be a timer of the
// protocol, so it runs on real time.
std::size_t Drain(platform::ByteLink& link, std::span<std::uint8_t> buf, int maxReads, std::chrono::milliseconds wait);

}  // namespace karvex::devlink
