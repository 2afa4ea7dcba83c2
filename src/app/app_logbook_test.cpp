// Logging a contact and the page operations on contacts, as the page reaches
// them: an App started on a data folder of its own, its hooks replaced by a
// recorder that writes every call into one journal beside the page events.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "logbook/qso/indexes.h"
#include "refdata/service/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::Journal;
using apptest::QuietWindow;
using karvex::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The subsystems around the logbook, played by one recorder. A step named in
// `throwIn` throws instead.
struct Neighbours : ReferenceData, LiveStatus, QSORecordings, AwardRefs, Uploads, QSLCards, UDPLinks, Outbox {
  // Held by reference, so the Journal must outlive the recorder and every App hook that shares it.
  // Running declares its journal ahead of both, which destroys it after them.
  Journal& journal;
  std::shared_ptr<qso::Repo> logbook;  // what the remote deletion sees
  // Compared with the bare step name, not with the whole journal line: "OnQSOLogged" also matches
  // the step that is written as "OnQSOLogged 1".
  std::string throwIn;
  bool wantRemoteDeletion = false;
  // The answer of offlineMode. While it is false the outbox step of the follow-up returns before
  // it asks for Pending.
  bool offline = false;
  // The answer of queueOffline: true makes AddQSO return -1 for a lost connection, false makes it
  // hand the insert's error to the page.
  bool park = false;
  std::map<std::string, std::int64_t> entities;  // callsign -> dxcc
  std::optional<std::int64_t> rank;

  explicit Neighbours(Journal& j) : journal(j) {}

  // The line is written before the throw, so a step that fails still shows in the journal. The
  // detail is joined with one space, and an empty detail leaves the bare step name.
  void note(const std::string& step, const std::string& detail = "") {
    journal.Add(detail.empty() ? step : step + " " + detail);
    if (step == throwIn) throw std::runtime_error("boom in " + step);
  }

  void applyOwnStationLocation(qso::QSO& q, const profile::Profile&) override {
    note("applyOwnStationLocation");
    // Filled only when empty, like the real defaults. A 14 in the stored contact therefore also
    // shows that the profile had no zone to give.
    if (!q.my_cq_zone) q.my_cq_zone = 14;
  }
  void applyDXCCNumber(qso::QSO&) override { note("applyDXCCNumber"); }
  void applyULSCounty(qso::QSO&) override { note("applyULSCounty"); }
  // The flag appears in the journal only when set, so the bare step name expected after AddQSO
  // stands for a call with force false.
  bool applyClublogException(qso::QSO&, bool force) override {
    note("applyClublogException", force ? "forced" : "");
    return false;
  }
  void refineDistrictZones(qso::QSO&) override { note("refineDistrictZones"); }
  void applySolar(qso::QSO& q) override {
    note("applySolar");
    // Set without looking at the old value. Reading 150 back from the log shows that this step ran
    // before the insert.
    q.sfi = 150;
  }
  // Writes nothing to the journal, so tests that compare the whole journal do not see these
  // lookups. Zero means that no entity is known for the call.
  std::int64_t entityOfCallsign(std::string_view call) override {
    auto it = entities.find(std::string(call));
    return it == entities.end() ? 0 : it->second;
  }
  std::optional<std::int64_t> mostWantedRank(std::int64_t) override { return rank; }

  void noteLiveQSO() override { note("noteLiveQSO"); }
  // Runs after the insert, so q.id is already the new one. AddQSO passes its own contact by
  // reference and copies it for the follow-up later, which is how the key set here reaches
  // queueAwardRefs as "with recording". A throw from note leaves extras untouched.
  void saveQSORecording(qso::QSO& q) override {
    note("saveQSORecording", std::to_string(q.id));
    if (!q.extras) q.extras.emplace();
    (*q.extras)["APP_KARVEX_RECORDING"] = "rec.wav";
  }
  void materializeAwardRefs(const qso::QSO& q) override {
    std::string rec = q.extras && q.extras->contains("APP_KARVEX_RECORDING") ? " with recording" : "";
    note("materializeAwardRefs", std::to_string(q.id) + " " + q.band + rec);
  }
  void queueAwardRefs(const qso::QSO& q) override {
    std::string rec = q.extras && q.extras->contains("APP_KARVEX_RECORDING") ? " with recording" : "";
    note("queueAwardRefs", std::to_string(q.id) + " " + q.band + rec);
  }
  void dropAwardSnapshot() override { note("dropAwardSnapshot"); }
  void OnQSOLogged(std::int64_t id, const std::shared_ptr<qso::Repo>&) override {
    note("OnQSOLogged", std::to_string(id));
  }
  void recordDueUploads(std::int64_t id, const std::shared_ptr<qso::Repo>&) override {
    note("recordDueUploads", std::to_string(id));
  }
  bool remoteDeletionWanted() override { return wantRemoteDeletion; }
  // Every callsign is followed by a space, so the expected lines end in one: "deleteRemoteCopies
  // DL1AAA ". A contact still found in the log adds "(still in log)" and makes the comparison
  // fail.
  void deleteRemoteCopies(std::span<const qso::QSO> deleted, const std::string&) override {
    std::string detail;
    for (const auto& q : deleted) {
      // Each copy is asked for only once its contact is gone from the log.
      bool stillThere = logbook && logbook->GetByID(q.id).has_value();
      detail += q.callsign + (stillThere ? "(still in log) " : " ");
    }
    note("deleteRemoteCopies", detail);
  }
  void maybeAutoSendEQSL(const qso::QSO& q) override { note("maybeAutoSendEQSL", std::to_string(q.id)); }
  bool present() override { return true; }
  // Twelve characters are enough to see the record's first field: "<CALL:6>" takes eight and
  // leaves "DL1A" of the call.
  void EmitLoggedADIF(const std::string& adif) override { note("EmitLoggedADIF", adif.substr(0, 12)); }
  // The journal line joins the call, the error text and the name of the shared logbook, so one
  // comparison covers all that AddQSO handed over.
  bool queueOffline(const Error& e, const qso::QSO& q, const std::string& logbook) override {
    note("queueOffline", q.callsign + " " + e.text + " for " + logbook);
    return park;
  }
  bool offlineMode() override {
    note("offlineMode");
    return offline;
  }
  // A fixed count above zero, so a follow-up that gets this far always goes on to
  // replayOfflineQueue.
  Result<std::int64_t> Pending() override {
    note("Pending");
    return 2;
  }
  void replayOfflineQueue() override { note("replayOfflineQueue"); }
};

// An App on a data folder of its own, its page events in the journal; the
// hooks go in once it has started.
struct Running : apptest::PageOps {
  // The order of the members matters: they are destroyed from the last to the first, so the App
  // goes before the journal its events write to and before the folder its databases lie in.
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  Journal journal;
  std::unique_ptr<App> app;
  std::shared_ptr<Neighbours> hooks = std::make_shared<Neighbours>(journal);

  Running() {
    fs::create_directories(data);
    apptest::LogPath();  // the log stays in a folder of its own
    app = std::make_unique<App>(data.string());
    // Events that the App sends on its own account are dropped, as their timing would disturb
    // exact comparisons. The others become lines such as "event qso:logged 1", with the payload as
    // JSON text.
    app->events.Attach([this](const std::string& name, const Json& payload) {
      if (apptest::Unprompted(name)) return;
      journal.Add("event " + name + " " + payload.dump());
    });
    app->RegisterOperations(table);
  }
  ~Running() {
    // Background tasks use the App and write to the journal, so they must be finished before
    // either is destroyed.
    if (app) app->tasks.Drain();
  }

