// Contacts from other programs inside the application: the follow-up of a
// contact handed over as ADIF through the logbook's hooks, and a logged
// contact's datagram reaching the page through a UDP link, on a real SQLite
// logbook. The service alone is tested in src/interchange/adiffiles.
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "interchange/udp/loopback_test_util.h"
#include "interchange/udp/manager.h"
#include "interchange/udp/wsjt_testwire.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The length in the tag is the byte count of the value, taken from the value itself so the two
// cannot disagree: CALL with Q1ABC gives <CALL:5>Q1ABC. A non-ASCII character counts as several.
std::string Field(std::string_view name, std::string_view value) {
  return fmt::format("<{}:{}>{}", name, value.size(), value);
}

// Rec: one record; `time` as HHMM.
std::string Rec(std::string_view call, std::string_view time = "1000", std::string_view band = "20m",
                std::string_view mode = "FT8", std::string_view extra = "") {
  // The date is fixed, so two records made with the same arguments describe the same contact. The
  // extra text goes in as it stands, before the end-of-record mark, so it must already be encoded
  // with Field.
  return Field("CALL", call) + Field("QSO_DATE", "20240501") + Field("TIME_ON", time) + Field("BAND", band) +
         Field("MODE", mode) + std::string(extra) + "<EOR>\n";
}

// Journal of the hooks' calls, in order, from any thread.
struct Calls {
  // Guards seen, because the event listener and the spies may add from worker threads while the
  // test thread reads.
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a caller can walk it while other threads go on adding.
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Like the other spies, it holds the journal by reference and leaves one fixed word per call, so a
// test can compare the order of calls across different hooks. The journal must outlive any work
// that still calls a hook.
struct AwardsSpy : AwardRefs {
  explicit AwardsSpy(Calls& c) : calls(c) {}
  void materializeAwardRefs(const qso::QSO&) override { calls.add("awards"); }
  void recomputeAwardRefsAsync() override { calls.add("recompute"); }
  Calls& calls;
};
struct RecordingsSpy : QSORecordings {
  explicit RecordingsSpy(Calls& c) : calls(c) {}
  void saveQSORecording(qso::QSO&) override { calls.add("recording"); }
  Calls& calls;
};
struct UploadsSpy : Uploads {
  explicit UploadsSpy(Calls& c) : calls(c) {}
  void OnQSOLogged(std::int64_t, const std::shared_ptr<qso::Repo>&) override { calls.add("uploads"); }
  Calls& calls;
};
struct CardsSpy : QSLCards {
  explicit CardsSpy(Calls& c) : calls(c) {}
  void maybeAutoSendEQSL(const qso::QSO&) override { calls.add("eqsl"); }
  Calls& calls;
};
struct LiveSpy : LiveStatus {
  explicit LiveSpy(Calls& c) : calls(c) {}
  void noteLiveQSO() override { calls.add("live"); }
  Calls& calls;
};

// The program under test on a data folder of its own, with the page's events and the hooks' calls
// written to one journal. Since calls is declared after app, it is destroyed before it, and the
// destructor body has to quiet the program first.
struct Running : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;
  Calls calls;

  Running() {
    fs::create_directories(data);
    apptest::LogPath();
    app = std::make_unique<App>(data.string());
    app->RegisterOperations(table);
    // Other events are left out, because the tests compare exact sequences and first entries. An
    // entry is the event name, a space and the payload as JSON, for example "qso:logged 1".
    app->events.Attach([this](const std::string& name, const Json& payload) {
      if (name == "qso:logged" || name.starts_with("udp:") || name.starts_with("adifmon:") ||
          name.starts_with("import:")) {
        calls.add(name + " " + payload.dump());
      }
    });
    std::string out = apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
    // The spies go in once start-up has returned, so hook calls made during start-up are not in
    // the journal.
    app->hooks.awards = std::make_shared<AwardsSpy>(calls);
    app->hooks.recordings = std::make_shared<RecordingsSpy>(calls);
    app->hooks.uploads = std::make_shared<UploadsSpy>(calls);
    app->hooks.qslCards = std::make_shared<CardsSpy>(calls);
    app->hooks.live = std::make_shared<LiveSpy>(calls);
  }
  // Runs before the members are destroyed, so tasks that still write to the journal end while it
  // exists. Draining comes before shutdown.
  ~Running() {
    if (app) {
      app->tasks.Drain();
      app->Shutdown();
    }
  }
  // Waits for the queued follow-up work before reading. Reading calls.all() directly gives only
  // what has arrived so far.
  std::vector<std::string> calls_() {
    app->tasks.Drain();
    return calls.all();
  }
  // Gives the first column of the row as text. NULL becomes "<NULL>", which keeps it apart from an
  // empty string; a failed query marks the test as failed and returns an empty string.
  std::string column(const std::string& sql) {
    auto row = app->openLogbook->logDb.load()->QueryRow(sql, {});
    EXPECT_TRUE(row) << row.error().text;
    return row ? (row->IsNull(0) ? "<NULL>" : row->Text(0)) : "";
  }
};

