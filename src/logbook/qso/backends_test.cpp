// The log-wide reads, marks and targeted writes on both engines: the same
// small log gives the same answers on a SQLite file and on the MariaDB server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/modes.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// Runs each test once per engine on a fresh repository over the base fixture's `db_`. A test calls
// AddLog itself and then refers to the five contacts by the ids kept here; the expected counts
// below all follow from those five.
class BackendsTest : public testbackend::LogbookTest {
 protected:
  void SetUp() override {
    LogbookTest::SetUp();
    // `repo_` stays null when the engine is not ready.
    if (NotReady()) return;
    repo_ = std::make_unique<Repo>(db_);
  }

  // A refused insert is recorded as a failure and gives id 0, so the test goes on.
  std::int64_t Add(QSO q) {
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // A contact without extras and a failed read both give nullopt; only the failed read also
  // records a failure.
  std::optional<Extras> ExtrasOf(std::int64_t id) {
    auto got = repo_->GetByID(id);
    EXPECT_TRUE(got) << got.error().text;
    return got ? got->extras : std::nullopt;
  }

  // A small log: two US contacts with parks and counties, a German one
  // confirmed on paper, a Japanese contest contact and one without entity.
  void AddLog() {
    // The mixed case is deliberate: "20M", "k-1234" and "dl9xx" show which reads fold case and
    // which return the stored text.
    QSO a;
    a.callsign = "K1ABC";
    a.qso_date = At(2024, 3, 2, 10, 15, 30);
    a.band = "20M";
    a.mode = "USB";
    a.dxcc = 291;
    a.country = "United States";
    a.state = "CT";
    a.cnty = "Hartford";
    // Expected back as K-1234 and K-5678: the trailing comma must not yield an empty park.
    a.pota_ref = "k-1234, K-5678,";
    a.lotw_rcvd = "Y";
    a.operator_ = "dl9xx";
    a.station_callsign = "DL1XX";
    a.clublog_qso_upload_status = "N";
    k1_ = Add(a);

    // A copy, so whatever is not overwritten below carries over, among it the country and the
    // operator; that is why two contacts count for DL9XX.
    QSO b = a;
    b.callsign = "KH6ABC";
    b.qso_date = At(2024, 3, 2, 10, 40);
    b.band = "40m";
    b.mode = "CW";
    b.dxcc = 110;
    b.state = "HI";
    b.cnty = "Maui";
    b.pota_ref = "";
    b.lotw_rcvd = "";
    b.eqsl_rcvd = "Y";
    // Blank on purpose: a contact without a station call still belongs to the index built for
    // DL1XX.
    b.station_callsign = "";
    b.clublog_qso_upload_status = "Y";
    kh6_ = Add(b);

    QSO c;
    c.callsign = "DL2ABC";
    c.qso_date = At(2024, 3, 3, 8);
    c.band = "40m";
    c.mode = "FT8";
    c.dxcc = 230;
    c.country = "Germany";
    c.qsl_rcvd = "Y";
    c.station_callsign = "DL2XYZ";
    dl_ = Add(c);

    QSO d;
    d.callsign = "JA1ABC";
    d.qso_date = At(2023, 11, 25, 12);
    d.band = "15m";
    d.mode = "CW";
    d.dxcc = 339;
    d.country = "Japan";
    d.cont = "AS";
    d.contest_id = "cq-ww-cw";
    d.extras = Extras{{"A", "1"}};
    ja_ = Add(d);

    // With no dxcc it counts as a contact but not as an entity, hence totals of five beside four
    // entities.
    QSO e;
    e.callsign = "X1ABC";
    e.qso_date = At(2024, 3, 4, 12);
    e.band = "2m";
    e.mode = "FM";
    x_ = Add(e);
  }

  std::unique_ptr<Repo> repo_;
  // Zero until AddLog has run.
  std::int64_t k1_ = 0, kh6_ = 0, dl_ = 0, ja_ = 0, x_ = 0;
};

TEST_P(BackendsTest, SetsAndSlots) {
  AddLog();
  auto slots = repo_->EntitySlotMap(nullptr, GroupDigitalMode);
  ASSERT_TRUE(slots) << slots.error().text;
  // Entities 291, 110, 230 and 339; the contact without dxcc has no slot.
  ASSERT_EQ(slots->size(), 4u);
  EXPECT_EQ(slots->at(291).country, "united states");
  // The band key is folded to lower case, and the grouping function leaves USB alone while it
  // turns FT8 into DIG.
  EXPECT_THAT(slots->at(291).slots.at("20m"), UnorderedElementsAre("USB"));
  EXPECT_THAT(slots->at(230).modes, UnorderedElementsAre("DIG"));

  EXPECT_THAT(*repo_->WorkedPOTARefs(), UnorderedElementsAre("K-1234", "K-5678"));
  EXPECT_THAT(*repo_->WorkedCountyKeys([](std::string_view s, std::string_view c) { return fmt::format("{}|{}", s, c); }),
              UnorderedElementsAre("CT|Hartford", "HI|Maui"));
  EXPECT_THAT(*repo_->WorkedCallsigns(), UnorderedElementsAre("K1ABC", "KH6ABC", "DL2ABC", "JA1ABC", "X1ABC"));
  // These keys carry the band in capitals, unlike the slot map above.
  EXPECT_EQ(repo_->WorkedCallBandModeKeys()->count("K1ABC|20M|USB"), 1u);

  auto stats = repo_->GetSlotStats();
  ASSERT_TRUE(stats) << stats.error().text;
  EXPECT_EQ(stats->dxcc_worked, 4);
  EXPECT_EQ(stats->dxcc_confirmed, 2);  // LoTW and paper; the eQSL does not count
  // One slot per entity, as each of the four was worked once.
  EXPECT_EQ(stats->slots_worked, 4);
  EXPECT_EQ(stats->cw_worked, 2);

  ConfirmedSets sets;
  const std::vector<std::string> columns{"lotw_rcvd", "eqsl_rcvd"};
  ASSERT_TRUE(repo_->ConfirmedSlots(columns, sets));
  // Only the two columns passed in count: K1ABC has LoTW and KH6ABC eQSL, while the paper card of
  // DL2ABC is not asked for. USB appears as the group PH.
  EXPECT_THAT(sets.slot, UnorderedElementsAre("291|20m|PH", "110|40m|CW"));

  std::vector<std::int64_t> walked;
  ASSERT_TRUE(repo_->IterateForAwards([&](const QSO& q) -> Status {
    walked.push_back(q.id);
    if (q.id == ja_) {
      EXPECT_EQ(q.extras, (Extras{{"A", "1"}}));
      EXPECT_EQ(q.dxcc, 339);
      EXPECT_EQ(q.qso_date, At(2023, 11, 25, 12));
    }
    return {};
  }));
  // Oldest first, not in order of insertion: the 2023 contact was added fourth and comes first.
  EXPECT_THAT(walked, ElementsAre(ja_, k1_, kh6_, dl_, x_));
}

TEST_P(BackendsTest, KeysMatchingAndMarks) {
  AddLog();
  auto keys = repo_->ExistingDedupeKeys();
  ASSERT_TRUE(keys) << keys.error().text;
  // The start is cut to the minute, so 10:15:30 becomes 10:15, and the stored 20M becomes 20m.
  EXPECT_EQ(keys->count("K1ABC|2024-03-02T10:15|20m|USB"), 1u);
  auto ids = repo_->DedupeKeyIDs();
  ASSERT_TRUE(ids) << ids.error().text;
  EXPECT_EQ(ids->at("JA1ABC|2023-11-25T12:00|15m|CW"), ja_);

  MatchIndex index;
  ASSERT_TRUE(repo_->BuildMatchIndex("dl1xx", index));
  EXPECT_EQ(index.Size(), 4u);  // not the contact of DL2XYZ
  // SSB finds the stored USB, and 10:20:00 is 4 min 30 s after 10:15:30, inside the five minutes
  // allowed.
  EXPECT_EQ(index.Match("K1ABC", "20m", "SSB", At(2024, 3, 2, 10, 20), 5min), k1_);
  // Call, band, mode and start all agree, so only the other station call can keep this contact
  // from matching.
  EXPECT_EQ(index.Match("DL2ABC", "40m", "FT8", At(2024, 3, 3, 8), 5min), std::nullopt);

  ASSERT_TRUE(repo_->MarkEQSLConfirmed(dl_, "20240601"));
  ASSERT_TRUE(repo_->ClearQRZConfirmed(dl_));
  EXPECT_EQ(Raw("eqsl_rcvd", dl_), "Y");
  // Clearing writes an explicit N and a NULL date.
  EXPECT_EQ(Raw("qrzcom_qso_download_status", dl_), "N");
  EXPECT_EQ(Raw("qrzcom_qso_download_date", dl_), "<NULL>");
}

// The LoTW marks of a download, written as one batch: each contact its own
// date, the later of two marks of one contact, the contacts not named as
// they were; a refused row leaves the whole batch unwritten.
TEST_P(BackendsTest, LoTWMarksOfABatch) {
  AddLog();
  // Read before any mark, so the later checks compare with what was really stored rather than
  // assume the form of an unset date.
  const std::string k1Date = Raw("lotw_rcvd_date", k1_), kh6Date = Raw("lotw_rcvd_date", kh6_);
  // Contact `ja_` appears twice and must end with 20240603; the last id belongs to no contact and
  // must not fail the batch.
  const Repo::ConfirmationMark marks[] = {
      {ja_, "20240601"}, {dl_, "20240602"}, {ja_, "20240603"}, {x_ + 1000, "20240604"}};
  ASSERT_TRUE(repo_->MarkLoTWConfirmedBatch(marks));
  EXPECT_EQ(Raw("lotw_rcvd", ja_), "Y");
  EXPECT_EQ(Raw("lotw_rcvd_date", ja_), "20240603");
  EXPECT_EQ(Raw("lotw_rcvd", dl_), "Y");
  EXPECT_EQ(Raw("lotw_rcvd_date", dl_), "20240602");
  EXPECT_EQ(Raw("lotw_rcvd_date", k1_), k1Date);
  EXPECT_NE(Raw("lotw_rcvd", x_), "Y");
  // An empty batch succeeds.
  EXPECT_TRUE(repo_->MarkLoTWConfirmedBatch({}));

  RefuseUpdateOf(x_, "disk full");
  // `kh6_` stands ahead of the refused `x_`, so its unchanged date shows that the batch is undone
  // as a whole.
  const Repo::ConfirmationMark refused[] = {{kh6_, "20240701"}, {x_, "20240701"}};
  auto st = repo_->MarkLoTWConfirmedBatch(refused);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, ::testing::HasSubstr("disk full"));
  EXPECT_EQ(Raw("lotw_rcvd_date", kh6_), kh6Date);
  EXPECT_NE(Raw("lotw_rcvd", x_), "Y");
}

