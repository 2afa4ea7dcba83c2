// The window shell: shows the built-in page and carries calls and events
// between page and core. Two implementations share this interface: a GTK
// window with a WebKitGTK view (the desktop program) and a browser shell that
// serves the same page and bridge on 127.0.0.1 (headless tests, `--serve`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "bridge/bridge.h"

namespace karvex::shell {

// Window is what the core may do with the window once the shell runs. The
// browser shell has no real window: its placement calls do nothing and its
// queries answer as for a normal window at 0,0.
class Window {
 public:
  virtual ~Window() = default;

  virtual void Show() = 0;
  virtual void Minimise() = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual bool IsMaximised() = 0;
  virtual std::pair<int, int> Position() = 0;
  virtual std::pair<int, int> Size() = 0;
  virtual void SetPosition(int x, int y) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetMinSize(int width, int height) = 0;
  virtual void SetMaxSize(int width, int height) = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  // Quit asks the shell to close; the before-close hook is asked first.
  virtual void Quit() = 0;
  // OpenURL opens an http or https address in the system browser; other
  // schemes are refused.
  virtual Status OpenURL(const std::string& url) = 0;
  virtual void StartDrag() = 0;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Options {
  std::string title = "Karvex";
  int width = 1400;
  int height = 900;
  int min_width = 1100;
  int min_height = 700;
  bool start_maximised = true;
  bool frameless = true;
  bool start_hidden = true;
  Colour background{22, 24, 29, 1};
  // Folder for the embedded browser's own data (local storage, caches).
  std::string web_data_dir;

  // Hooks, in the order the shell calls them.
  std::function<void(Window&)> startup;   // once, before the page loads
  std::function<void(Window&)> dom_ready;  // once the page has loaded
  std::function<bool()> before_close;     // true keeps the window open
  std::function<void()> shutdown;         // once, as the shell stops

  const bridge::OperationTable* operations = nullptr;
  bridge::EventSink* events = nullptr;
};

// RunWindow shows the GTK window and returns when it has closed. It fails
// when no display can be opened.
Status RunWindow(const Options& options);

struct ServeOptions {
  int port = 0;  // 0: a free port chosen by the system
  // Called with the address to open (token included) once listening.
  std::function<void(const std::string& url)> on_listening;
};

// RunBrowserShell serves the page and the bridge on 127.0.0.1 and returns
// when the program quits.
Status RunBrowserShell(const Options& options, const ServeOptions& serve);

// DisplayAvailable tells whether a desktop display can be opened.
bool DisplayAvailable();

}  // namespace karvex::shell
