#include "platform/serial/serial.h"

#include <thread>
#include <vector>

#include <pty.h>
#include <sys/ioctl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/fake_radio.h"

namespace karvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeRadio;

std::unique_ptr<SerialPort> OpenOn(const FakeRadio& radio, std::chrono::milliseconds timeout = 300ms) {
  auto port = SerialPort::Open(radio.Path(), SerialConfig{});
  EXPECT_TRUE(port) << (port ? "" : port.error().text);
  if (!port) return nullptr;
  (*port)->SetReadTimeout(timeout);
  return std::move(*port);
}

// Reads until `want` bytes arrived or a read times out.
std::string ReadSome(ByteLink& link, std::size_t want) {
  std::string got;
  std::uint8_t buf[64];
  while (got.size() < want) {
    auto n = link.Read(buf);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  return got;
}

TEST(SerialPort, TalksToAFakeRadioOnAPseudoTerminal) {
  FakeRadio radio;
  radio.Answer("ID;", "ID019;");
  auto port = OpenOn(radio);
  ASSERT_TRUE(port);
  // The pty has no modem lines: raising them on open and later is harmless.
  EXPECT_TRUE(port->SetDTR(false));
  EXPECT_TRUE(port->SetRTS(true));

  ASSERT_TRUE(port->Write("ID;"));
  EXPECT_EQ(ReadSome(*port, 6), "ID019;");
  EXPECT_EQ(radio.Requests(), std::vector<std::string>{"ID;"});
}

TEST(SerialPort, ReadTimesOutWithNoBytesAndNoError) {
  FakeRadio radio;  // silent
  auto port = OpenOn(radio, 60ms);
  ASSERT_TRUE(port);
  std::uint8_t buf[8];
  auto n = port->Read(buf);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 0u);
}

// A read waits for bytes within its timeout: a reply that comes well after
// the call, and long before the timeout, is what the read gives.
TEST(SerialPort, ReadWaitsForBytesWithinItsTimeout) {
  FakeRadio radio;
  radio.Answer("ID;", "ID019;", 200ms);
  auto port = OpenOn(radio, 60s);
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->Write("ID;"));
  std::uint8_t buf[8];
  auto n = port->Read(buf);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_GT(*n, 0u) << "the read gave up before the reply came";
}

TEST(SerialPort, ErrorsAreValues) {
  auto missing = SerialPort::Open("/dev/karvex-no-such-port", SerialConfig{});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text.empty());
  EXPECT_FALSE(SerialPort::Open("", SerialConfig{}));

  // A device that vanishes under an open port ends reads with an error
  // instead of endless empty reads.
  auto radio = std::make_unique<FakeRadio>();
  auto port = OpenOn(*radio, 50ms);
  ASSERT_TRUE(port);
  radio.reset();
  std::uint8_t buf[8];
  EXPECT_FALSE(port->Read(buf));

  port->Close();
  EXPECT_FALSE(port->Write("IF;"));
  EXPECT_FALSE(port->Read(buf));
}

TEST(FakeRadio, DelaysSilenceRejectionsAndStrayFrames) {
  FakeRadio radio({.terminator = ";", .unknownReply = "?;"});
  radio.Answer("IF;", "FA00014074000;IF00014074000;", 40ms);  // a stray frame first
  radio.Silence("FR;");
  auto port = OpenOn(radio, 150ms);
  ASSERT_TRUE(port);

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(port->Write("IF;"));
  EXPECT_EQ(ReadSome(*port, 28), "FA00014074000;IF00014074000;");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);

  ASSERT_TRUE(port->Write("FR;"));
  EXPECT_EQ(ReadSome(*port, 1), "");
  ASSERT_TRUE(port->Write("XX;"));
  EXPECT_EQ(ReadSome(*port, 2), "?;");

  radio.Send("AI2;");
  EXPECT_EQ(ReadSome(*port, 4), "AI2;");
  EXPECT_TRUE(radio.WaitFor("XX;", 1, 1s));
  EXPECT_EQ(radio.Requests(), (std::vector<std::string>{"IF;", "FR;", "XX;"}));
}

TEST(FakeRadio, FramesCIVAtItsEndByte) {
  FakeRadio radio({.terminator = "\xFD", .unknownReply = ""});
  const std::string request("\xFE\xFE\x94\xE0\x03\xFD", 6);
  const std::string reply("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
  radio.SetHandler([&](const std::string& frame) -> std::optional<std::string> {
    if (frame == request) return reply;
    return std::nullopt;
  });
  auto port = OpenOn(radio);
  ASSERT_TRUE(port);
  // Two frames in one write are taken apart.
  ASSERT_TRUE(port->Write(request + request));
  EXPECT_EQ(ReadSome(*port, 22), reply + reply);
  EXPECT_EQ(radio.Count(request), 2);
}

TEST(SerialBridge, CarriesTheRadioOverLoopbackTCP) {
  FakeRadio radio;
  radio.Answer("ID;", "ID019;");
  testing::SerialBridge bridge(radio.Path());

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(bridge.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "ID;", 3), 3);
  std::string got;
  char buf[16];
  while (got.size() < 6) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got, "ID019;");
  EXPECT_EQ(bridge.Connections(), 1);
}


// A pseudo-terminal whose far end nobody reads: what a device that stopped
// listening looks like to a writer.
struct DeafPty {
  DeafPty() {
    char name[64];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    path = name;
  }
  ~DeafPty() {
    ::close(master);
    ::close(slave);
  }
  int Unread() const {
    int n = 0;
    ::ioctl(master, FIONREAD, &n);
    return n;
  }
  int master = -1, slave = -1;
  std::string path;
};

TEST(SerialPort, InterruptEndsABlockedWriteAndAWaitingRead) {
  DeafPty pty;
  auto opened = SerialPort::Open(pty.path, SerialConfig{});
  ASSERT_TRUE(opened) << opened.error().text;
  auto& port = **opened;
  port.SetReadTimeout(0ms);   // reads wait without limit
  port.SetWriteTimeout(0ms);  // and so do writes

  Status wrote;
  std::thread writer([&] {
    // Far more than the terminal buffers: the write waits for a reader.
    std::vector<std::uint8_t> big(4 << 20, 'x');
    wrote = port.Write(big);
  });
  Result<std::size_t> read = 0;
  std::thread reader([&] {
    std::uint8_t buf[16];
    read = port.Read(buf);
  });
  auto until = std::chrono::steady_clock::now() + 10s;
  while (pty.Unread() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_GT(pty.Unread(), 0);
  port.Interrupt();
  writer.join();
  reader.join();
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().text, fmt::format("serial: write {}: interrupted", pty.path));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, fmt::format("serial: read {}: interrupted", pty.path));
  // And so every later call, until the owner closes the port.
  EXPECT_FALSE(port.Write("ID;"));
}

// A port whose peer has stopped reading takes no more once the terminal's
// buffer is full: the write gives up after its time-out since the last byte
// went, with a text that says so, instead of holding its caller for good.
TEST(SerialPort, AWriteToAPortThatTakesNoMoreTimesOut) {
  DeafPty pty;
  auto opened = SerialPort::Open(pty.path, SerialConfig{});
  ASSERT_TRUE(opened) << opened.error().text;
  auto& port = **opened;
  port.SetWriteTimeout(200ms);
  std::vector<std::uint8_t> big(4 << 20, 'x');
  auto wrote = port.Write(big);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().text, fmt::format("serial: write {}: the port takes no more (timed out)", pty.path));
  EXPECT_GT(pty.Unread(), 0) << "what fitted was written";
}

}  // namespace
}  // namespace karvex::platform
