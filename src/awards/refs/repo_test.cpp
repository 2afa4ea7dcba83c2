// The reference store on a migrated scratch settings database.
#include "awards/refs/repo.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/refs/builtin.h"
#include "core/db/migrate.h"

namespace karvex::awardref {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Store {
  std::shared_ptr<db::DB> db;
  std::unique_ptr<Repo> repo;

  Store() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    auto migrated = db::Migrate(*db, {});
    EXPECT_TRUE(migrated) << migrated.error().text;
    repo = std::make_unique<Repo>(db);
  }

  std::vector<std::string> codes(std::string_view award) const {
    auto listed = repo->List(award);
    EXPECT_TRUE(listed) << listed.error().text;
    std::vector<std::string> out;
    for (const Ref& r : listed.value_or(std::vector<Ref>{})) out.push_back(r.Code);
    return out;
  }
};

Ref ref(std::string code, std::string name = "", std::int64_t dxcc = 0) {
  Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.DXCC = dxcc;
  return r;
}

std::int64_t replaced(const Store& s, std::string_view award, const std::vector<Ref>& refs) {
  auto n = s.repo->ReplaceAll(award, refs);
  EXPECT_TRUE(n) << n.error().text;
  return n.value_or(-1);
}

TEST(Repo, ReplaceAllNormalisesCodesAndCountsWhatItWrote) {
  Store s;
  Ref off = ref("k-0002", "  Second  ");
  off.Valid = false;  // a whole list never holds disabled references
  std::vector<Ref> refs = {ref(" k-0001 ", "First", 291), off, ref("   ", "blank"), ref("K-0001", "Later", 6)};
  EXPECT_EQ(replaced(s, " pota ", refs), 3);  // the blank is skipped; the repeated code counts twice

  auto listed = s.repo->List("POTA");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Code, "K-0001");
  EXPECT_EQ((*listed)[0].Name, "Later");
  EXPECT_EQ((*listed)[0].DXCC, 6);
  EXPECT_EQ((*listed)[1].Name, "Second");
  EXPECT_TRUE((*listed)[1].Valid);
  EXPECT_EQ(s.repo->Count("pota").value_or(-1), 2);

  // Replacing touches only that award; an empty list clears it.
  EXPECT_EQ(replaced(s, "SOTA", {ref("W7A/AP-001")}), 1);
  EXPECT_EQ(replaced(s, "POTA", {}), 0);
  EXPECT_TRUE(s.codes("POTA").empty());
  EXPECT_THAT(s.codes("SOTA"), ElementsAre("W7A/AP-001"));
}

TEST(Repo, ReplaceAllRefusesABlankAwardCode) {
  Store s;
  replaced(s, "WAS", {ref("AL")});
  for (const char* award : {"", "   "}) {
    auto n = s.repo->ReplaceAll(award, {ref("AK")});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "empty award code");
  }
  EXPECT_EQ(s.repo->Counts().value(), (std::map<std::string, std::int64_t>{{"WAS", 1}}));
}

TEST(Repo, AFailedReplaceKeepsTheOldListWhole) {
  Store s;
  replaced(s, "WAS", {ref("AL", "Alabama"), ref("AK", "Alaska")});
  // A database that refuses one row half way through the new list.
  ASSERT_TRUE(s.db->ExecScript(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON award_references WHEN NEW.ref_code = 'BAD' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto n = s.repo->ReplaceAll("WAS", {ref("AZ"), ref("CA"), ref("bad"), ref("CO")});
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().text, StartsWith("insert ref BAD: "));
  EXPECT_THAT(n.error().text, HasSubstr("refused"));
  EXPECT_THAT(s.codes("WAS"), ElementsAre("AK", "AL"));

  // Text that is not UTF-8 would break every answer that carries the list.
  auto badText = s.repo->ReplaceAll("WAS", {ref("AZ", "Arizona"), ref("CA", "Cali\xff")});
  ASSERT_FALSE(badText);
  EXPECT_EQ(badText.error().text, "insert ref CA: text is not valid UTF-8");
  EXPECT_THAT(s.codes("WAS"), ElementsAre("AK", "AL"));
}

TEST(Repo, AFullDatabaseFailsTheReplaceAndKeepsTheOldList) {
  Store s;
  replaced(s, "WAS", {ref("AL", "Alabama")});
  // Cap the file at its present size on the writers' connection.
  ASSERT_TRUE(s.db->InTx([](db::Tx& tx) -> Status {
    auto pages = tx.QueryRow("PRAGMA page_count");
    if (!pages) return std::unexpected(pages.error());
    auto capped = tx.QueryRow("PRAGMA max_page_count = " + std::to_string(pages->Int(0)));
    if (!capped) return std::unexpected(capped.error());
    return {};
  }));
  std::vector<Ref> many;
  for (int i = 0; i < 5000; ++i) many.push_back(ref("R" + std::to_string(i), std::string(200, 'x')));
  auto n = s.repo->ReplaceAll("WAS", many);
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().text, HasSubstr("full"));
  EXPECT_THAT(s.codes("WAS"), ElementsAre("AL"));
}

