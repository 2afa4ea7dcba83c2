/*
 * Turns captured blocks into one mixed stream and cuts a window out of it per contact. Capture
 * tasks push blocks into Mixer; the mixer task pulls what is ready on each tick and hands it to
 * Tape, which feeds the PreRoll ring and, while a window is open, a Recording. Recorder's mu_
 * guards the tape, the running flag and the failure texts, while Mixer has its own lock; the two
 * are not held together. runMu_ serialises Start and Stop and is taken before mu_. Stop discards
 * an open window, so its audio must be taken first.
 */
#include "audio/engine/recorder.h"

#include <utility>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio/engine/log.h"
#include "audio/engine/wav.h"
#include "base/text.h"

namespace karvex::audio {

namespace {

// The caller must keep n within v.size(); a larger n would erase past the end.
void dropFront(Samples& v, std::size_t n) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); }

// Whole minutes read as minutes, anything else as seconds: 57,600,000 samples are 3600 s, "60
// minutes", while 1,440,000 are "90 s". A limit under one second gives "0 s".
std::string limitText(std::size_t samples) {
  const std::size_t seconds = samples / kRecorderRate;
  if (seconds % 60 == 0 && seconds > 0) return fmt::format("{} minutes", seconds / 60);
  return fmt::format("{} s", seconds);
}

}  // namespace

// The limits are tested on the double, before the cast, because converting an out-of-range double
// to int16 is undefined. With k = 2, 20000 becomes 40000 and is returned as 32767; with k = 0.5,
// -5 becomes -2.5 and is returned as -2.
std::int16_t gained(std::int16_t x, double k) {
  if (k == 1.0) return x;
  const double v = k * static_cast<double>(x);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(std::trunc(v));
}

// ---- Mixer. -----------------------------------------------------------------

void Mixer::Reset(bool twoSources, TimePoint startedAt) {
  std::lock_guard lock(mu_);
  bufA_.clear();
  bufB_.clear();
  // A default TimePoint means "never delivered"; silent and HeardAnything both test for it.
  lastA_ = lastB_ = TimePoint{};
  deadA_ = deadB_ = false;
  twoSrc_ = twoSources;
  startedAt_ = startedAt;
}

// Drops only the waiting samples; delivery times, gains and the silence flags stay until the next
// Reset.
void Mixer::Clear() {
  std::lock_guard lock(mu_);
  bufA_.clear();
  bufB_.clear();
}

void Mixer::SetGains(double radio, double mic) {
  std::lock_guard lock(mu_);
  gainA_ = radio > 0 ? radio : 1.0;
  gainB_ = mic > 0 ? mic : 1.0;
}

// The delivery time is updated even for an empty block, so silence is judged by calls, not by
// samples.
void Mixer::Deliver(bool radio, std::span<const std::int16_t> block, TimePoint now) {
  std::lock_guard lock(mu_);
  Samples& buf = radio ? bufA_ : bufB_;
  buf.insert(buf.end(), block.begin(), block.end());
  (radio ? lastA_ : lastB_) = now;
}

Mixer::Heard Mixer::HeardAnything() {
  std::lock_guard lock(mu_);
  return {lastA_ != TimePoint{}, lastB_ != TimePoint{}};
}

bool Mixer::TwoSources() {
  std::lock_guard lock(mu_);
  return twoSrc_;
}

// A source that has not delivered yet is measured from the start of the run, so it gets the same
// grace as one that stopped. Exactly 1500 ms is not silent yet.
bool Mixer::silent(TimePoint last, TimePoint now) const {
  return now - (last == TimePoint{} ? startedAt_ : last) > kSourceSilence;
}

