// The callbacks and page operations of the online logbooks over a real
// settings database and a SQLite logbook, with scripted services and a
// recorder of the page events.
#include "online/logbooks/service.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "online/logbooks/test_timers.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using std::chrono::seconds;

// Today's UTC date as YYYYMMDD, the form in which a marked contact's upload date is compared: 1
// May 2024 gives "20240501". Flooring to whole days drops the time, and the padding keeps the text
// at eight characters.
std::string today() {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// One test's whole setting: two real databases in a temporary directory, the service over them,
// and recorders of its log lines, page events and sent records. Members are built from top to
// bottom, so tmp has to stay above the databases and each database above the store that uses it.
struct Station {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logbookDB = db::Open((tmp / "logbook.db").string()).value();
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logbookDB);
  // Scheduled attempts wait here until the test calls Advance.
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::string profileCall = "F4ABC";
  std::string logbookID = "p3:logbook.db";
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<Json> events;  // {"name": ..., "payload": ...}
  std::vector<std::string> sent;
  std::unique_ptr<AppService> svc;
  bridge::OperationTable table;

  Station() {
    store->SetProfile(3);
    // The empty tqslPaths keeps a TQSL installed on the test machine from showing up in the
    // settings. With spawn left unset, manual upload runs stay on the caller's thread.
    AppService::Deps d{
        .settings = [this] { return store; },
        .logbook = [this] { return repo; },
        .scope = [] { return std::string("p3."); },
        .profileCallsign = [this]() -> Result<std::string> { return profileCall; },
        .logbookInUse = [this] { return LogbookRef{logbookID, repo}; },
        .emit = [this](const std::string& name, const Json& payload) {
          std::lock_guard lock(mu);
          events.push_back({{"name", name}, {"payload", payload}});
        },
        .log = [this](const std::string& line) {
          std::lock_guard lock(mu);
          lines.push_back(line);
        },
        .timers = timers,
        .tqslPaths = {},
    };
    d.uploads[static_cast<std::size_t>(Service::QRZ)] = [this](const UploadCall& c) -> Result<UploadReply> {
      std::lock_guard lock(mu);
      sent.push_back(c.record);
      return UploadReply{true, "9001", ""};
    };
    svc = std::make_unique<AppService>(std::move(d));
    svc->RegisterOperations(table);
  }
  ~Station() {
    // The service goes first because its callbacks use this Station's stores; the databases close
    // only after it is gone.
    svc.reset();
    logbookDB->Close();
    settingsDB->Close();
  }

  // Stores a contact without telling the service; a test that wants the upload passes the returned
  // id to OnQSOLogged. fill runs last, so it can replace any of the defaults.
  std::int64_t log(const std::string& station, auto fill) {
    qso::QSO q;
    q.callsign = "DL2XYZ";
    q.qso_date = qso::testdata::At(2024, 5, 1, 12, 0);
    q.band = "20m";
    q.mode = "SSB";
    q.station_callsign = station;
    fill(q);
    return repo->Add(q).value();
  }
  std::int64_t log(const std::string& station) {
    return log(station, [](qso::QSO&) {});
  }
  // args is the operation's argument list, so {"eqsl"} arrives as a JSON array of one text. A
  // failed operation fails the test but gives null instead of ending it; a test that wants an
  // error uses table.Call directly.
  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
};

