// The hunter-log sync as the page calls it: the service over a real settings
// database and a SQLite logbook, the POTA service played by a loopback HTTPS
// stub.
#include "awards/pota/service.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "logbook/qso/testdata.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::pota {
namespace {

using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using qso::testdata::At;

struct Station {
  karvex::testing::TempDir tmp;
  HttpStub pota{HttpStub::Scheme::Https};
  std::shared_ptr<db::DB> settingsDB = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logbookDB = db::Open((tmp / "logbook.db").string()).value();
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logbookDB);
  // The logbook of another profile, in use once `switched` is set.
  std::shared_ptr<db::DB> otherDB = db::Open((tmp / "other.db").string()).value();
  std::shared_ptr<qso::Repo> other = std::make_shared<qso::Repo>(otherDB);
  std::atomic<bool> switched{false};
  std::string activeCall = "N1HUN/P";
  std::vector<std::string> lines;
  // The logbooks the follow-up of an import was asked for, in order.
  std::vector<std::shared_ptr<qso::Repo>> imported;
  Service svc{Service::Deps{
      [this] { return store; },
      [this] { return switched.load() ? other : repo; },
      [this] { return activeCall; },
      // Marks what the callsign data would fill, to see it reach new contacts.
      [](qso::QSO& q) { q.country = "Enriched"; },
      [this](std::string_view key, std::string_view builtDefault) -> std::string {
        if (key == kPOTAAPIURLKey) {
          std::string base = pota.Url("/");
          base.pop_back();
          return base;
        }
        if (key == kPOTAWebHostKey) return "parks.example";
        return std::string(builtDefault);
      },
      {},
      [this] { return pota.CaFile().string(); },
      [this](const std::string& line) { lines.push_back(line); },
      {},
      [this](const std::shared_ptr<qso::Repo>& into) { imported.push_back(into); },
  }};
  bridge::OperationTable table;

