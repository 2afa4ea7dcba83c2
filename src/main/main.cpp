// The process entry: one instance per user, the application object, and the
// window shell (a desktop window, or with "--serve" or without a display the
// browser shell). The process always ends with status 0.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/paths.h"
#include "core/window/window_state.h"
#include "core/applog/applog.h"
#include "core/bridge/bridge.h"
#include "main/args.h"
#include "main/update_cleanup.h"
#include "main/window_size.h"
#include "platform/dialogs/browser_files.h"
#include "platform/dialogs/dialogs.h"
#include "platform/instance/instance.h"
#include "platform/process/stderr_guard.h"
#include "platform/shell/shell.h"

namespace karvex::main {
namespace {

void printError(std::string_view text) {
  fmt::print(stderr, "Error: {}\n", text);
  std::fflush(stderr);
}

void printAddress(std::string_view url) {
  fmt::print(stdout, "Karvex: open {}\n", url);
  std::fflush(stdout);
}

shell::Options windowOptions(app::App& app, const bridge::OperationTable& operations) {
  shell::Options o;
  // The first size comes from the last close; the position is restored once
  // the page has loaded.
  auto dataDir = app::userDataDir();
  FirstWindow first = firstWindowSize(dataDir ? window::readWindowState(*dataDir) : std::nullopt);
  o.width = first.width;
  o.height = first.height;
  o.start_maximised = first.maximised;
  if (dataDir) o.web_data_dir = (std::filesystem::path(*dataDir) / "webview").string();

  o.startup = [&app](shell::Window& w) { app.Startup(w); };
  o.dom_ready = [&app](shell::Window& w) { app.DomReady(w); };
  o.before_close = [&app] { return app.BeforeClose(); };
  o.shutdown = [&app] { app.Shutdown(); };
  // The toolkit's own messages go to the application log in the standard
  // logger's format.
  o.std_log = [](std::string_view line) { applog::StdLog(line); };
  o.operations = &operations;
  o.events = &app.events;
  return o;
}

void run(const std::vector<std::string>& args) {
  bool postUpdate = hasArg(args, "--post-update");
  // A restart (RestartApp) is started while its parent still holds the
  // guard, and waits for it as the start after an update does.
  bool restart = hasArg(args, "--restart");
  // A second start asks the first to present its window and ends here,
  // having written nothing. A first one in the browser shell has no window
  // to raise: its address is printed instead, so that the user can reach it
  // (only this user's processes may ask for it). The guard is held until the
  // process ends.
  instance::Guard guard;
  if (!guard.acquireInstance(postUpdate || restart)) {
    if (!guard.RunningAddress().empty()) printAddress(guard.RunningAddress());
    return;
  }
  if (postUpdate) cleanupOldUpdateBinary();

  auto serve = serveArgs(args);
  if (!serve) return printError(serve.error().text);

  app::App app;
  app.startupProfile = profileArg(args);
  app.windowSvc->restartArgs = shellArgs(*serve);
  bridge::OperationTable operations;
  app.RegisterOperations(operations);
  shell::Options options = windowOptions(app, operations);
  guard.OnPresent([&app] { app.windowSvc->PresentWindow(); });

  Status ran;
  if (serve->serve || !shell::DisplayAvailable()) {
    app.windowPlacement = false;
    // The browser may run on another machine: files chosen there travel to
    // the core, files saved here travel to it.
    auto files = dialogs::BrowserFiles::Create({
        .page_present = [&app] { return app.events.Listening(); },
        .ask_open =
            [&app](const dialogs::BrowserFiles::OpenAsked& a) {
              app.events.Emit("files:open",
                              {{"id", a.id}, {"title", a.title}, {"accept", a.accept}, {"multiple", a.multiple}});
            },
        .offer =
            [&app](const dialogs::BrowserFiles::Offer& o) {
              app.events.Emit("files:download", {{"id", o.id}, {"name", o.name}});
            },
    });
    if (!files) return printError(files.error().text);
    std::shared_ptr<dialogs::BrowserFiles> shared = std::move(*files);
    options.files = shared.get();
    app.dialogs = std::move(shared);
    shell::ServeOptions so;
    so.port = serve->port;
    // Without --port the last run's port is taken again when free: the
    // page's origin stays the same, and so does what the browser keeps for it.
    so.last_port = [&app] { return app.windowSvc->LastServePort(); };
    so.on_listening = [&guard, &app](const std::string& url, int port) {
      printAddress(url);
      guard.SetAddress(url);
      app.windowSvc->RememberServePort(port);
    };
    ran = shell::RunBrowserShell(options, so);
  } else {
    app.dialogs = dialogs::NewGtkDialogs();
    ran = shell::RunWindow(options);
  }
  guard.OnPresent(nullptr);  // the App goes away with this scope
  guard.SetAddress("");
  if (!ran) printError(ran.error().text);
}

}  // namespace
}  // namespace karvex::main

int main(int argc, char** argv) {
  // What libraries print on standard error is bounded for the whole run, as
  // the log is; without the guard (no pipe to be had) it goes out as it is.
  auto stderrGuard = karvex::process::StderrGuard::Install();
  try {
    karvex::main::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    karvex::main::printError(e.what());
  }
  return 0;
}
