/*
 * Runs the service over a real settings database in a temporary directory, calling it both
 * directly and through the operation table. The Club Log tests go from no manager to an installed
 * one, then through a failed and a successful download against a local HTTPS stub, and through the
 * start-up refresh. The last test installs a country file after the lookup chain was made and
 * checks that lookups, derived fields and the page operation pick it up.
 */
#include "refdata/service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"
#include "refdata/service/testdata.h"
#include "testsupport/http_stub.h"

namespace karvex::refdata {
namespace {

using qso::testdata::At;
using ::testing::StartsWith;
using Json = nlohmann::json;

// A service over a real settings database scoped to profile 1, its log
// lines kept.
struct Fixture {
  // Declaration order matters: members are destroyed in reverse, so the table and the service go
  // before the store, the log and the switch that the callbacks use, and the directory goes last.
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  bool withStore = true;
  std::vector<std::string> log;
  Service svc{Service::Context{[this] { return withStore ? store : nullptr; },
                               [this](const std::string& line) { log.push_back(line); }}};
  bridge::OperationTable table;

  Fixture() {
    store->SetProfile(1);
    svc.RegisterOperations(table);
  }
  // Runs before any member is destroyed, so the database is closed while its directory object
  // still exists.
  ~Fixture() { handle->Close(); }

