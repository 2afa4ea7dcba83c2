/*
 * Runs the service against a real settings database and a local HTTPS stub, calling page
 * operations through the operation table as the page would. The fixture supplies the service's
 * callbacks, so a test can move the clock, change the callsign or take the store away between two
 * calls. Background work is collected and not run, which lets a test check that it was queued
 * before running it by hand. Results are read from logs, events, recorded requests and JSON.
 */
#include "refdata/lists/service.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::reflists {
namespace {

using namespace std::chrono_literals;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using Json = nlohmann::json;
using Time = Service::Time;

// J: a JSON text as the bridge gives it back (members in name order).
std::string J(const char* text) { return Json::parse(text).dump(); }

// A service over a real settings database scoped to profile 1, every list
// aimed at one HTTPS stub, with its log lines, events and clock kept.
struct Fixture {
  // Declared first and so destroyed last, after the members that use files in it.
  karvex::testing::TempDir dir;
  HttpStub stub{HttpStub::Scheme::Https};
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  // Set to false, the service sees a null store, as it does before start-up has made one.
  bool withStore = true;
  std::string call = "Q1ABC";
  // Midnight UTC on 10 June 2024; the ages and dates expected below are counted from here.
  Time clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 10}};
  std::vector<std::string> log, events;
  std::vector<std::function<void()>> spawned;
  // The callbacks capture the fixture and read its fields at call time, so changing call or clock
  // takes effect on the next operation.
  Service svc{Service::Context{
      [this] { return withStore ? store : nullptr; },
      [this](const std::string& line) { log.push_back(line); },
      [this](std::string_view name) { events.emplace_back(name); },
      [this] { return call; },
      [this](std::function<void()> work) { spawned.push_back(std::move(work)); },
      [this] { return clock; },
      "",
  }};
  bridge::OperationTable table;
  std::string data = (dir / "data").string();

  Fixture() {
    // The feature switches are profile settings, so a profile is chosen before a test writes one.
    store->SetProfile(1);
    // The addresses must be set before a test makes a manager, because the service reads them at
    // that moment.
    EXPECT_TRUE(store->SetGlobal(kMostWantedURLKey, stub.Url("/mostwanted.php")));
    EXPECT_TRUE(store->SetGlobal(kLoTWURLKey, stub.Url("/lotw.csv")));
    EXPECT_TRUE(store->SetGlobal(kScpURLKey, stub.Url("/MASTER.SCP")));
    EXPECT_TRUE(store->SetGlobal(kSolarURLKey, stub.Url("/solarxml.php")));
    std::filesystem::create_directories(data);
    svc.RegisterOperations(table);
  }
  // Closes the database before the members are destroyed, so its file is no longer in use when the
  // folder goes.
  ~Fixture() { handle->Close(); }

  std::string ca() const { return stub.CaFile().string(); }
  // Sets the file's time relative to the fixture's clock, not the real one, so that list ages come
  // out the same on any day.
  void age(const std::string& file, std::chrono::hours h) {
    auto p = std::filesystem::path(data) / file;
    std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(clock - h));
  }
  std::string op(const std::string& name, const Json& args = Json::array()) {
    // Errors come back as text with a prefix, so a single comparison covers success and failure.
    auto r = table.Call(name, args);
    return r ? r->dump() : "error: " + r.error();
  }
  std::size_t asked(const std::string& path) const {
    std::size_t n = 0;
    // Compares the start of the target, so a request with a query string is counted too; each
    // match adds 1.
    for (const auto& r : stub.Requests()) n += r.target.starts_with(path);
    return n;
  }
};