TEST(Repo, UpsertWritesOneRowWholeWithItsOwnFlag) {
  Store s;
  Ref full = ref("d01", "Ain", 227);
  full.Group = "Auvergne";
  full.DXCCList = {227, 5};
  full.Valid = true;
  full.Score = 3;
  replaced(s, "DDFM", {full});

  Ref bare = ref(" d01 ");
  bare.Valid = false;
  ASSERT_TRUE(s.repo->Upsert("ddfm", bare));
  auto listed = s.repo->List("DDFM");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  Ref want = ref("D01");
  EXPECT_EQ(listed->front(), want);  // name, group, list and score emptied; not valid

  for (auto [award, code] : {std::pair{"", "D02"}, {"DDFM", "  "}, {" ", ""}}) {
    auto st = s.repo->Upsert(award, ref(code, "x"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "empty award or reference code");
  }
  auto bad = s.repo->Upsert("DDFM", ref("D02", "\xc3("));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "text is not valid UTF-8");
  EXPECT_THAT(s.codes("DDFM"), ElementsAre("D01"));
}

TEST(Repo, DeleteAndCounts) {
  Store s;
  replaced(s, "WAS", {ref("AL"), ref("AK")});
  replaced(s, "WAZ", {ref("1")});
  ASSERT_TRUE(s.repo->Delete(" was ", " al "));
  ASSERT_TRUE(s.repo->Delete("WAS", "ZZ"));  // nothing there: no failure
  ASSERT_TRUE(s.repo->Delete("WAZ", "1"));
  EXPECT_EQ(s.repo->Counts().value(), (std::map<std::string, std::int64_t>{{"WAS", 1}}));
  EXPECT_EQ(s.repo->Count("WAZ").value_or(-1), 0);
  EXPECT_EQ(s.repo->Count("NONE").value_or(-1), 0);
}

TEST(Repo, ListIsInByteOrderAndReadsDamagedListsAsEmpty) {
  Store s;
  replaced(s, "MIX", {ref("9"), ref("D2A"), ref("10"), ref("D21"), ref("d2b")});
  EXPECT_THAT(s.codes("mix"), ElementsAre("10", "9", "D21", "D2A", "D2B"));
  EXPECT_TRUE(s.codes("OTHER").empty());

  ASSERT_TRUE(s.db->Exec("UPDATE award_references SET dxcc_list = ? WHERE ref_code = '9'", {"[291, oops"}));
  ASSERT_TRUE(s.db->Exec("UPDATE award_references SET dxcc_list = ? WHERE ref_code = '10'", {"[6,110]"}));
  auto listed = s.repo->List("MIX");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].DXCCList, (std::vector<std::int64_t>{6, 110}));
  EXPECT_TRUE((*listed)[1].DXCCList.empty());
}

