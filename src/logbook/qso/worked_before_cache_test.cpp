// The entity part of the worked-before answer is kept between calls on a
// SQLite logbook: after any kind of change to the log the answer must be the
// one a fresh read gives, never the one kept from before.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/mysql.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using Json = nlohmann::json;

class WorkedBeforeCacheTest : public testbackend::LogbookTest {
 protected:
  void SetUp() override {
    LogbookTest::SetUp();
    if (NotReady()) return;
    repo_ = std::make_unique<Repo>(db_);
    ids_ = {add("DL2XYZ", At(2022, 5, 1), "20m", "SSB"), add("DL3XYZ", At(2023, 5, 1), "40m", "CW"),
            add("DL1NEW", At(2021, 5, 1), "40m", "FT8")};
  }

  std::int64_t add(std::string call, Time start, std::string band, std::string mode) {
    QSO q;
    q.callsign = std::move(call);
    q.qso_date = start;
    q.band = std::move(band);
    q.mode = std::move(mode);
    q.dxcc = 230;
    q.country = "Germany";
    auto id = Repo(db_).Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // The answer as JSON, with the lists of no defined order sorted.
  static Json answer(const Repo& repo) {
    WorkedBefore w;
    auto st = repo.WorkedBefore("DL1NEW", 230, w);
    EXPECT_TRUE(st) << st.error().text;
    Json j = w;
    for (const char* key : {"band_modes", "dxcc_band_modes", "band_status"}) {
      if (j[key].is_array()) std::sort(j[key].begin(), j[key].end());
    }
    return j;
  }

  std::unique_ptr<Repo> repo_;
  std::vector<std::int64_t> ids_;
};
KARVEX_ON_BOTH_BACKENDS(WorkedBeforeCacheTest);

TEST_P(WorkedBeforeCacheTest, EveryKindOfChangeIsSeenAtOnce) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"add", [&] { add("DL4NEW", At(2024, 1, 1), "10m", "CW"); }},
      {"batch",
       [&] {
         QSO q;
         q.callsign = "DL5NEW";
         q.qso_date = At(2020, 1, 1);
         q.band = "6m";
         q.mode = "FM";
         q.dxcc = 230;
         std::vector<QSO> batch{q};
         ASSERT_TRUE(repo_->AddBatch(batch));
       }},
      // An edit leaves the revision (row count and highest id) as it was.
      {"update",
       [&] {
         auto q = repo_->GetByID(ids_[0]);
         ASSERT_TRUE(q) << q.error().text;
         q->band = "17m";
         q->country = "Germany (edited)";
         q->qso_date = At(2024, 2, 2);
         ASSERT_TRUE(repo_->Update(*q));
       }},
      {"mark", [&] { ASSERT_TRUE(repo_->MarkLoTWConfirmed(ids_[1], "2024-03-01")); }},
      {"bulk edit", [&] { ASSERT_TRUE(repo_->BulkSetField(ids_, "qsl_rcvd", "Y")); }},
      {"bulk frequency", [&] { ASSERT_TRUE(repo_->BulkSetFrequency({&ids_[2], 1}, 3'573'000, "80m")); }},
      {"delete", [&] { ASSERT_TRUE(repo_->Delete(ids_[1])); }},
      {"delete many", [&] { ASSERT_TRUE(repo_->DeleteMany(ids_)); }},
      {"another store on the same logbook", [&] { ASSERT_TRUE(Repo(db_).DeleteAll()); }},
      {"a statement outside the store",
       [&] { Exec("UPDATE qso SET eqsl_rcvd = 'Y', mode = 'RTTY' WHERE dxcc = 230"); }},
      // Another program, or another handle of this one, writing to the file.
      {"another handle on the same logbook",
       [&] {
         auto other = OnMySQL() ? db::OpenMySQL(mysql_->config()) : db::OpenSQLite(db_->Path());
         ASSERT_TRUE(other) << other.error().text;
         auto r = (*other)->Exec("UPDATE qso SET qsl_rcvd = 'Y' WHERE callsign = 'DL2XYZ'");
         ASSERT_TRUE(r) << r.error().text;
         (*other)->Close();
       }},
      {"a transaction outside the store",
       [&] {
         auto st = db_->InTx([&](db::Tx& tx) -> Status {
           auto r = tx.Exec("DELETE FROM qso WHERE callsign = 'DL2XYZ'");
           if (!r) return std::unexpected(r.error());
           return {};
         });
         ASSERT_TRUE(st) << st.error().text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM qso");
    ids_ = {add("DL2XYZ", At(2022, 5, 1), "20m", "SSB"), add("DL3XYZ", At(2023, 5, 1), "40m", "CW"),
            add("DL1NEW", At(2021, 5, 1), "40m", "FT8")};
    Json before = answer(*repo_);
    EXPECT_EQ(answer(*repo_), before);  // asked again: the kept answer
    c.change();
    Json fresh = answer(Repo(db_));
    ASSERT_NE(fresh, before) << "the change must touch the entity's answer";
    EXPECT_EQ(answer(*repo_), fresh);
  }
}

