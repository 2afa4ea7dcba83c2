// The two file formats of recordings: WAV (the voice-keyer messages, and
// QSO recordings by choice) and MP3 (QSO recordings by choice). Both writers
// take audio in the program's format (16 kHz mono 16-bit little-endian).
//
// WAV as written: the 44-byte header "RIFF" <count + 36> "WAVE", "fmt " of
// 16 bytes (PCM, 1 channel, 16000 Hz, 32000 bytes/s, block 2, 16 bits),
// "data" <count>, then the PCM bytes unchanged and nothing after them.
//
// MP3 as written: MPEG-1 Layer III frames back to back and nothing else
// (no tag): 32 kHz, two channels in plain stereo carrying the same signal,
// 128 kbit/s constant, no CRC, no emphasis, original set, copyright clear;
// every frame holds 1,152 samples per channel and is 576 bytes long.
//
// Both writers write a temporary file in the target's folder, sync it and
// rename it into place: a failed write never leaves a truncated file under
// the target's name, and an existing file is replaced whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine/codec.h"
#include "base/error.h"

struct shine_global_flags;

namespace karvex::audio {

// writeWAV writes the PCM as a WAV file, replacing one at the path. Errors:
// the file's create, write, sync and rename failures.
Status writeWAV(const std::string& path, std::span<const std::uint8_t> pcm);

// WAVData: a WAV file read whole; pcm() is the "data" chunk inside it, not
// a copy.
struct WAVData {
  std::string file;
  std::size_t dataOffset = 0;
  std::size_t dataLength = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;

  std::span<std::uint8_t> pcm() {
    return {reinterpret_cast<std::uint8_t*>(file.data()) + dataOffset, dataLength};
  }
};

// readWAV reads a RIFF/WAVE file: the last "fmt " chunk of 16 bytes or more
// and the last "data" chunk win, other chunks (and their pad bytes) are
// passed over, a chunk longer than the file is cut at its end. The format
// values are given as read. Errors: the read failure, "not a WAVE file",
// "WAV missing fmt/data".
Result<WAVData> readWAV(const std::string& path);

// halfBandTaps: the 63 taps of the rate doubler's low-pass filter (a
// Hamming-windowed half-band sinc, normalised to add up to 1).
const std::array<double, 63>& halfBandTaps();

// upsample2: the same audio at twice the rate; output sample 2m lies at the
// time of input sample m.
std::vector<std::int16_t> upsample2(std::span<const std::int16_t> in);

// writeMP3 writes the PCM as MP3, replacing a file at the path. No samples
// (0 or 1 byte) give an empty file and no error. Errors: the file's, and
// "mp3: cannot start the encoder". It hands the PCM to an MP3Stream
// kMP3ChunkSamples at a time, so an hour of audio costs no more memory
// than a minute beside the PCM itself; the file is the same as one
// encoded whole.
Status writeMP3(const std::string& path, std::span<const std::uint8_t> pcm);
// kMP3ChunkSamples: the most input samples an MP3Stream works on at once, a
// whole number of frames (576 input samples make one) of about 9 s.
inline constexpr std::size_t kMP3ChunkSamples = 576 * 256;

// wavHeader: the 44 bytes in front of `count` PCM bytes of a WAV file.
std::string wavHeader(std::uint32_t count);

// MP3Encoder: one file's encoder, fed a piece at a time.
class MP3Encoder {
 public:
  // Start: the encoder of the format above. Error: "mp3: cannot start the
  // encoder".
  static Result<MP3Encoder> Start();
  // Encode appends the frames of interleaved stereo at 32 kHz, a whole
  // number of 2,304-value frames (a partial one at the end is left out).
  void Encode(std::span<const std::int16_t> frames, Bytes& out);
  // Finish appends what the encoder still holds; the file is then whole.
  void Finish(Bytes& out);

 private:
  MP3Encoder() = default;
  struct Closer {
    void operator()(shine_global_flags* s) const;
  };
  std::unique_ptr<shine_global_flags, Closer> enc_;
  std::vector<std::int16_t> pass_;
};

// MP3Stream encodes the program's audio (16 kHz mono) as it comes, a piece
// at a time, to the very frames writeMP3 makes of the whole: each output of
// the doubler reaches 15 samples ahead, so the newest samples wait for what
// follows them (or for Finish), and a part of a frame waits for the rest.
// Beside the encoder it holds less than a frame and the piece in hand.
class MP3Stream {
 public:
  // Start: an empty stream. Error: "mp3: cannot start the encoder".
  static Result<MP3Stream> Start();
  // Add appends to `out` the frames these samples complete.
  void Add(std::span<const std::int16_t> samples, Bytes& out);
  // Finish appends the rest, made up with silence to a whole frame, and
  // what the encoder still holds; nothing may be added after it. A stream
  // that was given no samples gives no bytes.
  void Finish(Bytes& out);
  std::uint64_t Samples() const { return static_cast<std::uint64_t>(total_); }

 private:
  explicit MP3Stream(MP3Encoder encoder) : encoder_(std::move(encoder)) {}
  // encodeUpTo doubles the inputs [done_, upTo), of total_ so far, and
  // encodes every frame that completes.
  void encodeUpTo(long long upTo, Bytes& out);

  MP3Encoder encoder_;
  std::vector<std::int16_t> held_;  // inputs [heldFrom_, total_)
  long long heldFrom_ = 0;
  long long done_ = 0;  // inputs whose outputs went to the encoder
  long long total_ = 0;
  std::vector<std::int16_t> doubled_;
  std::vector<std::int16_t> stereo_;  // a part of a frame between calls
};

// encodeMP3 is writeMP3's encoding without the file: interleaved stereo at
// 32 kHz, a whole number of 2,304-value frames, to MP3 frames. Error:
// "mp3: cannot start the encoder".
Result<Bytes> encodeMP3(std::span<const std::int16_t> interleaved);

// mp3Input: the PCM as writeMP3 hands it to the encoder (doubled in rate,
// each sample twice for left and right, padded with zeros to whole frames).
std::vector<std::int16_t> mp3Input(std::span<const std::uint8_t> pcm);

}  // namespace karvex::audio