TEST(Repo, SearchConditionsAndLimits) {
  Store s;
  std::vector<Ref> refs;
  for (int i = 0; i < 300; ++i) refs.push_back(ref(fmt::format("K-{:04}", i), fmt::format("Park {}", i), 291));
  Ref spans = ref("VE-0001", "Border Park", 1);
  spans.DXCCList = {291, 110};
  refs.push_back(spans);
  refs.push_back(ref("DL-0001", "Bayerischer Wald", 230));
  replaced(s, "POTA", refs);

  struct Case {
    std::string text;
    std::int64_t dxcc;
    std::int64_t limit;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0, 0, 50},    {"", 0, -1, 50},   {"", 0, 500, 50},   {"", 0, 200, 200}, {"", 0, 1, 1},
      {"", 291, 200, 200},                   // primary 291 and the spanning park
      {"", 29, 200, 1},                      // 29's digits are in the list text [291,110]
      {"", 110, 50, 1},  {"", 230, 50, 1},  {"", 999, 50, 0},
      {"k-01", 0, 200, 100},                 // the code compared in upper case
      {"  PARK 29  ", 0, 200, 11},           // the name without regard to ASCII case: 29, 290-299
      {"wald", 230, 50, 1}, {"wald", 291, 50, 0},
      {"K-0_00", 0, 200, 3},                 // the user's "_" is a wildcard: K-0000, K-0100, K-0200
  };
  for (const auto& c : cases) {
    auto found = s.repo->Search("pota", c.text, c.dxcc, c.limit);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->size(), c.want) << '"' << c.text << "\" dxcc " << c.dxcc << " limit " << c.limit;
  }
  auto first = s.repo->Search("POTA", "", 0, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front().Code, "DL-0001");  // code order, from the start
  auto spanning = s.repo->Search("POTA", "", 29, 10);
  ASSERT_TRUE(spanning);
  Ref want = spans;
  want.Valid = true;
  EXPECT_EQ(spanning->front(), want);
}

// The search index gives what reading the rows gives: after it is built
// from rows already there, and after each kind of later write (a whole list
// replaced, one row replaced, a row renamed or deleted, the file vacuumed).
TEST(Repo, SearchFromTheIndexAnswersAsTheTable) {
  Store s;
  Repo plain(s.db);  // never prepared: reads the rows
  std::vector<Ref> refs;
  for (int i = 0; i < 400; ++i) refs.push_back(ref(fmt::format("K-{:04}", i), fmt::format("Park {}", i), 291));
  refs.push_back(ref("VE-0001", "Parc national de l'Écureuil", 1));
  refs.push_back(ref("DL-0001", "Bayerischer Wald", 230));
  refs.push_back(ref("K-9999", "Gateway Arch 100% Wald", 291));
  replaced(s, "POTA", refs);
  replaced(s, "SOTA", {ref("DL/AM-001", "Zugspitze Wald", 230), ref("W7A/AW-001", "Park Summit", 291)});

  const std::vector<std::pair<std::string, std::int64_t>> searches = {
      {"park 12", 0},  {"PARK 12", 291}, {"k-03", 0},  {"wald", 0},        {"Wald", 230}, {"écureuil", 0},
      {"ÉCUREUIL", 0}, {"Écu", 0},       {"0%", 0},    {"pa", 0},          {"K-0_0", 0},  {"summit", 0},
      {"ark", 0},      {"nothing", 0},   {"zugspitze", 0}, {"national de", 1},
  };
  auto compare = [&](std::string_view when) {
    for (const char* award : {"POTA", "sota"}) {
      for (const auto& [text, dxcc] : searches) {
        SCOPED_TRACE(fmt::format("{}: {} \"{}\" dxcc {}", when, award, text, dxcc));
        auto want = plain.Search(award, text, dxcc, 200);
        auto got = s.repo->Search(award, text, dxcc, 200);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(*got, *want);
      }
    }
  };
  ASSERT_TRUE(s.repo->PrepareSearch());
  compare("built from the rows");
  ASSERT_TRUE(s.repo->PrepareSearch());  // a second start finds it made
  compare("prepared again");

  ASSERT_TRUE(s.repo->Upsert("POTA", ref("K-0012", "Renamed Forest", 291)));
  ASSERT_TRUE(s.repo->Upsert("POTA", ref("K-5000", "New Park 12 Wald", 291)));
  ASSERT_TRUE(s.repo->Delete("POTA", "K-0120"));
  ASSERT_TRUE(s.db->Exec("UPDATE award_references SET name = 'Park 12 again' WHERE ref_code = 'K-0300'"));
  ASSERT_TRUE(s.db->Exec("UPDATE award_references SET ref_code = 'K-7777' WHERE ref_code = 'K-0121'"));
  compare("after single writes");

  // A small list beside a large one is taken out of the index and put back
  // alone; the large one, most of the index, is indexed again with the rest.
  replaced(s, "SOTA", {ref("DL/AM-002", "Wank Park"), ref("W7A/AW-001", "Summit Wald")});
  compare("after a small list replaced");
  std::vector<Ref> fewer(refs.begin() + 100, refs.end());
  replaced(s, "POTA", fewer);
  compare("after a large list replaced");
  ASSERT_TRUE(s.repo->Delete("SOTA", "DL/AM-002"));  // the triggers are back on
  compare("after a delete that follows");
  ASSERT_TRUE(s.db->ExecScript("VACUUM"));
  ASSERT_TRUE(s.repo->Upsert("SOTA", ref("G/LD-001", "Scafell Park", 223)));
  compare("after a vacuum");

  auto found = s.repo->Search("POTA", "Park 12", 0, 200);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 10u);  // Park 120-129 of the list that replaced the first
}