// The store's own adds, edits and deletes, one after another as a logging
// session makes them, keep the kept answer equal to a fresh read: the entity
// gains and loses bands, modes and groups, its newest and oldest contact and
// its name change hands.
TEST_P(WorkedBeforeCacheTest, TheStoresOwnWritesKeepTheAnswerCurrent) {
  answer(*repo_);  // kept from here on
  auto same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(answer(*repo_), answer(Repo(db_)));
  };
  auto add_with = [&](std::string call, Time start, std::string band, std::string mode, std::string country,
                      bool confirmed) {
    QSO q;
    q.callsign = std::move(call);
    q.qso_date = start;
    q.band = std::move(band);
    q.mode = std::move(mode);
    q.dxcc = 230;
    q.country = std::move(country);
    if (confirmed) q.lotw_rcvd = "Y";
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  };
  std::int64_t newest = add_with("DL1NEW", At(2025, 1, 1), "6m", "FM", "Deutschland", false);
  same("a newer contact on a new band brings its name");
  std::int64_t oldest = add_with("DL7OLD", At(2001, 1, 1), "20m", "SSB", "", true);
  same("an older confirmed contact without a country");
  auto q = repo_->GetByID(newest);
  ASSERT_TRUE(q) << q.error().text;
  q->band = "20m";
  q->mode = "SSB";
  q->qso_date = At(2019, 1, 1);
  ASSERT_TRUE(repo_->Update(*q));
  same("the newest contact edited into an older one on another band");
  q->dxcc = 291;
  ASSERT_TRUE(repo_->Update(*q));
  same("a contact edited into another entity");
  ASSERT_TRUE(repo_->Delete(oldest));
  same("the oldest contact deleted");
  ASSERT_TRUE(repo_->Delete(ids_[1]));
  same("the newest contact deleted");
  for (std::int64_t id : {ids_[0], ids_[2]}) ASSERT_TRUE(repo_->Delete(id));
  same("every contact of the entity deleted");
}

TEST_P(WorkedBeforeCacheTest, TheCallsPartOfTheMatrixIsAskedEachTime) {
  // The entity is kept, and every call typed gets its own cells.
  WorkedBefore typed;
  ASSERT_TRUE(repo_->WorkedBefore("DL1NEW", 230, typed));
  ASSERT_EQ(typed.band_status.size(), 3u);
  WorkedBefore other;
  ASSERT_TRUE(repo_->WorkedBefore("DL3XYZ", 230, other));
  WorkedBefore stranger;
  ASSERT_TRUE(repo_->WorkedBefore("DL9ZZZ", 230, stranger));
  auto grade = [](const WorkedBefore& w, std::string_view band, std::string_view cls) {
    for (const auto& c : w.band_status) {
      if (c.band == band && c.class_ == cls) return c.status;
    }
    return std::string("none");
  };
  EXPECT_EQ(grade(typed, "40m", "DIG"), "call_w");
  EXPECT_EQ(grade(typed, "40m", "CW"), "dxcc_w");
  EXPECT_EQ(grade(other, "40m", "DIG"), "dxcc_w");
  EXPECT_EQ(grade(other, "40m", "CW"), "call_w");
  EXPECT_EQ(grade(stranger, "20m", "PH"), "dxcc_w");
  EXPECT_EQ(other.dxcc_count, 3);
  EXPECT_EQ(stranger.dxcc_count, 3);
}

}  // namespace
}  // namespace karvex::qso
