#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "core/window/service.h"
#include "testsupport/testsupport.h"

namespace karvex::window {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using Json = nlohmann::json;

// A window with the state the compact mode reads and changes. Un-maximising
// gives back the normal placement, as a window manager does.
class PlacementWindow : public shell::Window {
 public:
  bool maximised = false;
  bool onTop = false;
  std::pair<int, int> normalSize{1400, 900};
  std::pair<int, int> normalPos{100, 80};
  std::pair<int, int> size{1400, 900};
  std::pair<int, int> pos{100, 80};
  std::pair<int, int> minSize{1100, 700};
  std::pair<int, int> maxSize{0, 0};
  int quits = 0;

  void Maximise() override {
    maximised = true;
    size = {1920, 1080};
    pos = {0, 0};
  }
  void Unmaximise() override {
    if (!maximised) return;
    maximised = false;
    size = normalSize;
    pos = normalPos;
  }
  void ToggleMaximise() override { maximised ? Unmaximise() : Maximise(); }
  bool IsMaximised() override { return maximised; }
  std::pair<int, int> Position() override { return pos; }
  std::pair<int, int> Size() override { return size; }
  void SetPosition(int x, int y) override { pos = {x, y}; }
  void SetSize(int w, int h) override { size = {w, h}; }
  void SetMinSize(int w, int h) override { minSize = {w, h}; }
  void SetMaxSize(int w, int h) override { maxSize = {w, h}; }
  void SetAlwaysOnTop(bool on) override { onTop = on; }
  void Quit() override { ++quits; }
  void Show() override {}
  void Minimise() override {}
  Status OpenURL(const std::string&) override { return {}; }
  void StartDrag() override {}
};

// The service over a window (none until one is given) and, when asked for,
// a settings store scoped to a profile.
struct Shell {
  shell::Window* window = nullptr;
  std::shared_ptr<settings::Store> settings;
  bool settingsScoped = false;
  Service service{Service::Deps{
      .window = [this] { return window; },
      .dataDir = [] { return std::string(); },
      .placement = [] { return true; },
      .screenBounds = [] { return ScreenBounds(); },
      .settings = [this] { return settings; },
      .settingsScoped = [this] { return settingsScoped; },
      .setSettingGlobal = [this](const std::string& key,
                                 const std::string& value) { ASSERT_TRUE(settings->SetGlobal(key, value)); },
      .executablePath = []() -> Result<std::string> { return Fail("no executable in this test"); },
  }};

  explicit Shell(shell::Window* w = nullptr) : window(w) {}

