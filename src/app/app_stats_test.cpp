// The statistics view's and the bulk edits' page operations, called as the
// page calls them: by name, with JSON arguments, on an App whose logbook is a
// file of the test's own and whose award engine is a recorder.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_ops.h"
#include "core/db/db.h"
#include "logbook/service/records.h"
#include "testsupport/test_child.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using karvex::testing::TempDir;
using logbook::bulkFieldColumn;
using logbook::parseBulkFrequency;
using logbook::parseStatsBound;
using logbook::QSLBulkUpdate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using qso::Time;

// Builds a UTC instant, midnight unless a time is given. The milliseconds serve contacts stamped
// within a day's last second.
Time At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return Time{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(StatsBoundTest, DatesAreWholeDaysAndTimesInstants) {
  using std::chrono::microseconds;
  struct Case {
    std::string text;
    bool end;
    Time want;
  };
  // A day's end is the next midnight less one microsecond, so the leap day 2024-02-29 ends just
  // before 1 March. Instants ignore the end flag, and 13:45 at +02:00 becomes 11:45 UTC.
  const Case cases[] = {
      {"", false, qso::kZeroTime},
      {"  ", true, qso::kZeroTime},
      {" 2024-03-31 ", false, At(2024, 3, 31)},
      {"2024-03-31", true, At(2024, 4, 1) - microseconds{1}},
      {"2024-02-29", true, At(2024, 3, 1) - microseconds{1}},
      {"2023-02-29", false, qso::kZeroTime},  // no such day
      {"2024-5-1", false, qso::kZeroTime},
      {"2024-05-01T13:45:00+02:00", false, At(2024, 5, 1, 11, 45)},
      {"2024-05-01T13:45:00Z", true, At(2024, 5, 1, 13, 45)},
      {"2024-05-01 13:45:00", false, qso::kZeroTime},
      {"last week", true, qso::kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStatsBound(c.text, c.end), c.want) << c.text << " end=" << c.end;
}

TEST(BulkFrequencyTest, MegahertzToHertzAndBand) {
  struct Case {
    std::string text;
    std::int64_t hz;
    std::string band;
    std::string error;
  };
  // An empty error means the text must parse. For 1e30 the message shows the nearest double
  // written out in full, which is why its digits are not all zeros.
  const Case cases[] = {
      {"7,155", 7155000, "40m", ""},
      {" 14.074 ", 14074000, "20m", ""},
      {"50.3130004", 50313000, "6m", ""},  // to the nearest hertz
      {"+144.3", 144300000, "2m", ""},
      {"7.3001", 0, "", "7.3001 MHz is not in a ham band"},
      {"1e30", 0, "", "1000000000000000019884624838656.0000 MHz is not in a ham band"},
      {"abc", 0, "", "invalid frequency \"abc\" — enter MHz, e.g. 7.155"},
      {"0", 0, "", "invalid frequency \"0\" — enter MHz, e.g. 7.155"},
      {"-7.1", 0, "", "invalid frequency \"-7.1\" — enter MHz, e.g. 7.155"},
      {"1,234.5", 0, "", "invalid frequency \"1,234.5\" — enter MHz, e.g. 7.155"},
      {"inf", 0, "", "invalid frequency \"inf\" — enter MHz, e.g. 7.155"},
      {"  ", 0, "", "enter a frequency in MHz (e.g. 7.155)"},
  };
  for (const auto& c : cases) {
    auto got = parseBulkFrequency(c.text);
    if (c.error.empty()) {
      // The assertion stops the test before a failed result is dereferenced below.
      ASSERT_TRUE(got) << c.text << ": " << got.error().text;
      EXPECT_EQ(got->hz, c.hz) << c.text;
      EXPECT_EQ(got->band, c.band) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(BulkFieldTest, DialogNamesAndTheirColumns) {
  const std::pair<std::string, std::string> known[] = {
      {"qrz_upload", "qrzcom_qso_upload_status"}, {"qrz_sent", "qrzcom_qso_upload_status"},
      {"qrz_rcvd_date", "qrzcom_qso_download_date"}, {"hrdlog_sent_date", "hrdlog_qso_upload_date"},
      {"qsl_sent", "qsl_sent"}, {"my_vucc_grids", "my_vucc_grids"}, {"class", "class"}};
  for (const auto& [field, column] : known) EXPECT_EQ(bulkFieldColumn(field), column) << field;
  // None of these may reach a column: the match is case-sensitive, a renamed column is not
  // accepted under its own name, callsign is in neither table, and the frequency and owner names
  // belong to BulkUpdateField. The empty name would match if a table had a spare entry.
  for (std::string field : {"QSL_SENT", "qrzcom_qso_upload_status", "callsign", "freq", "owner_callsign", ""}) {
    EXPECT_EQ(bulkFieldColumn(field), std::nullopt) << field;
  }
}

// AwardRecorder notes what the award engine is told.
class AwardRecorder : public AwardRefs {
 public:
  void dropAwardSnapshot() override {
    // The lock covers the recording only; the tests read the fields directly once the operation
    // has returned.
    std::lock_guard lock(mu_);
    ++drops;
  }
  void materializeAwardRefsForIDs(std::span<const std::int64_t> ids) override {
    std::lock_guard lock(mu_);
    // The ids are copied because the span only borrows the caller's list.
    materialized.emplace_back(ids.begin(), ids.end());
  }
  std::mutex mu_;
  int drops = 0;
  std::vector<std::vector<std::int64_t>> materialized;
};

// Puts a repo over a fresh database file straight into an App that is never started here. Tests go
// through table_ as the page does and look at the result through repo_, db_ and the recorder.
class StatsOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>((dir_ / "data").string());
    auto opened = db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    repo_ = std::make_shared<qso::Repo>(db_);
    // Stands in for opening a logbook; the operations load this pointer anew at each call, so a
    // test can swap it later.
    app_->openLogbook->qso.store(repo_);
    // The App and the fixture share the recorder, so the tests can read what a bulk edit reported.
    app_->hooks.awards = awards_;
    app_->RegisterOperations(table_);
  }
  void TearDown() override {
    // The order matters: background work ends first, then the App goes, and only then is the
    // database they use closed.
    app_->tasks.Drain();
    app_.reset();
    db_->Close();
  }

  std::int64_t Add(std::string call, Time start, std::string op = "") {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = start;
    q.band = "20m";
    q.mode = "CW";
    q.operator_ = std::move(op);
    // An unrelated extras key, there to show that setting and removing the owner leaves other
    // extras alone.
    q.extras = qso::Extras{{"MY_FISTS", "7"}};
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // An error comes back as an object with the key "error", so one comparison can check either
  // outcome.
  Json Call(std::string_view name, Json args) {
    auto r = table_.Call(name, args);
    if (!r) return Json{{"error", r.error()}};
    return *r;
  }

  qso::QSO Get(std::int64_t id) {
    auto q = repo_->GetByID(id);
    EXPECT_TRUE(q) << q.error().text;
    // After a failed read the test goes on with an empty contact, and the expectation above has
    // already marked it failed.
    return q.value_or(qso::QSO{});
  }

  // Declared first and so destroyed last, after the members that use files in it.
  TempDir dir_;
  std::unique_ptr<App> app_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<qso::Repo> repo_;
  std::shared_ptr<AwardRecorder> awards_ = std::make_shared<AwardRecorder>();
  bridge::OperationTable table_;
};

TEST_F(StatsOpsTest, WithoutALogbookEveryOperationSaysSo) {
  // Replaces the repo from SetUp with null, the state before a logbook is open.
  app_->openLogbook->qso.store(nullptr);
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"GetLogStats", Json::array({"", "", "", 0, ""})},
           {"GetOperators", Json::array()},
           {"GetContestRuns", Json::array()},
           {"BulkUpdateField", Json::array({Json::array({1}), "qsl_sent", "Y"})},
           {"BulkUpdateQSL", Json::array({Json::array({1}), Json{{"sent_status", "Y"}}})}}) {
    // The arguments are well formed, so the missing logbook is the only cause of the error. The
    // inner parentheses keep the comma within the braces from splitting the macro's arguments.
    EXPECT_EQ(Call(name, args), (Json{{"error", "db not initialized"}})) << name;
  }
}

TEST_F(StatsOpsTest, StatisticsOfWholeDays) {
  // Three contacts around one midnight: at 23:59:59, 0.4 seconds later, and at 00:00:00 of the
  // next day.
  Add("DL1ABC", At(2024, 3, 31, 23, 59, 59), "dl9xx");
  Add("DL2ABC", At(2024, 3, 31, 23, 59, 59, 400));
  Add("DL3ABC", At(2024, 4, 1, 0, 0, 0));
  struct Case {
    std::string from, to;
    int total;
  };
  // As a plain date the end takes in the contact at 23:59:59.4 and gives 2; as the instant
  // 23:59:59Z it leaves that contact out and gives 1.
  const Case cases[] = {
      {"", "2024-03-31", 2},
      {"2024-04-01", "", 1},
      {"2024-03-31", "2024-03-31", 2},
      {"", "2024-03-31T23:59:59Z", 1},
      {"sometime", "soon", 3},  // neither a date nor a time: no bound
  };
  for (const auto& c : cases) {
    Json s = Call("GetLogStats", Json::array({c.from, c.to, "", 0, ""}));
    ASSERT_FALSE(s.contains("error")) << s;
    EXPECT_EQ(s["total"], c.total) << c.from << ".." << c.to;
    EXPECT_TRUE(s["gaps"].is_array());
  }
  // The dash selects contacts without an operator, two of the three. In the list of operators it
  // comes after the names, and "dl9xx" appears in upper case.
  EXPECT_EQ(Call("GetLogStats", Json::array({"", "", "", 0, "\u2014"}))["total"], 2);
  EXPECT_EQ(Call("GetOperators", Json::array()), Json::array({"DL9XX", "\u2014"}));
  EXPECT_EQ(Call("GetContestRuns", Json::array()), Json::array());
}

// The window of a chosen day ends at 23:59:59, as shown to the user and as
// its hours are counted, while a contact in the day's last second still counts.
TEST_F(StatsOpsTest, AChosenDayEndsAt235959) {
  Add("DL1ABC", At(2024, 3, 31, 10, 0, 0));
  Add("DL2ABC", At(2024, 3, 31, 23, 59, 59, 400));
  Add("DL3ABC", At(2024, 4, 1, 0, 0, 0));
  Json s = Call("GetLogStats", Json::array({"2024-03-31", "2024-03-31", "", 0, ""}));
  ASSERT_FALSE(s.contains("error")) << s;
  // The contacts at 10:00 and 23:59:59.4 count; the one at the next midnight does not.
  EXPECT_EQ(s["total"], 2);
  EXPECT_EQ(s["window_start"], "2024-03-31T00:00:00Z");
  EXPECT_EQ(s["window_end"], "2024-03-31T23:59:59Z");
  // From 00:00:00 to 23:59:59 are 86399 seconds, one short of 24 hours, although the bound itself
  // reaches to the last microsecond.
  EXPECT_DOUBLE_EQ(s["window_hours"].get<double>(), 86'399.0 / 3600.0);
  EXPECT_EQ(s["by_day_win"], Json::parse(R"([{"count":2,"key":"2024-03-31"}])"));
  // An end given as an instant ends there, as before.
  s = Call("GetLogStats", Json::array({"2024-03-31", "2024-03-31T12:00:00Z", "", 0, ""}));
  EXPECT_EQ(s["window_end"], "2024-03-31T12:00:00Z");
  EXPECT_DOUBLE_EQ(s["window_hours"].get<double>(), 12.0);
}

TEST_F(StatsOpsTest, BulkUpdateFieldByTheDialogsNames) {
  std::vector<std::int64_t> ids{Add("DL1ABC", At(2024, 5, 1)), Add("DL2ABC", At(2024, 5, 2))};
  // Never selected, so it shows that an edit stays within the ids it was given.
  const std::int64_t other = Add("DL3ABC", At(2024, 5, 3));
  const Json selected = Json(ids);

  // The value is trimmed, and the dialog's name leads to the column with the longer name.
  EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, "qrz_upload", " Y "})), 2);
  EXPECT_EQ(Get(ids[1]).qrzcom_qso_upload_status, "Y");
  EXPECT_EQ(Get(other).qrzcom_qso_upload_status, "");
  // One drop and one list of refs for the whole selection, not one per contact.
  EXPECT_EQ(awards_->drops, 1);
  EXPECT_THAT(awards_->materialized, ElementsAre(ids));

  // Both contacts count although their qsl_sent was already empty: the count is of contacts
  // written, not of values that differ.
  EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, "qsl_sent", ""})), 2);
  EXPECT_EQ(Get(ids[0]).qsl_sent, "");

  EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, "owner_callsign", " DL0XX "})), 2);
  EXPECT_EQ(Get(ids[0]).extras, (qso::Extras{{"MY_FISTS", "7"}, {"OWNER_CALLSIGN", "DL0XX"}}));
  // An empty owner removes the key altogether instead of storing an empty text.
  EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, "owner_callsign", ""})), 2);
  EXPECT_EQ(Get(ids[1]).extras, (qso::Extras{{"MY_FISTS", "7"}}));

  // 7,155 MHz is stored as 7155000 Hz, and the band moves from 20m to 40m with it.
  EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, "freq", "7,155"})), 2);
  EXPECT_EQ(Get(ids[0]).freq_hz, 7155000);
  EXPECT_EQ(Get(ids[0]).band, "40m");
  EXPECT_EQ(Get(other).band, "20m");

  struct Refused {
    std::string field, value, error;
  };
  const Refused refused[] = {
      {"QSL_SENT", "Y", "unknown field \"QSL_SENT\""},
      {"callsign", "X", "unknown field \"callsign\""},
      {"freq", "7.3001", "7.3001 MHz is not in a ham band"},
      {"freq", "abc", "invalid frequency \"abc\" — enter MHz, e.g. 7.155"},
      {"freq", "", "enter a frequency in MHz (e.g. 7.155)"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Call("BulkUpdateField", Json::array({selected, r.field, r.value})), (Json{{"error", r.error}}));
  }

  // Nothing selected: nothing changes and the awards hear nothing.
  const int drops = awards_->drops;
  // The value is valid in both calls, so the 0 comes from the empty selection alone.
  EXPECT_EQ(Call("BulkUpdateField", Json::array({Json::array(), "qsl_sent", "Y"})), 0);
  EXPECT_EQ(Call("BulkUpdateField", Json::array({Json::array(), "freq", "14.074"})), 0);
  EXPECT_EQ(awards_->drops, drops);
}

