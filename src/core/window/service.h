// The program's window and page shell as one service: the placement recorded
// in "window.json" at the first close request and put back once the page has
// loaded (only where a monitor still shows it), the compact strip, bringing
// the window to the front, quitting and restarting, the page's preferences
// and the browser shell's port across runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/settings/store.h"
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
    // The virtual screen's bounds at the time of the call.
    std::function<ScreenBounds()> screenBounds;
    // The settings store, null before start-up made it, and whether it is
    // scoped to the start profile yet.
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<bool()> settingsScoped;
    // Writes one global setting, only logging a failure.
    std::function<void(const std::string& key, const std::string& value)> setSettingGlobal;
    // The running executable's path.
    std::function<Result<std::string>()> executablePath;
  };

  explicit Service(Deps deps);

  // SaveState records the window's placement in "window.json".
  void SaveState();
  // RestorePosition moves the window back to it.
  void RestorePosition();
  // PageLoaded puts the window back where it was saved and shows it.
  void PageLoaded(shell::Window& window);
  // PresentWindow brings the window to the front (asked by a second start);
  // nothing happens before the page has loaded and the window was shown.
  void PresentWindow();

  // GetUIPref and SetUIPref read and write the page's preference "ui." +
  // name of the active profile; both fail with "settings store not ready"
  // until start-up has scoped the settings store.
  Result<std::string> GetUIPref(const std::string& name);
  Status SetUIPref(const std::string& name, const std::string& value);
  // SetCompactMode switches the small always-on-top strip on or off,
  // remembering and restoring the window's placement; nothing happens without
  // a window context.
  void SetCompactMode(bool on);
  // QuitApp asks the window shell to quit (the close sequence runs first).
  void QuitApp();
  // RestartApp starts a new copy of the executable with "--restart" and
  // `restartArgs`, which waits for this one to let go of the single-instance
  // guard, then quits. Errors: "locate executable: <cause>", "relaunch
  // Karvex: <cause>" (the program keeps running).
  Status RestartApp();
  // LastServePort: the browser shell's port of the last run, 0 when none is
  // known (no settings store). RememberServePort keeps the port of this run.
  int LastServePort();
  void RememberServePort(int port);

  // LocateExecutable finds the running executable for a restart or an update.
  Result<std::string> LocateExecutable() const;

  void RegisterOperations(bridge::OperationTable& table);

  // Finds the running executable in place of Deps::executablePath; tests set it.
  std::function<Result<std::string>()> locateExecutable;
  // Command-line options a restart passes on (the shell and its port), set
  // before the window shell runs.
  std::vector<std::string> restartArgs;

  // The compact strip is shown, and the placement it returns to (read by the
  // close's save, which never records the strip's size).
  std::atomic<bool> compact{false};
  int preCompactW = 0;
  int preCompactH = 0;
  int preCompactX = 0;
  int preCompactY = 0;
  bool preCompactMax = false;
  bool preCompactValid = false;

 private:
  Deps deps_;
  // One compact switch at a time: two quick clicks must not interleave their
  // window calls or remember a half-switched placement.
  std::mutex compactMu_;
  std::atomic<bool> shown_{false};
};

}  // namespace karvex::window
