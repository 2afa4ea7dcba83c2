#include "platform/serial/line_control.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace karvex::platform {
namespace {

// A pseudo-terminal pair whose far end the test keeps, set to 38400 with
// hardware flow control so the opening has something to change.
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string name;
  PtyPair() {
    char buf[256];
    if (::openpty(&master, &slave, buf, nullptr, nullptr) != 0) std::abort();
    name = buf;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfsetospeed(&t, B38400);
    ::cfsetispeed(&t, B38400);
    t.c_cflag |= CRTSCTS | PARENB;
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ~PtyPair() {
    ::close(slave);
    ::close(master);
  }
};

TEST(LineControl, OpensAPseudoTerminalForItsLinesAt9600EightNOneWithoutFlowControl) {
  PtyPair pty;
  auto ctl = OpenLineControl(pty.name);
  ASSERT_TRUE(ctl) << ctl.error().text;
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // A pty has no modem lines: switching them is harmless, not a failure.
  EXPECT_TRUE((*ctl)->SetDTR(true));
  EXPECT_TRUE((*ctl)->SetRTS(true));
  EXPECT_TRUE((*ctl)->SetRTS(false));
  (*ctl)->Close();
  auto afterClose = (*ctl)->SetDTR(true);
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().text, "serial: port closed");
  (*ctl)->Close();  // a second close is harmless
}

TEST(LineControl, OpenedForPushToTalkAPortWithoutLinesRefusesEveryChangeButStillOpens) {
  PtyPair pty;
  auto ctl = OpenLineControl(pty.name, LineRefusal::Error);
  ASSERT_TRUE(ctl) << ctl.error().text;  // the clears as it opens are tolerated
  for (const Status& st : {(*ctl)->SetRTS(true), (*ctl)->SetDTR(true), (*ctl)->SetDTR(false)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text.rfind("serial: set ", 0), 0u) << st.error().text;
    EXPECT_NE(st.error().text.find(std::strerror(ENOTTY)), std::string::npos) << st.error().text;
  }
  (*ctl)->Close();
}

TEST(LineControl, AnAbsentDeviceFailsWithTheSystemsReason) {
  auto ctl = OpenLineControl("/dev/karvex-no-such-port");
  ASSERT_FALSE(ctl);
  EXPECT_EQ(ctl.error().text, "No such file or directory");
}

}  // namespace
}  // namespace karvex::platform
