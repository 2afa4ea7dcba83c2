/*
 * Checks how a log repository picks contacts for upload and records finished uploads, against a
 * real database. A test stores contacts through the fixture, sets their status columns as raw
 * text, calls a list or mark method, and then compares the returned ids or reads the columns back.
 * A second repository on a closed database shows which calls are refused or answered before any
 * statement runs, since a call that reaches it fails with its own text. Triggers that refuse one
 * row show that a failed group mark leaves nothing behind.
 */
#include "logbook/qso/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/logtest.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::Contact;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Works for QSO, UploadRow and UploadCandidate alike, since it needs only an id member. The order
// of the list is kept, so comparing the result also checks the sort order.
template <class T>
std::vector<std::int64_t> IDs(const std::vector<T>& list) {
  std::vector<std::int64_t> out;
  for (const auto& x : list) out.push_back(x.id);
  return out;
}

class UploadTest : public testdata::LogTest {
 protected:
  // AddWithStatus stores a contact whose `column` holds `status` (nullopt: NULL).
  std::int64_t AddWithStatus(std::string_view column, std::optional<std::string> status, Time start) {
    QSO q = Contact("DL1ABC", start, "20m", "CW");
    q.country = "Germany";
    q.station_callsign = "K1XX";
    std::int64_t id = Add(q);
    // The status is written after the insert, straight into the column, so NULL, "" and lower-case
    // values can be set up as separate cases.
    SetRaw(column, id, std::move(status));
    return id;
  }
};

// The closed database makes the order of checks visible: if the column were checked after the
// statement, the text would be the database's error instead of the refused name.
TEST_F(UploadTest, ListsRefuseOtherColumnsBeforeAnyStatement) {
  auto closed = Closed();
  const std::string want = "invalid upload column \"qsl_sent\"";
  EXPECT_EQ(closed->ListForUploadFull("qsl_sent", "").error().text, want);
  EXPECT_EQ(closed->ListForUpload("qsl_sent", "").error().text, want);
  // The column check comes before the look at the statuses: an empty status list does not turn an
  // unknown column into an empty answer.
  EXPECT_EQ(closed->ListUploadCandidates("qsl_sent", {}).error().text, want);
  // The whole text must equal a known column. A text that only begins with one is refused and
  // quoted in full.
  EXPECT_EQ(closed->ListForUpload("eqsl_sent; --", "").error().text, "invalid upload column \"eqsl_sent; --\"");
  // A known column does reach the (closed) database.
  EXPECT_EQ(closed->ListForUploadFull("eqsl_sent", "").error().text, "list for upload: sql: database is closed");
  // Empty statuses still reach the database here; only for lotw_sent do they end the call early.
  EXPECT_EQ(closed->ListUploadCandidates("eqsl_sent", {}).error().text,
            "list upload candidates: sql: database is closed");
}

TEST_F(UploadTest, ListsByExactStatusNewestFirst) {
  const std::string_view col = "clublog_qso_upload_status";
  std::int64_t null_old = AddWithStatus(col, std::nullopt, At(2024, 1, 1));
  std::int64_t empty_new = AddWithStatus(col, "", At(2024, 3, 1));
  std::int64_t y_mid = AddWithStatus(col, "Y", At(2024, 2, 1));
  std::int64_t lower_y = AddWithStatus(col, "y", At(2024, 4, 1));
  std::int64_t n = AddWithStatus(col, "N", At(2024, 5, 1));

  // An empty status asks for contacts without one, so NULL and "" both match, and the March
  // contact comes before the January one.
  auto empty = repo_->ListForUploadFull(col, "");
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_THAT(IDs(*empty), ElementsAre(empty_new, null_old));
  // The match is exact in case: the contact marked "y" is left out, although the candidate list
  // counts it as uploaded.
  auto uploaded = repo_->ListForUploadFull(col, "Y");
  ASSERT_TRUE(uploaded) << uploaded.error().text;
  EXPECT_THAT(IDs(*uploaded), ElementsAre(y_mid));
  EXPECT_EQ((*uploaded)[0].callsign, "DL1ABC");

  auto rows = repo_->ListForUpload(col, "");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_THAT(IDs(*rows), ElementsAre(empty_new, null_old));
  // The start is compared with the raw column text, because the row carries the stored text and
  // not a parsed and reformatted time.
  EXPECT_EQ((*rows)[0], (UploadRow{empty_new, Raw("qso_date", empty_new), "DL1ABC", "20m", "CW", "Germany", ""}));
  auto ns = repo_->ListForUpload(col, "N");
  ASSERT_TRUE(ns);
  EXPECT_THAT(IDs(*ns), ElementsAre(n));
  EXPECT_EQ((*ns)[0].status, "N");
  (void)lower_y;  // matches neither "Y" nor ""

  nlohmann::json j = (*rows)[0];
  // The status is empty in this row, so seven keys show that an empty text is still written out.
  EXPECT_EQ(j.size(), 7u);
  EXPECT_EQ(j["status"], "");
}