TEST(RefListsService, OperationsWithoutManagers) {
  Fixture f;
  f.withStore = false;
  EXPECT_EQ(f.op("GetClublogMostWantedInfo"), J(R"({"enabled":false,"loaded":false,"callsign":"","date":"","count":0})"));
  // The braces make a JSON array of one element, the argument list of the call.
  EXPECT_EQ(f.op("SetClublogMostWantedEnabled", {true}), "error: db not initialized");
  EXPECT_EQ(f.op("DownloadClublogMostWanted"), "error: clublog not initialized");
  EXPECT_EQ(f.op("LoTWUserInfo", {"Q1ABC"}), J(R"({"is_user":false,"days_ago":-1})"));
  EXPECT_EQ(f.op("GetLoTWUsersStatus"), J(R"({"count":0})"));
  EXPECT_EQ(f.op("DownloadLoTWUsers"), "error: not initialized");
  EXPECT_EQ(f.op("GetScpStatus"), J(R"({"enabled":false,"count":0})"));
  EXPECT_EQ(f.op("SetScpEnabled", {true}), "error: db not initialized");
  EXPECT_EQ(f.op("DownloadScp"), "error: not initialized");
  EXPECT_EQ(f.op("ScpLookup", {"Q1A"}), J(R"({"partial":null,"nplus1":null})"));
  EXPECT_EQ(Json::parse(f.op("GetSolarData"))["ok"], false);
  EXPECT_EQ(f.op("RefreshSolar"), "null");
  // This proves there is no value at all: an optional holding rank 0 would count as true here.
  EXPECT_FALSE(f.svc.mostWantedRank(246));
  qso::QSO q;
  f.svc.applySolar(q);
  EXPECT_FALSE(q.sfi);
}

TEST(RefListsService, MostWantedStartTaskFollowsTheSetting) {
  Fixture f;
  // The server's answer maps rank to entity, while the cache file below maps entity to rank.
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(J(R"({"1":"246","2":"291"})")));
  auto mw = f.svc.MakeMostWanted(f.data, f.ca());
  f.svc.StartMostWanted(mw);

  // Off: nothing at all, not even the cache.
  karvex::testing::WriteFile(mw->Path(), J(R"({"callsign":"Q1ABC","fetched_at":"2024-06-09T12:00:00Z","ranks":{"246":1}})"));
  f.svc.RefreshMostWanted({});
  EXPECT_FALSE(mw->Loaded());
  EXPECT_EQ(f.asked("/mostwanted.php"), 0u);
  // With a manager installed but no table loaded, the rank is 0 and no longer absent.
  EXPECT_EQ(f.svc.mostWantedRank(246), 0);

  // On, with a cache of 12 hours for the same call: installed, no download.
  ASSERT_TRUE(f.store->Set(kMostWantedKey, "1"));
  // The cache is from noon on 9 June and the clock stands at midnight, which gives the 12 hours.
  f.svc.RefreshMostWanted({});
  EXPECT_EQ(f.asked("/mostwanted.php"), 0u);
  EXPECT_EQ(f.svc.mostWantedRank(246), 1);
  EXPECT_EQ(f.log.back(), "clublog most-wanted: loaded 1 entities for Q1ABC (2024-06-09)");

  // Another profile callsign: a download for it.
  f.call = "Q2XYZ";
  f.svc.RefreshMostWanted({});
  // The cached table is still only 12 hours old, so it is the changed callsign that causes this
  // request.
  ASSERT_EQ(f.asked("/mostwanted.php"), 1u);
  EXPECT_EQ(f.stub.Requests().back().target, "/mostwanted.php?api=1&callsign=Q2XYZ");
  EXPECT_EQ(f.op("GetClublogMostWantedInfo"),
            J(R"({"enabled":true,"loaded":true,"callsign":"Q2XYZ","date":"2024-06-10","count":2})"));

  // A failed refresh is logged and keeps the table.
  f.call = "Q3NEW";
  f.stub.Answer("/mostwanted.php", StubAnswer::Status(500));
  f.svc.RefreshMostWanted({});
  // The last line but one, because the task afterwards logs the table it still holds.
  EXPECT_EQ(f.log.at(f.log.size() - 2), "clublog most-wanted: auto-refresh failed: clublog mostwanted HTTP 500");
  EXPECT_EQ(f.svc.mostWantedRank(291), 2);
  EXPECT_EQ(f.op("DownloadClublogMostWanted"), "error: clublog mostwanted HTTP 500");

  // Turning it off keeps the table answering.
  EXPECT_EQ(f.op("SetClublogMostWantedEnabled", {false}), "null");
  EXPECT_EQ(f.store->Get(kMostWantedKey).value(), "0");
  EXPECT_EQ(f.svc.mostWantedRank(291), 2);
}

