/*
 * Carries a serial device as a byte stream over asio's synchronous port, with waiting done here by
 * poll instead of asio. Open builds the state, applies the line settings and raises DTR and RTS; a
 * failure at any step returns early and lets the Impl release what was opened. Read and Write then
 * wait on two descriptors at once, the port and an eventfd that Interrupt makes readable. The
 * time-outs are atomics loaded once per call, so a change made during a call applies from the next
 * one.
 */
#include "platform/serial/serial.h"
#include "platform/serial/modem_lines.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

namespace karvex::platform {

namespace asio = boost::asio;

struct SerialPort::Impl {
  // Declared before the port, which is built on it and so must be destroyed first. Nothing runs
  // this context, because no asynchronous operation is started.
  asio::io_context io;
  asio::serial_port port{io};
  std::string device;
  std::atomic<std::int64_t> timeoutMs{0};
  std::atomic<std::int64_t> writeTimeoutMs{kWriteStallDefault.count()};
  // Readable once Interrupt ran: wakes a thread waiting to read or write.
  int wakeFd = -1;
  // The eventfd closes here and not in SerialPort::Close, so Interrupt still has a valid
  // descriptor to write to after a Close.
  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

Status SetLine(asio::serial_port& port, int line, bool on, bool refusalIsError = false) {
  if (!port.is_open()) return Fail("serial: port closed");
  return detail::SetModemLine(port.native_handle(), line, on, refusalIsError);
}

// Each option is set only while the earlier ones succeeded, so `ec` still holds the first failure
// when it is reported at the end.
Status Configure(asio::serial_port& port, const SerialConfig& c) {
  boost::system::error_code ec;
  port.set_option(asio::serial_port_base::baud_rate(static_cast<unsigned>(c.baud)), ec);
  if (!ec) port.set_option(asio::serial_port_base::character_size(static_cast<unsigned>(c.dataBits)), ec);
  if (!ec) {
    using P = asio::serial_port_base::parity;
    P::type p = c.parity == Parity::Odd ? P::odd : c.parity == Parity::Even ? P::even : P::none;
    port.set_option(P(p), ec);
  }
  if (!ec) {
    using S = asio::serial_port_base::stop_bits;
    port.set_option(S(c.stopBits == StopBits::Two ? S::two : S::one), ec);
  }
  if (!ec) port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none), ec);
  if (ec) return Fail(ec.message());
  return {};
}

}  // namespace

SerialPort::SerialPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SerialPort::~SerialPort() { Close(); }

Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& device, const SerialConfig& config) {
  if (device.empty()) return Fail("no serial port given");
  if (config.baud < 1) return Failf("invalid baud rate {}", config.baud);
  auto impl = std::make_unique<Impl>();
  impl->device = device;
  // Non-blocking, so that Interrupt cannot stall in its own write.
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return Fail(std::strerror(errno));
  boost::system::error_code ec;
  impl->port.open(device, ec);
  if (ec) return Fail(ec.message());
  if (auto st = Configure(impl->port, config); !st) return std::unexpected(st.error());
  // Refusals count as harmless here, so a pseudo-terminal still opens; any other ioctl failure
  // fails the open.
  for (int line : {TIOCM_DTR, TIOCM_RTS}) {
    if (auto st = SetLine(impl->port, line, true); !st) return std::unexpected(st.error());
  }
  return std::unique_ptr<SerialPort>(new SerialPort(std::move(impl)));
}

Result<std::size_t> ReadReady(int fd, std::span<std::uint8_t> buf, std::int64_t timeoutMs, bool socket, int wakeFd) {
  // Without this, a read of zero length would return 0 and be reported below as end of file.
  if (buf.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      // The cast drops fractions: with 0.7 ms left the count is 0 and the call ends as timed out.
      // The deadline is fixed before the loop, so retries do not extend it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      wait = static_cast<int>(left.count());
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(p, wakeFd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno), ErrorKind::Generic, errno);
    }
    if (n == 0) return 0;
    // Tested before the data, so an interrupt wins even when bytes are waiting.
    if (wakeFd >= 0 && p[1].revents) return Fail("interrupted", ErrorKind::Generic, EINTR);
    // After a wake-up with nothing to read, wait again.
    ssize_t got = socket ? ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) : ::read(fd, buf.data(), buf.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got == 0) return Fail("end of file", ErrorKind::Generic, 0);
    return Fail(std::strerror(errno), ErrorKind::Generic, errno);
  }
}

