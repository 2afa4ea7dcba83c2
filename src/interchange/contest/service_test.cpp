// The Cabrillo export and the contest view's operations, called as the page
// calls them, on a service whose logbook and profile store are files of the
// test's own.
#include <array>
#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interchange/contest/service.h"
#include "core/db/db.h"
#include "logbook/qso/testdata.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::contest {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using Json = nlohmann::json;
using qso::testdata::At;

// Runs the service's operations by name through a bridge table, on a real database in a temporary
// directory. The service asks its Deps functions for the stores on each operation, and those
// functions read the fixture's members, so a test changes the surroundings by assigning repo_,
// profiles_ or dialogs_ after SetUp. dir_ is declared first and so destroyed last, after the
// database that has its file in it.
class ContestOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    repo_ = std::make_shared<qso::Repo>(db_);
    // The lambdas capture this and return the member's value at call time; copying the pointers
    // here instead would hide later assignments such as repo_ = nullptr. The empty last entry
    // leaves the service on the system clock.
    service_ = std::make_unique<Service>(Service::Deps{
        [this] { return repo_; },
        [this] { return profiles_; },
        [this] { return dialogs_; },
        {},
    });
    service_->RegisterOperations(table_);
  }
  void TearDown() override {
    service_.reset();
    db_->Close();
  }

  // Until a test calls this, profiles_ is null and the service runs without a profile store. The
  // save has to come before SetActive, which names the profile by p.id. A failed assertion returns
  // from this helper only, with profiles_ still unset.
  void useProfile(std::string call, std::string grid = "", std::string name = "") {
    auto profiles = std::make_shared<profile::Repo>(db_);
    profile::Profile p;
    p.name = "Home";
    p.callsign = std::move(call);
    p.my_grid = std::move(grid);
    p.op_name = std::move(name);
    ASSERT_TRUE(profiles->Save(p));
    ASSERT_TRUE(profiles->SetActive(p.id));
    profiles_ = profiles;
  }

  // Sets no frequency, report or zone, so exports and scores show what the code does with absent
  // values. A failed insert is recorded as a non-fatal failure and gives id 0.
  std::int64_t Add(std::string call, qso::Time start, std::string contest = "", std::string mode = "CW") {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = start;
    q.band = "20m";
    q.mode = std::move(mode);
    q.contest_id = std::move(contest);
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // Folds a failure into {"error": text}, so that a test can compare success and failure alike as
  // one JSON value.
  Json Call(std::string_view name, Json args) {
    auto r = table_.Call(name, args);
    if (!r) return Json{{"error", r.error()}};
    return *r;
  }

  std::string out(std::string name = "out.log") { return (dir_ / name).string(); }

  TempDir dir_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<qso::Repo> repo_;
  std::shared_ptr<profile::Repo> profiles_;
  std::shared_ptr<dialogs::QueueDialogs> queue_ = std::make_shared<dialogs::QueueDialogs>();
  // Shares one object with queue_: the service sees it through dialogs_, which a test may set to
  // null, while the test scripts and inspects it through queue_. queue_ must stay declared above
  // it, because members are initialised in declaration order.
  std::shared_ptr<dialogs::Dialogs> dialogs_ = queue_;
  std::unique_ptr<Service> service_;
  bridge::OperationTable table_;
};

