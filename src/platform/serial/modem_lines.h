// Setting one modem line (DTR or RTS) of an open terminal by ioctl, shared by
// the serial port and the bare line control. A pseudo-terminal, and some USB
// adapters, have no modem lines: the refusal there (ENOTTY, EINVAL) counts as
// done, so keying code runs the same against a test pair — unless the caller
// must know that the line did not move (`refusalIsError`).
#pragma once

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>

#include "base/error.h"

namespace karvex::platform::detail {

inline Status SetModemLine(int fd, int line, bool on, bool refusalIsError = false) {
  int bits = line;
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return {};
  const int err = errno;
  if (!refusalIsError && (err == ENOTTY || err == EINVAL)) return {};
  return Failf("serial: set {}: {}", line == TIOCM_DTR ? "DTR" : "RTS", std::strerror(err));
}

}  // namespace karvex::platform::detail