// ---- Contacts handed over as ADIF. ---------------------------------------------------------

TEST(LogUDPLoggedADIF, RunsTheFollowUpInOrderAndSendsNoDatagram) {
  Running r;
  // Opened before the integration is saved, because its port goes into the settings. The outbound
  // link is therefore live, and silence at the end means that nothing was sent.
  udp::testing::Socket receiver;
  Json saved = r.call("SaveUDPIntegration", Json::array({Json{{"direction", "outbound"},
                                                               {"name", "Logger"},
                                                               {"port", receiver.Port()},
                                                               {"service_type", "db_updated"},
                                                               {"enabled", true}}}));
  ASSERT_GT(saved.value("id", 0), 0);
  Json id = r.call("LogUDPLoggedADIF", Json::array({Rec("Q1ABC", "1000", "20m", "FT8", Field("NAME", "ANN SMITH"))}));
  ASSERT_TRUE(id.is_number());
  std::string logged = fmt::format("qso:logged {}", id.get<std::int64_t>());
  // The match is exact: one more journaled event or hook call fails it. The page is told twice
  // with the same id, before the follow-up steps and again after the last of them.
  EXPECT_THAT(r.calls_(), ElementsAre("live", logged, "awards", "recording", "uploads", "eqsl", logged));
  // The name came in as ANN SMITH, so this also shows that the path changes its case before
  // storing.
  EXPECT_EQ(r.column("SELECT name FROM qso"), "Ann Smith");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(300)));
}

TEST(UDPConsumer, ALoggedADIFDatagramReachesThePageThroughALink) {
  Running r;
  const int port = udp::testing::FreePort();
  Json saved = r.call("SaveUDPIntegration", Json::array({Json{{"direction", "inbound"},
                                                               {"name", "WSJT"},
                                                               {"port", port},
                                                               {"service_type", "wsjt"},
                                                               {"enabled", true}}}));
  ASSERT_GT(saved.value("id", 0), 0);
  udp::testing::Socket sender;
  const std::string adif = Rec("Q1ABC");
  // A UDP datagram can be lost, or come before the link listens, so it is sent up to 50 times, 20
  // ms apart, until something is journaled.
  for (int i = 0; i < 50; ++i) {
    sender.SendTo("127.0.0.1", port, udp::testwire::LoggedADIF(adif));
    auto seen = r.calls.all();
    if (!seen.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Read afresh, since the last datagram may have been handled during the final sleep.
  auto seen = r.calls.all();
  ASSERT_FALSE(seen.empty());
  EXPECT_THAT(seen[0], HasSubstr("udp:logged_qso "));
  // The journal holds dumped JSON, where the record's closing line break is escaped, so the
  // expected text is dumped the same way before the search.
  EXPECT_THAT(seen[0], HasSubstr(Json(adif).dump()));
}

// With no page to hand it back, a contact another program logged is stored
// by the core itself, once, however often the datagram came.
TEST(UDPConsumer, WithNoPageALoggedContactIsStoredByTheCore) {
  Running r;
  // Removes the listener attached by Running, so the journal stays without events here and the
  // test has to look in the database instead.
  r.app->events.Detach();
  const int port = udp::testing::FreePort();
  Json saved = r.call("SaveUDPIntegration", Json::array({Json{{"direction", "inbound"},
                                                               {"name", "WSJT"},
                                                               {"port", port},
                                                               {"service_type", "wsjt"},
                                                               {"enabled", true}}}));
  ASSERT_GT(saved.value("id", 0), 0);
  udp::testing::Socket sender;
  bool stored = false;
  // Sends the identical record until a row appears, for at least five seconds before giving up.
  // Several copies may arrive, which is what the count at the end relies on.
  for (int i = 0; i < 100 && !stored; ++i) {
    sender.SendTo("127.0.0.1", port, udp::testwire::LoggedADIF(Rec("Q1ABC", "1000", "20m", "FT8")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = r.column("SELECT COUNT(*) FROM qso") != "0";
  }
  ASSERT_TRUE(stored);
  // Lets work queued by later copies finish, so that a second row would already be there when the
  // rows are counted.
  r.app->tasks.Drain();
  // COUNT folds the table into one row, so a duplicate would show as a leading 2 instead of
  // passing unnoticed.
  EXPECT_EQ(r.column("SELECT COUNT(*) || ' ' || callsign || ' ' || band || ' ' || mode FROM qso"), "1 Q1ABC 20m FT8");
}

}  // namespace
}  // namespace karvex::app
