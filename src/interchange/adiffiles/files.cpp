// ADIF files for the page: the file dialogs, the import with its duplicate
// mode, entity refresh, station defaults and field moves, and the exports of
// the whole log, a filtered view or a selection.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "interchange/adif/fields.h"
#include "interchange/adif/importer.h"
#include "interchange/adif/writer.h"
#include "interchange/adiffiles/service.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::adiffiles {

namespace {

constexpr int kExtraFieldsScan = 5000;

// The first filter is the one for ADIF files, under the given label; the second lets the user
// reach a file with another extension.
std::vector<dialogs::FileFilter> adifFilters(std::string adifName) {
  return {{std::move(adifName), {"*.adi", "*.adif"}}, {"All files (*.*)", {"*.*"}}};
}

std::string lowerTrimmed(std::string_view s) {
  std::string out = Trimmed(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// cleanFieldMoves: each side trimmed and lower-cased; moves with an empty
// side or onto themselves dropped.
adif::FieldMap cleanFieldMoves(const std::map<std::string, std::string>& moves) {
  adif::FieldMap out;
  for (const auto& [from, to] : moves) {
    std::string source = lowerTrimmed(from), target = lowerTrimmed(to);
    if (source.empty() || target.empty() || source == target) continue;
    out[source] = target;
  }
  return out;
}

// adifFieldSet: none for an empty list, else the names trimmed and in upper
// case, blanks left out.
std::optional<adif::FieldSet> adifFieldSet(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  adif::FieldSet out;
  for (const auto& n : names) {
    std::string name = Trimmed(n);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!name.empty()) out.insert(std::move(name));
  }
  return out;
}

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// Does nothing when no emit function was supplied, so callers need not check for one.
void Service::emit(const std::string& name, const nlohmann::json& payload) const {
  if (deps_.emit) deps_.emit(name, payload);
}

// Runs one import from start to end: it checks the request, takes the import lock, sets up an
// Importer with its callbacks and lets it read the file. The result carries the counts; an error
// that stops the file is returned in their place.
Result<adif::ImportResult> Service::ImportADIF(const std::string& path, const std::string& mode, bool fixEntity,
                                               bool stationDefaults, const std::map<std::string, std::string>& moves) {
  auto repo = deps_.repo();
  if (!repo) return Fail("db not initialized");
  if (path.empty()) return Fail("empty path");
  // Tried, not waited for: a second import during a running one is refused at once and does not
  // queue up behind it. The lock is held until the function returns, whichever way it leaves.
  std::unique_lock running(importMu_, std::try_to_lock);
  if (!running.owns_lock()) return Fail(std::string(kImportRunning));

  adif::FieldMap fields = cleanFieldMoves(moves);
  // Tests what the caller sent, not what survived cleaning, so moves that were all dropped still
  // show in the log as an empty map.
  if (!moves.empty()) {
    std::vector<std::string> shown;
    for (const auto& [from, to] : fields) shown.push_back(from + ":" + to);
    applog::Printf("import: field mapping map[{}]", fmt::join(shown, " "));
  }

  auto refdata = deps_.refdata();
  // Settled once before the first record, so the whole file is treated alike even if the data
  // should become available halfway through.
  bool clublogLoaded = false;
  if (fixEntity && refdata) {
    if (auto clublog = refdata->Clublog()) {
      // A failed load does not stop the import. Loaded() is asked again afterwards, and if it
      // still says no, the exceptions are simply not applied.
      if (!clublog->Loaded()) (void)clublog->EnsureLoaded();
      clublogLoaded = clublog->Loaded();
    }
  }

  adif::Importer im;
  im.Repo = repo.get();
  // "update" updates existing contacts, "all" does neither, and every other text, an empty one
  // included, falls back to skipping duplicates.
  im.UpdateExisting = mode == "update";
  im.SkipDuplicates = mode != "all" && mode != "update";
  im.Fields = std::move(fields);
  // Without either option no transform is set.
  if (fixEntity || stationDefaults) {
    im.Transform = [this, refdata, fixEntity, stationDefaults, clublogLoaded](qso::QSO& q) {
      if (fixEntity && refdata) {
        // The order matters: the exception comes after the general country data, so it has the
        // last word on the entity, and the station defaults then work on the corrected contact.
        refdata->enrichContactedFromCtyForce(q);
        if (clublogLoaded) refdata->applyClublogException(q, true);
      }
      if (stationDefaults) {
        deps_.applyStationDefaults(q, false);
        deps_.applyQSLDefaults(q);
      }
    };
  }
  // The callback refers to the local repo, which is declared before the importer and so outlives
  // it.
  im.OnStored = [this, &repo](std::span<const qso::QSO> stored) {
    if (deps_.contactsAdded) deps_.contactsAdded(repo, stored);
  };
  im.OnProgress = [this](std::int64_t done, std::int64_t total) {
    emit("import:progress", {{"processed", done}, {"total", total}});
  };

  auto out = im.ImportFile(path);
  // The member holds a status that reads as true on success, so this is the branch for a failed
  // import despite the name.
  if (!out.error) {
    // The page only learns of the error; what was stored before it is told
    // here so the user can find it.
    applog::Printf("import: {} stopped after {} records ({} imported, {} updated): {}", path, out.result.total,
                   out.result.imported, out.result.updated, out.error.error().text);
    return std::unexpected(out.error.error());
  }
  // Skipped when nothing was stored, for instance when every record was a duplicate.
  if (out.result.imported > 0 || out.result.updated > 0) deps_.contactsImported(repo);
  return out.result;
}

namespace {

// The exporter keeps a bare pointer to the repository. The export methods below hold their own
// repo handle in a local until the export has returned, and an exporter kept longer would need the
// same care.
adif::Exporter makeExporter(const qso::Repo& repo, const std::string& version, bool appFields,
                            const std::vector<std::string>& fields) {
  adif::Exporter ex;
  ex.Repo = &repo;
  ex.AppName = "Karvex";
  ex.AppVersion = version;
  ex.IncludeAppFields = appFields;
  // Blank and lower-case names from the page are cleaned here, so the three export methods share
  // one rule for the field choice.
  ex.Fields = adifFieldSet(fields);
  return ex;
}

}  // namespace

Result<adif::ExportResult> Service::ExportADIF(const std::string& path, bool appFields,
                                               const std::vector<std::string>& fields) {
  auto repo = deps_.repo();
  if (!repo) return Fail("db not initialized");
  if (path.empty()) return Fail("empty path");
  return makeExporter(*repo, deps_.version, appFields, fields).ExportFile(path);
}

Result<adif::ExportResult> Service::ExportADIFFiltered(const std::string& path, bool appFields,
                                                       const qso::QueryFilter& filter,
                                                       const std::vector<std::string>& fields) {
  auto repo = deps_.repo();
  if (!repo) return Fail("db not initialized");
  if (path.empty()) return Fail("empty path");
  return makeExporter(*repo, deps_.version, appFields, fields).ExportFileFiltered(path, filter);
}

Result<adif::ExportResult> Service::ExportADIFSelected(const std::string& path, bool appFields,
                                                       const std::vector<std::int64_t>& ids,
                                                       const std::vector<std::string>& fields) {
  auto repo = deps_.repo();
  if (!repo) return Fail("db not initialized");
  if (path.empty()) return Fail("empty path");
  // An empty selection is refused before the exporter is asked to write, so the path is not
  // touched.
  if (ids.empty()) return Fail("no QSOs selected");
  return makeExporter(*repo, deps_.version, appFields, fields).ExportFileByIDs(path, ids);
}

// Offers the names found in stored extras that are not standard ADIF fields. Failures give an
// empty list, not an error. The set sorts the names and merges spellings: "foo" and " FOO " become
// one entry.
std::vector<std::string> Service::ADIFExtraFields() {
  auto repo = deps_.repo();
  if (!repo) return {};
  auto keys = repo->DistinctExtraKeys(kExtraFieldsScan);
  if (!keys) return {};
  std::set<std::string> out;
  for (const auto& k : *keys) {
    std::string name = Trimmed(k);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Checked after trimming and upper-casing, so a standard name stored in another form is still
    // recognised and left out.
    if (!name.empty() && !adif::IsStandardField(name)) out.insert(std::move(name));
  }
  return {out.begin(), out.end()};
}

Result<std::string> Service::OpenADIFFile() {
  if (!windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  return dialogs->OpenFile({"Import ADIF", "", "", adifFilters("ADIF files (*.adi, *.adif)"), true});
}

Result<std::string> Service::SaveADIFFile() {
  if (!windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  // A supplied clock takes the place of the system's, which makes the proposed name predictable.
  auto now = exportClock ? exportClock() : std::chrono::system_clock::now();
  // The proposed name carries the UTC time, whatever the local zone.
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char stamp[32];
  // The stamp takes 15 characters plus the terminator, so 32 bytes are ample. 14:07:09 UTC on 5
  // March 2024 gives Karvex_20240305_140709.adi.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
  std::string name = fmt::format("Karvex_{}.adi", stamp);
  return dialogs->SaveFile({"Export ADIF", "", name, adifFilters("ADIF files (*.adi, *.adif)"), true});
}

}  // namespace karvex::adiffiles
