// The CW decoder on generated Morse audio at 16000 Hz.
//
// Real-time factor: CPU time per second of audio (target under 0.01), while
// searching (noise alone: the whole bank every hop) and while locked (a
// strong CW signal), each beside a plain pass over the same samples (their
// sum of squares), which is what touching the audio costs at all.
//
// Error rate: edit distance over sent length, averaged over three seeds,
// for 12 to 40 WPM at +20 to 0 dB (SNR in 500 Hz around the tone) after
// 1.5 s of noise, and at +10 dB with jitter, drift, Farnsworth spacing and
// off-filter pitches; with it the time from the first key-down to the first
// character that is right (the first of the text).
//
// Beside the error rate, Debian's morse2ascii on the same audio written as
// 16-bit mono WAV: both texts folded to upper case with every blank dropped
// (morse2ascii prints lower case and seldom marks a word gap), in the
// columns "Karvex" and "morse2ascii"; "CER" stays Karvex's with its word
// gaps counted. morse2ascii reads a whole file, so it has no time to the
// first character. It prints each of = + / ? twice, which it is held to
// like any other wrong character. Where it is not installed the run says
// so and leaves its column out.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/cw/morse/decoder.h"
#include "reference_decoder.h"
#include "testsupport/cw_signal.h"

namespace {

using karvex::testing::CWSignal;

constexpr int kRate = 16000;
const char* const kText = "CQ CQ DE K1ABC K1ABC PSE K TNX FER CALL UR 599 5NN BK";

// Set up by main before the benchmarks run, when morse2ascii is there.
std::optional<karvex::bench::ReferenceDecoder> gReference;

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

// Error rate: the decoded text against the known random text it was keyed
// from (letters, digits, the table's prosigns), edit distance over sent
// length, mean of three seeds (a text and a noise each), after 1.5 s of band
// noise; and the time from the first key-down to the first right character
// (the text's first), over the runs that gave one.
struct Run {
  double cer = 0;
  double normalizedCer = 0;
  double referenceCer = 0;
  int referenceRuns = 0;
  double firstMs = 0;
  int firstSeen = 0;
};

Run errorRate(CWSignal base) {
  constexpr int kSeeds = 3;
  Run run;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    CWSignal sig = base;
    sig.text = karvex::testing::RandomCWText(60, seed);
    sig.seed = seed;
    sig.leadMs = 1500;
    sig.tailMs = 600;
    auto audio = karvex::testing::SynthesizeCW(sig);
    std::string text;
    std::size_t fed = 0;
    double firstAt = -1;
    auto d = karvex::cwdecode::New(
        kRate,
        [&](const std::string& c) {
          if (firstAt < 0 && text.empty() && c == std::string(1, sig.text[0])) firstAt = fed * 1000.0 / kRate;
          if (!(text.empty() && c == " ")) text += c;
        },
        nullptr);
    for (; fed < audio.samples.size(); fed += 80) {
      d->Process(std::span(audio.samples.data() + fed, std::min<std::size_t>(80, audio.samples.size() - fed)));
    }
    run.cer += karvex::testing::CharErrorRate(sig.text, text) / kSeeds;
    run.normalizedCer += karvex::bench::NormalizedCharErrorRate(sig.text, text) / kSeeds;
    if (gReference) {
      if (auto heard = gReference->Decode(audio.samples, sig.sampleRate)) {
        run.referenceCer += karvex::bench::NormalizedCharErrorRate(sig.text, *heard);
        ++run.referenceRuns;
      } else {
        std::fprintf(stderr, "morse2ascii: %s\n", heard.error().c_str());
      }
    }
    if (firstAt >= 0) {
      run.firstMs += firstAt - audio.firstKeyDownMs;
      ++run.firstSeen;
    }
  }
  return run;
}

void report(benchmark::State& state, const Run& run) {
  state.counters["CER"] = run.cer;
  state.counters["first_char_ms"] = run.firstSeen > 0 ? run.firstMs / run.firstSeen : -1;
  state.counters["first_char_runs"] = run.firstSeen;
  state.counters["Karvex"] = run.normalizedCer;
  if (gReference) state.counters["morse2ascii"] = run.referenceRuns > 0 ? run.referenceCer / run.referenceRuns : -1;
}

// BM_ErrorRate/<wpm>/<snr dB in 500 Hz, 99 for none>, at 700 Hz.
void BM_ErrorRate(benchmark::State& state) {
  CWSignal sig{.wpm = static_cast<double>(state.range(0))};
  if (state.range(1) != 99) sig.snrDB = static_cast<double>(state.range(1));
  Run run;
  for (auto _ : state) run = errorRate(sig);
  report(state, run);
}
BENCHMARK(BM_ErrorRate)
    ->ArgsProduct({{12, 20, 30, 40}, {99, 20, 10, 6, 3, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same at +10 dB with what a real signal does: 10 % timing jitter,
// a drift of 100 Hz, Farnsworth spacing (characters at the speed, 10 WPM
// overall), a tone between two filters and at the bank's edges.
// BM_ErrorRateVaried/<wpm>/<kind>.
void BM_ErrorRateVaried(benchmark::State& state) {
  CWSignal sig{.wpm = static_cast<double>(state.range(0)), .snrDB = 10};
  switch (state.range(1)) {
    case 0: sig.jitter = 0.1; state.SetLabel("jitter 10 %"); break;
    case 1: sig.pitchHz = 650, sig.pitchEndHz = 750; state.SetLabel("drift 650 to 750 Hz"); break;
    case 2: sig.pitchHz = 750, sig.pitchEndHz = 650; state.SetLabel("drift 750 to 650 Hz"); break;
    case 3: sig.farnsworthWpm = 10; state.SetLabel("Farnsworth 10 WPM overall"); break;
    case 4: sig.pitchHz = 715; state.SetLabel("715 Hz, between filters"); break;
    case 5: sig.pitchHz = 400; state.SetLabel("400 Hz, bank edge"); break;
    default: sig.pitchHz = 1000; state.SetLabel("1000 Hz, bank edge"); break;
  }
  Run run;
  for (auto _ : state) run = errorRate(sig);
  report(state, run);
}
BENCHMARK(BM_ErrorRateVaried)
    ->ArgsProduct({{12, 20, 30, 40}, {0, 1, 2, 3, 4, 5, 6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (auto reference = karvex::bench::ReferenceDecoder::Find()) {
    gReference.emplace(std::move(*reference));
  } else {
    std::printf("%s: its error rate is left out, Karvex's stands alone\n", reference.error().c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gReference.reset();  // removes the temporary folder
  return 0;
}
