/*
 * Runs recording, playback, monitor and transmit audio as background tasks around one engine. A
 * start stores a fresh stop signal under mu_ and spawns its tasks; a stop moves that signal out,
 * raises it after unlocking and reports the change. A failed stream or an ended playback compares
 * its own signal with the stored one before clearing it, so a late end cannot hit a newer start.
 * mu_ guards the activities and tasksMu_ the task list, and the two are not held together.
 */
#include "audio/engine/manager.h"

#include <cmath>

#include "audio/engine/log.h"
#include "audio/engine/wav.h"

namespace karvex::audio {

using namespace std::chrono_literals;

namespace {

// In the 16 kHz mono 16-bit format the streams render, one second is 32,000 bytes.
constexpr std::size_t kMonitorRingBytes = 16000;  // 0.5 s
constexpr std::size_t kTXRingBytes = 8000;        // 0.25 s
constexpr auto kPlaybackRelease = 1500ms;
// The engine ends a playback by its message's length and 2 s; one that has
// not ended a second after that is stuck inside the device's driver.
constexpr auto kPlaybackGiveUp = 3s;
// At the end a task stuck inside a device is left behind after this long.
constexpr auto kCloseWait = 1s;

// The range checks come before the cast because converting an out-of-range double to int16_t is
// undefined. 20000 at factor 2 gives 40000 and returns 32767; -3 at 0.5 gives -1.5 and returns -1.
std::int16_t scaled(std::int16_t sample, double factor) {
  double v = sample * factor;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);  // toward zero
}

// scaleMonitor gives the chunk itself at gain 100 (or unset), else a scaled copy.
Bytes scaleMonitor(Bytes chunk, int gainPct) {
  // monGainPct_ starts at 0, so the chunk passes unscaled until SetMonitorGain is called.
  if (gainPct == 0 || gainPct == 100) return chunk;
  Bytes copy = chunk;
  scalePCM(copy, gainPct);
  return copy;
}

}  // namespace

