// Window placement across runs: saved at the first close request, restored
// when the page has loaded, and only where a monitor still shows it.
#include "core/window/service.h"

#include <optional>
#include <tuple>

#include "core/applog/applog.h"

namespace karvex::window {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::SaveState() {
  shell::Window* w = deps_.window();
  const std::string dataDir = deps_.dataDir();
  if (w == nullptr || dataDir.empty() || !deps_.placement()) return;
  windowState s = readWindowState(dataDir).value_or(windowState{});
  s.maximised = w->IsMaximised();
  bool isCompact = compact.load();
  if (s.maximised) {
    // The corner of a maximised window tells on which monitor it lies; the
    // normal size saved before stays.
    std::tie(s.x, s.y) = w->Position();
  } else if (!isCompact) {
    auto [width, height] = w->Size();
    if (width > 0 && height > 0) {
      std::tie(s.x, s.y) = w->Position();
      s.width = width;
      s.height = height;
    }
  }
  // In compact mode the saved normal placement is kept: the compact window
  // must never become the size the next run opens at.
  applog::Printf("window: saving {},{} {}x{} maximised={} compact={}", s.x, s.y, s.width, s.height, s.maximised,
                 isCompact);
  writeWindowState(dataDir, s);
}

void Service::RestorePosition() {
  shell::Window* w = deps_.window();
  if (w == nullptr || !deps_.placement()) return;
  const std::string dataDir = deps_.dataDir();
  const ScreenBounds screenBounds = deps_.screenBounds();
  std::optional<windowState> saved;
  if (!dataDir.empty()) saved = readWindowState(dataDir);
  if (!saved) {
    applog::Printf("window: no saved geometry — opening where Windows puts it");
    return;
  }
  const windowState& s = *saved;
  applog::Printf("window: restoring {},{} {}x{} maximised={}", s.x, s.y, s.width, s.height, s.maximised);

  if (s.maximised) {
    if (s.x == 0 && s.y == 0) {
      applog::Printf("window: maximised with corner 0,0 — nothing to restore");
      return;
    }
    if (!onSomeMonitor(s.x, s.y, 1100, 700, screenBounds)) {
      applog::Printf("window: saved maximised corner {},{} is off every monitor — opening where Windows puts it", s.x,
                     s.y);
      return;
    }
    // Maximising again after the move maximises on the saved monitor.
    w->Unmaximise();
    w->SetPosition(s.x, s.y);
    w->Maximise();
    auto [x, y] = w->Position();
    applog::Printf("window: re-maximised at the saved corner — now at {},{}", x, y);
    return;
  }

  // The size was applied when the window was made; only the position is left.
  if (!sizeWithinBounds(s.width, s.height)) return;
  if (onSomeMonitor(s.x, s.y, s.width, s.height, screenBounds)) {
    w->SetPosition(s.x, s.y);
  } else {
    applog::Printf("window: saved position {},{} ({}x{}) is off every monitor — opening at the default placement", s.x,
                   s.y, s.width, s.height);
  }
}

}  // namespace karvex::window