// Pages walked cursor to cursor give the whole list once, in its order:
// contacts sharing a start are split across a page boundary by id, an
// exact multiple of the page size ends without an empty page after it,
// and a cursor whose contact went meanwhile still leads on.
TEST_F(UploadTest, PagesGiveTheWholeListInOrder) {
  const std::string_view col = "lotw_sent";
  // With one start for four contacts, page sizes 1, 2 and 3 end a page among them, where the start
  // alone could not tell what was already given.
  for (int i = 0; i < 4; ++i) AddWithStatus(col, "R", At(2024, 5, 1));  // one start, four ids
  for (int day = 1; day <= 3; ++day) AddWithStatus(col, "R", At(2024, 4, day));
  AddWithStatus(col, "N", At(2024, 6, 1));
  auto whole = repo_->ListForUploadFull(col, "R");
  ASSERT_TRUE(whole) << whole.error().text;
  ASSERT_EQ(whole->size(), 7u);

  // Seven contacts match, so the page count is 7 / limit rounded up: limit 2 gives 2 + 2 + 2 + 1,
  // four pages. Limits 1 and 7 divide evenly, so their last page is full and must still carry no
  // cursor.
  struct Case {
    std::int64_t limit;
    std::size_t pages;
  } cases[] = {{1, 7}, {2, 4}, {3, 3}, {7, 1}, {500, 1}};
  for (const auto& c : cases) {
    std::vector<std::int64_t> walked;
    std::optional<UploadCursor> after;
    std::size_t pages = 0;
    // The first round has no cursor and starts at the newest contact. The bound of 20 pages ends
    // the walk if a cursor never stops leading on.
    do {
      auto page = repo_->ListForUploadPage(col, "R", after, c.limit);
      ASSERT_TRUE(page) << page.error().text;
      ASSERT_FALSE(page->rows.empty()) << "no empty page at " << c.limit;
      for (const auto& q : page->rows) walked.push_back(q.id);
      if (page->next) {
        EXPECT_EQ(page->next->id, page->rows.back().id);
        EXPECT_EQ(page->next->qso_date, Raw("qso_date", page->rows.back().id));
      }
      after = page->next;
      ++pages;
    } while (after && pages < 20);
    // Comparing with the full list catches a contact given twice, left out or moved at a page
    // boundary.
    EXPECT_EQ(walked, IDs(*whole)) << c.limit;
    EXPECT_EQ(pages, c.pages) << c.limit;
  }

  auto first = repo_->ListForUploadPage(col, "R", std::nullopt, 2);
  ASSERT_TRUE(first && first->next);
  // The cursor names the second of the seven contacts, which is now deleted. The next page must go
  // by the cursor's values and not look the contact up.
  ASSERT_TRUE(repo_->Delete(first->next->id));
  auto rest = repo_->ListForUploadPage(col, "R", first->next, 500);
  ASSERT_TRUE(rest) << rest.error().text;
  const auto all = IDs(*whole);
  // The full list was read before the deletion, so skipping its first two ids leaves the five that
  // must follow.
  EXPECT_EQ(IDs(rest->rows), std::vector<std::int64_t>(all.begin() + 2, all.end()));
  EXPECT_FALSE(rest->next);
}

TEST_F(UploadTest, CandidatesStillToUpload) {
  const std::string_view hrd = "hrdlog_qso_upload_status";
  std::int64_t a = AddWithStatus(hrd, std::nullopt, At(2024, 1, 1));
  std::int64_t b = AddWithStatus(hrd, "", At(2024, 1, 2));
  std::int64_t c = AddWithStatus(hrd, "N", At(2024, 1, 3));
  std::int64_t d = AddWithStatus(hrd, "M", At(2024, 1, 4));
  // Both cases of Y count as uploaded here, while NULL, "", "N" and even "M" still wait.
  AddWithStatus(hrd, "Y", At(2024, 1, 5));
  AddWithStatus(hrd, "y", At(2024, 1, 6));
  // The status list has an effect only for lotw_sent; for this column the given text changes
  // nothing.
  auto got = repo_->ListUploadCandidates(hrd, std::vector<std::string>{"ignored"});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_THAT(IDs(*got), ElementsAre(a, b, c, d));
  EXPECT_EQ((*got)[0].station_callsign, "K1XX");
}