  Station() {
    store->SetProfile(1);
    svc.RegisterOperations(table);
  }
  ~Station() {
    otherDB->Close();
    logbookDB->Close();
    settingsDB->Close();
  }

  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  std::int64_t log(const std::string& call, qso::Time at, const std::string& band, const std::string& ref = "") {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = at;
    q.band = band;
    q.mode = "SSB";
    q.pota_ref = ref;
    return repo->Add(q).value();
  }
  void hunterLog(Json entries) {
    pota.Answer("/user/logbook", StubAnswer::Ok(Json{{"count", entries.size()}, {"entries", entries}}.dump()));
  }
  std::size_t logbookRequests() {
    std::size_t n = 0;
    for (const auto& r : pota.Requests()) n += r.target.starts_with("/user/logbook");
    return n;
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

Json entry(const std::string& station, const std::string& hunter, const std::string& when, const std::string& band,
           const std::string& ref) {
  return {{"station_callsign", station}, {"worked_callsign", hunter}, {"qsoDateTime", when},
          {"band", band},                {"loggedMode", "SSB"},       {"reference", ref}};
}

TEST(POTAService, SyncTagsAddsAndReports) {
  Station s;
  const std::int64_t tagged = s.log("K1ABC", At(2024, 7, 13, 18, 40), "20m");
  const std::int64_t other = s.log("W2XYZ", At(2024, 7, 12, 10, 0), "40m");
  s.hunterLog(Json::array({
      entry("K1ABC", "N1HUN", "2024-07-13T18:41:00Z", "20M", "US-0001"),
      entry("K1ABC", "N1HUN", "2024-07-13T18:41:00Z", "20M", "US-0002"),
      entry("Q9NEW", "", "2024-07-13 19:00:00", "20m", "US-0003"),
      entry("W2XYZ", "N1HUN", "2024-07-13T20:00:00+02:00", "17m", "US-0004"),
      entry("K7ELSE", "W9OTHER", "2024-07-13T18:00:00Z", "20m", "US-0005"),
  }));

  // No token yet: nothing is asked.
  EXPECT_EQ(s.callError("SyncPOTAHunterLog", Json::array({false, true})),
            "no POTA token — paste it from parks.example (DevTools → Network → Authorization header)");
  EXPECT_EQ(s.logbookRequests(), 0u);

  s.call("SavePOTAToken", Json::array({"  tok-Secret-123  "}));
  EXPECT_EQ(s.call("GetPOTAToken"), "");  // write-only towards the page
  s.call("SavePOTAToken", Json::array({""}));  // an empty field keeps it
  EXPECT_EQ(s.store->Get(kPOTATokenKey).value(), "tok-Secret-123");

  Json r = s.call("SyncPOTAHunterLog", Json::array({true, true}));
  EXPECT_EQ(r["fetched"], 5);
  EXPECT_EQ(r["updated"], 1);
  EXPECT_EQ(r["added"], 1);
  EXPECT_EQ(r["already_tagged"], 0);
  EXPECT_EQ(r["unmatched"], 1);
  EXPECT_EQ(r["skipped_other_call"], 1);
  EXPECT_EQ(r["my_call"], "N1HUN");
  ASSERT_EQ(r["unmatched_list"].size(), 1u);
  EXPECT_EQ(r["unmatched_list"][0]["reason"], "logged on 40m, not 17m");
  EXPECT_EQ(r["unmatched_list"][0]["qso_id"], other);
  EXPECT_EQ(r["unmatched_list"][0]["date"], "2024-07-13 18:00");
  EXPECT_EQ(s.pota.Requests().back().Header("authorization"), "tok-Secret-123");

  EXPECT_EQ(s.repo->GetByID(tagged)->pota_ref, "US-0001,US-0002");
  std::vector<qso::QSO> added;
  ASSERT_TRUE(s.repo->IterateAll([&](const qso::QSO& q) -> Status {
    if (q.callsign == "Q9NEW") added.push_back(q);
    return {};
  }));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].pota_ref, "US-0003");
  EXPECT_EQ(added[0].comment, "Added from POTA hunter log");
  EXPECT_EQ(added[0].qso_date, At(2024, 7, 13, 19, 0));
  EXPECT_EQ(added[0].country, "Enriched");

  EXPECT_TRUE(s.logged("pota: hunter-log sync — 5 fetched, 1 updated, 0 already, 1 added, 1 unmatched"));
  EXPECT_TRUE(s.logged("pota: hunter log page 1 (5/5)"));
  for (const auto& line : s.lines) EXPECT_EQ(line.find("tok-Secret"), std::string::npos) << line;

  // Again: everything is there already, nothing is written twice.
  Json again = s.call("SyncPOTAHunterLog", Json::array({true, true}));
  EXPECT_EQ(again["already_tagged"], 3);
  EXPECT_EQ(again["updated"], 0);
  EXPECT_EQ(again["added"], 0);

  // A rejected token: the error as it is, nothing changed.
  s.pota.Answer("/user/logbook", StubAnswer::Status(401));
  EXPECT_EQ(s.callError("SyncPOTAHunterLog", Json::array({true, true})),
            "POTA rejected the token (HTTP 401) — it has likely expired; re-copy it from parks.example");
  EXPECT_EQ(s.repo->GetByID(tagged)->pota_ref, "US-0001,US-0002");
}

// The token field's Clear removes the stored token; an empty field without
// it keeps the token.
TEST(POTAService, AClearedTokenIsGone) {
  Station s;
  s.call("SavePOTAToken", Json::array({"tok-Secret-123"}));
  s.call("SavePOTAToken", Json::array({"", false}));
  EXPECT_EQ(s.store->Get(kPOTATokenKey).value(), "tok-Secret-123");

  s.call("SavePOTAToken", Json::array({"  ", true}));
  EXPECT_EQ(s.store->Get(kPOTATokenKey).value(), "");
  EXPECT_EQ(s.callError("SyncPOTAHunterLog", Json::array({false, true})),
            "no POTA token — paste it from parks.example (DevTools → Network → Authorization header)");
  EXPECT_EQ(s.logbookRequests(), 0u);

  // A token typed beside the flag is stored.
  s.call("SavePOTAToken", Json::array({"tok-2", true}));
  EXPECT_EQ(s.store->Get(kPOTATokenKey).value(), "tok-2");
}

