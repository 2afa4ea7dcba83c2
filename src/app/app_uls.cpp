// The US county table joined to the program: its service made before the
// reference data's hooks (which hand it the contacts being logged), the
// table opened at its start-up slot in the data folder, and the download
// hosts read from the global settings at each import.
#include <filesystem>

#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireULS() {
  uls = std::make_shared<uls::Service>(uls::Service::Context{
      .sources =
          [this] {
            uls::Sources s;
            if (settings) {
              if (auto v = settings->GetGlobal(uls::kFCCBaseURLKey); v && !v->empty()) s.fccBase = *v;
              if (auto v = settings->GetGlobal(uls::kGeoNamesBaseURLKey); v && !v->empty()) s.geonamesBase = *v;
            }
            return s;
          },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .logbook = [this] { return openLogbook->qso.load(); },
      .invalidateAwardStats = [this] { logbook->invalidateAwardStats(); },
      .validCountyKeys = [this] { return usCountyKeys ? usCountyKeys() : std::set<std::string>{}; },
      .submit = [this](std::function<void()> work) { return tasks.Submit(std::move(work)); },
  });

  // Block A: the county table, kept for the whole run; without it the
  // county fill does nothing and the page is told it is unavailable.
  subsystems.Fill(lifecycle::Slot::CountyDatabase,
                  [this] { uls->Open(std::filesystem::path(dataDir) / "uls.db"); });
}

void App::enrichFromULS(lookup::Result& r, std::string_view asked) const { uls->enrichFromULS(r, asked); }

}  // namespace karvex::app
