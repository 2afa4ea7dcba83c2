/*
 * Turns the references one QSO earns into the label text, the stored JSON and the rows of the QSO
 * editor. NewMatchContext prepares the awards together with their fields and displays; after that,
 * earnedOf does the matching, sorting and naming for both LabelsOf and EarnedRefs, so grids and
 * editor see the same references in the same order. RefsOf adds only the pickable flag to what
 * EarnedRefs returns. The context's maps are keyed by award::CodeKey, so every lookup has to build
 * its key the same way. SetOverrideRef needs no context and edits plain text.
 */
#include "awards/labels/labels.h"

#include <algorithm>
#include <array>

#include "base/json_text.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::awardlabel {

namespace {

// rowsOf: the award's list, null when `lists` holds none for it (an empty
// list held is given as such: the award then earns nothing).
const std::vector<award::RefMeta>* rowsOf(const award::Def& def,
                                          const std::map<std::string, const std::vector<award::RefMeta>*>& byKey) {
  auto it = byKey.find(award::CodeKey(def.Code));
  return it == byKey.end() ? nullptr : it->second;
}

// A missing key reads as empty text, which labelOf treats as no display chosen and Pickable as a
// field the user may set.
std::string lookup(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::string nameOf(const award::PreparedAward& a, const std::string& code, const award::NameResolver& resolver) {
  std::string name;
  if (a.hasList()) {
    auto it = a.list().byCode.find(code);
    if (it != a.list().byCode.end()) name = it->second.meta.Name;
  }
  // The resolver is asked when the award has no list, the list lacks the code, or its row has a
  // blank name. An empty resolver is skipped, because calling an empty std::function throws.
  if (name.empty() && resolver) name = resolver(a.def().Field, code);
  return name;
}

// The comparisons are exact, so display and field must arrive trimmed and in lower case, as
// NewMatchContext stores them. A missing name falls back to the code, and an unknown display is
// treated like an empty one.
std::string labelOf(const Earned& e, const std::string& display, const std::string& field) {
  if (display == "both") return e.name.empty() ? e.ref : e.ref + " \u2014 " + e.name;
  if (display == "name") return e.name.empty() ? e.ref : e.name;
  // With no "both" or "name" asked for, an entity number such as 230 says little to a reader, so
  // its name is shown instead.
  if (field == "dxcc" && !e.name.empty()) return e.name;
  return e.ref;
}

// earnedOf: the references one award gives the QSO, in natural order (the
// order the award tables list them), whatever order the rules found them in.
std::vector<Earned> earnedOf(const award::PreparedAward& a, const qso::QSO& q, const award::NameResolver& resolver) {
  std::vector<std::string> refs = a.Match(q);
  // By natural order K-9 comes before K-10, where byte order would reverse them.
  std::stable_sort(refs.begin(), refs.end(),
                   [](const std::string& x, const std::string& y) { return award::natLess(x, y); });
  std::vector<Earned> out;
  out.reserve(refs.size());
  for (auto& ref : refs) {
    std::string name = nameOf(a, ref, resolver);
    out.push_back({a.def().Code, std::move(ref), std::move(name)});
  }
  return out;
}

}  // namespace

MatchContext NewMatchContext(const std::vector<award::Def>& defs, const award::RefLists& lists,
                             award::NameResolver resolver) {
  std::map<std::string, const std::vector<award::RefMeta>*> byKey;
  for (const auto& [code, rows] : lists) byKey.insert_or_assign(award::CodeKey(code), &rows);
  MatchContext ctx;
  ctx.awards.reserve(defs.size());
  for (const auto& def : defs) {
    static const std::vector<award::RefMeta> kNone;
    const auto* rows = rowsOf(def, byKey);
    // Absent and empty lists both arrive as zero rows; only the last argument tells them apart.
    ctx.awards.emplace_back(def, rows ? *rows : kNone, rows != nullptr);
    const std::string key = award::CodeKey(def.Code);
    ctx.fields.insert_or_assign(key, ToLowerASCII(TrimSpace(def.Field)));
    ctx.displays.insert_or_assign(key, ToLowerASCII(TrimSpace(def.RefDisplay)));
  }
  ctx.resolver = std::move(resolver);
  return ctx;
}

std::vector<Earned> EarnedRefs(const MatchContext& ctx, const qso::QSO& q) {
  std::vector<Earned> out;
  for (const auto& a : ctx.awards) {
    for (auto& e : earnedOf(a, q, ctx.resolver)) out.push_back(std::move(e));
  }
  return out;
}

Labels LabelsOf(const MatchContext& ctx, const qso::QSO& q) {
  Labels labels;
  for (const auto& a : ctx.awards) {
    const std::vector<Earned> earned = earnedOf(a, q, ctx.resolver);
    if (earned.empty()) continue;
    const std::string key = award::CodeKey(a.def().Code);
    const std::string display = lookup(ctx.displays, key);
    const std::string field = lookup(ctx.fields, key);
    std::string text;
    for (const auto& e : earned) {
      if (!text.empty()) text += ", ";
      text += labelOf(e, display, field);
    }
    // Of two definitions sharing a key, the later one overwrites the text, but only when it earns
    // something.
    labels.insert_or_assign(key, std::move(text));
  }
  return labels;
}

std::string LabelsJSON(const Labels& labels) {
  if (labels.empty()) return {};
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [code, text] : labels) obj[code] = text;
  // Without the replace handler, dump throws on bytes that are not UTF-8. Escaping runs on the
  // finished text and so covers codes as well as labels.
  return EscapeMarkupInJSON(obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Pickable(std::string_view field) {
  static constexpr std::array<std::string_view, 9> kDerived = {"callsign", "cont",  "country", "cqz",   "dxcc",
                                                               "grid",     "grid4", "ituz",    "prefix"};
  const std::string f = ToLowerASCII(TrimSpace(field));
  return std::find(kDerived.begin(), kDerived.end(), f) == kDerived.end();
}

void to_json(nlohmann::json& j, const QSOAwardRef& r) {
  j = nlohmann::json{{"code", r.Code}, {"ref", r.Ref}};
  if (!r.Name.empty()) j["name"] = r.Name;
  j["pickable"] = r.Pickable;
}

std::vector<QSOAwardRef> RefsOf(const MatchContext& ctx, const qso::QSO& q) {
  std::vector<QSOAwardRef> out;
  for (auto& e : EarnedRefs(ctx, q)) {
    // This has to be read before the next statement moves the award code out of e.
    const bool pickable = Pickable(lookup(ctx.fields, award::CodeKey(e.award)));
    out.push_back({std::move(e.award), std::move(e.ref), std::move(e.name), pickable});
  }
  return out;
}

std::string SetOverrideRef(std::string_view old, std::string_view code, std::string_view ref) {
  const std::string award = ToLowerUnicode(TrimSpace(code));
  std::string out;
  auto append = [&out](std::string_view piece) {
    if (!out.empty()) out += ';';
    out += piece;
  };
  std::size_t start = 0;
  // With "<=", an empty text or one ending in ";" yields a last blank piece, which is skipped; the
  // loop ends once start passes the size.
  while (start <= old.size()) {
    std::size_t end = old.find(';', start);
    if (end == std::string_view::npos) end = old.size();
    const std::string_view piece = TrimSpace(old.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t at = piece.find('@');
    // The whole code before the first "@" must match: for WAJA, "Waja @ 07,08" is dropped while
    // "WAJAX@1" and "@WAJA" stay.
    const bool sameAward = at != std::string_view::npos && at > 0 && ToLowerUnicode(TrimSpace(piece.substr(0, at))) == award;
    if (!sameAward) append(piece);
  }
  append(std::string(code) + "@" + std::string(ref));
  return out;
}

}  // namespace karvex::awardlabel
