// Callsign and reference data in the application: the country file's
// manager, its load at start and its place in the logging of contacts.
#include "app/reference_data.h"

#include "app/app.h"
#include "base/text.h"
#include "dxcc/entities.h"

namespace karvex::app {

std::int64_t CountryFileReferenceData::entityOfCallsign(std::string_view callsign) {
  auto manager = countryFile_->manager();
  if (!manager) return 0;
  auto match = manager->Lookup(callsign);
  return match ? dxcc::EntityDXCC(match->Entity->Name) : 0;
}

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
  hooks.refData = std::make_shared<CountryFileReferenceData>(countryFile);
  background.Start(lifecycle::Task::CountryFileLoad,
                   [svc = countryFile](std::stop_token stop) { svc->LoadAtStart(stop); });
}

}  // namespace karvex::app