TEST_F(StatsOpsTest, BulkUpdateQSLWritesContactByContact) {
  qso::QSO q;
  q.callsign = "DL1ABC";
  q.qso_date = At(2024, 5, 1);
  q.band = "20m";
  q.mode = "CW";
  // These columns are filled beforehand, so an edit that overwrote what it was not given would
  // show.
  q.qsl_rcvd = "N";
  q.qsl_via = "BURO";
  q.comment = "kept";
  const std::int64_t id = *repo_->Add(q);
  const std::int64_t second = Add("DL2ABC", At(2024, 5, 2));

  // An edit without any keys returns 0 and must not drop the award statistics.
  EXPECT_EQ(Call("BulkUpdateQSL", Json::array({Json::array({id}), Json::object()})), 0);
  EXPECT_EQ(awards_->drops, 0);

  // A status of blanks counts as not given, so the stored "N" has to survive.
  Json only_sent{{"sent_status", " y "}, {"rcvd_status", "  "}};
  // Three ids are sent and one of them does not exist; the answer counts the two contacts found
  // and the missing one is no error.
  EXPECT_EQ(Call("BulkUpdateQSL", Json::array({Json::array({id, id + 100, second}), only_sent})), 2);
  qso::QSO got = Get(id);
  EXPECT_EQ(got.qsl_sent, "Y");
  EXPECT_EQ(got.qsl_rcvd, "N");
  EXPECT_EQ(got.qsl_via, "BURO");
  EXPECT_EQ(got.comment, "kept");
  EXPECT_EQ(awards_->drops, 1);

  // The lower-case statuses come out as "R" and "Y", while the notes "n" and the comment "c" keep
  // their case.
  Json all{{"sent_status", "r"},    {"rcvd_status", "y"},  {"sent_date", "20240601"}, {"rcvd_date", " 20240615 "},
           {"via", " DL1XYZ "},     {"notes", "n"},        {"comment", "c"}};
  EXPECT_EQ(Call("BulkUpdateQSL", Json::array({Json::array({id}), all})), 1);
  got = Get(id);
  EXPECT_EQ(got.qsl_sent, "R");
  EXPECT_EQ(got.qsl_rcvd, "Y");
  EXPECT_EQ(got.qsl_sent_date, "20240601");
  EXPECT_EQ(got.qsl_rcvd_date, "20240615");
  EXPECT_EQ(got.qsl_via, "DL1XYZ");
  EXPECT_EQ(got.notes, "n");
  EXPECT_EQ(got.comment, "c");
}

