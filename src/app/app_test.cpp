/*
 * Runs the application object through start-up, page operations, events and window close against a
 * fake window and a temporary data folder. Started does the common set-up: it fixes the screen
 * bounds, starts the App and keeps its printed lines. Tests then either call operations by name
 * through a bridge table, or drive DomReady and BeforeClose directly. Results are read back from
 * the window's recorded calls, the log lines a LogTail saw, and the files in the data folder.
 * Where log lines are compared exactly after start-up, the LogTail is made once start-up has
 * finished, so its lines stay out.
 */
#include "app/app.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/apptest.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using Json = nlohmann::json;
using window::readWindowState;
using window::windowState;
using window::writeWindowState;

// A window that records what the core asks of it.
class FakeWindow : public apptest::QuietWindow {
 public:
  // Holds state-changing calls in order, with their arguments; the queries IsMaximised, Position
  // and Size leave no entry. Tests compare the whole list, so an extra or reordered call fails
  // them.
  std::vector<std::string> calls;
  bool maximised = false;
  std::pair<int, int> position{0, 0};
  std::pair<int, int> size{1400, 900};

  void Show() override { calls.push_back("Show"); }
  void Minimise() override { calls.push_back("Minimise"); }
  // Only the flag changes: position and size stay as they were, so a maximised window still
  // reports the corner last given to SetPosition.
  void Maximise() override {
    calls.push_back("Maximise");
    maximised = true;
  }
  void Unmaximise() override {
    calls.push_back("Unmaximise");
    maximised = false;
  }
  void ToggleMaximise() override { calls.push_back("ToggleMaximise"); }
  bool IsMaximised() override { return maximised; }
  std::pair<int, int> Position() override { return position; }
  std::pair<int, int> Size() override { return size; }
  void SetPosition(int x, int y) override {
    calls.push_back(fmt::format("SetPosition({},{})", x, y));
    position = {x, y};
  }
  // The request is recorded but size keeps its value. None of the expected call lists contains
  // SetSize, so a restore that resized the window would fail.
  void SetSize(int w, int h) override { calls.push_back(fmt::format("SetSize({},{})", w, h)); }
  void Quit() override { calls.push_back("Quit"); }
};

// An App started on a data folder of its own, with its stdout lines kept.
struct Started {
  // Member order matters: app is built from the path in tmp, and members are destroyed in reverse,
  // so the window and the folder outlive the App that uses them.
  TempDir tmp;
  FakeWindow window;
  App app{(tmp / "data").string()};
  std::string out;

  // The bounds are replaced before start-up, so placement is judged against the given desktop and
  // not the machine running the test.
  explicit Started(screen::Bounds screen = {0, 0, 1920, 1080, true}) {
    app.screenBounds = [screen] { return screen; };
    out = apptest::StartQuietly(app, window);
  }
};

// A plain file already sits at the data path, so creating the folder fails. The error must reach
// stdout, startupErr and the page's status alike, and dataDir must stay empty.
TEST(AppStartup, DataFolderThatCannotBeCreatedStopsStartUp) {
  TempDir tmp;
  WriteFile(tmp / "data", "a file where the folder should be");
  std::string data = (tmp / "data").string();
  App app(data);
  FakeWindow window;

  ::testing::internal::CaptureStdout();
  app.Startup(window);
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(app.startupErr, "cannot create data dir: mkdir " + data + ": not a directory");
  EXPECT_EQ(out, "Karvex: " + app.startupErr + "\n") << "nothing after the failure";
  EXPECT_EQ(app.dataDir, "");

  // Operations can still be registered and called after a failed start, which is how the page
  // learns the reason.
  bridge::OperationTable table;
  app.RegisterOperations(table);
  auto status = table.Call("GetStartupStatus", Json::array());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Json{{"ok", false}, {"err", app.startupErr}, {"db_path", ""}}));

  // The window still opens so the page can show the failure.
  app.DomReady(window);
  EXPECT_EQ(window.calls, std::vector<std::string>{"Show"});
}

TEST(AppStartup, CreatesTheDataFolderAndLogsTheStart) {
  apptest::LogTail log;
  TempDir tmp;
  // Neither level exists yet, so start-up has to create the parent folder as well.
  std::string data = (tmp / "nested" / "data").string();
  App app(data);
  FakeWindow window;
  std::string out = apptest::StartQuietly(app, window);

  EXPECT_EQ(app.startupErr, "");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(app.dataDir, data);
  EXPECT_EQ(app.ctx.load(), &window);
  EXPECT_TRUE(out.ends_with("Karvex: db ready at " + app.dbPath + "\n")) << out;
  // The start lines come first; the settings database's migration lines follow.
  auto lines = log.Lines();
  // Taking the smaller of the two sizes only ever cuts the list. With fewer than two lines, a
  // plain resize to 2 would pad it with empty strings and blur the failure message.
  lines.resize(std::min<std::size_t>(lines.size(), 2));
  EXPECT_EQ(lines, (std::vector<std::string>{"startup: Karvex 0.22.6 — " + executablePath().value_or(""),
                                             "startup: data dir = " + data}));
  auto status = app.GetStartupStatus();
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.err, "");
}

