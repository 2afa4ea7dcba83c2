/*
 * Turns PCM into WAV and MP3 files and parses WAV files back. Both writers fill an AtomicFile and
 * reach Commit only when every write has succeeded, so an early return publishes nothing. On the
 * MP3 path samples pass from held_ through the doubler into doubled_, are paired into stereo_ and
 * leave for the encoder in whole frames. total_, done_ and heldFrom_ all count input samples from
 * the start of the stream, with heldFrom_ <= done_ <= total_ between calls. A stream is started,
 * given samples by Add, and ended by one Finish.
 */
#include "audio/engine/wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "core/files/atomic.h"
#include "core/files/files.h"

namespace karvex::audio {

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// The caller makes sure that four bytes follow `at`. Each goes through unsigned char first,
// because a plain char of 0x80 or more may be negative and would fill the upper bits with ones.
std::uint32_t getU32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t getU16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string wavHeader(std::uint32_t count) {
  std::string header = "RIFF";
  // The RIFF size leaves out its own 8 bytes of id and length: 44 - 8 = 36, so 32000 PCM bytes
  // give 32036.
  putU32(header, count + 36);
  header += "WAVEfmt ";
  putU32(header, 16);
  putU16(header, 1);      // integer PCM
  putU16(header, 1);      // channels
  putU32(header, 16000);  // samples a second
  putU32(header, 32000);  // bytes a second
  putU16(header, 2);      // block alignment
  putU16(header, 16);     // bits per sample
  header += "data";
  putU32(header, count);
  return header;
}

Status writeWAV(const std::string& path, std::span<const std::uint8_t> pcm) {
  auto file = files::AtomicFile::Create(path, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto st = file->Write(wavHeader(static_cast<std::uint32_t>(pcm.size()))); !st) return st;
  if (auto st = file->Write(asText(pcm)); !st) return st;
  return file->Commit();
}

Result<WAVData> readWAV(const std::string& path) {
  auto content = files::ReadFile(path);
  if (!content) return std::unexpected(content.error());
  WAVData w;
  w.file = std::move(*content);
  // `b` looks into w.file, so the string must stay unchanged while the chunks are walked; offsets,
  // not pointers, are stored in `w`.
  std::string_view b = w.file;
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return Fail("not a WAVE file");
  bool haveData = false;
  std::size_t pos = 12;
  // `pos` never passes b.size(), or this unsigned subtraction would wrap. Fewer than 8 bytes left
  // cannot hold a chunk head and end the walk.
  while (b.size() - pos >= 8) {
    std::string_view id = b.substr(pos, 4);
    std::size_t length = getU32(b, pos + 4);
    std::size_t body = pos + 8;
    // A chunk claiming 1000 bytes with 8 left becomes 8 long, which also keeps the fmt reads below
    // inside the file.
    length = std::min(length, b.size() - body);
    if (id == "data") {
      w.dataOffset = body;
      w.dataLength = length;
      haveData = true;
    } else if (id == "fmt " && length >= 16) {
      w.channels = getU16(b, body + 2);
      w.sampleRate = static_cast<int>(getU32(b, body + 4));
      w.bitsPerSample = getU16(b, body + 14);
    }
    // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte, so the walk
    // moves on by 6.
    std::size_t next = body + length + (length % 2);
    // An odd last chunk without its pad byte would put `next` one past the end.
    if (next > b.size()) break;
    pos = next;
  }
  if (!haveData || w.sampleRate == 0) return Fail("WAV missing fmt/data");
  return w;
}

const std::array<double, 63>& halfBandTaps() {
  static const std::array<double, 63> taps = [] {
    std::array<double, 63> t{};
    double sum = 0;
    for (int i = 0; i < 63; ++i) {
      int d = i - 31;
      // The sinc is 0/0 at the centre, so its limit of 0.5 is written out.
      double s = d == 0 ? 0.5 : std::sin(std::numbers::pi * d / 2) / (std::numbers::pi * d);
      // The window falls from 1 at i = 31 to 0.08 at both ends.
      double w = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / 62);
      t[i] = w * s;
      sum += t[i];
    }
    for (auto& v : t) v /= sum;
    return t;
  }();
  return taps;
}

