// Audio in the running program: the audio settings of the active profile,
// the device lists and folder dialog of the Settings dialog, the QSO
// recorder started from those settings, and the recording filed with each
// logged contact (its file, its link in the contact's extras and, when the
// operator asked for it, a mail to the station worked).
//
// Thread rules: Start and Stop run on the start-up and close threads; every
// other operation may run on any thread, several at once. The recorder
// guards itself; runMu_ serialises the decisions to restart it; a filing
// task works on its own copy of the contact and its own audio.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "audio/manager.h"
#include "audio/recorder.h"
#include "audiosvc/settings.h"
#include "base/error.h"
#include "bridge/bridge.h"
#include "platform/dialogs/dialogs.h"
#include "qso/qso.h"
#include "qso/repo.h"
#include "settings/store.h"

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

class Service {
 public:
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
  };

  explicit Service(Deps deps);

  // Start makes the QSO recorder (both gains 1.0), sets the monitor level
  // from the settings and starts automatic recording when it is on.
  void Start();
  // Stop ends the recorder's run at close.
  void Stop();
  std::shared_ptr<audio::Recorder> recorder() const { return qsoRec_.load(); }

  // ---- Page operations. ----
  std::pair<AudioSettings, Status> GetAudioSettings();
  Status SaveAudioSettings(const AudioSettings& s);
  Result<std::vector<audio::Device>> ListAudioInputDevices();
  Result<std::vector<audio::Device>> ListAudioOutputDevices();
  Result<std::string> PickAudioFolder();

  void RegisterOperations(bridge::OperationTable& table);

  // ---- Used inside the program. ----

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

  void fileRecording(std::string path, audio::Bytes pcm, qso::QSO q, std::string name);
  void mailRecording(const std::string& path, const qso::QSO& q);
  std::shared_ptr<settings::Store> store() const;
  void log(const std::string& line) const;
  void toast(const std::string& text) const;

  Deps deps_;
  std::shared_ptr<audio::Engine> engine_;
  std::atomic<std::shared_ptr<audio::Recorder>> qsoRec_;
  std::mutex runMu_;
  std::optional<RunKey> autoRun_;  // under runMu_: the automatic run going now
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
