/*
 * Finds the award references a QSO counts for. A PreparedAward compiles the patterns and indexes
 * the reference list once; Match then checks the scope and runs the rules in order, each one
 * reading a field, stripping affixes, searching for candidates and keeping those the list accepts.
 * Fallback rules run only while nothing has been kept, and references assigned by hand are added
 * last. The same walk serves plain matching and the step-by-step trace, and codes are compared in
 * the form normalizeRef gives.
 */
#include "awards/engine/engine.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "awards/engine/explain.h"
#include "awards/engine/qso_values.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::award {

namespace {

// Appends `s` unless it is empty or already there; the lists are short.
void addUnique(std::vector<std::string>& list, std::string s) {
  if (s.empty() || std::find(list.begin(), list.end(), s) != list.end()) return;
  list.push_back(std::move(s));
}

// Has no lower-case letters because tokenize upper-cases the text first.
bool isTokenChar(char c) {
  return IsDigitASCII(c) || (c >= 'A' && c <= 'Z') || c == '/' || c == '-';
}

}  // namespace

std::string normalizeRef(std::string_view s) { return ToUpperUnicode(TrimSpace(s)); }

refList NewRefList(const std::vector<RefMeta>& rows) {
  refList list;
  for (const auto& meta : rows) {
    std::string code = normalizeRef(meta.Code);
    if (code.empty()) continue;
    refList::Row row{meta, nullptr};
    row.meta.Code = code;
    // A pattern that does not compile is dropped, but the row stays and can still be found by its
    // code or name.
    if (!TrimSpace(meta.Pattern).empty()) {
      if (auto re = compileAwardRE(meta.Pattern)) {
        row.re = *re;
        list.withPattern.push_back({code, *re});
      }
    }
    // A repeated code keeps its first position and its first name, while insert_or_assign below
    // lets the last row decide the metadata, Valid included.
    if (!list.byCode.contains(code)) {
      list.codes.push_back(code);
      std::string name = ToUpperUnicode(TrimSpace(meta.Name));
      if (!name.empty()) list.names.push_back({std::move(name), code});
    }
    list.byCode.insert_or_assign(code, std::move(row));
  }
  return list;
}

// Removes each affix at most once and with regard to case: "<D74>" with "<" and ">" gives "D74".
// The trailing one is tested on what the leading one left, so a single character cannot serve as
// both.
std::string stripAffix(std::string_view value, std::string_view leading, std::string_view trailing) {
  value = TrimSpace(value);
  if (!leading.empty() && value.starts_with(leading)) value.remove_prefix(leading.size());
  if (!trailing.empty() && value.ends_with(trailing)) value.remove_suffix(trailing.size());
  return Trimmed(value);
}

