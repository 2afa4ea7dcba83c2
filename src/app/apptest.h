// For the tests of the application object: the process log opened once in a
// folder of its own, a window that does nothing, start-up with its standard
// output kept, the page's operation table, a journal of what happened, and
// for the backups and the close an App started on a fixed day whose page
// events, pause and quit request go into one journal.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/applog/applog.h"
#include "core/applog/log_tail.h"
#include "core/db/db.h"
#include "testsupport/testsupport.h"

namespace karvex::app::apptest {

// ---- The process log. -----------------------------------------------------------

using applog::testing::LogPath;

// Areas of the background tasks that start-up begins (the Club Log
// refresh, the LoTW user list, the POTA activators' refresh, which in tests
// finds no server): their lines may come at any moment of a test, so
// LogTail leaves them out.
class LogTail : public applog::testing::LogTail {
 public:
  LogTail() : applog::testing::LogTail({"clublog:", "lotwusers:", "pota: fetch:"}) {}
};

// ---- Window and start-up. ---------------------------------------------------------

// QuietWindow: a window of 1400 x 900 that does what it is asked without a
// word; a test overrides the calls it watches.
class QuietWindow : public shell::Window {
 public:
  void Show() override {}
  void Minimise() override {}
  void Maximise() override {}
  void Unmaximise() override {}
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  std::pair<int, int> Position() override { return {0, 0}; }
  std::pair<int, int> Size() override { return {1400, 900}; }
  void SetPosition(int, int) override {}
  void SetSize(int, int) override {}
  void SetMinSize(int, int) override {}
  void SetMaxSize(int, int) override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override {}
  Status OpenURL(const std::string&) override { return {}; }
  void StartDrag() override {}
};

// StartQuietly runs the App's start-up on `window`, the process log in its
// own folder, and gives what start-up wrote to standard output. Tests never
// reach the country-file publisher: unless the test chose where the country
// file comes from (countryFileOptions), it is asked for at a closed port of
// this machine, and the load's line, written whenever that fails, is dropped
// so it cannot land in the middle of the output.
inline std::string StartQuietly(App& app, shell::Window& window) {
  LogPath();
  if (!app.countryFileOptions) {
    dxcc::ManagerOptions nowhere;
    nowhere.publisher = "https://127.0.0.1:1";
    nowhere.systemCopy.clear();  // what the machine has installed plays no part
    app.countryFileOptions = nowhere;
    app.countryFile->SetConsole([](const std::string&) {});
  }
  ::testing::internal::CaptureStdout();
  app.Startup(window);
  // Work start-up hands to the task pool (the one-time award label backfill)
  // ends before the test looks at the log, the settings or the logbook.
  app.tasks.Drain();
  return ::testing::internal::GetCapturedStdout();
}

// PrepareSettings runs `sql` on the settings database of the data folder
// `data` before start-up (opening it migrates it first).
inline void PrepareSettings(const std::filesystem::path& data, const std::string& sql) {
  auto handle = db::Open((data / "settings.db").string());
  ASSERT_TRUE(handle) << handle.error().text;
  ASSERT_TRUE((*handle)->ExecScript(sql)) << sql;
  (*handle)->Close();
}

// StoredSetting gives a setting as it stands in the settings table, "<none>"
// when there is no such row.
inline std::string StoredSetting(App& app, const std::string& key) {
  auto row = app.db->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
  return row ? row->Text(0) : "<none>";
}

// ---- The page's operations. --------------------------------------------------------

// PageOps: the operation table an App registers into, called as the page calls it.
struct PageOps {
  bridge::OperationTable table;

  // call expects success and gives the result (null on failure).
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : nlohmann::json();
  }
  // callError gives the error text, "<no error>" when the call succeeded.
  std::string callError(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
};

// RunningApp: a program on a fresh data folder and key folder of its own,
// its page operations registered; start() runs its start-up (again: the
// next start on the same folders).
struct RunningApp : PageOps {
  karvex::testing::TempDir tmp;
  karvex::testing::KeyFolder keys{tmp / "config"};
  QuietWindow window;
  std::unique_ptr<App> app;

  void start() {
    app = std::make_unique<App>((tmp / "data").string());
    app->RegisterOperations(table);
    StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }
};

// Unprompted: events that come without the test asking: the solar poller
// reports the end of each refresh (in tests a failed one, the feed being
// unreachable) at a moment of its own. Tests that note events leave it out.
inline bool Unprompted(std::string_view event) { return event == "solar:update"; }

// ---- Journal. ------------------------------------------------------------------------

// Journal: what happened, from any thread, in order.
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> Matching(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  // WaitFor waits until a line equal to `line` is noted (at most 30 s, which
  // only a hung close reaches).
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// ---- Backups and the close. ------------------------------------------------------------

// Noon local time of 2024-05-01: every backup of the tests is of that day.
inline std::chrono::system_clock::time_point TestDay() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}
inline constexpr std::string_view kDate = "2024-05-01";

// A window that notes the quit request and nothing else.
class QuitWindow : public QuietWindow {
 public:
  explicit QuitWindow(Journal& j) : journal_(j) {}
  void Quit() override { journal_.Add("quit"); }

 private:
  Journal& journal_;
};

// JournaledApp: an App started on a data folder of its own, on TestDay,
// noting its page events ("name payload"), its pauses ("sleep ms") and the
// quit request ("quit") in `journal`.
struct JournaledApp {
  karvex::testing::TempDir tmp;
  Journal journal;
  QuitWindow window{journal};
  App app{(tmp / "data").string()};
  std::string out;  // standard output of start-up

  // beforeStart runs on the App before its start-up (to fill slots).
  explicit JournaledApp(const std::function<void(App&)>& beforeStart = {}) {
    app.windowPlacement = false;
    app.backupSvc->clock = TestDay;
    app.closeSleep = [this](std::chrono::milliseconds d) { journal.Add(fmt::format("sleep {}", d.count())); };
    app.events.Attach([this](const std::string& name, const nlohmann::json& payload) {
      if (Unprompted(name)) return;
      journal.Add(name + " " + payload.dump());
    });
    if (beforeStart) beforeStart(app);
    out = StartQuietly(app, window);
  }

  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path backups() const { return data() / "backups"; }

  void enableBackups(std::string folder = "", bool zip = false) {
    backup::BackupSettings s;
    s.Enabled = true;
    s.Folder = std::move(folder);
    s.Zip = zip;
    ASSERT_TRUE(app.backupSvc->SaveBackupSettings(s));
  }
};

}  // namespace karvex::app::apptest
