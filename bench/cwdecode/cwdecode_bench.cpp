// The CW decoder on generated Morse audio at 16000 Hz.
//
// Real-time factor: CPU time per second of audio (target under 0.01), while
// searching (noise alone: the whole bank every hop) and while locked (a
// strong CW signal), each beside a plain pass over the same samples (their
// sum of squares), which is what touching the audio costs at all.
//
// Error rate: edit distance over sent length, averaged over three noise
// seeds, for 15 to 40 WPM at +20 to 0 dB (SNR in 500 Hz around the tone),
// on a bank frequency (700 Hz), between two (715 Hz) and at the bank's
// edges (400 and 1000 Hz); with it the time from the first key-down to the
// first character that is right (the first letter of the text).
#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "cwdecode/decoder.h"
#include "testsupport/cw_signal.h"

namespace {

using karvex::testing::CWSignal;

constexpr int kRate = 16000;
const char* const kText = "CQ CQ DE K1ABC K1ABC PSE K TNX FER CALL UR 599 5NN BK";

std::vector<std::int16_t> noiseOnly(double seconds) {
  // A tone far too weak to lock, so the decoder keeps searching.
  CWSignal sig{.text = "E", .amplitude = 1, .snrDB = -40, .leadMs = seconds * 1000, .tailMs = 0};
  return karvex::testing::SynthesizeCW(sig).samples;
}

std::vector<std::int16_t> strongCW() {
  CWSignal sig{.text = kText, .wpm = 25, .snrDB = 20};
  return karvex::testing::SynthesizeCW(sig).samples;
}

void runDecoder(benchmark::State& state, const std::vector<std::int16_t>& audio) {
  for (auto _ : state) {
    std::size_t chars = 0;
    auto d = karvex::cwdecode::New(kRate, [&](const std::string&) { ++chars; }, nullptr);
    for (std::size_t i = 0; i < audio.size(); i += 160) {
      d->Process(std::span(audio.data() + i, std::min<std::size_t>(160, audio.size() - i)));
    }
    benchmark::DoNotOptimize(chars);
  }
  const double audioSeconds = static_cast<double>(audio.size()) / kRate;
  // With UseRealTime off the reported time is CPU time per iteration; the
  // counter gives it per second of audio.
  state.counters["audio_s"] = audioSeconds;
  state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void plainPass(benchmark::State& state, const std::vector<std::int16_t>& audio) {
  for (auto _ : state) {
    double sum = 0;
    for (std::int16_t s : audio) sum += static_cast<double>(s) * s;
    benchmark::DoNotOptimize(sum);
  }
  const double audioSeconds = static_cast<double>(audio.size()) / kRate;
  state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_Searching(benchmark::State& state) {
  static const auto audio = noiseOnly(30);
  runDecoder(state, audio);
}
void BM_SearchingReferencePass(benchmark::State& state) {
  static const auto audio = noiseOnly(30);
  plainPass(state, audio);
}
void BM_Locked(benchmark::State& state) {
  static const auto audio = strongCW();
  runDecoder(state, audio);
}
void BM_LockedReferencePass(benchmark::State& state) {
  static const auto audio = strongCW();
  plainPass(state, audio);
}
BENCHMARK(BM_Searching)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchingReferencePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockedReferencePass)->Unit(benchmark::kMillisecond);

// BM_ErrorRate/<wpm>/<snr dB, 99 for none>/<pitch Hz>.
void BM_ErrorRate(benchmark::State& state) {
  const double wpm = static_cast<double>(state.range(0));
  const auto snr = state.range(1);
  const double pitch = static_cast<double>(state.range(2));
  double cer = 0, firstMs = 0;
  int firstSeen = 0;
  constexpr int kSeeds = 3;
  for (auto _ : state) {
    cer = firstMs = 0;
    firstSeen = 0;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      CWSignal sig{.text = kText, .wpm = wpm, .pitchHz = pitch, .tailMs = 600, .seed = seed};
      if (snr != 99) sig.snrDB = static_cast<double>(snr);
      auto audio = karvex::testing::SynthesizeCW(sig);
      std::string text;
      std::size_t fed = 0;
      double firstAt = -1;
      auto d = karvex::cwdecode::New(
          kRate,
          [&](const std::string& c) {
            if (firstAt < 0 && text.empty() && c == std::string(1, kText[0])) firstAt = fed * 1000.0 / kRate;
            text += c;
          },
          nullptr);
      for (; fed < audio.samples.size(); fed += 80) {
        d->Process(std::span(audio.samples.data() + fed, std::min<std::size_t>(80, audio.samples.size() - fed)));
      }
      cer += karvex::testing::CharErrorRate(kText, text) / kSeeds;
      if (firstAt >= 0) {
        firstMs += firstAt - audio.firstKeyDownMs;
        ++firstSeen;
      }
    }
  }
  state.counters["CER"] = cer;
  state.counters["first_char_ms"] = firstSeen > 0 ? firstMs / firstSeen : -1;
  state.counters["first_char_runs"] = firstSeen;
}
BENCHMARK(BM_ErrorRate)
    ->ArgsProduct({{15, 20, 25, 30, 35, 40}, {99, 20, 10, 6, 3, 0}, {700, 715, 400, 1000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
