/*
 * Offers the Cabrillo exports, the save dialog and the contest queries as named operations of a
 * bridge table. The three exports differ only in the walk they hand to exportWith, which fetches
 * the logbook and goes on through writeCabrillo to cabrillo::Export, with the header filled from
 * the active profile. Logbook, profiles, dialogs and clock are reached through functions in deps_
 * that are asked again on each call, so a missing one shows up as an error or a fallback at that
 * moment and not at construction.
 */
#include "interchange/contest/service.h"

#include <ctime>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "interchange/contest/stats.h"
#include "interchange/contest/table.h"

namespace karvex::contest {

// The tm fields count years from 1900 and months from 0, hence the two additions: 23 November
// 2024, 07:12:59 local time, has tm_year 124 and tm_mon 10 and gives Karvex_20241123_071259.log.
std::string cabrilloFileName(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("Karvex_{:04}{:02}{:02}_{:02}{:02}{:02}.log", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// Null stands both for an unset provider and for one that has no logbook to give, so callers need
// a single check.
std::shared_ptr<qso::Repo> Service::logbook() const { return deps_.logbook ? deps_.logbook() : nullptr; }

std::chrono::system_clock::time_point Service::now() const {
  return deps_.now ? deps_.now() : std::chrono::system_clock::now();
}

// Without a profile store or an active profile the header carries only the contest id, and the
// export goes on instead of failing.
cabrillo::Header Service::cabrilloHeader(const std::string& contestID) const {
  cabrillo::Header h;
  h.contest = contestID;
  std::shared_ptr<profile::Repo> profiles = deps_.profiles ? deps_.profiles() : nullptr;
  if (!profiles) return h;
  auto p = profiles->Active();
  if (!p) return h;
  h.callsign = p->callsign;
  h.operators = p->callsign;
  h.grid_locator = p->my_grid;
  h.name = p->op_name;
  return h;
}

Result<cabrillo::CabrilloResult> Service::writeCabrillo(const std::string& path, const cabrillo::Walk& walk) const {
  if (!logbook()) return Fail("db not initialized");
  // The contest id is chosen by Export from the contacts themselves.
  return cabrillo::Export(path, cabrilloHeader(""), walk);
}

// The local shared_ptr keeps the logbook alive for the whole export. The walk refers to it by
// reference, which holds because writeCabrillo has finished with the walk when it returns.
Result<cabrillo::CabrilloResult> Service::exportWith(
    const std::string& path, const std::function<Status(const qso::Repo&, const qso::Visitor&)>& walk) const {
  std::shared_ptr<qso::Repo> repo = logbook();
  if (!repo) return Fail("db not initialized");
  return writeCabrillo(path, [&](const qso::Visitor& visit) { return walk(*repo, visit); });
}

// The operations capture this, so the service must outlive every call made through the table.
void Service::RegisterOperations(bridge::OperationTable& table) {
  // Only the columns the file is made of are read: whole records made a
  // million-contact export several times slower.
  table.Add("ExportCabrillo", [this](std::string path) {
    return exportWith(path, [](const qso::Repo& r, const qso::Visitor& v) {
      return r.IterateFilteredColumns({}, cabrillo::kQSOColumns, v);
    });
  });
  table.Add("ExportCabrilloFiltered", [this](std::string path, qso::QueryFilter filter) {
    return exportWith(path, [&](const qso::Repo& r, const qso::Visitor& v) {
      return r.IterateFilteredColumns(filter, cabrillo::kQSOColumns, v);
    });
  });
  table.Add("ExportCabrilloSelected",
            [this](std::string path, std::vector<std::int64_t> ids) -> Result<cabrillo::CabrilloResult> {
              // An empty selection is refused before Export runs, so a file already at that path
              // stays as it is.
              if (ids.empty()) return Fail("no QSOs selected");
              return exportWith(path, [&](const qso::Repo& r, const qso::Visitor& v) {
                return r.IterateByIDs(std::span<const std::int64_t>(ids), v);
              });
            });
  // Only asks for a path and writes nothing; the export operations take their path as an argument.
  table.Add("SaveCabrilloFile", [this]() -> Result<std::string> {
    std::shared_ptr<dialogs::Dialogs> dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
    if (!dialogs) return Fail("no file dialog available");
    return dialogs->SaveFile({"Export Cabrillo",
                              "",
                              cabrilloFileName(now()),
                              {{"Cabrillo log (*.log, *.cbr)", {"*.log", "*.cbr"}}, {"All files (*.*)", {"*.*"}}},
                              true});
  });

  table.Add("ListContests", [] { return List(); });
  // The repo pointer may be null here and is passed on as it is, unlike in the exports, which stop
  // with an error first. The current time is cut to whole microseconds.
  table.Add("ContestStats", [this](std::string id, std::string kind, std::string from, std::string to) {
    std::shared_ptr<qso::Repo> repo = logbook();
    return Stats(repo.get(), id, kind, from, to, std::chrono::time_point_cast<std::chrono::microseconds>(now()));
  });
  table.Add("ContestDupe",
            [this](std::string call, std::string id, std::string band, std::string mode, std::string since) {
              std::shared_ptr<qso::Repo> repo = logbook();
              return Dupe(repo.get(), call, id, band, mode, since);
            });
}

}  // namespace karvex::contest