TEST(AppOperations, ShellOperationsAreRegisteredByName) {
  Started s;
  bridge::OperationTable table;
  s.app.RegisterOperations(table);
  for (const char* name : {"GetStartupStatus", "LogUIError", "GetDataDir"}) EXPECT_TRUE(table.Has(name)) << name;
  auto dir = table.Call("GetDataDir", Json::array());
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (s.tmp / "data").string());
  auto status = table.Call("GetStartupStatus", Json::array());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ok"], true);
  // The list names every registered operation, those registered after it too.
  auto names = table.Call("ListOperations", Json::array());
  ASSERT_TRUE(names);
  for (const char* name : {"ListOperations", "GetStartupStatus", "AddQSO", "SetUIPref"}) {
    EXPECT_TRUE(std::ranges::find(*names, Json(name)) != names->end()) << name;
  }
  // A name that was never registered must be absent, which shows that the search above can fail.
  EXPECT_TRUE(std::ranges::find(*names, Json("Nope")) == names->end());
  EXPECT_EQ(names->size(), table.Names().size());
}

// An operation that stores the record it is given refuses a call without
// it: the empty record in its place would replace what is stored with
// blanks (rig control off, every port cleared, every rule or award gone).
// Every Save operation that takes a record is held to it, those added later
// too.
TEST(AppOperations, SavingWithoutTheRecordIsRefusedAndStoresNothing) {
  // The test first stores recognisable CAT settings, then calls each record-taking Save operation
  // with the record left out and with null, and finally checks that the CAT settings are
  // unchanged.
  Started s;
  bridge::OperationTable table;
  s.app.RegisterOperations(table);
  // Save operations without a record: file dialogs, and a token whose empty
  // text keeps the stored one.
  const std::set<std::string> without_record = {"SaveADIFFile", "SaveCabrilloFile", "SavePOTAToken"};
  // The arguments that come before the record.
  const std::map<std::string, Json> before_record = {{"SaveAwardReference", Json::array({"WAS"})}};
  // Success is turned into text too, so a call that wrongly goes through shows its result in the
  // failed comparison.
  auto error = [&](const std::string& op, const Json& args) {
    auto r = table.Call(op, args);
    return r ? "succeeded with " + r->dump() : r.error();
  };

  // The current settings are read and edited rather than built from nothing, so the other fields
  // keep their values. The port and backend set here would visibly change if an empty record were
  // stored.
  auto cat = table.Call("GetCATSettings", Json::array()).value();
  cat["xiegu_port"] = "/dev/ttyUSB7";
  cat["backend"] = "xiegu";
  ASSERT_TRUE(table.Call("SaveCATSettings", Json::array({cat})));
  const Json stored = table.Call("GetCATSettings", Json::array()).value();
  ASSERT_EQ(stored["xiegu_port"], "/dev/ttyUSB7");

  // Going through the registered names means that a new Save operation is checked without editing
  // this test. One that takes no record has to be added to without_record.
  for (const auto& op : table.Names()) {
    if (!op.starts_with("Save") || without_record.contains(op)) continue;
    Json args = before_record.contains(op) ? before_record.at(op) : Json::array();
    // Built before null is appended, because the number comes from the count of leading arguments.
    // A null record must give the same message as a missing one.
    const std::string want = fmt::format("{}: invalid arguments: argument {} is required", op, args.size() + 1);
    EXPECT_EQ(error(op, args), want) << "left out";
    args.push_back(nullptr);
    EXPECT_EQ(error(op, args), want) << "null";
  }
  EXPECT_EQ(table.Call("GetCATSettings", Json::array()).value(), stored);
  // The rest keep taking a missing argument as its empty value.
  EXPECT_TRUE(table.Call("SavePOTAToken", Json::array()));
}

