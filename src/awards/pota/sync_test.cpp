/*
 * Checks the matching rules on small hand-built logs, with no service or database involved. Most
 * tests file contacts with logOf, describe hunts with hunt, run matchPOTA and then compare the
 * park lists left in the index with the counts in the plan. Because matchPOTA writes into the
 * index it is given, table cases build a new one each time. The last test calls the text helpers
 * directly to pin their rounding and spelling rules.
 */
#include "awards/pota/sync.h"

#include <gtest/gtest.h>

namespace karvex::pota {
namespace {

using namespace std::chrono;

// A whole minute, 18:42:00 UTC, so the offsets in seconds below show plainly on which side of a
// minute or of the 900 s limit a hunt falls.
const qso::Time kDay = qso::Time{sys_days{year{2024} / 7 / 13} + hours{18} + minutes{42}};

// Contacts are filed in the order given, which settles ties. The ids are only labels and need not
// match positions.
POTALogIndex logOf(std::vector<POTALogged> qsos) {
  POTALogIndex idx;
  for (auto& q : qsos) idx.add(std::move(q));
  return idx;
}

// HunterQSO is filled in field order, so the hunter goes second although it is the last argument
// here. The defaults let most cases name only the activator, time and park.
HunterQSO hunt(std::string worked, qso::Time at, std::string ref, std::string band = "20m",
               std::string hunter = "N1HUN") {
  return HunterQSO{std::move(worked), std::move(hunter), at, std::move(band), "SSB", std::move(ref)};
}

// Lists pota_ref in log order, so one comparison shows both which contact was tagged and that the
// others were left alone.
std::vector<std::string> refs(const POTALogIndex& idx) {
  std::vector<std::string> out;
  for (const auto& q : idx.log) out.push_back(q.pota_ref);
  return out;
}

// In the second case the first hunt lies 3 minutes from contact 2 and tags it. The second hunt
// lies exactly on contact 1, yet the park is already on contact 2, so contact 1 stays empty. The
// three-years case shows that distance does not stop an untagged contact on the right band, while
// the exact-time contact on 40m is passed over.
TEST(POTAMatch, TagsTheNearestUntaggedContactOfTheActivatorAndBand) {
  struct Case {
    const char* name;
    std::vector<POTALogged> log;
    std::vector<HunterQSO> hunts;
    std::vector<std::string> wantRefs;
    // wantChanged counts contacts, not hunts: the two-park activation has two hunts but one
    // changed contact.
    std::int64_t wantChanged, wantAlready, wantUnmatched;
  } cases[] = {
      {"park already there, another day and another spelling",
       {{1, "K1ABC/P", kDay - days{30}, "20M", "us-0001, US-0002"}},
       {hunt("K1ABC", kDay, "US-0002")},
       {"us-0001, US-0002"}, 0, 1, 0},
      {"two hunts of one park: the first tags its nearest, the second is already there",
       {{1, "K1ABC", kDay - days{1}, "20m", ""}, {2, "K1ABC", kDay + days{1}, "20m", ""}},
       {hunt("K1ABC", kDay + days{1} - minutes{3}, "US-0001"), hunt("K1ABC", kDay - days{1}, "US-0001")},
       {"", "US-0001"}, 1, 1, 0},
      {"the only contact, three years earlier",
       {{1, "K1ABC", kDay - days{3 * 365}, "20m", ""}, {2, "K1ABC", kDay, "40m", ""}},
       {hunt("K1ABC", kDay, "US-0001")},
       {"US-0001", ""}, 1, 0, 0},
      {"a two-park activation on one contact",
       {{1, "K1ABC", kDay, "20m", ""}},
       {hunt("K1ABC", kDay, "US-0001"), hunt("K1ABC", kDay + minutes{1}, "US-0002")},
       {"US-0001,US-0002"}, 1, 0, 0},
      {"another park 900 s away: a second park of the same activation",
       {{1, "K1ABC", kDay, "20m", "US-0001"}},
       {hunt("K1ABC", kDay + seconds{900}, "US-0002")},
       {"US-0001,US-0002"}, 1, 0, 0},
      {"another park 901 s away: unmatched",
       {{1, "K1ABC", kDay, "20m", "US-0001"}},
       {hunt("K1ABC", kDay - seconds{901}, "US-0002")},
       {"US-0001"}, 0, 0, 1},
      {"an equal distance keeps the earlier contact",
       {{1, "K1ABC", kDay - hours{1}, "20m", ""}, {2, "K1ABC", kDay + hours{1}, "20m", ""}},
       {hunt("K1ABC", kDay, "US-0001")},
       {"US-0001", ""}, 1, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    POTALogIndex idx = logOf(c.log);
    // onlyMine is on, but hunt fills in N1HUN as the hunter, so no entry is skipped. With
    // addMissing off, whatever finds no contact would be counted as unmatched.
    POTAPlan plan = matchPOTA(idx, c.hunts, false, true, "N1HUN");
    EXPECT_EQ(refs(idx), c.wantRefs);
    EXPECT_EQ(static_cast<std::int64_t>(plan.changed.size()), c.wantChanged);
    EXPECT_EQ(plan.result.already_tagged, c.wantAlready);
    EXPECT_EQ(plan.result.unmatched, c.wantUnmatched);
    EXPECT_EQ(plan.result.fetched, static_cast<std::int64_t>(c.hunts.size()));
  }
}

// One hunt for each reason. K1ABC is 901 s from a contact that already has another park, W2XYZ was
// never logged on 17m, N0NE is not in the log, and the last entry has the zero time.
TEST(POTAMatch, UnmatchedEntriesSayWhy) {
  POTALogIndex idx = logOf({
      {7, "K1ABC", kDay, "20m", "US-0001"},
      {8, "W2XYZ", kDay - days{2}, "40M", ""},
      {9, "W2XYZ/P", kDay - days{1}, " 20m ", ""},
      {10, "W2XYZ", kDay - days{9}, "", ""},
  });
  std::vector<HunterQSO> hunts = {
      hunt("K1ABC", kDay + seconds{901}, "US-0002"),
      hunt("W2XYZ", kDay, "US-0003", "17m"),
      hunt("N0NE", kDay, "US-0004"),
      hunt("K1ABC", qso::kZeroTime, "US-0005"),
  };
  POTAPlan plan = matchPOTA(idx, hunts, false, false, "");
  // Stops the test on a wrong size, since the lines below index l[0] to l[3].
  ASSERT_EQ(plan.result.unmatched_list.size(), 4u);
  const auto& l = plan.result.unmatched_list;
  // 901 s is 15 minutes and 1 second, and the odd second is cut.
  EXPECT_EQ(l[0].reason, "same call+band logged, but closest is Δ15m away");
  EXPECT_EQ(l[0].qso_id, 7);
  EXPECT_EQ(l[0].date, "2024-07-13 18:57");
  // 40M and " 20m " are folded and sorted, and the blank band is left out.
  EXPECT_EQ(l[1].reason, "logged on 20m/40m, not 17m");
  // Contact 9 is one day away, against two for contact 8 and nine for contact 10. Its W2XYZ/P
  // counts as W2XYZ.
  EXPECT_EQ(l[1].qso_id, 9);
  EXPECT_EQ(l[2].reason, "this callsign isn't in your log");
  EXPECT_EQ(l[2].qso_id, 0);
  EXPECT_EQ(l[3].reason, "POTA entry has no usable date");
  EXPECT_EQ(l[3].date, "");
  // nlohmann::json keeps object keys sorted, so the expected text is alphabetical and not in the
  // order of the struct.
  EXPECT_EQ(nlohmann::json(l[1]).dump(),
            R"({"activator":"W2XYZ","band":"17m","date":"2024-07-13 18:42","qso_id":9,"reason":"logged on 20m/40m, not 17m","reference":"US-0003"})");

  // Every unmatched entry is counted; the first 300 are listed.
  std::vector<HunterQSO> many;
  // Each activator is different and the index is empty, so none of the 350 can match. The 300th
  // entry has i = 299, hence N299X below.
  for (int i = 0; i < 350; ++i) many.push_back(hunt("N" + std::to_string(i) + "X", kDay, "US-1"));
  POTALogIndex empty;
  POTAPlan lots = matchPOTA(empty, many, false, false, "");
  EXPECT_EQ(lots.result.unmatched, 350);
  ASSERT_EQ(lots.result.unmatched_list.size(), 300u);
  EXPECT_EQ(lots.result.unmatched_list.back().activator, "N299X");
  EXPECT_TRUE(nlohmann::json(POTASyncResult{})["unmatched_list"].is_null());
}

// With W9ME as own call, the first hunt is kept and the one by N1HUN is skipped. The third names
// no hunter and is kept, as nothing shows it belongs to another call.
TEST(POTAMatch, OnlyMineLeavesOutOtherCallsOfTheUser) {
  std::vector<HunterQSO> hunts = {
      hunt("K1ABC", kDay, "US-0001", "20m", "W9ME"),
      hunt("K2ABC", kDay, "US-0002", "20m", "N1HUN"),
      hunt("K3ABC", kDay, "US-0003", "20m", ""),
  };
  struct Case {
    bool onlyMine;
    const char* myBase;
    std::vector<std::string> wantRefs;
    std::int64_t wantSkipped;
  } cases[] = {
      {true, "W9ME", {"US-0001", "", "US-0003"}, 1},
      {false, "W9ME", {"US-0001", "US-0002", "US-0003"}, 0},
      {true, "", {"US-0001", "US-0002", "US-0003"}, 0},  // own call unknown: nothing left out
  };
  for (auto& c : cases) {
    POTALogIndex idx = logOf({{1, "K1ABC", kDay, "20m", ""}, {2, "K2ABC", kDay, "20m", ""}, {3, "K3ABC", kDay, "20m", ""}});
    POTAPlan plan = matchPOTA(idx, hunts, false, c.onlyMine, c.myBase);
    // The streamed values identify the failing row, as these cases have no name.
    EXPECT_EQ(refs(idx), c.wantRefs) << c.onlyMine << c.myBase;
    EXPECT_EQ(plan.result.skipped_other_call, c.wantSkipped);
    EXPECT_EQ(plan.result.my_call, c.myBase);
  }
}

// The first three K1ABC hunts fall within 18:42 and become one record, with the repeated US-0001
// joined once. The hunt at 18:43 makes the second record. W2XYZ is in the log on 40m, so its 17m
// hunt is unmatched and not inserted.
TEST(POTAMatch, AddMissingInsertsOneContactPerActivatorBandAndMinute) {
  POTALogIndex idx = logOf({{1, "W2XYZ", kDay, "40m", ""}});
  std::vector<HunterQSO> hunts = {
      hunt("K1ABC/P", kDay + seconds{5}, "US-0001"),
      hunt("K1ABC", kDay + seconds{50}, "US-0002"),  // the same minute: a second park
      hunt("K1ABC", kDay + seconds{55}, "US-0001"),
      hunt("K1ABC", kDay + minutes{1}, "US-0003"),  // the next minute
      hunt("W2XYZ", kDay, "US-0004", "17m"),          // in the log on another band
  };
  POTAPlan plan = matchPOTA(idx, hunts, true, true, "");
  // Still one entry per hunt: grouping happens only in potaInsertRecords.
  EXPECT_EQ(plan.inserts.size(), 4u);
  EXPECT_EQ(plan.result.unmatched, 1);
  auto records = potaInsertRecords(plan.inserts);
  ASSERT_EQ(records.size(), 2u);
  // Callsign and time come from the first hunt of the group, so the /P and the 5 seconds survive.
  EXPECT_EQ(records[0].callsign, "K1ABC/P");
  EXPECT_EQ(records[0].pota_ref, "US-0001,US-0002");
  EXPECT_EQ(records[0].qso_date, kDay + seconds{5});
  EXPECT_EQ(records[0].band, "20m");
  EXPECT_EQ(records[0].mode, "SSB");
  EXPECT_EQ(records[0].comment, "Added from POTA hunter log");
  EXPECT_EQ(records[1].pota_ref, "US-0003");

  POTALogIndex again = logOf({{1, "W2XYZ", kDay, "40m", ""}});
  // With addMissing off, the same K1ABC hunts are no longer queued.
  EXPECT_TRUE(matchPOTA(again, hunts, false, true, "").inserts.empty());
}

// The durations sit around the points where the format changes: 59.9 s is cut to 59s, 59m59s stays
// below the hour form, and 3h25m40s rounds up where 3h25m29s does not. 8760 hours shows that there
// is no unit above hours.
TEST(POTAMatch, SmallHelpers) {
  struct Dur {
    microseconds in;
    const char* want;
  } durs[] = {
      {microseconds{59'900'000}, "59s"}, {0s, "0s"},    {61s, "1m"},
      {901s, "15m"},                     {59min + 59s, "59m"}, {1h, "1h0m0s"},
      {3h + 25min + 40s, "3h26m0s"},     {3h + 25min + 29s, "3h25m0s"}, {hours{8760}, "8760h0m0s"},
  };
  for (auto& d : durs) EXPECT_EQ(roundDur(d.in), d.want) << d.in.count();

  EXPECT_TRUE(potaRefHas("us-0001, US-0002 ", " US-0002"));
  EXPECT_TRUE(potaRefHas("US-0001", "us-0001"));
  // The wanted reference is a prefix of the listed one, which a plain text search would accept.
  EXPECT_FALSE(potaRefHas("US-00012", "US-0001"));
  EXPECT_FALSE(potaRefHas("", "US-0001"));
  // The prefix ve3/ is dropped, the call is upper-cased and the band lower-cased, so different
  // spellings meet in one key.
  EXPECT_EQ(potaMatchKey(" ve3/k1abc ", " 20M "), "K1ABC|20m");
}

}  // namespace
}  // namespace karvex::pota
