// Award bundle files: awards exported with their reference lists for a
// backup or for another operator, one award exported for the catalog, and
// the import of a bundle with one choice per award. Bundles come from other
// operators, so reading one trusts nothing in it: its size is capped, its
// nesting is bounded, and a broken file is refused before anything is
// stored.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "awards/service/service.h"
#include "awards/engine/catalog.h"
#include "base/json_bounded.h"
#include "base/text.h"
#include "core/files/atomic.h"
#include "core/files/files.h"

namespace karvex::awards {

namespace fs = std::filesystem;

namespace {

// Deeper than any bundle goes (object, list, entry, def, or-rule list,
// rule, ...); a file nested further is refused before it is walked, so a
// hostile file cannot exhaust the stack.
constexpr int kMaxBundleDepth = 32;

// lowerKeys copies a value with every object key in lower case; of two keys
// that differ only in case, the later one in the file wins.
nlohmann::json lowerKeys(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // Needs the ordered input: it walks keys in file order, so {"Code": 1, "code": 2} gives 2. A
    // plain json object sorts its keys, and which one won would then depend on their spelling.
    for (const auto& [key, value] : v.items()) out[ToLowerASCII(key)] = lowerKeys(value);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(lowerKeys(item));
    return out;
  }
  return v;
}

}  // namespace

void to_json(nlohmann::json& j, const AwardUpdate& u) {
  j = {{"code", u.Code}, {"name", u.Name}, {"from", u.From}, {"to", u.To}};
}

// The mine_ values and protected describe the user's own award of the same code and keep their
// defaults when exists is false.
void to_json(nlohmann::json& j, const AwardImportPreviewEntry& e) {
  j = {{"code", e.Code},         {"name", e.Name},           {"references", e.References}, {"exists", e.Exists},
       {"mine_name", e.MineName}, {"mine_refs", e.MineRefs}, {"protected", e.Protected}};
}

void to_json(nlohmann::json& j, const AwardImportPreview& p) { j = {{"path", p.Path}, {"awards", p.Awards}}; }

void to_json(nlohmann::json& j, const AwardImportResult& r) {
  j = {{"awards", r.Awards}, {"references", r.References}};
}