TEST_F(ContestOpsTest, ExportsTheWholeLogWithTheProfileHeader) {
  // The call and locator are given in lower case and expected in upper case in the header, while
  // the name keeps its spelling. The call also fills the OPERATORS line.
  useProfile("q1abc", "jo31le", "Jo");
  // Stored out of order: the file lists contacts by start time, then id.
  Add("QX3C", At(2024, 11, 23, 9, 0));
  // This contact and the next start in the same second, so only their ids decide that QX1A comes
  // first. The file's time has no seconds: 07:12:30 becomes 0712.
  Add("QX1A", At(2024, 11, 23, 7, 12, 30));
  Add("QX2B", At(2024, 11, 23, 7, 12, 30));

  Json r = Call("ExportCabrillo", Json::array({out()}));
  EXPECT_EQ(r, (Json{{"count", 3}, {"path", out()}}));
  // Add gives no contest, frequency or report, so the file says UNKNOWN, takes 14000 from the 20m
  // band and writes 599 both ways.
  EXPECT_EQ(ReadFile(out()),
            "START-OF-LOG: 3.0\n"
            "CREATED-BY: Karvex\n"
            "CONTEST: UNKNOWN\n"
            "CALLSIGN: Q1ABC\n"
            "CATEGORY-OPERATOR: SINGLE-OP\n"
            "CATEGORY-BAND: ALL\n"
            "CATEGORY-MODE: MIXED\n"
            "CATEGORY-POWER: HIGH\n"
            "CLAIMED-SCORE: 0\n"
            "OPERATORS: Q1ABC\n"
            "GRID-LOCATOR: JO31LE\n"
            "NAME: Jo\n"
            "QSO: 14000 CW 2024-11-23 0712 Q1ABC         599        QX1A          599       \n"
            "QSO: 14000 CW 2024-11-23 0712 Q1ABC         599        QX2B          599       \n"
            "QSO: 14000 CW 2024-11-23 0900 Q1ABC         599        QX3C          599       \n"
            "END-OF-LOG:\n");
}

TEST_F(ContestOpsTest, FilteredAndSelectedExportsAndTheirErrors) {
  auto a = Add("QX1A", At(2024, 11, 23, 1, 0), "CQ-WW-CW");
  Add("QX2B", At(2024, 11, 23, 2, 0), "CQ-WW-CW", "SSB");
  // The id differs from QX2B's only in case, and the filtered export below still names one
  // contest, CQ-WW-CW.
  auto c = Add("QX3C", At(2024, 11, 23, 3, 0), "cq-ww-cw", "SSB");

  // The view's query with its page size: the export takes every match.
  Json filter{{"conditions", Json::array({Json{{"field", "mode"}, {"op", "eq"}, {"value", "SSB"}}})}, {"limit", 1}};
  EXPECT_EQ(Call("ExportCabrilloFiltered", Json::array({out(), filter}))["count"], 2);
  EXPECT_NE(ReadFile(out()).find("CONTEST: CQ-WW-CW\n"), std::string::npos);

  // The ids are passed latest first, yet the file is in time order, QX1A before QX3C. The id 999
  // matches no contact and is passed over without an error, which leaves a count of 2.
  EXPECT_EQ(Call("ExportCabrilloSelected", Json::array({out("sel.log"), Json::array({c, a, 999})}))["count"], 2);
  std::string sel = ReadFile(out("sel.log"));
  EXPECT_LT(sel.find("QX1A"), sel.find("QX3C"));

  // An empty selection is refused rather than exported as a log without contacts, and no file
  // appears at the path.
  EXPECT_EQ(Call("ExportCabrilloSelected", Json::array({out("none.log"), Json::array()})),
            (Json{{"error", "no QSOs selected"}}));
  EXPECT_FALSE(fs::exists(out("none.log")));
  EXPECT_EQ(Call("ExportCabrillo", Json::array({""})), (Json{{"error", "empty path"}}));
  EXPECT_EQ(Call("ExportCabrilloFiltered",
                 Json::array({out("bad.log"), Json{{"conditions", Json::array({Json{{"field", "nope"}, {"op", "eq"}}})}}})),
            (Json{{"error", "unknown filter field \"nope\""}}));
  EXPECT_FALSE(fs::exists(out("bad.log")));

  // Without a profile store the header has no callsign but the log is written.
  EXPECT_EQ(service_->cabrilloHeader("X").callsign, "");
  // The contest id comes from the argument, not from the profile, so it is kept even when the
  // profile's fields are empty.
  EXPECT_EQ(service_->cabrilloHeader("X").contest, "X");

  // Takes effect on the next call without a new service, since the logbook is looked up for each
  // operation.
  repo_ = nullptr;
  EXPECT_EQ(Call("ExportCabrillo", Json::array({out()})), (Json{{"error", "db not initialized"}}));
}

