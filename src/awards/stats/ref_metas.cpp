/*
 * Copies stored reference lists into the engine's form and finds them again by award. RefMetas
 * files each list under CodeKey of the award's code, and ListFor and Prepare search by the same
 * key, so the spellings it unifies meet. A missing entry differs from an empty list: Prepare
 * passes that difference on, while ListFor gives an empty list for both.
 */
#include "awards/stats/ref_metas.h"

namespace karvex::awardstats {

namespace {

award::RefMeta metaOf(awardref::Ref&& r) {
  award::RefMeta m;
  m.Code = std::move(r.Code);
  m.Name = std::move(r.Name);
  m.Group = std::move(r.Group);
  m.SubGrp = std::move(r.SubGrp);
  m.DXCCList = std::move(r.DXCCList);
  // A reference of one entity often carries it only as its primary number.
  if (m.DXCCList.empty() && r.DXCC > 0) m.DXCCList = {r.DXCC};
  m.Pattern = std::move(r.Pattern);
  m.Valid = r.Valid;
  return m;
}

}  // namespace

award::RefLists RefMetas(const awardref::Repo* store, const std::vector<award::Def>& defs) {
  award::RefLists out;
  if (store == nullptr) return out;
  for (const auto& def : defs) {
    if (def.Dynamic) continue;
    const std::string code = award::CodeKey(def.Code);
    auto refs = store->List(code);
    if (!refs) continue;
    std::vector<award::RefMeta> metas;
    metas.reserve(refs->size());
    for (auto& r : *refs) metas.push_back(metaOf(std::move(r)));
    out[code] = std::move(metas);
  }
  return out;
}

// The result refers into `lists` or to one shared empty list, so it must not be used after `lists`
// is gone.
const std::vector<award::RefMeta>& ListFor(const award::RefLists& lists, const award::Def& def) {
  static const std::vector<award::RefMeta> kNone;
  auto it = lists.find(award::CodeKey(def.Code));
  return it == lists.end() ? kNone : it->second;
}

award::PreparedAward Prepare(const award::RefLists& lists, const award::Def& def) {
  auto it = lists.find(award::CodeKey(def.Code));
  if (it == lists.end()) return award::PreparedAward(def, {});
  return award::PreparedAward(def, it->second, true);
}

}  // namespace karvex::awardstats
