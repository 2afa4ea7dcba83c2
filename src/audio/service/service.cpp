#include "audio/service/service.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <fmt/chrono.h>

#include "core/backup/backup.h"
#include "base/text.h"

namespace karvex::audiosvc {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNamePartMax = 32;

}  // namespace

bool recordableMode(std::string_view mode) {
  static const std::string_view kModes[] = {"AM", "CW", "DV", "FM", "LSB", "SSB", "USB"};
  const std::string m = ToUpperASCII(TrimSpace(mode));
  return std::find(std::begin(kModes), std::end(kModes), m) != std::end(kModes);
}

std::string sanitizeFilename(std::string_view in) {
  std::string s = ToUpperASCII(TrimSpace(in));
  if (s.empty()) return "QSO";
  // Callsigns reach this from imports, other programs and spots: only
  // printable ASCII survives, so no name can hide a control character, a
  // path separator or a byte sequence a file system rejects.
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  if (s.size() > kNamePartMax) s.resize(kNamePartMax);
  return s;
}

std::string recordingFileName(const qso::QSO& q, const std::string& format,
                              std::chrono::system_clock::time_point at) {
  std::string name = sanitizeFilename(q.callsign);
  if (!TrimSpace(q.band).empty()) name += "_" + sanitizeFilename(q.band);
  if (!TrimSpace(q.mode).empty()) name += "_" + sanitizeFilename(q.mode);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  name += fmt::format("_{:%Y%m%d_%H%M%S}", fmt::gmtime(t));
  name += format == "mp3" ? ".mp3" : ".wav";
  return name;
}

Service::Service(Deps deps)
    : deps_(std::move(deps)),
      engine_(deps_.engine ? deps_.engine : audio::DefaultEngine()),
      pttClock_(deps_.pttClock ? deps_.pttClock : audio::RealClock()) {}

