// The companion programs of the active profile: the list the preferences
// edit, the manual launch, and the launch at start.
#include "core/autostart/service.h"

#include <algorithm>

#include "platform/process/process.h"

namespace karvex::autostart {

namespace {

Status SpawnCompanion(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  // A session of its own: the companion outlives the logbook and is reaped
  // when it ends while the logbook runs on.
  return process::Spawn(path, args, {.dir = dir, .newSession = true, .reap = true});
}

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// Asked for on each call and not kept, so a store made after this service is still found.
std::shared_ptr<settings::Store> Service::store() const { return deps_.settings ? deps_.settings() : nullptr; }

std::set<std::string> Service::runningNow() const {
  auto names = process::RunningProcessNames();
  if (!names) {
    if (deps_.log) deps_.log("autostart: tasklist failed: " + names.error().text);
    // With no names to compare, no entry counts as running and the launch goes ahead.
    return {};
  }
  return *names;
}

// Read at each launch, so a spawner set after construction or registration takes effect.
Spawner Service::spawner() const { return spawnProgram ? spawnProgram : SpawnCompanion; }

Result<std::vector<Program>> Service::GetAutostartPrograms() {
  std::shared_ptr<settings::Store> s = store();
  if (!s) return std::vector<Program>{};
  auto stored = s->Get(kProgramsKey);
  // A failed read is answered like an empty list, so this method returns no error of its own.
  if (!stored) return std::vector<Program>{};
  return ParseList(*stored);
}

Status Service::SaveAutostartPrograms(const std::vector<Program>& list) {
  std::shared_ptr<settings::Store> s = store();
  // Unlike reading, saving without a store is an error; otherwise the edit would be lost
  // unnoticed.
  if (!s) return Fail("db not initialized");
  return s->Set(kProgramsKey, EncodeList(list));
}

Result<std::string> Service::BrowseExecutable() {
  std::shared_ptr<dialogs::Dialogs> d = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!d) return Fail("no file dialog available");
  return d->OpenFile({"Choose a program to launch on startup", "", "",
                      {{"Programs (*.exe;*.bat;*.cmd)", {"*.exe", "*.bat", "*.cmd"}}, {"All files (*.*)", {"*.*"}}}});
}

std::vector<LaunchResult> Service::LaunchAutostartPrograms() {
  auto list = GetAutostartPrograms();
  // Without an enabled entry it returns before the running processes are listed, which also avoids
  // a needless log line if that listing fails.
  if (!list || std::none_of(list->begin(), list->end(), [](const auto& p) { return p.enabled; })) return {};
  return LaunchEnabled(*list, runningNow(), spawner());
}

// Ids are compared exactly and the first match wins. The running names are read only once the
// entry is found, and the checks in Launch apply here too, so a program already running isn't
// started twice.
Result<LaunchResult> Service::LaunchAutostartProgram(const std::string& id) {
  auto list = GetAutostartPrograms();
  if (list) {
    for (const auto& p : *list) {
      if (p.id == id) return Launch(p, runningNow(), spawner());
    }
  }
  return Fail("program " + Quote(id) + " not found");
}

// The callbacks hold a bare pointer to this service, so it must outlive their use and stay at the
// same address.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetAutostartPrograms", [this] { return GetAutostartPrograms(); });
  table.Add(
      "SaveAutostartPrograms", [this](std::vector<Program> list) { return SaveAutostartPrograms(list); },
      bridge::Absent::Refused);
  table.Add("BrowseExecutable", [this] { return BrowseExecutable(); });
  table.Add("LaunchAutostartPrograms", [this] { return LaunchAutostartPrograms(); });
  table.Add("LaunchAutostartProgram", [this](std::string id) { return LaunchAutostartProgram(id); });
}

}  // namespace karvex::autostart
