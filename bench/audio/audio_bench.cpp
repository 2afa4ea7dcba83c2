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
// taking every block (to its scratch files, encoded as it comes), on a
// fake clock moved 40 ms a step. Its "rtf" is the share of one core the
// recorder keeps busy (the target is under 0.01); "window_MB" is what the
// open window holds after the hour.
//
// One hour recorded and filed as MP3 (BM_RecordHourToMP3): the recorder's
// work over the hour with a window open throughout, then the filing of that
// window as an MP3 file, with "extra_peak_MB", how far the whole raised the
// process's resident memory (the target: 32 MB whatever the length), and
// "cpu_s", the processor time of it all ("filing_s": the wall time of the
// filing alone, from the logging of the contact to the file). The window's scratch files go to
// the temporary folder (TMPDIR), which must be on a disk, not in memory,
// for the figure to mean what the recorder costs the machine. Beside it the
// reference, the lame encoder (BM_LameHour, skipped when `lame` is not on
// the PATH) encoding the same hour, doubled and in stereo as our encoder
// takes it, at -q 5 and the same bit rate; its "cpu_s" and "peak_MB" are
// those of the child process.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "audio/engine/codec.h"
#include "audio/engine/fake.h"
#include "audio/engine/recorder.h"
#include "audio/engine/wav.h"
#include "../report.h"

extern char** environ;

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

double cpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// recordHour runs the mixer and the tape over the hour with a window open
// from the start, the way the recorder's tasks do every 40 ms.
void recordHour(Tape& tape, std::span<const std::uint8_t> radio, std::span<const std::uint8_t> mic) {
  constexpr std::size_t kPacket = 640 * 2;
  FakeClock clock(false);
  Mixer mixer;
  mixer.Reset(true, clock.Now());
  tape.Reset(8 * kRecorderRate);
  tape.Begin();
  for (std::size_t at = 0; at + kPacket <= radio.size(); at += kPacket) {
    clock.Advance(kMixerPeriod);
    mixer.Deliver(true, bytesToInt16(radio.subspan(at, kPacket)), clock.Now());
    mixer.Deliver(false, bytesToInt16(mic.subspan(at, kPacket)), clock.Now());
    tape.Store(mixer.Step(clock.Now()));
  }
}

void BM_RecordHourToMP3(benchmark::State& state) {
  const Bytes& radio = hourOfAudio();
  Bytes mic(radio.begin() + 3200, radio.end());
  mic.resize(radio.size(), 0);
  auto path = std::filesystem::temp_directory_path() / "karvex-bench-recorded.mp3";
  double extra = 0, cpu = 0, filed = 0;
  for (auto _ : state) {
    karvex::bench::ResetPeakRSS();
    const double before = karvex::bench::StatusMegabytes("VmRSS");
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    Tape tape;
    recordHour(tape, radio, mic);
    const auto filing = std::chrono::steady_clock::now();
    auto rec = tape.Take();
    if (!rec) state.SkipWithError(rec.error().text.c_str());
    if (auto st = rec->Save(path.string()); !st) state.SkipWithError(st.error().text.c_str());
    filed = std::chrono::duration<double>(std::chrono::steady_clock::now() - filing).count();
    cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    extra = std::max(extra, karvex::bench::StatusMegabytes("VmHWM") - before);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
  state.counters["extra_peak_MB"] = extra;
  state.counters["cpu_s"] = cpu;
  state.counters["filing_s"] = filed;
}
BENCHMARK(BM_RecordHourToMP3)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', at), dirs.size());
    auto candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "";
}

// wavFile: interleaved stereo at 32 kHz as a WAV file.
void wavFile(const std::filesystem::path& path, std::span<const std::int16_t> stereo) {
  auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto count = static_cast<std::uint32_t>(stereo.size() * 2);
  std::string h = "RIFF";
  le(h, count + 36, 4);
  h += "WAVEfmt ";
  le(h, 16, 4), le(h, 1, 2), le(h, 2, 2), le(h, 32000, 4), le(h, 128000, 4), le(h, 4, 2), le(h, 16, 2);
  h += "data";
  le(h, count, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  out.write(reinterpret_cast<const char*>(stereo.data()), static_cast<std::streamsize>(count));
}

void BM_LameHour(benchmark::State& state) {
  const std::string lame = onPath("lame");
  if (lame.empty()) {
    state.SkipWithError("lame is not installed: no reference");
    for (auto _ : state) {
    }
    return;
  }
  auto dir = std::filesystem::temp_directory_path();
  auto in = dir / "karvex-bench-lame.wav", out = dir / "karvex-bench-lame.mp3";
  wavFile(in, mp3Input(hourOfAudio()));
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {lame, "--quiet", "-q", "5", "--cbr", "-b", "128", "-m", "s",
                                     in.string(), out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, lame.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("lame did not start");
      break;
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("lame failed");
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
    peak = static_cast<double>(ru.ru_maxrss) / 1024.0;
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  state.counters["cpu_s"] = cpu;
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_LameHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
