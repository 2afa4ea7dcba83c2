// The audio engine joined to the program: its log lines go to the
// application log and its notices to the page as a "toast"; the audio
// manager (whose changes release push-to-talk and reach the page as
// "audio:status") and the QSO recorder are made at their start-up slot and
// the recorder is stopped at close; push-to-talk by CAT goes through rig
// control's manager; each logged contact has its recording filed
// through the logbook's recordings seam, mailed through the e-mail service;
// and rig control plays a networked radio's receive audio through the
// manager's monitor, on the listening device of the audio settings.
#include "app/app.h"
#include "core/applog/applog.h"
#include "audio/engine/log.h"

namespace karvex::app {

namespace {

class ManagerMonitor final : public cat::RxAudioMonitor {
 public:
  ManagerMonitor(std::shared_ptr<audio::Manager> manager, std::function<std::string()> listeningDevice)
      : manager_(std::move(manager)), listeningDevice_(std::move(listeningDevice)) {}
  std::string ListeningDevice() override { return listeningDevice_(); }
  void StopMonitor() override { manager_->StopMonitor(); }
  Status StartMonitorSink(const std::string& device) override { return manager_->StartMonitorSink(device); }
  void PushMonitorAudio(std::span<const std::uint8_t> pcm) override { manager_->PushMonitorAudio(pcm); }

 private:
  std::shared_ptr<audio::Manager> manager_;
  std::function<std::string()> listeningDevice_;
};

// The recordings' view of the e-mail service.
class ServiceRecordingMail final : public audiosvc::RecordingMail {
 public:
  explicit ServiceRecordingMail(std::shared_ptr<email::Service> svc) : svc_(std::move(svc)) {}
  bool autoSend() override { return svc_->GetEmailSettings().first.autoSend; }
  Status sendRecordingEmail(const std::string& path, const qso::QSO& q) override {
    return svc_->sendRecordingEmail(path, q);
  }
  void markRecordingSent(std::int64_t id) override { svc_->markRecordingSent(id); }
  std::string qsoRecDir() override { return svc_->qsoRecDir(); }

 private:
  std::shared_ptr<email::Service> svc_;
};

// Push-to-talk through rig control's command queue.
class ManagerPTT final : public audiosvc::PTTRig {
 public:
  explicit ManagerPTT(std::shared_ptr<cat::Manager> manager) : manager_(std::move(manager)) {}
  Status SetPTT(bool on) override { return manager_->SetPTT(on); }
  std::string Backend() override { return manager_->State().Backend; }

 private:
  std::shared_ptr<cat::Manager> manager_;
};

class RecordingsHook final : public QSORecordings {
 public:
  explicit RecordingsHook(std::shared_ptr<audiosvc::Service> svc) : svc_(std::move(svc)) {}
  void saveQSORecording(qso::QSO& stored) override { svc_->saveQSORecording(stored); }

 private:
  std::shared_ptr<audiosvc::Service> svc_;
};

}  // namespace

void App::pointAudioHooks() {
  audio::SetLogf([](const std::string& line) { applog::Print(line); });
  // Emit sends nothing until the page is attached.
  audioToast_ = std::make_shared<std::function<void(const std::string&)>>(
      [this](const std::string& text) { Emit("toast", text); });
  audio::SetNotify([toast = std::weak_ptr(audioToast_)](const std::string& text) {
    if (auto t = toast.lock()) (*t)(text);
  });
}

void App::wireAudio() {
  audioSvc = std::make_shared<audiosvc::Service>(audiosvc::Service::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return openLogbook->qso.load(); },
      .manager = [this] { return audioMgr.load(); },
      .mail = std::make_shared<ServiceRecordingMail>(email),
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .dialogs = [this] { return dialogs; },
      .engine = {},
      .recorderClock = {},
      .now = {},
      .rig = [this]() -> std::shared_ptr<audiosvc::PTTRig> {
        auto manager = catService ? catService->manager() : nullptr;
        if (!manager) return nullptr;
        return std::make_shared<ManagerPTT>(std::move(manager));
      },
      .dataDir = [this] { return dataDir; },
      .openLine = {},
      .pttClock = {},
  });
  hooks.recordings = std::make_shared<RecordingsHook>(audioSvc);
  subsystems.Fill(lifecycle::Slot::Audio, [this] {
    // The change callback releases push-to-talk after a playback and tells
    // the page; the service outlives the manager.
    audioMgr.store(audio::NewManager([svc = audioSvc] { svc->onAudioChange(); }));
    audioSvc->Start();
  });
  subsystems.FillStop(lifecycle::StopSlot::QSORecorder, [this] { audioSvc->Stop(); });
}

std::shared_ptr<cat::RxAudioMonitor> App::rxAudioMonitor() {
  auto manager = audioMgr.load();
  if (!manager) return nullptr;
  return std::make_shared<ManagerMonitor>(std::move(manager),
                                          [svc = audioSvc] { return svc->GetAudioSettings().first.ListeningDevice; });
}

}  // namespace karvex::app
