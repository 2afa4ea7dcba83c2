// The award snapshot in the running program: read once per revision of the
// log, and read again after an edit of a contact through the logbook.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using karvex::testing::TempDir;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using qso::testdata::At;

struct Awards {
  TempDir tmp;
  apptest::QuietWindow window;
  App app{(tmp / "data").string()};
  apptest::PageOps ops;

  Awards() {
    apptest::StartQuietly(app, window);
    app.RegisterOperations(ops.table);
  }
  ~Awards() { app.tasks.Drain(); }

  std::int64_t add(qso::QSO q) {
    if (q.mode.empty()) q.mode = "CW";
    auto id = app.openLogbook->qso.load()->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // us: a contact with a US state on a band at a time.
  std::int64_t us(std::string call, std::string state, std::string band, qso::Time at,
                  std::optional<std::int64_t> hz = std::nullopt) {
    qso::QSO q;
    q.callsign = std::move(call);
    q.state = std::move(state);
    q.band = std::move(band);
    q.freq_hz = hz;
    q.qso_date = at;
    q.dxcc = 291;
    return add(q);
  }
};

std::vector<std::string> pulls(const apptest::LogTail& tail) {
  std::vector<std::string> out;
  for (auto& l : tail.Lines()) {
    if (l.starts_with("awardSnapshot: pulled ")) out.push_back(l);
  }
  return out;
}

Json rowOf(const Json& result, std::string_view code) {
  for (const auto& r : result.value("refs", Json::array())) {
    if (r.value("ref", "") == code) return r;
  }
  return Json::object();
}

TEST(AwardSnapshot, ReadOncePerRevisionAndAgainAfterAnEdit) {
  Awards a;
  apptest::LogTail tail;
  // An empty log is never kept.
  a.ops.call("GetAwards");
  a.ops.call("GetAward", {"WAS"});
  EXPECT_THAT(pulls(tail), ElementsAre(::testing::StartsWith("awardSnapshot: pulled 0 qsos from logbook in "),
                                       ::testing::StartsWith("awardSnapshot: pulled 0 qsos")));

  std::int64_t id = a.us("K1ABC", "CA", "20m", At(2024, 5, 1));
  a.us("K2ABC", "NY", "20m", At(2024, 5, 2));
  a.ops.call("GetAwards");
  a.ops.call("GetAwardStats", {"WAS"});
  a.ops.call("AwardMissingQSOs", {"WAS"});
  auto lines = pulls(tail);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(awardSnapshot: pulled 2 qsos from logbook in [0-9.]+m?s \(rev=2:\d+\))")))
      << lines[2];

  // The edit leaves the revision as it was; the next call still reads again.
  auto stored = a.app.openLogbook->qso.load()->GetByID(id);
  ASSERT_TRUE(stored);
  stored->state = "TX";
  ASSERT_TRUE(a.app.logbook->UpdateQSO(*stored));
  Json was = a.ops.call("GetAward", {"WAS"});
  EXPECT_EQ(pulls(tail).size(), 4u);
  EXPECT_EQ(rowOf(was, "TX")["worked"], true);
  // Start-up seeded the 50 states, so CA is a row: no longer worked.
  EXPECT_FALSE(rowOf(was, "CA").value("worked", false));
}

TEST(AwardSnapshot, ALoggedContactIsTakenIntoTheHeldSnapshot) {
  Awards a;
  a.us("K1ABC", "CA", "20m", At(2024, 5, 1));
  a.us("K2ABC", "NY", "20m", At(2024, 5, 3));
  apptest::LogTail tail;
  a.ops.call("GetAward", {"WAS"});
  ASSERT_EQ(pulls(tail).size(), 1u);

  // Logged as the page logs, with an older start than the newest held.
  a.ops.call("AddQSO", Json::array({Json{{"callsign", "K3ABC"},
                                         {"qso_date", "2024-05-02T10:00:00Z"},
                                         {"band", "40m"},
                                         {"mode", "CW"},
                                         {"dxcc", 291},
                                         {"state", "TX"}}}));
  a.app.tasks.Drain();
  Json was = a.ops.call("GetAward", {"WAS"});
  EXPECT_EQ(rowOf(was, "TX")["bands"], Json::array({"40m"}));
  EXPECT_EQ(was["worked"], 3);
  // Read alone and merged: the log was not read whole again.
  EXPECT_EQ(pulls(tail).size(), 1u);
  bool added = false;
  for (const auto& l : tail.Lines()) added = added || l.starts_with("awardSnapshot: added 1 qsos from logbook in ");
  EXPECT_TRUE(added);
}

}  // namespace
}  // namespace karvex::app