TEST_P(BackendsTest, UploadListsAndMarks) {
  AddLog();
  const std::string col = "clublog_qso_upload_status";
  auto empty = repo_->ListForUploadFull(col, "");
  ASSERT_TRUE(empty) << empty.error().text;
  // A blank status fits DL2ABC, JA1ABC and X1ABC; K1ABC has N and KH6ABC has Y. The newest comes
  // first.
  ASSERT_EQ(empty->size(), 3u);
  EXPECT_EQ((*empty)[0].id, x_);
  auto rows = repo_->ListForUpload(col, "N");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_THAT(*rows, ElementsAre(UploadRow{k1_, Raw("qso_date", k1_), "K1ABC", "20M", "USB", "United States", "N"}));
  // The same list in pages of two, through the cursor's stored start text.
  auto first = repo_->ListForUploadPage(col, "", std::nullopt, 2);
  ASSERT_TRUE(first) << first.error().text;
  // Three rows in pages of two: the first page is full and hands on a cursor, the second holds one
  // row and ends the list.
  ASSERT_TRUE(first->next);
  auto second = repo_->ListForUploadPage(col, "", first->next, 2);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(second->next);
  std::vector<std::int64_t> paged, whole;
  for (const auto* page : {&first->rows, &second->rows}) {
    for (const auto& q : *page) paged.push_back(q.id);
  }
  for (const auto& q : *empty) whole.push_back(q.id);
  EXPECT_EQ(paged, whole);

  auto candidates = repo_->ListUploadCandidates(col, {});
  ASSERT_TRUE(candidates) << candidates.error().text;
  // Without a status list everything not yet uploaded is a candidate, N as well as blank, so only
  // KH6ABC with its Y is missing. The order is oldest first, the reverse of the upload list.
  EXPECT_THAT(*candidates, ElementsAre(UploadCandidate{ja_, ""}, UploadCandidate{k1_, "DL1XX"},
                                       UploadCandidate{dl_, "DL2XYZ"}, UploadCandidate{x_, ""}));

  const std::vector<std::int64_t> batch{k1_, dl_, x_};
  ASSERT_TRUE(repo_->MarkUploadedBatch(col, "clublog_qso_upload_date", "20240601", batch));
  EXPECT_THAT(*repo_->ListUploadCandidates(col, {}), ElementsAre(UploadCandidate{ja_, ""}));
  ASSERT_TRUE(repo_->MarkLoTWUploaded(ja_, "20240602"));
  const std::vector<std::string> statuses{"", "n"};
  // Five contacts less `ja_`, which was just marked as sent to LoTW.
  EXPECT_EQ(repo_->ListUploadCandidates("lotw_sent", statuses)->size(), 4u);
}

