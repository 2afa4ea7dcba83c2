/*
 * Runs Export against real files in a temporary folder and reads back what is left on disk. The
 * contacts come from a Walk over a list in memory, so no database is needed. One test covers how
 * the contest id is chosen from the contacts, the other the failures before, during and after the
 * opening of files, with an earlier log in place that must survive them.
 */
#include "interchange/cabrillo/export.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::cabrillo {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;
using qso::testdata::At;

// The returned walk owns the list, so it may outlive the caller's argument. It stops at the first
// error of the visitor and passes it on, which is how a failed write inside Export ends the walk.
Walk over(std::vector<qso::QSO> list) {
  return [list = std::move(list)](const qso::Visitor& visit) -> Status {
    for (const auto& q : list) {
      if (auto st = visit(q); !st) return st;
    }
    return {};
  };
}

qso::QSO contact(std::string call, std::string contest) {
  qso::QSO q;
  q.callsign = std::move(call);
  q.qso_date = At(2024, 11, 23, 7, 12);
  q.band = "20m";
  q.mode = "CW";
  q.contest_id = std::move(contest);
  return q;
}

Header withCall(std::string call) {
  Header h;
  h.callsign = std::move(call);
  return h;
}

// Gives the first match up to its line feed, or an empty string when the key is absent. The key is
// searched anywhere in the text, not only at the start of a line.
std::string lineOf(const std::string& text, std::string_view key) {
  auto at = text.find(std::string(key) + ": ");
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

TEST(CabrilloExport, TheMostFrequentContestIdNamesTheLog) {
  TempDir tmp;
  auto path = (tmp / "out.log").string();
  std::vector<qso::QSO> list;
  for (int i = 0; i < 3; ++i) list.push_back(contact("QX" + std::to_string(i) + "A", "CQ-WW-CW"));
  for (int i = 0; i < 2; ++i) list.push_back(contact("QY" + std::to_string(i) + "B", "cq-ww-cw"));
  for (int i = 0; i < 4; ++i) list.push_back(contact("QZ" + std::to_string(i) + "C", "  "));
  list.push_back(contact(" ", "CQ-WW-CW"));  // no line, but its id counts as stored

  auto r = Export(path, withCall("q1abc"), over(list));
  ASSERT_TRUE(r) << r.error().text;
  // The lines are 3 + 2 + 4 = 9. The ids count separately: CQ-WW-CW reaches 4 with the contact
  // that has no line, the lower-case spelling stays at 2, and the four blank ids count for
  // nothing.
  EXPECT_EQ(r->count, 9);
  EXPECT_EQ(r->path, path);
  std::string text = karvex::testing::ReadFile(path);
  EXPECT_EQ(lineOf(text, "CONTEST"), "CONTEST: CQ-WW-CW");
  EXPECT_EQ(text.substr(text.size() - 12), "END-OF-LOG:\n");

  // Without any contest id the log names no contest.
  auto none = Export(path, withCall("q1abc"), over({contact("QX1A", "")}));
  ASSERT_TRUE(none);
  EXPECT_EQ(lineOf(karvex::testing::ReadFile(path), "CONTEST"), "CONTEST: UNKNOWN");

  EXPECT_EQ(MostFrequentContest({}), "");
  // B and C tie at 5. The map is walked in key order and only a higher count replaces the best so
  // far, so B stays.
  EXPECT_EQ(MostFrequentContest({{"A", 2}, {"B", 5}, {"C", 5}}), "B");
}

TEST(CabrilloExport, ErrorsWriteNothingAndKeepTheEarlierFile) {
  TempDir tmp;
  auto path = (tmp / "out.log").string();
  karvex::testing::WriteFile(path, "earlier log");

  auto empty = Export("", Header{}, over({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "empty path");

  auto walkFails = Export(path, Header{}, [](const qso::Visitor&) -> Status { return Fail("query qso: boom"); });
  ASSERT_FALSE(walkFails);
  EXPECT_EQ(walkFails.error().text, "query qso: boom");

  auto noFolder = (tmp / "missing" / "out.log").string();
  auto open = Export(noFolder, Header{}, over({}));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text, "open " + noFolder + ": no such file or directory");

  // A disk that fills up while the log is written: the error names the file,
  // and neither a torn log nor a temporary file is left.
  std::vector<qso::QSO> many(2000, contact("QX1ABC", "CQ-WW-CW"));
  {
    // Each line takes 80 bytes, so 2000 contacts make 160,000 bytes against a limit of 16,384. The
    // first block of about 64 KB already fails, while the walk is still running.
    karvex::testing::FileSizeLimit limit(16 * 1024);
    auto full = Export(path, withCall("q1abc"), over(many));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text, "write " + path + ": file too large");
  }
  EXPECT_EQ(karvex::testing::ReadFile(path), "earlier log");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.log"});
}

}  // namespace
}  // namespace karvex::cabrillo