// The edit's own program: the log's contacts all marked sent, through a
// connection of its own to the parent's log.
[[noreturn]] void bulkUpdateInChild(App& app) {
  // Exit status 2 means the log did not open, 3 that the edit failed, and 0 that it went through.
  // Leaving by _exit skips destructors and exit handlers, so neither TearDown nor the test's own
  // report runs here.
  auto own = db::OpenSQLite(karvex::testing::TestChildParam("LOG"));
  if (!own) ::_exit(2);
  std::vector<std::int64_t> ids;
  (void)(*own)->Query("SELECT id FROM qso", {}, [&](const db::Row& r) -> Status {
    ids.push_back(r.Int(0));
    return {};
  });
  // Replaces the repo that the child's own SetUp stored, so the edit goes to the parent's log.
  app.openLogbook->qso.store(std::make_shared<qso::Repo>(*own));
  QSLBulkUpdate edit;
  edit.sent_status = "Y";
  auto n = app.logbook->BulkUpdateQSL(ids, edit);
  ::_exit(n ? 0 : 3);
}

TEST_F(StatsOpsTest, BulkUpdateQSLKilledHalfwayChangesAllOrNothing) {
  // Must stay the first step: the child runs this same test and leaves inside the call, so it
  // never reaches the parent's part below.
  if (karvex::testing::IsTestChild()) bulkUpdateInChild(*app_);

  // The more contacts, the longer the edit runs and the likelier the kill lands within it.
  constexpr int kContacts = 2000;
  std::vector<qso::QSO> batch(kContacts);
  for (int i = 0; i < kContacts; ++i) {
    batch[i].callsign = "K" + std::to_string(i);
    batch[i].qso_date = At(2024, 5, 1) + std::chrono::minutes(i);
    batch[i].band = "20m";
    batch[i].mode = "CW";
  }
  ASSERT_TRUE(repo_->AddBatch(batch));
  std::vector<std::int64_t> ids;
  (void)db_->Query("SELECT id FROM qso", {}, [&](const db::Row& r) -> Status {
    ids.push_back(r.Int(0));
    return {};
  });
  ASSERT_EQ(ids.size(), static_cast<size_t>(kContacts));
  // A failed query gives -1, which ends the wait below and then fails the check, since it is
  // neither 0 nor the full count.
  auto marked = [&] {
    auto row = db_->QueryRow("SELECT COUNT(*) FROM qso WHERE qsl_sent = 'Y'");
    return row ? row->Int(0) : -1;
  };

  // The edit runs in a program of its own (a TestChild: the log's pool
  // runs a thread here, which a fork would not survive), on its own
  // connection, and is killed as soon as any of its change can be seen
  // from outside.
  karvex::testing::TestChild child(dir_, {{"LOG", (dir_ / "logbook.db").string()}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Waits until the child has ended, a change is visible or two minutes have passed. As the edit
  // is one statement, the count should jump from 0 to 2000 with nothing between.
  while (std::chrono::steady_clock::now() < deadline && !child.Ended(std::chrono::milliseconds(0)) && marked() == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const bool killed = child.Killed();
  const std::int64_t after = marked();
  // Both ends are right, depending on when the kill landed; a count in between would mean a partly
  // applied edit.
  EXPECT_TRUE(after == 0 || after == kContacts) << after << " of " << kContacts << " contacts changed";
  // Without this check, a child that could not even open the log would leave 0 contacts marked and
  // pass.
  if (!killed) {
    const std::optional<int> status = child.Ended(std::chrono::milliseconds(0));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the edit failed:\n" << child.Output();
  }
}

TEST_F(StatsOpsTest, BulkUpdateQSLFailingHalfwayChangesNothing) {
  const std::int64_t first = Add("DL1ABC", At(2024, 5, 1));
  const std::int64_t second = Add("DL2ABC", At(2024, 5, 2));
  // The second contact refuses the write.
  ASSERT_TRUE(db_->ExecScript(fmt::format(
      "CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN OLD.id = {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
      second)));
  // In SQLite, RAISE(ABORT) undoes what the running statement has changed so far. The first
  // contact therefore keeps its empty status only as long as the whole selection is written in one
  // statement.
  Json got = Call("BulkUpdateQSL", Json::array({Json::array({first, second}), Json{{"sent_status", "Y"}}}));
  EXPECT_THAT(got.value("error", ""), ::testing::HasSubstr("refused"));
  EXPECT_EQ(Get(first).qsl_sent, "");
  // A failed edit returns its error before the awards are told anything.
  EXPECT_EQ(awards_->drops, 0);
}

}  // namespace
}  // namespace karvex::app
