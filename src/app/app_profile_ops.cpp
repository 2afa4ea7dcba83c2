/*
 * Binds operation names to App methods, so that code holding the operation table can reach station
 * profiles, profile-scoped settings and the operating tree by name. Each entry is a lambda that
 * holds the App by reference, so the App must outlive the table. The lambdas keep no state and
 * forward their arguments, which leaves checks and error texts to the App's side.
 */
#include "app/app.h"
#include "app/app_ops.h"

namespace karvex::app {

void registerProfileOperations(App& app, bridge::OperationTable& table) {
  // Station profiles.
  table.Add("ListProfiles", [&app] { return app.ListProfiles(); });
  table.Add("GetActiveProfile", [&app] { return app.GetActiveProfile(); });
  // The saves that take a whole record are registered with Absent::Refused, while operations
  // taking an id or a plain string keep the table's default. A new save of a record belongs with
  // the former.
  table.Add(
      "SaveProfile", [&app](profile::Profile p) { return app.SaveProfile(std::move(p)); }, bridge::Absent::Refused);
  table.Add("DeleteProfile", [&app](std::int64_t id) { return app.DeleteProfile(id); });
  table.Add("ActivateProfile", [&app](std::int64_t id) { return app.ActivateProfile(id); });
  table.Add("DuplicateProfile",
            [&app](std::int64_t sourceID, std::string newName) { return app.DuplicateProfile(sourceID, newName); });

  // Profile-scoped settings sections and the page's log lines.
  table.Add("GetStationSettings", [&app] { return app.GetStationSettings(); });
  table.Add(
      "SaveStationSettings", [&app](StationSettings s) { return app.SaveStationSettings(s); },
      bridge::Absent::Refused);
  table.Add("GetListsSettings", [&app] { return app.GetListsSettings(); });
  table.Add("SaveListsSettings", [&app](ListsSettings l) { return app.SaveListsSettings(l); }, bridge::Absent::Refused);
  table.Add("GetQSLDefaults", [&app] { return app.GetQSLDefaults(); });
  table.Add("SaveQSLDefaults", [&app](QSLDefaults d) { return app.SaveQSLDefaults(d); }, bridge::Absent::Refused);
  // Gives no result back, so the page cannot tell from the reply whether a line was written.
  table.Add("UILog", [&app](std::string text) { app.UILog(text); });
  table.Add("GetLogFilePath", [&app] { return app.GetLogFilePath(); });
}

void registerOperatingOperations(App& app, bridge::OperationTable& table) {
  table.Add("ListOperatingTree", [&app] { return app.ListOperatingTree(); });
  table.Add(
      "SaveOperatingStation", [&app](operating::Station s) { return app.SaveOperatingStation(std::move(s)); },
      bridge::Absent::Refused);
  table.Add("DeleteOperatingStation", [&app](std::int64_t id) { return app.DeleteOperatingStation(id); });
  table.Add(
      "SaveOperatingAntenna", [&app](operating::Antenna a) { return app.SaveOperatingAntenna(std::move(a)); },
      bridge::Absent::Refused);
  table.Add("DeleteOperatingAntenna", [&app](std::int64_t id) { return app.DeleteOperatingAntenna(id); });
  table.Add("OperatingDefaultForBand", [&app](std::string band) { return app.OperatingDefaultForBand(band); });
}

}  // namespace karvex::app
