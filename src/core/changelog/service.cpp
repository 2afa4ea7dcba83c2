// The release notes for the page: the whole log from the Help menu, and
// what is new since the version the user last ran.
#include "core/changelog/service.h"

#include <string_view>

namespace karvex::changelog {

namespace {
constexpr std::string_view kLastSeenKey = "changelog.last_seen_version";
}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::vector<Entry> Service::load() const {
  Decoded d = Decode(BuiltIn());
  if (d.error && deps_.log) deps_.log("changelog: parse failed: " + *d.error);
  return std::move(d.entries);
}

std::vector<Entry> Service::GetChangelog() { return Visible(load(), deps_.version); }

std::vector<Entry> Service::GetWhatsNew() {
  std::shared_ptr<settings::Store> store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return {};
  auto last = store->GetGlobal(kLastSeenKey);
  std::string lastSeen = last ? *last : std::string();
  // Noted before anything is shown, so the notes appear once even when the
  // dialog is never looked at.
  if (deps_.setGlobal) deps_.setGlobal(std::string(kLastSeenKey), deps_.version);
  return WhatsNew(load(), lastSeen, deps_.version);
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetChangelog", [this] { return GetChangelog(); });
  table.Add("GetWhatsNew", [this] { return GetWhatsNew(); });
}

}  // namespace karvex::changelog
