/*
 * Checks the repository's targeted writes by changing a few contacts and then reading the stored
 * columns back. The fixture adds the contacts and returns their ids; a test passes those ids to a
 * write on repo_ and compares the raw cell text or the decoded extras, often of a neighbouring row
 * that must stay as it was. Two devices drive the failure paths: a repository on a closed
 * database, which shows whether a call gets as far as the database, and a trigger that aborts the
 * update of one chosen row, which shows whether the rows written before it are rolled back. The
 * ADIF name table needs no log and runs without the fixture.
 */
#include "logbook/qso/bulk.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/field_name.h"
#include "logbook/qso/logtest.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::Contact;

class BulkTest : public testdata::LogTest {
 protected:
  // Contact i gets the callsign DL{i}ABC and a time i minutes after the first, so no two are
  // alike. The ids come back in the order of adding, so ids[0] is DL0ABC, which a later test
  // relies on.
  std::vector<std::int64_t> AddMany(int n, std::optional<Extras> extras = std::nullopt) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      QSO q = Contact(fmt::format("DL{}ABC", i), At(2024, 1, 1) + std::chrono::minutes(i));
      q.extras = extras;
      ids.push_back(Add(q));
    }
    return ids;
  }

  // Keeps a NULL column (nullopt) apart from a stored empty object (Extras{}), since the bulk and
  // the single write differ in which of the two they leave behind.
  std::optional<Extras> ExtrasOf(std::int64_t id) {
    std::string raw = Raw("extras_json", id);
    if (raw == "<NULL>") return std::nullopt;
    return decodeExtras(raw);
  }
};

TEST_F(BulkTest, SetFieldOnlyOnEditableColumnsAndSelectedRows) {
  auto ids = AddMany(3);
  // ids[2] is given twice and 9999 has no row, so four entries give a count of 2: rows changed are
  // counted, not ids passed.
  auto n = repo_->BulkSetField(std::vector<std::int64_t>{ids[0], ids[2], ids[2], 9999}, "qrzcom_qso_upload_status", "Y");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Raw("qrzcom_qso_upload_status", ids[0]), "Y");
  EXPECT_EQ(Raw("qrzcom_qso_upload_status", ids[1]), "");
  EXPECT_EQ(Raw("qrzcom_qso_upload_status", ids[2]), "Y");

  // Starts from a value so that the clearing shows. Raw gives "<NULL>" for a NULL cell, so ""
  // below can only be empty text.
  SetRaw("qsl_sent", ids[1], "R");
  ASSERT_TRUE(repo_->BulkSetField(ids, "qsl_sent", ""));
  EXPECT_EQ(Raw("qsl_sent", ids[1]), "");  // the empty text, not NULL

  struct Refused {
    std::string column, want;
  };
  // SQL cannot bind a column name as a parameter, so the name must match the permitted list
  // exactly. Another case of a listed name is refused, as is text that would add a second
  // assignment.
  const Refused refused[] = {
      {"callsign", "field \"callsign\" is not bulk-editable"},
      {"QSL_SENT", "field \"QSL_SENT\" is not bulk-editable"},
      {"notes = 'x', callsign", "field \"notes = 'x', callsign\" is not bulk-editable"},
  };
  for (const auto& r : refused) EXPECT_EQ(repo_->BulkSetField(ids, r.column, "x").error().text, r.want);

  // An empty selection succeeds with 0 even on a closed database, so it is answered before any
  // database work. The same call with ids fails below.
  auto none = Closed()->BulkSetField({}, "notes", "x");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(Closed()->BulkSetField(ids, "notes", "x").error().text, "bulk set notes: sql: database is closed");
}

TEST_F(BulkTest, SetExtraKeepsOtherKeysAndRemovesOnEmpty) {
  auto with = AddMany(2, Extras{{"MY_FISTS", "123"}, {"OWNER_CALLSIGN", "OLD"}});
  auto without = AddMany(1);

  std::vector<std::int64_t> all{with[0], with[1], without[0]};
  // One call covers both starting states: a row whose key is replaced beside another key, and a
  // row without extras that gets its first key. Both kinds count, giving 3.
  auto n = repo_->BulkSetExtra(all, "OWNER_CALLSIGN", "DL0XX");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(ExtrasOf(with[0]), (Extras{{"MY_FISTS", "123"}, {"OWNER_CALLSIGN", "DL0XX"}}));
  EXPECT_EQ(ExtrasOf(without[0]), (Extras{{"OWNER_CALLSIGN", "DL0XX"}}));

  ASSERT_TRUE(repo_->BulkSetExtra(all, "OWNER_CALLSIGN", ""));
  EXPECT_EQ(ExtrasOf(with[1]), (Extras{{"MY_FISTS", "123"}}));
  // Removing the only key in bulk leaves an empty object, not NULL; nullopt would fail this
  // comparison. SetExtra differs and goes back to NULL.
  EXPECT_EQ(ExtrasOf(without[0]), Extras{});
}

