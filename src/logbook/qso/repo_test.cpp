/*
 * Checks the contact store against real tables: what a record looks like once stored, which rows a
 * read, update or delete touches and in what order, and how failures are worded. The parameterised
 * cases share a fixture that builds a Repo on the db_ handle, and the filter cases extend it with
 * five seeded contacts. A typical case writes through Repo, then reads back both through Repo and
 * as raw column text, so that an error made alike in writing and reading still shows. Rows no Repo
 * call would produce are made with direct SQL. Where a case closes db_, later statements fail,
 * which shows either the error wrapping or that a call ran no statement.
 */
#include "logbook/qso/repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::FullQSO;

// The callsign is passed on exactly as given, so a case can hand in blanks or lower case and watch
// the store trim and uppercase it. Fields not set here keep the defaults of QSO.
QSO Contact(std::string call, Time start, std::string band = "20m", std::string mode = "CW") {
  QSO q;
  q.callsign = std::move(call);
  q.qso_date = start;
  q.band = std::move(band);
  q.mode = std::move(mode);
  return q;
}

// Both numbers go in unchecked: defaults and the cap are left to the store, so Page(2'000'000)
// really reaches List with that limit.
ListFilter Page(std::int64_t limit, std::int64_t offset = 0) {
  ListFilter f;
  f.limit = limit;
  f.offset = offset;
  return f;
}

// The member pointer picks which text field to set, so one helper serves callsign, band, mode and
// station callsign. The limit of 1000 lies above the 600 rows of the paging case, so the size of a
// result is the number of matches and not a page of 500.
ListFilter Where(std::string ListFilter::*field, std::string value, std::int64_t limit = 1000) {
  ListFilter f = Page(limit);
  f.*field = std::move(value);
  return f;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::int64_t> IDs(const std::vector<QSO>& list) {
  std::vector<std::int64_t> out;
  for (const auto& q : list) out.push_back(q.id);
  return out;
}

// Every case of the store runs on both engines (testbackend.h).
class RepoTest : public testbackend::LogbookTest {
 protected:
  // The base set-up comes first because db_ is used right after it. When NotReady() holds, repo_
  // stays null.
  void SetUp() override {
    LogbookTest::SetUp();
    if (NotReady()) return;
    repo_ = std::make_unique<Repo>(db_);
  }

  // Uses EXPECT because an ASSERT macro returns without a value and cannot stand in a function
  // that returns one. A failed add therefore marks the test as failed and goes on with id 0. The
  // error text is streamed only on failure, so error() is not called on a success.
  std::int64_t MustAdd(const QSO& q) {
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // A failed count gives -1, which cannot be mistaken for an empty table.
  std::int64_t CountRows() { return repo_->Count().value_or(-1); }

  // Works on the db_ handle of the fixture, so closing db_ in a test makes the statements of this
  // Repo fail too.
  std::unique_ptr<Repo> repo_;
};
KARVEX_ON_BOTH_BACKENDS(RepoTest);

// ---- The record in the table. -----------------------------------------------

TEST_P(RepoTest, EveryFieldSurvivesStorage) {
  QSO in = FullQSO();
  // The one text expected back changed: the blanks go and the letters turn to upper case, giving
  // "V-CALLSIGN".
  in.callsign = " v-callsign ";
  std::int64_t id = MustAdd(in);
  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got) << got.error().text;

  QSO want = FullQSO();
  want.id = id;
  want.callsign = "V-CALLSIGN";
  // The store sets both times itself, so they are copied over to let the whole-record comparison
  // pass. That comparison says nothing about them, which is why they are checked separately below.
  want.created_at = got->created_at;
  want.updated_at = got->updated_at;
  EXPECT_EQ(*got, want);
  EXPECT_FALSE(IsZero(got->created_at));
  EXPECT_EQ(got->created_at, got->updated_at);

  // Raw column text pins the storage format itself: UTC with milliseconds and a trailing Z for
  // times, compact JSON with sorted keys for extras.
  EXPECT_EQ(Raw("qso_date", id), "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(Raw("extras_json", id), R"({"APP_KARVEX_QUEUEID":"q-1","MY_FISTS":"123"})");
  EXPECT_EQ(Raw("check_field", id), "v-check");
  // The column is called operator, while the member is operator_ because the bare word is a C++
  // keyword.
  EXPECT_EQ(Raw("operator", id), "v-operator");
  EXPECT_EQ(Raw("class", id), "v-class");
  // Add leaves this column NULL. Raw shows NULL as "<NULL>", which keeps it apart from an empty
  // string.
  EXPECT_EQ(Raw("award_refs", id), "<NULL>");
}

// Zero is a real value for these fields, a latitude on the equator for instance, so it must not
// collapse into "not given". Two contacts alike except for the numbers are stored, one with zeros
// and one with the members unset, and the tables of column and member pairs check each field in
// both rows.
TEST_P(RepoTest, OptionalNumbersKeepPresentZeroApartFromAbsent) {
  struct IntField {
    const char* column;
    std::optional<std::int64_t> QSO::*member;
  } ints[] = {
      {"freq_hz", &QSO::freq_hz}, {"freq_rx_hz", &QSO::freq_rx_hz}, {"dxcc", &QSO::dxcc},
      {"cqz", &QSO::cqz},         {"ituz", &QSO::ituz},             {"age", &QSO::age},
      {"srx", &QSO::srx},         {"stx", &QSO::stx},               {"my_dxcc", &QSO::my_dxcc},
      {"my_cq_zone", &QSO::my_cq_zone}, {"my_itu_zone", &QSO::my_itu_zone},
  };
  struct RealField {
    const char* column;
    std::optional<double> QSO::*member;
  } reals[] = {
      {"lat", &QSO::lat},         {"lon", &QSO::lon},         {"ant_az", &QSO::ant_az},
      {"ant_el", &QSO::ant_el},   {"my_lat", &QSO::my_lat},   {"my_lon", &QSO::my_lon},
      {"tx_pwr", &QSO::tx_pwr},   {"distance", &QSO::distance}, {"rx_pwr", &QSO::rx_pwr},
      {"a_index", &QSO::a_index}, {"k_index", &QSO::k_index}, {"sfi", &QSO::sfi},
  };
  QSO zero = Contact("DL1ABC", At(2024, 5, 1));
  for (const auto& f : ints) zero.*f.member = 0;
  for (const auto& f : reals) zero.*f.member = 0.0;
  std::int64_t zero_id = MustAdd(zero);
  std::int64_t absent_id = MustAdd(Contact("DL1ABC", At(2024, 5, 1)));
  auto z = repo_->GetByID(zero_id);
  auto a = repo_->GetByID(absent_id);
  ASSERT_TRUE(z && a);

  for (const auto& f : ints) {
    EXPECT_EQ(Raw(f.column, zero_id), "0") << f.column;
    EXPECT_EQ(Raw(f.column, absent_id), "<NULL>") << f.column;
    EXPECT_EQ((*z).*f.member, 0) << f.column;
    EXPECT_EQ((*a).*f.member, std::nullopt) << f.column;
  }
  for (const auto& f : reals) {
    // A real zero also reads as "0" in raw text, not "0.0".
    EXPECT_EQ(Raw(f.column, zero_id), "0") << f.column;
    EXPECT_EQ(Raw(f.column, absent_id), "<NULL>") << f.column;
    EXPECT_EQ((*z).*f.member, 0.0) << f.column;
    EXPECT_EQ((*a).*f.member, std::nullopt) << f.column;
  }
}

TEST_P(RepoTest, TimesAndEmptyTextsAsStored) {
  // The input carries an offset and microseconds. 14:34:56 at +02:00 is 12:34:56 UTC, and .789999
  // is cut to .789; rounding would have given .790.
  auto in = nlohmann::json::parse(R"({"callsign":"DL1ABC","band":"20m","mode":"CW",
                                      "qso_date":"2024-05-01T14:34:56.789999+02:00"})")
                .get<QSO>();
  std::int64_t id = MustAdd(in);
  EXPECT_EQ(Raw("qso_date", id), "2024-05-01T12:34:56.789Z");
  // A time that was not given becomes NULL, whereas a text that was not given becomes an empty
  // string.
  EXPECT_EQ(Raw("qso_date_off", id), "<NULL>");
  EXPECT_EQ(Raw("name", id), "");
  EXPECT_EQ(Raw("qsl_sent", id), "");  // the store writes the column, so the 'N' default never applies

  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got);
  nlohmann::json j = *got;
  // In JSON the two differ again: the unset end time is written out as the zero time, while an
  // empty name is left out altogether.
  EXPECT_EQ(j["qso_date_off"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["qso_date"], "2024-05-01T12:34:56.789Z");
  EXPECT_FALSE(j.contains("name"));

  // Times written by other programs read loosely.
  struct Case {
    std::string stored;
    Time want;
  } cases[] = {
      {"2024-05-01 13:07:09", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T13:07:09Z", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T13:07:09+02:00", kZeroTime},
      {"2024-05-01", kZeroTime},
  };
  for (const auto& c : cases) {
    // The same row is overwritten for each case. A form the reader does not take, such as one with
    // an offset or a bare date, yields the zero time and not an error, so GetByID still returns
    // the record. The JSON input above did accept an offset; the column reader does not.
    Exec("UPDATE qso SET qso_date = ? WHERE id = ?", {c.stored, id});
    EXPECT_EQ(repo_->GetByID(id)->qso_date, c.want) << c.stored;
  }
}

TEST_P(RepoTest, ExtrasAsStoredAndRead) {
  QSO q = Contact("DL1ABC", At(2024, 5, 1));
  q.extras = Extras{{"B", "2"}, {"A", "1"}};
  std::int64_t id = MustAdd(q);
  // Keys come out sorted although B was given before A, so equal extras give equal text.
  EXPECT_EQ(Raw("extras_json", id), R"({"A":"1","B":"2"})");

  // An empty map is stored like no extras at all, as NULL.
  q.extras = Extras{};
  std::int64_t empty_id = MustAdd(q);
  EXPECT_EQ(Raw("extras_json", empty_id), "<NULL>");

  // Add does not write '{}', so it is put in by SQL. It reads as present but empty, and the JSON
  // form still omits it.
  Exec("UPDATE qso SET extras_json = '{}' WHERE id = ?", {id});
  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->extras, Extras{});
  EXPECT_FALSE(nlohmann::json(*got).contains("extras"));

  // A value that is no string makes the extras unreadable as a whole, so they read as absent. The
  // rest of the row must survive, which the name set in the same statement shows.
  Exec("UPDATE qso SET extras_json = '{\"A\":[1]}', name = 'Hans' WHERE id = ?", {id});
  got = repo_->GetByID(id);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->extras, std::nullopt);
  EXPECT_EQ(got->name, "Hans");
}