  void start() {
    // The ASSERT below leaves only this function when it fails; the calling test runs on with the
    // failure recorded.
    apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
    app->tasks.Drain();  // the first build of the worked set
  }
  // plugHooks puts the recorder in place of every neighbouring subsystem.
  void plugHooks() {
    // One recorder serves all the seams, so the calls of different subsystems land in one journal
    // in their true order. Call this after start(): it replaces the hooks in use and reads the
    // open logbook. Whatever is logged earlier goes through the real subsystems.
    app->hooks.refData = hooks;
    app->hooks.live = hooks;
    app->hooks.recordings = hooks;
    app->hooks.awards = hooks;
    app->hooks.uploads = hooks;
    app->hooks.qslCards = hooks;
    app->hooks.udp = hooks;
    app->hooks.outbox = hooks;
    // The store in use at this moment. A later useLogbook does not change it, so a test that
    // switches logbooks must set it again before it relies on "(still in log)".
    hooks->logbook = app->openLogbook->qso.load();
    journal.Clear();  // from here on the journal tells only what follows
  }

  // Sends the contact through the page operation and waits for its follow-up, so the caller finds
  // the journal, the labels and the worked set complete. An answer that is not a number becomes 0,
  // which the callers' checks for an id above zero catch.
  std::int64_t log(const Json& qso) {
    Json id = call("AddQSO", Json::array({qso}));
    app->tasks.Drain();
    return id.is_number() ? id.get<std::int64_t>() : 0;
  }
  std::int64_t count() { return call("CountQSO").get<std::int64_t>(); }
  // saveActive stores changed fields of the active profile.
  void saveActive(const std::function<void(profile::Profile&)>& change) {
    // Works on a copy of the active profile; nothing changes in the program until Save stores it.
    // Without an active profile the function ends here.
    auto p = app->profiles->Active();
    ASSERT_TRUE(p) << p.error().text;
    change(*p);
    ASSERT_TRUE(app->profiles->Save(*p));
  }
};

Json contact(const std::string& call, const std::string& start, const std::string& band = "20m",
             const std::string& mode = "SSB") {
  return Json{{"callsign", call}, {"qso_date", start}, {"band", band}, {"mode", mode}};
}

// Gives a start time relative to the real clock, for statistics that count back from now.
// Fractions of a second are cut off, which makes the time at most one second older than asked.
std::string isoMinutesAgo(int minutes) {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::minutes(minutes);
  return qso::FormatRFC3339(std::chrono::time_point_cast<qso::Time::duration>(t));
}

// ---- Without a logbook. ---------------------------------------------------------------

TEST(LogbookOps, WithoutALogbookEveryOperationSaysSoAndNothingIsEmitted) {
  Running r;  // never started: no logbook
  // start() is not called here, so the test hands over the window itself and takes it back before
  // the objects go.
  r.app->ctx.store(&r.window);
  // The arguments are well formed for every operation, so the one error expected comes from the
  // absent logbook and not from the check of the arguments.
  const std::vector<std::pair<std::string, Json>> failing = {
      {"AddQSO", Json::array({contact("DL1ABC", "2024-05-01T10:00:00Z")})},
      {"ListQSO", Json::array({Json::object()})},
      {"CountQSO", Json::array()},
      {"GetLogbookRevision", Json::array()},
      {"ListQSOFiltered", Json::array({Json::object()})},
      {"CountQSOFiltered", Json::array({Json::object()})},
      {"GetQSO", Json::array({1})},
      {"UpdateQSO", Json::array({Json{{"id", 1}, {"callsign", "DL1ABC"}}})},
      {"DeleteQSO", Json::array({1})},
      {"DeleteQSOs", Json::array({Json::array({1, 2})})},
      {"DeleteAllQSO", Json::array()},
      {"WorkedBefore", Json::array({"DL1ABC", 0})},
  };
  for (const auto& [name, args] : failing) EXPECT_EQ(r.callError(name, args), "db not initialized") << name;
  // These two answer with an empty result instead of an error, and the list of filter fields needs
  // no logbook at all.
  EXPECT_EQ(r.call("FindDuplicates", Json::array({5})), Json::array());
  EXPECT_EQ(r.call("GetQSORate"), Json::parse(R"({"last10":0,"last60":0,"team_last10":0,"team_last60":0})"));
  EXPECT_THAT(r.call("FilterFields"), Contains("callsign"));
  r.app->tasks.Drain();
  EXPECT_THAT(r.journal.Lines(), IsEmpty());
  r.app->ctx.store(nullptr);
}

// ---- Start-up. -----------------------------------------------------------------------------

TEST(LogbookStartup, OpensTheDefaultLogbookAndBuildsTheWorkedSet) {
  // The constructor makes only the data folder. That leaves room to write a logbook file before
  // start() opens it, and to close this handle first.
  Running r;
  {
    // A logbook left from an earlier run.
    auto handle = db::Open((r.data / "logbook.db").string());
    ASSERT_TRUE(handle) << handle.error().text;
    qso::QSO q;
    q.callsign = "K1ABC";
    q.band = "20m";
    q.mode = "FT8";
    ASSERT_TRUE(qso::Repo(*handle).Add(q));
    (*handle)->Close();
  }
  // Made before the start, so that the line written while the logbook is connected falls into its
  // range.
  apptest::LogTail tail;
  r.start();
  ASSERT_TRUE(r.app->openLogbook->qso.load());
  ASSERT_TRUE(r.app->openLogbook->logDb.load());
  EXPECT_EQ(fs::path(r.app->openLogbook->logDb.load()->Path()).filename(), "logbook.db");
  EXPECT_EQ(r.app->openLogbook->dbBackend, "sqlite");
  EXPECT_EQ(r.count(), 1);
  EXPECT_THAT(tail.Lines(), Contains("startup: logbook backend = sqlite"));
  // Asks the set itself, not an operation that might build it on demand. The entry must come from
  // the build that the start put on the task pool and start() waited for.
  EXPECT_TRUE(r.app->logbook->wcbm.Worked("K1ABC", "20m", "FT8"));
}

// The statistics of a logbook that has grown since they were gathered are
// gathered again once the start is done, beside the first pages.
TEST(LogbookStartup, RefreshesStaleStatisticsOnTheTaskPool) {
  Running r;
  // Hides the helper of the same name: this one makes a qso::QSO for the store, not the JSON of
  // the page.
  auto contact = [](int i) {
    qso::QSO q;
    q.callsign = fmt::format("K{}ABC", i);
    q.band = "20m";
    q.mode = "FT8";
    return q;
  };
  {
    auto handle = db::Open((r.data / "logbook.db").string());
    ASSERT_TRUE(handle) << handle.error().text;
    ASSERT_TRUE(qso::Repo(*handle).Add(contact(0)));
    ASSERT_TRUE(qso::EnsureIndexes(**handle));  // gathered for one contact
    // Two more contacts after the statistics were gathered for one, so the stored figures are out
    // of date when the program opens the file.
    for (int i = 1; i < 3; ++i) ASSERT_TRUE(qso::Repo(*handle).Add(contact(i)));
    (*handle)->Close();
  }
  r.start();  // drains the task pool
  // SQLite begins the stat text of an index with its number of rows, which is what Int reads here.
  // 3 means gathered again; 1 would be the figure from before the start. Rows without an index are
  // skipped because their text describes the table alone.
  auto analysed = r.app->openLogbook->logDb.load()->QueryRow(
      "SELECT stat FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1");
  ASSERT_TRUE(analysed) << analysed.error().text;
  EXPECT_EQ(analysed->Int(0), 3);
  EXPECT_EQ(r.count(), 3);
}

