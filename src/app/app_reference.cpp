// Callsign and reference data in the application: the country file's
// manager, its load at start and its place in the logging of contacts.
#include <span>

#include "app/app.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::app {

void App::startCountryFile() {
  dxcc::ManagerOptions options;
  if (countryFileOptions) {
    options = *countryFileOptions;
  } else if (settings) {
    // An address that is not https is refused by the manager at each
    // download, with an error that names the reason.
    auto publisher = settings->GetGlobal("dxcc.publisher_url");
    std::string_view url = publisher ? TrimSpace(*publisher) : std::string_view();
    while (url.ends_with('/')) url.remove_suffix(1);
    if (!url.empty()) options.publisher = std::string(url);
  }
  // A contact stored without its entity while the first load was under
  // way gets it from the reference data's rule once the file is there; the
  // awards hear of it while that logbook is still the one in use. Set
  // before the manager exists, which the other logging roads test first.
  countryFile->SetContactFill(dxcc::Service::ContactFill{
      .applyEntity = [this](qso::QSO& q) { hooks.refData->applyEntityOfCallsign(q); },
      .filled =
          [this](const std::shared_ptr<qso::Repo>& repo, std::span<const std::int64_t> ids) {
            if (repo != openLogbook->qso.load()) return;
            hooks.awards->dropAwardSnapshot();
            hooks.awards->materializeAwardRefsForIDs(ids);
          },
      .wait = countryFileWait,
  });
  countryFile->Start(dataDir, std::move(options));
  // The derived fields of new contacts resolve through the manager in use.
  refdata->SetCountryFile([svc = countryFile](std::string_view call) -> std::optional<dxcc::Match> {
    auto manager = svc->manager();
    return manager ? manager->Lookup(call) : std::nullopt;
  });
  background.Start(lifecycle::Task::CountryFileLoad, [svc = countryFile](std::stop_token stop) {
    svc->LoadAtStart(stop);
    if (!stop.stop_requested()) svc->FillEntitiesAfterFirstLoad();
  });
}

}  // namespace karvex::app
