/*
 * Builds small award definitions and QSOs by hand, runs Explain over them and compares the record
 * in its JSON form, which pins the to_json layout along with the trace. One definition has a
 * primary pattern and two fallback rules, the other takes its references from a single field
 * without a pattern. Several tests depend on keys being absent, since unset parts such as a false
 * flag or an empty candidate list do not appear in a step. Two tests also run MatchQSO on the same
 * input, because the record is only useful while it agrees with matching.
 */
#include "awards/engine/explain.h"

#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"

namespace karvex::award {
namespace {

using Json = nlohmann::ordered_json;

// Sets just the code and the valid flag; a row with valid = false is listed but must not be kept.
RefMeta row(std::string code, bool valid = true) {
  RefMeta r;
  r.Code = std::move(code);
  r.Valid = valid;
  return r;
}

// Tests change only the fields their case is about. The dxcc decides whether a definition with a
// DXCC filter runs any rule.
qso::QSO contact(std::int64_t dxcc) {
  qso::QSO q;
  q.band = "20m";
  q.mode = "SSB";
  q.dxcc = dxcc;
  q.qso_date = qso::testdata::At(2024, 5, 1);
  return q;
}

// The primary pattern looks for a complete code in the note, while the fallbacks derive one from a
// five-digit number: 74000 captures "74", and the rule's "D" makes it D74.
Def ddfmLike() {
  Def d;
  d.Code = "DDFM";
  d.Field = "note";
  d.MatchBy = "code";
  d.Pattern = R"(\b(D\d{1,2}[AB]?)\b)";
  d.OrRules = {{"address", "code", false, R"(\b(\d{2})\d{3}\b)", "", "", "D"},
               {"qth", "code", false, R"(\b(\d{2})\d{3}\b)", "", "", "D"}};
  d.DXCCFilter = std::vector<std::int64_t>{227};
  return d;
}
// D75 is there twice on purpose: ref_count is 3 in the tests below, so it counts rows, not
// distinct codes.
const std::vector<RefMeta> kDepartments = {row("D74"), row("D75"), row("D75")};

Def wasLike() {
  Def d;
  d.Code = "WAS";
  d.Field = "state";
  d.MatchBy = "code";
  d.ExactMatch = true;
  return d;
}

// The return converts the Explanation through its to_json. listGiven stays false here, so the
// empty-list test calls Explain directly.
Json explain(const Def& d, const qso::QSO& q, const std::vector<RefMeta>& rows) { return Explain(d, q, rows); }

TEST(Explain, FallbackRuleTraceShowsEachStep) {
  qso::QSO q = contact(227);
  q.address = "1 rue X, 74000 Annecy";
  // The note is empty, so the primary step has neither value nor candidates. OR 1 keeps D74, which
  // is why OR 2 is recorded as skipped. ordered_json compares members in sequence, so the key
  // order written here is part of the expectation.
  const Json want = Json::parse(R"({
    "code": "DDFM", "in_scope": true, "predefined": true, "ref_count": 3,
    "steps": [
      {"rule": "primary", "field": "note", "match_by": "code", "pattern": "\\b(D\\d{1,2}[AB]?)\\b"},
      {"rule": "OR 1", "field": "address", "match_by": "code", "pattern": "\\b(\\d{2})\\d{3}\\b",
       "field_value": "1 rue X, 74000 Annecy", "candidates": ["D74"], "kept": ["D74"]},
      {"rule": "OR 2", "field": "qth", "match_by": "code", "pattern": "\\b(\\d{2})\\d{3}\\b", "skipped": true}
    ],
    "result": ["D74"]})");
  EXPECT_EQ(explain(ddfmLike(), q, kDepartments), want);
  EXPECT_EQ(MatchQSO(ddfmLike(), q, kDepartments), std::vector<std::string>{"D74"});
}

TEST(Explain, RejectionReasons) {
  struct Case {
    const char* what;
    Def def;
    const char* state;
    std::vector<RefMeta> rows;
    Json rejected;
  };
  Def dynamic = wasLike();
  dynamic.Dynamic = true;
  dynamic.ExactMatch = false;
  const std::vector<RefMeta> states = {row("MA"), row("ME", false)};
  // In the mixed case "ma" folds to the MA already kept, and the second XX adds no second
  // rejection.
  const Case cases[] = {
      {"unknown", wasLike(), "XX", states,
       Json::parse(R"([{"candidate": "XX", "reason": "not in the award's reference list"}])")},
      {"disabled", wasLike(), "ME", states,
       Json::parse(R"([{"candidate": "ME", "reason": "listed but disabled"}])")},
      {"mixed, repeats of kept ones not listed", wasLike(), "MA, XX; ma, XX", states,
       Json::parse(R"([{"candidate": "XX", "reason": "not in the award's reference list"}])")},
      {"dynamic keeps every non-empty one", dynamic, "XX, ME", states, nullptr},
  };
  for (const auto& c : cases) {
    qso::QSO q = contact(291);
    q.state = c.state;
    const Json j = explain(c.def, q, c.rows);
    EXPECT_EQ(j["predefined"], !c.def.Dynamic) << c.what;
    ASSERT_EQ(j["steps"].size(), 1u) << c.what;
    // A step without rejections has no such key; the null default then equals the nullptr of the
    // dynamic case.
    EXPECT_EQ(j["steps"][0].value("rejected", Json()), c.rejected) << c.what;
  }
}

// The same definition, QSO and rows differ only in listGiven: with it MA and NH are candidates but
// both rejected, without it both count.
TEST(Explain, AnEmptyListGivenShowsWhyNothingIsKept) {
  qso::QSO q = contact(291);
  q.state = "MA, NH";
  const Json empty = Explain(wasLike(), q, {}, true);
  EXPECT_EQ(empty["list_empty"], true);
  EXPECT_EQ(empty["predefined"], false);
  EXPECT_EQ(empty["result"], Json::array());
  ASSERT_EQ(empty["steps"].size(), 1u);
  EXPECT_EQ(empty["steps"][0]["candidates"], Json::parse(R"(["MA", "NH"])"));
  EXPECT_EQ(empty["steps"][0]["rejected"],
            Json::parse(R"([{"candidate": "MA", "reason": "the award's reference list is empty"},
                            {"candidate": "NH", "reason": "the award's reference list is empty"}])"));

  // Without a list given, the award splits the value as before.
  const Json none = Explain(wasLike(), q, {});
  EXPECT_FALSE(none.contains("list_empty"));
  EXPECT_EQ(none["result"], Json::parse(R"(["MA", "NH"])"));
}

TEST(Explain, OutOfScopeRunsNoRule) {
  qso::QSO q = contact(0);
  q.dxcc.reset();
  // A reference assigned by hand does not bring a QSO into scope, nor is it reported under
  // "manual".
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "DDFM@D75"}};
  const Json want = Json::parse(R"({
    "code": "DDFM", "in_scope": false, "scope_error": "DXCC 0 is not in the award's filter [227]",
    "predefined": true, "ref_count": 3, "steps": [], "result": []})");
  EXPECT_EQ(explain(ddfmLike(), q, kDepartments), want);
}

TEST(Explain, BadPatterns) {
  Def badPrimary = ddfmLike();
  badPrimary.Pattern = "(";
  qso::QSO q = contact(227);
  q.notes = "D75";
  q.address = "75001";
  // The note and the address could each give D75, yet the broken primary pattern ends the sequence
  // after one step.
  Json j = explain(badPrimary, q, kDepartments);
  EXPECT_TRUE(j["in_scope"].get<bool>());
  ASSERT_EQ(j["steps"].size(), 1u);
  EXPECT_EQ(j["steps"][0]["rule"], "primary");
  EXPECT_EQ(j["steps"][0]["pattern"], "(");
  EXPECT_TRUE(j["steps"][0]["error"].get<std::string>().starts_with("bad regex: "));
  EXPECT_FALSE(j["steps"][0].contains("match_by"));
  EXPECT_EQ(j["result"], Json::array());

  Def badFallback = ddfmLike();
  // RE2 has no look-ahead, so this fails to compile. A broken fallback is recorded and passed
  // over: OR 2 still finds D74 in the qth.
  badFallback.OrRules[0].Pattern = "(?=x)";
  q.notes = "";
  q.qth = "74000 Annecy";
  j = explain(badFallback, q, kDepartments);
  ASSERT_EQ(j["steps"].size(), 3u);
  EXPECT_TRUE(j["steps"][1]["error"].get<std::string>().starts_with("bad regex: "));
  EXPECT_FALSE(j["steps"][1].contains("field_value"));
  EXPECT_EQ(j["steps"][2]["kept"], Json::parse(R"(["D74"])"));
  EXPECT_EQ(j["result"], Json::parse(R"(["D74"])"));
  EXPECT_EQ(MatchQSO(badFallback, q, kDepartments), std::vector<std::string>{"D74"});
}

TEST(Explain, ManualReferencesAppearOnlyInManualAndResult) {
  qso::QSO q = contact(227);
  q.notes = "D75";
  // D99 has no row and is dropped, while D74 follows the D75 that the note gave.
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "DDFM@D74, D99"}};
  const Json j = explain(ddfmLike(), q, kDepartments);
  EXPECT_EQ(j["manual"], Json::parse(R"(["D74"])"));
  EXPECT_EQ(j["result"], Json::parse(R"(["D75", "D74"])"));
  for (const auto& step : j["steps"]) EXPECT_FALSE(step.dump().contains("D74")) << step.dump();
}

}  // namespace
}  // namespace karvex::award
