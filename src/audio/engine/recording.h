// Recording: the audio of one QSO window, kept on disk rather than in
// memory, so that a window left open for an hour costs the process no more
// than one open for a minute. The samples go to a scratch file as they come
// and, at the same time, through an MP3 stream into a second one: filing
// the hour as MP3 then copies what is already encoded, and filing it as
// WAV copies the samples. Both scratch files have no name and go with the
// recording, or with the process, whatever becomes of either.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/engine/codec.h"
#include "audio/engine/wav.h"
#include "base/error.h"
#include "core/files/scratch.h"

namespace karvex::audio {

// kEncodeStepSamples: the most samples one Append encodes (1 s, about 10 ms
// of work); the mixer hands over 640 at a time.
inline constexpr std::size_t kEncodeStepSamples = 16000;

class Recording {
 public:
  // Open starts an empty recording whose scratch files live in `dir`.
  // Errors: "create <dir>: <reason>", "mp3: cannot start the encoder".
  static Result<Recording> Open(const std::string& dir);

  // Append adds samples at the end. They are encoded at most
  // kEncodeStepSamples a call, so that a window seeded with a long
  // pre-roll opens at once and catches up over the next blocks of the mixer.
  // Error: the scratch file's write error; the recording then takes
  // nothing more and every later call fails with that error.
  Status Append(std::span<const std::int16_t> samples);
  std::uint64_t Samples() const { return samples_; }

  // PCM: all of it as PCM bytes, for a playback.
  Result<Bytes> PCM();
  // Save writes it as a file: MP3 when the path ends in ".mp3" (in any
  // case), WAV otherwise, through a temporary file renamed into place, so
  // that a failure leaves nothing under the name. After an MP3 the
  // recording takes no more samples. Errors: the target file's, the scratch
  // files'.
  Status Save(const std::string& path);

 private:
  Recording(files::ScratchFile pcm, files::ScratchFile mp3, MP3Stream stream)
      : pcm_(std::move(pcm)), mp3_(std::move(mp3)), stream_(std::move(stream)) {}
  // encode hands at most `most` of the samples not yet encoded to the
  // MP3 stream.
  void encode(std::size_t most);
  Status flush();
  Status broken(Error e);
  Status saveWAV(const std::string& path);
  Status saveMP3(const std::string& path);

  files::ScratchFile pcm_;  // the samples as PCM bytes
  files::ScratchFile mp3_;  // the MP3 frames made of them so far
  MP3Stream stream_;
  // Samples not yet encoded, from pendingAt_ on: what a long pre-roll
  // leaves for the next calls.
  std::vector<std::int16_t> pending_;
  std::size_t pendingAt_ = 0;
  // What has not reached the scratch files yet: they are written a large
  // block at a time, not at every 40 ms block of the mixer.
  std::string pcmBuf_;
  Bytes mp3Buf_;
  std::uint64_t samples_ = 0;
  bool finished_ = false;  // the MP3 stream was finished by a Save
  std::optional<Error> failed_;
};

}  // namespace karvex::audio
