#include "station/link/tcp_stream.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "station/link/test_peer.h"

namespace karvex::devlink {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPeer;

// Sleeping tells whether the thread `tid` of this process is asleep in the
// kernel (state S of /proc): for a thread that does nothing else, blocked in
// its read.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(JoinHostPort, BracketsHostsWithAColon) {
  EXPECT_EQ(JoinHostPort("amp.local", 9008), "amp.local:9008");
  EXPECT_EQ(JoinHostPort("::1", 9007), "[::1]:9007");
}

TEST(TcpStream, ReadsWritesAndTimesOut) {
  LoopbackPeer peer;
  auto s = TcpStream::Dial("127.0.0.1", peer.Port(), 5s);
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE((*s)->Write("C1|status\n", 3s));
  EXPECT_EQ(peer.ReadLine(), "C1|status");
  std::uint8_t buf[16];
  auto none = (*s)->ReadSome(buf, 50ms);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ((*s)->ReadTimeout().text.find("read tcp 127.0.0.1:"), 0u);
  peer.Write("hi");
  auto got = (*s)->ReadSome(buf, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *got), "hi");
  peer.CloseConn();
  auto eof = (*s)->ReadSome(buf, 5s);
  ASSERT_FALSE(eof);
  EXPECT_NE(eof.error().text.find(": EOF"), std::string::npos);
}

TEST(TcpStream, ShutdownWakesAReaderOnAnotherThread) {
  LoopbackPeer peer;
  auto s = TcpStream::Dial("127.0.0.1", peer.Port(), 5s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer.Accept());
  std::shared_ptr<TcpStream> stream = std::move(*s);
  // The shutdown comes once the reader waits in its read.
  const pid_t reader = gettid();
  std::jthread closer([stream, reader](std::stop_token stop) {
    while (!stop.stop_requested() && !Sleeping(reader)) std::this_thread::yield();
    stream->Shutdown();
  });
  std::uint8_t buf[4];
  // A read that met its deadline would answer 0 bytes, not an error.
  auto r = stream->ReadSome(buf, 20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "use of closed network connection");
  EXPECT_TRUE(peer.WaitClosed());
}

TEST(TcpStream, DialFailuresNameTheAddress) {
  LoopbackPeer peer;
  int port = peer.Port();
  peer.StopListening();
  auto r = TcpStream::Dial("127.0.0.1", port, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.find(fmt::format("dial tcp 127.0.0.1:{}: ", port)), 0u) << r.error().text;
}

}  // namespace
}  // namespace karvex::devlink