// ---- AddQSO: completing the record. --------------------------------------------------

TEST(AddQSO, AContactWithOnlyCallStartBandAndModeGetsTheStationFields) {
  Running r;
  r.start();
  // The values differ between fields wherever they can, so that two fields filled from each
  // other's source would show. The CQ zone is left out on purpose of the list: it must come from
  // the reference data.
  r.saveActive([](profile::Profile& p) {
    p.callsign = "F4ABC";
    p.operator_call = "F4OPR";
    p.owner_callsign = "F4OWN";
    p.op_name = "Jean";
    p.my_grid = "JN18EU";
    p.my_country = "France";
    p.my_state = "IDF";
    p.my_county = "Paris";
    p.my_street = "1 rue X";
    p.my_city = "Paris";
    p.my_postal_code = "75001";
    p.my_sota_ref = "F/AB-001";
    p.my_pota_ref = "FR-0001";
    p.my_rig = "Profile rig";
    p.my_antenna = "Profile antenna";
    p.my_dxcc = 227;
    p.my_itu_zone = 27;
    p.my_lat = 48.85;
    p.my_lon = 2.35;
    p.tx_power = 100;
  });
  // The station carries 500 W against the profile's 100. The band default gives a contact its rig
  // and antenna names only, so the check further down expects 100.
  Json station = r.call("SaveOperatingStation", Json::array({{{"name", "IC-7610"}, {"tx_pwr", 500}}}));
  // The antenna is the default on 20m alone. The first contact takes its station and antenna names
  // from here, and the one on 40m finds no default and falls back to the profile.
  r.call("SaveOperatingAntenna",
         Json::array({{{"station_id", station["id"]},
                       {"name", "Hexbeam"},
                       {"bands", Json::array({{{"band", "20m"}, {"is_default", true}}})}}}));
  // Plugged in after the profile and the station are stored, so only the contacts below meet the
  // recorder.
  r.plugHooks();

  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z", "20m"));
  ASSERT_GT(id, 0);
  Json got = r.call("GetQSO", Json::array({id}));
  EXPECT_EQ(got["station_callsign"], "F4ABC");
  EXPECT_EQ(got["operator"], "F4OPR");
  EXPECT_EQ(got["extras"]["OWNER_CALLSIGN"], "F4OWN");
  EXPECT_EQ(got["my_name"], "Jean");
  EXPECT_EQ(got["my_grid"], "JN18eu");  // the locator in its usual case
  EXPECT_EQ(got["my_country"], "France");
  EXPECT_EQ(got["my_state"], "IDF");
  EXPECT_EQ(got["my_cnty"], "Paris");
  EXPECT_EQ(got["my_street"], "1 rue X");
  EXPECT_EQ(got["my_city"], "Paris");
  EXPECT_EQ(got["my_postal_code"], "75001");
  EXPECT_EQ(got["my_sota_ref"], "F/AB-001");
  EXPECT_EQ(got["my_pota_ref"], "FR-0001");
  EXPECT_EQ(got["my_rig"], "IC-7610");  // the band's default station and antenna
  EXPECT_EQ(got["my_antenna"], "Hexbeam");
  EXPECT_EQ(got["tx_pwr"], 100);  // the profile's power, not the station's
  EXPECT_EQ(got["my_dxcc"], 227);
  EXPECT_EQ(got["my_itu_zone"], 27);
  EXPECT_EQ(got["my_cq_zone"], 14);  // from the reference data, after the profile
  EXPECT_EQ(got["my_lat"], 48.85);
  EXPECT_EQ(got["sfi"], 150);
  // The built-in QSL defaults.
  EXPECT_EQ(got["qsl_sent"], "N");
  EXPECT_EQ(got["lotw_sent"], "R");
  EXPECT_EQ(got["eqsl_rcvd"], "N");
  EXPECT_EQ(got["clublog_qso_upload_status"], "R");
  EXPECT_EQ(got["qrzcom_qso_download_status"], "N");

  // A band without a default takes the profile's rig and antenna.
  Json forty = r.call("GetQSO", Json::array({r.log(contact("DL1ABC", "2024-05-01T11:00:00Z", "40m"))}));
  EXPECT_EQ(forty["my_rig"], "Profile rig");
  EXPECT_EQ(forty["my_antenna"], "Profile antenna");
}

// The station fields as typed into a profile (" k1aaa ", "fn42ab") reach
// every contact in their one form: saved through the page, and from a row an
// older version stored as typed.
TEST(AddQSO, StationFieldsOfTheProfileAreNormalised) {
  Running r;
  r.start();
  // The first half goes the way of the page: SaveProfile already answers with the fields in their
  // normal form, and the contact repeats them.
  Json active = r.call("GetActiveProfile");
  active["callsign"] = " k1aaa ";
  active["operator"] = "k1bbb ";
  active["my_grid"] = "fn42AB";
  Json saved = r.call("SaveProfile", Json::array({active}));
  EXPECT_EQ(saved["callsign"], "K1AAA");
  EXPECT_EQ(saved["my_grid"], "FN42ab");
  Json got = r.call("GetQSO", Json::array({r.log(contact("DL1ABC", "2024-05-01T10:00:00Z"))}));
  EXPECT_EQ(got["station_callsign"], "K1AAA");
  EXPECT_EQ(got["operator"], "K1BBB");
  EXPECT_EQ(got["my_grid"], "FN42ab");

  ASSERT_TRUE(
      r.app->db->Exec("UPDATE station_profiles SET callsign = ' w1xyz ', my_grid = 'fn31pr' WHERE is_active = 1"));
  // The statement above wrote to the table without passing through Save. The row still holds "
  // w1xyz " when the contact is filled, so the expected W1XYZ can only come from normalising the
  // active profile at that point.
  got = r.call("GetQSO", Json::array({r.log(contact("DL1ABC", "2024-05-01T11:00:00Z"))}));
  EXPECT_EQ(got["station_callsign"], "W1XYZ");
  EXPECT_EQ(got["my_grid"], "FN31pr");
}

TEST(AddQSO, FieldsThePageFilledAreKept) {
  Running r;
  r.start();
  r.saveActive([](profile::Profile& p) {
    p.callsign = "F4ABC";
    p.operator_call = "F4OPR";
    p.owner_callsign = "F4OWN";
    p.my_grid = "JN18EU";
    p.my_rig = "Profile rig";
    p.tx_power = 100;
  });
  // Every value below differs from the profile's, so a default written over a filled field would
  // be noticed.
  Json page = contact("DL1ABC", "2024-05-01T10:00:00Z");
  page["station_callsign"] = "TM4ABC";
  page["operator"] = "F5XYZ";
  page["my_grid"] = "IN88";
  page["my_rig"] = "FT-817";
  page["tx_pwr"] = 5;
  page["qsl_sent"] = "Y";
  page["extras"] = {{"OWNER_CALLSIGN", "TM4OWN"}};
  // The id and the labels are not the page's to set. AddQSO clears both before the insert, and the
  // first contact of a new log gets a small id of its own, not 777.
  page["id"] = 777;
  page["award_refs"] = R"({"X":"Y"})";
  Json got = r.call("GetQSO", Json::array({r.log(page)}));
  EXPECT_EQ(got["station_callsign"], "TM4ABC");
  EXPECT_EQ(got["operator"], "F5XYZ");
  EXPECT_EQ(got["my_grid"], "IN88");
  EXPECT_EQ(got["my_rig"], "FT-817");
  EXPECT_EQ(got["tx_pwr"], 5);
  EXPECT_EQ(got["qsl_sent"], "Y");
  EXPECT_EQ(got["extras"]["OWNER_CALLSIGN"], "TM4OWN");
  EXPECT_NE(got["id"], 777);
  // The labels are the program's own, written after logging.
  EXPECT_NE(got.value("award_refs", ""), R"({"X":"Y"})");
}

