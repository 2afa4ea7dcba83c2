// The award references a single QSO earns, as the log grids show them and as
// the QSO editor offers them. The grids read a QSO's labels from its
// `award_refs` column instead of running the matcher on every page load, so
// the text stored there must be the same whoever computes it: one object of
// award code to labels, keys in byte order, no blanks.
//
// A MatchContext holds every award prepared once (patterns compiled, lists
// indexed): an operation over many QSOs builds one and matches QSO after
// QSO against it. It is read-only once built, so any thread may use it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/engine/engine.h"
#include "logbook/qso/qso.h"

namespace karvex::awardlabel {

struct MatchContext {
  std::vector<award::PreparedAward> awards;  // in definition order
  // By code key: the award's field and its ref_display, trimmed, lower case.
  // A later definition of the same code replaces an earlier one.
  std::unordered_map<std::string, std::string> fields;
  std::unordered_map<std::string, std::string> displays;
  award::NameResolver resolver;
};

MatchContext NewMatchContext(const std::vector<award::Def>& defs, const award::RefLists& lists,
                             award::NameResolver resolver);

// Earned is one reference a QSO earns for one award.
struct Earned {
  std::string award;  // the award code as its definition spells it
  std::string ref;
  std::string name;   // from the award's list, else from the resolver
};

// EarnedRefs: award by award in definition order, the references the QSO
// earns in the natural order of their codes. The QSO is matched as given:
// callers enrich it for awards first.
std::vector<Earned> EarnedRefs(const MatchContext& ctx, const qso::QSO& q);

// Labels: upper-case award code to the labels of its references joined by
// ", "; awards that earn nothing have no entry.
using Labels = std::map<std::string, std::string>;
Labels LabelsOf(const MatchContext& ctx, const qso::QSO& q);

// LabelsJSON is the stored form: "" for no labels (never "{}"), else the
// compact object with "<", ">" and "&" escaped as \u003c, \u003e, \u0026
// and other text as UTF-8 (bytes that are not UTF-8 become U+FFFD).
std::string LabelsJSON(const Labels& labels);

// Pickable: whether the user may set a reference of an award reading this
// field by hand. Awards on the callsign or its derived entity, zones,
// continent, prefix or locator follow from the QSO itself.
bool Pickable(std::string_view field);

// QSOAwardRef is one earned reference as the QSO editor receives it.
struct QSOAwardRef {
  std::string Code;
  std::string Ref;
  std::string Name;
  bool Pickable = false;
};
void to_json(nlohmann::json& j, const QSOAwardRef& r);

std::vector<QSOAwardRef> RefsOf(const MatchContext& ctx, const qso::QSO& q);

// SetOverrideRef gives the manual references text "CODE@REF;..." with every
// earlier entry of `code` (compared without regard to case) replaced by
// "code@ref", appended last; entries of other awards and pieces without a
// code before "@" stay, trimmed, in their order.
std::string SetOverrideRef(std::string_view old, std::string_view code, std::string_view ref);

}  // namespace karvex::awardlabel