std::vector<std::string> tokenize(std::string_view value) {
  const std::string upper = ToUpperUnicode(TrimSpace(value));
  // The whole text is the first token, so a listed code with blanks or points in it can still be
  // found: "st. john" gives "ST. JOHN", "ST" and "JOHN".
  std::vector<std::string> tokens{upper};
  std::size_t i = 0;
  while (i < upper.size()) {
    if (!isTokenChar(upper[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < upper.size() && isTokenChar(upper[end])) ++end;
    tokens.push_back(upper.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// A value without a separator comes back as one entry, even when it is empty. A split value loses
// empty pieces and repeats: "a, b;A" gives A and B.
std::vector<std::string> splitRefs(std::string_view value) {
  if (value.find_first_of(",;") == std::string_view::npos) return {normalizeRef(value)};
  std::vector<std::string> refs;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(",;", start);
    if (end == std::string_view::npos) end = value.size();
    addUnique(refs, normalizeRef(value.substr(start, end - start)));
    start = end + 1;
  }
  return refs;
}

// Reads groups of the form award@ref,ref parted by semicolons: from "WAS@CA,NV;DDFM@D74" the award
// ddfm gets D74. The pieces are trimmed but keep their case, which keepRefs evens out later.
std::vector<std::string> manualRefs(const qso::QSO& q, std::string_view awardCode) {
  std::vector<std::string> refs;
  if (!q.extras) return refs;
  auto it = q.extras->find(std::string(kManualRefsKey));
  if (it == q.extras->end()) return refs;
  const std::string_view value = TrimSpace(it->second);
  const std::string award = ToLowerUnicode(TrimSpace(awardCode));
  std::size_t start = 0;
  while (!value.empty() && start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view group = TrimSpace(value.substr(start, end - start));
    // Moved on before the checks below, since their continue would otherwise repeat the same group
    // forever.
    start = end + 1;
    const std::size_t at = group.find('@');
    if (at == std::string_view::npos || at == 0) continue;
    if (ToLowerUnicode(TrimSpace(group.substr(0, at))) != award) continue;
    std::string_view rest = group.substr(at + 1);
    std::size_t p = 0;
    while (p <= rest.size()) {
      std::size_t e = rest.find(',', p);
      if (e == std::string_view::npos) e = rest.size();
      std::string_view piece = TrimSpace(rest.substr(p, e - p));
      if (!piece.empty()) refs.emplace_back(piece);
      p = e + 1;
    }
  }
  return refs;
}

// Orders text with its digit runs taken as numbers, so "D9" comes before "D10".
bool natLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigitASCII(a[i]) && IsDigitASCII(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && IsDigitASCII(a[ie])) ++ie;
      while (je < b.size() && IsDigitASCII(b[je])) ++je;
      std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
      while (!da.empty() && da.front() == '0') da.remove_prefix(1);
      while (!db.empty() && db.front() == '0') db.remove_prefix(1);
      // With leading zeros gone the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted, so a long run cannot overflow.
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
      continue;
    }
    // Compared as unsigned, so bytes of UTF-8 letters sort after ASCII whether or not char is
    // signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One text has run out, and the shorter remainder goes first: "D1" before "D1A". Remainders are
  // used instead of full lengths so that "D07" and "D7" are equivalent; a set ordered by this
  // function would hold only one of them.
  return a.size() - i < b.size() - j;
}

namespace {

// A band not in kBandOrder gets the position past its end and so sorts after the known ones.
std::size_t bandRank(std::string_view band) {
  return static_cast<std::size_t>(std::find(kBandOrder.begin(), kBandOrder.end(), band) - kBandOrder.begin());
}

}  // namespace

std::vector<std::string> sortedBands(std::vector<std::string> bands) {
  std::sort(bands.begin(), bands.end(), [](const std::string& a, const std::string& b) {
    const std::size_t ra = bandRank(a), rb = bandRank(b);
    if (ra != rb) return ra < rb;
    // Unknown bands share one rank, so their text decides and the order stays the same from run to
    // run.
    return a < b;
  });
  return bands;
}

// ---- one award ----

PreparedAward::Rule PreparedAward::makeRule(std::string name, const OrRule& r) {
  Rule rule{std::move(name), r.Field, r.MatchBy, r.ExactMatch, r.Pattern, r.LeadingStr, r.TrailingStr, r.Prefix, nullptr, {}};
  // A blank pattern leaves re null, which sends searchOne to its other ways of searching. A failed
  // compile is kept as text for the trace to show.
  if (!TrimSpace(r.Pattern).empty()) {
    auto re = compileAwardRE(r.Pattern);
    if (re) {
      rule.re = *re;
    } else {
      rule.error = re.error().text;
    }
  }
  return rule;
}

PreparedAward::PreparedAward(Def def, const std::vector<RefMeta>& rows, bool listGiven)
    : def_(std::move(def)), list_(NewRefList(rows)), hasList_(!rows.empty()) {
  // listGiven tells a list that has no rows from no list being passed. With this flag set keepRefs
  // keeps nothing, manual references included.
  listEmpty_ = listGiven && !hasList_ && !def_.Dynamic;
  // The award's own fields take the shape of a rule without a prefix, so that one path serves it
  // and the fallbacks.
  OrRule primary{def_.Field, def_.MatchBy, def_.ExactMatch, def_.Pattern, def_.LeadingStr, def_.TrailingStr, ""};
  rules_.push_back(makeRule("primary", primary));
  // Kept apart because an error here stops Match altogether, while a bad fallback pattern only
  // costs that one rule.
  patternError_ = rules_.front().error;
  for (std::size_t i = 0; i < def_.OrRules.size(); ++i) {
    rules_.push_back(makeRule("OR " + std::to_string(i + 1), def_.OrRules[i]));
  }
}

// The first way that applies is used: the rule's pattern, then the names of the list, then tokens
// looked up in the list, and last the value split as it stands.
std::vector<std::string> PreparedAward::searchOne(const Rule& rule, std::string_view value) const {
  std::vector<std::string> candidates;
  if (value.empty()) return candidates;
  const bool byDescription = predefined() && ToLowerASCII(TrimSpace(rule.matchBy)) == "description";
  auto addPatternRefs = [&] {
    for (const auto& [code, re] : list_.withPattern) {
      if (matchesAnywhere(*re, value)) candidates.push_back(code);
    }
  };
  if (rule.re) {
    for (auto& token : regexTokens(*rule.re, value)) addUnique(candidates, normalizeRef(token));
  } else if (byDescription) {
    // NewRefList upper-cased the names, so the value must be too. Exact wants the whole value to
    // be the name; otherwise the name may stand anywhere, as LYON does in "69 Lyon Cedex".
    const std::string upper = ToUpperUnicode(value);
    for (const auto& [name, code] : list_.names) {
      if (rule.exact ? name == upper : upper.find(name) != std::string::npos) candidates.push_back(code);
    }
    addPatternRefs();
  } else if (predefined() && !rule.exact) {
    for (auto& token : tokenize(value)) {
      // Checked against the list here so that the ordinary words of a free text do not become
      // candidates.
      if (list_.byCode.contains(token)) candidates.push_back(std::move(token));
    }
    addPatternRefs();
  } else {
    // Reached without a predefined list or with an exact rule: the value is then taken to hold
    // nothing but references.
    candidates = splitRefs(value);
  }
  // Added before keepRefs runs, so that the list is asked for "D74" and not for "74".
  if (!rule.prefix.empty()) {
    for (auto& c : candidates) c = rule.prefix + c;
  }
  return candidates;
}

std::vector<std::string> PreparedAward::keepRefs(const std::vector<std::string>& candidates) const {
  std::vector<std::string> kept;
  if (listEmpty_) return kept;
  for (const auto& c : candidates) {
    // Normalised again because prefixes and manual references arrive as they were written.
    std::string code = normalizeRef(c);
    if (predefined()) {
      auto it = list_.byCode.find(code);
      if (it == list_.byCode.end() || !it->second.meta.Valid) continue;
    }
    addUnique(kept, std::move(code));
  }
  return kept;
}

namespace {

// The reasons a step gives for candidates that keeping dropped.
std::vector<Rejected> rejections(const std::vector<std::string>& candidates, const std::vector<std::string>& kept,
                                 const refList* predefinedList, bool listEmpty) {
  std::vector<Rejected> out;
  for (const auto& c : candidates) {
    std::string code = normalizeRef(c);
    // kept holds normalised codes, hence the normalising above. A repeated candidate gets no
    // reason, as its code was kept the first time.
    if (std::find(kept.begin(), kept.end(), code) != kept.end()) continue;
    if (code.empty()) {
      out.push_back({std::move(code), "empty"});
    } else if (listEmpty) {
      out.push_back({std::move(code), "the award's reference list is empty"});
    } else if (predefinedList) {
      auto it = predefinedList->byCode.find(code);
      if (it == predefinedList->byCode.end()) {
        out.push_back({std::move(code), "not in the award's reference list"});
      } else if (!it->second.meta.Valid) {
        out.push_back({std::move(code), "listed but disabled"});
      }
    }
  }
  return out;
}

Step stepOf(const std::string& name, const std::string& field, const std::string& matchBy, const std::string& pattern) {
  Step s;
  s.Rule = name;
  s.Field = field;
  s.MatchBy = matchBy;
  s.Pattern = pattern;
  return s;
}

}  // namespace

std::vector<std::string> PreparedAward::candidatesTrace(const qso::QSO& q, Trace* trace) const {
  // The steps of a trace copy four texts per rule: they are made only when a
  // trace is asked for, never on the matching of a whole log.
  const auto traced = [&](const Rule& rule) { return stepOf(rule.name, rule.field, rule.matchBy, rule.pattern); };
  std::vector<std::string> found;
  for (const auto& rule : rules_) {
    // Tells the award's own rule by its address, which works only while the loop takes the rules
    // by reference.
    const bool primary = &rule == &rules_.front();
    // found holds kept references, not raw candidates, so a rule that met only unlisted codes
    // still lets the next one try.
    if (!primary && !found.empty()) {
      if (trace) {
        Step step = traced(rule);
        step.Exact = rule.exact;
        step.Skipped = true;
        trace->steps.push_back(std::move(step));
      }
      continue;
    }
    if (!rule.error.empty()) {
      // The award's own pattern never gets here: a bad one matches nothing.
      if (trace) {
        Step step = traced(rule);
        step.Error = "bad regex: " + rule.error;
        trace->steps.push_back(std::move(step));
      }
      continue;
    }
    const std::string value = stripAffix(fieldRaw(rule.field, q), rule.leading, rule.trailing);
    std::vector<std::string> candidates = searchOne(rule, value);
    // Overwriting loses nothing, as a rule gets this far only while found is empty.
    found = keepRefs(candidates);
    if (trace) {
      Step step = traced(rule);
      step.Exact = rule.exact;
      step.FieldValue = value;
      // Has to come before candidates is moved into the step.
      step.Rejected = rejections(candidates, found, predefined() ? &list_ : nullptr, listEmpty_);
      step.Candidates = std::move(candidates);
      step.Kept = found;
      trace->steps.push_back(std::move(step));
    }
  }
  // References assigned by hand pass the same check as found ones, so with a predefined list an
  // unlisted or disabled code is dropped. They are added whether or not a rule found something.
  std::vector<std::string> manual = keepRefs(manualRefs(q, def_.Code));
  for (const auto& m : manual) addUnique(found, m);
  if (trace) trace->manual = std::move(manual);
  return found;
}

std::vector<std::string> PreparedAward::Match(const qso::QSO& q) const {
  // A bad pattern in the award's own rule yields nothing at all, not even fallback or manual
  // references.
  if (!patternError_.empty() || !inScopeWhy(def_, q)) return {};
  return candidatesTrace(q, nullptr);
}

std::vector<std::string> MatchQSO(const Def& def, const qso::QSO& q, const std::vector<RefMeta>& rows) {
  // Most QSOs of a log are outside a given award's scope: answer those
  // before indexing the list and compiling its patterns.
  if (!inScopeWhy(def, q)) return {};
  return PreparedAward(def, rows).Match(q);
}

}  // namespace karvex::award
