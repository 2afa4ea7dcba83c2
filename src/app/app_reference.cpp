// Callsign and reference data in the application: the country file's
// manager, its load at start and its place in the logging of contacts.
#include "app/app.h"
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
  countryFile->Start(dataDir, std::move(options));
  // The derived fields of new contacts resolve through the manager in use.
  refdata->SetCountryFile([svc = countryFile](std::string_view call) -> std::optional<dxcc::Match> {
    auto manager = svc->manager();
    return manager ? manager->Lookup(call) : std::nullopt;
  });
  background.Start(lifecycle::Task::CountryFileLoad,
                   [svc = countryFile](std::stop_token stop) { svc->LoadAtStart(stop); });
}

}  // namespace karvex::app
