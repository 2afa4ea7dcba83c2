/*
 * Checks loading, lookup and name handling through the functions of the public header. Some tests
 * read the fixture file; others pass a small country file as a string, so input and expected
 * result stand side by side. Tables of cases run in loops, and the call or case name streamed into
 * each check tells which row failed. Both load helpers report a failed load as a test failure and
 * then return null, so a test has to check the pointer before it uses it.
 */
#include "refdata/dxcc/cty.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "refdata/dxcc/testdata.h"

namespace karvex::dxcc {
namespace {

// The message after << is evaluated only when the expectation fails, so error() is not touched
// after a good load.
std::shared_ptr<const DB> LoadText(const std::string& text) {
  std::istringstream in(text);
  auto db = Load(in);
  EXPECT_TRUE(db.has_value()) << db.error().text;
  return db ? *db : nullptr;
}

std::shared_ptr<const DB> LoadFixture() {
  std::ifstream in(testdata::TestCtyDat());
  // ASSERT_TRUE does not compile in a function that returns a value, so this records the failure
  // and goes on; the null result lets the caller stop.
  EXPECT_TRUE(in.is_open()) << testdata::TestCtyDat();
  auto db = Load(in);
  EXPECT_TRUE(db.has_value());
  return db ? *db : nullptr;
}

// Gives "" for no match, so a table row can state "not found" as its expected entity.
std::string EntityOf(const DB& db, std::string_view call) {
  auto m = db.Lookup(call);
  return m ? m->Entity->Name : "";
}

TEST(CtyLoad, ReadsHeadersWithLongitudeTurnedAndOffsetAsWritten) {
  auto db = LoadFixture();
  ASSERT_TRUE(db);
  // The unclosed list at the end keeps its entity.
  ASSERT_EQ(db->Entities().size(), 9u);
  // The fixed indexes here and below rely on Entities() keeping file order.
  const Entity& de = *db->Entities()[1];
  EXPECT_EQ(de.Name, "Fed. Rep. of Germany");
  EXPECT_EQ(de.Continent, "EU");
  EXPECT_EQ(de.CQZone, 14);
  EXPECT_EQ(de.ITUZone, 28);
  EXPECT_DOUBLE_EQ(de.Lat, 51.0);
  EXPECT_DOUBLE_EQ(de.Lon, 10.0);
  EXPECT_DOUBLE_EQ(de.TZOffset, -1.0);
  EXPECT_EQ(de.Primary, "DL");
  EXPECT_EQ(db->Entities()[3]->Name, "Italy");  // Sicily, "*IT9"
  EXPECT_EQ(db->Entities()[3]->Primary, "IT9");
}

TEST(CtyLookup, ResolvesCallsignsOfTheHandWrittenFile) {
  auto db = LoadFixture();
  ASSERT_TRUE(db);
  struct Case {
    const char* call;
    const char* entity;
    const char* prefix;
  };
  // Each row passes through normalizeCallsign before the search. KG4AB has five characters and may
  // use the KG4 prefix; KG4A and KG4ABC have four and six, so that prefix is skipped and K
  // answers.
  const Case cases[] = {
      {"EA8ABC", "Canary Islands", "EA8"},
      {"  ea8abc ", "Canary Islands", "EA8"},
      {"DL1ABC/P", "Fed. Rep. of Germany", "DL"},
      {"DL1ABC/QRP", "Fed. Rep. of Germany", "DL"},
      {"DL1ABC/MM", "Fed. Rep. of Germany", "DL"},
      {"DL1ABC/AM", "Fed. Rep. of Germany", "DL"},
      {"DL1ABC/B", "Fed. Rep. of Germany", "DL"},
      {"DL1ABC/M/LH", "Fed. Rep. of Germany", "DL"},
      {"W1AW/4", "United States", "W4"},          // resolved as W4AW
      {"EA8/DL1ABC", "Canary Islands", "EA8"},     // short prefix before the call
      {"DL1ABC/EA8", "Canary Islands", "EA8"},     // short prefix after the call
      {"DL1AB/EA8XY", "Fed. Rep. of Germany", "DL"},  // equal lengths: the first
      {"MM/DL1ABC", "Scotland", "MM"},             // "MM" first is a prefix, not maritime
      {"KG4AB", "Guantanamo Bay", "KG4"},
      {"KG4A", "United States", "K"},
      {"KG4ABC", "United States", "K"},
      {"KG4ZZ", "United States", "KG4ZZ"},         // exact call beats every prefix
      {"IT9ABC", "Italy", "IT9"},
      {"VK6AA", "Australia", "VK6"},
  };
  for (const auto& c : cases) {
    auto m = db->Lookup(c.call);
    ASSERT_TRUE(m.has_value()) << c.call;
    EXPECT_EQ(m->Entity->Name, c.entity) << c.call;
    EXPECT_EQ(m->Prefix, c.prefix) << c.call;
  }
  // The empty and blank texts normalize to nothing and are refused before the search; "/" stays
  // "/" and matches no prefix.
  for (const char* call : {"", "   ", "/", "ZZ1AA", "ZY1AA", "QQ1AA", "1"}) {
    EXPECT_FALSE(db->Lookup(call).has_value()) << "'" << call << "'";
  }
}

TEST(CtyLookup, EachOverrideChangesOnlyItsOwnField) {
  auto db = LoadFixture();
  ASSERT_TRUE(db);
  struct Case {
    const char* call;
    int cq, itu;
    const char* cont;
    double lat, lon;
  };
  // The first row is the baseline. The others differ from it only in the fields their entry
  // overrides, so an override that spilled into another field would show.
  const Case cases[] = {
      {"DL1AA", 14, 28, "EU", 51.0, 10.0},  // no override
      {"DL9AA", 16, 28, "EU", 51.0, 10.0},
      {"DL8AA", 14, 29, "EU", 51.0, 10.0},
      {"DL7AA", 14, 28, "AF", 51.0, 10.0},
      {"DL6AA", 14, 28, "EU", 50.5, 9.5},   // file's west-positive -9.50 turned
      {"DL5AA", 14, 28, "EU", 51.0, 10.0},  // the time offset annotation is dropped
      {"DL0XYZ", 15, 27, "EU", 51.0, 10.0},
  };
  for (const auto& c : cases) {
    auto m = db->Lookup(c.call);
    ASSERT_TRUE(m.has_value()) << c.call;
    EXPECT_EQ(m->CQZone, c.cq) << c.call;
    EXPECT_EQ(m->ITUZone, c.itu) << c.call;
    EXPECT_EQ(m->Continent, c.cont) << c.call;
    EXPECT_DOUBLE_EQ(m->Lat, c.lat) << c.call;
    EXPECT_DOUBLE_EQ(m->Lon, c.lon) << c.call;
    // The overrides land in the Match alone; the shared entity keeps its own offset.
    EXPECT_DOUBLE_EQ(m->Entity->TZOffset, -1.0) << c.call;
  }
  // Had the annotation stayed in the entry's text, DL5AA would not begin with that text and would
  // fall back to DL.
  EXPECT_EQ(db->Lookup("DL5AA")->Prefix, "DL5");
}

TEST(CtyLoad, ToleratesMalformedContent) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t entities;
    const char* call;
    const char* entity;  // "" = not found
  };
  // In the skipped-header row "Broken:1:2" has only three fields, so the gathered "DA," survives
  // and "DL;" completes the list for Germany. In the last row the entry keeps the five characters
  // "DL(14" as its prefix, which is how "DL(141" finds it.
  const Case cases[] = {
      {"empty stream", "", 0, "DL1AA", ""},
      {"sicily without star keeps its name",
       "sicily:15:28:EU:37.5:-14:-1:IT9:\n    IT9;\n", 1, "IT9AA", "sicily"},
      {"star on any case of sicily", "SICILY:15:28:EU:37.5:-14:-1:*IT9:\n    IT9;\n", 1, "IT9AA", "Italy"},
      {"carriage returns and a list over lines",
       "Germany:14:28:EU:51:-10:-1:DL:\r\n    DA,\r\n    DL;\r\n", 1, "DL1AA", "Germany"},
      {"prefix lines before the first header are ignored", "    DL;\nGermany:14:28:EU:51:-10:-1:DL:\n", 1,
       "DL1AA", ""},
      {"a skipped header keeps the current entity",
       "Germany:14:28:EU:51:-10:-1:DL:\n    DA,\nBroken:1:2\n    DL;\n", 1, "DL1AA", "Germany"},
      {"a header without a name is skipped", " :14:28:EU:51:-10:-1:DL:\n:1:2:EU:0:0:0:X:\n    X;\n", 0, "X1AA",
       ""},
      {"an unclosed list is dropped at the next header",
       "Germany:14:28:EU:51:-10:-1:DL:\n    DL\nItaly:15:28:EU:42:-12:-1:I:\n    I;\n", 2, "DL1AA", ""},
      {"numbers that do not read are 0", "Nowhere:x:2y:EU:north:east:zz:NW:\n    NW;\n", 1, "NW1AA", "Nowhere"},
      {"an unclosed annotation stays in the text",
       "Germany:14:28:EU:51:-10:-1:DL:\n    DL(14;\n", 1, "DL(141", "Germany"},
  };
  for (const auto& c : cases) {
    auto db = LoadText(c.text);
    ASSERT_TRUE(db) << c.name;
    EXPECT_EQ(db->Entities().size(), c.entities) << c.name;
    EXPECT_EQ(EntityOf(*db, c.call), c.entity) << c.name;
  }
  // "2y" starts with a readable 2, so this also shows that a partly readable number counts as 0.
  auto zeros = LoadText("Nowhere:x:2y:EU:north:east:zz:NW:\n    NW;\n");
  const Entity& e = *zeros->Entities()[0];
  EXPECT_EQ(e.CQZone + e.ITUZone, 0);
  EXPECT_EQ(e.Lat + e.Lon + e.TZOffset, 0);
}