// The index is made and filled in one go: a database whose index was lost
// half-way (a trigger gone) gets it whole again at the next preparation.
TEST(Repo, PrepareSearchRebuildsADamagedIndex) {
  Store s;
  replaced(s, "POTA", {ref("K-0001", "Yellowstone"), ref("K-0002", "Yosemite")});
  ASSERT_TRUE(s.repo->PrepareSearch());
  ASSERT_TRUE(s.db->ExecScript("DROP TRIGGER award_references_search_insert"));
  ASSERT_TRUE(s.db->Exec("INSERT INTO award_references (award_code, ref_code, name) VALUES ('POTA', 'K-0003', "
                         "'Stone Arch')"));
  Repo again(s.db);
  ASSERT_TRUE(again.PrepareSearch());
  auto found = again.Search("POTA", "stone", 0, 50);
  ASSERT_TRUE(found);
  std::vector<std::string> codes;
  for (const auto& r : *found) codes.push_back(r.Code);
  EXPECT_THAT(codes, ElementsAre("K-0001", "K-0003"));
}

TEST(Repo, NamesForLooksUpInChunks) {
  Store s;
  std::vector<Ref> refs;
  std::vector<std::string> asked;
  for (int i = 0; i < 1000; ++i) {
    std::string code = fmt::format("C{:04}", i);
    if (i % 10 != 7) refs.push_back(ref(code, "name " + code));  // every tenth code is unknown
    asked.push_back(i % 2 ? code : fmt::format(" c{:04} ", i));
  }
  asked.push_back("C0001");  // again, in the last chunk
  replaced(s, "AW", refs);

  auto names = s.repo->NamesFor("aw", asked);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(names->size(), 900u);
  EXPECT_EQ(names->at("C0000"), "name C0000");
  EXPECT_EQ(names->at("C0399"), "name C0399");  // last of the first chunk
  EXPECT_EQ(names->at("C0400"), "name C0400");  // first of the second
  EXPECT_EQ(names->at("C0999"), "name C0999");
  EXPECT_FALSE(names->contains("C0017"));

  auto none = s.repo->NamesFor("AW", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Repo, AReaderSeesTheOldListOrTheNewNeverAMixture) {
  Store s;
  auto listOf = [](int n, const char* prefix) {
    std::vector<Ref> refs;
    for (int i = 0; i < n; ++i) refs.push_back(ref(fmt::format("{}{:04}", prefix, i)));
    return refs;
  };
  const auto small = listOf(300, "A"), large = listOf(700, "B");
  replaced(s, "AW", small);
  std::atomic<bool> done{false};
  std::jthread writer([&] {
    for (int round = 0; round < 20; ++round) replaced(s, "AW", round % 2 ? small : large);
    done = true;
  });
  while (!done) {
    auto n = s.repo->Count("AW");
    ASSERT_TRUE(n) << n.error().text;
    ASSERT_TRUE(*n == 300 || *n == 700) << *n;
  }
}

TEST(Repo, TheCountyListIsStoredWhole) {
  Store s;
  auto counties = BuiltinRefs("USA-CA");
  ASSERT_TRUE(counties);
  EXPECT_EQ(replaced(s, "USA-CA", *counties), 3102);
  // The award counts out of the stored list, not the 3077 of its definition.
  EXPECT_EQ(s.repo->Count("usa-ca").value_or(-1), 3102);
  auto names = s.repo->NamesFor("USA-CA", {"NM/DONAANA", "MD/BALTIMORECITY"});
  ASSERT_TRUE(names);
  EXPECT_EQ(names->at("NM/DONAANA"), "Do\u00f1a Ana County, NM");
  EXPECT_EQ(names->at("MD/BALTIMORECITY"), "Baltimore city, MD");
}


// An edit writes its row with REPLACE; the index keeps one entry per row
// under the same number, so a whole list replaced afterwards indexes cleanly
// (the page's editor does exactly this: rows edited, then the built-in list).
TEST(Repo, EditsThenAWholeListKeepTheIndexConsistent) {
  Store s;
  std::vector<Ref> parks;
  for (int i = 0; i < 400; ++i) parks.push_back(ref(fmt::format("K-{:04}", i), fmt::format("Park {}", i), 291));
  replaced(s, "POTA", parks);
  replaced(s, "WAS", {ref("K-0001", "One"), ref("K-0002", "Two")});
  ASSERT_TRUE(s.repo->PrepareSearch());
  ASSERT_TRUE(s.repo->Upsert("WAS", ref("K-0003", "")));
  ASSERT_TRUE(s.repo->Upsert("WAS", ref("K-0002", "Second")));
  ASSERT_TRUE(s.repo->Delete("WAS", "K-0001"));
  auto stale = s.db->QueryRow(
      "SELECT COUNT(*) FROM award_references_search WHERE rowid NOT IN (SELECT id FROM award_references_search_keys)");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Int(0), 0);
  auto n = s.repo->ReplaceAll("WAS", *BuiltinRefs("WAS"));
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 50);
  Repo plain(s.db);
  for (const char* text : {"Second", "Ala", "new"}) {
    auto want = plain.Search("WAS", text, 0, 100);
    auto got = s.repo->Search("WAS", text, 0, 100);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(*got, *want) << text;
  }
}

}  // namespace
}  // namespace karvex::awardref