TEST_F(BulkTest, ExtrasKeysNeverEnterTheStatement) {
  auto ids = AddMany(1, Extras{{"A", "1"}});
  struct Case {
    std::string key, want;
  };
  // The empty key has a message of its own. "owner_callsign" would pass as an ADIF field name and
  // is refused only for its lower case.
  const Case cases[] = {
      {"", "empty extras key"},
      {"X') , callsign = ('PWNED", "invalid extras key \"X') , callsign = ('PWNED\""},
      {"owner_callsign", "invalid extras key \"owner_callsign\""},
      {"A.B", "invalid extras key \"A.B\""},
  };
  for (const auto& c : cases) {
    auto r = repo_->BulkSetExtra(ids, c.key, "v");
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().text, c.want);
  }
  // The single write refuses with the same wording, and the quoted key is escaped: A"B appears as
  // "A\"B".
  EXPECT_EQ(repo_->SetExtra(ids[0], "A\"B", "v").error().text, "invalid extras key \"A\\\"B\"");
  EXPECT_EQ(Raw("callsign", ids[0]), "DL0ABC");
  EXPECT_EQ(ExtrasOf(ids[0]), (Extras{{"A", "1"}}));

  // A key beginning with a digit is a valid ADIF-style key.
  ASSERT_TRUE(repo_->BulkSetExtra(ids, "1X", "2"));
  EXPECT_EQ(ExtrasOf(ids[0]), (Extras{{"1X", "2"}, {"A", "1"}}));
  // So is one with a hyphen, as other programs name their own fields.
  ASSERT_TRUE(repo_->SetExtra(ids[0], "APP-X", "3"));
  EXPECT_EQ(ExtrasOf(ids[0]), (Extras{{"1X", "2"}, {"A", "1"}, {"APP-X", "3"}}));
}

// The extras become ADIF fields when the contact is written out; a key that
// is the end of a header or record would cut the record there.
TEST_F(BulkTest, KeysThatWouldEndAnADIFRecordAreRefused) {
  auto ids = AddMany(1, Extras{{"A", "1"}});
  // A colon and angle brackets delimit an ADIF tag, <NAME:LENGTH>, so a key holding them could not
  // be read back as one name. Both writes are tried with each key because they are separate ways
  // into the same column.
  for (std::string key : {"EOR", "EOH", "A:B", "A B", "A<B>"}) {
    auto bulk = repo_->BulkSetExtra(ids, key, "v");
    ASSERT_FALSE(bulk) << key;
    EXPECT_EQ(bulk.error().text, "invalid extras key " + Quote(key));
    auto one = repo_->SetExtra(ids[0], key, "v");
    ASSERT_FALSE(one) << key;
    EXPECT_EQ(one.error().text, "invalid extras key " + Quote(key));
  }
  EXPECT_EQ(ExtrasOf(ids[0]), (Extras{{"A", "1"}}));
  // Names that only contain those letters are ordinary keys.
  ASSERT_TRUE(repo_->SetExtra(ids[0], "EORX", "1"));
  ASSERT_TRUE(repo_->BulkSetExtra(ids, "MY_EOR", "2"));
  EXPECT_EQ(ExtrasOf(ids[0]), (Extras{{"A", "1"}, {"EORX", "1"}, {"MY_EOR", "2"}}));
}