  Json call(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    EXPECT_TRUE(r) << op << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    return r ? "<no error>" : r.error();
  }
};

TEST(ReferenceService, ClublogOverrideFollowsTheProfileSetting) {
  Fixture f;
  qso::QSO q;
  q.callsign = "Q1AB";
  q.qso_date = At(2020, 6, 1);

  // No manager yet: nothing, forced or not.
  EXPECT_FALSE(f.svc.applyClublogException(q, true));
  f.svc.StartClublog(testdata::LoadedClublog(f.dir.path()));

  // Each setting is tried on a fresh copy of q, because a successful call fills in fields such as
  // country and dxcc.
  qso::QSO off = q;
  EXPECT_FALSE(f.svc.applyClublogException(off, false));
  EXPECT_EQ(off.country, "");
  EXPECT_TRUE(f.svc.applyClublogException(off, true));
  EXPECT_EQ(off.country, "Dem. Rep. Of The Congo");

  ASSERT_TRUE(f.store->Set("clublog.cty_exceptions", "yes"));  // only "1" turns it on
  qso::QSO yes = q;
  EXPECT_FALSE(f.svc.applyClublogException(yes, false));

  f.call("SetClublogCtyEnabled", Json::array({true}));
  EXPECT_EQ(f.store->Get("clublog.cty_exceptions").value(), "1");
  qso::QSO on = q;
  EXPECT_TRUE(f.svc.applyClublogException(on, false));
  EXPECT_EQ(on.dxcc, 414);

  f.call("SetClublogCtyEnabled", Json::array({false}));
  EXPECT_EQ(f.store->Get("clublog.cty_exceptions").value(), "0");
}

TEST(ReferenceService, ClublogPageOperations) {
  Fixture f;
  // The helper returns a plain json object, which sorts its keys, so this text is alphabetical and
  // not in the order written by to_json.
  EXPECT_EQ(f.call("GetClublogCtyInfo").dump(), R"({"count":0,"date":"","enabled":false,"loaded":false})");
  EXPECT_EQ(f.callError("DownloadClublogCty"), "clublog not initialized");

  // Turning it on loads the cached file when nothing is loaded yet.
  karvex::testing::WriteFile(f.dir / "clublog_cty.xml.gz", clublog::testdata::Gzip(clublog::testdata::FixtureXML()));
  // Installed before the setting is turned on, because the operation loads nothing without a
  // manager. The key is empty, so the 4 exceptions can come only from the file on disk.
  f.svc.StartClublog(std::make_shared<clublog::Manager>("", f.dir.path().string()));
  f.call("SetClublogCtyEnabled", Json::array({true}));
  EXPECT_EQ(f.call("GetClublogCtyInfo").dump(),
            R"({"count":4,"date":"2024-06-01T12:00:00+00:00","enabled":true,"loaded":true})");

  f.withStore = false;
  EXPECT_EQ(f.callError("SetClublogCtyEnabled", Json::array({true})), "db not initialized");
  // The stored "1" cannot be read without the store, so enabled falls back to false while the
  // operation still answers.
  EXPECT_EQ(f.call("GetClublogCtyInfo")["enabled"], false);
}

TEST(ReferenceService, FailedDownloadKeepsTheFileState) {
  Fixture f;
  karvex::testing::HttpStub stub(karvex::testing::HttpStub::Scheme::Https);
  stub.Answer("/cty.php", karvex::testing::StubAnswer::Status(500));
  ASSERT_TRUE(f.store->SetGlobal("clublog.app_api_key", "0123456789abcdef0123456789abcdef01234567"));
  ASSERT_TRUE(f.store->SetGlobal("clublog.base_url", stub.Url("/")));
  // MakeClublog reads the key and the server address during this call, so both settings must be
  // stored first.
  auto m = f.svc.MakeClublog(f.dir.path().string(), stub.CaFile().string());
  karvex::testing::WriteFile(m->Path(), clublog::testdata::Gzip(clublog::testdata::FixtureXML()));
  ASSERT_TRUE(m->LoadFromDisk());
  f.svc.StartClublog(m);

  EXPECT_EQ(f.callError("DownloadClublogCty"), "clublog HTTP 500");
  EXPECT_EQ(f.call("GetClublogCtyInfo")["count"], 4);
  ASSERT_EQ(stub.Requests().size(), 1u);
  EXPECT_THAT(stub.Requests()[0].target, StartsWith("/cty.php?api="));  // the base's "/" not doubled

  stub.Answer("/cty.php", karvex::testing::StubAnswer::Ok(clublog::testdata::Gzip(
                              R"(<clublog date="new"><exception><call>Q1</call><adif>1</adif></exception></clublog>)")));
  Json fresh = f.call("DownloadClublogCty");
  EXPECT_EQ(fresh["date"], "new");
  // The count goes from 4 to 1: the downloaded set replaces the loaded one and is not added to it.
  EXPECT_EQ(fresh["count"], 1);
}

TEST(ReferenceService, StartUpRefresh) {
  // A fresh cached file: loaded, not fetched, and announced whatever the
  // setting says.
  {
    Fixture f;
    auto m = f.svc.MakeClublog(f.dir.path().string());
    karvex::testing::WriteFile(m->Path(), clublog::testdata::Gzip(clublog::testdata::FixtureXML()));
    f.svc.StartClublog(m);
    ::testing::internal::CaptureStdout();
    f.svc.RefreshClublog({});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Karvex: clublog cty.xml loaded — 4 exceptions (2024-06-01T12:00:00+00:00)\n");
    // Without a key a download attempt would have logged a failure, so the empty log shows that
    // none was made.
    EXPECT_TRUE(f.log.empty());
  }
  // No file and no key: the failure is logged and nothing is announced.
  {
    Fixture f;
    f.svc.StartClublog(f.svc.MakeClublog(f.dir.path().string()));
    ::testing::internal::CaptureStdout();
    f.svc.RefreshClublog({});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(f.log, std::vector<std::string>{"clublog: auto-refresh failed: clublog api key not set"});
  }
}

TEST(ReferenceService, CountryFileAnswersThroughTheService) {
  Fixture f;
  f.svc.StartLookup(f.handle);
  // Taken before the country file is installed and asked again afterwards, which shows that the
  // same manager picks up the later file.
  auto lookup = f.svc.Lookup();
  ASSERT_TRUE(lookup);

  // Before a country file is in use: nothing resolves.
  EXPECT_EQ(lookup->Lookup({}, "K6ABC").error().text, "no lookup provider configured");
  EXPECT_EQ(f.call("ComputeStationInfo", Json::array({"K6ABC", ""}))["dxcc"], 0);
  qso::QSO q;
  q.callsign = "K6ABC";
  EXPECT_FALSE(f.svc.enrichContactedFromCtyForce(q));

  f.svc.SetCountryFile(testdata::TestCty());
  auto r = lookup->Lookup({}, "k6abc");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Source, "cty.dat");
  EXPECT_EQ(r->DXCC, 291);
  // Zone 5 here against 3 below is expected: for K6ABC the lookup chain and the derived fields
  // give different CQ zones.
  EXPECT_EQ(r->CQZ, 5);
  EXPECT_EQ(f.svc.entityOfCallsign("K6ABC"), 291);
  // Only the callsign is passed; the operation accepts a missing locator.
  auto answer = f.table.Answer("ComputeStationInfo", Json::array({"K6ABC"}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::move(*answer).Text(),  // in the record's order
            R"({"country":"United States","dxcc":291,"cqz":3,"ituz":6,"lat":37.6,"lon":-91.87})");
  EXPECT_TRUE(f.svc.enrichContactedFromCtyForce(q));
  EXPECT_EQ(q.cqz, 3);
}

}  // namespace
}  // namespace karvex::refdata