TEST_F(ContestOpsTest, AFullDiskIsAnErrorAndKeepsTheEarlierFile) {
  useProfile("Q1ABC");
  // A contact line is about 80 bytes, so 400 of them need some 32,000 bytes, far beyond the 4096
  // allowed below.
  for (int i = 0; i < 400; ++i) Add(fmt::format("QX{}A", i), At(2024, 11, 23, 1, 0));
  karvex::testing::WriteFile(out(), "earlier");
  Json r;
  {
    // Confined to this block so that the limit covers the export alone; the earlier file is
    // written before it starts.
    karvex::testing::FileSizeLimit limit(4096);
    r = Call("ExportCabrillo", Json::array({out()}));
  }
  EXPECT_EQ(r, (Json{{"error", "write " + out() + ": file too large"}}));
  // The old content must survive whole, so a failed export may not have truncated or partly
  // overwritten the destination.
  EXPECT_EQ(ReadFile(out()), "earlier");
}

// The exports read only the columns the file is made of; the files are,
// byte for byte, those written from whole records, on a log whose contacts
// fill every field the lines use and many they do not.
TEST_F(ContestOpsTest, ColumnExportsMatchExportsOfWholeRecords) {
  useProfile("Q1ABC", "JN18", "Ann");
  std::vector<qso::QSO> contacts;
  // The fields change with different moduli, so set and absent values meet in many combinations.
  // For example, contact 0 is QX0A/P on 2m without a frequency, and contact 1 is qx1b on 20m at
  // 14,001,000 Hz.
  for (int i = 0; i < 400; ++i) {
    qso::QSO q = qso::testdata::FullQSO();
    q.callsign = (i % 7 ? "qx" : "QX") + std::to_string(i) + (i % 7 ? "b" : "A/P");
    // Steps of 97 seconds give each contact its own start time, so the order in the file is
    // settled by time alone. The last one starts 399 * 97 = 38,703 seconds after 07:00, at
    // 17:45:03 the same day.
    q.qso_date = At(2024, 11, 23, 7) + std::chrono::seconds(i * 97);
    q.band = i % 3 ? "20m" : "2m";
    q.mode = std::array{"CW", "USB", "FT8", "RTTY", "FM", ""}[i % 6];
    q.freq_hz = i % 4 ? std::optional<std::int64_t>(14'000'000 + i * 1'000) : std::nullopt;
    q.rst_sent = i % 5 ? "599" : "";
    q.stx = i % 2 ? std::optional<std::int64_t>(i) : std::nullopt;
    q.stx_string = i % 3 ? "" : "K";
    q.srx = i;
    q.contest_id = std::array{"CQ-WW-CW", "ARRL-DX", ""}[i % 3];
    contacts.push_back(q);
  }
  ASSERT_TRUE(repo_->AddBatch(contacts));
  // Built by hand to equal what the operations derive from the active profile; the contest is left
  // unset, as the operations are given none either.
  const cabrillo::Header header = [&] {
    cabrillo::Header h;
    h.callsign = h.operators = "Q1ABC";
    h.grid_locator = "JN18";
    h.name = "Ann";
    return h;
  }();
  qso::QueryFilter filter;
  filter.conditions = {{"band", "eq", "20m"}};

  auto whole = cabrillo::Export(out("whole.log"), header, [&](const qso::Visitor& v) { return repo_->IterateAll(v); });
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_EQ(Call("ExportCabrillo", Json::array({out()}))["count"], 400);
  EXPECT_EQ(ReadFile(out()), ReadFile(out("whole.log")));

  auto wholeFiltered = cabrillo::Export(out("whole-20m.log"), header, [&](const qso::Visitor& v) {
    return repo_->IterateFiltered(filter, v);
  });
  ASSERT_TRUE(wholeFiltered) << wholeFiltered.error().text;
  // Contacts whose index divides by 3 are on 2m, 134 of the 400, so the filter leaves 266 for both
  // files.
  ASSERT_EQ(Call("ExportCabrilloFiltered", Json::array({out("20m.log"), filter}))["count"], wholeFiltered->count);
  EXPECT_EQ(ReadFile(out("20m.log")), ReadFile(out("whole-20m.log")));
}

TEST_F(ContestOpsTest, SaveDialogAskedForACabrilloFile) {
  queue_->Push(std::string("/home/op/contest.log"));
  // An empty answer from the dialog comes back as an empty path, not as an error.
  queue_->Push(std::string(""));
  EXPECT_EQ(Call("SaveCabrilloFile", Json::array()), "/home/op/contest.log");
  EXPECT_EQ(Call("SaveCabrilloFile", Json::array()), "");

  auto asked = queue_->AskedSoFar();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::Save);
  EXPECT_EQ(asked[0].options.title, "Export Cabrillo");
  // Only the pattern is checked, because the name carries the current time of the system clock.
  EXPECT_TRUE(std::regex_match(asked[0].options.proposed_name, std::regex(R"(Karvex_\d{8}_\d{6}\.log)")))
      << asked[0].options.proposed_name;
  EXPECT_EQ(asked[0].options.filters,
            (std::vector<dialogs::FileFilter>{{"Cabrillo log (*.log, *.cbr)", {"*.log", "*.cbr"}},
                                              {"All files (*.*)", {"*.*"}}}));
  // The name uses local time, so the epoch may fall on the last day of 1969 in some zones; only
  // the length, 26 characters, is the same everywhere.
  EXPECT_EQ(cabrilloFileName(std::chrono::system_clock::from_time_t(0)).size(), std::string("Karvex_19700101_000000.log").size());

  dialogs_ = nullptr;
  EXPECT_EQ(Call("SaveCabrilloFile", Json::array()), (Json{{"error", "no file dialog available"}}));
}

