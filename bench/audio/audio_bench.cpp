// One hour of program audio (16 kHz mono 16-bit, 115 MB) filed as MP3: the
// rate doubling and the encoder, each with its real-time factor (seconds of
// work per second of audio; the filing of whole QSO windows wants the two
// together under 0.02), and the byte-to-sample pass over the same hour as
// the floor to read them against. Google Benchmark prints the inverted rate
// "rtf" as a time: 9.6ms reads as a factor of 0.0096.
//
// The QSO recorder over one hour of two-source audio: what its two capture
// tasks do with each 40 ms packet (bytes to samples, into the source
// buffers), the mixer step, and the pre-roll of 60 s and one open window
// taking every block, on a fake clock moved 40 ms a step. Its "rtf" is the
// share of one core the recorder keeps busy (the target is under 0.01);
// "window_MB" is what the open window holds after the hour.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "audio/engine/codec.h"
#include "audio/engine/fake.h"
#include "audio/engine/recorder.h"
#include "audio/engine/wav.h"
#include "../report.h"

namespace {

using namespace karvex::audio;

constexpr double kSeconds = 3600;

// Speech-like program audio: a few drifting tones under a syllable rhythm.
const Bytes& hourOfAudio() {
  static const Bytes pcm = [] {
    std::vector<std::int16_t> s(static_cast<std::size_t>(kSeconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / 16000;
      double v = std::sin(2 * M_PI * (220 + 30 * std::sin(0.3 * t)) * t) + 0.5 * std::sin(2 * M_PI * 710 * t) +
                 0.25 * std::sin(2 * M_PI * 1900 * t);
      s[i] = static_cast<std::int16_t>(6000 * v * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)));
    }
    return int16ToBytes(s);
  }();
  return pcm;
}

void realTime(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = karvex::bench::PeakRSSMegabytes();
}

void BM_BytesToSamples(benchmark::State& state) {
  const Bytes& pcm = hourOfAudio();
  for (auto _ : state) benchmark::DoNotOptimize(bytesToInt16(pcm));
  realTime(state);
}
BENCHMARK(BM_BytesToSamples)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upsample2(benchmark::State& state) {
  auto samples = bytesToInt16(hourOfAudio());
  for (auto _ : state) benchmark::DoNotOptimize(upsample2(samples));
  realTime(state);
}
BENCHMARK(BM_Upsample2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeMP3(benchmark::State& state) {
  auto stereo = mp3Input(hourOfAudio());
  for (auto _ : state) {
    auto mp3 = encodeMP3(stereo);
    if (!mp3) state.SkipWithError(mp3.error().text.c_str());
    benchmark::DoNotOptimize(mp3);
  }
  realTime(state);
}
BENCHMARK(BM_EncodeMP3)->Unit(benchmark::kMillisecond)->UseRealTime();

// "extra_peak_MB" is how far the filing raised the resident memory above
// what it was handed (the hour of PCM, already resident): the encoder's own
// peak.
void BM_WriteMP3(benchmark::State& state) {
  const Bytes& pcm = hourOfAudio();
  auto path = std::filesystem::temp_directory_path() / "karvex-bench-hour.mp3";
  double extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    karvex::bench::ResetPeakRSS();
    const double before = karvex::bench::StatusMegabytes("VmRSS");
    state.ResumeTiming();
    if (auto st = writeMP3(path.string(), pcm); !st) state.SkipWithError(st.error().text.c_str());
    extra = std::max(extra, karvex::bench::StatusMegabytes("VmHWM") - before);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
  realTime(state);
  state.counters["extra_peak_MB"] = extra;
}
BENCHMARK(BM_WriteMP3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecorderHour(benchmark::State& state) {
  const Bytes& radio = hourOfAudio();
  // The microphone: the same audio a little later, so the mix does real sums.
  Bytes mic(radio.begin() + 3200, radio.end());
  mic.resize(radio.size(), 0);
  constexpr std::size_t kPacket = 640 * 2;  // 40 ms of bytes
  double windowMB = 0;
  for (auto _ : state) {
    FakeClock clock(false);
    Mixer mixer;
    Tape tape;
    mixer.Reset(true, clock.Now());
    tape.Reset(60 * kRecorderRate);
    tape.Begin();
    for (std::size_t at = 0; at + kPacket <= radio.size(); at += kPacket) {
      clock.Advance(kMixerPeriod);
      mixer.Deliver(true, bytesToInt16(std::span(radio).subspan(at, kPacket)), clock.Now());
      mixer.Deliver(false, bytesToInt16(std::span(mic).subspan(at, kPacket)), clock.Now());
      tape.Store(mixer.Step(clock.Now()));
    }
    windowMB = static_cast<double>(tape.WindowSamples()) * 2 / 1e6;
    benchmark::DoNotOptimize(tape);
  }
  state.counters["window_MB"] = windowMB;
  realTime(state);
}
BENCHMARK(BM_RecorderHour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
