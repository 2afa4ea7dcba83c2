// The close of the program. The first close request saves the window's
// placement and plans the close steps (today's backup when none was made,
// the uploads that wait for the close); with steps to run, the window is held
// open while they run on a thread of their own and the page shows their
// progress, then the program asks to quit again. The final shutdown stops
// the services and closes both databases.
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

namespace {

constexpr std::string_view kBackupStep = "backup";
constexpr std::string_view kUploadStep = "extsvc-upload";
// The page shows the finished list for this long before the window closes.
constexpr std::chrono::milliseconds kQuitDelay{600};

ShutdownStep pendingStep(std::string_view id, std::string label) {
  ShutdownStep step;
  step.ID = std::string(id);
  step.Label = std::move(label);
  return step;
}

}  // namespace

void to_json(nlohmann::json& j, const ShutdownStep& s) {
  j = nlohmann::json{{"id", s.ID}, {"label", s.Label}, {"status", s.Status}};
  if (!s.Detail.empty()) j["detail"] = s.Detail;
}

bool App::BeforeClose() {
  // Every later request (the sequence's own quit included) closes at once.
  if (shuttingDown.exchange(true)) return false;
  windowSvc->SaveState();
  std::vector<ShutdownStep> steps = plannedShutdownSteps();
  if (steps.empty()) return false;
  closeTask_ = std::jthread([this, steps = std::move(steps)] { runShutdownTasks(steps); });
  return true;
}

std::vector<ShutdownStep> App::plannedShutdownSteps() {
  std::vector<ShutdownStep> steps;
  if (backupSvc->closeBackupPlanned()) steps.push_back(pendingStep(kBackupStep, "Backing up database"));
  if (closeUploads.count) {
    if (std::int64_t waiting = closeUploads.count(); waiting > 0) {
      steps.push_back(pendingStep(kUploadStep, fmt::format("Uploading {} QSO(s) to online logbooks", waiting)));
    }
  }
  return steps;
}

void App::runShutdownTasks(std::vector<ShutdownStep> steps) {
  Emit("shutdown:start", steps);
  for (ShutdownStep& step : steps) {
    step.Status = "running";
    Emit("shutdown:update", steps);

    Status result;
    if (step.ID == kBackupStep) {
      result = backupSvc->runBackupForShutdown();
    } else if (step.ID == kUploadStep && closeUploads.flush) {
      step.Detail = fmt::format("{} uploaded", closeUploads.flush());
    }
    // A failed step does not stop the others or the quit.
    if (result) {
      step.Status = "done";
    } else {
      step.Status = "error";
      step.Detail = result.error().text;
    }
    Emit("shutdown:update", steps);
  }
  Emit("shutdown:done", steps);

  subsystems.StopBeforeQuit();
  if (closeSleep) {
    closeSleep(kQuitDelay);
  } else {
    std::this_thread::sleep_for(kQuitDelay);
  }
  // The shell asks BeforeClose again, which now lets the window close. After
  // the final shutdown there is no window left to ask.
  if (shell::Window* window = ctx.load()) window->Quit();
}

void App::Shutdown() {
  // The shell stopped without a close request reaching BeforeClose: the
  // day's backup is decided here. After the close sequence it already was.
  if (!shuttingDown.load()) backupSvc->maybeShutdownBackup();

  // Label work still queued is left to the next start's backfill, and a
  // recompute that runs stops at its next contact: neither holds the close.
  awards->Stop();
  subsystems.StopAtShutdown();
  outboxSvc->Stop();
  // A country-file download of the page or of start-up ends now, and so do
  // callsign lookups and bulk refreshes still waiting on a service.
  countryFile->Stop();
  // A county table import ends too (its rebuild rolls back).
  uls->Stop();
  refdata->StopLookups();
  // Work that operations started (the follow-up of a logged contact) ends
  // before the databases close; the background loops are told to end.
  tasks.Drain();
  background.RequestStop();

  if (auto logbook = openLogbook->logDb.load(); logbook && logbook != db) logbook->Close();
  if (db) db->Close();

  // The shell's window is gone after this hook: no event may reach it.
  ctx.store(nullptr);
}

}  // namespace karvex::app
