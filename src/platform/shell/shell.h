// The window shell: shows the built-in page and carries calls and events
// between page and core. Two implementations share this interface: a GTK
// window with a WebKitGTK view (the desktop program) and a browser shell that
// serves the same page and bridge on 127.0.0.1 (headless tests, `--serve`).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "platform/dialogs/browser_files.h"

namespace karvex::shell {

// Window is what the core may do with the window once the shell runs. The
// browser shell has no real window: its placement calls do nothing and its
// queries answer as for a normal window at 0,0. Every call may be made from
// any thread: the GTK shell carries it over to the window's thread (queries
// wait for the answer, the rest do not).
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
  // Quit asks the shell to close; the before-close hook is asked first, and
  // its true result keeps the window open.
  virtual void Quit() = 0;
  // OpenURL opens an http or https address in the system browser; other
  // schemes are refused.
  virtual Status OpenURL(const std::string& url) = 0;
  virtual void StartDrag() = 0;
};

// Any alpha other than 0 is painted opaque: the value handed over by the
// caller carries alpha 1 for an opaque colour.
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// PageFiles gives the bytes of one page file by its path below the page's
// root ("index.html", "assets/index-1a2b.js"), or nothing. The bytes must stay
// valid while the shell runs. Left empty, the built-in page is served.
using PageFiles = std::function<std::optional<std::string_view>(std::string_view path)>;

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
  // The shell attaches its emitter here while it runs and detaches it as it
  // stops, so events emitted before or after go nowhere.
  bridge::EventSink* events = nullptr;

  // Receives the shell's own diagnostics and the toolkit's (GLib, GTK, WebKit)
  // log messages, one line each, without a line break. Empty: standard error.
  std::function<void(std::string_view line)> std_log;

  PageFiles page_files;

  // The browser shell's file dialogs: the page sends chosen files to
  // "/TOKEN/files/<id>" and fetches saved ones from there. Empty: no file
  // travels.
  dialogs::BrowserFiles* files = nullptr;
};

// RunWindow shows the GTK window and returns when it has closed. It must be
// called on the process's main thread. It fails when no display can be
// opened; the hooks are not called then.
Status RunWindow(const Options& options);

// How long and how many connections the browser shell puts up with before a
// request has shown the token; a local process must not be able to starve
// the page or the program by opening connections and sending nothing.
struct ServeLimits {
  // From a connection's start (or the end of its last answer) until a whole
  // request header has arrived.
  std::chrono::milliseconds request_timeout{10'000};
  // The longest pause inside a request body, and in writing an answer.
  std::chrono::milliseconds transfer_timeout{30'000};
  // Connections waiting for a request header; past this the oldest is closed.
  std::size_t max_waiting = 64;
};

struct ServeOptions {
  // The port to listen on; 0: the last run's port (`last_port`) when it is
  // free, else a free port chosen by the system.
  int port = 0;
  // Asked once the start-up hook has run, when no port is given; 0: none.
  // The same port keeps the page's origin, and with it what the browser
  // stores for the page.
  std::function<int()> last_port;
  // Called with the address to open (token included) and the port once
  // listening.
  std::function<void(const std::string& url, int port)> on_listening;
  ServeLimits limits;
};

// RunBrowserShell serves the page and the bridge on 127.0.0.1 and returns
// when the program quits (the page's or the core's quit request, SIGINT or
// SIGTERM). It fails, without calling any hook, when the given port cannot be
// bound.
Status RunBrowserShell(const Options& options, const ServeOptions& serve);

// DisplayAvailable tells whether a desktop display can be opened.
bool DisplayAvailable();

}  // namespace karvex::shell