// Turns the text of a bundle into entries, or refuses the whole file. Keys match in any case
// because the tree goes through lowerKeys first. A missing or null "awards" and an empty list all
// end as "no awards in file", while a value of the wrong type is an error. An entry without a def
// is kept with a default definition; the import steps later pass over entries whose code is empty.
Result<AwardBundle> DecodeAwardBundle(std::string_view text) {
  AwardBundle bundle;
  try {
    auto parsed = ParseBoundedJson<nlohmann::ordered_json>(text, kMaxBundleDepth);
    // Has to come before lowerKeys, which calls itself once per nesting level and relies on this
    // bound.
    if (parsed.too_deep) return Fail("parse award bundle: nesting too deep");
    if (parsed.value.is_discarded()) return Fail(fmt::format("parse award bundle: {}", parsed.error));
    nlohmann::json root = lowerKeys(parsed.value);
    if (!root.is_object()) return Fail("parse award bundle: not a JSON object");
    const auto awards = root.find("awards");
    if (awards != root.end() && !awards->is_null()) {
      if (!awards->is_array()) return Fail("parse award bundle: \"awards\" is not a list");
      for (const auto& entry : *awards) {
        if (!entry.is_object()) return Fail("parse award bundle: an award is not a JSON object");
        awardref::BundleEntry e;
        // The typed conversions here and below throw when a field has the wrong type; the catch at
        // the end turns that into an error for the whole file, so no partly read bundle is
        // returned.
        if (auto def = entry.find("def"); def != entry.end() && !def->is_null()) e.def = def->get<award::Def>();
        if (auto refs = entry.find("references"); refs != entry.end() && !refs->is_null()) {
          e.references = refs->get<std::vector<awardref::Ref>>();
        }
        bundle.Awards.push_back(std::move(e));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(fmt::format("parse award bundle: {}", e.what()));
  }
  if (bundle.Awards.empty()) return Fail("no awards in file");
  return bundle;
}

// Finds an unused code for a copy. With "ABC" and "ABC-2" in use it gives "ABC-3"; once the
// numbers up to 99 are gone it tries "ABC-COPY", then "ABC-COPY-2" and so on. The comparison is
// exact, so inUse must hold codes in the same upper or lower case as code. Nothing is reserved
// here: the caller has to add the result before asking again.
std::string freeAwardCode(std::string_view code, const std::set<std::string>& inUse) {
  for (int n = 2; n <= 99; ++n) {
    std::string candidate = fmt::format("{}-{}", code, n);
    if (!inUse.contains(candidate)) return candidate;
  }
  std::string copy = fmt::format("{}-COPY", code);
  if (!inUse.contains(copy)) return copy;
  // Codes must stay unique even when every name above is taken; the set is
  // finite, so a free number comes.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", copy, n);
    if (!inUse.contains(candidate)) return candidate;
  }
}

Result<AwardBundle> Service::readAwardBundle(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Fail(fmt::format("read {}: {}", path, ec.message()));
  auto tooLarge = [&](std::uintmax_t bytes) {
    return Fail(fmt::format("{} is too large for an award bundle ({} bytes)", path, bytes));
  };
  // Checked before reading so that an oversized file is never loaded into memory. A file of
  // exactly the limit is accepted.
  if (size > static_cast<std::uintmax_t>(kMaxAwardBundleBytes)) return tooLarge(size);
  auto text = files::ReadFile(path);
  if (!text) return FailWrap(fmt::format("read {}", path), text.error());
  // The file may have grown since its size was asked.
  if (text->size() > static_cast<std::size_t>(kMaxAwardBundleBytes)) return tooLarge(text->size());
  return DecodeAwardBundle(*text);
}

namespace {

const std::vector<dialogs::FileFilter>& bundleFilters() {
  static const std::vector<dialogs::FileFilter> filters = {{"Award bundle (*.json)", {"*.json"}},
                                                           {"All files (*.*)", {"*.*"}}};
  return filters;
}

}  // namespace

namespace {

// writeExport puts an export in place through a temporary file that is
// synced and renamed, so a full disk or a lost device never leaves half a
// file under the chosen name.
Status writeExport(const std::string& path, std::string_view text) {
  auto file = files::AtomicFile::Create(path, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->Write(text); !written) return written;
  return file->Commit();
}

}  // namespace

// Without an injected clock this is the system time; the tests supply one to get a fixed file name
// and export time.
std::chrono::system_clock::time_point Service::awardExportNow() {
  return deps_.exportNow ? deps_.exportNow() : std::chrono::system_clock::now();
}

// Shared by the export of all awards and of a single one. An empty codes list means every award;
// otherwise codes that match no definition are left out, and it fails only when nothing matches at
// all. The result is the path written, or an empty string when the user cancelled the dialog.
Result<std::string> Service::exportAwardBundle(const std::vector<std::string>& codes, const std::string& defaultName,
                                           const std::string& title) {
  auto refs = awardRefs();
  if (!refs) return Fail("db not initialized");
  std::set<std::string> wanted;
  for (const auto& c : codes) wanted.insert(award::CodeKey(c));
  auto now = awardExportNow();

  std::vector<awardref::BundleEntry> entries;
  for (auto& d : awardDefs()) {
    if (!wanted.empty() && !wanted.contains(ToUpperASCII(d.Code))) continue;
    auto rows = refs->List(d.Code);
    if (!rows) return FailWrap(fmt::format("list references for {}", d.Code), rows.error());
    // Moves the definition out, so this must stay after the last use of d.Code.
    entries.push_back({std::move(d), std::move(*rows)});
  }
  if (entries.empty()) return Fail("nothing to export");
  // Encoded before the dialog opens, so the user is not asked for a file name when the export
  // cannot be built.
  auto text = awardref::EncodeBundle(entries, now);
  if (!text) return std::unexpected(text.error());

  auto dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return Fail("no file dialog available");
  auto path = dialogs->SaveFile({title, "", defaultName, bundleFilters(), true});
  // Passes on both outcomes that write nothing: a dialog error as it is, and a cancelled dialog as
  // an empty path, which is not an error.
  if (!path || path->empty()) return path;
  if (auto written = writeExport(*path, *text); !written) {
    return FailWrap(fmt::format("write {}", *path), written.error());
  }
  return *path;
}

Result<std::string> Service::ExportAwards() {
  // Cut to whole seconds because %S would otherwise print the fraction as well; at 07:08:09 the
  // name ends in "_070809.json".
  auto name = fmt::format("Karvex_awards_{:%Y%m%d_%H%M%S}.json",
                          std::chrono::floor<std::chrono::seconds>(awardExportNow()));
  return exportAwardBundle({}, name, "Export awards");
}

Result<std::string> Service::ExportAward(const std::string& code) {
  std::string key = award::CodeKey(code);
  // Refused here with a message of its own. Passed on, an empty key would make a wanted set
  // holding one empty string, which is not the empty set that stands for every award.
  if (key.empty()) return Fail("no award selected");
  return exportAwardBundle({key}, "Karvex_award_" + key + ".json", "Export award " + key);
}

// Exports one award as a catalog entry with the given version. Unlike the bundle exports, it hands
// the writer a bare object with def and references, without an "awards" list around it.
Result<std::string> Service::ExportAwardForCatalog(const std::string& code, std::int64_t version) {
  auto refs = awardRefs();
  if (!refs || !(deps_.windowOpen && deps_.windowOpen())) return Fail("db not initialized");
  std::string key = award::CodeKey(code);
  auto defs = awardDefs();
  auto found = std::find_if(defs.begin(), defs.end(), [&](const award::Def& d) { return award::CodeKey(d.Code) == key; });
  if (found == defs.end()) return Fail(fmt::format("unknown award {}", nlohmann::json(key).dump()));
  // Works on a copy, so the version and the flags set below reach only the exported file and the
  // user's stored definition stays as it is.
  award::Def def = *found;
  def.Version = version;
  def.UserEdited = false;
  def.Builtin = true;

  auto rows = refs->List(def.Code);
  if (!rows) return FailWrap("load references", rows.error());
  // The ordered type keeps the keys as inserted, def before references; the references key is left
  // out when the award has no rows.
  nlohmann::ordered_json single;
  single["def"] = def;
  if (!rows->empty()) single["references"] = *rows;
  auto text = awardref::WriteBundleJSON(single);
  if (!text) return std::unexpected(text.error());

  auto dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return Fail("no file dialog available");
  auto path = dialogs->SaveFile({"Export " + key + " for the catalog", "", ToLowerASCII(key) + ".json",
                                 {{"JSON (*.json)", {"*.json"}}}, true});
  if (!path) return path;
  if (TrimSpace(*path).empty()) return std::string();
  if (auto written = writeExport(*path, *text); !written) return std::unexpected(written.error());
  return *path;
}

// First half of an import: asks for a file and reports what is in it, changing nothing. An empty
// Path in the result means the user cancelled. The caller then hands the path and one choice per
// code to ApplyAwardImport.
Result<AwardImportPreview> Service::InspectAwardImport() {
  auto refs = awardRefs();
  if (!refs || !settings()) return Fail("db not initialized");
  auto dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return Fail("no file dialog available");
  auto path = dialogs->OpenFile({"Import award(s)", "", "", bundleFilters(), true});
  if (!path) return std::unexpected(path.error());
  if (path->empty()) return AwardImportPreview{};
  auto bundle = readAwardBundle(*path);
  if (!bundle) return std::unexpected(bundle.error());

  std::map<std::string, award::Def> mine;
  for (auto& d : awardDefs()) mine.emplace(ToUpperASCII(d.Code), std::move(d));
  AwardImportPreview preview{*path, {}};
  for (const auto& e : bundle->Awards) {
    std::string code = award::CodeKey(e.def.Code);
    // ApplyAwardImport skips entries without a code as well, so the preview lists none that could
    // not be imported.
    if (code.empty()) continue;
    AwardImportPreviewEntry entry;
    entry.Code = code;
    entry.Name = e.def.Name;
    entry.References = static_cast<std::int64_t>(e.references.size());
    if (auto it = mine.find(code); it != mine.end()) {
      entry.Exists = true;
      entry.MineName = it->second.Name;
      entry.Protected = it->second.Protected;
      // Counted under the code as the user's definition spells it. A failed count shows as 0 and
      // does not stop the preview.
      entry.MineRefs = refs->Count(it->second.Code).value_or(0);
    }
    preview.Awards.push_back(std::move(entry));
  }
  if (preview.Awards.empty()) return Fail("no awards in file");
  return preview;
}

// Second half of an import. It reads the file again, because the preview carries neither
// definitions nor rows, so the contents may differ from what was shown. The keys of choices must
// be normalised codes as the preview gives them. An award the user lacks is added without asking;
// one that exists and has no choice is skipped.
Result<AwardImportResult> Service::ApplyAwardImport(const std::string& path,
                                                const std::map<std::string, std::string>& choices) {
  if (!awardRefs() || !settings()) return Fail("db not initialized");
  auto bundle = readAwardBundle(path);
  if (!bundle) return std::unexpected(bundle.error());

  AwardImportResult result;
  // The lists to store once the definitions are: award code and rows.
  std::vector<std::pair<std::string, std::vector<awardref::Ref>>> lists;
  {
    // Held from reading the definitions until they are stored, so a change made under the same
    // lock in between cannot be overwritten with an older list.
    std::lock_guard lock(awardDefsMu);
    auto defs = awardDefs();
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < defs.size(); ++i) index[ToUpperASCII(defs[i].Code)] = i;

    for (auto& e : bundle->Awards) {
      std::string code = award::CodeKey(e.def.Code);
      if (code.empty()) continue;
      auto at = index.find(code);
      std::string choice = "replace";
      if (at != index.end()) {
        auto given = choices.find(code);
        choice = given == choices.end() ? "" : ToLowerASCII(TrimSpace(given->second));
      }
      if (choice.empty() || choice == "skip") continue;

      award::Def def = std::move(e.def);
      if (choice == "copy") {
        std::set<std::string> inUse;
        // The index also holds awards added earlier in this loop. Two entries "ABC", both to be
        // copied, therefore become "ABC-2" and "ABC-3" when those are free.
        for (const auto& [c, i] : index) inUse.insert(c);
        code = freeAwardCode(code, inUse);
        // A copy belongs to the user, whatever flags the file gave it.
        def.Builtin = false;
        def.Protected = false;
      }
      def.Code = code;
      // The iterator still points at the award of the original code even after code was renamed,
      // so a copy has to be kept out of this branch or it would overwrite that award.
      if (at != index.end() && choice != "copy") {
        defs[at->second] = std::move(def);
      } else {
        // Taken before push_back, when the size is still the position the new definition will get.
        index[code] = defs.size();
        defs.push_back(std::move(def));
      }
      ++result.Awards;
      // Uses the final code, so a copy's rows go to the copy. An entry without references queues
      // nothing, and replacing an award with it leaves the user's current rows in place.
      if (!e.references.empty()) lists.emplace_back(code, std::move(e.references));
    }
    if (result.Awards == 0) return AwardImportResult{};
    auto migrated = award::Migrate(defs).first;
    if (auto stored = storeAwardDefs(migrated); !stored) return FailWrap("save award defs", stored.error());
  }

  // Runs after the definitions are stored and the lock is released; a failed save has returned by
  // now, before any reference list was touched.
  for (const auto& [code, rows] : lists) {
    auto written = ReplaceAwardReferences(code, rows);
    if (!written) return FailWrap(fmt::format("import references for {}", code), written.error());
    result.References += *written;
  }
  dropAwardSnapshot();
  return result;
}

