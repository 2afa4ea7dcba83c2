// The user's award definitions as the editor changes them: the one-time
// upgrade of the stored list at start-up, saving, and the newer catalog
// versions of edited awards that the user may take or dismiss.
//
// Every operation that rewrites "awards.defs" reads the effective list,
// changes it and stores it whole while holding awardDefsMu: without it two
// page calls at once would each store their own copy and one change would
// be lost.
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "awards/service/service.h"
#include "core/applog/applog.h"
#include "awards/engine/catalog.h"
#include "base/text.h"

namespace karvex::awards {

namespace {

// Must be the key that storedAwardDefs reads in definitions.cpp, or saved lists would not be seen.
constexpr std::string_view kDefsKey = "awards.defs";
constexpr std::string_view kEditFlagKey = "awards.defs.editflag";
constexpr std::string_view kFixedKey = "awards.defs.fixed";
// Blanked when a migration takes over newer catalog definitions, since results kept from the old
// ones no longer fit.
constexpr std::string_view kMaterializedKey = "awards.materialized.v2";
// The county award's former code; its definition and list are dropped.
constexpr std::string_view kLegacyCounties = "USCOUNTIES";

bool sameCode(std::string_view a, std::string_view b) { return award::CodeKey(a) == award::CodeKey(b); }

// The one-time marking: copies of catalog awards that differ from the
// catalog were edited before the flag existed, and must keep their content.
bool markDiffering(std::vector<award::Def>& defs, const std::vector<award::Def>& catalog) {
  std::map<std::string, const award::Def*> byKey;
  for (const auto& c : catalog) byKey[award::CodeKey(c.Code)] = &c;
  bool changed = false;
  for (auto& d : defs) {
    // The mark is only ever set here, never cleared, so an award already marked needs no
    // comparison.
    if (d.UserEdited) continue;
    auto it = byKey.find(award::CodeKey(d.Code));
    // Awards the catalog does not have are the user's own and need no mark, as no catalog update
    // can reach them.
    if (it == byKey.end() || d.SameContent(*it->second)) continue;
    d.UserEdited = true;
    applog::Printf("awards: {} differs from the catalog — marked as yours, catalog updates will leave it alone", d.Code);
    changed = true;
  }
  return changed;
}

// The one-time confirmation fix: built-in and protected awards get the
// catalog's confirmation and validation sources back. Codes are compared
// upper-cased but untrimmed, as the lists were stored.
bool restoreConfirmation(std::vector<award::Def>& defs, const std::vector<award::Def>& catalog) {
  std::map<std::string, const award::Def*> byCode;
  for (const auto& c : catalog) byCode[ToUpperASCII(c.Code)] = &c;
  bool changed = false;
  for (auto& d : defs) {
    auto it = byCode.find(ToUpperASCII(d.Code));
    // An award that merely shares a catalog code but is neither built in nor protected keeps its
    // own sources.
    if (it == byCode.end() || !(d.Builtin || d.Protected)) continue;
    d.Confirm = it->second->Confirm;
    d.Validate = it->second->Validate;
    changed = true;
  }
  return changed;
}

}  // namespace

// Takes no lock itself: the operations below call it while holding awardDefsMu, so that the read,
// the change and this write form one step.
Status Service::storeAwardDefs(const std::vector<award::Def>& defs) {
  auto store = settings();
  if (!store) return Fail("db not initialized");
  return store->SetGlobal(kDefsKey, award::EncodeDefs(defs));
}

// Leaves early when there is no usable list, before either one-time flag is set, so those steps
// still run once a list exists.
void Service::migrateAwardDefs() {
  auto store = settings();
  if (!store) return;
  std::lock_guard lock(awardDefsMu);
  // This may be the profile's list when no global one exists. The write at the end goes to the
  // global key, so a migrated profile list becomes the global one.
  std::string text = storedAwardDefs();
  if (TrimSpace(text).empty()) return;
  auto stored = award::DecodeDefs(text);
  if (!stored || stored->empty()) return;

  auto catalog = award::Defaults();
  auto [defs, changed] = award::Migrate(*stored, catalog);

  // Must come before mergeCatalog, which refreshes unmarked copies from the catalog; changes made
  // before the flag existed would otherwise be overwritten.
  if (store->GetGlobal(kEditFlagKey).value_or("") != "1") {
    // The call stands left of the || so that it runs even when changed is already true.
    changed = markDiffering(defs, catalog) || changed;
    setSettingGlobal(std::string(kEditFlagKey), "1");
  }

  auto legacy = std::erase_if(defs, [](const award::Def& d) { return award::CodeKey(d.Code) == kLegacyCounties; });
  for (std::size_t i = 0; i < legacy; ++i) {
    if (auto refs = awardRefs()) (void)refs->ReplaceAll(kLegacyCounties, {});
    applog::Print("awards: removed legacy USCOUNTIES award (renamed to USA-CA)");
    changed = true;
  }

  auto merged = mergeCatalog(defs);
  if (merged.changed) {
    defs = std::move(merged.defs);
    changed = true;
  }
  for (const auto& key : merged.updated) {
    applog::Printf("awards: {} updated from the catalog (v{})", key, defByCode(defs, key).Version);
    reseedRefsFromCatalog(key);
  }
  // The per-QSO award references were computed with the old definitions.
  if (!merged.updated.empty()) (void)store->Set(kMaterializedKey, "");

  // Only the value "2" counts as done; a missing or different value runs the fix again.
  if (store->GetGlobal(kFixedKey).value_or("") != "2") {
    changed = restoreConfirmation(defs, catalog) || changed;
    setSettingGlobal(std::string(kFixedKey), "2");
  }

  if (!changed) return;
  setSettingGlobal(std::string(kDefsKey), award::EncodeDefs(defs));
  applog::Printf("awards: migrated/fixed {} definitions", defs.size());
}

// Replaces the stored rows of one award with the catalog's. Failures are logged and not returned,
// so callers go on with their definitions already stored.
void Service::reseedRefsFromCatalog(std::string_view code) {
  auto repo = awardRefs();
  if (!repo) return;
  auto text = award::CatalogRefs(code);
  if (!text) return;
  std::vector<awardref::Ref> rows;
  try {
    // Both the parsing and the conversion can throw, and rows is assigned only after both succeed,
    // so a malformed list never reaches the database in part.
    rows = nlohmann::json::parse(*text).get<std::vector<awardref::Ref>>();
  } catch (const nlohmann::json::exception& e) {
    applog::Printf("awards: {} catalog references are malformed: {}", code, e.what());
    return;
  }
  // ReplaceAll with no rows would clear the list, so an empty catalog list leaves the user's rows
  // alone.
  if (rows.empty()) return;
  auto written = repo->ReplaceAll(code, rows);
  if (!written) {
    applog::Printf("awards: re-seeding {} from the catalog failed: {}", code, written.error().text);
    return;
  }
  applog::Printf("awards: {} references re-seeded from the catalog — {}", code, *written);
}

// Compares what the page sends with the list now in effect. An award with a new code is left as it
// came.
void Service::markUserEdited(std::vector<award::Def>& incoming, const std::vector<award::Def>& current) {
  std::map<std::string, const award::Def*> byKey;
  for (const auto& d : current) byKey[award::CodeKey(d.Code)] = &d;
  for (auto& d : incoming) {
    auto it = byKey.find(award::CodeKey(d.Code));
    if (it == byKey.end()) continue;
    const award::Def& now = *it->second;
    // The mark is sticky: an award once edited stays marked even if its content is sent back
    // unchanged or without the flag.
    if (now.UserEdited || !d.SameContent(now)) d.UserEdited = true;
    // The version is taken from the current list and not from the page, because GetAwardUpdates
    // relies on it to tell which catalog version the user's copy is based on.
    d.Version = now.Version;
  }
}

Status Service::SaveAwardDefs(std::vector<award::Def> defs) {
  if (!settings()) return Fail("db not initialized");
  {
    std::lock_guard lock(awardDefsMu);
    // awardDefs takes no lock of its own, so it can be read while awardDefsMu is held.
    markUserEdited(defs, awardDefs());
    if (auto stored = storeAwardDefs(defs); !stored) return stored;
  }
  // Starts only after the list is stored and the lock released; defs is moved away here and must
  // not be used afterwards.
  awardMirror.Start(std::move(defs));
  if (startAwardRecompute) startAwardRecompute();
  return {};
}

// Unedited copies have already been brought up to date by awardDefs, so only edited ones can lag
// behind. An edited H26 at version 1 with version 3 in the catalog is offered as From 1, To 3.
std::vector<AwardUpdate> Service::GetAwardUpdates() {
  auto defs = awardDefs();
  std::map<std::string, const award::Def*> byKey;
  for (const auto& d : defs) byKey[award::CodeKey(d.Code)] = &d;
  std::vector<AwardUpdate> out;
  for (const auto& c : award::Defaults()) {
    auto it = byKey.find(award::CodeKey(c.Code));
    if (it == byKey.end()) continue;
    const award::Def& mine = *it->second;
    if (mine.UserEdited && mine.Version < c.Version) out.push_back({c.Code, c.Name, mine.Version, c.Version});
  }
  return out;
}

Status Service::ApplyAwardUpdate(const std::string& code) {
  if (!settings()) return Fail("db not initialized");
  auto catalog = award::Defaults();
  auto shipped = std::find_if(catalog.begin(), catalog.end(), [&](const award::Def& c) { return sameCode(c.Code, code); });
  if (shipped == catalog.end()) return Fail(fmt::format("{} is not an award Karvex ships", code));
  {
    std::lock_guard lock(awardDefsMu);
    auto defs = awardDefs();
    bool replaced = false;
    for (auto& d : defs) {
      if (!sameCode(d.Code, code)) continue;
      // Whether the award is switched on is all that survives of the user's copy; content, version
      // and edit mark become the catalog's.
      bool valid = d.Valid;
      d = *shipped;
      d.Valid = valid;
      replaced = true;
    }
    if (!replaced) return Fail(fmt::format("{} not found", code));
    if (auto stored = storeAwardDefs(defs); !stored) return stored;
  }
  // The reference list is replaced only once the new definition is stored, so a failed save leaves
  // the user's rows alone.
  reseedRefsFromCatalog(shipped->Code);
  mirrorAwards();
  applog::Printf("awards: {} updated to catalog v{} at the operator's request", shipped->Code, shipped->Version);
  return {};
}

// Keeps the user's content and only raises its version to the catalog's, so GetAwardUpdates no
// longer finds it older. Dismissing version 3 over a copy at 1 stores 3, and a later version 4
// would be offered again.
Status Service::DismissAwardUpdate(const std::string& code) {
  if (!settings()) return Fail("db not initialized");
  std::int64_t version = 0;
  for (const auto& c : award::Defaults()) {
    if (sameCode(c.Code, code)) {
      version = c.Version;
      break;
    }
  }
  std::lock_guard lock(awardDefsMu);
  auto defs = awardDefs();
  for (auto& d : defs) {
    if (sameCode(d.Code, code)) d.Version = version;
  }
  return storeAwardDefs(defs);
}

// Stores the bare catalog in place of the whole list, so the user's own awards and edits are
// dropped from the definitions.
Result<std::vector<award::Def>> Service::ResetAwardDefs() {
  if (!settings()) return Fail("db not initialized");
  auto catalog = award::Defaults();
  {
    std::lock_guard lock(awardDefsMu);
    if (auto stored = storeAwardDefs(catalog); !stored) return std::unexpected(stored.error());
  }
  // Runs only after a successful save. Awards for which the catalog has no rows keep the list they
  // have.
  for (const auto& c : catalog) reseedRefsFromCatalog(c.Code);
  awardMirror.Start(catalog);
  return catalog;
}

}  // namespace karvex::awards