// ---- Add and AddBatch. ------------------------------------------------------

TEST_P(RepoTest, AddNormalisesTheCallsignAndFillsTheStart) {
  QSO q = Contact(" dl1abc ", kZeroTime);
  // The second of slack is needed because stored times are cut to milliseconds: a start taken at
  // .1234 is stored as .123 and would lie before a clock reading taken just ahead of it.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  std::int64_t id = MustAdd(q);
  EXPECT_EQ(q.callsign, " dl1abc ");  // the caller's record is untouched
  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->callsign, "DL1ABC");
  EXPECT_GT(got->qso_date, before);
  EXPECT_LT(got->qso_date, std::chrono::system_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(Raw("created_at", id), Raw("updated_at", id));

  // Tabs and line breaks count as blank too, not just spaces.
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto r = repo_->Add(Contact(blank, At(2024, 5, 1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "empty callsign");
  }
  // The one row is the first add; none of the refused ones left anything behind.
  EXPECT_EQ(CountRows(), 1);
}

TEST_P(RepoTest, AddBatchDropsBlankCallsigns) {
  std::vector<QSO> batch{Contact("dl1abc", At(2024, 5, 1)), Contact(" ", At(2024, 5, 1)),
                         Contact("k1abc", At(2024, 5, 2)), Contact("", At(2024, 5, 2)),
                         Contact("ja1abc ", kZeroTime)};
  auto n = repo_->AddBatch(batch);
  ASSERT_TRUE(n) << n.error().text;
  // Blank callsigns are left out without failing the batch, and the result counts what was stored:
  // three of the five.
  EXPECT_EQ(*n, 3);
  auto all = repo_->List({});
  ASSERT_TRUE(all);
  std::vector<std::string> calls;
  for (const auto& q : *all) calls.push_back(q.callsign);
  // Newest first. JA1ABC leads because its zero start was replaced by the current time, which is
  // later than both May 2024 dates.
  EXPECT_EQ(calls, (std::vector<std::string>{"JA1ABC", "K1ABC", "DL1ABC"}));

  EXPECT_EQ(repo_->AddBatch({}).value_or(-1), 0);
  // Nothing to store begins no transaction: a closed handle is never touched.
  db_->Close();
  std::vector<QSO> blanks{Contact("", At(2024, 5, 1)), Contact(" ", At(2024, 5, 1))};
  auto none = repo_->AddBatch(blanks);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, 0);
}

