// Morse code as a radio's receive audio, for the CW decoder's tests and
// benchmark: a text keyed at a given speed (PARIS timing: dah 3 dits, 1 dit
// inside a character, 3 between characters, 7 between words) on a tone with
// 5 ms raised-cosine edges, optionally drifting in pitch and changing speed
// from the first character to the last, with timing jitter or Farnsworth
// spacing, with white Gaussian noise at an SNR
// measured in 500 Hz around the tone, and an optional second, stronger
// steady tone from a given time on. Mono, signed 16-bit.
//
// The generator keys from a Morse table of its own, so a mistake in the
// decoder's table cannot cancel itself out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvex::testing {

struct CWSignal {
  std::string text;
  double wpm = 20;
  double wpmEnd = 0;       // above 0: the speed moves evenly to this by the last character
  double pitchHz = 700;
  double pitchEndHz = 0;   // above 0: the pitch drifts evenly to this by the end
  double amplitude = 3000; // peak of the keyed tone
  std::optional<double> snrDB = std::nullopt;  // none: no noise
  struct Interferer {
    double pitchHz = 900;
    double levelDB = 10;  // above the keyed tone
    double startMs = 0;   // from the start of the audio
  };
  std::optional<Interferer> interferer = std::nullopt;
  // Above 0: every element and gap is this fraction longer or shorter at
  // most (evenly spread), as a hand key sends.
  double jitter = 0;
  // Above 0 and below wpm: Farnsworth spacing, characters at wpm and the
  // gaps between characters and words stretched to this overall speed.
  double farnsworthWpm = 0;
  double leadMs = 300;   // before the first key-down (noise only)
  double tailMs = 1500;  // after the last key-up
  int sampleRate = 16000;
  std::uint32_t seed = 1;
};

struct CWAudio {
  std::vector<std::int16_t> samples;
  double firstKeyDownMs = 0;  // from the start of the audio
};

CWAudio SynthesizeCW(const CWSignal& signal);

// RandomCWText: words of 2 to 6 characters (letters, digits and the
// prosigns the decoder's table holds: = + / ?) separated by single blanks,
// about `chars` characters in all, the same for the same seed.
std::string RandomCWText(std::size_t chars, std::uint32_t seed);

// Levenshtein distance between two texts, byte by byte.
std::size_t EditDistance(std::string_view a, std::string_view b);
// CharErrorRate: the edit distance over the sent text's length, after the
// decoded text's leading and trailing blanks are dropped.
double CharErrorRate(std::string_view sent, std::string_view decoded);

// WritePCM writes the samples as raw little-endian 16-bit PCM.
void WritePCM(const std::filesystem::path& path, const std::vector<std::int16_t>& samples);

}  // namespace karvex::testing
