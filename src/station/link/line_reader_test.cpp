/*
 * Runs LineReader over a real loopback connection, where the test writes raw bytes on the peer's
 * side and reads them back through the client's stream.
 */
#include "station/link/line_reader.h"

#include <gtest/gtest.h>

#include "station/link/test_peer.h"

namespace karvex::devlink {
namespace {

using namespace std::chrono_literals;

// The dial comes before Accept on the same thread, which works because the kernel completes a
// connection to a listening socket by itself.
struct Pair {
  testing::LoopbackPeer peer;
  std::unique_ptr<TcpStream> stream;
  Pair() {
    auto s = TcpStream::Dial("127.0.0.1", peer.Port(), 5s);
    EXPECT_TRUE(s);
    stream = std::move(*s);
    EXPECT_TRUE(peer.Accept());
  }
};

TEST(LineReader, LinesAcrossBlocksThenATimeOut) {
  Pair p;
  LineReader r(*p.stream);
  p.peer.Write("R1|0|state=IDLE\nR2|0|");
  EXPECT_EQ(r.ReadLine(5s).value_or("?"), "R1|0|state=IDLE");
  auto partial = r.ReadLine(100ms);
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().text.find("i/o timeout"), std::string::npos);
  p.peer.Write("x\n\n");
  EXPECT_EQ(r.ReadLine(5s).value_or("?"), "x");  // the part read before the time-out is dropped with it
  EXPECT_EQ(r.ReadLine(5s).value_or("?"), "");
  p.peer.Write("AB");
  EXPECT_EQ(r.ReadByte(5s).value_or(0), 'A');
  EXPECT_EQ(r.ReadByte(5s).value_or(0), 'B');
  EXPECT_FALSE(r.ReadByte(50ms));
  // 21 bytes of the first write, 3 of the second and 2 of the third; the time-outs add nothing.
  EXPECT_EQ(r.Bytes(), 26);
}

TEST(LineReader, AnEndlessLineIsRefused) {
  Pair p;
  LineReader r(*p.stream);
  // 4106 letters come before the line feed, so the limit is hit first.
  p.peer.Write(std::string(kMaxLineBytes + 10, 'a') + "\n");
  auto line = r.ReadLine(5s);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text, "line too long");
}

}  // namespace
}  // namespace karvex::devlink