TEST_P(RepoTest, AddBatchIsAllOrNothing) {
  // The refusal is set for "X" while the batch holds "x", so it takes effect on the callsign as
  // normalised, and the error names that form as well. The refused contact stands third of four,
  // so rows ahead of it have to be taken back.
  RefuseInsertOf("X", "refused");
  std::vector<QSO> batch{Contact("DL1ABC", At(2024, 5, 1)), Contact("K1ABC", At(2024, 5, 1)),
                         Contact("x", At(2024, 5, 1)), Contact("JA1ABC", At(2024, 5, 1))};
  // One insert per record names the refused one; the multi-row statements
  // cannot. SQLite runs both forms, MySQL its own.
  struct Case {
    std::string dialect, prefix;
  } cases[] = {{"sqlite", "insert qso \"X\": "}, {"mysql", "batch insert: "}};
  for (const auto& c : cases) {
    if (OnMySQL() && c.dialect != "mysql") continue;
    auto dialect = UseDialect(c.dialect);
    auto n = repo_->AddBatch(batch);
    ASSERT_FALSE(n) << c.dialect;
    EXPECT_TRUE(n.error().text.starts_with(c.prefix)) << n.error().text;
    EXPECT_NE(n.error().text.find("refused"), std::string::npos) << n.error().text;
    // An empty table shows that DL1ABC and K1ABC, which come before the refused contact, were
    // rolled back with it.
    EXPECT_EQ(CountRows(), 0) << c.dialect;
  }
  // The handle is still usable afterwards.
  EXPECT_EQ(repo_->AddBatch(std::vector<QSO>{Contact("DL1ABC", At(2024, 5, 1))}).value_or(-1), 1);
}

TEST_P(RepoTest, AddBatchInMultiRowStatementsForMySQL) {
  // SQLite understands the multi-row form too, so its chunking runs there as well.
  auto dialect = UseDialect("mysql");
  std::vector<QSO> batch;
  // Starts one minute apart make the order by time equal to the order in the batch. IterateAll
  // then returns record i at position i, and a lost, repeated or swapped chunk changes the size or
  // shifts one of the positions checked below.
  for (int i = 0; i < 450; ++i) batch.push_back(Contact(fmt::format("DL{}ABC", i), At(2024, 1, 1) + std::chrono::minutes(i)));
  auto n = repo_->AddBatch(batch);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 450);
  std::vector<std::string> calls;
  ASSERT_TRUE(repo_->IterateAll([&](const QSO& q) -> Status {
    calls.push_back(q.callsign);
    return {};
  }));
  ASSERT_EQ(calls.size(), 450u);
  EXPECT_EQ(calls[0], "DL0ABC");
  EXPECT_EQ(calls[200], "DL200ABC");
  EXPECT_EQ(calls[449], "DL449ABC");
}

// ---- Update. ----------------------------------------------------------------

TEST_P(RepoTest, UpdateRewritesTheRowButNotItsCreationOrAwards) {
  QSO q = Contact("DL1ABC", At(2024, 5, 1));
  q.name = "Hans";
  std::int64_t id = MustAdd(q);
  // Both values are set by SQL so that they differ from what the store would write: Add leaves
  // award_refs NULL, and a creation time in 2020 cannot be confused with the moment of the update.
  Exec("UPDATE qso SET award_refs = '{\"DOK\":\"A01\"}', created_at = '2020-01-01T00:00:00.000Z' WHERE id = ?", {id});
  auto revision = repo_->Revision();

  // Copied from the record as first built, not from the row, so it knows nothing of the awards or
  // the 2020 date. If Update wrote those columns, both would be lost.
  QSO changed = q;
  changed.id = id;
  // An empty text clears the column. Update replaces the values and does not merge them with what
  // is stored.
  changed.name = "";
  changed.callsign = " k1abc";
  ASSERT_TRUE(repo_->Update(changed));
  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->callsign, "K1ABC");
  EXPECT_EQ(got->name, "");
  EXPECT_EQ(got->award_refs, R"({"DOK":"A01"})");
  EXPECT_EQ(got->created_at, At(2020, 1, 1));
  EXPECT_GT(got->updated_at, At(2024, 1, 1));
  // The two fallbacks differ so that two failed reads cannot compare equal. An edit leaves the
  // revision as it was, so the revision cannot be used to notice one.
  EXPECT_EQ(repo_->Revision().value_or("?"), revision.value_or("!"));

  struct Case {
    std::int64_t id;
    std::string call;
    std::string want;
  } failures[] = {
      {0, "DL1ABC", "missing id"},
      {id, "  ", "empty callsign"},
      {id + 100, "DL1ABC", "sql: no rows in result set"},
  };
  // The first two are refused for the record's own contents; the last is a valid record whose id
  // has no row.
  for (const auto& c : failures) {
    QSO bad = Contact(c.call, At(2024, 5, 1));
    bad.id = c.id;
    auto st = repo_->Update(bad);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text, c.want);
  }
  // The loop compared texts; this checks the error kind, which lets a caller recognise a missing
  // row without matching words.
  EXPECT_TRUE(repo_->Update([&] {
                      QSO gone = Contact("DL1ABC", At(2024, 5, 1));
                      gone.id = id + 100;
                      return gone;
                    }())
                  .error()
                  .Is(ErrorKind::NoRows));
}

// A batch of entity changes stores the five entity fields as Update stores
// them, touches no other column, and changes all contacts or none.
TEST_P(RepoTest, SetEntityBatchWritesTheEntityAsUpdateDoesAndAllOrNothing) {
  // Contacts are stored in pairs of twins. One of each pair is changed by Update, the other by the
  // batch, and the two rows must then agree.
  std::vector<QSO> alone, batched;
  for (int i = 0; i < 4; ++i) {
    QSO q = Contact(fmt::format("DL{}ABC", i), At(2024, 5, 1, 10, i));
    q.name = "Old";
    q.country = "Somewhere";
    q.cqz = 5;
    q.id = MustAdd(q);
    QSO twin = q;
    // The copy still carries the id of its twin when it is added, yet gets a new one: Add assigns
    // the id and ignores the one in the record.
    twin.id = MustAdd(twin);
    // Odd contacts clear the country and the CQ zone, even ones set them. With i = 1, "Somewhere"
    // becomes empty and 5 becomes NULL; with i = 2 they become the new country and 14. So clearing
    // is compared as well as writing.
    q.country = i % 2 ? "" : "Fed. Rep. of Germany";
    q.cont = "EU";
    q.dxcc = 230;
    q.cqz = i % 2 ? std::optional<std::int64_t>() : 14;
    q.ituz = 28;
    QSO entity = q;
    entity.id = twin.id;
    // Differs in the batch alone. The row must keep "Old", which shows that the name is not among
    // the columns written.
    entity.name = "Not written";
    alone.push_back(q);
    batched.push_back(entity);
  }
  for (const QSO& q : alone) ASSERT_TRUE(repo_->Update(q));
  QSO gone = batched[0];
  // Update reports a missing row as an error, whereas the batch passes over it: five records go in
  // and the count is 4.
  gone.id = 99999;
  batched.push_back(gone);
  auto n = repo_->SetEntityBatch(batched);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 4);  // the id without a row changes nothing
  for (std::size_t i = 0; i < alone.size(); ++i) {
    QSO a = repo_->GetByID(alone[i].id).value(), b = repo_->GetByID(batched[i].id).value();
    EXPECT_EQ(b.name, "Old");
    // Raw text is compared because it tells NULL from an empty string.
    for (const char* column : {"country", "cont", "dxcc", "cqz", "ituz"}) {
      EXPECT_EQ(Raw(column, b.id), Raw(column, a.id)) << column << " " << i;
    }
    // Id and times differ between twins by nature. Once they are made equal, the record comparison
    // covers the remaining fields.
    a.id = b.id;
    a.created_at = b.created_at;
    a.updated_at = b.updated_at;
    EXPECT_EQ(a, b) << i;
  }

  // The third record is refused, so the two before it have already been updated when the failure
  // comes. The first one is then read back to show that its change was undone.
  RefuseUpdateOf(batched[2].id, "refused");
  for (QSO& q : batched) q.country = "Refused batch";
  auto refused = repo_->SetEntityBatch(batched);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with(fmt::format("update qso {}: ", batched[2].id))) << refused.error().text;
  EXPECT_NE(repo_->GetByID(batched[0].id).value().country, "Refused batch");

  QSO noID = batched[1];
  noID.id = 0;
  // The record without an id stands second, and still the valid one ahead of it must stay
  // unwritten.
  EXPECT_EQ(repo_->SetEntityBatch(std::vector<QSO>{batched[0], noID}).error().text, "missing id");
  EXPECT_NE(repo_->GetByID(batched[0].id).value().country, "Refused batch");
  EXPECT_EQ(repo_->SetEntityBatch({}).value(), 0);
}