Result<std::size_t> SerialPort::Read(std::span<std::uint8_t> buf) {
  if (!impl_->port.is_open()) return Fail("serial: port closed");
  // The descriptor is non-blocking (asio opens it so).
  auto got = ReadReady(impl_->port.native_handle(), buf, impl_->timeoutMs.load(), false, impl_->wakeFd);
  if (!got) return Failf("serial: read {}: {}", impl_->device, got.error().text);
  return got;
}

// Bytes taken before a failure are already with the port, and the error does not say how many. An
// empty span succeeds without looking at the interrupt.
Status SerialPort::Write(std::span<const std::uint8_t> bytes) {
  if (!impl_->port.is_open()) return Fail("serial: port closed");
  // The descriptor is non-blocking: a port that takes no more bytes (a
  // peer that stopped reading a pseudo-terminal, flow control) is waited
  // for here, where Interrupt can end the wait, and for no longer than the
  // write time-out since it last took a byte.
  const int fd = impl_->port.native_handle();
  const auto stall = std::chrono::milliseconds(impl_->writeTimeoutMs.load());
  auto deadline = std::chrono::steady_clock::now() + stall;
  while (!bytes.empty()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {impl_->wakeFd, POLLIN, 0}};
    // A poll with no wait, made before each write: a port that keeps taking bytes would otherwise
    // never reach the wait below and would miss an Interrupt.
    if (::poll(p, 2, 0) > 0 && p[1].revents) return Failf("serial: write {}: interrupted", impl_->device);
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      // With a 2000 ms limit, a port that takes some bytes every 1500 ms can go on indefinitely,
      // since each acceptance restarts the time.
      deadline = std::chrono::steady_clock::now() + stall;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Failf("serial: write {}: {}", impl_->device, std::strerror(errno));
    int wait = -1;
    if (stall.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Failf("serial: write {}: the port takes no more (timed out)", impl_->device);
      // One more than the truncated count: 5.4 ms left gives 6, so poll does not wake just short
      // of the deadline and spin through the remainder.
      wait = static_cast<int>(left.count()) + 1;
    }
    // A time-out, a signal or a ready descriptor all lead back to the top, where the interrupt,
    // the write and then the deadline are tried again.
    if (::poll(p, 2, wait) < 0 && errno != EINTR) {
      return Failf("serial: write {}: {}", impl_->device, std::strerror(errno));
    }
  }
  return {};
}

void SerialPort::SetWriteTimeout(std::chrono::milliseconds timeout) { impl_->writeTimeoutMs.store(timeout.count()); }

// Adds 1 to the eventfd's counter. No code reads it back, so it stays readable and later reads and
// writes fail too.
void SerialPort::Interrupt() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(impl_->wakeFd, &one, sizeof one);
}

void SerialPort::SetReadTimeout(std::chrono::milliseconds timeout) { impl_->timeoutMs.store(timeout.count()); }

Status SerialPort::SetDTR(bool on) { return SetLine(impl_->port, TIOCM_DTR, on); }
Status SerialPort::SetRTS(bool on) { return SetLine(impl_->port, TIOCM_RTS, on); }
Status SerialPort::SwitchDTR(bool on) { return SetLine(impl_->port, TIOCM_DTR, on, true); }
Status SerialPort::SwitchRTS(bool on) { return SetLine(impl_->port, TIOCM_RTS, on, true); }

Status SerialPort::ResetInputBuffer() {
  if (!impl_->port.is_open()) return Fail("serial: port closed");
  // TCIFLUSH discards only received data; output still queued is left to go out.
  if (::tcflush(impl_->port.native_handle(), TCIFLUSH) != 0) {
    return Failf("serial: flush {}: {}", impl_->device, std::strerror(errno));
  }
  return {};
}

// Does nothing on a port already closed, so the destructor may follow an explicit Close. An error
// from closing is dropped.
void SerialPort::Close() {
  boost::system::error_code ec;
  if (impl_ && impl_->port.is_open()) impl_->port.close(ec);
}

}  // namespace karvex::platform