TEST(Callbacks, MarkStoresTrimmedLogIDStatusAndDate) {
  Station s;
  std::int64_t id = s.log("W1AW");
  std::int64_t blank = s.log("W1AW");
  std::int64_t cl = s.log("W1AW");
  (void)s.svc->markExtUploaded(s.repo.get(), Service::QRZ, id, " 123 ");
  (void)s.svc->markExtUploaded(s.repo.get(), Service::QRZ, blank, "  ");
  (void)s.svc->markExtUploaded(s.repo.get(), Service::Cloudlog, cl, "55");

  auto q = s.repo->GetByID(id).value();
  EXPECT_EQ(q.extras.value_or(qso::Extras{})["APP_KARVEX_QRZ_LOGID"], "123");
  EXPECT_EQ(q.qrzcom_qso_upload_status, "Y");
  EXPECT_EQ(q.qrzcom_qso_upload_date, today());
  auto b = s.repo->GetByID(blank).value();
  EXPECT_EQ(b.qrzcom_qso_upload_status, "Y");
  // A log id of blanks counts as none: the contact is marked, but no extra is stored.
  EXPECT_FALSE(b.extras && b.extras->contains("APP_KARVEX_QRZ_LOGID"));
  auto c = s.repo->GetByID(cl).value();
  // Cloudlog keeps no status in the contact, so its marking shows only in the log line and the
  // event.
  EXPECT_EQ(c.qrzcom_qso_upload_status, "");
  EXPECT_THAT(s.lines, Contains(fmt::format("extsvc: marked cloudlog QSO {} as sent", cl)));
  ASSERT_EQ(s.events.size(), 3u);
  // The event carries the log id as it was passed, blanks included; only the stored copy is
  // trimmed.
  EXPECT_EQ(s.events[0], (Json{{"name", "extsvc:uploaded"},
                               {"payload", {{"service", "qrz"}, {"qso_id", id}, {"log_id", " 123 "}}}}));
}

TEST(Callbacks, Eligibility) {
  Station s;
  std::int64_t qrzDone = s.log("W1AW", [](qso::QSO& q) { q.qrzcom_qso_upload_status = "y"; });
  std::int64_t lotwWaiting = s.log("W1AW", [](qso::QSO& q) { q.lotw_sent = "n"; });
  std::int64_t lotwEmpty = s.log("W1AW");
  struct Case {
    Service service;
    std::int64_t id;
    bool want;
  };
  // A lower-case "y" counts as sent, but only for QRZ, so Club Log still takes the same contact.
  // LoTW takes the contact set to "n" and refuses the one with an empty status, which Cloudlog
  // accepts. An id that is not in the logbook is refused.
  for (const auto& tc : std::vector<Case>{{Service::QRZ, qrzDone, false},
                                          {Service::Clublog, qrzDone, true},
                                          {Service::LoTW, lotwWaiting, true},
                                          {Service::LoTW, lotwEmpty, false},
                                          {Service::Cloudlog, lotwEmpty, true},
                                          {Service::QRZ, 999999, false}}) {
    EXPECT_EQ(s.svc->extShouldUpload(s.repo.get(), tc.service, tc.id), tc.want) << ServiceName(tc.service) << " " << tc.id;
  }
  // ElementsAre allows exactly one line: the refusals of the empty LoTW status and of the unknown
  // id are silent.
  EXPECT_THAT(s.lines, ElementsAre(fmt::format("extsvc: QSO {} not eligible for qrz \u2014 QRZComUploadStatus already "
                                               "\"y\" (set Confirmations default to N to upload)",
                                               qrzDone)));
}

TEST(Callbacks, CloseUploadIDsFiltersWithTheGuardsCallsign) {
  Station s;
  ExternalServices e;
  e.qrz.force_station_callsign = "W1AW";
  e.eqsl.username = "w1aw";
  ASSERT_TRUE(s.svc->Save(e));
  // W1AW/P matches by its base call W1AW, and the contact without a station callsign passes too,
  // so two of the four contacts are skipped for QRZ.
  std::int64_t mine = s.log("W1AW/P");
  s.log("DL1ABC");
  s.log("DL1ABC");
  std::int64_t none = s.log("");
  EXPECT_THAT(s.svc->closeUploadIDs(s.repo.get(), Service::QRZ), UnorderedElementsAre(mine, none));
  EXPECT_THAT(s.lines, Contains("extsvc: qrz close-upload skipped 2 QSO(s) not matching logbook callsign \"W1AW\""));

  // eQSL: the automatic upload blocks every contact whose base call is not
  // the user name's, so the close list must leave the same ones out, not
  // those of the profile's callsign (F4ABC here).
  std::int64_t profiles = s.log("F4ABC");
  // Three are skipped now: the two DL1ABC contacts and the F4ABC one just added.
  EXPECT_THAT(s.svc->closeUploadIDs(s.repo.get(), Service::EQSL), UnorderedElementsAre(mine, none));
  EXPECT_THAT(s.lines, Contains("extsvc: eqsl close-upload skipped 3 QSO(s) not matching logbook callsign \"W1AW\""));
  EXPECT_THAT(s.svc->closeUploadIDs(s.repo.get(), Service::EQSL), Not(Contains(profiles)));
  EXPECT_THAT(s.svc->closeUploadIDs(s.repo.get(), Service::Cloudlog), IsEmpty());
}