// Import without questions: adds the awards the user lacks and leaves existing ones alone. A
// cancelled dialog gives a result of zeros, not an error.
Result<AwardImportResult> Service::ImportAwards() {
  auto preview = InspectAwardImport();
  if (!preview) return std::unexpected(preview.error());
  if (preview->Path.empty()) return AwardImportResult{};
  std::map<std::string, std::string> choices;
  // "replace" matters for a new award when the file lists its code twice: the second entry finds
  // the first in the index, looks up the choice and takes its place.
  for (const auto& e : preview->Awards) choices[e.Code] = e.Exists ? "skip" : "replace";
  return ApplyAwardImport(preview->Path, choices);
}

// Gives an empty string without a data folder, since joining onto an empty path would yield a
// relative "awards" in the working directory.
std::string Service::AwardsFolder() {
  const std::string dir = dataDir();
  if (dir.empty()) return "";
  return (fs::path(dir) / "awards").string();
}

Status Service::OpenAwardsFolder() {
  if (dataDir().empty()) return Fail("data dir not initialized");
  std::string folder = AwardsFolder();
  // Created on demand, so the folder can be opened before anything has been put in it.
  if (auto made = files::MkdirAll(folder, 0755); !made) return made;
  if (!deps_.openFolder) return Fail("no file manager available");
  return deps_.openFolder(folder);
}

// Lists the codes in catalog order, normalised by CodeKey so they compare equal to the keys used
// elsewhere here.
std::vector<std::string> Service::GetCatalogCodes() {
  std::vector<std::string> out;
  for (const auto& c : award::Catalog()) out.push_back(award::CodeKey(c.def.Code));
  return out;
}

}  // namespace karvex::awards
