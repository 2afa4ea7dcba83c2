// The online logbooks inside the program: the accounts saved in the doubled
// key form, the upload manager re-armed from the stored accounts after a
// save, a profile switch and the unlocking of the passphrase, and deleted
// contacts withdrawn from the services that can delete them.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "logbook/qso/repo.h"
#include "online/logbooks/http.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

struct Running : apptest::RunningApp {
  std::string stored(const std::string& key) { return apptest::StoredSetting(*app, key); }
  extsvc::ExternalServices armed() { return app->extsvc->manager()->Config(); }
};

TEST(ExternalServices, SaveArmsTheManagerAndSwitchesFollowTheProfile) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  EXPECT_EQ(r.call("UploadCallsign", Json::array({"eqsl"})), r.app->activeCallsign());

  Json e = r.call("GetExternalServices");
  e["qrz"]["api_key"] = " qrz-key ";
  e["qrz"]["auto_upload"] = true;
  r.call("SaveExternalServices", Json::array({e}));
  EXPECT_EQ(r.stored(scope + scope + "extsvc._set"), "1");
  EXPECT_TRUE(r.armed().qrz.auto_upload);
  EXPECT_EQ(r.armed().qrz.api_key, "qrz-key");
  EXPECT_EQ(r.armed().lotw.upload_mode, "on_close");

  Json other = r.call("SaveProfile", Json::array({{{"name", "Other"}}}));
  r.call("ActivateProfile", Json::array({other["id"]}));
  EXPECT_FALSE(r.armed().qrz.auto_upload) << "the other profile has no account";
}

TEST(ExternalServices, UnlockingThePassphraseRearmsWithTheOpenedSecrets) {
  Running r;
  r.start();
  const std::string scope = r.app->profileScope();
  r.call("SetPassphrase", Json::array({"horse battery"}));
  Json e = r.call("GetExternalServices");
  e["qrz"]["api_key"] = "qrz-key";
  e["qrz"]["auto_upload"] = true;
  r.call("SaveExternalServices", Json::array({e}));
  EXPECT_THAT(r.stored(scope + scope + "extsvc.qrz.api_key"), StartsWith("enc:v1:"));

  r.start();  // the next start is locked: the key reads empty
  EXPECT_EQ(r.armed().qrz.api_key, "");
  r.call("UnlockSecrets", Json::array({"horse battery"}));
  EXPECT_EQ(r.armed().qrz.api_key, "qrz-key");
}

