// Cabrillo export of the log, a filtered view or a selection, and the
// contest view's table, scoreboard and dupe check. The work is done in the
// cabrillo and contest packages; here the active profile, the logbook in
// use and the file dialog are put together.
#include <ctime>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_ops.h"
#include "app/contest_ops.h"
#include "contest/stats.h"
#include "contest/table.h"

namespace karvex::app {

cabrillo::Header cabrilloHeader(App& app, const std::string& contestID) {
  cabrillo::Header h;
  h.contest = contestID;
  if (!app.profiles) return h;
  auto p = app.profiles->Active();
  if (!p) return h;
  h.callsign = p->callsign;
  h.operators = p->callsign;
  h.grid_locator = p->my_grid;
  h.name = p->op_name;
  return h;
}

Result<cabrillo::CabrilloResult> writeCabrillo(App& app, const std::string& path, const cabrillo::Walk& walk) {
  if (!app.qso.load()) return Fail("db not initialized");
  // The contest id is chosen by Export from the contacts themselves.
  return cabrillo::Export(path, cabrilloHeader(app, ""), walk);
}

std::string cabrilloFileName(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("Karvex_{:04}{:02}{:02}_{:02}{:02}{:02}.log", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {

using Repo = std::shared_ptr<qso::Repo>;

Result<cabrillo::CabrilloResult> exportWith(App& app, const std::string& path,
                                            const std::function<Status(const qso::Repo&, const qso::Visitor&)>& walk) {
  Repo repo = app.qso.load();
  if (!repo) return Fail("db not initialized");
  return writeCabrillo(app, path, [&](const qso::Visitor& visit) { return walk(*repo, visit); });
}

}  // namespace

void registerContestOperations(App& app, bridge::OperationTable& table) {
  table.Add("ExportCabrillo", [&app](std::string path) {
    return exportWith(app, path, [](const qso::Repo& r, const qso::Visitor& v) { return r.IterateAll(v); });
  });
  table.Add("ExportCabrilloFiltered", [&app](std::string path, qso::QueryFilter filter) {
    return exportWith(app, path,
                      [&](const qso::Repo& r, const qso::Visitor& v) { return r.IterateFiltered(filter, v); });
  });
  table.Add("ExportCabrilloSelected",
            [&app](std::string path, std::vector<std::int64_t> ids) -> Result<cabrillo::CabrilloResult> {
              if (ids.empty()) return Fail("no QSOs selected");
              return exportWith(app, path, [&](const qso::Repo& r, const qso::Visitor& v) {
                return r.IterateByIDs(std::span<const std::int64_t>(ids), v);
              });
            });
  table.Add("SaveCabrilloFile", [&app]() -> Result<std::string> {
    if (!app.dialogs) return Fail("no file dialog available");
    return app.dialogs->SaveFile({"Export Cabrillo",
                                  "",
                                  cabrilloFileName(std::chrono::system_clock::now()),
                                  {{"Cabrillo log (*.log, *.cbr)", {"*.log", "*.cbr"}}, {"All files (*.*)", {"*.*"}}}});
  });

  table.Add("ListContests", [] { return contest::List(); });
  table.Add("ContestStats", [&app](std::string id, std::string kind, std::string from, std::string to) {
    Repo repo = app.qso.load();
    return contest::Stats(repo.get(), id, kind, from, to,
                          std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  });
  table.Add("ContestDupe",
            [&app](std::string call, std::string id, std::string band, std::string mode, std::string since) {
              Repo repo = app.qso.load();
              return contest::Dupe(repo.get(), call, id, band, mode, since);
            });
}

}  // namespace karvex::app
