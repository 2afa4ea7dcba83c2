// Why an award counts a QSO the way it does: the definitions editor's test
// view shows, for one award and one QSO, the scope test, each rule tried
// with the value it read, its candidates, which were kept and why the
// others were dropped, the references assigned by hand and the result.
// The record comes from the very rule sequence that matching runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/engine/engine.h"
#include "logbook/qso/qso.h"

namespace karvex::award {

struct Rejected {
  std::string Candidate;  // normalised
  std::string Reason;
};

struct Step {
  std::string Rule;  // "primary", "OR 1", ...
  std::string Field;
  std::string MatchBy;
  bool Exact = false;
  std::string Pattern;  // as written, never with the "(?i)" matching adds
  std::string FieldValue;
  std::vector<std::string> Candidates;
  std::vector<std::string> Kept;
  std::vector<award::Rejected> Rejected;
  bool Skipped = false;
  std::string Error;
};

// Trace is what the rule sequence records when asked to.
struct Trace {
  std::vector<Step> steps;
  std::vector<std::string> manual;
};

struct Explanation {
  std::string Code;
  bool InScope = false;
  std::string ScopeError;
  bool Predefined = false;
  bool ListEmpty = false;  // the award needs its list, which holds no rows
  std::int64_t RefCount = 0;
  std::vector<Step> Steps;
  std::vector<std::string> Manual;
  std::vector<std::string> Result;
};

void to_json(nlohmann::ordered_json& j, const Rejected& r);
void to_json(nlohmann::ordered_json& j, const Step& s);
void to_json(nlohmann::ordered_json& j, const Explanation& e);

// Explain runs one award over one QSO with the trace attached. It does not
// fail; a bad pattern shows in the record.
// `listGiven` as for PreparedAward.
Explanation Explain(const Def& def, const qso::QSO& q, const std::vector<RefMeta>& rows, bool listGiven = false);

}  // namespace karvex::award
