#include "platform/serial/line_control.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/modem_lines.h"

namespace karvex::platform {

namespace {

class TTYLineControl final : public LineControl {
 public:
  TTYLineControl(int fd, bool refusalIsError) : fd_(fd), refusalIsError_(refusalIsError) {}
  ~TTYLineControl() override { Close(); }

  Status SetDTR(bool on) override { return set(TIOCM_DTR, on); }
  Status SetRTS(bool on) override { return set(TIOCM_RTS, on); }
  // HUPCL is off, so the port keeps its lines as they are when it closes: a
  // line left up would key the transmitter or the key with nobody holding
  // it. Both go down first.
  void Close() override {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    (void)detail::SetModemLine(fd_, TIOCM_DTR, false);
    (void)detail::SetModemLine(fd_, TIOCM_RTS, false);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Under the lock, so a line change never lands on a descriptor number
  // that Close has given back and another open has taken.
  Status set(int line, bool on) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return Fail("serial: port closed");
    return detail::SetModemLine(fd_, line, on, refusalIsError_);
  }

  std::mutex mu_;
  int fd_;
  const bool refusalIsError_;
};

// A port whose settings cannot be read or written is used as it is: the
// lines still switch.
void configureForLines(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // Closing must not drop DTR behind the keyer's back either.
  t.c_cflag &= ~HUPCL;
  ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

Result<std::unique_ptr<LineControl>> OpenLineControl(const std::string& path, LineRefusal refusal) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(std::strerror(errno));
  // No sharing: a second program opening the port would fight over the lines.
  ::ioctl(fd, TIOCEXCL);
  configureForLines(fd);
  auto ctl = std::make_unique<TTYLineControl>(fd, refusal == LineRefusal::Error);
  (void)detail::SetModemLine(fd, TIOCM_DTR, false);
  (void)detail::SetModemLine(fd, TIOCM_RTS, false);
  return std::unique_ptr<LineControl>(std::move(ctl));
}

}  // namespace karvex::platform
