// The window's placement as one service of the program: recorded in
// "window.json" at the first close request and put back once the page has
// loaded, only where a monitor still shows it.
#pragma once

#include <functional>
#include <string>

#include "core/window/window_state.h"
#include "platform/shell/shell.h"

namespace karvex::window {

class Service {
 public:
  struct Deps {
    // The window context; null before start-up and after shutdown.
    std::function<shell::Window*()> window;
    // The data folder "window.json" is kept in; "" before start-up found it.
    std::function<std::string()> dataDir;
    // False under the browser shell: it has no window whose placement could
    // be saved or restored, and must not overwrite the desktop window's.
    std::function<bool()> placement;
    // The compact strip is shown: its size is never the one saved.
    std::function<bool()> compact;
    // The virtual screen's bounds at the time of the call.
    std::function<ScreenBounds()> screenBounds;
  };

  explicit Service(Deps deps);

  // SaveState records the window's placement in "window.json".
  void SaveState();
  // RestorePosition moves the window back to it.
  void RestorePosition();

 private:
  Deps deps_;
};

}  // namespace karvex::window
