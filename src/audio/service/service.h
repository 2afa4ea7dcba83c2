// Audio in the running program: the audio settings of the active profile,
// the device lists and folder dialog of the Settings dialog, the QSO
// recorder started from those settings, the recording filed with each
// logged contact (its file, its link in the contact's extras and, when the
// operator asked for it, a mail to the station worked), the page's control
// of the QSO window, the six-slot voice keyer, push-to-talk, the receive
// monitor and the microphone path.
//
// Thread rules: Start and Stop run on the start-up and close threads; every
// other operation may run on any thread, several at once. The recorder and
// the audio manager guard themselves; runMu_ serialises the decisions to
// restart the recorder; pttMu_ guards the push-to-talk state and is never
// held while the audio manager or rig control is called or an event sent;
// a filing task works on its own copy of the contact and its own audio; each
// delayed release of push-to-talk is a task of its own, ended by Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <thread>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine/engine.h"
#include "audio/engine/manager.h"
#include "audio/engine/recorder.h"
#include "audio/service/settings.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "platform/dialogs/dialogs.h"
#include "platform/serial/line_control.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"

namespace karvex::audiosvc {

inline constexpr std::string_view kRecordingKey = "APP_KARVEX_RECORDING";
inline constexpr std::string_view kPickFolderTitle = "Pick a folder for QSO recordings";

// RecordingMail is what the recordings need of the e-mail subsystem.
class RecordingMail {
 public:
  virtual ~RecordingMail() = default;
  // autoSend: the operator asked for every recording to be mailed.
  virtual bool autoSend() = 0;
  virtual Status sendRecordingEmail(const std::string& path, const qso::QSO& q) = 0;
  // markRecordingSent notes the day of the mail on the contact.
  virtual void markRecordingSent(std::int64_t id) = 0;
  // qsoRecDir: the recordings folder, made when missing.
  virtual std::string qsoRecDir() = 0;
};

// PTTRig is what push-to-talk needs of rig control.
class PTTRig {
 public:
  virtual ~PTTRig() = default;
  // SetPTT keys or releases the radio through the command queue.
  virtual Status SetPTT(bool on) = 0;
  // Backend: the active driver's name; "" when none.
  virtual std::string Backend() = 0;
};

// A voice-keyer slot as the page sees it.
struct DVKMessage {
  std::int64_t slot = 0;
  std::string label;
  bool has_audio = false;
  double duration_sec = 0;
};
void to_json(nlohmann::json& j, const DVKMessage& m);

// What the voice keyer is doing; also the payload of "audio:status".
struct DVKStatus {
  bool recording = false;
  bool playing = false;
  std::int64_t rec_slot = 0;  // the slot last asked to record
};
void to_json(nlohmann::json& j, const DVKStatus& s);

inline constexpr auto kPlaybackReleaseDelay = std::chrono::milliseconds(120);
inline constexpr auto kTestHoldCAT = std::chrono::milliseconds(1500);
inline constexpr auto kTestHoldLine = std::chrono::milliseconds(600);

class Service {
 public:
  using OpenLine = std::function<Result<std::unique_ptr<platform::LineControl>>(const std::string& path)>;

  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The logbook in use; null while there is none.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The audio manager; null until start-up made it.
    std::function<std::shared_ptr<audio::Manager>()> manager;
    std::shared_ptr<RecordingMail> mail;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    std::function<void(const std::string& line)> log;
    // Runs a filing task on the program's task pool.
    std::function<void(std::function<void()>)> spawn;
    std::function<bool()> windowOpen;
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    // The sound devices; the system's when null.
    std::shared_ptr<audio::Engine> engine;
    // The recorder's clock (mixer tick, silence, watchdog); the real one when null.
    std::shared_ptr<audio::Clock> recorderClock;
    // The clock of the file names; the system's when unset.
    std::function<std::chrono::system_clock::time_point()> now;
    // Rig control's push-to-talk; null while there is no rig-control manager.
    std::function<std::shared_ptr<PTTRig>()> rig;
    // The data folder (voice-keyer messages, the playback scratch file).
    std::function<std::string()> dataDir;
    // Opens the push-to-talk port for its lines; the real serial lines,
    // where a line that does not move is an error, when unset.
    OpenLine openLine;
    // The clock of the push-to-talk holds and releases; the real one when null.
    std::shared_ptr<audio::Clock> pttClock;
  };

  explicit Service(Deps deps);

  // Start makes the QSO recorder (both gains 1.0), sets the monitor level
  // from the settings and starts automatic recording when it is on.
  void Start();
  // Stop ends the recorder's run at close, and the delayed releases of
  // push-to-talk (a transmitter still keyed is released at once).
  void Stop();
  std::shared_ptr<audio::Recorder> recorder() const { return qsoRec_.load(); }

  // ---- Page operations. ----
  std::pair<AudioSettings, Status> GetAudioSettings();
  Status SaveAudioSettings(const AudioSettings& s);
  Result<std::vector<audio::Device>> ListAudioInputDevices();
  Result<std::vector<audio::Device>> ListAudioOutputDevices();
  Result<std::string> PickAudioFolder();

  // ---- Voice keyer, push-to-talk, monitor and microphone path. ----
  std::vector<DVKMessage> GetDVKMessages();
  Status SetDVKLabel(std::int64_t slot, const std::string& label);
  DVKStatus GetDVKStatus() { return dvkStatus(); }
  Status DVKStartRecord(std::int64_t slot);
  Status DVKStopRecord();
  void DVKCancelRecord();
  Status DVKPlay(std::int64_t slot);
  Status DVKPreview(std::int64_t slot);
  void DVKStop();
  Status TestPTT(const AudioSettings& s);
  void AudioApplyLevels(std::int64_t fromGain, std::int64_t micGain);
  Status AudioStartMonitor();
  void AudioStopMonitor();
  bool AudioMonitorActive();
  Status AudioStartTX();
  void AudioStopTX();
  bool AudioTXActive();

