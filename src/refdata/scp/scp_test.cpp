/*
 * Checks the list manager from raw bytes to search results, first in memory and then through a
 * stub HTTPS server and a temporary folder. The in-memory tests feed parse directly and read back
 * through Lookup and Count. The download test is one long sequence on a shared folder: a good
 * download sets the list, time and file that the failing ones must leave alone, and the cache
 * tests then reuse that file. Its steps therefore cannot be reordered freely.
 */
#include "refdata/scp/scp.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::scp {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using List = std::vector<std::string>;

const std::filesystem::path kDebianMasterSCP = "/usr/share/hamradio-files/MASTER.SCP";

TEST(SCP, ParseKeepsCallsignsByTheRule) {
  Manager m("");
  // The first lines put a blank, a tab, a comma and a semicolon after the call, each of which must
  // end it. The lower-case q1ab becomes equal to the later Q1AB.
  const std::int64_t n = m.parse(
      "# comment line\n"
      "q1ab  trailing comment\n"
      "Q1ABC\tx\n"
      "Q2XY,note\n"
      "Q3ZZ;note\n"
      "Q1AB\n"          // duplicate
      "Q1\n"            // 2 characters
      "Q1ABCDEFGHIJK\n" // 13 characters
      "QABC\n"          // no digit
      "1234\n"          // no letter
      "Q1-AB\n"         // a hyphen
      "Q1AB/P\n"
      "\r\n"
      "   \n");
  // Kept are Q1AB, Q1AB/P, Q1ABC, Q2XY and Q3ZZ.
  EXPECT_EQ(n, 5);
  auto r = m.Lookup("Q", 10);
  EXPECT_FALSE(r.Partial);
  EXPECT_FALSE(r.NPlus1);
  r = m.Lookup("Q", 0);
  EXPECT_EQ(nlohmann::ordered_json(r).dump(), R"({"partial":null,"nplus1":null})");

  // Nothing kept: the held list stays.
  EXPECT_EQ(m.parse("# only\nQ1\n\xff\xfe\n"), 0);
  EXPECT_EQ(m.Count(), 5);
}

