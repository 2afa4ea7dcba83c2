// MP3 encoding through libshine, which writes one frame for every pass of
// 1,152 samples per channel and holds nothing back for its flush: at
// 128 kbit/s and 32 kHz every frame is exactly 576 bytes.
// The header declares C functions without saying so.
extern "C" {
#include <shine/layer3.h>
}

#include <memory>

#include "audio/wav.h"

namespace karvex::audio {

namespace {

struct ShineCloser {
  void operator()(shine_global_flags* s) const { shine_close(s); }
};

}  // namespace

Result<Bytes> encodeMP3(std::span<const std::int16_t> interleaved) {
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
  std::unique_ptr<shine_global_flags, ShineCloser> enc(shine_initialise(&config));
  if (!enc) return Fail("mp3: cannot start the encoder");

  const std::size_t pass = static_cast<std::size_t>(shine_samples_per_pass(enc.get())) * 2;
  Bytes out;
  out.reserve(interleaved.size() / pass * 576);
  std::vector<std::int16_t> chunk(pass);
  for (std::size_t at = 0; at + pass <= interleaved.size(); at += pass) {
    // The encoder takes a writable buffer; ours is const.
    std::copy(interleaved.begin() + static_cast<std::ptrdiff_t>(at),
              interleaved.begin() + static_cast<std::ptrdiff_t>(at + pass), chunk.begin());
    int written = 0;
    unsigned char* data = shine_encode_buffer_interleaved(enc.get(), chunk.data(), &written);
    if (data && written > 0) out.insert(out.end(), data, data + written);
  }
  int written = 0;
  unsigned char* data = shine_flush(enc.get(), &written);
  if (data && written > 0) out.insert(out.end(), data, data + written);
  return out;
}

}  // namespace karvex::audio