// Uses one source alone when it is the only one set or the other has gone silent; otherwise mixes
// as many samples as both have and leaves the surplus waiting for the next tick. When one source
// merely lags, the result can be empty.
Samples Mixer::Step(TimePoint now) {
  std::lock_guard lock(mu_);
  Samples block;
  // Takes everything the live source holds and empties both buffers, so leftovers of the silent
  // source are not mixed later against newer audio.
  auto alone = [&](Samples& live, double gain) {
    block.resize(live.size());
    std::transform(live.begin(), live.end(), block.begin(), [gain](std::int16_t x) { return gained(x, gain); });
    bufA_.clear();
    bufB_.clear();
  };
  if (!twoSrc_) {
    alone(bufA_, gainA_);
    return block;
  }
  const bool silentA = silent(lastA_, now);
  const bool silentB = silent(lastB_, now);
  // Needs samples from the live source: with none waiting, or with both sources silent, control
  // falls through to the ordinary mix. deadB_ keeps the log to one line per silence.
  if (silentB && !silentA && !bufA_.empty()) {
    if (!deadB_) {
      deadB_ = true;
      Logf("recorder: the second audio source is silent — recording the radio alone");
    }
    alone(bufA_, gainA_);
    return block;
  }
  if (silentA && !silentB && !bufB_.empty()) {
    if (!deadA_) {
      deadA_ = true;
      Logf("recorder: the radio audio source is silent — recording the microphone alone");
    }
    alone(bufB_, gainB_);
    return block;
  }
  if (!bufA_.empty() && !bufB_.empty()) {
    // Past the allowed lead the longer buffer is cut to the length of the shorter, not just to the
    // limit: 20,000 against 640 drops 19,360, while 16,640 against 640 is left alone. The oldest
    // samples go, which lines up the newest ends of both.
    if (bufA_.size() > bufB_.size() + kMaxLead) dropFront(bufA_, bufA_.size() - bufB_.size());
    if (bufB_.size() > bufA_.size() + kMaxLead) dropFront(bufB_, bufB_.size() - bufA_.size());
  }
  const std::size_t n = std::min(bufA_.size(), bufB_.size());
  if (n == 0) return block;
  // Both sources contribute again, so a later silence is logged anew.
  deadA_ = deadB_ = false;
  block.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Added in 32 bits because two scaled samples can exceed 16: 30000 + 10000 is 40000, clamped
    // to 32767.
    const std::int32_t sum = std::int32_t{gained(bufA_[i], gainA_)} + std::int32_t{gained(bufB_[i], gainB_)};
    block[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
  }
  dropFront(bufA_, n);
  dropFront(bufB_, n);
  return block;
}

// ---- PreRoll. ---------------------------------------------------------------

void PreRoll::Reset(std::size_t capacity) {
  buf_.assign(capacity, 0);
  buf_.shrink_to_fit();
  head_ = size_ = 0;
}

// The old samples remain in buf_ but are out of reach, since size_ bounds every read.
void PreRoll::Clear() { head_ = size_ = 0; }

// Writes up to the end of the buffer, then wraps to its start. With capacity 5, head_ 3 and a
// block of 4, two samples go to slots 3 and 4, two to slots 0 and 1, and head_ becomes 2.
void PreRoll::Append(std::span<const std::int16_t> block) {
  const std::size_t cap = buf_.size();
  if (cap == 0) return;
  // Only the newest cap samples of an oversized block could survive, and cutting it here limits
  // the copy to one wrap.
  if (block.size() >= cap) block = block.subspan(block.size() - cap);
  std::size_t first = std::min(block.size(), cap - head_);
  std::copy_n(block.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(head_));
  std::copy(block.begin() + static_cast<std::ptrdiff_t>(first), block.end(), buf_.begin());
  head_ = (head_ + block.size()) % cap;
  size_ = std::min(cap, size_ + block.size());
}

// The spans point into the ring, so they must be used before the next Append or Reset.
std::pair<std::span<const std::int16_t>, std::span<const std::int16_t>> PreRoll::Parts() const {
  // Also keeps the modulo below from dividing by zero when the capacity is 0.
  if (size_ == 0) return {};
  const std::size_t cap = buf_.size();
  // cap is added before subtracting because the values are unsigned. With capacity 5, head_ 2 and
  // a full ring, start is 2: the first run is slots 2 to 4, the second slots 0 and 1.
  const std::size_t start = (head_ + cap - size_) % cap;
  const std::size_t first = std::min(size_, cap - start);
  const std::span<const std::int16_t> all(buf_);
  return {all.subspan(start, first), all.first(size_ - first)};
}

