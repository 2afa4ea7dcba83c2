// For the tests of backups and the close: an App started on a data folder
// of its own, on a fixed day, whose page events, pause and quit request are
// noted in one journal in the order they happen.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/testlog.h"
#include "testsupport/testsupport.h"

namespace karvex::app::closetest {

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

// Journal: what happened, from any thread, in order.
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // WaitFor waits until a line equal to `line` is noted (at most 30 s, which
  // only a hung close reaches).
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A window that notes the quit request and nothing else.
class QuitWindow : public shell::Window {
 public:
  explicit QuitWindow(Journal& j) : journal_(j) {}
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
  void Quit() override { journal_.Add("quit"); }
  Status OpenURL(const std::string&) override { return {}; }
  void StartDrag() override {}

 private:
  Journal& journal_;
};

struct Started {
  karvex::testing::TempDir tmp;
  Journal journal;
  QuitWindow window{journal};
  App app{(tmp / "data").string()};
  std::string out;  // standard output of start-up

  // beforeStart runs on the App before its start-up (to fill slots).
  explicit Started(const std::function<void(App&)>& beforeStart = {}) {
    testlog::path();
    app.windowPlacement = false;
    app.backupClock = TestDay;
    app.closeSleep = [this](std::chrono::milliseconds d) { journal.Add(fmt::format("sleep {}", d.count())); };
    app.events.Attach([this](const std::string& name, const nlohmann::json& payload) {
      journal.Add(name + " " + payload.dump());
    });
    if (beforeStart) beforeStart(app);
    ::testing::internal::CaptureStdout();
    app.Startup(window);
    out = ::testing::internal::GetCapturedStdout();
  }

  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path backups() const { return data() / "backups"; }

  void enableBackups(std::string folder = "", bool zip = false) {
    backup::BackupSettings s;
    s.Enabled = true;
    s.Folder = std::move(folder);
    s.Zip = zip;
    ASSERT_TRUE(app.SaveBackupSettings(s));
  }
};

}  // namespace karvex::app::closetest