  // A settings store over a database of its own, scoped to profile 1.
  void openSettings() {
    auto db = db::OpenSQLiteTemp();
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE(db::Migrate(**db, {}));
    settings = std::make_shared<settings::Store>(*db);
    settings->SetProfile(1);
    settingsScoped = true;
  }
};

TEST(UIPrefs, RefusedUntilTheSettingsAreScoped) {
  // No store at all: start-up has not run, or stopped before the database.
  Shell bare;
  EXPECT_EQ(bare.service.GetUIPref("karvex.theme").error().text, "settings store not ready");
  EXPECT_EQ(bare.service.SetUIPref("karvex.theme", "light-cool").error().text, "settings store not ready");

  // A store that start-up made but has not yet given its profile prefix.
  Shell s;
  s.openSettings();
  ASSERT_TRUE(s.settings);
  s.settingsScoped = false;
  EXPECT_EQ(s.service.GetUIPref("karvex.theme").error().text, "settings store not ready");
  EXPECT_EQ(s.service.SetUIPref("karvex.theme", "dark-warm").error().text, "settings store not ready");
  EXPECT_EQ(s.settings->GetRaw("ui.karvex.theme").value(), "") << "the refused write stored nothing";
}

TEST(UIPrefs, StoredPerProfileUnderUI) {
  Shell s;
  s.openSettings();
  bridge::OperationTable table;
  s.service.RegisterOperations(table);

  auto missing = table.Call("GetUIPref", Json{"karvex.dateFormat"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "") << "a preference never written reads empty";

  ASSERT_TRUE(table.Call("SetUIPref", Json{"karvex.theme", "light-cool"}));
  EXPECT_EQ(*table.Call("GetUIPref", Json{"karvex.theme"}), "light-cool");

  // The key carries the active profile's scope, so another profile has its own.
  auto all = s.settings->All();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("ui.karvex.theme"), "light-cool");
  s.settings->SetProfile(2);
  EXPECT_EQ(s.service.GetUIPref("karvex.theme").value(), "");
}

// Compact mode: the strip, then back to what the window was.
TEST(CompactMode, FromAMaximisedWindowAndBack) {
  PlacementWindow w;
  w.Maximise();
  Shell shell(&w);
  Service& app = shell.service;

  app.SetCompactMode(true);
  EXPECT_TRUE(app.compact);
  EXPECT_FALSE(w.maximised);
  EXPECT_EQ(w.size, std::pair(1240, 158));
  EXPECT_EQ(w.minSize, std::pair(1240, 158));
  EXPECT_EQ(w.maxSize, std::pair(1240, 158));
  EXPECT_TRUE(w.onTop);
  // The placement remembered is the un-maximised one.
  EXPECT_EQ(std::pair(app.preCompactW, app.preCompactH), w.normalSize);
  EXPECT_EQ(std::pair(app.preCompactX, app.preCompactY), w.normalPos);

  // A second "on" (the strip moved meanwhile) keeps the first placement.
  w.pos = {500, 20};
  app.SetCompactMode(true);
  EXPECT_EQ(std::pair(app.preCompactX, app.preCompactY), w.normalPos);

  app.SetCompactMode(false);
  EXPECT_FALSE(app.compact);
  EXPECT_FALSE(w.onTop);
  EXPECT_EQ(w.minSize, std::pair(1100, 700));
  EXPECT_EQ(w.maxSize, std::pair(8000, 6000));
  EXPECT_TRUE(w.maximised) << "maximised again";
  w.Unmaximise();
  EXPECT_EQ(w.size, w.normalSize);
}

TEST(CompactMode, PlacementRestoredOrReplaced) {
  struct Case {
    std::pair<int, int> size;
    std::pair<int, int> afterSize;
    std::pair<int, int> afterPos;
  };
  const Case cases[] = {
      {{1300, 800}, {1300, 800}, {40, 30}},
      // Below the normal minimum (set by another program): a fresh 1400 x 900.
      {{1000, 800}, {1400, 900}, {900, 600}},
      {{1300, 600}, {1400, 900}, {900, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.size.first, c.size.second));
    PlacementWindow w;
    w.size = c.size;
    w.pos = {40, 30};
    Shell shell(&w);
    Service& app = shell.service;
    app.SetCompactMode(true);
    w.pos = {900, 600};  // where the strip was moved to
    app.SetCompactMode(false);
    EXPECT_EQ(w.size, c.afterSize);
    EXPECT_EQ(w.pos, c.afterPos);
    EXPECT_FALSE(w.maximised);
  }
}

// A window manager that judges each resize under the limits it knew before
// the request, and learns the new ones only with it.
class LaggingLimitsWindow : public PlacementWindow {
 public:
  std::pair<int, int> knownMin{1100, 700};
  std::pair<int, int> knownMax{0, 0};
  void SetSize(int w, int h) override {
    w = std::max(w, knownMin.first);
    h = std::max(h, knownMin.second);
    if (knownMax.first > 0) {
      w = std::min(w, knownMax.first);
      h = std::min(h, knownMax.second);
    }
    size = {w, h};
    knownMin = minSize;
    knownMax = maxSize;
  }
};

TEST(CompactMode, ResizeClampedByTheStripsOldLimitsIsAskedAgain) {
  LaggingLimitsWindow w;
  w.size = {1300, 800};
  w.pos = {40, 30};
  Shell shell(&w);
  Service& app = shell.service;
  app.SetCompactMode(true);
  ASSERT_EQ(w.size, std::pair(1240, 158));
  app.SetCompactMode(false);
  EXPECT_EQ(w.size, std::pair(1300, 800));
  EXPECT_EQ(w.pos, std::pair(40, 30));
}

TEST(CompactMode, NothingWithoutAWindow) {
  Shell shell;
  Service& app = shell.service;
  app.SetCompactMode(true);
  EXPECT_FALSE(app.compact);
  app.QuitApp();  // must not crash either
}

// Waits for a file the started process writes last.
std::string awaitFile(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p) ? ReadFile(p) : std::string("(never written)");
}

TEST(Restart, StartsTheExecutableThatWaitsThenQuits) {
  TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::path report = tmp / "report";
  fs::path script = bin / "karvex";

  // A descriptor that would be inherited: the new process must not get it,
  // or it would keep this one's single-instance lock alive.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  WriteFile(script, fmt::format("#!/bin/sh\n"
                                "fd=closed; [ -e /proc/$$/fd/{} ] && fd=open\n"
                                "echo \"$PWD|$*|$fd\" > {}.tmp && mv {}.tmp {}\n",
                                leaked, report.string(), report.string(), report.string()));
  fs::permissions(script, fs::perms::owner_all);

  PlacementWindow w;
  Shell shell(&w);
  Service& app = shell.service;
  app.locateExecutable = [&]() -> Result<std::string> { return script.string(); };
  // The shell and its port the program was started with come along.
  app.restartArgs = {"--serve", "--port", "8413"};

  Status st = app.RestartApp();
  ::close(leaked);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(awaitFile(report), fmt::format("{}|--restart --serve --port 8413|closed\n", bin.string()));
  EXPECT_EQ(w.quits, 1);
}

TEST(Restart, FailuresKeepTheProgramRunning) {
  TempDir tmp;
  fs::path notExecutable = tmp / "karvex";
  WriteFile(notExecutable, "#!/bin/sh\n");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);

  PlacementWindow w;
  Shell shell(&w);
  Service& app = shell.service;

  app.locateExecutable = []() -> Result<std::string> { return Fail("readlink /proc/self/exe: no such file"); };
  EXPECT_EQ(app.RestartApp().error().text, "locate executable: readlink /proc/self/exe: no such file");

  app.locateExecutable = [&]() -> Result<std::string> { return notExecutable.string(); };
  EXPECT_EQ(app.RestartApp().error().text, "relaunch Karvex: Permission denied");
  EXPECT_EQ(w.quits, 0);
}

TEST(Quit, AsksTheWindowToClose) {
  PlacementWindow w;
  Shell shell(&w);
  Service& app = shell.service;
  bridge::OperationTable table;
  app.RegisterOperations(table);
  ASSERT_TRUE(table.Call("QuitApp", Json::array()));
  EXPECT_EQ(w.quits, 1);
}

}  // namespace
}  // namespace karvex::window