TEST(ADIFFieldName, LettersDigitsUnderscoreAndHyphenButNotTheEndTags) {
  struct Case {
    std::string_view name;
    bool ok;
  };
  // The end tags are matched as whole names in any case: "Eoh" fails, while "EORA" and "EO" pass.
  // Lower case is fine here, unlike in an extras key. The last entry gives its length because a
  // plain literal would stop at the NUL and test the valid name "A".
  const Case cases[] = {
      {"CALL", true},          {"my_fists", true},  {"APP_KARVEX_SSN", true}, {"1X", true},
      {"_", true},             {"EORA", true},      {"EO", true},             {"EOHR", true},
      {"app-x", true},         {"-", true},
      {"", false},             {"EOR", false},      {"eor", false},           {"Eoh", false},
      {"EOH", false},          {"A:B", false},      {"A B", false},           {" CALL", false},
      {"A<B", false},          {"A>B", false},      {"A.B", false},           {"N\xc3\xa4ME", false},
      {std::string_view("A\0B", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsADIFFieldName(c.name), c.ok) << c.name;
}

TEST_F(BulkTest, LongSelectionsAreOneChange) {
  auto ids = AddMany(1201);
  // The count is the sum over the chunks, so it must equal the whole selection.
  auto n = repo_->BulkSetExtra(ids, "OWNER_CALLSIGN", "DL0XX");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 1201);
  EXPECT_EQ(ExtrasOf(ids.back()), (Extras{{"OWNER_CALLSIGN", "DL0XX"}}));

  // A row refused in the last chunk leaves the first chunks unchanged too.
  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   ids.back()));
  // RAISE(ABORT) undoes only the statement that fired the trigger. Earlier chunks are separate
  // statements, so the first contact's notes stay empty only if one transaction spans them all.
  auto failed = repo_->BulkSetField(ids, "notes", "changed");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("bulk set notes: ")) << failed.error().text;
  EXPECT_EQ(Raw("notes", ids.front()), "");
}

TEST_F(BulkTest, SetFrequencySetsBandWithIt) {
  auto ids = AddMany(2);
  auto n = repo_->BulkSetFrequency(std::vector<std::int64_t>{ids[1]}, 7155000, "40m");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Raw("freq_hz", ids[1]), "7155000");
  EXPECT_EQ(Raw("band", ids[1]), "40m");
  EXPECT_EQ(Raw("band", ids[0]), "20m");
  EXPECT_EQ(*Closed()->BulkSetFrequency({}, 7155000, "40m"), 0);
  // The error is the database's own although the band is "x", so the band text is not refused
  // before the database is reached.
  EXPECT_EQ(Closed()->BulkSetFrequency(ids, 1, "x").error().text, "bulk set frequency: sql: database is closed");
}

TEST_F(BulkTest, SetExtraOfOneContact) {
  auto ids = AddMany(1, Extras{{"A", "1"}});
  const std::int64_t id = ids[0];
  // A fixed time far in the past makes a new updated_at visible without depending on how fast the
  // test runs.
  SetRaw("updated_at", id, "2000-01-01T00:00:00.000Z");

  ASSERT_TRUE(repo_->SetExtra(id, "B", "2"));
  EXPECT_EQ(ExtrasOf(id), (Extras{{"A", "1"}, {"B", "2"}}));
  EXPECT_NE(Raw("updated_at", id), "2000-01-01T00:00:00.000Z");
  ASSERT_TRUE(repo_->SetExtra(id, "A", ""));
  ASSERT_TRUE(repo_->SetExtra(id, "B", ""));
  EXPECT_EQ(Raw("extras_json", id), "<NULL>");  // the last key gone: no extras
  ASSERT_TRUE(repo_->SetExtra(id, "B", ""));    // removing a missing key is fine
  EXPECT_EQ(Raw("extras_json", id), "<NULL>");

  // Extras that are not a readable object count as none.
  SetRaw("extras_json", id, "not json");
  ASSERT_TRUE(repo_->SetExtra(id, "C", "3"));
  EXPECT_EQ(ExtrasOf(id), (Extras{{"C", "3"}}));

  // The contact's extras are read before they are written, so an absent row fails in the load
  // step, and the NoRows kind survives the added prefix.
  auto missing = repo_->SetExtra(id + 1000, "A", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "load extras: sql: no rows in result set");
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(repo_->SetExtra(0, "A", "1").error().text, "missing id or key");
  // A key of blanks counts as missing, not as invalid, and shares its message with id 0.
  EXPECT_EQ(repo_->SetExtra(id, "  ", "1").error().text, "missing id or key");
  EXPECT_EQ(Closed()->SetExtra(5, "A", "1").error().text, "set extra A: sql: database is closed");
}

