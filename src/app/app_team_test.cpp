// Team live status in the started program: the radio of rig control wins
// over the page's report, on a database of the test's own on the MariaDB
// server of the test run.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "rig/cat/backend.h"
#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::QuietWindow;
using karvex::testing::TempDir;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using karvex::testing::WaitUntil;

struct LiveRow {
  std::string station, band, mode, version;
  std::int64_t freq = 0, online = 0;
};

// TeamOnASharedLogbook: a database of the test's own on the server.
class TeamOnASharedLogbook : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer();
    KARVEX_REQUIRE_PEER(server_.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
    // The dialect is set through a free function and not on one handle, so it is chosen before the
    // database is opened and TearDown puts it back for the tests that follow. GoogleTest calls
    // TearDown even when SetUp fails an assertion.
    db::SetDialect("mysql");
    database_ = std::make_unique<db::testing::TestDatabase>(*server_);
    auto opened = db::OpenMySQL(database_->config());
    ASSERT_TRUE(opened) << opened.error().text;
    logbook_ = *opened;
  }
  void TearDown() override { db::SetDialect("sqlite"); }

  // A failed query and a missing row both give nullopt, so the test can poll this until the status
  // has been written.
  std::optional<LiveRow> row(const std::string& op) {
    auto r = logbook_->QueryRow(
        "SELECT station, freq_hz, band, mode, online, version FROM live_status WHERE operator = ?", {op});
    if (!r) return std::nullopt;
    // LiveRow lists its texts before its numbers, unlike the SELECT, so the column indexes run 0,
    // 2, 3, 5 and then 1, 4. A change to either order has to be matched here.
    return LiveRow{r->Text(0), r->Text(2), r->Text(3), r->Text(5), r->Int(1), r->Int(4)};
  }

  std::optional<db::MySQLConfig> server_;
  std::unique_ptr<db::testing::TestDatabase> database_;
  std::shared_ptr<db::DB> logbook_;
};

// A radio whose every read reports the same connected state.
class TunedRadio : public cat::Backend {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "tuned"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.FreqHz = 7074000;
    s.Band = "40m";
    s.Mode = "DATA-U";
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }
};

TEST_F(TeamOnASharedLogbook, AConnectedRadioWinsOverThePage) {
  // A started program, so that rig control exists.
  TempDir tmp;
  karvex::testing::KeyFolder keys{tmp / "config"};
  QuietWindow window;
  App running((tmp / "running").string());
  apptest::PageOps ops;
  running.RegisterOperations(ops.table);
  apptest::StartQuietly(running, window);
  ASSERT_EQ(running.startupErr, "");
  ops.call("SaveStationSettings", Json::array({Json{{"callsign", "OH2XX"}, {"operator", ""}, {"my_grid", ""}, {"my_country", ""},
                                        {"my_sota_ref", ""}, {"my_pota_ref", ""}}}));
  // Registered before the settings that name "tuned" are saved, so the maker is known when rig
  // control looks for that backend.
  running.catService->SetDriverMaker("tuned", [](const cat::CATSettings&) { return std::make_shared<TunedRadio>(); });
  // The stored settings are read first and only two fields changed, so the rest are saved back as
  // they were.
  Json cat = ops.call("GetCATSettings");
  cat["enabled"] = true;
  cat["backend"] = "tuned";
  ops.call("SaveCATSettings", Json::array({cat}));
  running.tasks.Drain();
  ASSERT_TRUE(WaitUntil([&] { return running.catService->GetCATState().Connected; }));
  // The team service asks openLogbook for the logbook through a callback, so it can pick up this
  // shared one without being rebuilt.
  running.openLogbook->useLogbook({logbook_, "mysql", "shared"});

  // The radio is already connected at this point, so the 20m report competes with a live reading
  // rather than filling a gap.
  running.team->ReportLiveActivity(14074000, "20m", "ft8");
  running.team->noteLiveQSO();
  running.tasks.Drain();
  // The row is written by work outside this thread, hence the wait. The assertion also guards the
  // dereferences below.
  ASSERT_TRUE(WaitUntil([&] { return row("OH2XX").has_value(); }));
  auto r = row("OH2XX");
  EXPECT_EQ(r->freq, 7074000);
  EXPECT_EQ(r->band, "40m");
  EXPECT_EQ(r->mode, "DATA-U");
  running.Shutdown();
}

}  // namespace
}  // namespace karvex::app
