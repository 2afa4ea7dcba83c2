/*
 * Runs spots through real stores and checks which rules fire. A table tries the criteria alone and
 * combined, the Evaluate tests cover re-fire intervals, the worked test and the contents of a
 * match, and a few checks call the comparison and id helpers directly. Elapsed time is simulated:
 * the store gets a fixed start plus an offset, and the order of calls within a test matters, since
 * an earlier firing can silence a later one.
 */
#include <chrono>
#include <future>
#include <limits>

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include "cluster/alerts/alerts.h"
#include "testsupport/testsupport.h"

namespace karvex::alerts {
namespace {

using karvex::testing::TempDir;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// One empty store per object, in its own folder, so rules and re-fire memory do not pass between
// cases. tmp stands before store because members are built in order and destroyed in reverse: the
// path exists before Open, and the store goes first.
struct Rules {
  TempDir tmp;
  std::unique_ptr<Store> store = std::move(*Store::Open((tmp / "alerts.json").string()));
  Clock::time_point t0 = Clock::now();

  // Gives the rule as stored, with its id filled in; the write's status is dropped.
  Rule add(Rule r) { return store->Save(std::move(r)).first; }
  // fired gives the names of the rules that fire for the spot at t0 + at.
  std::vector<std::string> fired(const Spot& s, Clock::duration at = 0s, const WorkedTest& worked = {}) {
    std::vector<std::string> out;
    for (const auto& m : store->Evaluate(s, t0 + at, worked)) out.push_back(m.rule.Name);
    return out;
  }
};

// Enabled must be set, as a plain Rule has it false. The default of -1 fires on every matching
// spot, which keeps the re-fire memory out of tests that are not about it.
Rule rule(std::string name, int againAfterMin = -1) {
  Rule r;
  r.Name = std::move(name);
  r.Enabled = true;
  r.AgainAfterMin = againAfterMin;
  return r;
}

// Every field is filled, so a case can make any criterion hold, or blank a field to see the rule
// fail.
Spot spot() {
  Spot s;
  s.DXCall = "IW3ABC";
  s.Band = "20m";
  s.Mode = "FT8";
  s.Country = "Italy";
  s.Continent = "EU";
  s.Spotter = "K1XX";
  s.SpotterCountry = "United States";
  s.SpotterContinent = "NA";
  return s;
}

TEST(RuleMatches, EachCriterion) {
  struct Case {
    const char* what;
    std::function<void(Rule&)> set;
    std::function<void(Spot&)> change;
    bool matches;
  };
  const Case cases[] = {
      {"every criterion empty", [](Rule&) {}, [](Spot&) {}, true},
      {"empty criteria, empty spot", [](Rule&) {}, [](Spot& s) { s = Spot{}; }, true},
      {"lower-case pattern with blanks", [](Rule& r) { r.Calls = {" iw3* "}; }, [](Spot&) {}, true},
      {"pattern of another prefix", [](Rule& r) { r.Calls = {"IW4*"}; }, [](Spot&) {}, false},
      {"second pattern matches", [](Rule& r) { r.Calls = {"K1*", "IW3ABC"}; }, [](Spot&) {}, true},
      {"suffix pattern", [](Rule& r) { r.Calls = {"*/P"}; }, [](Spot& s) { s.DXCall = "IW3ABC/p"; }, true},
      {"suffix pattern, plain call", [](Rule& r) { r.Calls = {"*/P"}; }, [](Spot&) {}, false},
      {"? is one character", [](Rule& r) { r.Calls = {"IW3AB?"}; }, [](Spot&) {}, true},
      {"? never an empty place", [](Rule& r) { r.Calls = {"IW3ABC?"}; }, [](Spot&) {}, false},
      {"* may be empty", [](Rule& r) { r.Calls = {"IW3ABC*"}; }, [](Spot&) {}, true},
      {"metacharacters are literal", [](Rule& r) { r.Calls = {"IW3.BC"}; }, [](Spot&) {}, false},
      {"metacharacters match themselves", [](Rule& r) { r.Calls = {"(IW3)+[A]|*"}; },
       [](Spot& s) { s.DXCall = "(iw3)+[a]|x"; }, true},
      {"pattern is the whole call", [](Rule& r) { r.Calls = {"W3ABC"}; }, [](Spot&) {}, false},
      {"country without case", [](Rule& r) { r.Countries = {" ITALY "}; }, [](Spot&) {}, true},
      {"country vs empty country", [](Rule& r) { r.Countries = {"Italy"}; }, [](Spot& s) { s.Country = ""; }, false},
      {"country folded beyond ASCII", [](Rule& r) { r.Countries = {"ÅLAND ISLANDS"}; },
       [](Spot& s) { s.Country = "åland islands"; }, true},
      {"continent", [](Rule& r) { r.Continents = {"AS", "eu"}; }, [](Spot&) {}, true},
      {"continent elsewhere", [](Rule& r) { r.Continents = {"AS"}; }, [](Spot&) {}, false},
      {"band 20M vs 20m", [](Rule& r) { r.Bands = {"20M"}; }, [](Spot&) {}, true},
      {"other band", [](Rule& r) { r.Bands = {"40m"}; }, [](Spot&) {}, false},
      {"mode", [](Rule& r) { r.Modes = {"ft8"}; }, [](Spot&) {}, true},
      {"other mode", [](Rule& r) { r.Modes = {"CW"}; }, [](Spot&) {}, false},
      {"spotter pattern", [](Rule& r) { r.SpotterCall = "k1*"; }, [](Spot&) {}, true},
      {"blank spotter pattern", [](Rule& r) { r.SpotterCall = "   "; }, [](Spot& s) { s.Spotter = ""; }, true},
      {"spotter pattern, other spotter", [](Rule& r) { r.SpotterCall = "DL*"; }, [](Spot&) {}, false},
      {"spotter continent", [](Rule& r) { r.SpotterContinents = {"NA"}; }, [](Spot&) {}, true},
      {"spotter unresolved, continent asked", [](Rule& r) { r.SpotterContinents = {"NA"}; },
       [](Spot& s) { s.SpotterContinent = s.SpotterCountry = ""; }, false},
      {"spotter unresolved, country asked", [](Rule& r) { r.SpotterCountries = {"United States"}; },
       [](Spot& s) { s.SpotterContinent = s.SpotterCountry = ""; }, false},
      {"spotter unresolved, call pattern only", [](Rule& r) { r.Calls = {"IW3*"}; },
       [](Spot& s) { s.SpotterContinent = s.SpotterCountry = ""; }, true},
      {"all criteria hold", [](Rule& r) {
         r.Calls = {"IW3*"}; r.Countries = {"Italy"}; r.Continents = {"EU"}; r.Bands = {"20m"};
         r.Modes = {"FT8"}; r.SpotterCall = "K1XX"; r.SpotterContinents = {"NA"};
         r.SpotterCountries = {"United States"}; }, [](Spot&) {}, true},
      {"all but one hold", [](Rule& r) {
         // Three of the four criteria fit; the mode CW against the spot's FT8 is enough to stop
         // the rule.
         r.Calls = {"IW3*"}; r.Countries = {"Italy"}; r.Bands = {"20m"}; r.Modes = {"CW"}; }, [](Spot&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rules rs;
    Rule r = rule("r");
    c.set(r);
    rs.add(r);
    Spot s = spot();
    c.change(s);
    EXPECT_EQ(rs.fired(s).size(), c.matches ? 1u : 0u);
  }
}

TEST(RuleMatches, DisabledRuleNeverFires) {
  Rules rs;
  Rule r = rule("off");
  r.Enabled = false;
  rs.add(r);
  EXPECT_TRUE(rs.fired(spot()).empty());
  EXPECT_TRUE(rs.fired(Spot{}).empty());
}

TEST(RuleMatches, ComparisonsOnTheirOwn) {
  EXPECT_TRUE(detail::matchWildcard("", "anything"));
  EXPECT_TRUE(detail::matchWildcard(" ", ""));
  // A "?" needs one character and the text has none.
  EXPECT_FALSE(detail::matchWildcard("?", ""));
  EXPECT_TRUE(detail::matchWildcard("ſ1ABC", "S1ABC"));  // simple folding, not ASCII only
  // Bytes that are not UTF-8 cannot compile; they compare as they stand.
  EXPECT_TRUE(detail::matchWildcard("K1\xff", "k1\xff"));
  EXPECT_FALSE(detail::matchWildcard("K1\xff", "K1"));
  EXPECT_FALSE(detail::containsFold({"20m"}, "  "));
  EXPECT_TRUE(detail::containsFold({" 20M "}, "20m"));
  EXPECT_TRUE(detail::containsFold({"MÜNCHEN"}, "münchen"));
}

TEST(RuleMatches, NewIDIsBase36OfTheNanoseconds) {
  // 35 is the last single digit, and 36 is 1*36 + 0. Twelve digits run from 36^11 (about 1.3e17)
  // up to 36^12 (about 4.7e18), and the 1.77e18 below lies between.
  EXPECT_EQ(detail::newID(35), "z");
  EXPECT_EQ(detail::newID(36), "10");
  // 2026-01-01T00:00:00Z in nanoseconds: twelve digits in this era.
  EXPECT_EQ(detail::newID(1767225600000000000).size(), 12u);
}

TEST(Evaluate, RefireInterval) {
  Rules rs;
  rs.add(rule("always", -1));
  rs.add(rule("once", 0));
  rs.add(rule("ten", 10));
  Spot s = spot();
  using V = std::vector<std::string>;
  EXPECT_EQ(rs.fired(s, 0s), (V{"always", "once", "ten"}));
  // One second short for "ten", and "once" has had its one firing for this call.
  EXPECT_EQ(rs.fired(s, 9min + 59s), (V{"always"}));
  EXPECT_EQ(rs.fired(s, 10min), (V{"always", "ten"}));  // exactly 10 minutes fires
  EXPECT_EQ(rs.fired(s, 19min), (V{"always"}));          // measured from the last firing
  // "ten" last fired at 10 minutes, so 20 is again exactly its interval; the quiet call at 19 did
  // not restart it.
  EXPECT_EQ(rs.fired(s, 20min), (V{"always", "ten"}));
  EXPECT_EQ(rs.fired(s, 24h), (V{"always", "ten"}));     // "once" stays quiet all run

  // Calls that differ only in case share the memory; another call has its own.
  s.DXCall = "iw3abc";
  // "ten" fired one second earlier for IW3ABC, so it is quiet too when both spellings share one
  // entry.
  EXPECT_EQ(rs.fired(s, 24h + 1s), (V{"always"}));
  s.DXCall = "IW3XYZ";
  EXPECT_EQ(rs.fired(s, 24h + 2s), (V{"always", "once", "ten"}));
}

// A signed 64-bit count of nanoseconds ends near 9.22337204e18. 153,722,868 minutes times 60e9 is
// 9.22337208e18, the first whole minute beyond it. A product that wrapped to a negative interval
// would count as elapsed and let the rule fire again at once.
TEST(Evaluate, IntervalsBeyondTheClockNeverElapse) {
  // Intervals whose nanoseconds do not fit the clock's count.
  for (int minutes : {153'722'868, 2'000'000'000, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(minutes);
    Rules rs;
    rs.add(rule("long", minutes));
    EXPECT_EQ(rs.fired(spot(), 0s).size(), 1u);
    for (Clock::duration at : {Clock::duration(1s), Clock::duration(10min), Clock::duration(24h * 365 * 10)}) {
      EXPECT_TRUE(rs.fired(spot(), at).empty());
    }
  }
}

TEST(Evaluate, MemoryOutlivesDeleteAndResave) {
  Rules rs;
  Rule once = rs.add(rule("once", 0));
  EXPECT_EQ(rs.fired(spot()).size(), 1u);
  ASSERT_TRUE(rs.store->Delete(once.ID));
  // once carries the id the store gave it, so this appends the rule under the same id, and the
  // memory key, id plus call, is the one already noted.
  ASSERT_TRUE(rs.store->Save(once).second);
  EXPECT_TRUE(rs.fired(spot(), 1h).empty());
}

TEST(Evaluate, SkipWorked) {
  Rules rs;
  Rule skip = rule("skip", 0);
  skip.SkipWorked = true;
  rs.add(skip);
  rs.add(rule("plain", -1));
  std::vector<std::string> asked;
  bool worked = true;
  WorkedTest test = [&](std::string_view c, std::string_view b, std::string_view m) {
    asked.push_back(std::string(c) + "|" + std::string(b) + "|" + std::string(m));
    return worked;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(rs.fired(spot(), 0s, test), (V{"plain"}));
  // Only the rule that skips worked calls needs the answer, so two rules lead to one question,
  // with call, band and mode as the spot has them.
  EXPECT_EQ(asked, (V{"IW3ABC|20m|FT8"}));
  // Skipped as worked recorded no firing: once not worked, it fires.
  worked = false;
  // Interval 0 would keep the rule quiet for good had the skipped spot been noted as a firing.
  EXPECT_EQ(rs.fired(spot(), 1s, test), (V{"skip", "plain"}));
  // Without a worked test the flag has no effect.
  Rules other;
  other.add(skip);
  EXPECT_EQ(other.fired(spot()), (V{"skip"}));
}

TEST(Evaluate, TheWorkedTestRunsWithoutHoldingTheRules) {
  // The worked test may build the worked set from the whole log; the alert
  // dialog's operations must not wait for it meanwhile.
  Rules rs;
  Rule skip = rule("skip", 0);
  skip.SkipWorked = true;
  rs.add(skip);
  bool listed = false;
  WorkedTest slow = [&](std::string_view, std::string_view, std::string_view) {
    // List needs the store's lock, so it can finish while this callback runs only if Evaluate has
    // let the lock go. It is called from another thread, as the dialog's operations would be.
    auto other = std::async(std::launch::async, [&] { return rs.store->List().size(); });
    listed = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return false;
  };
  EXPECT_EQ(rs.fired(spot(), 0s, slow), std::vector<std::string>{"skip"});
  EXPECT_TRUE(listed) << "the rules were locked during the worked test";
}

TEST(Evaluate, MatchCarriesTheRuleAndTheSpot) {
  Rules rs;
  Rule r = rule("x");
  r.Email = true;
  // The comparison below needs the stored rule, since r itself still has a blank id.
  Rule stored = rs.add(r);
  auto matches = rs.store->Evaluate(spot(), rs.t0, {});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].rule, stored);
  EXPECT_EQ(matches[0].spot.SpotterCountry, "United States");
}

}  // namespace
}  // namespace karvex::alerts