void scalePCM(std::span<std::uint8_t> pcm, int gainPct) {
  const double factor = gainPct / 100.0;
  // The bound leaves a trailing odd byte untouched and makes an empty span a no-op.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // Samples are little-endian: the bytes 0x18 0xFC form 0xFC18, which the cast turns into -1000.
    auto s = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
    auto v = static_cast<std::uint16_t>(scaled(s, factor));
    pcm[i] = static_cast<std::uint8_t>(v & 0xFF);
    pcm[i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

Manager::Manager(OnChange onChange, std::shared_ptr<Engine> engine)
    : onChange_(std::move(onChange)), engine_(std::move(engine)) {}

Manager::~Manager() {
  {
    std::lock_guard lock(mu_);
    // Every signal is raised before any task is waited for, so the tasks wind down side by side.
    for (auto* s : {&recStop_, &playStop_, &monStop_, &txStop_}) {
      if (*s) (*s)->Raise();
    }
    // Wakes the playback guards, which would otherwise hold the join below until their time limit.
    for (auto& g : playGuards_) g->Raise();
  }
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  // A playback stuck in a driver's write would hold the program's end for
  // good: once it has had its time it is left behind, settled here so that
  // it touches nothing of this manager if it ever comes back.
  for (auto& t : tasks) {
    // Only playback tasks carry `settled`. The others, and playbacks that end in time, stay in the
    // list to be joined.
    if (!t.settled || t.done->WaitReal(kCloseWait)) continue;
    // Ended by its guard, or by this: the task will not touch the manager.
    int none = kUnsettled;
    // A value of kSettledByTask means the task won and may still be inside endPlayback using this
    // manager, so it must be joined, not detached.
    if (t.settled->compare_exchange_strong(none, kSettledElsewhere) || none == kSettledElsewhere) t.thread.detach();
  }
  tasks.clear();  // joins the rest
}

std::shared_ptr<Manager> NewManager(Manager::OnChange onChange) {
  return std::make_shared<Manager>(std::move(onChange));
}

void Manager::changed() {
  if (onChange_) onChange_();
}

void Manager::spawn(std::function<void()> body, std::shared_ptr<std::atomic<int>> settled) {
  reapFinished();
  // Both the closure and the Task own this signal, so a detached thread can still raise it after
  // the manager is gone.
  auto done = NewSignal();
  std::jthread t([body = std::move(body), done] {
    body();
    done->Raise();
  });
  std::lock_guard lock(tasksMu_);
  tasks_.push_back(Task{std::move(t), std::move(done), std::move(settled)});
}

// Called at each spawn, which keeps ended threads from piling up in the list.
void Manager::reapFinished() {
  std::list<Task> finished;
  {
    std::lock_guard lock(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // Taken before the splice, after which `it` belongs to `finished` and would walk that list
      // instead.
      auto next = std::next(it);
      if (it->done->Raised()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
  }
  // Joined outside the lock; each has already returned from its body.
}

// ---- Voice recording. -------------------------------------------------------

Status Manager::StartRecording(const std::string& deviceId) {
  auto stop = NewSignal();
  auto promise = std::make_shared<std::promise<recResult>>();
  {
    std::lock_guard lock(mu_);
    if (recStop_) return Fail("already recording");
    // Stored together with the future, so a StopRecording that finds the signal also finds
    // something to wait on, even before the task has started.
    recStop_ = stop;
    recDone_ = promise->get_future();
  }
  spawn([this, deviceId, stop, promise] {
    Recorded r = engine_->recordPCM(deviceId, *stop);
    promise->set_value(recResult{std::move(r.pcm), std::move(r.err)});
  });
  changed();
  return {};
}

Status Manager::StopRecording(const std::string& path) {
  SignalPtr stop;
  std::future<recResult> done;
  {
    std::lock_guard lock(mu_);
    // Taking the signal out makes the recording slot free at once: a second caller gets "not
    // recording" while this one still waits for the samples.
    stop = std::move(recStop_);
    done = std::move(recDone_);
    recStop_.reset();
  }
  if (!stop) return Fail("not recording");
  stop->Raise();
  recResult r = done.get();
  // Comes before the error checks and the file write, so the change is reported even when no file
  // results.
  changed();
  if (!r.err) return std::unexpected(r.err.error());
  if (r.pcm.empty()) return Fail("captured no audio (check the recording device)");
  return writeWAV(path, r.pcm);
}

void Manager::CancelRecording() {
  SignalPtr stop;
  std::future<recResult> done;
  {
    std::lock_guard lock(mu_);
    stop = std::move(recStop_);
    done = std::move(recDone_);
    recStop_.reset();
  }
  if (!stop) return;
  stop->Raise();
  // Waits for the capture to end and discards its samples, and its error if there was one.
  done.get();
  changed();
}

bool Manager::IsRecording() {
  std::lock_guard lock(mu_);
  return recStop_ != nullptr;
}

// ---- Playback. --------------------------------------------------------------

Status Manager::Play(const std::string& deviceId, const std::string& path, int gainPct) {
  auto wav = readWAV(path);
  if (!wav) return std::unexpected(wav.error());
  if (gainPct > 0 && gainPct != 100 && wav->bitsPerSample == 16) scalePCM(wav->pcm(), gainPct);
  StopPlayback();
  auto stop = NewSignal();
  auto done = NewSignal();
  {
    std::lock_guard lock(mu_);
    playStop_ = stop;
    playDone_ = done;
  }
  // Bytes × 8 bits × 1000 ms ÷ bits per second: 16,000 bytes at 16 kHz mono 16-bit give
  // 128,000,000 / 256,000 = 500 ms. A format with a zero in it counts as length 0, which avoids
  // dividing by zero.
  const auto length = std::chrono::milliseconds(
      wav->sampleRate > 0 && wav->channels > 0 && wav->bitsPerSample > 0
          ? 8000LL * static_cast<long long>(wav->dataLength) / (wav->sampleRate * wav->channels * wav->bitsPerSample)
          : 0);
  // Whoever sets `settled` first ends the playback: the task when the engine
  // returns, the guard below when it does not, the destructor at the end.
  auto settled = std::make_shared<std::atomic<int>>(kUnsettled);
  auto guardEnd = NewSignal();
  {
    std::lock_guard lock(mu_);
    std::erase_if(playGuards_, [](const SignalPtr& g) { return g->Raised(); });
    playGuards_.push_back(guardEnd);
  }
  // The task holds its own reference to the engine and its own copy of the samples, so playPCM can
  // go on using them after the destructor has detached the thread.
  spawn(
      [this, engine = engine_, deviceId, wav = std::move(*wav), stop, done, settled, guardEnd]() mutable {
        auto st = engine->playPCM(deviceId, wav.pcm(), wav.sampleRate, wav.channels, wav.bitsPerSample, *stop);
        if (int none = kUnsettled; !settled->compare_exchange_strong(none, kSettledByTask)) return;
        // Releases the guard from its wait, so it returns without ending the playback a second
        // time.
        guardEnd->Raise();
        endPlayback(deviceId, st, stop, done);
      },
      settled);
  // The guard waits on the engine's clock, so a 0.5 s playback is given up after 3.5 s. It is
  // spawned without `settled`, so the destructor joins it and its use of `this` stays valid.
  spawn([this, deviceId, length, stop, done, settled, guardEnd] {
    if (engine_->clock().WaitFor(*guardEnd, length + kPlaybackGiveUp)) return;
    if (int none = kUnsettled; !settled->compare_exchange_strong(none, kSettledElsewhere)) return;
    endPlayback(deviceId, Fail("the device stopped answering"), stop, done);
  });
  changed();
  return {};
}

void Manager::endPlayback(const std::string& deviceId, const Status& st, const SignalPtr& stop,
                          const SignalPtr& done) {
  if (!st) {
    const std::string device = engine_->DeviceName(deviceId);
    Logf("audio: playback on {} failed: {}", Quote(device), st.error().text);
    Notify("Playback on {} stopped: {}", device, st.error().text);
  }
  {
    std::lock_guard lock(mu_);
    // After a StopPlayback playStop_ is already empty, or holds a newer playback's signal, while
    // playDone_ may still be this one's; hence each is compared separately.
    if (playStop_ == stop) playStop_.reset();
    if (playDone_ == done) playDone_.reset();
  }
  stop->Raise();
  // The callback runs before the done event, so a StopPlayback waiting on
  // this task reports after it: the page sees the old playback end first.
  changed();
  done->Raise();
}

void Manager::StopPlayback() {
  SignalPtr stop, done;
  {
    std::lock_guard lock(mu_);
    stop = std::move(playStop_);
    playStop_.reset();
    done = playDone_;  // the task clears it when it ends
  }
  // Decided by `stop`, not `done`: a playback already told to stop may still have its done signal
  // stored, and a repeated call returns without waiting for it.
  if (!stop) return;
  stop->Raise();
  if (done && !engine_->clock().WaitFor(*done, kPlaybackRelease)) {
    Logf("audio: previous playback did not release the device within 1.5 s");
  }
  changed();
}

bool Manager::IsPlaying() {
  std::lock_guard lock(mu_);
  return playStop_ != nullptr;
}

// ---- Monitor and transmit audio. -------------------------------------------

void Manager::streamFailed(bool tx, const SignalPtr& stop, std::string_view what, const std::string& deviceId,
                           const Error& err) {
  Logf("audio: {} {} {} failed: {}", tx ? "TX audio" : "monitor", what, Quote(engine_->DeviceName(deviceId)),
       err.text);
  bool mine = false;
  {
    std::lock_guard lock(mu_);
    SignalPtr& current = tx ? txStop_ : monStop_;
    // Both streams of an activity share one stop signal. The first failure finds it current,
    // clears it and reports the change; a failure after that, or after a stop, is only logged.
    if (current == stop) {
      current.reset();
      if (!tx) monRing_.reset();
      mine = true;
    }
  }
  // The other stream of the pair ends with it.
  stop->Raise();
  if (mine) changed();
}

Status Manager::startMonitor(bool fromDevice, const std::string& captureId, const std::string& renderId) {
  auto stop = NewSignal();
  auto ring = newPCMRing(kMonitorRingBytes);
  {
    std::lock_guard lock(mu_);
    if (monStop_) return Fail("monitor already running");
    // Set together with the ring, so pushed audio finds a queue as soon as the monitor counts as
    // active.
    monStop_ = stop;
    monRing_ = ring;
  }
  if (fromDevice) {
    spawn([this, captureId, stop, ring] {
      auto st = engine_->captureStream(captureId, *stop, [this, &ring](Bytes chunk) {
        int gain;
        {
          // The gain is read for each chunk, so a change applies while the monitor runs; the lock
          // is released before the samples are scaled.
          std::lock_guard lock(mu_);
          gain = monGainPct_;
        }
        ring->Push(scaleMonitor(std::move(chunk), gain));
      });
      if (!st) streamFailed(false, stop, "capture from", captureId, st.error());
    });
  }
  spawn([this, renderId, stop, ring] {
    auto st = engine_->renderStream(renderId, 16000, 1, 16, *stop, *ring);
    if (!st) streamFailed(false, stop, "output on", renderId, st.error());
  });
  changed();
  return {};
}

Status Manager::StartMonitor(const std::string& captureId, const std::string& renderId) {
  return startMonitor(true, captureId, renderId);
}

Status Manager::StartMonitorSink(const std::string& renderId) { return startMonitor(false, "", renderId); }

void Manager::PushMonitorAudio(std::span<const std::uint8_t> pcm) {
  std::shared_ptr<pcmRing> ring;
  {
    std::lock_guard lock(mu_);
    // The copied pointer keeps the ring alive if StopMonitor clears monRing_ before the push.
    ring = monRing_;
  }
  if (ring) ring->Push(pcm);
}

void Manager::SetMonitorGain(int pct) {
  std::lock_guard lock(mu_);
  monGainPct_ = pct <= 0 ? 100 : pct;
}

void Manager::StopMonitor() {
  SignalPtr stop;
  {
    std::lock_guard lock(mu_);
    stop = std::move(monStop_);
    monStop_.reset();
    monRing_.reset();
  }
  if (!stop) return;
  // The streams wind down on their own tasks; unlike StopPlayback, this does not wait for the
  // devices.
  stop->Raise();
  changed();
}

bool Manager::MonitorActive() {
  std::lock_guard lock(mu_);
  return monStop_ != nullptr;
}

Status Manager::StartTXAudio(const std::string& captureId, const std::string& renderId) {
  auto stop = NewSignal();
  {
    std::lock_guard lock(mu_);
    if (txStop_) return Fail("TX audio already running");
    txStop_ = stop;
  }
  // Not a member, unlike the monitor's ring: only the two tasks below use it, and nothing is
  // pushed in from outside.
  auto ring = newPCMRing(kTXRingBytes);
  spawn([this, captureId, stop, ring] {
    auto st = engine_->captureStream(captureId, *stop, [&ring](Bytes chunk) { ring->Push(chunk); });
    if (!st) streamFailed(true, stop, "capture from", captureId, st.error());
  });
  spawn([this, renderId, stop, ring] {
    auto st = engine_->renderStream(renderId, 16000, 1, 16, *stop, *ring);
    if (!st) streamFailed(true, stop, "output on", renderId, st.error());
  });
  changed();
  return {};
}

void Manager::StopTXAudio() {
  SignalPtr stop;
  {
    std::lock_guard lock(mu_);
    stop = std::move(txStop_);
    txStop_.reset();
  }
  if (!stop) return;
  stop->Raise();
  changed();
}

bool Manager::TXAudioActive() {
  std::lock_guard lock(mu_);
  return txStop_ != nullptr;
}

}  // namespace karvex::audio