void PreRoll::CopyInto(Samples& out) const {
  out.clear();
  out.reserve(size_);
  const std::size_t cap = buf_.size();
  if (size_ == 0) return;
  const std::size_t start = (head_ + cap - size_) % cap;
  const std::size_t first = std::min(size_, cap - start);
  out.insert(out.end(), buf_.begin() + static_cast<std::ptrdiff_t>(start),
             buf_.begin() + static_cast<std::ptrdiff_t>(start + first));
  out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(size_ - first));
}

// ---- Tape. ------------------------------------------------------------------

void Tape::Reset(std::size_t prerollSamples) {
  ring_.Reset(prerollSamples);
  Clear();
}

void Tape::Clear() {
  ring_.Clear();
  Discard();
}

void Tape::ClearPreRoll() { ring_.Clear(); }

// Frees the audio kept so far as well: after one failed append the whole window counts as lost,
// and Peek and Take report the reason.
Tape::Stored Tape::lose(const Error& e) {
  rec_.reset();
  lost_ = e;
  return lostNews();
}

Tape::Stored Tape::lostNews() {
  if (std::exchange(lostTold_, true)) return Stored::Fine;
  return Stored::Lost;
}

// lost_ must be set; it is dereferenced unchecked.
std::unexpected<Error> Tape::lostError() const { return FailWrap("the recording could not be kept", *lost_); }

// Leaves window_ to the caller, since Restart and ResetClock treat a pause differently.
void Tape::openWindow() {
  rec_.reset();
  lost_.reset();
  lostTold_ = false;
  full_ = false;
  // Asked anew for each window, so a changed folder applies from the next one.
  std::string dir = spoolDir_ ? spoolDir_() : std::string();
  if (dir.empty()) dir = std::filesystem::temp_directory_path().string();
  auto rec = Recording::Open(dir);
  if (!rec) {
    lost_ = rec.error();
    return;
  }
  rec_ = std::move(*rec);
}

// The pre-roll is fed whatever the window's state, so it keeps filling during a pause or between
// contacts.
Tape::Stored Tape::Store(std::span<const std::int16_t> block, bool intoPreRoll) {
  if (block.empty()) return Stored::Fine;
  if (intoPreRoll) ring_.Append(block);
  if (window_ != Window::Open) return Stored::Fine;
  // With the audio lost, the first block after the failure returns Lost and later ones Fine.
  if (!rec_) return lost_ ? lostNews() : Stored::Fine;
  const std::size_t held = WindowSamples();
  // With a limit of 1000, 900 held and a block of 640, room is 100: 100 samples are kept, 540
  // refused and Full returned. A block that fits exactly returns Fine; the next one reports the
  // limit.
  const std::size_t room = maxWindow_ > held ? maxWindow_ - held : 0;
  if (auto st = rec_->Append(block.first(std::min(room, block.size()))); !st) return lose(st.error());
  if (room >= block.size() || full_) return Stored::Fine;
  full_ = true;
  return Stored::Full;
}

// A paused window counts as existing and stays paused.
void Tape::Begin() {
  if (window_ == Window::None) Restart();
}

void Tape::Restart() {
  openWindow();
  window_ = Window::Open;
  if (!rec_) return;
  // The ring is only read, so the same pre-roll can seed another window.
  auto [older, newer] = ring_.Parts();
  // Cuts the seed at its newest end: with a limit of 1000, runs of 700 and 600 keep 700 and 300.
  // The next block then finds no room and reports Full.
  if (older.size() > maxWindow_) older = older.first(maxWindow_);
  if (newer.size() > maxWindow_ - older.size()) newer = newer.first(maxWindow_ - older.size());
  for (auto part : {older, newer}) {
    if (auto st = rec_->Append(part); !st) {
      rec_.reset();
      lost_ = st.error();  // told at the next block
      return;
    }
  }
}

// Unlike Restart, it does not seed the window with the pre-roll.
void Tape::ResetClock() {
  openWindow();
  if (window_ == Window::None) window_ = Window::Open;
}

