/*
 * Checks the WAV and MP3 code against files built or decoded by other means. The small builders at
 * the top assemble WAV bytes independently of the writer, including deliberately odd or damaged
 * ones, and most cases are tables run through one loop in a temporary folder. MP3 output is judged
 * three ways: by its frame headers, by decoding it with libsndfile, and byte for byte against
 * encodeMP3 run over the whole input. The last test makes both writers fail and looks at what is
 * left in the folder.
 */
#include "audio/engine/wav.h"

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::audio {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

std::uint32_t u32At(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The resize sets the body to the stated length, so 18 adds two zero bytes after the 16 that carry
// values; length and body always agree here.
std::string fmtChunk(int channels, int rate, int bits, std::uint32_t length = 16) {
  std::string body = le16(1) + le16(static_cast<std::uint16_t>(channels)) + le32(static_cast<std::uint32_t>(rate)) +
                     le32(static_cast<std::uint32_t>(rate * channels * bits / 8)) +
                     le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(static_cast<std::uint16_t>(bits));
  body.resize(length, '\0');
  return "fmt " + le32(length) + body;
}
// `length` is what the head claims and may differ from the body, which is how a chunk longer than
// its file is made. The pad byte is added only for an odd body whose claim is true.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t length) {
  std::string out = id + le32(length) + body;
  if (body.size() % 2 == 1 && body.size() == length) out.push_back('\0');
  return out;
}
// The RIFF size counts the four letters of WAVE as well as the chunks, hence the + 4.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks; }

// The samples are spaced for 16000 Hz, the rate both writers take, and the result holds two bytes
// for each.
Bytes tone(std::size_t samples, double hz, double amplitude) {
  std::vector<std::int16_t> s(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000));
  }
  return int16ToBytes(s);
}

TEST(writeWAV, HeaderCountsTheBytes) {
  TempDir dir;
  struct Case {
    std::size_t bytes;
    std::size_t fileSize;
    std::uint32_t at4;
  } cases[] = {{0, 44, 36}, {32000, 32044, 32036}, {3, 47, 39}};
  // The 3-byte case covers an odd count: the file is 44 + 3 = 47 bytes with no pad byte after the
  // data, and the header still says 3 and 39.
  for (const auto& c : cases) {
    auto path = (dir / "m.wav").string();
    Bytes pcm = tone(c.bytes / 2, 440, 8000);
    // tone gives only whole samples, so for 3 bytes it makes 2 and the resize adds the odd one.
    pcm.resize(c.bytes, 0x5A);
    ASSERT_TRUE(writeWAV(path, pcm));
    std::string f = karvex::testing::ReadFile(path);
    ASSERT_EQ(f.size(), c.fileSize) << c.bytes;
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(u32At(f, 4), c.at4);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    // These 24 bytes are the chunk's 8-byte head and its 16-byte body, compared with a chunk put
    // together by the test's own builder.
    EXPECT_EQ(f.substr(12, 24), fmtChunk(1, 16000, 16));
    EXPECT_EQ(f.substr(36, 4), "data");
    EXPECT_EQ(u32At(f, 40), c.bytes);
    EXPECT_EQ(f.substr(44), std::string(pcm.begin(), pcm.end()));

    auto back = readWAV(path);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(Bytes(back->pcm().begin(), back->pcm().end()), pcm);
    EXPECT_EQ(back->sampleRate, 16000);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->bitsPerSample, 16);
  }
}

TEST(readWAV, WalksTheChunks) {
  const std::string pcm = "ABCDEFGH";
  struct Case {
    const char* name;
    std::string file;
    std::string wantPCM;
    int rate, channels, bits;
  } cases[] = {
      {"odd LIST chunk and its pad byte before data",
       riff(fmtChunk(2, 44100, 16) + chunk("LIST", "INFOx", 5) + chunk("data", pcm, 8)), pcm, 44100, 2, 16},
      {"data longer than the file", riff(fmtChunk(1, 8000, 8) + chunk("data", pcm, 1000)), pcm, 8000, 1, 8},
      {"fmt after data", riff(chunk("data", pcm, 8) + fmtChunk(1, 22050, 16)), pcm, 22050, 1, 16},
      {"a longer fmt chunk", riff(fmtChunk(1, 48000, 24, 18) + chunk("data", pcm, 8)), pcm, 48000, 1, 24},
      {"the later fmt and data win",
       riff(fmtChunk(1, 8000, 8) + chunk("data", "zz", 2) + fmtChunk(2, 16000, 16) + chunk("data", pcm, 8)), pcm, 16000,
       2, 16},
      {"empty data counts", riff(fmtChunk(1, 16000, 16) + chunk("data", "", 0)), "", 16000, 1, 16},
      {"short fmt passed over for a later one",
       riff(chunk("fmt ", std::string(14, '\1'), 14) + fmtChunk(1, 11025, 16) + chunk("data", pcm, 8)), pcm, 11025, 1,
       16},
  };
  TempDir dir;
  // Every case overwrites the same path, and its name goes into each message because the line
  // number alone would not tell the cases apart.
  for (const auto& c : cases) {
    auto path = (dir / "in.wav").string();
    karvex::testing::WriteFile(path, c.file);
    auto w = readWAV(path);
    ASSERT_TRUE(w) << c.name << ": " << w.error().text;
    EXPECT_EQ(std::string(w->pcm().begin(), w->pcm().end()), c.wantPCM) << c.name;
    EXPECT_EQ(w->sampleRate, c.rate) << c.name;
    EXPECT_EQ(w->channels, c.channels) << c.name;
    EXPECT_EQ(w->bitsPerSample, c.bits) << c.name;
  }
}