TEST(CtyLoad, BadPositionOverrideIsIgnored) {
  // In "<x/2>" the latitude does not read, and "<50>" has no slash. Both entries still work as
  // prefixes and answer with Germany's 51 and 10.
  auto db = LoadText("Germany:14:28:EU:51:-10:-1:DL:\n    DL1<x/2>,DL2<50>;\n");
  ASSERT_TRUE(db);
  for (const char* call : {"DL1AA", "DL2AA"}) {
    auto m = db->Lookup(call);
    ASSERT_TRUE(m) << call;
    EXPECT_DOUBLE_EQ(m->Lat, 51) << call;
    EXPECT_DOUBLE_EQ(m->Lon, 10) << call;
  }
}

TEST(CtyLoad, LineOverOneMebibyteFailsTheLoad) {
  // Four blanks and 2^20 + 1 letters: the reader gives up before it reaches the semicolon.
  std::string text = "Germany:14:28:EU:51:-10:-1:DL:\n    " + std::string((1 << 20) + 1, 'D') + ";\n";
  std::istringstream in(text);
  auto db = Load(in);
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().text.find("1 MiB"), std::string::npos);

  // 2^20 - 4 blanks and the three characters "DL;" make 2^20 - 1 bytes, one below the limit.
  std::istringstream fits("Germany:14:28:EU:51:-10:-1:DL:\n" + std::string((1 << 20) - 4, ' ') + "DL;\n");
  EXPECT_TRUE(Load(fits).has_value());
}