bool Tape::Pause() {
  if (window_ == Window::None) return false;
  window_ = Window::Paused;
  return true;
}

bool Tape::Resume() {
  if (window_ == Window::None) return false;
  window_ = Window::Open;
  return true;
}

void Tape::Discard() {
  rec_.reset();
  lost_.reset();
  lostTold_ = false;
  window_ = Window::None;
  full_ = false;
}

Result<Bytes> Tape::Peek() {
  if (window_ == Window::None) return Fail("no active recording");
  if (lost_) return lostError();
  if (WindowSamples() == 0) return Fail("recording is empty");
  return rec_->PCM();
}

Result<Recording> Tape::Take() {
  if (window_ == Window::None) return Fail("no active recording");
  // Moving from an optional leaves it engaged, so Discard must follow to reset both members. It
  // runs before the checks, which closes the window even when Take returns an error.
  std::optional<Recording> taken = std::move(rec_);
  std::optional<Error> lost = std::move(lost_);
  Discard();
  if (lost) return FailWrap("the recording could not be kept", *lost);
  if (!taken || taken->Samples() == 0) return Fail("recording was empty");
  return std::move(*taken);
}

// ---- Helpers. ---------------------------------------------------------------

void recoverGoroutine(const std::string& name, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    Logf("audio: PANIC in {}: {}\n{}", name, FailureText(std::current_exception()), CurrentStack());
  }
}

Status WritePCM(const std::string& path, std::span<const std::uint8_t> pcm) {
  if (ToLowerASCII(path).ends_with(".mp3")) return writeMP3(path, pcm);
  return writeWAV(path, pcm);
}

// ---- Recorder. --------------------------------------------------------------

Recorder::Recorder() : Recorder(Options{}) {}

Recorder::Recorder(Options options)
    : engine_(options.engine ? std::move(options.engine) : DefaultEngine()),
      clock_(options.clock ? std::move(options.clock) : RealClock()),
      tape_(options.maxWindowSamples, std::move(options.spoolDir)) {}

// Joining here matters: tasks_ is declared before mu_, tape_ and mixer_, so without Stop those
// would be destroyed while tasks still used them.
Recorder::~Recorder() { Stop(); }

// runMu_ is held throughout, but mu_ only for short steps, so state queries are not held up by the
// device calls.
Status Recorder::Start(const std::string& radioId, const std::string& micId, int prerollSeconds) {
  std::lock_guard run(runMu_);
  {
    std::lock_guard lock(mu_);
    if (running_) return {};
  }
  // Devices unplugged since they were chosen are told; the capture opens
  // the default device in their place.
  if (auto inputs = engine_->ListInputDevices()) {
    auto present = [&](const std::string& id) {
      return std::any_of(inputs->begin(), inputs->end(), [&](const Device& d) { return d.ID == id; });
    };
    if (!radioId.empty() && !present(radioId)) {
      Logf("recorder: the configured radio input no longer exists ({}) — re-select it in Settings → Audio", radioId);
      Notify("The configured radio audio input no longer exists — re-select it in Settings");
    }
    if (!micId.empty() && micId != radioId && !present(micId)) {
      Logf("recorder: the configured microphone no longer exists ({}) — re-select it in Settings → Audio", micId);
    }
  }
  // The same device chosen for both roles is captured once.
  const bool twoSrc = !micId.empty() && micId != radioId;
  auto stop = NewSignal();
  {
    std::lock_guard lock(mu_);
    // A negative length is raised to 0 before the cast, which would otherwise wrap to a huge size;
    // 5 s gives 80,000 samples.
    tape_.Reset(static_cast<std::size_t>(std::max(prerollSeconds, 0)) * kRecorderRate);
    stop_ = stop;
    running_ = true;
    failed_[0].clear();
    failed_[1].clear();
  }
  // Must come before the tasks start, or it would erase blocks already delivered.
  mixer_.Reset(twoSrc, clock_->Now());
  const std::string radioName = engine_->DeviceName(radioId);
  const std::string micName = twoSrc ? engine_->DeviceName(micId) : std::string();
  tasks_.emplace_back([this, radioId, stop] { captureTask(true, radioId, stop); });
  if (twoSrc) {
    tasks_.emplace_back([this, micId, stop] { captureTask(false, micId, stop); });
    Logf("recorder: capturing {} + {}", Quote(radioName), Quote(micName));
  } else {
    Logf("recorder: capturing {}", Quote(radioName));
  }
  tasks_.emplace_back([this, radioName, micName, twoSrc, stop] { watchdogTask(radioName, micName, twoSrc, stop); });
  tasks_.emplace_back([this, stop] { mixerTask(stop); });
  return {};
}

