// The settings store over the settings database that start-up opened (the
// choice and opening of the database are the storage core's), and the
// writes of single settings.
#include "app/app.h"
#include "core/httpc/httpc.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::app {

void App::openSettingsStore() {
  settings = std::make_shared<settings::Store>(db);
  secretSvc->Open();  // before any setting is read
  // Downloads made from here on trust the user's own authorities too.
  if (auto ca = settings->GetGlobal(httpc::kExtraCAFileKey); ca && !TrimSpace(*ca).empty()) {
    httpc::SetExtraCAFile(std::string(TrimSpace(*ca)));
  }
}

// A single setting's write only logs a failure: its callers carry on.
static void logFailure(std::string_view scope, const std::string& key, const Status& written) {
  if (!written) applog::Printf("settings: set {}{} failed: {}", scope, Quote(key), written.error().text);
}

void App::setSetting(const std::string& key, const std::string& value) {
  if (settings) logFailure("", key, settings->Set(key, value));
}

void App::setSettingGlobal(const std::string& key, const std::string& value) {
  if (settings) logFailure("global ", key, settings->SetGlobal(key, value));
}

}  // namespace karvex::app
