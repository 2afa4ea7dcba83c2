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
  openSecrets();
  // Downloads made from here on trust the user's own authorities too.
  if (auto ca = settings->GetGlobal(httpc::kExtraCAFileKey); ca && !TrimSpace(*ca).empty()) {
    httpc::SetExtraCAFile(std::string(TrimSpace(*ca)));
  }
}

void App::setSetting(const std::string& key, const std::string& value) {
  if (!settings) return;
  if (auto s = settings->Set(key, value); !s) {
    applog::Printf("settings: set {} failed: {}", Quote(key), s.error().text);
  }
}

void App::setSettingGlobal(const std::string& key, const std::string& value) {
  if (!settings) return;
  if (auto s = settings->SetGlobal(key, value); !s) {
    applog::Printf("settings: set global {} failed: {}", Quote(key), s.error().text);
  }
}

}  // namespace karvex::app
