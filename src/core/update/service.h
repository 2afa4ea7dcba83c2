// Program update as one service of the program: the release check the page
// asks for, and the install of the release that check found, followed by
// the restart on the new program.
//
// Thread rules: the operations may run on any thread; the release of the
// last check is kept under its own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/update/update.h"

namespace karvex::update {

class Service {
 public:
  struct Deps {
    // The running program's version.
    std::string version;
    // A global setting set by whoever ships the program; the build's
    // default when unset.
    std::function<std::string(std::string_view key, std::string_view builtDefault)> programSetting;
    // A PEM file of trusted CAs in place of the system's store; read at each call.
    std::function<std::filesystem::path()> caFile;
    // The running executable to replace.
    std::function<Result<std::string>()> locateExecutable;
    // Command-line options the new program is started with after
    // "--post-update" (the shell and its port).
    std::function<std::vector<std::string>()> restartArgs;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Asks the window to quit; false when there is no window to quit.
    std::function<bool()> quitWindow;
    std::function<void(const std::string& line)> log;
  };

  explicit Service(Deps deps);

  // CheckForUpdate asks the release feed ("update.feed_url") for its latest
  // release and remembers it; never fails (a failed check gives only the
  // current version).
  UpdateInfo CheckForUpdate();
  // DownloadAndApplyUpdate installs the release of the last check: only its
  // own asset address is accepted, the file is verified before the swap,
  // and the new program is started directly with "--post-update" before
  // this one quits. Errors as DownloadAndInstall words them, and "no
  // download URL", "locate executable: …", "schedule relaunch: …".
  Status DownloadAndApplyUpdate(const std::string& address);

  void RegisterOperations(bridge::OperationTable& table);

  // Starts the updated program; empty: process::Spawn. Ends the process
  // when there is no window to quit; empty: _exit(0). Tests replace both.
  std::function<Status(const std::string& exe, const std::vector<std::string>& args)> relaunch;
  std::function<void()> exitProcess;

 private:
  void log(const std::string& line) const;

  Deps deps_;
  // The release of the last successful check: the only one that may be installed.
  std::mutex releaseMu_;
  Release lastRelease_;
};

}  // namespace karvex::update
