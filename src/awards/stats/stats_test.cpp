// The band statistics of one award over small hand-made logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/stats/stats.h"

namespace karvex::awardstats {
namespace {

using ::testing::ElementsAre;

// An award on the state field without a list: every state counts; QSL
// cards confirm, LoTW validates.
award::Def states() {
  // Built anew on each call, so a test may change its own copy, as the one with a DXCC filter
  // does.
  award::Def d;
  d.Code = "States";
  d.Type = "QSOFIELDS";
  d.Field = "state";
  d.MatchBy = "code";
  d.Valid = true;
  d.Confirm = std::vector<std::string>{"qsl"};
  d.Validate = {"lotw"};
  return d;
}

qso::QSO contact(std::string state, std::string band, std::string mode = "CW", std::string qsl = "",
                 std::string lotw = "") {
  qso::QSO q;
  q.callsign = "K1ABC";
  q.state = std::move(state);
  q.band = std::move(band);
  q.mode = std::move(mode);
  q.qsl_rcvd = std::move(qsl);
  q.lotw_rcvd = std::move(lotw);
  return q;
}

const StatRow& row(const StatsResult& r, std::string_view label) {
  for (const auto& x : r.Rows) {
    if (x.Label == label) return x;
  }
  // Static because a reference is returned. ADD_FAILURE does not stop the test: the caller goes on
  // with zero totals and no cells, and cell() then throws from at() instead of reading past the
  // end.
  static StatRow none;
  ADD_FAILURE() << "no row " << label;
  return none;
}

std::int64_t cell(const StatsResult& r, std::string_view label, std::string_view band) {
  const auto& x = row(r, label);
  for (std::size_t i = 0; i < r.Bands.size(); ++i) {
    // Bands and Cells run side by side: the index of a band name is the index of its count.
    if (r.Bands[i] == band) return x.Cells.at(i);
  }
  ADD_FAILURE() << "no band " << band;
  return -1;
}

// Prepares the award without a reference list, so any state a contact carries can be earned.
StatsResult count(const std::vector<qso::QSO>& qsos) {
  award::PreparedAward a(states(), {});
  return CountStats(a, qsos);
}

TEST(CountStats, ShapeIsFixed) {
  StatsResult r = count({});
  EXPECT_EQ(r.Code, "States");
  // ASSERT, not EXPECT: the lines below index into Bands, which would be undefined on a shorter
  // list.
  ASSERT_EQ(r.Bands.size(), 29u);
  EXPECT_EQ(r.Bands.front(), "2190m");
  EXPECT_EQ(r.Bands[17], "33cm");
  EXPECT_EQ(r.Bands.back(), "1mm");
  std::vector<std::string> labels;
  for (const auto& x : r.Rows) {
    labels.push_back(x.Label);
    EXPECT_EQ(x.Cells.size(), 29u);
    EXPECT_EQ(x.Total, 0);
  }
  // The mode class changes slowest and the status fastest, with the rows of all modes first.
  EXPECT_THAT(labels, ElementsAre("WORKED", "CONFIRMED", "VALIDATED", "WORKED CW", "CONFIRMED CW", "VALIDATED CW",
                                  "WORKED DIGITAL", "CONFIRMED DIGITAL", "VALIDATED DIGITAL", "WORKED PHONE",
                                  "CONFIRMED PHONE", "VALIDATED PHONE"));
  // An ordered_json keeps its keys as inserted, so comparing the dumped text pins their order as
  // well as the values.
  nlohmann::ordered_json j = r;
  EXPECT_EQ(j["rows"][0].dump(), R"({"label":"WORKED","cells":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"total":0,"grand_total":0})");
}

// CA is worked twice on 20m and once on 40m: one per cell, a Total of 1 and a GrandTotal of 1 + 1
// = 2. Only the 40m contact has a card, so the confirmed GrandTotal stays 1.
TEST(CountStats, ReferencesCountOncePerBandAndOnceOverall) {
  StatsResult r = count({
      contact("CA", "20m"),
      contact("CA", "20m"),
      contact("CA", "40m", "CW", "Y"),
      contact("", "40m"),  // earns nothing
  });
  EXPECT_EQ(cell(r, "WORKED", "20m"), 1);
  EXPECT_EQ(cell(r, "WORKED", "40m"), 1);
  EXPECT_EQ(row(r, "WORKED").Total, 1);
  EXPECT_EQ(row(r, "WORKED").GrandTotal, 2);
  EXPECT_EQ(cell(r, "CONFIRMED", "20m"), 0);
  EXPECT_EQ(cell(r, "CONFIRMED", "40m"), 1);
  EXPECT_EQ(row(r, "CONFIRMED").Total, 1);
  EXPECT_EQ(row(r, "CONFIRMED").GrandTotal, 1);
  EXPECT_EQ(row(r, "VALIDATED").Total, 0);
}

// Five states on one band, told apart by mode and QSL flags. TX alone is confirmed, since OH has
// "N" for its card. NY and OH are validated through LoTW without being confirmed: neither status
// implies the other. The class rows add up to 1 + 2 + 1 = 4 worked, one short of 5, because CA has
// no mode.
TEST(CountStats, ModeClassesAndStatuses) {
  StatsResult r = count({
      contact("CA", "20m", ""),  // no class: the rows of all modes only
      contact("NY", "20m", "FT8", "", "Y"),
      contact("TX", "20m", "USB", "V"),
      contact("OH", "20m", "FM", "N", "V"),
      contact("ME", "20m", "cw"),
  });
  EXPECT_EQ(row(r, "WORKED").Total, 5);
  EXPECT_EQ(row(r, "WORKED DIGITAL").Total, 1);
  EXPECT_EQ(row(r, "WORKED PHONE").Total, 2);
  EXPECT_EQ(row(r, "WORKED CW").Total, 1);
  EXPECT_EQ(row(r, "CONFIRMED").Total, 1);  // "V" counts as received
  EXPECT_EQ(row(r, "CONFIRMED PHONE").Total, 1);
  EXPECT_EQ(row(r, "VALIDATED").Total, 2);
  EXPECT_EQ(row(r, "VALIDATED DIGITAL").Total, 1);
  EXPECT_EQ(row(r, "VALIDATED PHONE").Total, 1);
  EXPECT_EQ(row(r, "VALIDATED CW").Total, 0);
}

// All five states reach Total, but only the 20m and 70cm contacts have a column, so GrandTotal is
// 2, here the smaller of the two.
TEST(CountStats, BandsAreTrimmedAndOfAnyCase) {
  StatsResult r = count({
      contact("CA", "20M "),
      contact("NY", " 70CM"),
      contact("TX", ""),       // no band: totals only
      contact("OH", "11m"),    // no award band: totals only
      contact("ME", "\xff"),   // not even text
  });
  EXPECT_EQ(cell(r, "WORKED", "20m"), 1);
  EXPECT_EQ(cell(r, "WORKED", "70cm"), 1);
  EXPECT_EQ(row(r, "WORKED").Total, 5);
  EXPECT_EQ(row(r, "WORKED").GrandTotal, 2);
}

TEST(CountStats, OutOfScopeContactsDoNotCount) {
  award::Def d = states();
  d.DXCCFilter = std::vector<std::int64_t>{291};
  // Prepared here and not through count(), which always takes the unchanged definition.
  award::PreparedAward a(d, {});
  auto in = contact("CA", "20m");
  in.dxcc = 291;
  auto out = contact("NY", "20m");
  out.dxcc = 230;
  StatsResult r = CountStats(a, std::vector<qso::QSO>{in, out});
  EXPECT_EQ(row(r, "WORKED").Total, 1);
}

}  // namespace
}  // namespace karvex::awardstats