TEST_F(UploadTest, LoTWCandidatesByTheGivenStatuses) {
  auto none = Closed()->ListUploadCandidates("lotw_sent", {});
  ASSERT_TRUE(none) << none.error().text;  // no statement without statuses
  EXPECT_THAT(*none, IsEmpty());

  std::int64_t big_n = AddWithStatus("lotw_sent", "N", At(2024, 1, 1));
  std::int64_t small_n = AddWithStatus("lotw_sent", "n", At(2024, 1, 2));
  std::int64_t big_r = AddWithStatus("lotw_sent", "R", At(2024, 1, 3));
  std::int64_t small_r = AddWithStatus("lotw_sent", "r", At(2024, 1, 4));
  AddWithStatus("lotw_sent", "Y", At(2024, 1, 5));
  AddWithStatus("lotw_sent", std::nullopt, At(2024, 1, 6));
  // Both sides are compared without regard to case, and the given texts are trimmed first: " n "
  // finds "N" and "n". The contact with a NULL status matches neither entry.
  const std::vector<std::string> statuses{" n ", "r "};
  auto got = repo_->ListUploadCandidates("lotw_sent", statuses);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_THAT(IDs(*got), ElementsAre(big_n, small_n, big_r, small_r));

  // Once uploaded, a contact is no candidate unless Y is asked for.
  ASSERT_TRUE(repo_->MarkLoTWUploaded(small_n, "20240601"));
  EXPECT_THAT(IDs(*repo_->ListUploadCandidates("lotw_sent", statuses)), ElementsAre(big_n, big_r, small_r));
  // Three contacts match: the remaining "N", the one just marked, and the one stored as "Y" from
  // the start.
  const std::vector<std::string> with_y{"n", "Y"};
  EXPECT_EQ(IDs(*repo_->ListUploadCandidates("lotw_sent", with_y)).size(), 3u);
}

TEST_F(UploadTest, SingleMarksSetStatusDateAndStamp) {
  // The five marks share one signature, so a pointer to member lets one loop check them all
  // against their own columns and error prefix.
  struct Case {
    std::string status_column, date_column, prefix;
    Status (Repo::*mark)(std::int64_t, std::string_view) const;
  };
  const Case cases[] = {
      {"qrzcom_qso_upload_status", "qrzcom_qso_upload_date", "mark qrz uploaded", &Repo::MarkQRZUploaded},
      {"clublog_qso_upload_status", "clublog_qso_upload_date", "mark clublog uploaded", &Repo::MarkClublogUploaded},
      {"hrdlog_qso_upload_status", "hrdlog_qso_upload_date", "mark hrdlog uploaded", &Repo::MarkHRDLogUploaded},
      {"lotw_sent", "lotw_sent_date", "mark lotw uploaded", &Repo::MarkLoTWUploaded},
      {"eqsl_sent", "eqsl_sent_date", "mark eqsl sent", &Repo::MarkEQSLSent},
  };
  for (const auto& c : cases) {
    std::int64_t id = AddWithStatus(c.status_column, "N", At(2024, 1, 1));
    // Same status and start as the marked contact, so only the id can keep the mark away from it.
    std::int64_t untouched = AddWithStatus(c.status_column, "N", At(2024, 1, 1));
    // An old stamp is set first, because the mark could otherwise fall on the same instant as the
    // insert and the change would not show.
    SetRaw("updated_at", id, "2000-01-01T00:00:00.000Z");
    ASSERT_TRUE(((*repo_).*c.mark)(id, "20240601")) << c.status_column;
    EXPECT_EQ(Raw(c.status_column, id), "Y");
    EXPECT_EQ(Raw(c.date_column, id), "20240601");
    EXPECT_NE(Raw("updated_at", id), "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(Raw(c.status_column, untouched), "N");
    EXPECT_TRUE(((*repo_).*c.mark)(id + 1000, "20240601")) << "an unknown id is no error";

    // The error names the contact after the prefix, as in "mark qrz uploaded 9: …".
    auto failed = ((*Closed()).*c.mark)(9, "20240601");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, c.prefix + " 9: sql: database is closed");
  }
}

