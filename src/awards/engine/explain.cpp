/*
 * Tells why one contact earns an award's references or does not, and writes the answer as JSON.
 * Explain works on the same PreparedAward that does the matching, stopping early when the contact
 * is out of scope or the award's pattern is bad. The to_json functions leave out most fields that
 * are empty or false.
 */
#include "awards/engine/explain.h"

#include "awards/engine/qso_values.h"

namespace karvex::award {

Explanation Explain(const Def& def, const qso::QSO& q, const std::vector<RefMeta>& rows, bool listGiven) {
  const PreparedAward award(def, rows, listGiven);
  Explanation e;
  e.Code = def.Code;
  e.Predefined = award.predefined();
  e.ListEmpty = award.listEmpty();
  // Counts the rows as passed in, disabled and repeated ones included.
  e.RefCount = static_cast<std::int64_t>(rows.size());
  if (!inScopeWhy(def, q, &e.ScopeError)) return e;
  e.InScope = true;
  // A bad award pattern ends the matching, fallback rules and manual references included, so one
  // step carrying the error is the whole account.
  if (!award.patternError().empty()) {
    Step step;
    step.Rule = "primary";
    step.Field = def.Field;
    step.Pattern = def.Pattern;
    step.Error = "bad regex: " + award.patternError();
    e.Steps.push_back(std::move(step));
    return e;
  }
  Trace trace;
  // Needs a contact in scope, hence the checks above.
  e.Result = award.candidatesTrace(q, &trace);
  e.Steps = std::move(trace.steps);
  e.Manual = std::move(trace.manual);
  return e;
}

namespace {

void putIfSet(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

template <class T>
void putIfAny(nlohmann::ordered_json& j, const char* key, const std::vector<T>& v) {
  if (v.empty()) return;
  j[key] = nlohmann::ordered_json::array();
  for (const auto& x : v) j[key].push_back(x);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Rejected& r) {
  j = nlohmann::ordered_json{{"candidate", r.Candidate}, {"reason", r.Reason}};
}

void to_json(nlohmann::ordered_json& j, const Step& s) {
  j = nlohmann::ordered_json{{"rule", s.Rule}, {"field", s.Field}};
  putIfSet(j, "match_by", s.MatchBy);
  if (s.Exact) j["exact"] = true;
  putIfSet(j, "pattern", s.Pattern);
  putIfSet(j, "field_value", s.FieldValue);
  putIfAny(j, "candidates", s.Candidates);
  putIfAny(j, "kept", s.Kept);
  putIfAny(j, "rejected", s.Rejected);
  if (s.Skipped) j["skipped"] = true;
  putIfSet(j, "error", s.Error);
}

void to_json(nlohmann::ordered_json& j, const Explanation& e) {
  j = nlohmann::ordered_json{{"code", e.Code}, {"in_scope", e.InScope}};
  putIfSet(j, "scope_error", e.ScopeError);
  j["predefined"] = e.Predefined;
  if (e.ListEmpty) j["list_empty"] = true;
  j["ref_count"] = e.RefCount;
  // Written even when there are no steps, as [], unlike the optional lists.
  j["steps"] = nlohmann::ordered_json::array();
  for (const auto& s : e.Steps) j["steps"].push_back(s);
  putIfAny(j, "manual", e.Manual);
  j["result"] = nlohmann::ordered_json(e.Result);
}

}  // namespace karvex::award
