// The release notes for the page: the whole log from the Help menu, and
// what is new since the version the user last ran.
#include "app/app.h"
#include "app/app_ops.h"
#include "app/version.h"
#include "applog/applog.h"

namespace karvex::app {

namespace {

std::vector<changelog::Entry> LoadChangelog() {
  changelog::Decoded d = changelog::Decode(changelog::BuiltIn());
  if (d.error) applog::Printf("changelog: parse failed: {}", *d.error);
  return std::move(d.entries);
}

constexpr std::string_view kLastSeenKey = "changelog.last_seen_version";

}  // namespace

std::vector<changelog::Entry> App::GetChangelog() { return changelog::Visible(LoadChangelog(), kVersion); }

std::vector<changelog::Entry> App::GetWhatsNew() {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return {};
  auto last = store->GetGlobal(kLastSeenKey);
  std::string lastSeen = last ? *last : std::string();
  // Noted before anything is shown, so the notes appear once even when the
  // dialog is never looked at.
  setSettingGlobal(std::string(kLastSeenKey), std::string(kVersion));
  return changelog::WhatsNew(LoadChangelog(), lastSeen, kVersion);
}

void registerChangelogOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetChangelog", [&app] { return app.GetChangelog(); });
  table.Add("GetWhatsNew", [&app] { return app.GetWhatsNew(); });
}

}  // namespace karvex::app