// The park lists go to the log in one transaction; when the store refuses
// one contact, the others are still tagged and counted, and the refused one
// is named in the log.
TEST(POTAService, OneRefusedContactLeavesTheOthersTagged) {
  Station s;
  std::vector<HunterQSO> entries;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 300; ++i) {
    const std::string call = fmt::format("K{}ABC", i);
    const qso::Time at = At(2024, 7, 13, 10) + std::chrono::minutes(i);
    ids.push_back(s.log(call, at, "20m"));
    entries.push_back(HunterQSO{call, "N1HUN", at + std::chrono::minutes(1), "20m", "SSB", fmt::format("US-{:04}", i)});
  }
  ASSERT_TRUE(s.logbookDB->ExecScript(fmt::format(
      "CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN OLD.id = {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
      ids[120])));
  auto r = s.svc.ApplyHunterLog(entries, false, true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->fetched, 300);
  EXPECT_EQ(r->updated, 299);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(s.repo->GetByID(ids[i])->pota_ref, i == 120 ? "" : fmt::format("US-{:04}", i)) << i;
  }
  EXPECT_TRUE(std::any_of(s.lines.begin(), s.lines.end(), [](const std::string& line) {
    return line.starts_with("pota: update QSO K120ABC failed: ");
  }));
}

// The operator switches logbooks while the hunter log downloads: the sync
// tags and adds in the logbook it began on, which is also the one whose
// award labels follow, and the other logbook is left as it was.
TEST(POTAService, ASyncKeepsToTheLogbookItBeganOn) {
  Station s;
  ASSERT_TRUE(s.store->Set(kPOTATokenKey, "tok"));
  const std::int64_t tagged = s.log("K1ABC", At(2024, 7, 13, 18, 40), "20m");
  qso::QSO elsewhere;
  elsewhere.callsign = "K1ABC";
  elsewhere.qso_date = At(2024, 7, 13, 18, 40);
  elsewhere.band = "20m";
  elsewhere.mode = "SSB";
  const std::int64_t otherID = s.other->Add(elsewhere).value();
  const Json page{{"count", 2},
                  {"entries", Json::array({entry("K1ABC", "N1HUN", "2024-07-13T18:41:00Z", "20m", "US-0001"),
                                           entry("Q9NEW", "N1HUN", "2024-07-13T19:00:00Z", "20m", "US-0003")})}};
  s.pota.Respond("/user/logbook", [&](const karvex::testing::StubRequest&) {
    s.switched.store(true);
    return StubAnswer::Ok(page.dump());
  });

  Json r = s.call("SyncPOTAHunterLog", Json::array({true, true}));
  ASSERT_TRUE(s.switched.load());
  EXPECT_EQ(r["updated"], 1);
  EXPECT_EQ(r["added"], 1);

  auto calls = [](const qso::Repo& log) {
    std::vector<std::string> out;
    EXPECT_TRUE(log.IterateAll([&](const qso::QSO& q) -> Status {
      out.push_back(q.callsign + " " + q.pota_ref);
      return {};
    }));
    return out;
  };
  EXPECT_EQ(calls(*s.repo), (std::vector<std::string>{"K1ABC US-0001", "Q9NEW US-0003"}));
  EXPECT_EQ(s.repo->GetByID(tagged)->pota_ref, "US-0001");
  EXPECT_EQ(calls(*s.other), (std::vector<std::string>{"K1ABC "}));
  EXPECT_EQ(s.other->GetByID(otherID)->pota_ref, "");
  EXPECT_EQ(s.imported, (std::vector<std::shared_ptr<qso::Repo>>{s.repo}));
}

}  // namespace
}  // namespace karvex::pota
