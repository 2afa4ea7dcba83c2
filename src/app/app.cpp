#include "app/app.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/app_ops.h"
#include "app/paths.h"
#include "app/version.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "rig/cat/catlog.h"
#include "online/logbooks/log.h"
#include "core/files/files.h"
#include "core/storage/bootstrap.h"
#include "core/storage/startup.h"
#include "refdata/lookup/lookup.h"

namespace karvex::app {

namespace {

// Start-up's own diagnostics ("Karvex: …") go to standard output, not to the
// log, and at once: scripts and tests wait for them.
void consoleLine(std::string_view text) {
  fmt::print(stdout, "Karvex: {}\n", text);
  std::fflush(stdout);
}

}  // namespace

void to_json(nlohmann::json& j, const StartupStatus& s) {
  j = nlohmann::json{{"ok", s.ok}, {"err", s.err}, {"db_path", s.db_path}};
}

App::App() { wireSubsystems(); }

App::App(std::string dataDirOverride) : dataDirOverride_(std::move(dataDirOverride)) { wireSubsystems(); }

App::~App() {
  audioToast_.reset();
  // A decoder run emits events and reads rig control until it has ended.
  cwDecoder.reset();
  // The close steps and the background tasks use the fields below.
  if (closeTask_.joinable()) closeTask_.join();
  if (team) team->Stop();  // a delayed publish reads rig control and the logbook
  background.Stop();
  outboxSvc->Stop();
  tasks.Stop();
  // The accessories' tasks and clients, before rig control whose state they read.
  if (station) station->Stop();
  // After the restarts in the pool, so none starts a driver again, and
  // before the fields its poll thread reaches go.
  catService.reset();
}

void App::stopStartup(std::string err) {
  startupErr = std::move(err);
  consoleLine(startupErr);
}

void App::Startup(shell::Window& window) {
  ctx.store(&window);

  // Data folder: found beside the executable and created if missing.
  Result<std::string> dir = dataDirOverride_ ? Result<std::string>(*dataDirOverride_) : userDataDir();
  if (!dir) return stopStartup("cannot resolve data dir: " + dir.error().text);
  if (auto made = files::MkdirAll(*dir, 0755); !made) return stopStartup("cannot create data dir: " + made.error().text);
  dataDir = *dir;

  // Choice of the settings database (the default file, an older name, or
  // the one "config.json" points at), a pending deletion and the database
  // folder.
  storage::BootstrapFile bootstrap(dataDir, {resolvePath, portablePath});
  auto chosen = storage::chooseSettingsDatabase(dataDir, bootstrap.choice(), consoleLine);
  if (!chosen) return stopStartup(chosen.error().text);
  dbPath = std::move(*chosen);

  // Application log. Without it the program still runs, logging to
  // standard error only.
  if (auto log = applog::Init(dataDir); !log) consoleLine("log init: " + log.error().text);

  // The log functions of the packages that keep their own (db, cat, audio,
  // extsvc, lookup) are pointed at the application log here, and the audio
  // notices at a "toast" event, as those packages arrive.
  db::SetLogf([](const std::string& line) { applog::Print(line); });
  cat::SetLogHook([](std::string_view line) { applog::Print(line); });
  lookup::SetLogf([](const std::string& line) { applog::Print(line); });
  extsvc::SetLogf([](const std::string& line) { applog::Print(line); });
  pointAudioHooks();

  auto exe = executablePath();
  applog::Printf("startup: Karvex {} — {}", kVersion, exe ? *exe : std::string());
  applog::Printf("startup: data dir = {}", dataDir);

  // Settings database (opened and migrated), the one-time split of the
  // logbook out of it and the settings store.
  auto opened = storage::openSettingsDatabase(dbPath, consoleLine);
  if (!opened) return stopStartup(opened.error().text);
  db = opened->handle;
  openLogbook->logbookPath = opened->logbookPath;
  openSettingsStore();

  // The profiles with a default one and the start profile, and the settings
  // scoped to it.
  openProfiles();

  // Subsystems that need only the settings: county file, award and card
  // template stores, award definitions.
  subsystems.RunBlock(lifecycle::Block::A);

  // Operating tree.
  operating = std::make_shared<operating::Repo>(db);

  // Subsystems that need the operating tree: UDP links, callsign lookup,
  // rig control.
  subsystems.RunBlock(lifecycle::Block::B);

  // The start profile's logbook (its MySQL server, its own file or the
  // default logbook, falling back to the settings database) and the QSO
  // store, then the first build of the worked set, which the alert rules
  // need.
  openLogbook->connectStartLogbook();
  if (openLogbook->qso.load()) tasks.Submit([this] { logbook->rebuildWorkedIndex(); });

  // Subsystems that need the logbook: award backfill, worked set, ADIF
  // monitor, relay automation, country file.
  subsystems.RunBlock(lifecycle::Block::C);

  // Outbox of QSOs waiting for a shared logbook, and its replay loop.
  startOutbox();

  // Every other subsystem: reference lists, cluster, uploads, keyer,
  // solar, audio, nets, alerts, accessories, launched programs, heartbeat,
  // live status, chat.
  subsystems.RunBlock(lifecycle::Block::D);

  consoleLine("db ready at " + dbPath);
}

void App::DomReady(shell::Window& window) {
  windowSvc->PageLoaded(window);
}

// BeforeClose and Shutdown: app_close.cpp.

void App::RegisterOperations(bridge::OperationTable& table) {
  registerShellOperations(*this, table);
  profileSvc->RegisterOperations(table);
  secretSvc->RegisterOperations(table);
  logbook->RegisterOperations(table);
  outboxSvc->RegisterOperations(table);
  databaseSvc->RegisterOperations(table);
  backupSvc->RegisterOperations(table);
  adifFiles->RegisterOperations(table);
  contest->RegisterOperations(table);
  countryFile->RegisterOperations(table);
  windowSvc->RegisterOperations(table);
  update->RegisterOperations(table);
  telemetry->RegisterOperations(table);
  team->RegisterOperations(table);
  autostart->RegisterOperations(table);
  changelog->RegisterOperations(table);
  catService->RegisterOperations(table);
  refdata->RegisterOperations(table);
  refLists->RegisterOperations(table);
  udpLinks->RegisterOperations(table);
  uls->RegisterOperations(table);
  awards->RegisterOperations(table);
  pota->RegisterOperations(table);
  extsvc->RegisterOperations(table);
  alerts->RegisterOperations(table);
  email->RegisterOperations(table);
  keyer->RegisterOperations(table);
  cwDecoder->RegisterOperations(table);
  audioSvc->RegisterOperations(table);
  liveSpots->RegisterOperations(table);
  nets->RegisterOperations(table);
  qslDesigner->RegisterOperations(table);
  station->RegisterOperations(table);
}

StartupStatus App::GetStartupStatus() const { return {startupErr.empty(), startupErr, dbPath}; }

void App::LogUIError(const std::string& source, const std::string& message, const std::string& stack) {
  std::string msg = Trimmed(message);
  if (msg.empty()) msg = "(no message)";
  applog::Printf("ui {}: {}", Trimmed(source), msg);
  if (std::string st = Trimmed(stack); !st.empty()) applog::Printf("ui stack: {}", st);
}

void App::Emit(const std::string& name, const nlohmann::json& payload) {
  if (ctx.load() == nullptr) return;
  events.Emit(name, payload);
}

}  // namespace karvex::app