// ---- AddQSO: order, events and follow-up. ----------------------------------------------

TEST(AddQSO, StepsRunInOrderAndTwoEventsCarryTheNewID) {
  Running r;
  r.start();
  r.plugHooks();
  // Needed for the last two lines of the expected journal: with offlineMode false the follow-up
  // would stop after asking it.
  r.hooks->offline = true;
  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z", "20m", "CW"));
  ASSERT_GT(id, 0);
  const std::string n = std::to_string(id);
  // ElementsAre allows no further line and no other order. The order is stable because the
  // follow-up is handed to the task pool only after the first event, and it runs its own steps one
  // after the other on one thread. The second event is its own.
  EXPECT_THAT(r.journal.Lines(),
              ElementsAre("applyOwnStationLocation", "applyDXCCNumber", "applyULSCounty", "applyClublogException",
                          "refineDistrictZones", "applySolar", "recordDueUploads " + n, "noteLiveQSO",
                          "saveQSORecording " + n,
                          "event qso:logged " + n,
                          // the background follow-up, with the recording's name on its copy
                          "queueAwardRefs " + n + " 20m with recording", "OnQSOLogged " + n,
                          "maybeAutoSendEQSL " + n, "EmitLoggedADIF <CALL:6>DL1A", "event qso:logged " + n,
                          "offlineMode", "Pending", "replayOfflineQueue"));
  // The contact was added to the set as soon as it was stored. The journal above has no
  // dropAwardSnapshot, so the set was not rebuilt from the log for it.
  EXPECT_TRUE(r.app->logbook->wcbm.Worked("DL1ABC", "20m", "CW"));
  EXPECT_THAT(r.journal.Matching("event qso:logged"), ElementsAre("event qso:logged " + n, "event qso:logged " + n));
}

TEST(AddQSO, WithoutWaitingContactsTheOutboxIsNotReplayed) {
  Running r;
  r.start();
  r.plugHooks();
  r.log(contact("DL1ABC", "2024-05-01T10:00:00Z"));
  EXPECT_THAT(r.journal.Lines(), Contains("offlineMode"));
  EXPECT_THAT(r.journal.Lines(), Not(Contains("Pending")));
}

TEST(AddQSO, AFailingFollowUpStepLeavesTheOthersRunning) {
  Running r;
  r.start();
  r.plugHooks();
  // The second step of the follow-up, so that the steps after it, from the eQSL card on, show
  // whether the failure stopped them.
  r.hooks->throwIn = "OnQSOLogged";
  apptest::LogTail tail;
  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z"));
  ASSERT_GT(id, 0);
  EXPECT_THAT(r.journal.Lines(), Contains(StartsWith("maybeAutoSendEQSL")));
  // One event from AddQSO itself and one from the follow-up, whose event step comes after the
  // failing one.
  EXPECT_THAT(r.journal.Matching("event qso:logged").size(), 2u);
  EXPECT_THAT(tail.Lines(), Contains(HasSubstr("boom in OnQSOLogged")));
}

TEST(AddQSO, ABlankCallIsRefusedAndNothingFollows) {
  Running r;
  r.start();
  r.plugHooks();
  EXPECT_EQ(r.callError("AddQSO", Json::array({contact("   ", "2024-05-01T10:00:00Z")})), "empty callsign");
  r.app->tasks.Drain();
  EXPECT_EQ(r.count(), 0);
  // Only steps that belong after an insert are ruled out. The filling steps are not looked at, so
  // this test holds whether or not they ran before the refusal.
  for (const auto& line : r.journal.Lines()) {
    EXPECT_THAT(line, Not(StartsWith("event")));
    EXPECT_THAT(line, Not(StartsWith("saveQSORecording")));
    EXPECT_THAT(line, Not(StartsWith("queueOffline")));  // not a lost connection
    EXPECT_THAT(line, Not(StartsWith("OnQSOLogged")));
    EXPECT_THAT(line, Not(StartsWith("recordDueUploads")));
  }
}

TEST(AddQSO, AFaultWhileFillingIsCaughtAndLogged) {
  Running r;
  r.start();
  r.plugHooks();
  // This step comes before the insert, so AddQSO has no id yet when it catches the exception and
  // answers with an error. The next test throws after the insert and expects the id instead.
  r.hooks->throwIn = "applyULSCounty";
  apptest::LogTail tail;
  EXPECT_EQ(r.callError("AddQSO", Json::array({contact("DL1ABC", "2024-05-01T10:00:00Z")})),
            "internal error while logging: boom in applyULSCounty");
  r.app->tasks.Drain();
  EXPECT_EQ(r.count(), 0);
  EXPECT_THAT(r.journal.Matching("event"), IsEmpty());
  auto lines = tail.Lines();
  // The stack follows in the same entry, its line breaks escaped.
  const std::string head = "PANIC in AddQSO: boom in applyULSCounty\\n";
  // The stack differs from run to run, so the entry is found by its beginning and then only has to
  // be longer than that beginning.
  auto panic = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); });
  ASSERT_NE(panic, lines.end());
  EXPECT_GT(panic->size(), head.size());
}

TEST(AddQSO, AFaultAfterTheInsertStillAnswersTheID) {
  Running r;
  r.start();
  r.plugHooks();
  // Thrown once the row is stored. An error here would make the operator log the contact a second
  // time, so the new id is the answer; the event and the follow-up, which come later in AddQSO,
  // are skipped.
  r.hooks->throwIn = "saveQSORecording";
  apptest::LogTail tail;
  // Calls the operation directly, since the helper log() would turn an answer that is not a number
  // into 0 and hide it.
  Json id = r.call("AddQSO", Json::array({contact("DL1ABC", "2024-05-01T10:00:00Z")}));
  r.app->tasks.Drain();
  ASSERT_TRUE(id.is_number());
  EXPECT_GT(id.get<std::int64_t>(), 0);
  EXPECT_EQ(r.count(), 1);
  EXPECT_THAT(tail.Lines(), Contains(StartsWith("PANIC in AddQSO: boom in saveQSORecording\\n")));
}