// ---- Reads. -----------------------------------------------------------------

TEST_P(RepoTest, GetByIDOfMissingRow) {
  auto got = repo_->GetByID(42);
  ASSERT_FALSE(got);
  // The message gains the prefix "scan qso: ", but the kind stays NoRows, so wrapping does not
  // hide the cause from callers.
  EXPECT_EQ(got.error().text, "scan qso: sql: no rows in result set");
  EXPECT_TRUE(got.error().Is(ErrorKind::NoRows));
}

TEST(ListFilterJson, MissingMembersReadEmpty) {
  // A member given as null is treated like one that is missing: mode reads as empty and does not
  // fail the parse.
  auto f = nlohmann::json::parse(R"({"callsign":"dl","station_callsign":"DL0XX","limit":50,"mode":null})")
               .get<ListFilter>();
  EXPECT_EQ(f.callsign, "dl");
  EXPECT_EQ(f.station_callsign, "DL0XX");
  EXPECT_EQ(f.limit, 50);
  EXPECT_EQ(f.band, "");
  EXPECT_EQ(f.mode, "");
  EXPECT_EQ(f.offset, 0);
}

TEST(PageSize, DefaultsAndCap) {
  struct Case {
    std::int64_t limit, want;
  } cases[] = {{0, 500}, {-3, 500}, {1, 1}, {10, 10}, {1'000'000, 1'000'000}, {2'000'000, 1'000'000}};
  // Zero and negative limits mean the default of 500, and larger ones are cut to 1,000,000. That
  // value itself passes unchanged, which checks the edge of the cap.
  for (const auto& c : cases) EXPECT_EQ(PageSize(c.limit), c.want) << c.limit;
}

TEST_P(RepoTest, ListPagesNewestFirst) {
  // 600 contacts; every pair shares its start time, so ties go to the higher id.
  std::vector<QSO> batch;
  for (int i = 0; i < 600; ++i) {
    // Integer division makes the pairs: 20 and 21 both start at minute 10. Every third contact,
    // from 0 to 597, is on 40m, which gives the 200 matches below.
    batch.push_back(Contact(fmt::format("DL{}X", i), At(2024, 1, 1) + std::chrono::minutes(i / 2),
                            i % 3 == 0 ? "40m" : "20m", "CW"));
  }
  ASSERT_EQ(repo_->AddBatch(batch).value_or(-1), 600);

  // No limit means a page of 500, not the whole table.
  EXPECT_EQ(repo_->List({})->size(), 500u);
  EXPECT_EQ(repo_->List(Page(2'000'000))->size(), 600u);

  // Later records are newer and got higher ids: newest first is the ids
  // in descending order.
  std::vector<std::int64_t> ids = TableIDs();
  ASSERT_EQ(ids.size(), 600u);
  auto page = repo_->List(Page(10, 20));
  ASSERT_TRUE(page);
  // Skipping the 20 newest of 600 leaves positions 579 down to 570, so DL579X comes first and
  // DL570X last.
  EXPECT_EQ(IDs(*page), std::vector<std::int64_t>(ids.rbegin() + 20, ids.rbegin() + 30));

  // "_" is a wildcard: it matches every callsign of at least one character.
  EXPECT_EQ(repo_->List(Where(&ListFilter::callsign, "_"))->size(), 600u);
  EXPECT_EQ(repo_->List(Where(&ListFilter::callsign, "dl59"))->size(), 11u);  // DL59X, DL590X..DL599X
  EXPECT_EQ(repo_->List(Where(&ListFilter::band, "40m"))->size(), 200u);
  EXPECT_EQ(repo_->List(Where(&ListFilter::mode, "SSB"))->size(), 0u);
  EXPECT_EQ(repo_->List(Where(&ListFilter::station_callsign, "DL0XX"))->size(), 0u);
}