namespace karvex::awardstats {
namespace {

TEST(CountStatsOnThreads, PiecesJoinedCountAsOnePass) {
  // References earned in several pieces of the log, on other bands, modes
  // and statuses in each: a reference still counts once per slot.
  award::Def pota;
  pota.Code = "POTA";
  pota.Field = "pota_ref";
  pota.Dynamic = true;
  pota.Confirm = std::vector<std::string>{"lotw"};
  pota.Validate = {"qsl"};
  const award::PreparedAward prepared(pota, {});
  static const char* kBands[] = {"20m", "40m", "6m", "13cm", "11m", ""};
  static const char* kModes[] = {"CW", "FT8", "SSB", "C4FM", ""};
  // A contact depends on its index alone, so the log reads the same however it is cut into pieces.
  // The record is local to one call, which keeps concurrent reads apart, and is reused within it,
  // so each field must be set on every turn, the empty flags included.
  const award::QSORange log{70'000, [](std::size_t begin, std::size_t end, const award::QSOVisit& visit) {
                              qso::QSO q;
                              for (std::size_t i = begin; i < end; ++i) {
                                q.callsign = "K1ABC";
                                // 7919 shares no factor with 900, so any 900 contacts in a row
                                // give all of K-0 to K-899. The 70,000 contacts go round 77 times,
                                // which makes repeats certain.
                                q.pota_ref = "K-" + std::to_string(i * 7919 % 900);
                                q.band = kBands[i % std::size(kBands)];
                                q.mode = kModes[i / 3 % std::size(kModes)];
                                q.lotw_rcvd = i % 11 == 0 ? "Y" : "";
                                q.qsl_rcvd = i % 13 == 0 ? "Y" : "";
                                visit(q);
                              }
                            }};
  const auto one = CountStats(prepared, log, 1);
  // The run with 1 is checked by itself first, so that the comparison below cannot pass on two
  // equally empty results.
  EXPECT_EQ(one.Rows[0].Total, 900);
  EXPECT_GT(one.Rows[1].Total, 0);
  EXPECT_EQ(nlohmann::ordered_json(CountStats(prepared, log, 8)).dump(), nlohmann::ordered_json(one).dump());
}

}  // namespace
}  // namespace karvex::awardstats
