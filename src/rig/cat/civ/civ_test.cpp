/*
 * Pins the CI-V codec to literal bytes: stream scanning, frame building, model names and the value
 * encodings, each called directly with no radio or port. Most tests compare whole results, so a
 * wrong address or a surplus byte fails as surely as a wrong value. Scanning is tried on chosen
 * streams and also on pseudo-random bytes, where the loop plays the receiver: append what came,
 * scan, drop the consumed part, keep the rest. The encoding tests work at the edges, where a value
 * is clamped, refused or read from too few bytes.
 */
#include "rig/cat/civ/civ.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace karvex::civ {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ScanTest, CutsTheStreamIntoFrames) {
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Decoded> frames;
    std::size_t consumed;
  };
  const Bytes freqFrame = {0xFE, 0xFE, 0xE0, 0x98, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
  const Decoded freq{0xE0, 0x98, 0x03, {0x00, 0x40, 0x07, 0x14, 0x00}};
  // The 11-byte frame plus six bytes of a second one make 17. Consumed must stay at 11, so that
  // the unfinished six are still there when the next bytes arrive.
  Bytes frameThenPartial = freqFrame;
  frameThenPartial.insert(frameThenPartial.end(), {0xFE, 0xFE, 0xE0, 0x98, 0x03, 0x00});
  // Consumed matters as much as the frames: noise ending in FE gives 4 of 5, because that FE may
  // be the first half of a preamble, while the same noise without it is dropped whole.
  const Case cases[] = {
      {"one frequency frame", freqFrame, {freq}, 11},
      {"three preamble bytes, no data", {0xFE, 0xFE, 0xFE, 0xE0, 0x98, 0xFB, 0xFD}, {{0xE0, 0x98, 0xFB, {}}}, 7},
      {"body of two bytes is dropped", {0xFE, 0xFE, 0xE0, 0x98, 0xFD}, {}, 5},
      {"a frame then one still arriving", frameThenPartial, {freq}, 11},
      {"noise ending in a lone preamble byte", {0x12, 0xFD, 0xFC, 0x00, 0xFE}, {}, 4},
      {"noise without it", {0x12, 0xFD, 0xFC, 0x00}, {}, 4},
      {"empty", {}, {}, 0},
      {"a lone preamble byte", {0xFE}, {}, 0},
      {"preamble only", {0xFE, 0xFE}, {}, 0},
      {"noise, collision and stray end byte around two frames",
       {0x00, 0xFC, 0xFE, 0xFE, 0x98, 0xE0, 0x04, 0xFD, 0xFD, 0xFE, 0xFE, 0xE0, 0x98, 0x04, 0x01, 0x02, 0xFD},
       {{0x98, 0xE0, 0x04, {}}, {0xE0, 0x98, 0x04, {0x01, 0x02}}},
       17},
      // A frame broken off before its end byte runs on into the next frame.
      {"broken frame merges with the next",
       {0xFE, 0xFE, 0xE0, 0x98, 0x03, 0x00, 0xFE, 0xFE, 0xE0, 0x98, 0xFB, 0xFD},
       {{0xE0, 0x98, 0x03, {0x00, 0xFE, 0xFE, 0xE0, 0x98, 0xFB}}},
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Scan(c.in);
    EXPECT_EQ(r.Frames, c.frames);
    EXPECT_EQ(r.Consumed, c.consumed);
  }
}

TEST(ScanTest, DataIsACopyIndependentOfTheBuffer) {
  Bytes buf = {0xFE, 0xFE, 0xE0, 0x98, 0x04, 0x01, 0xFD};
  auto r = Scan(buf);
  // Zeroing the buffer after the scan would show through as 00 if Data were only a view into it.
  std::fill(buf.begin(), buf.end(), 0);
  ASSERT_EQ(r.Frames.size(), 1u);
  EXPECT_EQ(r.Frames[0].Data, Bytes{0x01});
}

// Any bytes at all, fed in any chunking, leave Scan in bounds and every
// frame it returns was whole in the stream.
TEST(ScanTest, ArbitraryBytesFedInChunks) {
  // A fixed seed gives the same stream in each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245 + 12345;
    return static_cast<std::uint8_t>((seed >> 16) & 0xFF);
  };
  Bytes pending;
  std::size_t frames = 0;
  for (int round = 0; round < 2000; ++round) {
    const int len = next() % 17;
    for (int i = 0; i < len; ++i) {
      // Bias towards the protocol's special bytes so frames actually form.
      std::uint8_t b = next();
      // A quarter of the values (00 to 3F) turn into FE and an eighth (40 to 5F) into FD.
      if (b < 0x40) b = 0xFE;
      else if (b < 0x60) b = 0xFD;
      pending.push_back(b);
    }
    auto r = Scan(pending);
    // Must hold before the erase below, which would otherwise run past the end of pending.
    ASSERT_LE(r.Consumed, pending.size());
    for (const auto& f : r.Frames) {
      // The first FD closes a frame, so none can be inside Data. FE can, as the merged frame in
      // the table above shows.
      EXPECT_EQ(std::count(f.Data.begin(), f.Data.end(), kEnd), 0);
    }
    frames += r.Frames.size();
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.Consumed));
  }
  // Without this the loop could pass by never finding a frame.
  EXPECT_GT(frames, 0u);
}