TEST(AddQSO, ASlowInsertIsLogged) {
  struct Case {
    std::chrono::milliseconds took;
    std::string written;  // empty: nothing logged
  };
  // The limit is two seconds and must be exceeded: 2000 ms is silent and 2345 ms is written. 61500
  // ms shows the form with minutes, 1m1.5s.
  for (const Case& c : {Case{2345ms, "2.345s"}, Case{2000ms, ""}, Case{61500ms, "1m1.5s"}}) {
    Running r;
    r.start();
    int calls = 0;
    const auto base = std::chrono::steady_clock::now();
    // insertContact reads the clock just before and just after the store's Add. The first reading
    // gives base and every later one base plus took, so the measured time is exactly took without
    // any waiting.
    r.app->steadyNow = [&] { return base + (calls++ == 0 ? 0ms : c.took); };
    apptest::LogTail tail;
    r.log(contact("dl1abc", "2024-05-01T10:00:00Z", "20m", "FT8"));
    if (!c.written.empty()) {
      EXPECT_THAT(tail.Lines(),
                  Contains("log: SLOW qso insert took " + c.written + " (call=dl1abc band=20m mode=FT8)"));
    } else {
      EXPECT_THAT(tail.Lines(), Not(Contains(HasSubstr("SLOW"))));
    }
  }
}

// A logbook whose connection is gone: every statement fails as a lost link does.
std::shared_ptr<db::DB> unreachableLogbook() {
  // The connector fails each time, so no server is needed. The kind ConnLost is what matters:
  // AddQSO offers a contact to the outbox only for a lost connection, and returns any other error
  // to the page.
  return std::make_shared<db::DB>(
      "mysql", []() -> Result<std::unique_ptr<db::Conn>> { return Fail("connection refused", ErrorKind::ConnLost); },
      db::PoolLimits{});
}

TEST(AddQSO, ALostConnectionParksTheContactInTheOutbox) {
  Running r;
  r.start();
  r.plugHooks();
  // Puts the store, the backend and the shared name in place together, as a real switch does. The
  // name is what the parked contact is filed under, and it is expected again at the end of the
  // queueOffline line.
  r.app->openLogbook->useLogbook({unreachableLogbook(), "mysql", "db1:3306/logbook"});
  r.hooks->park = true;
  EXPECT_EQ(r.call("AddQSO", Json::array({contact("DL1ABC", "2024-05-01T10:00:00Z")})), -1);
  r.app->tasks.Drain();
  EXPECT_THAT(r.journal.Matching("queueOffline"),
              ElementsAre("queueOffline DL1ABC insert qso: connection refused for db1:3306/logbook"));
  // A parked contact has no row and no id, so nothing that needs one may run, and the page must
  // not be told that it was logged.
  for (const char* never : {"event", "noteLiveQSO", "saveQSORecording", "materializeAwardRefs", "queueAwardRefs",
                            "recordDueUploads", "OnQSOLogged", "EmitLoggedADIF"}) {
    EXPECT_THAT(r.journal.Matching(never), IsEmpty()) << never;
  }
  // The worked set takes a contact only after a successful insert.
  EXPECT_FALSE(r.app->logbook->wcbm.Worked("DL1ABC", "20m", "SSB"));

  // When the outbox does not take it, the page gets the insert's error.
  r.hooks->park = false;
  EXPECT_EQ(r.callError("AddQSO", Json::array({contact("DL1ABC", "2024-05-01T10:00:00Z")})),
            "insert qso: connection refused");
}

// A key that is no ADIF field name would break the contact's record wherever
// it is written as ADIF, the outbox file first: it is refused before the
// contact is filled, stored or parked, and so is such an edit.
TEST(AddQSO, ExtrasKeysMustBeADIFFieldNames) {
  Running r;
  r.start();
  // Stored while the log still works, for the second half of the test, which edits it.
  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z"));
  r.plugHooks();
  auto logbook = r.app->openLogbook->qso.load();
  // With an unreachable store and an outbox that accepts, a key that slipped past the check would
  // be parked and answered with -1. The expected error therefore shows that the check comes first.
  r.app->openLogbook->qso = std::make_shared<qso::Repo>(unreachableLogbook());
  r.hooks->park = true;
  // EOR and EOH end a record and a header in ADIF, in either case of letters. The other keys hold
  // a colon, a space or angle brackets, which have a meaning of their own in an ADIF tag or cannot
  // stand in a field name.
  for (std::string key : {"EOR", "eoh", "A:B", "MY FIELD", "A<B>"}) {
    Json q = contact("DL2XYZ", "2024-05-01T11:00:00Z");
    q["extras"] = Json{{"MY_FISTS", "123"}, {key, "x"}};
    EXPECT_EQ(r.callError("AddQSO", Json::array({q})), "invalid extras key " + Quote(key) + ": not an ADIF field name");
  }
  r.app->tasks.Drain();
  EXPECT_THAT(r.journal.Lines(), IsEmpty()) << "nothing filled, parked or announced";

  // The working store comes back, so the edits below succeed or fail by their keys alone.
  r.app->openLogbook->qso = logbook;
  Json edited = r.call("GetQSO", Json::array({id}));
  edited["extras"] = Json{{"EOR", "x"}};
  EXPECT_EQ(r.callError("UpdateQSO", Json::array({edited})), "invalid extras key \"EOR\": not an ADIF field name");
  // The refused edit left the row as it was, without extras.
  EXPECT_FALSE(r.call("GetQSO", Json::array({id})).contains("extras"));
  // Application fields and names in lower case are accepted, and they come back spelled as they
  // were sent.
  edited["extras"] = Json{{"APP_KARVEX_X", "1"}, {"my_fists", "2"}};
  r.call("UpdateQSO", Json::array({edited}));
  EXPECT_EQ(r.call("GetQSO", Json::array({id}))["extras"], edited["extras"]);
}

// A number the page sends for a whole-number argument or member must be one:
// 6.99 is not contact 6, and 1e30 Hz is no frequency to store.
TEST(LogbookOps, FractionalOrHugeNumbersAreRefusedNotTruncated) {
  Running r;
  r.start();
  std::int64_t a = r.log(contact("DL1AAA", "2024-05-01T10:00:00Z"));
  std::int64_t b = r.log(contact("DL1BBB", "2024-05-01T10:01:00Z"));
  // Cut to a whole number this would be the id of the first contact. The count of 2 further down
  // shows that neither that contact nor any other was deleted.
  const double near_a = static_cast<double>(a) + 0.99;
  EXPECT_EQ(r.callError("DeleteQSO", Json::array({near_a})),
            "DeleteQSO: invalid arguments: argument 1: " + Json(near_a).dump() +
                " is not a whole number");
  // One bad element refuses the whole list, so the valid id beside it is not deleted either. The
  // message counts arguments from 1 and list elements from 0.
  EXPECT_THAT(r.callError("DeleteQSOs", Json::array({Json::array({a, b + 0.5})})), HasSubstr("argument 1[1]: "));
  EXPECT_EQ(r.count(), 2);

  Json q = contact("DL2XYZ", "2024-05-01T11:00:00Z");
  // Too large for a 64-bit integer; the value after it fits but has a fraction. The two cases have
  // messages of their own, and neither contact is stored.
  q["freq_hz"] = 1e30;
  EXPECT_THAT(r.callError("AddQSO", Json::array({q})), HasSubstr("freq_hz: 1e+30 is out of range"));
  q["freq_hz"] = 14074000.5;
  EXPECT_THAT(r.callError("AddQSO", Json::array({q})), HasSubstr("freq_hz: 14074000.5 is not a whole number"));
  EXPECT_EQ(r.count(), 2);
  EXPECT_THAT(r.callError("ListQSO", Json::array({Json{{"limit", 10.5}}})), HasSubstr("limit: 10.5 is not a whole number"));
  // A whole number, yet too large for the type of this argument, so the range is checked as well
  // as the fraction.
  EXPECT_THAT(r.callError("FindDuplicates", Json::array({1e12})), HasSubstr("argument 1: 1000000000000.0 is out of range"));
}