TEST(CtyLoad, SamePrefixInTwoEntitiesAnswersTheFirst) {
  // AB stands twice as a prefix and XX1X twice as an exact call, so one file shows both rules for
  // duplicates: a prefix table keeps the first entry, the exact table the last.
  auto db = LoadText("First:1:1:EU:0:0:0:A:\n    AB;\nSecond:2:2:EU:0:0:0:B:\n    AB,=XX1X;\n"
                     "Third:3:3:EU:0:0:0:C:\n    =XX1X;\n");
  ASSERT_TRUE(db);
  EXPECT_EQ(EntityOf(*db, "AB1CD"), "First");
  EXPECT_EQ(EntityOf(*db, "XX1X"), "Third");  // a later exact call replaces the earlier
}

TEST(CtyLookup, LongestPrefixOfAnyLength) {
  // Prefixes of 2, 6 and 10 characters and exact calls on both sides of 8
  // characters: the index keys short and long texts differently.
  auto db = LoadText("Short:1:1:EU:0:0:0:AB:\n    AB,=ABCDEFGH,=ABCDEFGHIJKL;\n"
                     "Six:2:2:EU:0:0:0:ABCDEF:\n    ABCDEF;\nTen:3:3:EU:0:0:0:ABCDEFGHIJ:\n    ABCDEFGHIJ;\n");
  ASSERT_TRUE(db);
  struct Case {
    const char* call;
    const char* entity;
    const char* prefix;
  };
  // For "ABCDEFGHIXY" the ten-character head ABCDEFGHIX misses and the six-character one answers.
  // ABCDEFGH and ABCDEFGHIJKL are exact calls, the first found by its packed bytes and the second
  // by a hash.
  const Case cases[] = {
      {"ABCDEFGHIJXY", "Ten", "ABCDEFGHIJ"}, {"ABCDEFGHIXY", "Six", "ABCDEF"}, {"ABCDEX", "Short", "AB"},
      {"ABCDEF", "Six", "ABCDEF"},            {"ABCDEFGH", "Short", "ABCDEFGH"}, {"ABCDEFGHIJKL", "Short", "ABCDEFGHIJKL"},
      {"ABCDEFGHIJK", "Ten", "ABCDEFGHIJ"},  {"ABCDEFG", "Six", "ABCDEF"},
  };
  for (const auto& c : cases) {
    auto m = db->Lookup(c.call);
    ASSERT_TRUE(m) << c.call;
    EXPECT_EQ(m->Entity->Name, c.entity) << c.call;
    EXPECT_EQ(m->Prefix, c.prefix) << c.call;
  }
  // Only the two-character table is short enough for this call, and it holds just AB.
  EXPECT_FALSE(db->Lookup("A1").has_value());
}

