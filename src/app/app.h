// App, made once by the process entry, holds the storage core and is the
// switchboard of the subsystems: services of their own packages that App
// makes, plugs into each other (app_<topic>.cpp) and starts and stops from
// its lifecycle slots. Start-up ends before the page exists, so what it sets
// is read without a lock; fields that change later are atomic or guarded.
#pragma once

#include "app/close.h"
#include "app/logbook_hooks.h"
#include "interchange/adiffiles/service.h"
#include "cluster/alerts/service.h"
#include "audio/cw/decoder/service.h"
#include "audio/cw/keyer/service.h"
#include "station/service/service.h"
#include "core/autostart/service.h"
#include "awards/service/service.h"
#include "core/backup/service.h"
#include "core/changelog/service.h"
#include "interchange/contest/service.h"
#include "audio/service/service.h"
#include "rig/cat/share.h"
#include "refdata/dxcc/service.h"
#include "online/email/service.h"
#include "online/logbooks/service.h"
#include "core/lifecycle/lifecycle.h"
#include "cluster/spots/service.h"
#include "cluster/nets/service.h"
#include "core/outbox/service.h"
#include "awards/pota/service.h"
#include "qslcard/service.h"
#include "core/profile/service/service.h"
#include "logbook/open/open_logbook.h"
#include "logbook/service/service.h"
#include "refdata/lists/service.h"
#include "core/secret/service.h"
#include "core/storage/service.h"
#include "core/tasks/tasks.h"
#include "cluster/team/service.h"
#include "core/telemetry/service.h"
#include "core/update/service.h"
#include "core/window/service.h"
#include "refdata/uls/service.h"

namespace karvex::app {

// StartupStatus tells the page whether start-up ran to its end.
struct StartupStatus {
  bool ok = false;
  std::string err;
  std::string db_path;
};
void to_json(nlohmann::json& j, const StartupStatus& s);

class App {
 public:
  App();                                     // data folder "data" beside the executable
  explicit App(std::string dataDirOverride);  // tests give their own
  ~App();  // background work still running ends before anything it uses goes
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Hooks of the window shell, in its order. Only a failure with the
  // data folder or the settings database stops start-up (startupErr).
  void Startup(shell::Window& window);
  void DomReady(shell::Window& window);
  bool BeforeClose();  // true keeps the window open
  void Shutdown();     // no event is sent afterwards
  void RegisterOperations(bridge::OperationTable& table);
  // ---- Page operations of the application shell (app_shell_ops.cpp).
  StartupStatus GetStartupStatus() const;
  void LogUIError(const std::string& source, const std::string& message, const std::string& stack);
  std::string GetDataDir() const { return dataDir; }
  // ---- Station profiles, their sections and operating tree (app_profiles.cpp).
  std::shared_ptr<profilesvc::Service> profileSvc;
  std::string profileScope();
  void applyQSLDefaults(qso::QSO& q);

  // The Database section of the preferences (app_database.cpp wires it).
  std::shared_ptr<storage::Service> databaseSvc;
  // The logbook in use: its handle, store, backend and shared name, the
  // connection of the start and the switch (app_logbook.cpp wires it).
  std::shared_ptr<logbook::OpenLogbook> openLogbook;
  // openInFileManager starts the file manager on a folder without waiting.
  Status openInFileManager(const std::string& folder);

  // Emit sends a page event; nothing is sent while there is no window context.
  void Emit(const std::string& name, const nlohmann::json& payload = nullptr);
  // Write one profile or global setting, only logging a failure.
  void setSetting(const std::string& key, const std::string& value);
  void setSettingGlobal(const std::string& key, const std::string& value);

  std::shared_ptr<window::Service> windowSvc;  // window and page shell (app_window.cpp)
  std::shared_ptr<secret::Service> secretSvc;  // saved passwords (app_secret.cpp)

  // ---- Shell and storage core. The window context is kept by Startup, and
  // every event and window call goes through it; the shell attaches its
  // emitter to the events.
  std::atomic<shell::Window*> ctx{nullptr};
  bridge::EventSink events;
  std::string dataDir;
  std::string dbPath;
  // The settings database (always SQLite) and the store over it.
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  // Station profiles and the operating tree, both over the settings database.
  std::shared_ptr<profile::Repo> profiles;
  std::shared_ptr<operating::Repo> operating;
  // The shell's file dialogs (none: "no file dialog available"); the file
  // manager and the browser, empty: the desktop's. Tests replace them.
  std::shared_ptr<dialogs::Dialogs> dialogs;
  std::function<Status(const std::string& folder)> fileManager;
  std::function<Status(const std::string& address)> webBrowser;
  std::string startupErr;
  std::string startupProfile;  // from the command line
  std::atomic<bool> settingsScoped{false};  // to the start profile
  std::atomic<bool> shuttingDown{false};    // the close sequence has begun
  // For tests; false under the browser shell, which has no window placement.
  window::ScreenBounds screenBounds = screen::virtualScreenBounds;
  bool windowPlacement = true;