TEST(RefListsService, MostWantedEnablingLoadsTheCache) {
  Fixture f;
  auto mw = f.svc.MakeMostWanted(f.data, f.ca());
  f.svc.StartMostWanted(mw);
  // The cached callsign differs from the active one, yet enabling loads the ranks, since no
  // callsign is compared on that path.
  karvex::testing::WriteFile(mw->Path(), J(R"({"callsign":"","fetched_at":"2024-06-09T12:00:00Z","ranks":{"246":3}})"));
  EXPECT_EQ(f.op("SetClublogMostWantedEnabled", {true}), "null");
  EXPECT_EQ(f.svc.mostWantedRank(246), 3);
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(J(R"({"1":"246"})")));
  EXPECT_EQ(f.op("DownloadClublogMostWanted"),
            J(R"({"enabled":true,"loaded":true,"callsign":"Q1ABC","date":"2024-06-10","count":1})"));
}

TEST(RefListsService, LoTWStartTaskAndStatus) {
  Fixture f;
  auto lotw = f.svc.MakeLoTWUsers(f.data, f.ca());
  // A cache without any valid line: count 0 but the file's time shows.
  karvex::testing::WriteFile(lotw->Path(), "callsign,date\n");
  // Two hours before the fixture's midnight, hence 22:00 on 9 June in the status below.
  f.age(std::string(lotwusers::kFileName), 2h);
  lotw->loadCache();
  f.svc.StartLoTWUsers(lotw);
  EXPECT_EQ(f.op("GetLoTWUsersStatus"), J(R"({"count":0,"updated":"2024-06-09T22:00:00Z"})"));

  // The start task downloads because the count is 0.
  f.stub.Answer("/lotw.csv", StubAnswer::Ok("Q1ABC,2024-06-01,10:00:00\n"));
  // At two hours old the list would pass the age test, so this download shows that the count is
  // tested as well.
  f.svc.RefreshLoTW({});
  EXPECT_EQ(f.asked("/lotw.csv"), 1u);
  EXPECT_EQ(f.log.back(), "lotwusers: auto-downloaded 1 LoTW users");
  EXPECT_EQ(f.events, std::vector<std::string>{"lotwusers:updated"});
  EXPECT_EQ(f.op("GetLoTWUsersStatus"), J(R"({"count":1,"updated":"2024-06-10T00:00:00Z"})"));
  // The lower-case call finds the upper-case entry; 1 June to 10 June makes 9 days.
  EXPECT_EQ(f.op("LoTWUserInfo", {"q1abc"}), J(R"({"is_user":true,"last_upload":"2024-06-01","days_ago":9})"));

  // A fresh list: no download. A stale one that fails: logged, nothing else.
  f.svc.RefreshLoTW({});
  EXPECT_EQ(f.asked("/lotw.csv"), 1u);
  // One hour past the 24-hour limit, which also moves the date to 11 June, so days_ago becomes 10
  // at the end.
  f.clock += 25h;
  f.stub.Answer("/lotw.csv", StubAnswer::Status(503));
  f.svc.RefreshLoTW({});
  EXPECT_EQ(f.log.back(), "lotwusers: auto-download failed: lotwusers: http 503");
  // Still the one event of the first download; the failure added none.
  EXPECT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.op("DownloadLoTWUsers"), "error: lotwusers: http 503");
  EXPECT_EQ(f.op("LoTWUserInfo", {"Q1ABC"}), J(R"({"is_user":true,"last_upload":"2024-06-01","days_ago":10})"));
}

