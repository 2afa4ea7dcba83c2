// The page operations of the station profiles, their settings sections and
// their operating tree.
#include "core/profile/service/service.h"

namespace karvex::profilesvc {

// Binds each operation name to a method of this service. The handlers capture the bare this
// pointer, so the service must outlive every call made through the table. The stores are looked up
// inside the methods, not here, so registering does not need them to exist.
void Service::RegisterOperations(bridge::OperationTable& table) {
  // Station profiles.
  table.Add("ListProfiles", [this] { return ListProfiles(); });
  table.Add("GetActiveProfile", [this] { return GetActiveProfile(); });
  // Operations that take a whole record to store are added with Absent::Refused; those that take
  // ids or plain text keep the default of Add.
  table.Add(
      "SaveProfile", [this](profile::Profile p) { return SaveProfile(std::move(p)); }, bridge::Absent::Refused);
  table.Add("DeleteProfile", [this](std::int64_t id) { return DeleteProfile(id); });
  table.Add("ActivateProfile", [this](std::int64_t id) { return ActivateProfile(id); });
  // The handler owns newName as its own parameter, so the reference DuplicateProfile receives
  // stays valid for the whole call.
  table.Add("DuplicateProfile",
            [this](std::int64_t sourceID, std::string newName) { return DuplicateProfile(sourceID, newName); });

  // Profile-scoped settings sections and the page's log lines.
  table.Add("GetStationSettings", [this] { return GetStationSettings(); });
  table.Add(
      "SaveStationSettings", [this](StationSettings s) { return SaveStationSettings(s); },
      bridge::Absent::Refused);
  table.Add("GetListsSettings", [this] { return GetListsSettings(); });
  table.Add("SaveListsSettings", [this](ListsSettings l) { return SaveListsSettings(l); }, bridge::Absent::Refused);
  table.Add("GetQSLDefaults", [this] { return GetQSLDefaults(); });
  table.Add("SaveQSLDefaults", [this](QSLDefaults d) { return SaveQSLDefaults(d); }, bridge::Absent::Refused);
  // Gives the page no result: a blank text, which UILog drops, looks the same to the caller as a
  // written line.
  table.Add("UILog", [this](std::string text) { UILog(text); });
  table.Add("GetLogFilePath", [this] { return GetLogFilePath(); });

  // The operating tree of the active profile.
  table.Add("ListOperatingTree", [this] { return ListOperatingTree(); });
  // The record arrives by value and is moved on, as SaveOperatingStation changes its own copy when
  // it fills in the profile id.
  table.Add(
      "SaveOperatingStation", [this](operating::Station s) { return SaveOperatingStation(std::move(s)); },
      bridge::Absent::Refused);
  table.Add("DeleteOperatingStation", [this](std::int64_t id) { return DeleteOperatingStation(id); });
  table.Add(
      "SaveOperatingAntenna", [this](operating::Antenna a) { return SaveOperatingAntenna(std::move(a)); },
      bridge::Absent::Refused);
  table.Add("DeleteOperatingAntenna", [this](std::int64_t id) { return DeleteOperatingAntenna(id); });
  table.Add("OperatingDefaultForBand", [this](std::string band) { return OperatingDefaultForBand(band); });
}

}  // namespace karvex::profilesvc
