// The companion programs of the active profile: the list the preferences
// edit, the manual launch, and the launch at start.
#include "app/app.h"
#include "app/app_ops.h"
#include "applog/applog.h"
#include "base/text.h"
#include "platform/process/process.h"

namespace karvex::app {

namespace {

// A failed listing is logged and gives an empty set, so a launch still goes ahead, only without
// knowing what already runs.
std::set<std::string> RunningNow() {
  auto names = process::RunningProcessNames();
  if (!names) {
    applog::Printf("autostart: tasklist failed: {}", names.error().text);
    return {};
  }
  return *names;
}

Status SpawnCompanion(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  // A session of its own: the companion outlives the logbook and is reaped
  // when it ends while the logbook runs on.
  return process::Spawn(path, args, {.dir = dir, .newSession = true, .reap = true});
}

}  // namespace

// A missing store or a failed read gives an empty list, not an error, so the preferences can still
// open. The local shared pointer keeps the store alive during the read.
Result<std::vector<autostart::Program>> App::GetAutostartPrograms() {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return std::vector<autostart::Program>{};
  auto stored = store->Get(autostart::kProgramsKey);
  if (!stored) return std::vector<autostart::Program>{};
  return autostart::ParseList(*stored);
}

// Unlike reading, saving without a store is an error, so the user's edits are not dropped
// silently.
Status App::SaveAutostartPrograms(const std::vector<autostart::Program>& list) {
  std::shared_ptr<settings::Store> store = settings;
  if (!store) return Fail("db not initialized");
  return store->Set(autostart::kProgramsKey, autostart::EncodeList(list));
}

Result<std::string> App::BrowseExecutable() {
  if (!dialogs) return Fail("no file dialog available");
  return dialogs->OpenFile({"Choose a program to launch on startup", "", "",
                            {{"Programs (*.exe;*.bat;*.cmd)", {"*.exe", "*.bat", "*.cmd"}}, {"All files (*.*)", {"*.*"}}}});
}

std::vector<autostart::LaunchResult> App::LaunchAutostartPrograms() {
  auto list = GetAutostartPrograms();
  // Returns before the processes are listed when no program is enabled; none_of is also true for
  // an empty list.
  if (!list || std::none_of(list->begin(), list->end(), [](const auto& p) { return p.enabled; })) return {};
  // When spawnProgram is set, it takes the place of SpawnCompanion, here and in the manual launch.
  return autostart::LaunchEnabled(*list, RunningNow(), spawnProgram ? spawnProgram : SpawnCompanion);
}

// The enabled flag is not checked here, so a program switched off for start-up can still be passed
// to the launch by hand. The first entry with the id is used; an unreadable list ends in the same
// "not found" error as an unknown id.
Result<autostart::LaunchResult> App::LaunchAutostartProgram(const std::string& id) {
  auto list = GetAutostartPrograms();
  if (list) {
    for (const auto& p : *list) {
      if (p.id == id) return autostart::Launch(p, RunningNow(), spawnProgram ? spawnProgram : SpawnCompanion);
    }
  }
  return Fail("program " + Quote(id) + " not found");
}

// The handlers keep a reference to app, so it must outlive every call made through the table.
void registerAutostartOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetAutostartPrograms", [&app] { return app.GetAutostartPrograms(); });
  table.Add("SaveAutostartPrograms",
            [&app](std::vector<autostart::Program> list) { return app.SaveAutostartPrograms(list); });
  table.Add("BrowseExecutable", [&app] { return app.BrowseExecutable(); });
  table.Add("LaunchAutostartPrograms", [&app] { return app.LaunchAutostartPrograms(); });
  table.Add("LaunchAutostartProgram", [&app](std::string id) { return app.LaunchAutostartProgram(id); });
}

}  // namespace karvex::app