TEST_F(ContestOpsTest, ContestViewOperations) {
  Json list = Call("ListContests", Json::array());
  // The list is ordered by contest name, not by code: "ARI EME Contest" is first and "World Wide
  // Digi DX Contest" last.
  ASSERT_EQ(list.size(), 43u);
  EXPECT_EQ(list.front()["code"], "ARI-EME");
  EXPECT_EQ(list.back()["code"], "WW-DIGI");

  Add("QX1A", At(2024, 11, 23, 1, 0), "CQ-WW-SSB", "LSB");
  // The contact has no DXCC entity, so there are 0 multipliers and the score falls back to the 1
  // contact. It lies far more than an hour before the system clock, hence last_hour 0. Members
  // appear in alphabetical order because nlohmann::json sorts its keys.
  Json s = Call("ContestStats", Json::array({"CQ-WW-SSB", "serial", "2024-11-23T00:00:00Z", ""}));
  EXPECT_EQ(s.dump(), R"({"by_band":[{"band":"20m","count":1}],"last_hour":0,"mult":0,"mult_label":"DXCC","qsos":1,"score":1})");
  // True although the log holds LSB and the call is typed in lower case: both modes are phone, and
  // the call is put in upper case before the lookup.
  EXPECT_EQ(Call("ContestDupe", Json::array({"qx1a", "CQ-WW-SSB", "20m", "USB", "2024-11-23T00:00:00Z"})), true);
  EXPECT_EQ(Call("ContestDupe", Json::array({"qx1a", "CQ-WW-SSB", "20m", "FT8", ""})), false);

  repo_ = nullptr;
  // Without a logbook these two operations give an empty score and "not a dupe", where the export
  // reports an error.
  EXPECT_EQ(Call("ContestStats", Json::array({"CQ-WW-SSB", "serial", "", ""}))["qsos"], 0);
  EXPECT_EQ(Call("ContestDupe", Json::array({"QX1A", "CQ-WW-SSB", "", "", ""})), false);
}

}  // namespace
}  // namespace karvex::contest
