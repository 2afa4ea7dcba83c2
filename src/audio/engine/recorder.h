// The QSO recorder: while it runs it records the station's audio without a
// pause — the radio's receive audio and, when a separate microphone is set,
// the operator's voice mixed in — and hands out one window of it per
// contact. The newest seconds are always held back as the pre-roll, so a
// window opened when a callsign is typed starts a little before that moment.
//
// The parts, each testable alone:
//   - Mixer: what the capture tasks delivered, mixed every 40 ms into one
//     stream, with the silence rules for a source that stops delivering;
//   - Tape: the pre-roll ring and the open window;
//   - Recorder: the run (two capture tasks, a watchdog and the mixer) and
//     the window operations of the page and the logging path.
//
// Clocks: the mixer's tick, the silence limit and the watchdog read the
// recorder's clock, which tests replace; the capture loops run on the
// engine's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine/clock.h"
#include "audio/engine/codec.h"
#include "audio/engine/engine.h"
#include "audio/engine/recording.h"
#include "base/error.h"

namespace karvex::audio {

inline constexpr int kRecorderRate = 16000;
inline constexpr auto kMixerPeriod = std::chrono::milliseconds(40);
inline constexpr auto kSourceSilence = std::chrono::milliseconds(1500);
inline constexpr auto kWatchdogDelay = std::chrono::seconds(3);
// The most one waiting source may lead the other by before its oldest
// samples are dropped: 1 s.
inline constexpr std::size_t kMaxLead = 16000;
// A window left open is not allowed to fill the disk: 60 minutes of audio
// (115 MB of samples and 58 MB of MP3 in its scratch files) is the most one
// window takes.
inline constexpr std::size_t kMaxWindowSamples = std::size_t{60} * 60 * kRecorderRate;
inline constexpr auto kCaptureRetryFirst = std::chrono::seconds(1);
inline constexpr auto kCaptureRetryMost = std::chrono::seconds(30);

using Samples = std::vector<std::int16_t>;
using TimePoint = Clock::TimePoint;

// gained: x scaled by k, saturated to 16 bits and truncated toward zero;
// x itself when k is exactly 1.0.
std::int16_t gained(std::int16_t x, double k);

// Mixer holds the samples the sources delivered and not yet mixed. It has
// its own lock (the source lock); every method may be called from any
// thread.
class Mixer {
 public:
  // Reset starts a run: both buffers empty, nothing delivered yet, no
  // silence reported. The gains stay.
  void Reset(bool twoSources, TimePoint startedAt);
  void Clear();
  void SetGains(double radio, double mic);
  // Deliver appends a captured block of the radio (true) or the microphone.
  void Deliver(bool radio, std::span<const std::int16_t> block, TimePoint now);
  // Step makes the next block of the stream (possibly empty).
  Samples Step(TimePoint now);
  struct Heard {
    bool radio = false, mic = false;
  };
  // Heard: whether each source has delivered anything since Reset.
  Heard HeardAnything();
  bool TwoSources();

 private:
  bool silent(TimePoint last, TimePoint now) const;

  std::mutex mu_;
  Samples bufA_, bufB_;
  TimePoint lastA_{}, lastB_{}, startedAt_{};
  bool deadA_ = false, deadB_ = false;
  bool twoSrc_ = false;
  double gainA_ = 1.0, gainB_ = 1.0;
};

// PreRoll is a circular buffer of the newest `capacity` samples.
class PreRoll {
 public:
  void Reset(std::size_t capacity);
  void Clear();
  void Append(std::span<const std::int16_t> block);
  // CopyInto replaces `out` with the held samples, oldest first.
  void CopyInto(Samples& out) const;
  // Parts: the held samples, oldest first, in the two runs the ring
  // keeps them in.
  std::pair<std::span<const std::int16_t>, std::span<const std::int16_t>> Parts() const;
  std::size_t Size() const { return size_; }

 private:
  Samples buf_;
  std::size_t head_ = 0;  // where the next sample goes
  std::size_t size_ = 0;
};

// SpoolDir names the folder for the scratch files of a window when it
// opens; empty, or not given, means the system's temporary folder.
using SpoolDir = std::function<std::string()>;

// Tape: the pre-roll and the QSO window. It has no lock of its own; the
// Recorder holds its lock around every call. The pre-roll is in memory (a
// minute at most); the window's audio is a Recording, on disk.
class Tape {
 public:
  enum class Window { None, Open, Paused };
  // What a Store meant for the window, for the caller to tell the operator
  // once.
  enum class Stored {
    Fine,
    Full,  // the window reached its limit now and refused the rest
    Lost,  // the window's audio could not be kept: LostReason says why
  };
  explicit Tape(std::size_t maxWindowSamples = kMaxWindowSamples, SpoolDir spoolDir = {})
      : maxWindow_(maxWindowSamples), spoolDir_(std::move(spoolDir)) {}