std::shared_ptr<settings::Store> Service::store() const { return deps_.settings ? deps_.settings() : nullptr; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Service::toast(const std::string& text) const {
  if (deps_.emit) deps_.emit("toast", text);
}

void Service::Start() {
  // An open window's audio waits in the data folder rather than the
  // temporary one, which may be kept in memory.
  auto rec = std::make_shared<audio::Recorder>(audio::Recorder::Options{
      .engine = engine_, .clock = deps_.recorderClock, .spoolDir = deps_.dataDir});
  rec->SetGains(1.0, 1.0);
  qsoRec_.store(rec);
  if (auto [s, err] = GetAudioSettings(); err) {
    if (auto mgr = deps_.manager ? deps_.manager() : nullptr) mgr->SetMonitorGain(static_cast<int>(s.FromGain));
  }
  startQSORecorderIfEnabled();
}

void Service::Stop() {
  quit_->Raise();
  {
    std::lock_guard lock(delayedMu_);
    delayed_.clear();  // each releases at once on the raised signal, then ends
  }
  pttUnkey();
  auto rec = qsoRec_.load();
  if (!rec) return;
  std::lock_guard lock(runMu_);
  rec->Stop();
  autoRun_.reset();
}

std::pair<AudioSettings, Status> Service::GetAudioSettings() { return ReadAudioSettings(store().get()); }

Status Service::SaveAudioSettings(const AudioSettings& s) {
  auto st = store();
  if (auto w = WriteAudioSettings(st.get(), s); !w) return w;
  startQSORecorderIfEnabled();
  if (auto mgr = deps_.manager ? deps_.manager() : nullptr) {
    mgr->SetMonitorGain(static_cast<int>(NormalizeForSave(s).FromGain));
  }
  return {};
}

Result<std::vector<audio::Device>> Service::ListAudioInputDevices() { return engine_->ListInputDevices(); }
Result<std::vector<audio::Device>> Service::ListAudioOutputDevices() { return engine_->ListOutputDevices(); }

Result<std::string> Service::PickAudioFolder() {
  if (!deps_.windowOpen || !deps_.windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return Fail("no file dialog available");
  const std::string start = backup::firstExistingAncestor(Trimmed(GetAudioSettings().first.QSODir));
  return dialogs->ChooseFolder({std::string(kPickFolderTitle), start, "", {}});
}

void Service::startQSORecorderIfEnabled() {
  auto rec = qsoRec_.load();
  if (!rec) return;
  std::lock_guard lock(runMu_);
  // Whatever ran on demand is now the settings' business: a flag left over
  // would make the next logged contact stop automatic recording.
  qsoRecManual_.store(false);
  const AudioSettings s = GetAudioSettings().first;
  const double rx = static_cast<double>(s.FromGain) / 100;
  const double mic = static_cast<double>(s.MicGain) / 100;
  const RunKey want{s.FromRadio, s.RecordingDevice, s.PrerollSeconds};
  // A save of the Settings dialog or a profile switch that leaves the
  // devices and the pre-roll as they are keeps the open window and the
  // pre-roll: the contact being worked is still recorded whole.
  const auto capture = rec->Capture();
  if (s.QSORecord && autoRun_ && *autoRun_ == want && capture.capturing) {
    rec->SetGains(rx, mic);
    log(fmt::format("qso-rec: settings applied to the running recorder (gains rx={:.2f} mic={:.2f})", rx, mic));
    return;
  }
  // A run whose capture has ended starts again from its devices: the save
  // is the operator's way to make the recorder try them now.
  if (capture.running && !capture.capturing) log(fmt::format("qso-rec: restarting the recorder — {}", capture.problem));
  rec->Stop();
  autoRun_.reset();
  if (!s.QSORecord) return;
  if (auto st = rec->Start(s.FromRadio, s.RecordingDevice, static_cast<int>(s.PrerollSeconds)); !st) {
    log(fmt::format("qso-rec: start failed: {}", st.error().text));
    return;
  }
  autoRun_ = want;
  rec->SetGains(rx, mic);
  const bool mix = !s.RecordingDevice.empty() && s.RecordingDevice != s.FromRadio;
  log(fmt::format("qso-rec: running (preroll {}s, mix={}, gains rx={:.2f} mic={:.2f})", s.PrerollSeconds, mix, rx,
                  mic));
}

std::string Service::qsoRecDir() {
  if (deps_.mail) return deps_.mail->qsoRecDir();
  return "";
}

void Service::saveQSORecording(qso::QSO& q) {
  // An on-demand recording ends with the contact it was made for, on every
  // way out.
  struct EndManual {
    Service* svc;
    ~EndManual() { svc->stopManualQSORecorder(); }
  } endManual{this};
  try {
    auto rec = qsoRec_.load();
    const std::string call = ClipPeer(q.callsign);
    if (!rec || !rec->Active()) {
      // Worth a line only when a recording was meant to run: with recording
      // off, every contact would say it.
      if (qsoRecManual_.load() || GetAudioSettings().first.QSORecord) {
        log(fmt::format("qso-rec: nothing saved for {} — no recording was running at log time", call));
      }
      return;
    }
    // Without its capture the window holds no audio of this contact: no
    // file is better than one that sounds like another contact.
    if (const auto capture = rec->Capture(); capture.running && !capture.capturing) {
      log(fmt::format("qso-rec: nothing saved for {} — {}", call, capture.problem));
      rec->DiscardQSO();
      return;
    }
    if (!recordableMode(q.mode)) {
      log(fmt::format("qso-rec: nothing saved for {} — mode {} carries no audio worth keeping", call,
                      QuotePeer(q.mode)));
      rec->DiscardQSO();
      return;
    }
    const AudioSettings s = GetAudioSettings().first;
    const auto now = deps_.now ? deps_.now() : std::chrono::system_clock::now();
    std::string name = recordingFileName(q, s.Format, now);
    std::string path = (fs::path(qsoRecDir()) / name).string();
    auto taken = rec->TakeQSO();
    if (!taken) {
      log(fmt::format("qso-rec: snapshot failed: {}", taken.error().text));
      return;
    }
    // Shared, because a task is copyable and the recording is not.
    auto recording = std::make_shared<audio::Recording>(std::move(*taken));
    if (q.id != 0) {
      if (!q.extras) q.extras.emplace();
      (*q.extras)[std::string(kRecordingKey)] = name;
    }
    auto work = [this, path = std::move(path), recording, copy = q, name = std::move(name)]() mutable {
      fileRecording(std::move(path), *recording, std::move(copy), std::move(name));
    };
    if (deps_.spawn) {
      deps_.spawn(std::move(work));
    } else {
      work();
    }
  } catch (...) {
    log(fmt::format("qso-rec: PANIC in saveQSORecording: {}", FailureText(std::current_exception())));
  }
}

void Service::fileRecording(std::string path, audio::Recording& recording, qso::QSO q, std::string name) {
  try {
    if (auto st = recording.Save(path); !st) {
      log(fmt::format("qso-rec: save failed: {}", st.error().text));
      return;
    }
    if (q.id != 0) {
      auto repo = deps_.logbook ? deps_.logbook() : nullptr;
      Status linked = repo ? repo->SetExtra(q.id, kRecordingKey, name) : Fail("no logbook open");
      if (!linked) log(fmt::format("qso-rec: store recording path: {}", linked.error().text));
    }
    log(fmt::format("qso-rec: saved {}", path));
    mailRecording(path, q);
  } catch (...) {
    log(fmt::format("qso-rec: PANIC encoding {}: {}", path, FailureText(std::current_exception())));
  }
}

void Service::mailRecording(const std::string& path, const qso::QSO& q) {
  if (!deps_.mail || !deps_.mail->autoSend()) return;
  const std::string call = ClipPeer(q.callsign);
  if (TrimSpace(q.email).empty()) {
    log(fmt::format("qso-rec: {} not e-mailed — no recipient address known", call));
    toast(fmt::format("Recording saved — no e-mail for {}, not sent", call));
    return;
  }
  if (auto sent = deps_.mail->sendRecordingEmail(path, q); !sent) {
    toast(fmt::format("Recording e-mail to {} failed", call));
    return;
  }
  toast(fmt::format("Recording e-mailed to {}", call));
  deps_.mail->markRecordingSent(q.id);
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetAudioSettings", [this]() -> Result<AudioSettings> {
    auto [s, err] = GetAudioSettings();
    if (!err) return std::unexpected(err.error());
    return s;
  });
  table.Add("SaveAudioSettings", [this](AudioSettings s) { return SaveAudioSettings(s); }, bridge::Absent::Refused);
  table.Add("ListAudioInputDevices", [this] { return ListAudioInputDevices(); });
  table.Add("ListAudioOutputDevices", [this] { return ListAudioOutputDevices(); });
  table.Add("PickAudioFolder", [this] { return PickAudioFolder(); });

  table.Add("GetDVKMessages", [this] { return GetDVKMessages(); });
  table.Add(
      "SetDVKLabel", [this](std::int64_t slot, std::string label) { return SetDVKLabel(slot, label); },
      bridge::Absent::Refused);
  table.Add("GetDVKStatus", [this] { return GetDVKStatus(); });
  table.Add(
      "DVKStartRecord", [this](std::int64_t slot) { return DVKStartRecord(slot); }, bridge::Absent::Refused);
  table.Add("DVKStopRecord", [this] { return DVKStopRecord(); });
  table.Add("DVKCancelRecord", [this] { DVKCancelRecord(); });
  table.Add(
      "DVKPlay", [this](std::int64_t slot) { return DVKPlay(slot); }, bridge::Absent::Refused);
  table.Add(
      "DVKPreview", [this](std::int64_t slot) { return DVKPreview(slot); }, bridge::Absent::Refused);
  table.Add("DVKStop", [this] { DVKStop(); });
  table.Add("TestPTT", [this](AudioSettings s) { return TestPTT(s); }, bridge::Absent::Refused);
  table.Add(
      "AudioApplyLevels", [this](std::int64_t from, std::int64_t mic) { AudioApplyLevels(from, mic); },
      bridge::Absent::Refused);
  table.Add("AudioStartMonitor", [this] { return AudioStartMonitor(); });
  table.Add("AudioStopMonitor", [this] { AudioStopMonitor(); });
  table.Add("AudioMonitorActive", [this] { return AudioMonitorActive(); });
  table.Add("AudioStartTX", [this] { return AudioStartTX(); });
  table.Add("AudioStopTX", [this] { AudioStopTX(); });
  table.Add("AudioTXActive", [this] { return AudioTXActive(); });

  table.Add("QSOAudioBegin", [this] { return QSOAudioBegin(); });
  table.Add("QSOAudioRestart", [this] { return QSOAudioRestart(); });
  table.Add("QSOAudioResetClock", [this] { return QSOAudioResetClock(); });
  table.Add("QSOAudioManualReady", [this] { return QSOAudioManualReady(); });
  table.Add("QSOAudioManualStart", [this] { return QSOAudioManualStart(); });
  table.Add("QSOAudioStop", [this] { return QSOAudioStop(); });
  table.Add("QSOAudioResume", [this] { return QSOAudioResume(); });
  table.Add("QSOAudioPlayOnAir", [this] { return QSOAudioPlayOnAir(); });
  table.Add("QSOAudioCancel", [this] { QSOAudioCancel(); });
  table.Add("RestartQSORecorder", [this] { RestartQSORecorder(); });
}

}  // namespace karvex::audiosvc