TEST_P(RepoTest, IterateAllWalksOldestFirstAndStopsAtTheVisitorsError) {
  int calls = 0;
  // An empty table is a success without a single visit.
  ASSERT_TRUE(repo_->IterateAll([&](const QSO&) -> Status {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0);

  // Added out of order on purpose: a walk by id would give C, A, B, while the order by time is A,
  // B, C.
  MustAdd(Contact("C", At(2024, 3, 1)));
  MustAdd(Contact("A", At(2024, 1, 1)));
  MustAdd(Contact("B", At(2024, 2, 1)));
  MustAdd(Contact("D", At(2024, 4, 1)));
  std::string order;
  auto st = repo_->IterateAll([&](const QSO& q) -> Status {
    order += q.callsign;
    // The check comes after the callsign is appended, so the third visit is the one that fails. D
    // is not reached, and the visitor's error comes back without a prefix.
    if (order.size() == 3) return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "stop here");
  EXPECT_EQ(order, "ABC");
}

TEST_P(RepoTest, QueryFailuresAreWrapped) {
  // With the handle closed the statements fail in a known way, so the whole message can be
  // compared: what was attempted, then the cause.
  db_->Close();
  auto all = repo_->List({});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text, "query qso: sql: database is closed");
  auto walk = repo_->IterateAll([](const QSO&) -> Status { return {}; });
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().text, "query qso: sql: database is closed");
  EXPECT_EQ(repo_->Add(Contact("DL1ABC", At(2024, 1, 1))).error().text, "insert qso: sql: database is closed");
}

// ---- Deleting and the revision. ---------------------------------------------

TEST_P(RepoTest, RevisionFollowsAddsAndDeletes) {
  // The revision is the number of rows and the highest id, joined by a colon; an empty table gives
  // zero for both.
  EXPECT_EQ(repo_->Revision().value_or("?"), "0:0");
  std::vector<std::int64_t> ids;
  for (const char* call : {"A", "B", "C"}) ids.push_back(MustAdd(Contact(call, At(2024, 1, 1))));
  // Taken from the id that was returned, so the case does not assume that ids start at 1.
  const std::string newest = std::to_string(ids[2]);
  EXPECT_EQ(repo_->Revision().value_or("?"), "3:" + newest);
  // Deleting the middle row leaves the highest id alone, so the row count is the part that shows
  // the deletion: "3:" turns into "2:".
  ASSERT_TRUE(repo_->Delete(ids[1]));
  EXPECT_EQ(repo_->Revision().value_or("?"), "2:" + newest);
  QSO q = *repo_->GetByID(ids[2]);
  q.name = "renamed";
  ASSERT_TRUE(repo_->Update(q));
  EXPECT_EQ(repo_->Revision().value_or("?"), "2:" + newest);

  // Deleting the same id again is an error, not a silent success.
  auto missing = repo_->Delete(ids[1]);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(missing.error().text, "sql: no rows in result set");
}

TEST_P(RepoTest, DeleteManyTakesAnyNumberOfIds) {
  SeedRows(50'000);
  std::vector<std::int64_t> ids = TableIDs();
  ASSERT_EQ(ids.size(), 50'000u);
  ids.push_back(ids[7]);                // listed twice
  // By now back() is the repeated ids[7]. With ids running from 1 this gives 8 + 100,000 =
  // 100,008, beyond the 50,000 seeded rows.
  ids.push_back(ids.back() + 100'000);  // no such row
  auto n = repo_->DeleteMany(ids);
  ASSERT_TRUE(n) << n.error().text;
  // Counts rows deleted, not ids listed: 50,002 ids went in.
  EXPECT_EQ(*n, 50'000);
  EXPECT_EQ(CountRows(), 0);
}

TEST_P(RepoTest, DeleteManyIsAllOrNothing) {
  // The same contact 2,000 times over: the table accepts identical records, and the ids alone tell
  // them apart.
  std::vector<QSO> batch(2'000, Contact("DL1ABC", At(2024, 1, 1)));
  ASSERT_EQ(repo_->AddBatch(batch).value_or(-1), 2'000);
  // The refusal comes in the last chunk, after earlier chunks were deleted.
  std::vector<std::int64_t> ids = TableIDs();
  ASSERT_EQ(ids.size(), 2'000u);
  RefuseDeleteOf(ids[1'899], "kept");
  auto n = repo_->DeleteMany(ids);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().text.starts_with("delete qsos: ")) << n.error().text;
  // The full count shows that deletions of the earlier chunks were undone as well.
  EXPECT_EQ(CountRows(), 2'000);

  // An empty list runs no statement at all.
  db_->Close();
  EXPECT_EQ(repo_->DeleteMany({}).value_or(-1), 0);
}

TEST_P(RepoTest, DeleteAllEmptiesTheTable) {
  for (const char* call : {"A", "B", "C"}) MustAdd(Contact(call, At(2024, 1, 1)));
  auto n = repo_->DeleteAll();
  ASSERT_TRUE(n) << n.error().text;
  // The number of rows that were there, not just a success flag.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(CountRows(), 0);

  // Without the compaction, as on MySQL.
  auto dialect = UseDialect("mysql");
  MustAdd(Contact("D", At(2024, 1, 1)));
  EXPECT_EQ(repo_->DeleteAll().value_or(-1), 1);
}

TEST_P(RepoTest, DistinctExtraKeysOfTheNewestRows) {
  auto add = [&](std::optional<Extras> extras) {
    QSO q = Contact("DL1ABC", At(2024, 1, 1));
    q.extras = std::move(extras);
    return MustAdd(q);
  };
  add(Extras{{"OLD", "1"}});
  add(Extras{{"A", "1"}, {"B", "2"}});
  std::int64_t broken = add(Extras{{"X", "1"}});
  // Broken text cannot be passed in as Extras, so the row is stored properly first and spoiled
  // afterwards. Its key X must not appear in the results.
  Exec("UPDATE qso SET extras_json = 'not json' WHERE id = ?", {broken});
  add(std::nullopt);
  std::int64_t empty = add(std::nullopt);
  Exec("UPDATE qso SET extras_json = '{}' WHERE id = ?", {empty});
  add(Extras{{"C", "3"}});

  // A limit of 0 takes in the oldest row too, as OLD shows.
  auto keys = repo_->DistinctExtraKeys(0);
  ASSERT_TRUE(keys);
  // Sorted first, so the case does not depend on the order in which the keys are returned.
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"A", "B", "C", "OLD"}));
  // Rows without extras do not count towards the limit; the broken one does.
  keys = repo_->DistinctExtraKeys(3);
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"A", "B", "C"}));
}

// ---- Filtered reads. --------------------------------------------------------

class FilterRepoTest : public RepoTest {
 protected:
  // Seeds contacts on both sides of the day's edges: A1 just before 1 May, B2 at its first
  // instant, C3 in its last second, D4 at the first instant of 2 May. Date filters that are off at
  // either end pick a wrong neighbour.
  void SetUp() override {
    RepoTest::SetUp();
    if (NotReady()) return;
    auto make = [](std::string call, Time t, std::string grid, std::string rst, std::optional<Extras> extras) {
      QSO q = Contact(std::move(call), t);
      q.grid = std::move(grid);
      q.rst_sent = std::move(rst);
      q.extras = std::move(extras);
      return q;
    };
    std::vector<QSO> rows{
        make("A1", At(2024, 4, 30, 23, 59, 59, 999000), "JO31", "599", std::nullopt),
        make("B2", At(2024, 5, 1, 0, 0, 0), "", "579", Extras{{"OWNER_CALLSIGN", "DL1ABC"}}),
        make("C3", At(2024, 5, 1, 23, 59, 59, 999000), "JO32", "559", Extras{{"OWNER_CALLSIGN", "K1ABC"}}),
        make("D4", At(2024, 5, 2, 0, 0, 0), "NULL", "59", Extras{{"OTHER", "x"}}),
    };
    rows.push_back(make("E5", At(2024, 6, 1), "JO33", "", std::nullopt));
    ASSERT_EQ(repo_->AddBatch(rows).value_or(-1), 5);
    ids_ = TableIDs();  // A1 to E5
    // The helper takes a string and cannot express a missing grid, so D4 is stored with a
    // placeholder text and then set to a real NULL. B2 holds an empty string instead, and both
    // must count as empty.
    Exec("UPDATE qso SET grid = NULL WHERE callsign = 'D4'");
    // Extras written by something else, not valid JSON.
    Exec("UPDATE qso SET extras_json = '{\"OWNER_CALLSIGN\": broken' WHERE callsign = 'E5'");
  }

  // Runs one filter through both the walk and the count, so each case that uses it also checks
  // that the two select the same number of contacts.
  std::string Calls(const QueryFilter& f) {
    std::string out;
    auto st = repo_->IterateFiltered(f, [&](const QSO& q) -> Status {
      out += q.callsign + " ";
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    auto count = repo_->CountFiltered(f);
    EXPECT_TRUE(count);
    // The seeded callsigns have two characters and one space follows each, so a contact takes
    // three: "B2 C3 " is 6 characters for a count of 2. A seeded callsign of another length would
    // break this check.
    EXPECT_EQ(count.value_or(-1) * 3, static_cast<std::int64_t>(out.size())) << "count and walk disagree";
    return out;
  }

  // In the order stored, A1 first, which is also oldest first; reversed, it is the order a page
  // has.
  std::vector<std::int64_t> ids_;
};
// Tests belong to the fixture class they name, so the derived fixture needs its own instantiation;
// the one for RepoTest does not cover it.
KARVEX_ON_BOTH_BACKENDS(FilterRepoTest);

TEST_P(FilterRepoTest, ConditionsSelectTheRightContacts) {
  // A bare date with "eq" covers the whole day, giving B2 and C3. A trailing blank is ignored, and
  // a time without seconds is accepted, so "ge" at 12:00 drops B2 but keeps C3 of the same day.
  struct Case {
    // The underscore in "5_9" stands for one character, so 599, 579 and 559 match but 59 does not.
    // The owner callsign lives in the extras, and it counts as empty without extras (A1), without
    // that key (D4) and with unreadable JSON (E5).
    std::vector<Condition> conditions;
    // Left empty, the conditions must hold together, so the grid and 599 leave A1. With "or", the
    // grid gives A1, C3 and E5, and 579 adds B2, whose grid is empty.
    std::string match;
    std::string want;
  } cases[] = {
      {{}, "", "A1 B2 C3 D4 E5 "},
      {{{"qso_date", "eq", "2024-05-01"}}, "", "B2 C3 "},
      {{{"qso_date", "ge", "2024-05-01 "}}, "", "B2 C3 D4 E5 "},
      {{{"qso_date", "ge", "2024-05-01T12:00"}}, "", "C3 D4 E5 "},
      {{{"grid", "empty", ""}}, "", "B2 D4 "},
      {{{"grid", "notempty", ""}}, "", "A1 C3 E5 "},
      {{{"rst_sent", "contains", "5_9"}}, "", "A1 B2 C3 "},
      {{{"owner_callsign", "eq", "DL1ABC"}}, "", "B2 "},
      {{{"owner_callsign", "empty", ""}}, "", "A1 D4 E5 "},
      {{{"grid", "startswith", "jo"}, {"rst_sent", "eq", "599"}}, "", "A1 "},
      {{{"grid", "startswith", "jo"}, {"rst_sent", "eq", "579"}}, "or", "A1 B2 C3 E5 "},
  };
  for (const auto& c : cases) {
    QueryFilter f;
    f.conditions = c.conditions;
    f.match = c.match;
    EXPECT_EQ(Calls(f), c.want) << nlohmann::json(f).dump();
  }
  QueryFilter quick;
  // Trimmed and compared without regard to case, so it finds C3.
  quick.quick_callsign = " c ";
  EXPECT_EQ(Calls(quick), "C3 ");
}

TEST_P(FilterRepoTest, ListFilteredPagesNewestFirst) {
  QueryFilter f;
  f.conditions = {{"band", "eq", "20m"}};
  auto page = repo_->ListFiltered(f);
  ASSERT_TRUE(page);
  EXPECT_EQ(IDs(*page), std::vector<std::int64_t>(ids_.rbegin(), ids_.rend()));
  f.limit = 2;
  f.offset = 1;
  // Newest first the contacts are E5, D4, C3, B2, A1. Skipping one and taking two gives D4 and C3,
  // the ids at positions 3 and 2.
  EXPECT_EQ(IDs(*repo_->ListFiltered(f)), (std::vector<std::int64_t>{ids_[3], ids_[2]}));
  f.conditions = {{"band", "eq", "6m"}};
  page = repo_->ListFiltered(f);
  ASSERT_TRUE(page);
  // No match is a success with an empty page.
  EXPECT_TRUE(page->empty());
}

// The page walked record by record (for answers written straight from the
// rows) is the page ListFiltered gives, in the same order.
TEST_P(FilterRepoTest, VisitFilteredWalksThePageListFilteredGives) {
  // Returns the failure as well as the ids, so the result can be compared directly with a list,
  // and a failed walk then counts as unequal.
  auto visited = [&](const QueryFilter& f) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    auto st = repo_->VisitFiltered(f, [&](const QSO& q) -> Status {
      ids.push_back(q.id);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    return ids;
  };
  QueryFilter all, page, none, bad;
  page.conditions = {{"band", "eq", "20m"}};
  page.limit = 2;
  page.offset = 1;
  none.conditions = {{"band", "eq", "6m"}};
  bad.conditions = {{"web", "eq", "x"}};
  for (const QueryFilter& f : {all, page, none}) {
    auto list = repo_->ListFiltered(f);
    ASSERT_TRUE(list);
    EXPECT_EQ(visited(f), IDs(*list)) << nlohmann::json(f).dump();
  }
  EXPECT_EQ(visited(bad).error().text, "unknown filter field \"web\"");
  int calls = 0;
  auto stop = repo_->VisitFiltered(all, [&](const QSO&) -> Status {
    // Fails at the second visit of five. The count staying at 2 shows that no further contact is
    // handed over after an error.
    return ++calls == 2 ? Fail("enough") : Status{};
  });
  EXPECT_EQ(stop.error().text, "enough");
  EXPECT_EQ(calls, 2);
}

TEST_P(FilterRepoTest, EveryFilterableFieldIsAColumnOfTheTable) {
  for (const auto& name : FilterableFields()) {
    QueryFilter f;
    // One text value is used for each field whatever its type, so only the running of the
    // statement is checked and not the count. A field listed without a matching column would fail
    // here by name.
    f.conditions = {{name, "eq", "x"}};
    auto n = repo_->CountFiltered(f);
    EXPECT_TRUE(n) << name << ": " << n.error().text;
  }
}

TEST_P(FilterRepoTest, BadFiltersFailBeforeAnyStatement) {
  db_->Close();  // any statement would now fail with "sql: database is closed"
  QueryFilter f;
  f.conditions = {{"web", "eq", "x"}};
  EXPECT_EQ(repo_->ListFiltered(f).error().text, "unknown filter field \"web\"");
  EXPECT_EQ(repo_->CountFiltered(f).error().text, "unknown filter field \"web\"");
  // Operators are matched exactly: "eq" is known, "EQ" is not.
  f.conditions = {{"band", "EQ", "x"}};
  EXPECT_EQ(repo_->IterateFiltered(f, [](const QSO&) -> Status { return {}; }).error().text,
            "unknown operator \"EQ\"");
}

TEST_P(RepoTest, IterateByIDsVisitsEachListedContactOnceOldestFirst) {
  std::vector<std::int64_t> ids;  // the first stored is the newest
  // Stored from 10 January back to 1 January, so ids rise while start times fall.
  for (int i = 10; i >= 1; --i) ids.push_back(MustAdd(Contact(fmt::format("C{}", 11 - i), At(2024, 1, i))));
  std::vector<std::int64_t> seen;
  auto collect = [&](const QSO& q) -> Status {
    seen.push_back(q.id);
    return {};
  };
  // ids[6] starts on 4 January and ids[2] on 8 January, so oldest first puts ids[6] ahead although
  // its id is higher. The repeated id is visited once, and the unknown one is passed over without
  // an error.
  ASSERT_TRUE(repo_->IterateByIDs(std::vector<std::int64_t>{ids[6], ids[2], ids[6], ids[9] + 100}, collect));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{ids[6], ids[2]}));

  db_->Close();
  seen.clear();
  // Succeeds on a closed handle, so an empty list runs no statement.
  ASSERT_TRUE(repo_->IterateByIDs({}, collect));
  EXPECT_TRUE(seen.empty());
}

TEST_P(RepoTest, IterateByIDsOfAListLongerThanOneStatement) {
  // Start times run against the ids, so chunk order alone would be wrong.
  std::vector<QSO> batch;
  for (int i = 0; i < 1'700; ++i) batch.push_back(Contact("DL1ABC", At(2030, 1, 1) - std::chrono::minutes(i)));
  ASSERT_EQ(repo_->AddBatch(batch).value_or(-1), 1'700);
  std::vector<std::int64_t> stored = TableIDs();  // stored[i] holds batch[i]
  ASSERT_EQ(stored.size(), 1'700u);
  // Every third contact left out; the later in the batch, the older.
  std::vector<std::int64_t> want;
  // Counts down from 1,699 to 0. The test comes before the decrement, so the unsigned index is not
  // used after wrapping below zero.
  for (std::size_t i = stored.size(); i-- > 0;) {
    // Leaves out positions 2, 5, 8 and so on, 566 of them, so 1,134 contacts remain to be visited.
    if ((i + 1) % 3 != 0) want.push_back(stored[i]);
  }
  std::vector<std::int64_t> ids = want;
  // Position 4 is one of those kept, so this is a true repeat and not an extra contact.
  ids.push_back(stored[4]);                // listed twice
  ids.push_back(stored.back() + 100'000);  // no such row
  std::vector<std::int64_t> seen;
  ASSERT_TRUE(repo_->IterateByIDs(ids, [&](const QSO& q) -> Status {
    seen.push_back(q.id);
    return {};
  }));
  EXPECT_EQ(seen, want);

  int visited = 0;
  // Stops partway through the 1,134 contacts. The error has to end the whole walk, not just the
  // statement in progress.
  auto st = repo_->IterateByIDs(ids, [&](const QSO&) -> Status { return ++visited == 600 ? Fail("enough") : Status{}; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "enough");
  EXPECT_EQ(visited, 600);
}

TEST_P(RepoTest, LastQSOTimeOfAnOperator) {
  auto add = [&](std::string op, Time t) {
    QSO q = Contact("K1ABC", t);
    q.operator_ = std::move(op);
    return MustAdd(q);
  };
  add("DL1ABC", At(2024, 6, 1));
  add("dl1abc ", At(2024, 3, 1));  // stored last: the newest, though earlier
  // Has a higher id than the March contact, so with its date blanked it must be passed over for
  // March to be the answer.
  std::int64_t blank = add("DL1ABC", At(2024, 9, 1));
  Exec("UPDATE qso SET qso_date = '' WHERE id = ?", {blank});
  add("K1ABC", At(2025, 1, 1));

  // "Last" means stored last, not latest in time: March wins over June because its id is higher.
  EXPECT_EQ(repo_->LastQSOTime(" dl1abc "), At(2024, 3, 1));
  EXPECT_EQ(repo_->LastQSOTime("JA1ABC"), std::nullopt);
  db_->Close();
  // A failed query gives the same answer as an operator without contacts, so a caller cannot tell
  // the two apart.
  EXPECT_EQ(repo_->LastQSOTime("DL1ABC"), std::nullopt);
}

// Spellings of one operator as other programs store them: any case, blanks
// around; the newest dated one wins whichever spelling it has.
TEST_P(RepoTest, LastQSOTimeAcrossSpellings) {
  auto add = [&](std::string op, Time t) {
    QSO q = Contact("K1ABC", t);
    q.operator_ = std::move(op);
    return MustAdd(q);
  };
  add("DL1ABC", At(2024, 1, 1));
  add("  dl1abc", At(2023, 5, 1));
  add("Dl1Abc  ", At(2022, 2, 1));
  // This and the next are stored after the matching contacts. Either would win if a longer
  // callsign or an empty operator were taken as a match.
  add("DL1ABCD", At(2025, 1, 1));
  add("", At(2025, 2, 1));
  EXPECT_EQ(repo_->LastQSOTime("DL1ABC"), At(2022, 2, 1));
  // Stored last with blanks on both sides, so it takes over although its date is the earliest.
  add(" DL1ABC ", At(2021, 7, 1));
  EXPECT_EQ(repo_->LastQSOTime("dl1abc"), At(2021, 7, 1));
  // The beginning of an operator's callsign is not a match.
  EXPECT_EQ(repo_->LastQSOTime("DL1AB"), std::nullopt);
}

// The index holds the first 100 characters of an id; two ids alike up to
// there are still told apart.
TEST_P(RepoTest, ExistsByQueueIDComparesTheWholeID) {
  const std::string head(100, 'q');
  QSO parked = Contact("DL1ABC", At(2024, 1, 1));
  parked.extras = Extras{{"APP_KARVEX_QUEUEID", head + "-1"}};
  MustAdd(parked);
  MustAdd(Contact("K1ABC", At(2024, 1, 1)));
  // The three ids share the 100 characters in the index, so only a comparison of the full text
  // separates them. Each fallback is the opposite of the expected answer, which makes a failed
  // query fail the check too.
  EXPECT_EQ(repo_->ExistsByQueueID(head + "-1").value_or(false), true);
  EXPECT_EQ(repo_->ExistsByQueueID(head + "-2").value_or(true), false);
  EXPECT_EQ(repo_->ExistsByQueueID(head).value_or(true), false);
}

// On a large log these look-ups must not read the table: each goes through
// the index the migrations make for it.
TEST_P(RepoTest, OperatorAndQueueLookupsUseTheirIndexes) {
  // A log of 20,000 contacts by a few operators, with the planner's
  // statistics gathered as connecting a logbook does: on an empty table any
  // plan is as good as another.
  ExecScript(
      "INSERT INTO qso (callsign, qso_date, band, mode, operator) WITH RECURSIVE a(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM a "
      "WHERE x < 199), b(y) AS (SELECT 0 UNION ALL SELECT y + 1 FROM b WHERE y < 99) "
      "SELECT 'K1ABC', '2024-01-01T00:00:00Z', '20m', 'CW', CASE (x * 100 + y) % 4 WHEN 0 THEN 'DL1ABC' WHEN 1 THEN 'dl1abc ' "
      "WHEN 2 THEN 'K1ABC' ELSE 'JA1XYZ' END FROM a CROSS JOIN b");
  // Gathered after the insert so that the statistics describe the filled table: 200 values of x
  // times 100 of y make 20,000 rows, and the remainder by 4 gives each of the four spellings
  // 5,000.
  ASSERT_TRUE(RefreshStatistics(*db_));
  struct Case {
    std::string sql;
    std::string index;
  };
  // The expression that reads the queue id out of the extras differs by dialect, so it comes from
  // the shared helper and is not spelled out here.
  const std::string id_expr = extrasKeyExpr("APP_KARVEX_QUEUEID", Dialect());
  // The plain comparisons are what an index on the column can serve; UPPER(TRIM(...)) around the
  // column cannot use it. Likewise the first 100 characters narrow the queue ids before the full
  // one is compared. On SQLite, INDEXED BY makes the statement fail if that index cannot be used.
  const std::vector<Case> cases = {
      {OnMySQL() ? "SELECT spelling FROM (SELECT DISTINCT operator AS spelling FROM qso WHERE operator IS NOT NULL) "
                   "AS spellings WHERE UPPER(TRIM(spelling)) = 'DL1ABC'"
                 : "SELECT DISTINCT operator FROM qso WHERE operator IS NOT NULL",
       "idx_qso_operator"},
      {"SELECT id, qso_date FROM qso WHERE operator = 'DL1ABC' AND UPPER(TRIM(operator)) = 'DL1ABC' AND qso_date IS "
       "NOT NULL AND qso_date <> '' ORDER BY id DESC LIMIT 1",
       "idx_qso_operator"},
      {fmt::format("SELECT COUNT(*) FROM qso{} WHERE queue_id = SUBSTR('q-1', 1, 100) AND {} = 'q-1'",
                   OnMySQL() ? "" : " INDEXED BY idx_qso_queue_id", id_expr),
       "idx_qso_queue_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> used;  // the index (or the plan line) of each read of qso
    auto st = db_->Query(std::string(OnMySQL() ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + c.sql, {},
                         [&](const db::Row& row) -> Status {
                           if (OnMySQL()) {
                             // The plan can also have a row for the derived table, so only rows
                             // about qso itself are kept.
                             if (row.Text(2) == "qso") used.push_back(row.Text(5));
                           } else if (row.Text(3).find(" qso") != std::string::npos) {
                             // The blank before the name matters: it finds the table in the plan
                             // line, while the "qso" inside an index name follows an underscore.
                             used.push_back(row.Text(3));
                           }
                           return {};
                         });
    ASSERT_TRUE(st) << st.error().text;
    // Must stop the test on failure, because used[0] is read next.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_THAT(used[0], ::testing::HasSubstr(c.index)) << used[0];
  }
}

// A logbook made before the operator and queue-id indexes gets them at its
// next start, and they cover the contacts already in it: a contact parked
// and stored before the upgrade is still recognised by its queue id.
TEST(RepoUpgrade, AnExistingLogbookGetsTheIndexesAtItsNextStart) {
  karvex::testing::TempDir dir;
  const std::string path = (dir / "logbook.db").string();
  {
    db::MigrationSource before = db::BuiltinMigrations();
    // The original function is copied out and captured by value before the member is replaced.
    // Calling before.list from inside the replacement would make it call itself.
    auto all = before.list;
    before.list = [all]() -> Result<std::vector<std::string>> {
      auto names = all();
      if (!names) return names;
      // A comparison of texts, which works because the numbers are padded with zeros: a name
      // starting with "0025" sorts before "0026", while "0026" with anything after it does not.
      std::erase_if(*names, [](const std::string& n) { return n >= "0026"; });
      return names;
    };
    auto old = db::OpenWith(path, before);
    ASSERT_TRUE(old) << old.error().text;
    QSO parked = Contact("DL1ABC", At(2024, 1, 1));
    parked.operator_ = "K1ABC";
    parked.extras = Extras{{"APP_KARVEX_QUEUEID", "q-before"}};
    // Stored while the later migrations are still held back, so this contact predates the indexes.
    // The handle is closed before the file is opened again.
    ASSERT_TRUE(Repo(*old).Add(parked));
    (*old)->Close();
  }
  // The variable takes the name of the namespace, yet db::Open still resolves, since a name in
  // front of :: is not looked up among variables.
  auto db = db::Open(path);
  ASSERT_TRUE(db) << db.error().text;
  auto indexes = (*db)->QueryRow(
      "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name IN ('idx_qso_operator', 'idx_qso_queue_id')");
  ASSERT_TRUE(indexes);
  EXPECT_EQ(indexes->Int(0), 2);
  Repo repo(*db);
  // Both look-ups find the contact stored before the upgrade, so the migrations took existing rows
  // into account and not just new ones.
  EXPECT_EQ(repo.ExistsByQueueID("q-before").value_or(false), true);
  EXPECT_EQ(repo.LastQSOTime("k1abc"), At(2024, 1, 1));
  (*db)->Close();
}

TEST_P(RepoTest, CountAndExistsByQueueID) {
  QSO parked = Contact("DL1ABC", At(2024, 1, 1));
  parked.extras = Extras{{"APP_KARVEX_QUEUEID", "q-42"}};
  MustAdd(parked);
  MustAdd(Contact("K1ABC", At(2024, 1, 1)));
  std::int64_t broken = MustAdd(Contact("JA1ABC", At(2024, 1, 1)));
  Exec("UPDATE qso SET extras_json = 'not json' WHERE id = ?", {broken});  // must not break the lookup
  EXPECT_EQ(repo_->Count().value_or(-1), 3);
  // Blanks around the id are trimmed before the look-up.
  EXPECT_EQ(repo_->ExistsByQueueID(" q-42 ").value_or(false), true);
  EXPECT_EQ(repo_->ExistsByQueueID("q-43").value_or(true), false);
  db_->Close();
  EXPECT_EQ(repo_->ExistsByQueueID("   ").value_or(true), false);  // no statement for a blank id
  // Tests for an error, not for the answer "no": a result holding false would count as true here.
  // A failed look-up is thus kept apart from an unknown id.
  EXPECT_FALSE(repo_->ExistsByQueueID("q-42"));
  EXPECT_FALSE(repo_->Count());
}

}  // namespace
}  // namespace karvex::qso
