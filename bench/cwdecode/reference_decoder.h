// Debian's morse2ascii as a reference beside the CW decoder: it reads a
// whole WAV file and prints what it heard, so the benchmark writes each
// generated signal to a file and runs the program on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvex::bench {

// ReferenceDecoder owns a private temporary folder for the WAV files and
// removes it when it goes away.
class ReferenceDecoder {
 public:
  // Find: the decoder when morse2ascii is on PATH and a temporary folder
  // could be made; otherwise why not.
  static std::expected<ReferenceDecoder, std::string> Find();

  ReferenceDecoder(ReferenceDecoder&& other) noexcept;
  ReferenceDecoder& operator=(ReferenceDecoder&&) = delete;
  ~ReferenceDecoder();

  // Decode writes the samples as 16-bit mono WAV at the rate and returns
  // the program's text (its standard output).
  std::expected<std::string, std::string> Decode(const std::vector<std::int16_t>& samples, int sampleRate);

 private:
  ReferenceDecoder(std::filesystem::path program, std::filesystem::path folder)
      : program_(std::move(program)), folder_(std::move(folder)) {}

  std::filesystem::path program_;
  std::filesystem::path folder_;  // empty once moved from
  unsigned next_ = 0;
};

// NormalizedCharErrorRate compares two texts as both decoders can be held
// to: letters folded to upper case and every blank or control character
// dropped (morse2ascii prints lower case and rarely marks a word gap), edit
// distance over the sent text's remaining length.
double NormalizedCharErrorRate(std::string_view sent, std::string_view decoded);

}  // namespace karvex::bench
