// The page operations of the awards service, in one table: definitions,
// catalog updates, bundle files and the awards folder, reference lists,
// award tables and the contacts' award labels.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "awards/refs/builtin.h"
#include "awards/service/service.h"

namespace karvex::awards {

namespace {

// The QSO fields an award rule may read, in the order the editor offers them.
constexpr std::array<std::string_view, 20> kAwardFields = {
    "dxcc", "cqz", "ituz", "prefix",   "callsign", "state", "us_county", "cont", "country", "grid",
    "grid4", "iota", "sota_ref", "pota_ref", "wwff", "name", "qth", "address", "comment", "note",
};

}  // namespace

// Binds each operation name to a handler that passes its arguments on to the service. Arguments go
// by position, so the order of a handler's parameters is part of what the page relies on: {"WAS",
// "cal", 0, 200} for SearchAwardReferences becomes code, text, dxcc and limit. Handlers that
// capture this need the service to outlive the table.
void Service::RegisterOperations(bridge::OperationTable& table) {
  // Award definitions.
  table.Add("GetAwardDefs", [this] { return awardDefs(); });
  // Copies the fixed array of views into owned strings, keeping its order, which is the order the
  // editor offers. It needs no service state, hence the empty capture.
  table.Add("AwardFields", [] { return std::vector<std::string>(kAwardFields.begin(), kAwardFields.end()); });
  // Saving the definitions and the catalog updates.
  table.Add(
      "SaveAwardDefs", [this](std::vector<award::Def> defs) { return SaveAwardDefs(std::move(defs)); },
      bridge::Absent::Refused);
  table.Add("GetAwardUpdates", [this] { return GetAwardUpdates(); });
  table.Add("ApplyAwardUpdate", [this](std::string code) { return ApplyAwardUpdate(code); });
  table.Add("DismissAwardUpdate", [this](std::string code) { return DismissAwardUpdate(code); });
  table.Add("ResetAwardDefs", [this] { return ResetAwardDefs(); });
  // Award bundle files and the awards folder.
  table.Add("ExportAwards", [this] { return ExportAwards(); });
  table.Add("ExportAward", [this](std::string code) { return ExportAward(code); });
  table.Add("ExportAwardForCatalog",
            [this](std::string code, std::int64_t version) { return ExportAwardForCatalog(code, version); });
  table.Add("InspectAwardImport", [this] { return InspectAwardImport(); });
  // Takes the path and a map of choices as arguments, while InspectAwardImport and ImportAwards
  // take none.
  table.Add("ApplyAwardImport", [this](std::string path, std::map<std::string, std::string> choices) {
    return ApplyAwardImport(path, choices);
  });
  table.Add("ImportAwards", [this] { return ImportAwards(); });
  table.Add("AwardsFolder", [this] { return AwardsFolder(); });
  table.Add("OpenAwardsFolder", [this] { return OpenAwardsFolder(); });
  table.Add("GetCatalogCodes", [this] { return GetCatalogCodes(); });
  // Reference lists.
  table.Add("GetAwardReferenceMeta", [this] { return GetAwardReferenceMeta(); });
  // Answers with the list's new code, count, update time and whether it can be updated, so the
  // page need not ask for the whole overview again.
  table.Add("UpdateAwardReferenceList", [this](std::string code) { return UpdateAwardReferenceList(code); });
  // An error here does not mean that nothing changed: the run goes on past a failed list, stores
  // the others and then reports the first failure.
  table.Add("DownloadAllReferenceLists", [this] { return DownloadAllReferenceLists(); });
  table.Add("SearchAwardReferences", [this](std::string code, std::string text, std::int64_t dxcc, std::int64_t limit) {
    return SearchAwardReferences(code, text, dxcc, limit);
  });
  table.Add("ListAwardReferences", [this](std::string code) { return ListAwardReferences(code); });
  // Like SaveAwardDefs, this passes bridge::Absent::Refused; the other operations leave that
  // argument at its default. Keep it when the handler's parameters change.
  table.Add(
      "SaveAwardReference", [this](std::string code, awardref::Ref ref) { return SaveAwardReference(code, ref); },
      bridge::Absent::Refused);
  // The award's code comes first and the reference's second. Both are strings, so swapping them
  // would still compile.
  table.Add("DeleteAwardReference",
            [this](std::string code, std::string refCode) { return DeleteAwardReference(code, refCode); });
  table.Add("ReplaceAwardReferences", [this](std::string code, std::vector<awardref::Ref> refs) {
    return ReplaceAwardReferences(code, refs);
  });
  table.Add("GetAwardPresets", [] { return awardref::Presets(); });
  // The key selects one of the presets that GetAwardPresets lists and must match exactly, case
  // included; an unknown key is an error and leaves the list as it was.
  table.Add("ApplyAwardPreset", [this](std::string code, std::string key) { return ApplyAwardPreset(code, key); });
  table.Add("PopulateBuiltinReferences", [this](std::string code) { return PopulateBuiltinReferences(code); });
  table.Add("HasBuiltinReferences", [this](std::string code) { return HasBuiltinReferences(code); });
  // Returns the number of references stored. Text that yields no reference, such as a header
  // alone, is refused and the existing list stays.
  table.Add("ImportAwardReferencesText",
            [this](std::string code, std::string text) { return ImportAwardReferencesText(code, text); });
  // Award tables.
  table.Add("GetAwards", [this] { return GetAwards(); });
  table.Add("GetAward", [this](const std::string& code) { return GetAward(code); });
  table.Add("GetAwardStats", [this](const std::string& code) { return GetAwardStats(code); });
  table.Add("ExplainAward",
            [this](const std::string& code, const std::string& call) { return ExplainAward(code, call); });
  table.Add("AwardCellQSOs", [this](const std::string& code, const std::string& ref, const std::string& band) {
    return AwardCellQSOs(code, ref, band);
  });
  table.Add("AwardMissingQSOs", [this](const std::string& code) { return AwardMissingQSOs(code); });
  // Per-contact award labels and manual references.
  table.Add("ComputeQSOAwardRefs", [this](qso::QSO q) { return ComputeQSOAwardRefs(q); });
  table.Add("AssignAwardRefToQSOs", [this](std::string code, std::string ref, std::vector<std::int64_t> ids) {
    return AssignAwardRefToQSOs(code, ref, ids);
  });
  table.Add("AwardRefsForQSOs", [this](std::vector<std::int64_t> ids) { return AwardRefsForQSOs(ids); });
  table.Add("RecomputeAllAwardRefs", [this] { return RecomputeAllAwardRefs(); });
  // The only handler without a return, so the page gets no value back from this operation.
  table.Add("RescanAwards", [this] { RescanAwards(); });
}

}  // namespace karvex::awards