  // ---- The subsystems' services, each wired by app_<topic>.cpp.
  std::shared_ptr<outbox::Service> outboxSvc;  // app_offline.cpp
  void startOutbox();  // once the logbook and its store exist
  std::shared_ptr<logbook::Service> logbook;
  std::shared_ptr<alerts::Service> alerts;
  std::shared_ptr<keyer::Service> keyer;
  std::shared_ptr<cw::Service> cwDecoder;  // reads rig control, so goes before it
  std::shared_ptr<netctl::Service> nets;
  std::shared_ptr<email::Service> email;
  // The e-mail subsystem as the program's other mails see it; tests replace it.
  std::shared_ptr<alerts::Mailer> mailer = std::make_shared<alerts::Mailer>();
  LogbookHooks hooks;  // what logging contacts asks of the subsystems around the log
  // The logbook insert's clock; tests drive it.
  std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
  tasks::TaskPool tasks;  // work started by operations, drained at close
  std::shared_ptr<backup::Service> backupSvc;

  // ---- Close sequence (app_close.cpp): the backup step, then the uploads.
  std::vector<ShutdownStep> plannedShutdownSteps();
  void runShutdownTasks(std::vector<ShutdownStep> steps);
  CloseUploads closeUploads;  // empty until the online logbooks are wired in
  std::function<void(std::chrono::milliseconds)> closeSleep;  // the pause before the quit

  // ---- The program's own upkeep (app_program.cpp).
  std::shared_ptr<update::Service> update;
  std::shared_ptr<telemetry::Service> telemetry;
  std::shared_ptr<autostart::Service> autostart;
  std::shared_ptr<changelog::Service> changelog;
  std::filesystem::path httpCaFile;  // CAs in place of the system's (tests)
  // ---- The country file (app_reference.cpp). A contact logged during its
  // first load waits countryFileWait, else gets its entity once it is there.
  std::shared_ptr<dxcc::Service> countryFile = std::make_shared<dxcc::Service>();
  std::optional<dxcc::ManagerOptions> countryFileOptions;
  void startCountryFile();
  std::chrono::milliseconds countryFileWait{std::chrono::seconds(4)};

  // ---- Start-up slots in blocks A to D, stops at close, background tasks.
  lifecycle::Subsystems subsystems;
  lifecycle::Background background;
  std::unique_ptr<cat::Service> catService;  // rig control (app_cat.cpp)
  std::shared_ptr<cat::RigSharing> rigSharing;  // after catService, so goes first
  std::shared_ptr<station::Service> station;  // accessories (app_station.cpp)
  // ---- Audio (app_audio.cpp): the manager, read by rig control's reloads
  // on other threads, and the toast its notices go to, held weakly.
  std::atomic<std::shared_ptr<audio::Manager>> audioMgr;
  std::shared_ptr<audiosvc::Service> audioSvc;
  std::shared_ptr<std::function<void(const std::string&)>> audioToast_;
  void pointAudioHooks();
  std::shared_ptr<cat::RxAudioMonitor> rxAudioMonitor();
  // restartAsync runs a restart as a background task, logging one over 2 s.
  void restartAsync(const std::string& name, std::function<void()> restart);
  // ---- Reference data and the services around the log.
  std::shared_ptr<refdata::Service> refdata;      // app_refdata.cpp
  std::shared_ptr<reflists::Service> refLists;    // app_reflists.cpp
  std::shared_ptr<pota::Service> pota;            // app_pota.cpp
  std::shared_ptr<qslcard::Service> qslDesigner;  // app_qsl_designer.cpp
  std::shared_ptr<contest::Service> contest;      // app_contest.cpp
  std::shared_ptr<extsvc::AppService> extsvc;     // app_extsvc.cpp
  std::string activeCallsign();  // trimmed and upper-cased; "" when unknown
  std::shared_ptr<uls::Service> uls;  // app_uls.cpp
  void enrichFromULS(lookup::Result& r, std::string_view asked) const;  // state, county, locator
  std::function<std::set<std::string>()> usCountyKeys;  // unset: the repair only adds locators
  std::shared_ptr<awards::Service> awards;  // app_awards.cpp
  std::shared_ptr<udp::Service> udpLinks = std::make_shared<udp::Service>();
  std::shared_ptr<adiffiles::Service> adifFiles;  // app_adif.cpp
  std::function<std::chrono::system_clock::time_point()> exportClock;  // award bundles' export
  std::shared_ptr<team::Service> team;  // app_team.cpp
  // Live spots (app_cluster.cpp), after everything the sessions' callbacks
  // reach, so the manager stops its sessions before those go.
  std::shared_ptr<livespots::Service> liveSpots;

 private:
  void stopStartup(std::string err);  // ends start-up with one of its fatal errors
  // The settings store over the settings database start-up opened, with
  // the saved passwords' keyring (app_storage.cpp).
  void openSettingsStore();
  void openProfiles();

  std::optional<std::string> dataDirOverride_;

  // The wiring of each subsystem, run by the constructors (app_subsystems.cpp).
  void wireSubsystems();
  void wireProfiles();
  void wireLogbook();
  void wireOpenLogbook();
  void wireDatabase();
  void wireWindow();
  void wireSecrets();
  void wireOutbox();
  void wireBackup();
  void wireReferenceData();
  void wireUDP();
  void wireProgram();
  void wireADIFFiles();
  void wireCAT();
  void wireReferenceLists();
  void wireULS();
  void wireAwards();
  void wirePOTA();
  void wireQSLDesigner();
  void wireContest();
  void wireExtsvc();
  void wireAlerts();
  void wireKeyer();
  void wireCW();
  void wireNets();
  void wireEmail();
  void wireStation();
  void wireAudio();
  void wireCluster();
  void wireTeam();
  // A global setting set by whoever ships the program, else the build's.
  std::string programSetting(std::string_view key, std::string_view builtDefault);
  std::jthread closeTask_;  // the close steps, joined when the App goes
};

}  // namespace karvex::app