TEST(Normalize, Callsigns) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "DL1ABC//P" has an empty piece, which is skipped. "P/DL1ABC" shows that a portable suffix is
  // dropped in front too, while "MM" is dropped only after the first piece.
  const Case cases[] = {
      {" dl1abc ", "DL1ABC"},     {"DL1ABC/P", "DL1ABC"},   {"P/DL1ABC", "DL1ABC"},   {"DL1ABC/MM", "DL1ABC"},
      {"MM/DL1ABC", "MM"},        {"W1AW/4", "W4AW"},       {"3DA0/W1AW/4", "3DA4"},  {"W1AW/4/6", "W6AW"},
      {"4/W1AW", "W4AW"},         {"/", "/"},               {"P/QRP", "P/QRP"},       {"EA8/DL1ABC", "EA8"},
      {"DL1ABC/EA8", "EA8"},      {"DL1AB/EA8XY", "DL1AB"}, {"ABC/4", "ABC"},         {"DL1ABC//P", "DL1ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeCallsign(c.in), c.out) << c.in;
}

TEST(CanonicalName, AliasesOnly) {
  // An alias is recognized in any case and with blanks around it.
  EXPECT_EQ(CanonicalEntityName(" SICILY "), "Italy");
  EXPECT_EQ(CanonicalEntityName("African Italy"), "Italy");
  EXPECT_EQ(CanonicalEntityName("Malta"), "Malta");
}

}  // namespace
}  // namespace karvex::dxcc
