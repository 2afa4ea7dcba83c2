/*
 * Checks the queue's bound and order, the codec's cut to whole samples and the byte conversions
 * against exact values, without any audio device.
 */
#include "audio/engine/codec.h"

#include <gtest/gtest.h>

namespace karvex::audio {
namespace {

Bytes counting(std::size_t n) {
  Bytes b(n);
  // The values repeat only every 256 bytes, so a result taken from a slightly wrong offset does
  // not compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

TEST(pcmRing, KeepsTheNewestBytesUpToItsMaximum) {
  pcmRing ring(16000);
  Bytes in = counting(20000);
  ring.Push(in);
  EXPECT_EQ(ring.Len(), 16000u);
  // This pull also empties the ring, so the next pushes start from nothing.
  EXPECT_EQ(ring.pull(16000), Bytes(in.end() - 16000, in.end()));

  // Two pushes that overflow together drop the oldest bytes of the first.
  ring.Push(Bytes(10000, 1));
  ring.Push(Bytes(10000, 2));
  Bytes all = ring.pull(100000);
  ASSERT_EQ(all.size(), 16000u);
  // All 10000 newer bytes stay, which leaves room for 16000 - 10000 = 6000 of the older ones.
  EXPECT_EQ(std::count(all.begin(), all.end(), 1), 6000);
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), 2);
}

TEST(pcmRing, PullTakesWhatIsQueuedAndNeverMore) {
  pcmRing ring(16000);
  Bytes in = counting(40);
  ring.Push(in);
  ring.Push({});
  EXPECT_TRUE(ring.pull(0).empty());
  EXPECT_TRUE(ring.pull(-3).empty());
  EXPECT_EQ(ring.pull(10), Bytes(in.begin(), in.begin() + 10));
  // Ten of the 40 bytes are gone, so asking for 100 gives the remaining 30.
  EXPECT_EQ(ring.pull(100), Bytes(in.begin() + 10, in.end()));
  EXPECT_EQ(ring.Len(), 0u);
  EXPECT_TRUE(ring.pull(100).empty());
}

TEST(pcm16Codec, DecodeCutsToWholeSamples) {
  pcm16Codec codec;
  const Codec& c = codec;  // used through the interface, as the rig's network audio does
  EXPECT_EQ(c.Name(), "pcm16");
  auto one = c.Decode(Bytes{9});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text, "pcm16: payload too short (1 bytes)");
  EXPECT_EQ(*c.Decode(Bytes{}), Bytes{});
  EXPECT_EQ(*c.Decode(Bytes{1, 2, 3, 4, 5}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(*c.Encode(Bytes{1, 2, 3}), (Bytes{1, 2, 3}));
}

TEST(bytesToInt16, LittleEndianPairsAndAnOddByteDropped) {
  EXPECT_EQ(bytesToInt16(Bytes{0x01, 0x02, 0xFF, 0xFF, 0x00, 0x80, 0x7F}),
            (std::vector<std::int16_t>{0x0201, -1, -32768}));
  // Zero, both signs and both ends of the 16-bit range must survive the round trip.
  std::vector<std::int16_t> s{0, 1, -1, 32767, -32768};
  EXPECT_EQ(bytesToInt16(int16ToBytes(s)), s);
}

}  // namespace
}  // namespace karvex::audio