namespace karvex::awardref {
namespace {

// Several lists in one transaction: each as ReplaceAll would write it, the
// search index answering as the table both when the lists are most of it
// (made again in one pass) and when they are a small part (each list taken
// out and put back), and a failure in any list keeps every old one.
// expectSameAnswers: the store with the search index answers the searches
// of the lists POTA, WAS and WAC as the store that reads the rows.
void expectSameAnswers(const Repo& indexed, const Repo& plain, std::string_view when) {
  for (const char* award : {"POTA", "WAS", "WAC"}) {
    for (const char* text : {"park 1", "ala", "Yellow", "Amer", "K-01"}) {
      SCOPED_TRACE(fmt::format("{}: {} \"{}\"", when, award, text));
      auto want = plain.Search(award, text, 0, 200);
      auto got = indexed.Search(award, text, 0, 200);
      ASSERT_TRUE(want && got);
      EXPECT_EQ(*got, *want);
    }
  }
}

// threeLists: 300 parks (and an entry with a blank code) as "pota", with
// the built-in WAS and WAC lists: 357 references in all.
std::vector<Repo::NamedList> threeLists() {
  std::vector<Ref> parks;
  for (int i = 0; i < 300; ++i) parks.push_back(ref(fmt::format("k-{:04}", i), fmt::format("Park {}", i), 291));
  parks.push_back(ref(" ", "blank"));
  return {{"pota", parks}, {"WAS", *BuiltinRefs("WAS")}, {"WAC", *BuiltinRefs("WAC")}};
}

TEST(Repo, ReplaceListsWritesEachAsReplaceAllAndFailsAsOne) {
  Store s;
  ASSERT_TRUE(s.repo->PrepareSearch());
  Repo plain(s.db);  // never prepared: reads the rows
  auto sameAnswers = [&](std::string_view when) { expectSameAnswers(*s.repo, plain, when); };

  auto n = s.repo->ReplaceLists(threeLists());
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, (std::vector<std::int64_t>{300, 50, 7}));
  EXPECT_EQ(s.repo->Counts().value(), (std::map<std::string, std::int64_t>{{"POTA", 300}, {"WAC", 7}, {"WAS", 50}}));
  sameAnswers("lists that are the whole table");