// A contact logged before the page's lookup answered carries no entity: the
// country file gives it one, so it still counts for DXCC, WAZ and WAC. What
// the page sent stands.
TEST(AddQSO, AContactWithoutAnEntityTakesTheCountryFilesAndASentOneStands) {
  Running r;
  r.start();
  // A fixed country file, so the expected entities and zones do not depend on a downloaded one.
  // The recorder is not plugged in here: the real reference data does the filling.
  r.app->refdata->SetCountryFile(refdata::testdata::TestCty());
  struct Case {
    std::string call;
    Json sent;  // members added to the contact
    std::string country;
    // Null stands for a member that the answer leaves out.
    Json dxcc, cqz, ituz, cont;
  };
  // The first two calls take everything from the country file. For I1AAA the sent country gives
  // the number 248, but the zones stay empty: a contact that has an entity is not completed from
  // its call. DL6BBB keeps the sent 248 although its call belongs to entity 230.
  const std::vector<Case> cases = {
      {"DL5AAA", Json::object(), "Fed. Rep. of Germany", 230, 14, 28, "EU"},
      {"EA8AA", Json::object(), "Canary Islands", 29, 33, 36, "AF"},
      {"I1AAA", Json{{"country", "Italy"}}, "Italy", 248, nullptr, nullptr, nullptr},
      {"DL6BBB", Json{{"dxcc", 248}}, "", 248, nullptr, nullptr, nullptr},
      {"ZX9ZZ", Json::object(), "", nullptr, nullptr, nullptr, nullptr},  // no entity holds the call
  };
  int minute = 0;
  for (const Case& c : cases) {
    // Each contact gets a minute of its own, 10:00, 10:01 and so on, so no two of them share a
    // start time.
    Json q = contact(c.call, fmt::format("2024-05-01T10:{:02}:00Z", minute++));
    q.update(c.sent);
    Json got = r.call("GetQSO", Json::array({r.log(q)}));
    // Asks contains first, because operator[] on a Json that is not const would add the missing
    // member.
    auto member = [&](const char* key) { return got.contains(key) ? got[key] : Json(nullptr); };
    EXPECT_EQ(got.value("country", ""), c.country) << c.call;
    EXPECT_EQ(member("dxcc"), c.dxcc) << c.call;
    EXPECT_EQ(member("cqz"), c.cqz) << c.call;
    EXPECT_EQ(member("ituz"), c.ituz) << c.call;
    EXPECT_EQ(member("cont"), c.cont) << c.call;
  }
}

// The strip and the editor cannot save a band that does not hold the
// frequency; without a frequency, or with a band of the user's own, they can.
TEST(AddQSO, ABandThatDoesNotHoldTheFrequencyIsRefusedOnAddAndUpdate) {
  Running r;
  r.start();
  Json q = contact("DL1AAA", "2024-05-01T10:00:00Z", "20m");
  // 7.155 MHz lies in 40m, so the message can name the right band. 15 MHz lies between bands,
  // which gives the other wording.
  q["freq_hz"] = 7155000;
  EXPECT_EQ(r.callError("AddQSO", Json::array({q})), "band 20m does not hold 7.155 MHz (40m does)");
  q["freq_hz"] = 15000000;
  EXPECT_EQ(r.callError("AddQSO", Json::array({q})), "band 20m does not hold 15 MHz (no band does)");
  EXPECT_EQ(r.count(), 0);

  q["freq_hz"] = 14074000;
  std::int64_t id = r.log(q);
  ASSERT_GT(id, 0);
  Json edited = r.call("GetQSO", Json::array({id}));
  // Capitals on purpose: the message says 40m, so the band is compared without regard to case. The
  // stored row must still hold 20m after the refusal.
  edited["band"] = "40M";
  EXPECT_EQ(r.callError("UpdateQSO", Json::array({edited})), "band 40m does not hold 14.074 MHz (20m does)");
  EXPECT_EQ(r.call("GetQSO", Json::array({id}))["band"], "20m");

  // Edits that must pass: 14350000 is the upper edge of 20m and belongs to it, and a frequency of
  // 0 counts as none. The band is stored as spelled, "20M" included.
  for (const auto& [band, hz] : std::vector<std::pair<std::string, Json>>{
           {"40m", 7155000}, {"20M", 14350000}, {"13cm", 0}, {"submm", 300000000000}}) {
    edited["band"] = band;
    edited["freq_hz"] = hz;
    r.call("UpdateQSO", Json::array({edited}));
    EXPECT_EQ(r.call("GetQSO", Json::array({id}))["band"], band) << band;
  }
  // Without any freq_hz there is nothing to compare the band with.
  Json free = contact("DL2AAA", "2024-05-01T11:00:00Z", "40m");
  EXPECT_GT(r.log(free), 0);
}

// A profile switch closes the logbook it leaves while contacts are being
// logged on other threads: each contact is stored (in one logbook or the
// other), none refused because its logbook closed under it.
TEST(AddQSO, ContactsLoggedWhileProfilesSwitchAreAllStored) {
  Running r;
  r.start();
  std::vector<std::int64_t> profiles;
  std::vector<std::string> files;
  for (const char* name : {"Home", "Portable"}) {
    profile::Profile p;
    p.name = name;
    ASSERT_TRUE(r.app->profiles->Save(p));
    // Each profile gets a SQLite file of its own, read again at the end of the test. Save has
    // filled in p.id by the time SetDB uses it.
    files.push_back((r.tmp / (std::string(name) + ".db")).string());
    ASSERT_TRUE(r.app->profiles->SetDB(p.id, {"sqlite", "", 0, "", "", "", files.back()}));
    profiles.push_back(p.id);
  }
  // Done before the threads start. Otherwise the first contacts could go to the default logbook,
  // which the count at the end does not read.
  ASSERT_TRUE(r.app->profileSvc->ActivateProfile(profiles[0]));

  constexpr int kLoggers = 4;
  constexpr int kEach = 150;
  // Tells the switching thread when to stop, so switches go on for as long as contacts are being
  // logged, however fast the machine is.
  std::atomic<int> loggersLeft{kLoggers};
  std::mutex mu;
  std::vector<std::string> refused;
  {
    // The jthreads are joined when this scope ends, so everything after it reads the shared lists
    // without a lock.
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      // Starts at 1 because profile 0 is already active: the sequence 1, 0, 1, 0 makes every
      // activation a real change of logbook.
      for (int i = 1; loggersLeft.load() > 0; ++i) {
        auto switched = r.app->profileSvc->ActivateProfile(profiles[i % 2]);
        EXPECT_TRUE(switched) << switched.error().text;
      }
    });
    for (int t = 0; t < kLoggers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          qso::QSO q;
          // The thread and the running number make each call unique, such as L2N17, so a lost or
          // doubled contact can be told from the others.
          q.callsign = fmt::format("L{}N{}", t, i);
          q.band = "20m";
          q.mode = "CW";
          auto id = r.app->logbook->AddQSO(q);
          // An id of -1 would mean a parked contact. It counts as refused here, since no
          // connection is lost in this test.
          if (!id || *id <= 0) {
            std::lock_guard lock(mu);
            refused.push_back(q.callsign + ": " + (id ? std::to_string(*id) : id.error().text));
          }
        }
        --loggersLeft;
      });
    }
  }
  r.app->tasks.Drain();
  EXPECT_THAT(refused, IsEmpty());

  // Every contact is in one of the two logbooks, once.
  std::map<std::string, int> stored;
  for (const auto& file : files) {
    auto handle = db::Open(file);
    ASSERT_TRUE(handle) << handle.error().text;
    // Counts how often each call occurs over both files, because a contact may be in either one.
    ASSERT_TRUE((*handle)->Query("SELECT callsign FROM qso", {}, [&](const db::Row& row) -> Status {
      ++stored[row.Text(0)];
      return {};
    }));
    (*handle)->Close();
  }
  // 4 threads with 150 contacts each make 600 different calls: fewer would mean a loss. The loop
  // below rules out the opposite fault, a contact stored once in each logbook by a repeated
  // insert.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kLoggers * kEach));
  for (const auto& [call, times] : stored) EXPECT_EQ(times, 1) << call;
}

