// The audio engine joined to the program: its log lines go to the
// application log and its notices to the page as a "toast"; the audio
// manager is made at its start-up slot; and rig control plays a networked
// radio's receive audio through the manager's monitor, on the listening
// device of the audio settings.
#include "app/app.h"
#include "applog/applog.h"
#include "audio/log.h"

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
  subsystems.Fill(lifecycle::Slot::Audio, [this] { audioMgr.store(audio::NewManager(nullptr)); });
}

std::shared_ptr<cat::RxAudioMonitor> App::rxAudioMonitor() {
  auto manager = audioMgr.load();
  if (!manager) return nullptr;
  return std::make_shared<ManagerMonitor>(std::move(manager), [this] {
    auto store = settings;
    if (!store) return std::string();
    auto device = store->Get("audio.listen_device");
    return device ? *device : std::string();
  });
}

}  // namespace karvex::app
