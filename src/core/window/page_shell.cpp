// The page shell's own operations: the page preferences mirrored into the
// settings, the compact window, bringing it to the front, quitting and
// restarting.
#include <charconv>
#include <chrono>
#include <thread>
#include <tuple>

#include "core/window/service.h"
#include "platform/process/process.h"

namespace karvex::window {

namespace {

constexpr int kCompactWidth = 1240;
constexpr int kCompactHeight = 158;
// A remembered placement smaller than the normal minimum was set by someone
// else (another program, a broken window manager) and is not worth restoring.
constexpr int kUsableMinWidth = 1100;
constexpr int kUsableMinHeight = 700;
constexpr int kFallbackWidth = 1400;
constexpr int kFallbackHeight = 900;

// The browser shell's port of the last run (global: one program, one port).
constexpr const char* kServePortKey = "serve.port";

// A port number from 1 to 65535 and nothing else.
bool parsePort(std::string_view text, int& port) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// The window manager carries out an un-maximise on its own time; the size
// read before it has done so would be the maximised one. Waits until the
// window reports itself un-maximised and its size has stopped changing.
void settleUnmaximised(shell::Window& w) {
  using namespace std::chrono_literals;
  constexpr auto kStep = 25ms;
  constexpr int kMaxSteps = 60;  // 1.5 s: a window manager that never answers
  int step = 0;
  while (w.IsMaximised() && step++ < kMaxSteps) std::this_thread::sleep_for(kStep);
  auto last = w.Size();
  while (step++ < kMaxSteps) {
    std::this_thread::sleep_for(kStep);
    auto now = w.Size();
    if (now == last) break;
    last = now;
  }
}

// A window manager refuses to maximise a window whose size limits still say
// it cannot grow, and the limits reach it only with the next resize. Waits
// until the window has taken the size asked for, so that the maximise that
// follows is judged under the new limits.
void settleSize(shell::Window& w, std::pair<int, int> size) {
  using namespace std::chrono_literals;
  for (int step = 0; step < 60 && w.Size() != size; ++step) std::this_thread::sleep_for(25ms);
}

// The window manager judges a resize under the size limits it last saw,
// and limits just changed reach it only with a later request: on a busy
// machine the resize into or out of the compact strip is clamped to the
// limits of the other shape. Asks again until the size holds.
void resizeUntilTaken(shell::Window& w, std::pair<int, int> size) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    w.SetSize(size.first, size.second);
    settleSize(w, size);
    if (w.Size() == size) return;
  }
}

}  // namespace

Result<std::string> Service::GetUIPref(const std::string& name) {
  std::shared_ptr<settings::Store> store = deps_.settings();
  if (!store || !deps_.settingsScoped()) return Fail("settings store not ready");
  return store->Get("ui." + name);
}

Status Service::SetUIPref(const std::string& name, const std::string& value) {
  std::shared_ptr<settings::Store> store = deps_.settings();
  if (!store || !deps_.settingsScoped()) return Fail("settings store not ready");
  return store->Set("ui." + name, value);
}

int Service::LastServePort() {
  std::shared_ptr<settings::Store> store = deps_.settings();
  if (!store) return 0;
  auto value = store->GetGlobal(kServePortKey);
  int port = 0;
  if (!value || !parsePort(*value, port)) return 0;
  return port;
}

void Service::RememberServePort(int port) {
  std::shared_ptr<settings::Store> store = deps_.settings();
  if (!store || port < 1 || port > 65535) return;
  if (auto value = store->GetGlobal(kServePortKey); value && *value == std::to_string(port)) return;
  deps_.setSettingGlobal(kServePortKey, std::to_string(port));
}

void Service::SetCompactMode(bool on) {
  shell::Window* w = deps_.window();
  if (w == nullptr) return;
  std::lock_guard lock(compactMu_);

  // A second "on" keeps the placement remembered by the first: the compact
  // strip itself is never worth going back to.
  if (on && !compact.load()) {
    preCompactMax = w->IsMaximised();
    if (preCompactMax) {
      w->Unmaximise();
      settleUnmaximised(*w);
    }
    std::tie(preCompactW, preCompactH) = w->Size();
    std::tie(preCompactX, preCompactY) = w->Position();
    preCompactValid = preCompactW >= kUsableMinWidth && preCompactH >= kUsableMinHeight;
  }
  compact = on;

  if (on) {
    w->SetMinSize(kCompactWidth, kCompactHeight);
    w->SetMaxSize(kCompactWidth, kCompactHeight);
    resizeUntilTaken(*w, {kCompactWidth, kCompactHeight});
    w->SetAlwaysOnTop(true);
    return;
  }
  w->SetAlwaysOnTop(false);
  w->SetMaxSize(8000, 6000);
  w->SetMinSize(kUsableMinWidth, kUsableMinHeight);
  if (!preCompactValid) {
    w->SetSize(kFallbackWidth, kFallbackHeight);
    return;
  }
  resizeUntilTaken(*w, {preCompactW, preCompactH});
  w->SetPosition(preCompactX, preCompactY);
  if (preCompactMax) w->Maximise();
}

void Service::PageLoaded(shell::Window& window) {
  RestorePosition();
  window.Show();
  shown_ = true;
}

void Service::PresentWindow() {
  // Until the page has loaded the window stays hidden on purpose.
  if (!shown_) return;
  if (shell::Window* w = deps_.window()) w->Show();
}

void Service::QuitApp() {
  if (shell::Window* w = deps_.window()) w->Quit();
}

Result<std::string> Service::LocateExecutable() const {
  return locateExecutable ? locateExecutable() : deps_.executablePath();
}

Status Service::RestartApp() {
  Result<std::string> exe = LocateExecutable();
  if (!exe) return FailWrap("locate executable", exe.error());
  // The new process finds this one still holding the single-instance guard:
  // "--restart" makes it wait for the guard instead of giving up at once.
  // The shell options come along, so that the page is found where it was.
  std::vector<std::string> args{"--restart"};
  args.insert(args.end(), restartArgs.begin(), restartArgs.end());
  if (Status started = process::Spawn(*exe, args); !started) {
    return FailWrap("relaunch Karvex", started.error());
  }
  QuitApp();
  return {};
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetUIPref", [this](std::string name) { return GetUIPref(name); });
  table.Add("SetUIPref", [this](std::string name, std::string value) { return SetUIPref(name, value); });
  table.Add("SetCompactMode", [this](bool on) { SetCompactMode(on); });
  table.Add("QuitApp", [this] { QuitApp(); });
  table.Add("RestartApp", [this] { return RestartApp(); });
}

}  // namespace karvex::window