TEST_F(BulkTest, WritersOfDifferentExtrasKeysKeepEachOthersKeys) {
  const std::int64_t id = AddMany(1)[0];
  constexpr int kWrites = 40;
  // Setting one key means reading the extras and storing them again with the change. If another
  // writer could get in between, its key would be lost when the older copy is stored.
  auto writer = [&](std::string key) {
    for (int i = 0; i < kWrites; ++i) {
      auto st = repo_->SetExtra(id, key, std::to_string(i));
      EXPECT_TRUE(st) << st.error().text;
    }
  };
  std::thread a(writer, "APP_KARVEX_RECORDING");
  std::thread b(writer, "APP_KARVEX_QSL_SENT");
  std::thread c(writer, "APP_KARVEX_UPLOADED");
  a.join();
  b.join();
  c.join();
  // Each writer counts from 0 to 39, so "39" must remain under all three keys. The joins above
  // have to come first, or the read could see an unfinished writer.
  const std::string last = std::to_string(kWrites - 1);
  EXPECT_EQ(ExtrasOf(id),
            (Extras{{"APP_KARVEX_QSL_SENT", last}, {"APP_KARVEX_RECORDING", last}, {"APP_KARVEX_UPLOADED", last}}));
}

TEST_F(BulkTest, POTARefKeepsEveryOtherColumn) {
  auto ids = AddMany(2);
  // An edit made after the park list's writer read the contact.
  QSO edited = repo_->GetByID(ids[0]).value();
  edited.comment = "edited meanwhile";
  ASSERT_TRUE(repo_->Update(edited));
  // Set after Update, so that only SetPOTARef can account for the new time checked below.
  SetRaw("updated_at", ids[0], "2000-01-01T00:00:00.000Z");

  ASSERT_TRUE(repo_->SetPOTARef(ids[0], "US-0001,US-0002"));
  QSO got = repo_->GetByID(ids[0]).value();
  EXPECT_EQ(got.pota_ref, "US-0001,US-0002");
  EXPECT_EQ(got.comment, "edited meanwhile");
  EXPECT_NE(Raw("updated_at", ids[0]), "2000-01-01T00:00:00.000Z");  // a park is an edit
  EXPECT_EQ(repo_->GetByID(ids[1]).value().pota_ref, "");

  EXPECT_EQ(repo_->SetPOTARef(0, "X").error().text, "missing id");
  // A single write to an absent contact is an error, whereas the batch form merely leaves it out
  // of its count.
  EXPECT_TRUE(repo_->SetPOTARef(99999, "X").error().Is(ErrorKind::NoRows));
  EXPECT_TRUE(Closed()->SetPOTARef(4, "X").error().text.starts_with("set pota_ref 4: "));
}

// Many park lists in one transaction: each written as SetPOTARef writes one,
// an id without a row counted as no change, and one refused contact leaves
// every list of the batch as it was.
TEST_F(BulkTest, POTARefsInOneBatch) {
  auto ids = AddMany(3);
  SetRaw("updated_at", ids[0], "2000-01-01T00:00:00.000Z");
  const std::vector<std::pair<std::int64_t, std::string>> lists = {
      {ids[0], "US-0001"}, {99999, "X"}, {ids[1], "US-0002,US-0003"}};
  // Three entries, one of them without a row, give 2.
  EXPECT_EQ(repo_->SetPOTARefs(lists).value(), 2);
  // Twice in one batch: the later list.
  const std::vector<std::pair<std::int64_t, std::string>> twice = {{ids[2], "US-0007"}, {ids[2], "US-0008"}};
  // Two entries for one contact count as one changed row.
  EXPECT_EQ(repo_->SetPOTARefs(twice).value(), 1);
  EXPECT_EQ(Raw("pota_ref", ids[2]), "US-0008");
  EXPECT_EQ(Raw("pota_ref", ids[0]), "US-0001");
  EXPECT_EQ(Raw("pota_ref", ids[1]), "US-0002,US-0003");
  EXPECT_NE(Raw("updated_at", ids[0]), "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(repo_->SetPOTARefs({}).value(), 0);
  const std::string untouched = Raw("pota_ref", ids[2]);
  const std::vector<std::pair<std::int64_t, std::string>> noID = {{ids[2], "A"}, {0, "B"}};
  // Twice in a row: the table of one batch is gone with it.
  EXPECT_EQ(repo_->SetPOTARefs(twice).value(), 1);
  // The valid entry before id 0 is not written either: the contact keeps US-0008.
  EXPECT_EQ(repo_->SetPOTARefs(noID).error().text, "missing id");
  EXPECT_EQ(Raw("pota_ref", ids[2]), untouched);

  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   ids[2]));
  // ids[0] is not the refused contact, so its list staying US-0001 shows that the whole batch is
  // undone.
  const std::vector<std::pair<std::int64_t, std::string>> refused = {{ids[0], "US-0009"}, {ids[2], "US-0010"}};
  auto failed = repo_->SetPOTARefs(refused);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("set pota_ref: ")) << failed.error().text;
  EXPECT_NE(failed.error().text.find("refused"), std::string::npos) << failed.error().text;
  EXPECT_EQ(Raw("pota_ref", ids[0]), "US-0001");
  EXPECT_FALSE(Closed()->SetPOTARefs(lists));
}