// The first three cases fail at the 12-byte RIFF/WAVE head; the others pass it and fail after the
// chunk walk. Rate 0 counts as a missing fmt because readWAV uses a zero rate as its sign that
// none was read. In the last case three stray bytes are too few for a chunk head, so the walk ends
// without data.
TEST(readWAV, RefusesWhatIsNoUsableWave) {
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"11 bytes", "RIFF\0\0\0\0WAV", "not a WAVE file"},
      {"no RIFF", "RIFX" + le32(4) + "WAVE" + chunk("data", "ab", 2), "not a WAVE file"},
      {"no WAVE", "RIFF" + le32(4) + "AVI " + chunk("data", "ab", 2), "not a WAVE file"},
      {"no fmt", riff(chunk("data", "abcd", 4)), "WAV missing fmt/data"},
      {"no data", riff(fmtChunk(1, 16000, 16)), "WAV missing fmt/data"},
      {"rate 0", riff(fmtChunk(1, 0, 16) + chunk("data", "ab", 2)), "WAV missing fmt/data"},
      {"a head cut short", riff(fmtChunk(1, 16000, 16)) + "dat", "WAV missing fmt/data"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = (dir / "bad.wav").string();
    karvex::testing::WriteFile(path, c.file);
    auto w = readWAV(path);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error().text, c.error) << c.name;
  }
  auto missing = readWAV((dir / "none.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("no such file"), std::string::npos) << missing.error().text;
}

TEST(halfBandTaps, SymmetricHalfBandSummingToOne) {
  const auto& t = halfBandTaps();
  EXPECT_NEAR(std::accumulate(t.begin(), t.end(), 0.0), 1.0, 1e-12);
  // The centre tap is 0.5 before normalising; the windowed taps add up to slightly less than 1, so
  // dividing by their sum lifts it to about 0.5004.
  EXPECT_NEAR(t[31], 0.5004, 5e-5);
  for (int d = 1; d <= 31; ++d) {
    EXPECT_NEAR(t[31 + d], t[31 - d], 1e-15) << d;
    // At an even distance from the centre the sinc is sin(k * pi), zero but for rounding.
    if (d % 2 == 0) EXPECT_NEAR(t[31 + d], 0.0, 1e-15) << d;
  }
}

TEST(upsample2, DoublesTheRateWithTheSpecifiedFilter) {
  EXPECT_TRUE(upsample2({}).empty());
  // Output 0 is the sample times twice the centre tap, 1000.7 cut to 1000. Output 1 lies one tap
  // off the centre, where twice the tap is about 0.6356, giving 635.
  EXPECT_EQ(upsample2(std::vector<std::int16_t>{1000}), (std::vector<std::int16_t>{1000, 635}));

  struct Case {
    std::int16_t level;
    std::int16_t even, odd;
  } cases[] = {{10000, 10007, 9992}, {32767, 32767, 32740}, {-10000, -10007, -9992}};
  // On a steady level an even output sees the centre tap alone, about 1.0007 after doubling, so
  // 10000 gives 10007. An odd output sees the remaining weight, about 0.9993, and gives 9992.
  // Negative levels mirror this because the conversion cuts toward zero, and 32767 shows the clamp
  // on even outputs.
  for (const auto& c : cases) {
    std::vector<std::int16_t> run(400, c.level);
    auto out = upsample2(run);
    ASSERT_EQ(out.size(), 800u);
    // The filter reaches 31 outputs to either side, so staying 100 away from both ends keeps the
    // silence beyond the run out of the sums.
    for (std::size_t i = 100; i < 700; i += 2) {
      ASSERT_EQ(out[i], c.even) << c.level << " at " << i;
      ASSERT_EQ(out[i + 1], c.odd) << c.level << " at " << i + 1;
    }
  }
}

// mp3Frames splits a file into frames by their headers: every one must be
// FF FB 98 04 and 576 bytes long.
int mp3Frames(const std::string& f) {
  // The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
  // that returns int.
  EXPECT_EQ(f.size() % 576, 0u);
  for (std::size_t at = 0; at + 4 <= f.size(); at += 576) {
    EXPECT_EQ(static_cast<unsigned char>(f[at]), 0xFF) << at;
    EXPECT_EQ(static_cast<unsigned char>(f[at + 1]), 0xFB) << at;
    EXPECT_EQ(static_cast<unsigned char>(f[at + 2]), 0x98) << at;
    EXPECT_EQ(static_cast<unsigned char>(f[at + 3]), 0x04) << at;
  }
  return static_cast<int>(f.size() / 576);
}

TEST(writeMP3, FramesAsCounted) {
  TempDir dir;
  struct Case {
    std::size_t bytes;
    int frames;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {1152, 1}, {1154, 2}, {32000, 28}};
  // Each input sample becomes four values and a frame takes 2304, so 576 samples (1152 bytes) fill
  // one frame exactly and 577 need a second. 16000 samples make 64000 values, 27.8 frames, rounded
  // up to 28. A single byte is no sample and gives none.
  for (const auto& c : cases) {
    auto path = (dir / "r.mp3").string();
    Bytes pcm = tone(c.bytes / 2, 700, 12000);
    pcm.resize(c.bytes, 0x11);
    auto st = writeMP3(path, pcm);
    ASSERT_TRUE(st) << st.error().text;
    ASSERT_TRUE(fs::exists(path)) << c.bytes;
    EXPECT_EQ(mp3Frames(karvex::testing::ReadFile(path)), c.frames) << c.bytes;
  }
}

// The file decodes (through libsndfile, an encoder written apart from ours)
// to the doubled-rate input, up to the codec's delay.
TEST(writeMP3, DecodesToTheUpsampledInput) {
  TempDir dir;
  auto path = (dir / "speech.mp3").string();
  // Two seconds of a gliding tone with a slow beat: no lag but the true one
  // lines it up.
  std::vector<std::int16_t> in(32000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    double t = static_cast<double>(i) / 16000;
    in[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (300 * t + 200 * t * t)) * (0.6 + 0.4 * std::sin(7 * t)));
  }
  ASSERT_TRUE(writeMP3(path, int16ToBytes(in)));
  auto want = upsample2(in);

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 32000);
  EXPECT_EQ(info.channels, 2);
  std::vector<short> got(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_short(f, got.data(), info.frames);
  sf_close(f);

  // This also guards the search below: `want` holds 64000 samples, and the highest index read
  // there is 23999 + 2499 = 26498.
  ASSERT_GE(got.size() / 2, want.size());
  std::size_t differ = 0;
  // Each comparison adds 0 or 1, so a mismatch is counted over the whole file instead of ending
  // the test at the first one.
  for (std::size_t i = 0; i < got.size(); i += 2) differ += got[i] != got[i + 1];
  EXPECT_EQ(differ, 0u) << "both channels carry the same signal";

  // For every lag the two signals are compared by normalised correlation, which is 1 for the same
  // shape whatever its level. The best lag stands for the codec's delay, so its exact value need
  // not be known. The window from 8000 to 24000 keeps clear of the file's start and end.
  double best = 0;
  for (std::size_t lag = 0; lag < 2500; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 8000; i < 24000; ++i) {
      double x = want[i], y = got[2 * (i + lag)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // A silent stretch would make the square root zero, so such a lag is left out.
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  EXPECT_GT(best, 0.95);
}

// A recording longer than one piece of the writer is encoded a piece at a
// time: the file must be the very one the whole recording encodes to, the
// doubler's pieces meeting without a seam, and decode to at least the
// doubled length. The lengths end on, just past and inside a piece.
TEST(writeMP3, ALongRecordingIsTheSameFileAsOneEncodedWhole) {
  TempDir dir;
  for (std::size_t samples : {kMP3ChunkSamples, kMP3ChunkSamples + 1, 2 * kMP3ChunkSamples + 1000}) {
    std::vector<std::int16_t> in(samples);
    for (std::size_t i = 0; i < in.size(); ++i) {
      double t = static_cast<double>(i) / 16000;
      in[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (300 + 40 * std::sin(0.5 * t)) * t));
    }
    Bytes pcm = int16ToBytes(in);
    auto path = (dir / "long.mp3").string();
    ASSERT_TRUE(writeMP3(path, pcm)) << samples;
    // The reference is doubled, paired and padded in one go by mp3Input, without MP3Stream, so a
    // seam between the stream's pieces would show as differing bytes.
    auto whole = encodeMP3(mp3Input(pcm));
    ASSERT_TRUE(whole) << samples;
    std::string file = karvex::testing::ReadFile(path);
    // The sizes must match first, since std::equal below walks only the length of `file`.
    ASSERT_EQ(file.size(), whole->size()) << samples;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), whole->begin(), [](char a, std::uint8_t b) {
      return static_cast<std::uint8_t>(a) == b;
    })) << samples;
    // Four values per sample, rounded up to whole frames: 147456 samples give exactly 256 frames
    // and one more sample gives 257.
    EXPECT_EQ(static_cast<std::size_t>(mp3Frames(file)), (4 * samples + 2303) / 2304) << samples;

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    // `info` is the test's own struct, filled by sf_open, so it may be read after the file is
    // closed.
    EXPECT_GE(static_cast<std::size_t>(info.frames), 2 * samples) << samples;
  }
}