TEST_F(UploadTest, BatchMarkIsOneAllOrNothingChange) {
  const std::string_view status = "clublog_qso_upload_status", date = "clublog_qso_upload_date";
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddWithStatus(status, "N", At(2024, 1, 1 + i)));
  std::int64_t outside = AddWithStatus(status, "N", At(2024, 2, 1));

  ASSERT_TRUE(repo_->MarkUploadedBatch(status, date, "20240601", ids));
  for (auto id : ids) {
    EXPECT_EQ(Raw(status, id), "Y");
    EXPECT_EQ(Raw(date, id), "20240601");
    // The whole batch carries one and the same change stamp.
    EXPECT_EQ(Raw("updated_at", id), Raw("updated_at", ids[0]));
  }
  EXPECT_EQ(Raw(status, outside), "N");

  // A refused row fails the whole statement: none of the three is marked.
  std::vector<std::int64_t> next;
  for (int i = 0; i < 3; ++i) next.push_back(AddWithStatus(status, "N", At(2024, 3, 1 + i)));
  // The trigger refuses only the third contact. ABORT makes SQLite undo what the statement already
  // changed, so the first two must read "N" again.
  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   next[2]));
  auto failed = repo_->MarkUploadedBatch(status, date, "20240602", next);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("mark uploaded batch (3): ")) << failed.error().text;
  for (auto id : next) EXPECT_EQ(Raw(status, id), "N");

  EXPECT_TRUE(Closed()->MarkUploadedBatch(status, date, "20240601", {}));  // nothing to run
  // Both names are known columns, but the date column belongs to another service. The pair has to
  // match, and the error names the date column.
  EXPECT_EQ(repo_->MarkUploadedBatch(status, "lotw_sent_date", "20240601", ids).error().text,
            "invalid upload column \"lotw_sent_date\"");
  EXPECT_EQ(repo_->MarkUploadedBatch("qsl_sent = 'Y', notes", date, "20240601", ids).error().text,
            "invalid upload column \"qsl_sent = 'Y', notes\"");
}

}  // namespace
}  // namespace karvex::qso

namespace karvex::qso {
namespace {

// The marks of a run of single requests: each contact's status, date and
// log id in one change, the contact's other extras kept.
TEST_F(UploadTest, MarkEachStoresEveryLogIDAndIsOneAllOrNothingChange) {
  const std::string_view status = "qrzcom_qso_upload_status", date = "qrzcom_qso_upload_date";
  const std::string key = "APP_KARVEX_QRZ_LOGID";
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddWithStatus(status, "N", At(2024, 1, 1 + i)));
  ASSERT_TRUE(repo_->SetExtra(ids[0], "MY_NOTE", "kept"));
  std::int64_t outside = AddWithStatus(status, "N", At(2024, 2, 1));

  // Four cases in one call: a log id with blanks around it, stored as "9001"; an empty one; a
  // plain one; and an id no contact has, which is passed over without failing the group.
  const std::vector<UploadMark> marks{{ids[0], " 9001 "}, {ids[1], ""}, {ids[2], "9003"}, {ids[2] + 1000, "9999"}};
  ASSERT_TRUE(repo_->MarkUploadedEach(status, date, "20240601", key, marks));
  for (auto id : ids) {
    EXPECT_EQ(Raw(status, id), "Y");
    EXPECT_EQ(Raw(date, id), "20240601");
  }
  auto first = repo_->GetByID(ids[0]);
  ASSERT_TRUE(first);
  // The log id is merged into the extras already there, so MY_NOTE survives.
  EXPECT_EQ(first->extras.value_or(Extras{}), (Extras{{"MY_NOTE", "kept"}, {key, "9001"}}));
  EXPECT_FALSE(repo_->GetByID(ids[1])->extras.has_value()) << "a blank log id stores nothing";
  EXPECT_EQ(repo_->GetByID(ids[2])->extras.value_or(Extras{}), (Extras{{key, "9003"}}));
  EXPECT_EQ(Raw(status, outside), "N");

  // A refused row fails the whole group: no status and no log id is written.
  std::vector<std::int64_t> next;
  for (int i = 0; i < 2; ++i) next.push_back(AddWithStatus(status, "N", At(2024, 3, 1 + i)));
  // The trigger fires only when the status column of the second contact is updated. The first
  // contact's status and log id "1" must then be gone as well.
  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF {} ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   status, next[1]));
  auto failed = repo_->MarkUploadedEach(status, date, "20240602", key, std::vector<UploadMark>{{next[0], "1"}, {next[1], "2"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("mark uploaded (2): ")) << failed.error().text;
  for (auto id : next) {
    EXPECT_EQ(Raw(status, id), "N");
    EXPECT_FALSE(repo_->GetByID(id)->extras.has_value());
  }

  EXPECT_TRUE(Closed()->MarkUploadedEach(status, date, "20240601", key, {}));  // nothing to run
  EXPECT_EQ(repo_->MarkUploadedEach(status, "lotw_sent_date", "20240601", key, marks).error().text,
            "invalid upload column \"lotw_sent_date\"");
  // The extras key is checked too: one with a blank and a quote is refused, though the columns and
  // marks are valid.
  EXPECT_EQ(repo_->MarkUploadedEach(status, date, "20240601", "bad key'", marks).error().text,
            "invalid extras key \"bad key'\"");
}

}  // namespace
}  // namespace karvex::qso