// ---- Editing and deleting. -------------------------------------------------------------

TEST(UpdateQSO, StoresTheEditThenDoesTheAwardBookkeeping) {
  Running r;
  r.start();
  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z", "20m", "CW"));
  r.plugHooks();
  Json edited = r.call("GetQSO", Json::array({id}));
  edited["band"] = "17m";
  r.call("UpdateQSO", Json::array({edited}));
  // The worked set is rebuilt on the task pool, so it must be waited for before it is asked below.
  r.app->tasks.Drain();
  EXPECT_EQ(r.call("GetQSO", Json::array({id}))["band"], "17m");
  // The label step is called with 17m, the band after the edit, and comes after the old award
  // snapshot is dropped.
  EXPECT_THAT(r.journal.Lines(), ElementsAre("dropAwardSnapshot", "materializeAwardRefs " + std::to_string(id) + " 17m"));
  // The worked set was rebuilt from the log: the old band is gone.
  EXPECT_TRUE(r.app->logbook->wcbm.Worked("DL1ABC", "17m", "CW"));
  EXPECT_FALSE(r.app->logbook->wcbm.Worked("DL1ABC", "20m", "CW"));

  // An id that is not in the log.
  edited["id"] = id + 100;
  EXPECT_EQ(r.callError("UpdateQSO", Json::array({edited})), "sql: no rows in result set");
  r.app->tasks.Drain();
  EXPECT_EQ(r.journal.Lines().size(), 2u);  // no bookkeeping after a failed update
}

TEST(DeleteQSO, TheLocalDeletionComesFirstThenTheRemoteCopies) {
  Running r;
  r.start();
  std::int64_t a = r.log(contact("DL1AAA", "2024-05-01T10:00:00Z"));
  std::int64_t b = r.log(contact("DL1BBB", "2024-05-01T10:01:00Z"));
  std::int64_t c = r.log(contact("DL1CCC", "2024-05-01T10:02:00Z"));
  std::int64_t d = r.log(contact("DL1DDD", "2024-05-01T10:03:00Z"));
  r.plugHooks();
  r.hooks->wantRemoteDeletion = true;

  r.call("DeleteQSO", Json::array({a}));
  // The third id does not exist. It is passed over without an error, the answer counts the two
  // real deletions, and the remote step hears of those two only.
  EXPECT_EQ(r.call("DeleteQSOs", Json::array({Json::array({b, c, c + 1000})})), 2);
  // One remote request for each operation, with all its contacts. Neither line says "(still in
  // log)", so each row was gone before its remote copy was asked for.
  EXPECT_THAT(r.journal.Lines(), ElementsAre("deleteRemoteCopies DL1AAA ", "deleteRemoteCopies DL1BBB DL1CCC "));
  EXPECT_EQ(r.count(), 1);

  // A contact that is not there: the store's not-found error, nothing remote.
  EXPECT_EQ(r.callError("DeleteQSO", Json::array({a})), "sql: no rows in result set");
  // An empty list is no error and causes no remote request.
  EXPECT_EQ(r.call("DeleteQSOs", Json::array({Json::array()})), 0);
  EXPECT_EQ(r.journal.Lines().size(), 2u);

  // Remote deletion off: nothing asked.
  r.hooks->wantRemoteDeletion = false;
  r.call("DeleteQSO", Json::array({d}));
  EXPECT_EQ(r.journal.Lines().size(), 2u);
  EXPECT_EQ(r.count(), 0);
}