namespace {

// The doubler's taps reach 15 input samples either side of an output.
constexpr std::size_t kUpsampleReach = 16;

// upsampleInto writes output samples [outLo, outHi) of the doubled input of
// n samples. `in` holds input samples [first, first + in.size()), every one
// those outputs reach; the sums are made in the same order as for the whole
// input, so pieces put together equal the whole.
void upsampleInto(std::span<const std::int16_t> in, long long first, long long n, long long outLo, long long outHi,
                  std::int16_t* out) {
  const auto& taps = halfBandTaps();
  for (long long i = outLo; i < outHi; ++i) {
    // Tap index i + 31 − 2m must lie in 0 … 62: m from ceil((i − 31) / 2)
    // to floor((i + 31) / 2), within the input.
    long long lo = i >= 31 ? (i - 31 + 1) / 2 : 0;
    long long hi = std::min(n - 1, (i + 31) / 2);
    double sum = 0;
    for (long long m = lo; m <= hi; ++m) sum += in[static_cast<std::size_t>(m - first)] * taps[i + 31 - 2 * m];
    // Each output meets only every other tap, about half of their total weight of 1, so doubling
    // brings the level back.
    sum *= 2;
    // A steady 32767 comes out slightly above the range, and converting such a double to int16
    // would be undefined.
    sum = std::clamp(sum, -32768.0, 32767.0);
    out[i - outLo] = static_cast<std::int16_t>(sum);  // toward zero
  }
}

constexpr std::size_t kFrameValues = 2304;

// appendStereo: each sample twice, for left and right.
void appendStereo(std::span<const std::int16_t> mono, std::vector<std::int16_t>& stereo) {
  // Room is rounded up to whole frames, so the zeros padToFrames may add need no second
  // allocation.
  stereo.reserve((stereo.size() + mono.size() * 2 + kFrameValues - 1) / kFrameValues * kFrameValues);
  for (auto s : mono) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
}

void padToFrames(std::vector<std::int16_t>& stereo) {
  if (std::size_t rest = stereo.size() % kFrameValues; rest != 0) stereo.resize(stereo.size() + kFrameValues - rest, 0);
}

}  // namespace

std::vector<std::int16_t> upsample2(std::span<const std::int16_t> in) {
  const auto n = static_cast<long long>(in.size());
  std::vector<std::int16_t> out(in.size() * 2);
  upsampleInto(in, 0, n, 0, 2 * n, out.data());
  return out;
}

std::vector<std::int16_t> mp3Input(std::span<const std::uint8_t> pcm) {
  std::vector<std::int16_t> stereo;
  appendStereo(upsample2(bytesToInt16(pcm)), stereo);
  padToFrames(stereo);
  return stereo;
}

Result<MP3Stream> MP3Stream::Start() {
  auto encoder = MP3Encoder::Start();
  if (!encoder) return std::unexpected(encoder.error());
  return MP3Stream(std::move(*encoder));
}

void MP3Stream::Add(std::span<const std::int16_t> samples, Bytes& out) {
  // In pieces, so that what is doubled and made stereo at once stays
  // bounded whatever the caller hands in.
  while (!samples.empty()) {
    const auto piece = samples.first(std::min(samples.size(), kMP3ChunkSamples));
    samples = samples.subspan(piece.size());
    held_.insert(held_.end(), piece.begin(), piece.end());
    total_ += static_cast<long long>(piece.size());
    // An output pair of input m reaches input m + 15: the newest
    // kUpsampleReach inputs wait for their followers.
    const long long ready = total_ - static_cast<long long>(kUpsampleReach);
    // After a first 640 samples, ready is 624: outputs 0 to 1247 are made, and the last of them
    // reaches input (1247 + 31) / 2 = 639, the newest one held. With 16 samples or fewer nothing
    // is ready yet.
    if (ready > done_) encodeUpTo(ready, out);
  }
}

void MP3Stream::Finish(Bytes& out) {
  if (total_ == 0) return;
  // No followers will come now, so upsampleInto stops its sums at input total_ - 1, as if silence
  // followed.
  encodeUpTo(total_, out);
  padToFrames(stereo_);
  encoder_.Encode(stereo_, out);
  stereo_.clear();
  encoder_.Finish(out);
}

void MP3Stream::encodeUpTo(long long upTo, Bytes& out) {
  doubled_.resize(static_cast<std::size_t>(2 * (upTo - done_)));
  upsampleInto(held_, heldFrom_, total_, 2 * done_, 2 * upTo, doubled_.data());
  done_ = upTo;
  appendStereo(doubled_, stereo_);
  // 624 inputs make 2496 values: one frame of 2304 is encoded and 192 values wait in stereo_.
  const std::size_t whole = stereo_.size() / kFrameValues * kFrameValues;
  encoder_.Encode(std::span(stereo_).first(whole), out);
  stereo_.erase(stereo_.begin(), stereo_.begin() + static_cast<std::ptrdiff_t>(whole));
  // The next outputs reach back kUpsampleReach inputs at most.
  const long long keepFrom = std::max(0LL, done_ - static_cast<long long>(kUpsampleReach));
  // heldFrom_ must move with this erase, since upsampleInto finds input m at held_[m - heldFrom_].
  // With done_ at 624, inputs from 608 stay; the next output, 1248, reaches back to 609.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keepFrom - heldFrom_));
  heldFrom_ = keepFrom;
}

Status writeMP3(const std::string& path, std::span<const std::uint8_t> pcm) {
  auto file = files::AtomicFile::Create(path, 0644);
  if (!file) return std::unexpected(file.error());
  const std::size_t n = pcm.size() / 2;
  if (n == 0) return file->Commit();
  auto stream = MP3Stream::Start();
  if (!stream) return std::unexpected(stream.error());
  Bytes mp3;
  for (std::size_t at = 0; at < n; at += kMP3ChunkSamples) {
    const std::size_t end = std::min(n, at + kMP3ChunkSamples);
    mp3.clear();
    stream->Add(bytesToInt16(pcm.subspan(2 * at, 2 * (end - at))), mp3);
    // Finish runs inside the last round so that its bytes share that round's write.
    if (end == n) stream->Finish(mp3);
    if (auto st = file->Write(asText(mp3)); !st) return st;
  }
  return file->Commit();
}

}  // namespace karvex::audio
