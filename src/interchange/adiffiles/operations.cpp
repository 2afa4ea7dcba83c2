// The page operations of the ADIF files, the monitor and the contacts from
// other programs, and those of the ADIF field catalogue: the QSO editor
// offers its names beside a contact's extra fields and marks extras outside
// it, and the export field picker lists it. The catalogue's answers are
// constants of the program.
#include <map>
#include <string>
#include <vector>

#include "interchange/adif/fields.h"
#include "interchange/adiffiles/service.h"

namespace karvex::adiffiles {

void Service::RegisterOperations(bridge::OperationTable& table) {
  // Every row in catalogue order: name, kind, category, promoted, deprecated, intl.
  table.Add("ADIFFields", [] {
    auto fields = adif::ADIFFields();
    return std::vector<adif::FieldDef>(fields.begin(), fields.end());
  });
  // The version the catalogue follows and exported files declare.
  table.Add("ADIFVersion", [] { return std::string(adif::kADIFVersion); });

  table.Add("OpenADIFFile", [this] { return OpenADIFFile(); });
  table.Add("SaveADIFFile", [this] { return SaveADIFFile(); });
  table.Add("ImportADIF", [this](std::string path, std::string mode, bool fixEntity, bool stationDefaults,
                                 std::map<std::string, std::string> moves) {
    return ImportADIF(path, mode, fixEntity, stationDefaults, moves);
  });
  table.Add("ExportADIF", [this](std::string path, bool appFields, std::vector<std::string> fields) {
    return ExportADIF(path, appFields, fields);
  });
  table.Add("ExportADIFFiltered", [this](std::string path, bool appFields, qso::QueryFilter filter,
                                         std::vector<std::string> fields) {
    return ExportADIFFiltered(path, appFields, filter, fields);
  });
  table.Add("ExportADIFSelected", [this](std::string path, bool appFields, std::vector<std::int64_t> ids,
                                         std::vector<std::string> fields) {
    return ExportADIFSelected(path, appFields, ids, fields);
  });
  table.Add("ADIFExtraFields", [this] { return ADIFExtraFields(); });
  table.Add("LogUDPLoggedADIF", [this](std::string text) { return LogUDPLoggedADIF(text); });
  table.Add("GetADIFMonitor", [this] { return GetADIFMonitor(); });
  table.Add(
      "SaveADIFMonitor", [this](ADIFMonitorConfig c) { return SaveADIFMonitor(std::move(c)); },
      bridge::Absent::Refused);
  table.Add("PickADIFMonitorFile", [this] { return PickADIFMonitorFile(); });
}

}  // namespace karvex::adiffiles