TEST(FrameTest, WrapsThePayload) {
  const Bytes payload = {0x05, 0x00, 0x40, 0x07, 0x07, 0x00};
  EXPECT_EQ(Frame(0x70, kController, payload),
            (Bytes{0xFE, 0xFE, 0x70, 0xE0, 0x05, 0x00, 0x40, 0x07, 0x07, 0x00, 0xFD}));
}

TEST(ModelNameTest, KnownAndUnknownAddresses) {
  EXPECT_EQ(ModelName(0x94), "IC-7300");
  EXPECT_EQ(ModelName(0x98), "IC-7610");
  EXPECT_EQ(ModelName(0xB6), "IC-7300MKII");
  EXPECT_EQ(ModelName(0x99), "Icom (0x99)");
  // The address is padded to two hex digits.
  EXPECT_EQ(ModelName(0x05), "Icom (0x05)");
  EXPECT_EQ(ModelName(0xAB), "Icom (0xAB)");
}

TEST(EncodingTest, Frequency) {
  // Written as ten digits, 0014074000 splits into the pairs 00 14 07 40 00, which go out in
  // reverse.
  EXPECT_EQ(EncodeFreq(14'074'000), (std::array<std::uint8_t, 5>{0x00, 0x40, 0x07, 0x14, 0x00}));
  EXPECT_EQ(EncodeFreq(7'074'000), (std::array<std::uint8_t, 5>{0x00, 0x40, 0x07, 0x07, 0x00}));
  EXPECT_EQ(EncodeFreq(9'876'543'210), (std::array<std::uint8_t, 5>{0x10, 0x32, 0x54, 0x76, 0x98}));
  EXPECT_EQ(EncodeFreq(kMaxFreqHz), (std::array<std::uint8_t, 5>{0x99, 0x99, 0x99, 0x99, 0x99}));
  // Zero is a valid frequency: the result must hold five zero bytes, not be empty.
  EXPECT_EQ(EncodeFreq(0), (std::array<std::uint8_t, 5>{}));
  // Ten digits cannot hold these; cut down they would name another frequency.
  for (std::int64_t hz : {kMaxFreqHz + 1, std::int64_t{12'345'678'901}, std::int64_t{-1}}) {
    EXPECT_EQ(EncodeFreq(hz), std::nullopt) << hz;
  }

  struct Case {
    Bytes in;
    std::optional<std::int64_t> hz;
  };
  // In the short row, 40 stands in the second pair and counts hundreds: 40 x 100 = 4000. The last
  // two rows put the digit A once in a low and once in a high nibble.
  const Case cases[] = {
      {{0x00, 0x40, 0x07, 0x14, 0x00}, 14'074'000},
      {{0x10, 0x32, 0x54, 0x76, 0x98}, 9'876'543'210},
      {{0x00, 0x40, 0x07, 0x14, 0x00, 0x99}, 14'074'000},  // a sixth byte is not read
      {{0x00, 0x40}, 4'000},                               // missing high digits are 0
      {{}, 0},
      {{0x00, 0x1A, 0x07, 0x14, 0x00}, std::nullopt},
      {{0x00, 0x40, 0x07, 0xA4, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFreq(c.in), c.hz) << HexBytes(c.in);
  }
}

TEST(EncodingTest, HexBytesOfALongFrameIsCut) {
  EXPECT_EQ(HexBytes(Bytes{0x00, 0x40, 0x07, 0x14, 0x00}), "00 40 07 14 00");
  const Bytes fits(85, 0xAB);
  // Two digits per byte and a blank between neighbours: 85 x 3 - 1 = 254 characters, with no blank
  // at the end.
  EXPECT_EQ(HexBytes(fits).size(), 85u * 3 - 1);
  EXPECT_EQ(HexBytes(fits).find("bytes"), std::string::npos);
  const Bytes flood(1 << 20, 0xAB);
  const std::string text = HexBytes(flood);
  EXPECT_TRUE(text.starts_with(HexBytes(fits))) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("AB… (1048576 bytes)")) << text.substr(text.size() - 40);
  // The ending for this length takes 19 bytes, three of them for the ellipsis in UTF-8, so 24
  // leaves a little room.
  EXPECT_LE(text.size(), kPeerTextLogBytes + 24);
}

TEST(EncodingTest, LevelDecibelsOffset) {
  EXPECT_EQ(EncodeLevel(128), (std::array<std::uint8_t, 2>{0x01, 0x28}));
  EXPECT_EQ(EncodeLevel(255), (std::array<std::uint8_t, 2>{0x02, 0x55}));
  EXPECT_EQ(EncodeLevel(300), (std::array<std::uint8_t, 2>{0x02, 0x55}));
  EXPECT_EQ(EncodeLevel(-1), (std::array<std::uint8_t, 2>{0x00, 0x00}));
  EXPECT_EQ(DecodeLevel(Bytes{0x01, 0x28}), 128);
  EXPECT_EQ(DecodeLevel(Bytes{0x02, 0x55}), 255);
  EXPECT_EQ(DecodeLevel(Bytes{0x02}), 0);

  EXPECT_EQ(EncodeDecibels(12), 0x12);
  EXPECT_EQ(EncodeDecibels(120), 0x99);
  EXPECT_EQ(DecodeDecibels(0x20), 20);

  EXPECT_EQ(EncodeOffset(-50), (std::array<std::uint8_t, 3>{0x50, 0x00, 0x01}));
  EXPECT_EQ(EncodeOffset(250), (std::array<std::uint8_t, 3>{0x50, 0x02, 0x00}));
  EXPECT_EQ(EncodeOffset(-12345), (std::array<std::uint8_t, 3>{0x99, 0x99, 0x01}));
  // The magnitude of the smallest int does not fit an int, so the cap has to work without a plain
  // negation.
  EXPECT_EQ(EncodeOffset(std::numeric_limits<int>::min()), (std::array<std::uint8_t, 3>{0x99, 0x99, 0x01}));
  EXPECT_EQ(DecodeOffset(Bytes{0x50, 0x00, 0x01}), -50);
  EXPECT_EQ(DecodeOffset(Bytes{0x50, 0x02, 0x00}), 250);
}

TEST(EncodingTest, PercentAndLevel) {
  struct Case {
    int percent, level;
  };
  // 50 x 255 / 100 is 127.5 and is cut to 127.
  for (auto c : {Case{50, 127}, Case{0, 0}, Case{100, 255}, Case{150, 255}, Case{-5, 0}}) {
    EXPECT_EQ(PercentToLevel(c.percent), c.level) << c.percent;
  }
  // (127 x 100 + 127) / 255 = 12827 / 255, cut to 50; the added 127 makes up for what
  // PercentToLevel cut off.
  EXPECT_EQ(LevelToPercent(127), 50);
  EXPECT_EQ(LevelToPercent(255), 100);
  EXPECT_EQ(LevelToPercent(0), 0);
  // A round trip through the radio shows the user what they set.
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(LevelToPercent(PercentToLevel(p)), p) << p;
}

}  // namespace
}  // namespace karvex::civ