// Covers a substitution, insertions at the end, start and middle, and a deletion. Equal texts, a
// swap of neighbours, a length gap of two and two substitutions must fail.
TEST(SCP, EditDistanceOne) {
  struct Case {
    std::string a, b;
    bool one;
  } cases[] = {
      {"Q1ABC", "Q1ABD", true},   {"Q1ABC", "Q1ABC", false}, {"Q1ABC", "Q1ABCD", true}, {"Q1ABC", "XQ1ABC", true},
      {"Q1ABC", "Q1AXBC", true},  {"Q1ABC", "Q1BAC", false}, {"Q1ABC", "Q1A", false},   {"Q1ABC", "Q2ABD", false},
      {"Q1ABCD", "Q1ABC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(editDistanceOne(c.a, c.b), c.one) << c.a << " " << c.b;
}

TEST(SCP, LookupOrdersAndLimits) {
  Manager m("");
  // Given unsorted, so the expected order can only come from parse.
  m.parse("XQ1AB\nQ1ABC\nQ1AB\nAQ1AB9\nQ1ABD\nQ1BA\nQ1AC\nZQ1ABZ\nQ9XYZ\n");

  // The blanks and lower case check that the typed text is normalised before the search.
  auto r = m.Lookup(" q1ab ", 60);
  ASSERT_TRUE(r.Partial && r.NPlus1);
  // The exact call, then calls beginning with the text, then the rest.
  EXPECT_EQ(*r.Partial, (List{"Q1AB", "Q1ABC", "Q1ABD", "AQ1AB9", "XQ1AB", "ZQ1ABZ"}));
  // One-character extensions are in both columns; Q1BA (a swap) is not one edit.
  EXPECT_EQ(*r.NPlus1, (List{"Q1ABC", "Q1ABD", "Q1AC", "XQ1AB"}));

  // Two characters: partial matches only.
  r = m.Lookup("Q9", 60);
  EXPECT_EQ(*r.Partial, (List{"Q9XYZ"}));
  // Present but empty, unlike the absent list that a one-character text gives.
  EXPECT_EQ(*r.NPlus1, List{});
  EXPECT_EQ(nlohmann::ordered_json(r).dump(), R"({"partial":["Q9XYZ"],"nplus1":[]})");

  // 100 partial matches with a limit of 60: the first 60 after ordering.
  std::string many;
  for (int i = 0; i < 50; ++i) many += fmt::format("Q1K{:02}\nZQ1K{:02}\n", i, i);
  // This replaces the earlier list and does not add to it.
  m.parse(many);
  r = m.Lookup("Q1K", 60);
  ASSERT_EQ(r.Partial->size(), 60u);
  EXPECT_EQ(r.Partial->front(), "Q1K00");
  EXPECT_EQ(r.Partial->at(49), "Q1K49");
  // The 50 calls that begin with the text fill indexes 0 to 49, leaving ten places for ZQ1K00 to
  // ZQ1K09.
  EXPECT_EQ(r.Partial->at(50), "ZQ1K00");
  EXPECT_EQ(r.Partial->back(), "ZQ1K09");
  // No limit given: 50.
  EXPECT_EQ(m.Lookup("Q1K", 0).Partial->size(), 50u);
}

TEST(SCP, DownloadCachesAndFailuresKeepTheList) {
  karvex::testing::TempDir dir;
  HttpStub stub(HttpStub::Scheme::Https);
  Time clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1}};
  std::vector<std::string> logged;
  Options o;
  o.url = stub.Url("/MASTER.SCP");
  o.caFile = stub.CaFile().string();
  // Captured by reference, so moving the clock later changes what the manager reads.
  o.now = [&] { return clock; };
  o.log = [&](const std::string& line) { logged.push_back(line); };
  Manager m(dir.path().string(), o);

  const std::string body = "# list\nQ1AB\nQ2CD\n";
  stub.Answer("/MASTER.SCP", StubAnswer::Ok(body));
  auto got = m.Download();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 2);
  EXPECT_EQ(stub.Requests().at(0).Header("user-agent"), "Karvex");
  // The file holds the downloaded bytes, comment line included, not the parsed list.
  EXPECT_EQ(karvex::testing::ReadFile(m.Path()), body);
  EXPECT_EQ(m.Updated(), clock);

  const Time before = clock;
  // One hour later, so a failed download that touched the list's time would show.
  clock += std::chrono::hours(1);
  struct Case {
    std::string name;
    StubAnswer answer;
    std::string text;
  } cases[] = {
      {"server error", StubAnswer::Status(500, "oops"), "scp: http 500"},
      {"nothing kept", StubAnswer::Ok("<html>\n</html>\n"), "scp: file parsed to 0 callsigns"},
      {"garbled", StubAnswer::Ok("\xff\xfe\xfd\n\x80\x81\n"), "scp: file parsed to 0 callsigns"},
  };
  for (const auto& c : cases) {
    stub.Answer("/MASTER.SCP", c.answer);
    auto failed = m.Download();
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().text, c.text) << c.name;
    EXPECT_EQ(m.Count(), 2) << c.name;
    EXPECT_EQ(m.Updated(), before) << c.name;
    EXPECT_EQ(karvex::testing::ReadFile(m.Path()), body) << c.name;
  }
  // None of the failures got as far as writing the cache.
  EXPECT_TRUE(logged.empty());

  // The cache loads at start with its file time, also when nothing is kept.
  Manager again(dir.path().string());
  again.loadCache();
  EXPECT_EQ(again.Count(), 2);
  karvex::testing::WriteFile(m.Path(), "# nothing\n");
  Manager empty(dir.path().string());
  empty.loadCache();
  EXPECT_EQ(empty.Count(), 0);
  // A time other than the default shows that the file's time was taken although no call was kept.
  EXPECT_NE(empty.Updated(), Time{});

  // A failed cache write is logged; the list is still installed.
  std::filesystem::remove(m.Path());
  // A directory that is not empty now stands where the cache file belongs, so the write must fail.
  std::filesystem::create_directories(dir.path() / kFileName / "x");
  stub.Answer("/MASTER.SCP", StubAnswer::Ok("Q7AB\n"));
  ASSERT_TRUE(m.Download());
  EXPECT_EQ(m.Count(), 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("scp: cache not written: ")) << logged[0];
}

TEST(SCP, DebianMasterFile) {
  KARVEX_REQUIRE_PEER(std::filesystem::exists(kDebianMasterSCP), kDebianMasterSCP.string());
  Manager m("");
  // The exact count ties this test to the contents of the installed file; a different edition of
  // the list may need another number.
  EXPECT_EQ(m.parse(karvex::testing::ReadFile(kDebianMasterSCP)), 85456);
  auto r = m.Lookup("DL1", 60);
  EXPECT_EQ(r.Partial->size(), 60u);
}

}  // namespace
}  // namespace karvex::scp