TEST(RefListsService, ScpSwitchLookupAndDownloads) {
  Fixture f;
  auto list = f.svc.MakeScp(f.data, f.ca());
  karvex::testing::WriteFile(list->Path(), "Q1AB\nQ1ABC\n");
  // Three days before the clock: stale for a 24-hour limit, fresh for the 7 days of this list.
  f.age(std::string(scp::kFileName), 72h);
  list->loadCache();
  f.svc.StartScp(list);
  f.stub.Answer("/MASTER.SCP", StubAnswer::Ok("Q1AB\nQ1ABC\nQ1ABD\n"));

  // Off: no start download, and null lists though loaded.
  f.svc.RefreshScp({});
  EXPECT_EQ(f.op("ScpLookup", {"Q1AB"}), J(R"({"partial":null,"nplus1":null})"));
  EXPECT_EQ(f.op("GetScpStatus"), J(R"({"enabled":false,"count":2,"updated":"2024-06-07T00:00:00Z"})"));

  // On with a 3-day-old list: stored, nothing downloaded.
  EXPECT_EQ(f.op("SetScpEnabled", {true}), "null");
  EXPECT_EQ(f.store->Get(kScpEnabledKey).value(), "1");
  EXPECT_TRUE(f.spawned.empty());
  f.svc.RefreshScp({});
  EXPECT_EQ(f.asked("/MASTER.SCP"), 0u);
  // The call itself appears among the partial matches but not in nplus1.
  EXPECT_EQ(f.op("ScpLookup", {"q1ab"}), J(R"({"partial":["Q1AB","Q1ABC"],"nplus1":["Q1ABC"]})"));

  // Older than 7 days: the start task downloads and tells the page.
  f.clock += 24h * 5;
  f.svc.RefreshScp({});
  EXPECT_EQ(f.asked("/MASTER.SCP"), 1u);
  EXPECT_EQ(f.log.back(), "scp: auto-downloaded 3 callsigns");
  EXPECT_EQ(f.events, std::vector<std::string>{"scp:updated"});

  // Switched on with a stale list: a background download.
  f.clock += 24h * 8;
  EXPECT_EQ(f.op("SetScpEnabled", {false}), "null");
  EXPECT_TRUE(f.spawned.empty());
  f.stub.Answer("/MASTER.SCP", StubAnswer::Status(404));
  EXPECT_EQ(f.op("SetScpEnabled", {true}), "null");
  ASSERT_EQ(f.spawned.size(), 1u);
  // The queued download runs here, on the test's thread, so its log line can be checked at once.
  f.spawned[0]();
  EXPECT_EQ(f.log.back(), "scp: download failed: scp: http 404");
  EXPECT_EQ(f.op("DownloadScp"), "error: scp: http 404");
  // The failed downloads left the three calls of the earlier one in place.
  EXPECT_EQ(Json::parse(f.op("GetScpStatus"))["count"], 3);
}

TEST(RefListsService, PlainHTTPAddressesAreRefused) {
  Fixture f;
  for (auto key : {kMostWantedURLKey, kLoTWURLKey, kScpURLKey, kSolarURLKey}) {
    // The managers are made after this loop because they take their address when made. The
    // expected errors name the scheme, not a failed connection.
    ASSERT_TRUE(f.store->SetGlobal(key, "http://127.0.0.1:1/list"));
  }
  f.svc.StartMostWanted(f.svc.MakeMostWanted(f.data));
  f.svc.StartLoTWUsers(f.svc.MakeLoTWUsers(f.data));
  f.svc.StartScp(f.svc.MakeScp(f.data));
  auto solar = f.svc.MakeSolar();
  solar->Refresh();
  EXPECT_EQ(f.op("DownloadClublogMostWanted"), "error: download: address is not https");
  EXPECT_EQ(f.op("DownloadLoTWUsers"), "error: lotwusers: request failed: address is not https");
  EXPECT_EQ(f.op("DownloadScp"), "error: scp: request failed: address is not https");
  // Refresh returns nothing to check here, so the failure is read from the data the manager holds.
  EXPECT_EQ(solar->Get().Error, "solar: request failed: address is not https");
}

TEST(RefListsService, SolarDataAndStamp) {
  Fixture f;
  // The spaces around 142 check trimming, and the missing A index checks that an absent value
  // stays unset in the contact.
  f.stub.Answer("/solarxml.php",
                StubAnswer::Ok("<solar><solardata><solarflux> 142 </solarflux><sunspots>88</sunspots>"
                               "<kindex>3</kindex></solardata></solar>"));
  auto m = f.svc.MakeSolar(f.ca());
  f.svc.StartSolar(nullptr);  // nothing to start or stop
  f.svc.StopSolar();
  f.svc.StartSolar(m);
  f.svc.StopSolar();
  f.svc.StopSolar();
  m->Refresh();
  // Looks at the first event and not at their number, so an additional refresh by the poller would
  // not matter.
  EXPECT_EQ(f.events.front(), "solar:update");
  auto d = Json::parse(f.op("GetSolarData"));
  EXPECT_EQ(d["sfi"], "142");
  EXPECT_EQ(d["ok"], true);
  qso::QSO q;
  f.svc.applySolar(q);
  EXPECT_EQ(q.sfi, 142.0);
  EXPECT_EQ(q.k_index, 3.0);
  EXPECT_FALSE(q.a_index);
  EXPECT_EQ(q.extras->at("APP_KARVEX_SSN"), "88");

  // The page's refresh runs in the background.
  EXPECT_EQ(f.op("RefreshSolar"), "null");
  // The work is queued but never run, so this checks the hand-over alone.
  ASSERT_EQ(f.spawned.size(), 1u);
}

}  // namespace
}  // namespace karvex::reflists