// Audio handed to the stream as it comes, in pieces of any size (the
// mixer's 40 ms blocks, single samples, pieces about the doubler's reach
// and a frame, one piece larger than the stream works on at once) encodes
// to the very bytes of the whole encoded at once.
TEST(MP3Stream, PiecesOfAnySizeEncodeToTheFileOfTheWhole) {
  struct Case {
    std::size_t samples;
    std::vector<std::size_t> pieces;  // repeated until the samples are given
  } cases[] = {
      {20000, {640}},
      {3000, {1}},
      {20000, {15, 16, 17}},
      {20000, {575, 577, 1152}},
      {2 * kMP3ChunkSamples + 5, {2 * kMP3ChunkSamples + 5}},
      {17, {3}},  // ends before the doubler's reach
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> in(c.samples);
    for (std::size_t i = 0; i < in.size(); ++i) {
      double t = static_cast<double>(i) / 16000;
      in[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (300 + 40 * std::sin(0.5 * t)) * t));
    }
    auto whole = encodeMP3(mp3Input(int16ToBytes(in)));
    ASSERT_TRUE(whole);
    auto stream = MP3Stream::Start();
    ASSERT_TRUE(stream);
    Bytes got;
    std::size_t at = 0;
    for (std::size_t k = 0; at < in.size(); ++k) {
      // The piece sizes are used in turn and the last one is cut to what is left: 20000 samples in
      // pieces of 640 are 31 full pieces and one of 160.
      const std::size_t n = std::min(c.pieces[k % c.pieces.size()], in.size() - at);
      stream->Add(std::span(in).subspan(at, n), got);
      at += n;
    }
    stream->Finish(got);
    // Samples counts what was handed in, not the silence Finish adds to fill the last frame.
    EXPECT_EQ(stream->Samples(), c.samples);
    ASSERT_EQ(got.size(), whole->size()) << c.samples << " in pieces of " << c.pieces[0];
    EXPECT_TRUE(got == *whole) << c.samples << " in pieces of " << c.pieces[0];
  }
  // Without samples Finish returns before it pads or flushes, so not even a frame of silence
  // appears.
  auto empty = MP3Stream::Start();
  ASSERT_TRUE(empty);
  Bytes none;
  empty->Finish(none);
  EXPECT_TRUE(none.empty()) << "no samples, no frames";
}

TEST(writers, AFailedWriteLeavesNoFileBehind) {
  TempDir dir;
  // Both outputs must outgrow the 4096-byte limit: the WAV is 320,044 bytes and the MP3 would be
  // 278 frames of 576, about 160,000.
  Bytes pcm = tone(160000, 500, 10000);  // 320,000 bytes
  using Writer = Status (*)(const std::string&, std::span<const std::uint8_t>);
  for (Writer write : {Writer{&writeWAV}, Writer{&writeMP3}}) {
    auto path = (dir / "rec").string();
    karvex::testing::WriteFile(path, "earlier recording");
    {
      // A disk that fills up partway through.
      karvex::testing::FileSizeLimit limit(4096);
      EXPECT_FALSE(write(path, pcm));
    }
    EXPECT_EQ(karvex::testing::ReadFile(path), "earlier recording");
    // Into a folder that does not exist.
    EXPECT_FALSE(write((dir / "no-such" / "rec").string(), pcm));
    std::vector<std::string> names;
    // Listing the whole folder also catches a temporary file left under another name, which
    // reading `rec` alone would miss.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"rec"});
  }
}

}  // namespace
}  // namespace karvex::audio