// Must not be called from one of the run's own tasks, which would then wait for itself.
void Recorder::Stop() {
  std::lock_guard run(runMu_);
  SignalPtr stop;
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_ = false;
    stop = std::move(stop_);
  }
  stop->Raise();
  // mu_ must be free here, because the tasks take it to finish. The tape and mixer are emptied
  // only after the join, so no late block can land in them.
  tasks_.clear();  // joins every task of the run
  {
    std::lock_guard lock(mu_);
    tape_.Clear();
  }
  mixer_.Clear();
}

void Recorder::SetGains(double radio, double mic) { mixer_.SetGains(radio, mic); }

// When both captures have failed, the radio's reason is shown. Capturing is already true right
// after Start, before a block has arrived.
Recorder::CaptureState Recorder::Capture() {
  std::lock_guard lock(mu_);
  CaptureState c;
  c.running = running_;
  c.problem = !failed_[0].empty() ? failed_[0] : failed_[1];
  c.capturing = running_ && c.problem.empty();
  return c;
}

bool Recorder::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

// A paused window counts as active.
bool Recorder::Active() {
  std::lock_guard lock(mu_);
  return tape_.State() != Tape::Window::None;
}

bool Recorder::Paused() {
  std::lock_guard lock(mu_);
  return tape_.State() == Tape::Window::Paused;
}

void Recorder::BeginQSO() {
  std::lock_guard lock(mu_);
  if (running_) tape_.Begin();
}

void Recorder::RestartQSO() {
  std::lock_guard lock(mu_);
  if (running_) tape_.Restart();
}

void Recorder::ResetQSOClock() {
  std::lock_guard lock(mu_);
  if (running_) tape_.ResetClock();
}

void Recorder::DiscardQSO() {
  std::lock_guard lock(mu_);
  tape_.Discard();
}

bool Recorder::PauseQSO() {
  std::lock_guard lock(mu_);
  return tape_.Pause();
}

bool Recorder::ResumeQSO() {
  std::lock_guard lock(mu_);
  return tape_.Resume();
}

// Holds mu_ while the audio is read, so the mixer task's next store waits for it.
Result<Bytes> Recorder::PeekQSO() {
  std::lock_guard lock(mu_);
  return tape_.Peek();
}

Result<Recording> Recorder::TakeQSO() {
  std::lock_guard lock(mu_);
  return tape_.Take();
}

// The window is closed by the take, whether or not Save succeeds. Save then works on its own
// Recording without mu_, so writing does not delay the mixer task.
Status Recorder::SaveQSO(const std::string& path) {
  auto rec = TakeQSO();
  if (!rec) return std::unexpected(rec.error());
  return rec->Save(path);
}

void Recorder::captureTask(bool radio, std::string id, SignalPtr stop) {
  recoverGoroutine(radio ? "recorder capture (radio)" : "recorder capture (mic)", [&] {
    const std::string name = engine_->DeviceName(id);
    bool failed = false;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kCaptureRetryFirst);
    while (!stop->Raised()) {
      auto st = engine_->StreamCapture(id, *stop, [&](std::vector<std::int16_t> samples) {
        // The first block after a failure is the sign of recovery; a reopened device alone is not.
        // It also puts the next wait back to 1 s.
        if (std::exchange(failed, false)) {
          captureBack(radio, name);
          wait = kCaptureRetryFirst;
        }
        mixer_.Deliver(radio, samples, clock_->Now());
      });
      // A stream that ends without an error finishes the task, with no retry.
      if (st || stop->Raised()) return;
      // Only the first failure of a series is told. The waits run 1, 2, 4, 8, 16 and then 30 s
      // until a block arrives.
      if (!failed) {
        failed = true;
        captureFailed(radio, fmt::format("capture from {} failed: {}", Quote(name), st.error().text));
      }
      if (clock_->WaitFor(*stop, wait)) return;
      wait = std::min<std::chrono::nanoseconds>(wait * 2, kCaptureRetryMost);
    }
  });
}