TEST_F(BulkTest, AwardRefsAloneAndInBatches) {
  auto ids = AddMany(3);
  SetRaw("updated_at", ids[0], "2000-01-01T00:00:00.000Z");
  ASSERT_TRUE(repo_->SetAwardRefs(ids[0], "{\"DXCC\":\"230\"}"));
  EXPECT_EQ(Raw("award_refs", ids[0]), "{\"DXCC\":\"230\"}");
  EXPECT_EQ(Raw("updated_at", ids[0]), "2000-01-01T00:00:00.000Z");  // labels are no edit
  EXPECT_EQ(repo_->SetAwardRefs(0, "{}").error().text, "missing id");
  EXPECT_EQ(Closed()->SetAwardRefs(4, "{}").error().text, "set award_refs: sql: database is closed");

  ASSERT_TRUE(repo_->SetAwardRefsBatch({{ids[1], "{\"A\":1}"}, {ids[2], "{\"B\":2}"}}));
  EXPECT_EQ(Raw("award_refs", ids[1]), "{\"A\":1}");
  EXPECT_EQ(Raw("award_refs", ids[2]), "{\"B\":2}");
  // An empty batch succeeds on a closed database, so no transaction is begun for it; with one
  // entry the begin itself fails, as the last check shows.
  EXPECT_TRUE(Closed()->SetAwardRefsBatch({}));

  // One failing contact: none of the batch changes.
  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   ids[2]));
  auto failed = repo_->SetAwardRefsBatch({{ids[0], "new"}, {ids[1], "new"}, {ids[2], "new"}});
  ASSERT_FALSE(failed);
  // The message names the contact that failed, which a caller could not otherwise tell from a
  // batch.
  EXPECT_EQ(failed.error().text, fmt::format("set award_refs {}: refused", ids[2]));
  EXPECT_EQ(Raw("award_refs", ids[0]), "{\"DXCC\":\"230\"}");
  EXPECT_EQ(Raw("award_refs", ids[1]), "{\"A\":1}");

  EXPECT_EQ(Closed()->SetAwardRefsBatch({{1, "x"}}).error().text, "begin tx: sql: database is closed");
}

TEST_F(BulkTest, AwardRefsOfContactsReadEarlierKeepNewerTexts) {
  auto ids = AddMany(3);
  ASSERT_TRUE(repo_->SetAwardRefs(ids[1], "{\"POTA\":\"K-2\"}"));  // rewritten since the read
  // Each entry holds the text read earlier and the new text, which is written only while the
  // stored text still equals the one read. ids[0] matches and is written; ids[1] now holds K-2 and
  // ids[2] never held {"X":1}, so both are skipped without an error.
  ASSERT_TRUE(repo_->SetAwardRefsBatchIfUnchanged({{ids[0], {"", "{\"A\":1}"}},
                                                   {ids[1], {"", "{\"POTA\":\"K-1\"}"}},
                                                   {ids[2], {"{\"X\":1}", ""}}}));
  EXPECT_EQ(Raw("award_refs", ids[0]), "{\"A\":1}");  // NULL was read as ""
  EXPECT_EQ(Raw("award_refs", ids[1]), "{\"POTA\":\"K-2\"}");
  EXPECT_EQ(Raw("award_refs", ids[2]), "<NULL>");

  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   ids[2]));
  // Both earlier texts match this time, so the refusal comes from the trigger and not from a
  // skipped entry, and ids[0] must return to its former text.
  auto failed = repo_->SetAwardRefsBatchIfUnchanged({{ids[0], {"{\"A\":1}", "new"}}, {ids[2], {"", "new"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, fmt::format("set award_refs {}: refused", ids[2]));
  EXPECT_EQ(Raw("award_refs", ids[0]), "{\"A\":1}");
}

}  // namespace
}  // namespace karvex::qso