// The QSO editor asks for the catalogue when it opens; without an answer it
// could not tell standard extras from others or offer field names.
TEST(AppOperations, ADIFCatalogueAndVersionAnswerWithoutALogbook) {
  // Startup is never called here, so these operations must answer without an open database.
  TempDir tmp;
  App app((tmp / "data").string());
  bridge::OperationTable table;
  app.RegisterOperations(table);

  auto fields = table.Call("ADIFFields", Json::array());
  ASSERT_TRUE(fields) << fields.error();
  ASSERT_TRUE(fields->is_array());
  // A fatal check, because front() and back() below are undefined on an empty array.
  ASSERT_EQ(fields->size(), 182u);
  EXPECT_EQ(fields->front(), Json::parse(R"({"name":"CALL","kind":"text","category":"Core","promoted":true,)"
                                         R"("deprecated":false,"intl":false})"));
  EXPECT_EQ(fields->back()["name"], "MY_MORSE_KEY_INFO");
  const auto guest = std::find_if(fields->begin(), fields->end(), [](const Json& f) { return f["name"] == "GUEST_OP"; });
  ASSERT_NE(guest, fields->end());
  EXPECT_EQ((*guest)["deprecated"], true);
  EXPECT_EQ((*guest)["promoted"], false);

  auto version = table.Call("ADIFVersion", Json::array());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "3.1.7");
}

// The arguments are a source, a message and a stack. Each is trimmed, a blank message becomes "(no
// message)", a blank stack adds no line, and arguments left off the end count as blank.
TEST(AppOperations, LogUIErrorWritesTrimmedLines) {
  struct Case {
    Json args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"x", "", "  "}, {"ui x: (no message)"}},
      {{" boundary\n", "  Cannot read properties of undefined ", "\n at render (app.js:1:2)\n"},
       {"ui boundary: Cannot read properties of undefined", "ui stack: at render (app.js:1:2)"}},
      {{"unhandledrejection"}, {"ui unhandledrejection: (no message)"}},
  };
  Started s;
  bridge::OperationTable table;
  s.app.RegisterOperations(table);
  for (const auto& c : cases) {
    // Made anew for each case, so that the lines of earlier cases are not compared again.
    apptest::LogTail log;
    auto r = table.Call("LogUIError", c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(log.Lines(), c.lines) << c.args.dump();
  }
}

TEST(AppEvents, SentOnlyWhileTheWindowContextExists) {
  TempDir tmp;
  App app((tmp / "data").string());
  std::vector<std::string> sent;
  // The listener is attached before the first Emit, so the missing "before start-up" event is due
  // to the absent window context and not to a missing listener. Events the program sends by itself
  // are filtered out.
  app.events.Attach([&sent](const std::string& name, const Json& payload) {
    if (!apptest::Unprompted(name)) sent.push_back(name + " " + payload.dump());
  });

  app.Emit("toast", "before start-up");
  FakeWindow window;
  ::testing::internal::CaptureStdout();
  app.Startup(window);
  ::testing::internal::GetCapturedStdout();
  app.Emit("toast", "running");
  app.Shutdown();
  app.Emit("toast", "after shutdown");

  EXPECT_EQ(sent, std::vector<std::string>{"toast \"running\""});
}