  // Two small lists beside the large one: each taken out and put back.
  n = s.repo->ReplaceLists({{"WAS", {ref("AL", "Alabama"), ref("YS", "Yellowstone")}}, {"WAC", {ref("NA", "North America")}}});
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, (std::vector<std::int64_t>{2, 1}));
  sameAnswers("small lists beside a large one");

  auto bad = s.repo->ReplaceLists({{"WAC", {ref("EU", "Europe")}}, {"WAS", {ref("CA", "Cali\xff")}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "insert ref CA: text is not valid UTF-8");
  EXPECT_THAT(s.codes("WAC"), ElementsAre("NA"));
  EXPECT_THAT(s.codes("WAS"), ElementsAre("AL", "YS"));
  auto blank = s.repo->ReplaceLists({{"WAC", {ref("EU")}}, {" ", {ref("X")}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text, "empty award code");
  EXPECT_THAT(s.codes("WAC"), ElementsAre("NA"));
  sameAnswers("after the failures");
}

// The seeding writes lists in short transactions: the same rows and search
// answers as one transaction, other readers see the rows arrive a few at a
// time, a stop leaves what was written, and a bad entry writes nothing.
TEST(Repo, SeedListsWritesInShortTransactionsWhatReplaceListsWrites) {
  Store s;
  ASSERT_TRUE(s.repo->PrepareSearch());
  Repo plain(s.db);  // never prepared: reads the rows
  auto sameAnswers = [&](std::string_view when) { expectSameAnswers(*s.repo, plain, when); };
  replaced(s, "WAS", {ref("ZZ", "Left over")});

  std::vector<std::int64_t> seen;  // the parks committed before each transaction
  auto n = s.repo->SeedLists(threeLists(), 7, [&] {
    seen.push_back(plain.Count("POTA").value_or(-1));
    return false;
  });
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, (std::vector<std::int64_t>{300, 50, 7}));
  EXPECT_EQ(s.repo->Counts().value(), (std::map<std::string, std::int64_t>{{"POTA", 300}, {"WAC", 7}, {"WAS", 50}}));
  EXPECT_THAT(s.codes("WAS"), Not(Contains("ZZ")));
  sameAnswers("lists that are the whole table");
  ASSERT_GT(seen.size(), 300u / 7);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i] - seen[i - 1], 7) << "before transaction " << i;

  // Small lists beside the large one, each brought up to date in the index on its own.
  n = s.repo->SeedLists({{"WAS", {ref("AL", "Alabama"), ref("YS", "Yellowstone")}}, {"WAC", {}}}, 1, {});
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, (std::vector<std::int64_t>{2, 0}));
  EXPECT_THAT(s.codes("WAC"), ElementsAre());
  sameAnswers("small lists beside a large one");

  // Stopped before its third transaction: the first two stay.
  int asked = 0;
  auto stopped = s.repo->SeedLists({{"WAC", {ref("EU"), ref("AS"), ref("AF")}}, {"WAS", {ref("CA")}}}, 2,
                                   [&] { return ++asked == 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "stopped");
  EXPECT_THAT(s.codes("WAC"), ElementsAre("AF", "AS", "EU"));
  EXPECT_THAT(s.codes("WAS"), ElementsAre("AL", "YS"));

  const std::vector<std::pair<std::vector<Repo::NamedList>, std::string>> bad = {
      {{{"WAC", {ref("NA")}}, {"WAS", {ref("OK"), ref("CA", "Cali\xff")}}}, "insert ref CA: text is not valid UTF-8"},
      {{{"WAC", {ref("NA")}}, {" ", {ref("X")}}}, "empty award code"}};
  for (const auto& [lists, why] : bad) {
    auto failed = s.repo->SeedLists(lists, 1, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, why);
    EXPECT_THAT(s.codes("WAC"), ElementsAre("AF", "AS", "EU"));
    EXPECT_THAT(s.codes("WAS"), ElementsAre("AL", "YS"));
  }
}

}  // namespace
}  // namespace karvex::awardref