  // ---- The QSO window from the page. ----
  bool QSOAudioBegin();
  bool QSOAudioRestart();
  bool QSOAudioResetClock();
  bool QSOAudioManualReady();
  bool QSOAudioManualStart();
  bool QSOAudioStop();
  bool QSOAudioResume();
  Status QSOAudioPlayOnAir();
  void QSOAudioCancel();
  void RestartQSORecorder() { startQSORecorderIfEnabled(); }

  void RegisterOperations(bridge::OperationTable& table);

  // ---- Used inside the program. ----

  // onAudioChange is the audio manager's change callback: after a playback
  // push-to-talk keyed for it is released 120 ms later, transmit audio that
  // ended on its own releases its push-to-talk, and the page is told.
  void onAudioChange();
  DVKStatus dvkStatus();
  std::string dvkDir();
  std::string dvkPath(std::int64_t slot);
  Status pttKey(const AudioSettings& s);
  void pttUnkey();
  std::uint64_t pttGenNow();
  void unkeyIfCurrent(std::uint64_t gen);
  // dvkUnkeyPTT releases push-to-talk 120 ms later unless it was keyed
  // again meanwhile, or a playback runs then (one that replaced the
  // playback that ended: its own end releases); a task of its own.
  void dvkUnkeyPTT(std::uint64_t gen) { releaseLater(gen, kPlaybackReleaseDelay, true); }
  bool qsoRecManual() const { return qsoRecManual_.load(); }
  void stopManualQSORecorder();

  // startQSORecorderIfEnabled makes the recorder follow the settings: a run
  // whose devices and pre-roll are unchanged keeps going (its window and
  // pre-roll with it) and only takes the new levels; otherwise the recorder
  // is stopped and, when automatic recording is on, started anew.
  void startQSORecorderIfEnabled();
  // saveQSORecording files the open window for a contact just stored,
  // adding the recording's name to its extras; it never fails the caller.
  void saveQSORecording(qso::QSO& q);
  std::string qsoRecDir();

 private:
  // The settings a run was started with; a change of any restarts it.
  struct RunKey {
    std::string radio, mic;
    std::int64_t preroll = 0;
    bool operator==(const RunKey&) const = default;
  };

  struct Delayed {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void fileRecording(std::string path, audio::Recording& recording, qso::QSO q, std::string name);
  std::shared_ptr<audio::Manager> manager() const { return deps_.manager ? deps_.manager() : nullptr; }
  std::shared_ptr<PTTRig> rig() const { return deps_.rig ? deps_.rig() : nullptr; }
  std::string backendName() const;
  // keyForPlayback keys push-to-talk before a playback and notes it for the
  // release when the playback ends; a failure is logged with `failLine`.
  void keyForPlayback(const AudioSettings& s, std::string_view failLine);
  // releaseOtherMethod releases a keying by another method than `method`.
  void releaseOtherMethod(const std::string& method);
  // release lets go of a keying taken out of the state: the line port is
  // cleared and closed, a CAT keying is ended through the radio.
  void release(const std::string& method, std::unique_ptr<platform::LineControl> port);
  static void clearAndClose(platform::LineControl& line);
  // playFailed releases push-to-talk keyed for a playback that did not start.
  void playFailed();
  void releaseLater(std::uint64_t gen, std::chrono::nanoseconds after, bool afterPlayback = false);
  // releaseAfterPlayback: the end of dvkUnkeyPTT's delay.
  void releaseAfterPlayback(std::uint64_t gen);
  Result<std::string> slotFile(std::int64_t slot);
  void mailRecording(const std::string& path, const qso::QSO& q);
  std::shared_ptr<settings::Store> store() const;
  void log(const std::string& line) const;
  void toast(const std::string& text) const;

  Deps deps_;
  std::shared_ptr<audio::Engine> engine_;
  std::atomic<std::shared_ptr<audio::Recorder>> qsoRec_;
  std::mutex runMu_;
  std::optional<RunKey> autoRun_;  // under runMu_: the automatic run going now
  std::atomic<bool> qsoRecManual_{false};
  std::atomic<std::int64_t> dvkRecSlot_{0};

  std::shared_ptr<audio::Clock> pttClock_;
  std::mutex pttMu_;
  std::string pttKeyedMethod_;                      // "cat", "rts", "dtr"; "" released
  std::unique_ptr<platform::LineControl> pttPort_;  // held while keyed by a line
  std::uint64_t pttGen_ = 0;                        // raised by every keying
  bool dvkPttKeyed_ = false;                        // keyed for a playback
  bool txPttKeyed_ = false;                         // keyed for the microphone path

  audio::SignalPtr quit_ = audio::NewSignal();
  std::mutex delayedMu_;
  std::list<Delayed> delayed_;
};

// recordableMode: the modes whose audio is worth keeping (AM, CW, DV, FM,
// LSB, SSB, USB; blanks and case aside).
bool recordableMode(std::string_view mode);
// sanitizeFilename makes one part of a recording's name: trimmed, upper
// case, "QSO" when empty; blanks, the characters no file system takes, and
// every byte outside printable ASCII become "_"; cut to 32 characters.
std::string sanitizeFilename(std::string_view s);
// recordingFileName: CALL[_BAND][_MODE]_YYYYMMDD_HHMMSS (UTC of `at`) with
// ".mp3" for the format "mp3", else ".wav".
std::string recordingFileName(const qso::QSO& q, const std::string& format,
                              std::chrono::system_clock::time_point at);

}  // namespace karvex::audiosvc
