// karvex_cw_audio <file> <text> [wpm] [snr dB]: writes generated CW (700 Hz,
// raw 16-bit little-endian mono at 16000 Hz) for the page tests, which play
// it through an ALSA capture device that reads the file.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "testsupport/cw_signal.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: karvex_cw_audio <file> <text> [wpm] [snr dB]\n");
    return 2;
  }
  karvex::testing::CWSignal sig{.text = argv[2], .tailMs = 600};
  if (argc > 3) sig.wpm = std::atof(argv[3]);
  if (argc > 4) sig.snrDB = std::atof(argv[4]);
  try {
    karvex::testing::WritePCM(argv[1], karvex::testing::SynthesizeCW(sig).samples);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "karvex_cw_audio: %s\n", e.what());
    return 1;
  }
  return 0;
}