TEST(PageOperations, UploadCallsignAndSettingsRoundTrip) {
  Station s;
  EXPECT_EQ(s.call("UploadCallsign", {"eqsl"}), "F4ABC");
  EXPECT_EQ(s.call("UploadCallsign", {"cloudlog"}), "F4ABC");
  EXPECT_FALSE(s.table.Call("UploadCallsign", {"fax"}));

  Json e = s.call("GetExternalServices");
  EXPECT_EQ(e["clublog"]["callsign"], "F4ABC");
  e["qrz"]["force_station_callsign"] = " w1aw ";
  // Json::array is spelled out because braces around a single JSON value may copy it instead of
  // wrapping it, depending on the compiler.
  s.call("SaveExternalServices", Json::array({e}));
  EXPECT_EQ(s.call("UploadCallsign", {"qrz"}), "W1AW");
  EXPECT_EQ(s.call("GetExternalServices")["qrz"]["force_station_callsign"], "W1AW");
}

TEST(Wiring, LoggedContactGoesUpUnderForcedCallAndIsMarked) {
  Station s;
  // Start comes before Save, so that there is a manager for Save to re-arm.
  s.svc->Start();
  ExternalServices e;
  e.qrz.api_key = "key";
  e.qrz.auto_upload = true;
  e.qrz.force_station_callsign = "W1AW";
  ASSERT_TRUE(s.svc->Save(e));
  EXPECT_THAT(s.lines, Contains("extsvc: auto-upload armed for qrz(immediate)"));

  std::int64_t id = s.log("W1AW/P");
  s.svc->OnQSOLogged(id);
  s.timers->Advance(seconds(0));
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_THAT(s.sent[0], HasSubstr("<STATION_CALLSIGN:4>W1AW"));
  auto q = s.repo->GetByID(id).value();
  EXPECT_EQ(q.station_callsign, "W1AW/P");
  EXPECT_EQ(q.qrzcom_qso_upload_status, "Y");

  // Logged again (a second path reporting it): already marked, not re-sent.
  s.svc->OnQSOLogged(id);
  s.timers->Advance(seconds(0));
  EXPECT_EQ(s.sent.size(), 1u);

  // A failed save leaves the manager's record and the marker as they were.
  struct Refuse : settings::Cipher {
    Result<std::string> Decrypt(std::string_view v) const override { return std::string(v); }
    Result<std::string> Encrypt(std::string_view) const override { return Fail("no key"); }
  };
  // The name arrives with the profile prefix in front, hence ends_with. This key is the first one
  // a save writes, so the refusal comes before auto_upload is reached.
  s.store->SetSensitivePredicate([](std::string_view name) { return name.ends_with("extsvc.qrz.api_key"); });
  s.store->SetAtRest(std::make_shared<Refuse>());
  ExternalServices off = e;
  off.qrz.auto_upload = false;
  EXPECT_FALSE(s.svc->Save(off));
  EXPECT_TRUE(s.svc->manager()->Config().qrz.auto_upload);
}

}  // namespace
}  // namespace karvex::extsvc