// The reason is set and the pre-roll emptied under one lock, so store cannot append a block
// between the two steps.
void Recorder::captureFailed(bool radio, const std::string& problem) {
  {
    std::lock_guard lock(mu_);
    failed_[radio ? 0 : 1] = problem;
    // What the pre-roll holds is from before the failure: a window opened
    // later must not start with it as if it were this contact's. Until the
    // capture is back the pre-roll takes nothing (store).
    tape_.ClearPreRoll();
  }
  Logf("recorder: {} — trying the device again until it delivers", problem);
  Notify("The QSO recorder lost its {} input — contacts are logged without a recording until it is back",
         radio ? "radio" : "microphone");
}

// The pre-roll fills again only once neither source has a failure text.
void Recorder::captureBack(bool radio, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    failed_[radio ? 0 : 1].clear();
  }
  Logf("recorder: capture from {} is back", Quote(name));
}

// Checks once per run. A microphone that stays silent while the radio is heard is not reported
// here.
void Recorder::watchdogTask(std::string radioName, std::string micName, bool twoSrc, SignalPtr stop) {
  recoverGoroutine("recorder watchdog", [&] {
    if (clock_->WaitFor(*stop, kWatchdogDelay)) return;
    const auto heard = mixer_.HeardAnything();
    if (heard.radio) return;
    Logf("recorder: no audio at all from {} after 3 s — the device opened but nothing is streaming", Quote(radioName));
    Notify("No audio from {} — nothing is being recorded", radioName);
    if (twoSrc && !heard.mic) Logf("recorder: no audio at all from {} either", Quote(micName));
  });
}

// Ticks follow a fixed schedule rather than a pause after each step, so the time a step takes does
// not add up as drift.
void Recorder::mixerTask(SignalPtr stop) {
  recoverGoroutine("recorder mixer", [&] {
    TimePoint next = clock_->Now() + kMixerPeriod;
    for (;;) {
      const TimePoint now = clock_->Now();
      if (now < next && clock_->WaitFor(*stop, next - now)) return;
      if (stop->Raised()) return;
      store(mixer_.Step(clock_->Now()));
      // A tick missed while the step ran late is not made up.
      next += kMixerPeriod;
      // With a tick due at 40 ms and a step ending at 130, next would be 80, so it moves to 170.
      // The delayed samples wait in Mixer for the next Step.
      if (const TimePoint after = clock_->Now(); next <= after) next = after + kMixerPeriod;
    }
  });
}

// A failed source keeps blocks out of the pre-roll, but an open window still receives them.
void Recorder::store(const Samples& block) {
  if (block.empty()) return;
  Tape::Stored stored;
  std::string lost;
  {
    std::lock_guard lock(mu_);
    stored = tape_.Store(block, failed_[0].empty() && failed_[1].empty());
    // Copied under the lock, because another thread may discard the window before the message is
    // sent. Logging and notifying happen after mu_ is released.
    if (stored == Tape::Stored::Lost) lost = tape_.LostReason();
  }
  if (stored == Tape::Stored::Full) {
    // Limit can be read without mu_, as it is fixed at construction.
    Logf("recorder: the QSO recording has reached its limit of {} — later audio is not added to it",
         limitText(tape_.Limit()));
    Notify("The QSO recording reached {} — nothing more is recorded for this contact", limitText(tape_.Limit()));
  }
  if (stored == Tape::Stored::Lost) {
    Logf("recorder: the QSO recording cannot be kept — {}", lost);
    Notify("The QSO recording could not be kept — this contact is logged without it");
  }
}

}  // namespace karvex::audio