// The online logbooks and the lookups read their accounts again at every
// profile switch and save: while the saved passwords stay locked, each says
// once that it waits, and again only in a later locked streak.
TEST(ExternalServices, ALockedStartSaysOnceInEachLockedStreakThatItWaits) {
  Running r;
  r.start();
  r.call("SetPassphrase", Json::array({"horse battery"}));
  Json e = r.call("GetExternalServices");
  e["qrz"]["api_key"] = "qrz-key";
  r.call("SaveExternalServices", Json::array({e}));
  r.call("SaveLookupSettings", Json::array({{{"qrz_user", "quser"}, {"qrz_password", "pass;word"}}}));
  const std::int64_t first = r.app->profiles->Active()->id;
  const Json other = r.call("SaveProfile", Json::array({{{"name", "Other"}}}));

  apptest::LogTail tail;
  // The log folds a line repeated within a second into a count written
  // later: each such count stands for that many more.
  auto told = [&](std::string_view line) {
    long long n = 0;
    for (const auto& l : tail.Lines()) {
      if (l.find(line) == std::string::npos) continue;
      const auto folded = l.find("(repeated ");
      n += folded == std::string::npos ? 1 : std::atoll(l.c_str() + folded + 10);
    }
    return n;
  };
  auto switchAway = [&] {
    r.call("ActivateProfile", Json::array({other["id"]}));
    r.call("ActivateProfile", Json::array({first}));
  };
  const std::string extsvcLine = "extsvc: qrz: waiting for the saved passwords to be unlocked";
  const std::string lookupLine = "lookup: qrz: waiting for the saved passwords to be unlocked";

  r.start();  // the next start is locked
  for (int i = 0; i < 3; ++i) switchAway();
  EXPECT_EQ(told(extsvcLine), 1) << fmt::format("{}", fmt::join(tail.Lines(), "\n"));
  EXPECT_EQ(told(lookupLine), 1);

  r.call("UnlockSecrets", Json::array({"horse battery"}));
  // Saves read the accounts again: opened, nothing waits.
  r.call("SaveExternalServices", Json::array({r.call("GetExternalServices")}));
  r.call("SaveLookupSettings", Json::array({r.call("GetLookupSettings")}));
  EXPECT_EQ(told(extsvcLine), 1);
  EXPECT_EQ(told(lookupLine), 1);
  // A profile without the passphrase and back locks them again: a new streak.
  // Within a second of the first streak the log holds the repeat back until
  // that second is over, so the count is waited for.
  for (int i = 0; i < 2; ++i) switchAway();
  EXPECT_TRUE(karvex::testing::WaitUntil([&] { return told(extsvcLine) >= 2 && told(lookupLine) >= 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(told(extsvcLine), 2);
  EXPECT_EQ(told(lookupLine), 2);
}

// A running program whose QRZ and Club Log are a loopback stand-in, with
// contacts to delete.
struct Deleting : Running {
  HttpStub stub{HttpStub::Scheme::Https};

  Deleting() {
    start();
    // The clients the deletes make for themselves start from these.
    extsvc::ClientOptions o = extsvc::DefaultClientOptions();
    o.caFile = stub.CaFile();
    o.endpoints.qrz = stub.Url("");
    o.endpoints.clublog = stub.Url("");
    extsvc::SetDefaultClientOptions(o);
    stub.Answer("/api", StubAnswer::Ok("RESULT=OK&COUNT=1"));
    stub.Answer("/delete.php", StubAnswer::Ok("OK"));
  }
  ~Deleting() { extsvc::SetDefaultClientOptions({}); }

  void accounts(bool deleteRemote) {
    extsvc::ExternalServices e = app->extsvc->Load();
    e.delete_remote = deleteRemote;
    e.qrz.api_key = "qrz-key";
    e.clublog.email = "op@example.org";
    e.clublog.password = "pw";
    e.clublog.callsign = "F4ABC";
    ASSERT_TRUE(app->extsvc->Save(e));
  }
  std::int64_t add(const std::string& call, const std::string& qrzLogID) {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + std::chrono::hours(9) + std::chrono::minutes(5);
    q.band = "20m";
    q.mode = "SSB";
    if (!qrzLogID.empty()) q.extras = qso::Extras{{"APP_KARVEX_QRZ_LOGID", qrzLogID}};
    auto id = app->openLogbook->qso.load()->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
  bool present(std::int64_t id) { return app->openLogbook->qso.load()->GetByID(id).has_value(); }
  // The services are asked after the delete has returned.
  bool linesCome(const apptest::LogTail& tail, std::size_t n) {
    return karvex::testing::WaitUntil([&] { return deleteLines(tail).size() >= n; });
  }
  std::vector<std::string> deleteLines(const apptest::LogTail& tail) {
    std::vector<std::string> out;
    for (const auto& l : tail.Lines()) {
      if (l.starts_with("extsvc: ") && l.find("QSO") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

TEST(RemoteDeletes, DeletedContactsAreWithdrawnAfterTheLocalDelete) {
  Deleting d;
  d.accounts(true);
  const std::int64_t a = d.add("W1AW", "777"), b = d.add("K1ABC", ""), c = d.add("DL1XYZ", "999");
  // The services see the contact already gone from the log.
  std::vector<bool> presentWhenAsked;
  const std::map<std::string, std::int64_t> byCall{{"W1AW", a}, {"K1ABC", b}, {"DL1XYZ", c}};
  d.stub.Respond("/delete.php", [&](const karvex::testing::StubRequest& req) {
    presentWhenAsked.push_back(d.present(byCall.at(req.Field("dxcall"))));
    return StubAnswer::Ok("OK");
  });
  apptest::LogTail tail;
  d.call("DeleteQSO", Json::array({a}));
  d.call("DeleteQSOs", Json::array({Json::array({b, 9999, c})}));  // 9999: no such contact, no line
  ASSERT_TRUE(d.linesCome(tail, 6));

  EXPECT_FALSE(d.present(a));
  EXPECT_FALSE(d.present(b));
  EXPECT_FALSE(d.present(c));
  EXPECT_THAT(presentWhenAsked, ElementsAre(false, false, false));
  std::vector<std::string> paths;
  for (const auto& r : d.stub.Requests()) paths.push_back(r.path);
  EXPECT_THAT(paths, ElementsAre("/api", "/delete.php", "/delete.php", "/api", "/delete.php"));
  EXPECT_EQ(d.stub.Requests()[0].Field("LOGIDS"), "777");
  EXPECT_THAT(d.deleteLines(tail),
              ElementsAre(fmt::format("extsvc: QRZ delete of QSO {} (W1AW): RESULT=OK COUNT=1", a),
                          fmt::format("extsvc: Club Log delete of QSO {} (W1AW): OK", a),
                          fmt::format("extsvc: QSO {} (K1ABC) has no QRZ logid — remove it on QRZ.com by hand", b),
                          fmt::format("extsvc: Club Log delete of QSO {} (K1ABC): OK", b),
                          fmt::format("extsvc: QRZ delete of QSO {} (DL1XYZ): RESULT=OK COUNT=1", c),
                          fmt::format("extsvc: Club Log delete of QSO {} (DL1XYZ): OK", c)));
}

TEST(RemoteDeletes, SwitchedOffOrFailingTheLocalDeleteStillHappens) {
  Deleting d;
  d.accounts(false);
  const std::int64_t a = d.add("W1AW", "777");
  d.call("DeleteQSO", Json::array({a}));
  EXPECT_FALSE(d.present(a));
  EXPECT_THAT(d.stub.Requests(), IsEmpty());

  d.accounts(true);  // saved settings apply to the next delete
  d.stub.Answer("/api", StubAnswer::Ok("RESULT=AUTH"));
  d.stub.Answer("/delete.php", StubAnswer::Status(500, "boom"));
  const std::int64_t b = d.add("W1AW", "778");
  apptest::LogTail tail;
  d.call("DeleteQSO", Json::array({b}));
  EXPECT_FALSE(d.present(b));
  ASSERT_TRUE(d.linesCome(tail, 2));
  EXPECT_THAT(d.deleteLines(tail),
              ElementsAre(fmt::format("extsvc: QRZ delete of QSO {} (W1AW) failed: qrz: the logbook key was refused", b),
                          fmt::format("extsvc: Club Log delete of QSO {} (W1AW) failed: clublog: http 500: boom", b)));
}

// A service that does not answer holds its requests up to 20 s each; the
// user's delete has returned long before, and the contacts deleted after it
// are asked in their turn.
TEST(RemoteDeletes, AStallingServiceDoesNotHoldTheDelete) {
  Deleting d;
  d.accounts(true);
  const std::int64_t a = d.add("W1AW", "777"), b = d.add("K1ABC", "778");
  d.stub.Answer("/api", StubAnswer::Stalled());
  apptest::LogTail tail;
  d.call("DeleteQSO", Json::array({a}));
  d.call("DeleteQSOs", Json::array({Json::array({b})}));
  EXPECT_FALSE(d.present(a));
  EXPECT_FALSE(d.present(b));
  ASSERT_TRUE(d.stub.WaitForRequests(1));
  EXPECT_THAT(d.deleteLines(tail), IsEmpty()) << "both deletes returned while QRZ holds the first request";
  d.stub.Answer("/api", StubAnswer::Ok("RESULT=OK&COUNT=1"));
  d.stub.Release();  // the held request gets the stalled answer's empty reply
  ASSERT_TRUE(d.linesCome(tail, 4));
  EXPECT_THAT(d.deleteLines(tail),
              ElementsAre(fmt::format("extsvc: QRZ delete of QSO {} (W1AW) failed: qrz: unexpected reply \"\"", a),
                          fmt::format("extsvc: Club Log delete of QSO {} (W1AW): OK", a),
                          fmt::format("extsvc: QRZ delete of QSO {} (K1ABC): RESULT=OK COUNT=1", b),
                          fmt::format("extsvc: Club Log delete of QSO {} (K1ABC): OK", b)));
}

// The services are asked in the order of the ids given, neither the order
// of the contacts' dates nor that of their numbers.
TEST(RemoteDeletes, AreAskedInTheOrderOfTheIdsGiven) {
  Deleting d;
  d.accounts(true);
  std::vector<std::int64_t> ids;
  for (int day : {3, 1, 2}) {
    qso::QSO q;
    q.callsign = fmt::format("DL{}AA", day);
    q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 3 / day} + std::chrono::hours(9);
    q.band = "20m";
    q.mode = "SSB";
    q.extras = qso::Extras{{"APP_KARVEX_QRZ_LOGID", std::to_string(700 + day)}};
    ids.push_back(d.app->openLogbook->qso.load()->Add(q).value_or(0));
  }
  apptest::LogTail tail;
  d.call("DeleteQSOs", Json::array({Json::array({ids[2], ids[0], ids[1]})}));
  ASSERT_TRUE(d.linesCome(tail, 6));
  std::vector<std::string> asked;
  for (const auto& r : d.stub.Requests()) {
    asked.push_back(r.path == "/api" ? "qrz " + r.Field("LOGIDS") : "clublog " + r.Field("dxcall"));
  }
  EXPECT_THAT(asked, ElementsAre("qrz 702", "clublog DL2AA", "qrz 703", "clublog DL3AA", "qrz 701", "clublog DL1AA"));
}

// A LoTW download in the running program: the run goes on the task pool,
// marks the contact, and the DXCC counters read afresh count it confirmed.
TEST(ConfirmationDownloads, MarkTheLogAndRefreshTheCounters) {
  Running r;
  r.start();
  HttpStub stub{HttpStub::Scheme::Https};
  r.app->httpCaFile = stub.CaFile();
  ASSERT_TRUE(r.app->settings->SetGlobal("extsvc.base.lotw", stub.Url("")));
  stub.Answer("/lotwuser/lotwreport.adi",
              StubAnswer::Ok("<EOH>\n<CALL:5>K1ABC<QSO_DATE:8>20240301<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW"
                             "<QSLRDATE:8>20240305<EOR>\n"));
  Json e = r.call("GetExternalServices");
  e["lotw"]["username"] = "W1AW";
  e["lotw"]["password"] = "lotw pw";
  r.call("SaveExternalServices", Json::array({e}));
  qso::QSO q;
  q.callsign = "K1ABC";
  q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours(12);
  q.band = "20m";
  q.mode = "CW";
  q.dxcc = 291;
  const std::int64_t id = r.app->openLogbook->qso.load()->Add(q).value();

  Json before = r.call("GetSlotStats");
  EXPECT_EQ(before["dxcc_worked"], 1);
  EXPECT_EQ(before["dxcc_confirmed"], 0);

  apptest::Journal journal;
  r.app->events.Attach([&](const std::string& name, const Json& payload) {
    if (name.starts_with("qslmgr:")) journal.Add(name + " " + payload.dump());
  });
  r.call("DownloadConfirmations", Json::array({"lotw", false, "last"}));
  ASSERT_TRUE(journal.WaitFor(R"(qslmgr:done {"total":1,"uploaded":1})")) << fmt::format("{}", journal.Lines());
  EXPECT_EQ(r.app->openLogbook->qso.load()->GetByID(id)->lotw_rcvd_date, "20240305");
  Json after = r.call("GetSlotStats");
  EXPECT_EQ(after["dxcc_worked"], 1);
  EXPECT_EQ(after["dxcc_confirmed"], 1);
  EXPECT_EQ(after["slots_confirmed"], 1);
  EXPECT_EQ(r.callError("DownloadConfirmations", Json::array({"nothing", false, ""})), "<no error>");
  ASSERT_TRUE(journal.WaitFor(R"(qslmgr:done {"total":0,"uploaded":0})"));
}

// ---- A profile switch while a long road of the online logbooks is under way.

// Requests wait at the stub until the test lets them go, so the switch comes
// while the request is under way.
class HeldAnswers {
 public:
  ~HeldAnswers() { Release(); }
  StubAnswer Hold(StubAnswer answer) {
    std::unique_lock lock(mu_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(120), [&] { return released_; });
    return answer;
  }
  bool Arrived(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
};

// Two profiles with a logbook file each, whose contacts carry the same
// numbers, and the services a loopback stand-in.
struct TwoLogbooks : Running {
  HttpStub stub{HttpStub::Scheme::Https};
  HeldAnswers held;
  std::atomic<int> logIDs{2000};
  std::vector<std::int64_t> profiles;
  std::vector<std::string> files;
  apptest::Journal events;

  TwoLogbooks() {
    start();
    for (const char* key : {"extsvc.base.qrz", "extsvc.base.eqsl", "extsvc.base.lotw"}) {
      EXPECT_TRUE(app->settings->SetGlobal(key, stub.Url("")));
    }
    // Started again, trusting the stub: the automatic uploads take the
    // addresses and the authority at the start.
    app.reset();
    app = std::make_unique<App>((tmp / "data").string());
    app->httpCaFile = stub.CaFile();
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    for (const char* name : {"Home", "Portable"}) {
      profile::Profile p;
      p.name = name;
      p.callsign = "W1AW";
      EXPECT_TRUE(app->profiles->Save(p));
      files.push_back((tmp / (std::string(name) + ".db")).string());
      EXPECT_TRUE(app->profiles->SetDB(p.id, {"sqlite", "", 0, "", "", "", files.back()}));
      profiles.push_back(p.id);
    }
    stub.Respond("/api", [this](const karvex::testing::StubRequest&) {
      return held.Hold(StubAnswer::Ok(fmt::format("RESULT=OK&LOGID={}&COUNT=1", ++logIDs)));
    });
    stub.Respond("/qslcard/ImportADIF.cfm",
                 [this](const karvex::testing::StubRequest&) { return held.Hold(StubAnswer::Ok("Result: 1 out of 1 records added")); });
    app->events.Attach([this](const std::string& name, const Json& payload) { events.Add(name + " " + payload.dump()); });
  }
  // Let go before the stub stops: it waits for its answers to be sent.
  ~TwoLogbooks() { held.Release(); }

  void use(std::size_t profile) { ASSERT_TRUE(app->profileSvc->ActivateProfile(profiles[profile])); }
  void accounts(bool automatic) {
    extsvc::ExternalServices e = app->extsvc->Load();
    e.qrz.api_key = "home-key";
    e.qrz.auto_upload = automatic;
    e.qrz.upload_mode = "immediate";
    e.eqsl.username = "W1AW";
    e.eqsl.password = "eqsl pw";
    e.lotw.username = "W1AW";
    e.lotw.password = "lotw pw";
    ASSERT_TRUE(app->extsvc->Save(e));
  }
  qso::QSO contact(const std::string& call) {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours(12);
    q.band = "20m";
    q.mode = "CW";
    q.station_callsign = "W1AW";
    return q;
  }
  std::vector<std::int64_t> log(const std::vector<std::string>& calls) {
    std::vector<std::int64_t> ids;
    for (const auto& call : calls) ids.push_back(app->openLogbook->qso.load()->Add(contact(call)).value_or(0));
    return ids;
  }
  // What a logbook file holds of a contact, read apart from the program.
  std::string read(std::size_t logbook, std::int64_t id) {
    auto handle = db::Open(files[logbook]);
    if (!handle) return handle.error().text;
    auto q = qso::Repo(*handle).GetByID(id);
    (*handle)->Close();
    if (!q) return q.error().text;
    std::string logID;
    if (q->extras && q->extras->contains("APP_KARVEX_QRZ_LOGID")) logID = q->extras->at("APP_KARVEX_QRZ_LOGID");
    return fmt::format("{} qrz={}/{} eqsl={} lotw_rcvd={}", q->callsign, q->qrzcom_qso_upload_status, logID,
                       q->eqsl_sent, q->lotw_rcvd_date);
  }
  std::vector<std::string> sentCalls() {
    std::vector<std::string> out;
    for (const auto& r : stub.Requests()) {
      const std::string adif = r.Field("ADIF").empty() ? r.Field("ADIFData") : r.Field("ADIF");
      const auto at = adif.find("<CALL:");
      if (at == std::string::npos) continue;
      const auto close = adif.find('>', at);
      const std::size_t length = std::stoul(adif.substr(at + 6, close - at - 6));
      out.push_back(adif.substr(close + 1, length));
    }
    return out;
  }
};

// The operator sends three contacts by hand and switches profile while the
// first request is under way: the three contacts of the first logbook go up
// and are marked, the other logbook's contacts of the same numbers are left
// as they were.
TEST(LogbookSwitch, AManualUploadSendsAndMarksTheLogbookItStartedOn) {
  for (const std::string service : {"qrz", "eqsl"}) {
    SCOPED_TRACE(service);
    TwoLogbooks t;
    t.use(1);
    const std::vector<std::int64_t> theirs = t.log({"K1AAA", "K1BBB", "K1CCC"});
    t.use(0);
    t.accounts(false);
    const std::vector<std::int64_t> ids = t.log({"DL1AAA", "DL1BBB", "DL1CCC"});
    ASSERT_EQ(ids, theirs) << "the same numbers in both logbooks";
    std::vector<std::string> before;
    for (std::int64_t id : ids) before.push_back(t.read(1, id));

    t.call("UploadQSOsManual", Json::array({service, ids}));
    ASSERT_TRUE(t.held.Arrived(1));
    t.use(1);
    t.held.Release();
    ASSERT_TRUE(t.events.WaitFor(R"(qslmgr:done {"total":3,"uploaded":3})")) << fmt::format("{}", t.events.Lines());

    EXPECT_THAT(t.sentCalls(), ElementsAre("DL1AAA", "DL1BBB", "DL1CCC"));
    const bool qrz = service == "qrz";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string call = std::vector<std::string>{"DL1AAA", "DL1BBB", "DL1CCC"}[i];
      EXPECT_EQ(t.read(0, ids[i]), qrz ? fmt::format("{} qrz=Y/{} eqsl= lotw_rcvd=", call, 2001 + i)
                                        : fmt::format("{} qrz=/ eqsl=Y lotw_rcvd=", call));
      EXPECT_EQ(t.read(1, ids[i]), before[i]);
    }
  }
}

// An automatic upload whose answer comes after a switch marks the contact it
// sent, in its own logbook.
TEST(LogbookSwitch, AnAutomaticUploadInFlightMarksItsOwnContact) {
  TwoLogbooks t;
  t.use(1);
  const std::int64_t theirs = t.log({"K1AAA", "K1BBB"}).back();
  t.use(0);
  t.accounts(true);
  t.log({"DL1AAA"});
  const std::int64_t id = t.app->logbook->AddQSO(t.contact("DL1BBB")).value_or(0);
  ASSERT_EQ(id, theirs);
  const std::string before = t.read(1, id);
  ASSERT_TRUE(t.held.Arrived(1));
  t.use(1);
  t.held.Release();
  ASSERT_TRUE(t.events.WaitFor(fmt::format(R"(extsvc:uploaded {{"log_id":"2001","qso_id":{},"service":"qrz"}})", id)))
      << fmt::format("{}", t.events.Lines());
  EXPECT_THAT(t.sentCalls(), ElementsAre("DL1BBB"));
  EXPECT_EQ(t.read(0, id), "DL1BBB qrz=Y/2001 eqsl=R lotw_rcvd=");
  EXPECT_EQ(t.read(1, id), before);
}

// A confirmation download whose report comes after a switch confirms the
// contacts of the logbook it began on.
TEST(LogbookSwitch, AConfirmationDownloadConfirmsTheLogbookItStartedOn) {
  TwoLogbooks t;
  t.stub.Respond("/lotwuser/lotwreport.adi", [&t](const karvex::testing::StubRequest&) {
    return t.held.Hold(StubAnswer::Ok("<EOH>\n<CALL:5>K1ABC<QSO_DATE:8>20240301<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW"
                                      "<QSLRDATE:8>20240305<EOR>\n"));
  });
  t.use(1);
  const std::int64_t theirs = t.log({"K1ABC"}).back();
  t.use(0);
  t.accounts(false);
  const std::int64_t id = t.log({"K1ABC"}).back();
  ASSERT_EQ(id, theirs);
  const std::string before = t.read(1, id);
  t.call("DownloadConfirmations", Json::array({"lotw", false, "last"}));
  ASSERT_TRUE(t.held.Arrived(1));
  t.use(1);
  t.held.Release();
  ASSERT_TRUE(t.events.WaitFor(R"(qslmgr:done {"total":1,"uploaded":1})")) << fmt::format("{}", t.events.Lines());
  EXPECT_EQ(t.read(0, id), "K1ABC qrz=/ eqsl= lotw_rcvd=20240305");
  EXPECT_EQ(t.read(1, id), before);
}

}  // namespace
}  // namespace karvex::app