TEST(AppWindow, DomReadyRestoresTheSavedPlacementThenShows) {
  // The desktop runs from x = -1920 to 1920, so a corner at -1920 is on a screen while 3000 and
  // 5000 are beyond its right edge.
  const screen::Bounds twoScreens{-1920, 0, 3840, 1080, true};
  struct Case {
    const char* name;
    std::optional<windowState> saved;
    std::vector<std::string> calls;
    std::string logLine;  // the line after "window: restoring …", if any
  };
  // A normal window is only moved. For a maximised one the order counts: Unmaximise, move to the
  // saved corner, Maximise again, then Show. A width of 1099 is refused without a log line of its
  // own, while 1200 is accepted.
  const Case cases[] = {
      {"nothing saved", std::nullopt, {"Show"}, "window: no saved geometry — opening where Windows puts it"},
      {"normal, on screen", windowState{200, 100, 1200, 800, false}, {"SetPosition(200,100)", "Show"}, ""},
      {"normal, off screen", windowState{3000, 0, 1200, 800, false}, {"Show"},
       "window: saved position 3000,0 (1200x800) is off every monitor — opening at the default placement"},
      {"normal, size out of bounds", windowState{200, 100, 1099, 800, false}, {"Show"}, ""},
      {"maximised at 0,0", windowState{0, 0, 1200, 800, true}, {"Show"},
       "window: maximised with corner 0,0 — nothing to restore"},
      {"maximised on the left monitor", windowState{-1920, 0, 1200, 800, true},
       {"Unmaximise", "SetPosition(-1920,0)", "Maximise", "Show"},
       "window: re-maximised at the saved corner — now at -1920,0"},
      {"maximised off every monitor", windowState{5000, 0, 1200, 800, true}, {"Show"},
       "window: saved maximised corner 5000,0 is off every monitor — opening where Windows puts it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(twoScreens);
    // Written after start-up, which sets dataDir, and before DomReady, which reads the saved
    // state.
    if (c.saved) writeWindowState(s.app.dataDir, *c.saved);
    apptest::LogTail log;
    s.app.DomReady(s.window);
    EXPECT_EQ(s.window.calls, c.calls);

    auto lines = log.Lines();
    std::vector<std::string> want;
    if (c.saved) {
      // This line is expected whenever a state was saved, even if the placement is then rejected.
      want.push_back(fmt::format("window: restoring {},{} {}x{} maximised={}", c.saved->x, c.saved->y,
                                 c.saved->width, c.saved->height, c.saved->maximised));
    }
    if (!c.logLine.empty()) want.push_back(c.logLine);
    EXPECT_EQ(lines, want);
  }
}

TEST(AppWindow, FirstCloseRequestSavesThePlacement) {
  struct Case {
    const char* name;
    std::optional<windowState> before;
    bool maximised, compact;
    std::pair<int, int> position, size;
    windowState after;
  };
  // A maximised window saves its corner but not its 1920x1080 size; the earlier 1250x760 stays as
  // the size to return to. With a size of 0x0 the old corner and size are kept, yet the maximised
  // flag still follows the window, from true to false.
  const Case cases[] = {
      {"normal window", std::nullopt, false, false, {120, 80}, {1300, 850}, {120, 80, 1300, 850, false}},
      {"maximised keeps the normal size", windowState{10, 10, 1250, 760, false}, true, false, {-1920, 0}, {1920, 1080},
       {-1920, 0, 1250, 760, true}},
      {"compact keeps what was saved", windowState{10, 20, 1250, 760, false}, false, true, {300, 300}, {400, 200},
       {10, 20, 1250, 760, false}},
      {"no size known keeps what was saved", windowState{10, 20, 1250, 760, true}, false, false, {300, 300}, {0, 0},
       {10, 20, 1250, 760, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    if (c.before) writeWindowState(s.app.dataDir, *c.before);
    s.window.maximised = c.maximised;
    s.window.position = c.position;
    s.window.size = c.size;
    s.app.windowSvc->compact = c.compact;

    apptest::LogTail log;
    EXPECT_FALSE(s.app.BeforeClose());
    EXPECT_EQ(readWindowState(s.app.dataDir), c.after);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{fmt::format("window: saving {},{} {}x{} maximised={} compact={}",
                                                                c.after.x, c.after.y, c.after.width, c.after.height,
                                                                c.after.maximised, c.compact)});

    // Later close requests let the window go without saving again.
    fs::remove(fs::path(s.app.dataDir) / "window.json");
    // The file was just deleted, so a second save would bring it back and be noticed.
    EXPECT_FALSE(s.app.BeforeClose());
    EXPECT_FALSE(fs::exists(fs::path(s.app.dataDir) / "window.json"));
  }
}

TEST(AppWindow, WithoutARealWindowThePlacementIsLeftAlone) {
  Started s;
  // Differs from the fake window's 0,0 and 1400x900, so a save on close would change the file.
  const windowState desktop{-1920, 0, 1250, 760, true};
  writeWindowState(s.app.dataDir, desktop);
  s.app.windowPlacement = false;
  s.app.DomReady(s.window);
  EXPECT_EQ(s.window.calls, std::vector<std::string>{"Show"});
  EXPECT_FALSE(s.app.BeforeClose());
  EXPECT_EQ(readWindowState(s.app.dataDir), desktop);
}

TEST(AppWindow, PresentWaitsUntilThePageHasLoaded) {
  Started s;
  s.app.windowSvc->PresentWindow();
  EXPECT_TRUE(s.window.calls.empty()) << "the window stays hidden until the page has loaded";
  s.app.DomReady(s.window);
  s.app.windowSvc->PresentWindow();
  // One Show comes from DomReady and the other from the second PresentWindow; the early request is
  // dropped, not queued.
  EXPECT_EQ(s.window.calls, (std::vector<std::string>{"Show", "Show"}));
}


TEST(AppRigControl, ManagerMadeAtStartAndCATLinesInTheApplicationLog) {
  Started s;
  auto manager = s.app.catService->manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->PollInterval(), std::chrono::milliseconds(250));
  // The manager exists from start-up, but a tuning request fails until rig control is running.
  EXPECT_EQ(manager->SetFrequency(14'074'000).error().text, "cat not running");

  apptest::LogTail log;
  bridge::OperationTable table;
  s.app.RegisterOperations(table);
  ASSERT_TRUE(table.Call("SetCIVTrace", Json::array({true})));
  EXPECT_EQ(table.Call("CIVTraceEnabled", Json::array()), Json(true));
  ASSERT_TRUE(table.Call("SetCIVTrace", Json::array({false})));
  // Each switch logs one line, and asking for the trace state logs none.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "cat: wire trace ON — every CAT frame to and from the rig is logged",
                             "cat: wire trace OFF",
                         }));
}

}  // namespace
}  // namespace karvex::app