// The marks of a run of one request per contact, more of them than one
// statement takes: every contact marked, each with the last log id it was
// given (a blank one after it keeps it), its other extras kept.
TEST_P(BackendsTest, MarksOfSingleRequestsKeepEachContactsLastLogID) {
  const std::string_view status = "qrzcom_qso_upload_status", date = "qrzcom_qso_upload_date";
  const std::string key = "APP_KARVEX_QRZ_LOGID";
  // With the unknown id added below that makes 451 distinct ids, which at 200 per statement take
  // three statements.
  std::vector<QSO> batch(450);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].callsign = fmt::format("DL{}AB", i);
    // One minute apart, so that no two contacts share a start.
    batch[i].qso_date = At(2024, 1, 1) + std::chrono::minutes(i);
    batch[i].band = "20m";
    batch[i].mode = "CW";
    batch[i].qrzcom_qso_upload_status = "N";
  }
  ASSERT_TRUE(repo_->AddBatch(batch));
  auto listed = repo_->ListForUploadFull(std::string(status), "N");
  ASSERT_TRUE(listed) << listed.error().text;
  ASSERT_EQ(listed->size(), batch.size());
  std::vector<std::int64_t> ids;
  for (const auto& q : *listed) ids.push_back(q.id);
  // Stored beforehand to show that the log id is merged into existing extras instead of replacing
  // them.
  ASSERT_TRUE(repo_->SetExtra(ids[7], "MY_NOTE", "kept"));

  std::vector<UploadMark> marks;
  // Every third position gets a blank log id: 0 and 201 divide by three and get none, while 199,
  // 200 and 449 get their own number.
  for (std::size_t i = 0; i < ids.size(); ++i) marks.push_back({ids[i], i % 3 == 0 ? "" : std::to_string(i)});
  marks.push_back({ids[1], "again"});  // the later log id wins
  marks.push_back({ids[2], " "});      // a blank one keeps the earlier
  marks.push_back({ids.back() + 1000, "9999"});  // no such contact
  ASSERT_TRUE(repo_->MarkUploadedEach(status, date, "20240601", key, marks));

  auto after = repo_->ListForUploadFull(std::string(status), "Y");
  ASSERT_TRUE(after) << after.error().text;
  // The mark for the unknown id adds no contact.
  EXPECT_EQ(after->size(), ids.size());
  struct Case {
    std::size_t at;
    std::optional<Extras> extras;
  };
  // Positions 199 to 201 lie around the group size of 200, and 449 is the last contact. Each must
  // be marked with the date even where no log id was given.
  const Case cases[] = {
      {0, std::nullopt},  // a blank log id stores nothing
      {1, Extras{{key, "again"}}},
      {2, Extras{{key, "2"}}},
      {7, Extras{{"MY_NOTE", "kept"}, {key, "7"}}},
      {199, Extras{{key, "199"}}},
      {200, Extras{{key, "200"}}},
      {201, std::nullopt},
      {449, Extras{{key, "449"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(ExtrasOf(ids[c.at]), c.extras);
    EXPECT_EQ(Raw(date, ids[c.at]), "20240601");
  }
}

TEST_P(BackendsTest, StatisticsRunsAndOperators) {
  AddLog();
  // Zero times, a blank contest and year 0 set no limit, so the whole log is counted.
  auto s = repo_->Stats(kZeroTime, kZeroTime, "", 0, "");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->total, 5);
  EXPECT_EQ(s->entities, 4);
  EXPECT_EQ(s->first_qso, "2023-11-25T12:00:00Z");
  EXPECT_EQ(s->last_qso, "2024-03-04T12:00:00Z");
  // Here the eQSL of KH6ABC counts too, next to LoTW for K1ABC and paper for DL2ABC; the slot
  // statistics leave it out.
  EXPECT_EQ(s->confirmed_any, 3);
  // Contacts without an operator share the dash bucket, which leads here because it holds three
  // against two.
  EXPECT_THAT(s->by_operator, ElementsAre(Bucket{"\u2014", 3}, Bucket{"DL9XX", 2}));
  EXPECT_EQ(s->by_band.front(), (Bucket{"40m", 2}));

  // The contest was entered in lower case and is found in capitals.
  auto year = repo_->Stats(kZeroTime, kZeroTime, "CQ-WW-CW", 2023, "");
  ASSERT_TRUE(year);
  EXPECT_EQ(year->total, 1);

  auto runs = repo_->ContestRuns();
  ASSERT_TRUE(runs) << runs.error().text;
  // A run of one contact starts and ends at the same time.
  EXPECT_THAT(*runs, ElementsAre(ContestRun{"CQ-WW-CW", 2023, 1, "2023-11-25T12:00:00Z", "2023-11-25T12:00:00Z"}));
  // The dash comes last in this list, whatever its count.
  EXPECT_THAT(*repo_->Operators(), ElementsAre("DL9XX", "\u2014"));
}

TEST_P(BackendsTest, BulkEditsAndExtras) {
  AddLog();
  const std::vector<std::int64_t> two{k1_, ja_};
  // A failure shows as -1, which no row count can be.
  EXPECT_EQ(repo_->BulkSetField(two, "qsl_via", "W1AW").value_or(-1), 2);
  EXPECT_EQ(Raw("qsl_via", ja_), "W1AW");
  EXPECT_EQ(repo_->BulkSetFrequency(two, 7155000, "40m").value_or(-1), 2);
  // The band is written together with the frequency, so K1ABC moves from 20M to 40m.
  EXPECT_EQ(Raw("band", k1_), "40m");

  EXPECT_EQ(repo_->BulkSetExtra(two, "OWNER_CALLSIGN", "DL0XX").value_or(-1), 2);
  EXPECT_EQ(ExtrasOf(ja_), (Extras{{"A", "1"}, {"OWNER_CALLSIGN", "DL0XX"}}));
  // K1ABC had no extras, so the edit has to create the object first.
  EXPECT_EQ(ExtrasOf(k1_), (Extras{{"OWNER_CALLSIGN", "DL0XX"}}));
  // An empty value removes the key and keeps the others.
  ASSERT_TRUE(repo_->BulkSetExtra(two, "OWNER_CALLSIGN", ""));
  EXPECT_EQ(ExtrasOf(ja_), (Extras{{"A", "1"}}));

  // A key that begins with a digit works only because the JSON path quotes it.
  ASSERT_TRUE(repo_->SetExtra(ja_, "1B", "2"));
  EXPECT_EQ(ExtrasOf(ja_), (Extras{{"1B", "2"}, {"A", "1"}}));
  ASSERT_TRUE(repo_->SetExtra(ja_, "1B", ""));
  ASSERT_TRUE(repo_->SetExtra(ja_, "A", ""));
  // Once the last key is gone the column is NULL again, not an empty object.
  EXPECT_EQ(Raw("extras_json", ja_), "<NULL>");
  // The update touches no row, and the lookup that follows tells a missing contact from an
  // unchanged one.
  EXPECT_EQ(repo_->SetExtra(x_ + 100, "A", "1").error().text, "load extras: sql: no rows in result set");

  ASSERT_TRUE(repo_->SetAwardRefsBatch({{k1_, "{\"WAS\":\"CT\"}"}, {kh6_, "{\"WAS\":\"HI\"}"}}));
  EXPECT_EQ(Raw("award_refs", kh6_), "{\"WAS\":\"HI\"}");
}

// TEST_P bodies run only when the suite is instantiated, which happens here.
KARVEX_ON_BOTH_BACKENDS(BackendsTest);

}  // namespace
}  // namespace karvex::qso