TEST(DeleteQSO, AFailedLocalDeletionAsksNothingRemotely) {
  Running r;
  r.start();
  std::int64_t a = r.log(contact("DL1AAA", "2024-05-01T10:00:00Z"));
  r.plugHooks();
  r.hooks->wantRemoteDeletion = true;
  // Deletions of this row are refused by the database.
  ASSERT_TRUE(r.app->openLogbook->logDb.load()->ExecScript(
      "CREATE TRIGGER keep BEFORE DELETE ON qso BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  // Only the beginning of the message is compared, as the database's own text follows it. The
  // trigger aborts the statement, so the row stays and the count remains 1.
  EXPECT_THAT(r.callError("DeleteQSO", Json::array({a})), StartsWith("delete qso " + std::to_string(a) + ": "));
  EXPECT_THAT(r.callError("DeleteQSOs", Json::array({Json::array({a})})), StartsWith("delete qsos: "));
  EXPECT_THAT(r.journal.Matching("deleteRemoteCopies"), IsEmpty());
  EXPECT_EQ(r.count(), 1);
}

TEST(DeleteAllQSO, EmptiesTheLogWithoutRemoteDeletion) {
  Running r;
  r.start();
  r.log(contact("DL1AAA", "2024-05-01T10:00:00Z"));
  r.log(contact("DL1BBB", "2024-05-01T10:01:00Z"));
  r.plugHooks();
  // Switched on so that the empty journal means something: emptying the log asks for no remote
  // deletion even when single deletions would.
  r.hooks->wantRemoteDeletion = true;
  EXPECT_EQ(r.call("DeleteAllQSO"), 2);
  EXPECT_EQ(r.count(), 0);
  EXPECT_THAT(r.journal.Lines(), IsEmpty());
}

// ---- Reading, duplicates, worked before, rate. ----------------------------------------

TEST(LogbookOps, ListsCountsAndRevisionPassTheStoreThrough) {
  Running r;
  r.start();
  // USB and LSB, three minutes apart on one band, are meant to be found as duplicates of each
  // other: both count as SSB there.
  std::int64_t a = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z", "20m", "USB"));
  std::int64_t b = r.log(contact("DL1ABC", "2024-05-01T10:03:00Z", "20m", "LSB"));
  r.log(contact("K1ABC", "2024-05-02T10:00:00Z", "40m", "CW"));
  // The number of contacts and then the highest id. The third contact follows directly after b,
  // which makes "3:" and b + 1.
  EXPECT_EQ(r.call("GetLogbookRevision"), "3:" + std::to_string(b + 1));
  EXPECT_EQ(r.call("ListQSO", Json::array({{{"callsign", "DL1"}}})).size(), 2u);
  Json filter = {{"conditions", Json::array({{{"field", "band"}, {"op", "eq"}, {"value", "40m"}}})}};
  EXPECT_EQ(r.call("CountQSOFiltered", Json::array({filter})), 1);
  EXPECT_EQ(r.call("ListQSOFiltered", Json::array({filter}))[0]["callsign"], "K1ABC");
  // A condition on an unknown field is an error; ignoring it would return more contacts than were
  // asked for.
  EXPECT_EQ(r.callError("ListQSOFiltered", Json::array({{{"conditions", Json::array({{{"field", "nope"}, {"op", "eq"}}})}}})),
            "unknown filter field \"nope\"");
  EXPECT_EQ(r.callError("GetQSO", Json::array({9999})), "scan qso: sql: no rows in result set");

  // The window is five minutes, so 10:00 and 10:03 fall together. K1ABC has no partner and forms
  // no group. The older contact comes first within a group.
  Json groups = r.call("FindDuplicates", Json::array({5}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["key"], "DL1ABC|20m|SSB|0");
  EXPECT_EQ(groups[0]["qsos"][0]["id"], a);
  EXPECT_EQ(groups[0]["qsos"][1]["id"], b);
}

// What the page gets: contacts with their members in record order, and
// always valid UTF-8, also when a stored text holds bytes that are not (a row
// written by another program, a file read in another code page).
TEST(LogbookOps, AnswersKeepTheRecordOrderAndAreValidUTF8) {
  Running r;
  r.start();
  std::int64_t id = r.log(contact("DL1ABC", "2024-05-01T10:00:00Z"));
  auto logDb = r.app->openLogbook->logDb.load();
  ASSERT_TRUE(logDb);
  // The cast lets SQLite store the bytes as text without checking them, which the program's own
  // way of storing a contact is not asked to do here.
  ASSERT_TRUE(logDb->Exec("UPDATE qso SET name = CAST(X'436166812E' AS TEXT), extras_json = NULL WHERE id = ?", {id}));

  for (const char* op : {"ListQSOFiltered", "ListQSO"}) {
    // Looks at the raw text of the answer, not at parsed JSON: nlohmann::json sorts the members of
    // an object by name, so their order would be lost after parsing.
    auto answer = r.table.Answer(op, Json::array({Json::object()}));
    ASSERT_TRUE(answer) << op << ": " << answer.error();
    std::string text = std::move(*answer).Text();
    SCOPED_TRACE(op + std::string(" ") + text);
    Json rows = Json::parse(text);  // throws on bytes that are not UTF-8
    ASSERT_EQ(rows.size(), 1u);
    // The byte that is not valid UTF-8 becomes one replacement character, and the letters and the
    // full stop around it are kept.
    EXPECT_EQ(rows[0]["name"], "Caf\uFFFD.");
    EXPECT_TRUE(text.starts_with(R"([{"id":)" + std::to_string(id) + R"(,"callsign":"DL1ABC","qso_date":)"));
    // The offset of a member in the text, found by its quoted name and colon. With one contact in
    // the log each name is looked up in a single record.
    auto at = [&](std::string_view member) { return text.find(fmt::format(R"("{}":)", member)); };
    EXPECT_LT(at("qso_date_off"), at("band"));
    EXPECT_LT(at("mode"), at("name"));
    EXPECT_LT(at("name"), at("created_at"));
    EXPECT_LT(at("created_at"), at("updated_at"));
  }
  auto one = r.table.Answer("GetQSO", Json::array({id}));
  ASSERT_TRUE(one);
  EXPECT_EQ(Json::parse(std::move(*one).Text())["name"], "Caf\uFFFD.");
  auto stats = r.table.Answer("GetLogStats", Json::array());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_TRUE(std::move(*stats).Text().starts_with(R"({"total":1,"unique_calls":1,)"));
}

TEST(LogbookOps, WorkedBeforeChoosesTheEntityAndTheMostWantedRank) {
  Running r;
  r.start();
  Json dl = contact("DL2OLD", "2024-05-01T10:00:00Z");
  dl["dxcc"] = 230;
  dl["country"] = "Germany";
  r.log(dl);
  r.plugHooks();
  // The only call the recorder can place. Every other call gets entity 0 from it.
  r.hooks->entities["DL1NEW"] = 230;

  struct Case {
    std::string call;
    std::int64_t dxcc;
    std::optional<std::int64_t> rank;
    std::string setting;
    Json wantDXCC;  // null: left out
    Json wantRank;
  };
  // A dxcc of 0 asks for the entity of the call, and -1 leaves the entity out even for a call that
  // could be placed. The rank appears only when there is an entity, the setting is on and the rank
  // is above zero.
  const Case cases[] = {
      {"DL1NEW", 0, std::nullopt, "1", 230, nullptr},  // entity from the country file
      {"ZZ9ZZZ", 0, 17, "1", nullptr, nullptr},        // unresolvable: asked with 0, no entity part
      {"DL1NEW", 0, 17, "1", 230, 17},
      {"DL1NEW", 0, 17, "0", 230, nullptr},  // rank off
      {"DL1NEW", 0, 0, "1", 230, nullptr},   // not ranked
      {"DL1NEW", -1, 17, "1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " " + std::to_string(c.dxcc) + " " + c.setting);
    r.hooks->rank = c.rank;
    r.app->setSetting("clublog.most_wanted", c.setting);
    Json w = r.call("WorkedBefore", Json::array({c.call, c.dxcc}));
    EXPECT_EQ(w.contains("dxcc") ? w["dxcc"] : Json(nullptr), c.wantDXCC);
    EXPECT_EQ(w.contains("mw_rank") ? w["mw_rank"] : Json(nullptr), c.wantRank);
    // Zero although the log holds a contact with entity 230: the count is about the call, not
    // about its entity.
    EXPECT_EQ(w["count"], 0);
  }
  // Lower case finds DL2OLD all the same. The recorder knows no entity for this call, and the name
  // is the country stored with the contact.
  Json found = r.call("WorkedBefore", Json::array({"dl2old", 0}));
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["dxcc_name"], "Germany");
}

TEST(LogbookOps, QSORateCountsTheActiveOperatorAndTheTeam) {
  Running r;
  r.start();
  // Contacts sent without an operator take this one from the profile, which makes them the active
  // operator's own.
  r.saveActive([](profile::Profile& p) { p.operator_call = "F4OPR"; });
  r.log(contact("DL1AAA", isoMinutesAgo(5)));
  r.log(contact("DL1BBB", isoMinutesAgo(30)));
  Json other = contact("DL1CCC", isoMinutesAgo(2));
  other["operator"] = "F5TEAM";
  r.log(other);
  r.log(contact("DL1DDD", isoMinutesAgo(90)));
  // The own contacts are 5, 30 and 90 minutes old, which gives 1 within ten minutes and 2 within
  // sixty. The team adds the one from 2 minutes ago, for 2 and 3. The one from 90 minutes ago is
  // outside both spans.
  EXPECT_EQ(r.call("GetQSORate"), Json::parse(R"({"last10":1,"last60":2,"team_last10":2,"team_last60":3})"));

  // Without an active profile the contacts without an operator are the own.
  ASSERT_TRUE(r.app->db->Exec("UPDATE station_profiles SET is_active = 0"));
  ASSERT_TRUE(r.app->openLogbook->logDb.load()->Exec("UPDATE qso SET operator = '' WHERE callsign = 'DL1AAA'"));
  // Only DL1AAA has no operator now, so the own figures are 1 and 1: DL1BBB still carries F4OPR
  // and drops out of the hour. The team's figures do not depend on the operator and stay the same.
  EXPECT_EQ(r.call("GetQSORate"), Json::parse(R"({"last10":1,"last60":1,"team_last10":2,"team_last60":3})"));
}

}  // namespace
}  // namespace karvex::app
