// The online logbooks inside the program: the accounts saved in the doubled
// key form, the upload manager re-armed from the stored accounts after a
// save, a profile switch and the unlocking of the passphrase, and deleted
// contacts withdrawn from the services that can delete them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "extsvc/http.h"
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
    auto id = app->qso.load()->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
  bool present(std::int64_t id) { return app->qso.load()->GetByID(id).has_value(); }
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
  const std::int64_t id = r.app->qso.load()->Add(q).value();

  Json before = r.call("GetSlotStats");
  EXPECT_EQ(before["dxcc_worked"], 1);
  EXPECT_EQ(before["dxcc_confirmed"], 0);

  apptest::Journal journal;
  r.app->events.Attach([&](const std::string& name, const Json& payload) {
    if (name.starts_with("qslmgr:")) journal.Add(name + " " + payload.dump());
  });
  r.call("DownloadConfirmations", Json::array({"lotw", false, "last"}));
  ASSERT_TRUE(journal.WaitFor(R"(qslmgr:done {"total":1,"uploaded":1})")) << fmt::format("{}", journal.Lines());
  EXPECT_EQ(r.app->qso.load()->GetByID(id)->lotw_rcvd_date, "20240305");
  Json after = r.call("GetSlotStats");
  EXPECT_EQ(after["dxcc_worked"], 1);
  EXPECT_EQ(after["dxcc_confirmed"], 1);
  EXPECT_EQ(after["slots_confirmed"], 1);
  EXPECT_EQ(r.callError("DownloadConfirmations", Json::array({"nothing", false, ""})), "<no error>");
  ASSERT_TRUE(journal.WaitFor(R"(qslmgr:done {"total":0,"uploaded":0})"));
}

}  // namespace
}  // namespace karvex::app
