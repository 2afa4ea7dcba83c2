// Manager runs the audio engine's four activities besides the QSO recorder,
// each at most once at a time and independent of the others:
//   - a voice recording from a capture device into memory, written as a WAV
//     file when it stops;
//   - the playback of a WAV file on a render device with a gain;
//   - the receive monitor: the radio's audio played on a listening device,
//     captured from a device or pushed in by the rig's network audio;
//   - the transmit audio: the microphone routed to the radio's input.
// Whether an activity runs is exactly whether its stop signal is present;
// each start makes new signals, so a finished task tells its own from a
// later start's.
//
// The change callback runs after every change the page shows (a recording
// or playback started or ended, a monitor or transmit audio started or
// stopped), always with the lock released, on the thread of the operation
// or of the ending task. Every operation may be called from any thread.
#pragma once

#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/engine.h"
#include "audio/engine/wav.h"

namespace karvex::audio {

class Manager {
 public:
  using OnChange = std::function<void()>;

  explicit Manager(OnChange onChange, std::shared_ptr<Engine> engine = DefaultEngine());
  // Stops every activity and waits for its tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // StartRecording starts capturing; a device that fails to open fails the
  // StopRecording that follows, not this. Error: "already recording".
  Status StartRecording(const std::string& deviceId);
  // StopRecording ends the recording, waits for what it captured and writes
  // it to `path` with writeWAV. Errors: "not recording", the capture's error
  // (no file), "captured no audio (check the recording device)" (no file),
  // writeWAV's.
  Status StopRecording(const std::string& path);
  // CancelRecording ends the recording and drops it; nothing when none runs.
  void CancelRecording();
  bool IsRecording();

  // Play reads the file, applies the gain (16-bit files only; 0 and 100
  // leave it) and plays it, replacing a running playback. It returns once
  // the playback has started. Errors: readWAV's, with a running playback
  // left alone. A playback that fails (the engine bounds it by its device's
  // errors, its progress and its message's length) is logged, shown to the
  // operator and ends; one whose device holds it past its length and 3 s
  // is given up the same way, its task left to the device.
  Status Play(const std::string& deviceId, const std::string& path, int gainPct);
  // StopPlayback stops the playback and waits up to 1.5 s for its device.
  void StopPlayback();
  bool IsPlaying();

  // StartMonitor plays a capture device on a render device, scaled by the
  // monitor gain; StartMonitorSink plays only what PushMonitorAudio brings.
  // Error: "monitor already running". A monitor whose device fails to open
  // or dies is logged and ends.
  Status StartMonitor(const std::string& captureId, const std::string& renderId);
  Status StartMonitorSink(const std::string& renderId);
  // PushMonitorAudio queues PCM for the running monitor, without the gain;
  // dropped when none runs. The queue keeps the newest 0.5 s.
  void PushMonitorAudio(std::span<const std::uint8_t> pcm);
  // SetMonitorGain: percent; 0 or less stores 100. From the next chunk on.
  void SetMonitorGain(int pct);
  void StopMonitor();
  bool MonitorActive();

  // StartTXAudio routes the microphone to the radio's audio input. Error:
  // "TX audio already running". It ends like the monitor when a device fails.
  Status StartTXAudio(const std::string& captureId, const std::string& renderId);
  void StopTXAudio();
  bool TXAudioActive();

 private:
  struct recResult {
    Bytes pcm;
    Status err;
  };
  struct Task {
    std::jthread thread;
    SignalPtr done;
    // Set for a playback: whoever takes it first ends the playback; a task
    // that finds it taken touches nothing of the manager again.
    std::shared_ptr<std::atomic<int>> settled;
  };
  static constexpr int kUnsettled = 0, kSettledByTask = 1, kSettledElsewhere = 2;

  void spawn(std::function<void()> body, std::shared_ptr<std::atomic<int>> settled = nullptr);
  void reapFinished();
  void changed();
  // endPlayback ends the playback of `stop`: a failure is logged and
  // noticed, the playback cleared when it is still the current one.
  void endPlayback(const std::string& deviceId, const Status& st, const SignalPtr& stop, const SignalPtr& done);
  Status startMonitor(bool fromDevice, const std::string& captureId, const std::string& renderId);
  // streamFailed ends a monitor (tx false) or transmit audio (tx true)
  // whose stream failed, when `stop` is still that activity's signal.
  void streamFailed(bool tx, const SignalPtr& stop, std::string_view what, const std::string& deviceId,
                    const Error& err);

  OnChange onChange_;
  std::shared_ptr<Engine> engine_;

  std::mutex mu_;
  SignalPtr recStop_;
  std::future<recResult> recDone_;
  int monGainPct_ = 0;
  SignalPtr playStop_;
  SignalPtr playDone_;
  std::vector<SignalPtr> playGuards_;  // raised when their playback has ended
  SignalPtr monStop_;
  std::shared_ptr<pcmRing> monRing_;
  SignalPtr txStop_;

  std::mutex tasksMu_;
  std::list<Task> tasks_;
};

std::shared_ptr<Manager> NewManager(Manager::OnChange onChange);

// scalePCM applies a gain in percent to 16-bit samples in place: the factor
// gain ÷ 100 as a real number, products saturated at 32,767 and −32,768 and
// otherwise truncated toward zero.
void scalePCM(std::span<std::uint8_t> pcm, int gainPct);

}  // namespace karvex::audio