  void Reset(std::size_t prerollSamples);
  void Clear();
  // Store takes a mixed block into the pre-roll (unless told not to) and,
  // while the window is open, into the window.
  Stored Store(std::span<const std::int16_t> block, bool intoPreRoll = true);

  void Begin();         // a window seeded with the pre-roll, unless one is open
  void Restart();       // a window seeded with the pre-roll, whatever was open
  void ResetClock();    // the window emptied; a pause stays
  bool Pause();
  bool Resume();
  void Discard();
  void ClearPreRoll();  // the open window stays
  Result<Bytes> Peek();
  // Take hands out the window's audio and closes the window. Errors: "no
  // active recording", "recording was empty", and, when its audio could
  // not be kept, "the recording could not be kept: <reason>".
  Result<Recording> Take();
  Window State() const { return window_; }
  std::size_t WindowSamples() const { return rec_ ? static_cast<std::size_t>(rec_->Samples()) : 0; }
  std::size_t Limit() const { return maxWindow_; }
  std::string LostReason() const { return lost_ ? lost_->text : std::string(); }

 private:
  // openWindow starts the window's audio afresh, empty; a failure leaves
  // the window open with the reason kept.
  void openWindow();
  Stored lose(const Error& e);
  Stored lostNews();  // Lost the first time only
  std::unexpected<Error> lostError() const;

  std::size_t maxWindow_;
  SpoolDir spoolDir_;
  PreRoll ring_;
  std::optional<Recording> rec_;
  std::optional<Error> lost_;
  Window window_ = Window::None;
  bool full_ = false;      // the window reached its limit and was told so
  bool lostTold_ = false;  // the loss of its audio was told
};

// recoverGoroutine runs one task of the recorder and catches a fault raised
// inside it, logging "audio: PANIC in <name>: <what>" with the stack; the
// task ends and nothing else is touched.
void recoverGoroutine(const std::string& name, const std::function<void()>& body);

// WritePCM writes audio held in memory: MP3 when the path ends in ".mp3"
// (in any case), WAV otherwise.
Status WritePCM(const std::string& path, std::span<const std::uint8_t> pcm);

class Recorder {
 public:
  struct Options {
    std::shared_ptr<Engine> engine;          // the default engine when null
    std::shared_ptr<Clock> clock;            // the real clock when null
    std::size_t maxWindowSamples = kMaxWindowSamples;
    SpoolDir spoolDir;  // where an open window's audio is kept
  };
  Recorder();
  explicit Recorder(Options options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Start begins a run from the radio and, when set and different, the
  // microphone device; a running recorder is left as it is. A device that
  // has gone is logged and the default capture device serves in its place.
  Status Start(const std::string& radioId, const std::string& micId, int prerollSeconds);
  // Stop ends the run, waits for its tasks and empties everything.
  void Stop();
  // A capture that ends by a failure is logged and shown once; its device
  // is tried again after 1 s, then after twice the last wait each time, at
  // most kCaptureRetryMost, until it delivers again (logged too). Meanwhile
  // the pre-roll is emptied (no window opened later starts with audio from
  // before the failure) and the state says why.
  struct CaptureState {
    bool running = false;
    bool capturing = false;  // every source delivers (or has not failed)
    std::string problem;     // why not, while not
  };
  CaptureState Capture();
  // SetGains: a factor of 0 or less becomes 1.0. Kept across runs.
  void SetGains(double radio, double mic);
  bool Running();
  bool Active();
  bool Paused();

  // The window operations; each does nothing on a stopped recorder except
  // Peek, Take (no window then) and Discard.
  void BeginQSO();
  void RestartQSO();
  void ResetQSOClock();
  void DiscardQSO();
  bool PauseQSO();
  bool ResumeQSO();
  Result<Bytes> PeekQSO();
  Result<Recording> TakeQSO();
  Status SaveQSO(const std::string& path);

 private:
  void captureTask(bool radio, std::string id, SignalPtr stop);
  void captureFailed(bool radio, const std::string& problem);
  void captureBack(bool radio, const std::string& name);
  void watchdogTask(std::string radioName, std::string micName, bool twoSrc, SignalPtr stop);
  void mixerTask(SignalPtr stop);
  void store(const Samples& block);

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Clock> clock_;

  // runMu_ keeps a Start from overlapping a Stop that still waits.
  std::mutex runMu_;
  std::vector<std::jthread> tasks_;

  std::mutex mu_;
  bool running_ = false;
  SignalPtr stop_;
  std::string failed_[2];  // why the radio [0] or microphone [1] capture ended
  Tape tape_;

  Mixer mixer_;
};

}  // namespace karvex::audio
