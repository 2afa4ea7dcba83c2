// MP3 encoding through libshine, which writes one frame for every pass of
// 1,152 samples per channel and holds nothing back for its flush: at
// 128 kbit/s and 32 kHz every frame is exactly 576 bytes.
// The header declares C functions without saying so.
extern "C" {
#include <shine/layer3.h>
}

#include <algorithm>

#include "audio/engine/wav.h"

namespace karvex::audio {

void MP3Encoder::Closer::operator()(shine_global_flags* s) const { shine_close(s); }

Result<MP3Encoder> MP3Encoder::Start() {
  shine_config_t config{};
  config.wave.channels = PCM_STEREO;
  config.wave.samplerate = 32000;
  shine_set_config_mpeg_defaults(&config.mpeg);
  config.mpeg.mode = STEREO;
  config.mpeg.bitr = 128;
  config.mpeg.emph = NONE;
  config.mpeg.copyright = 0;
  config.mpeg.original = 1;
  if (shine_check_config(config.wave.samplerate, config.mpeg.bitr) < 0) return Fail("mp3: cannot start the encoder");
  MP3Encoder encoder;
  encoder.enc_.reset(shine_initialise(&config));
  if (!encoder.enc_) return Fail("mp3: cannot start the encoder");
  return encoder;
}

void MP3Encoder::Encode(std::span<const std::int16_t> frames, Bytes& out) {
  const std::size_t pass = static_cast<std::size_t>(shine_samples_per_pass(enc_.get())) * 2;
  out.reserve(out.size() + frames.size() / pass * 576);
  pass_.resize(pass);
  for (std::size_t at = 0; at + pass <= frames.size(); at += pass) {
    // The encoder takes a writable buffer; ours is const.
    std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(at), pass, pass_.begin());
    int written = 0;
    unsigned char* data = shine_encode_buffer_interleaved(enc_.get(), pass_.data(), &written);
    if (data && written > 0) out.insert(out.end(), data, data + written);
  }
}

void MP3Encoder::Finish(Bytes& out) {
  int written = 0;
  unsigned char* data = shine_flush(enc_.get(), &written);
  if (data && written > 0) out.insert(out.end(), data, data + written);
}

Result<Bytes> encodeMP3(std::span<const std::int16_t> interleaved) {
  auto encoder = MP3Encoder::Start();
  if (!encoder) return std::unexpected(encoder.error());
  Bytes out;
  encoder->Encode(interleaved, out);
  encoder->Finish(out);
  return out;
}

}  // namespace karvex::audio
