// App is the application object: made once by the process entry, it holds
// the storage core (settings, profiles, the logbook in use, the outbox) for
// the whole run and is the switchboard of the subsystems. Each subsystem is
// a service in its own package that owns its state and threads and
// registers its own page operations; App makes them, plugs them into the
// logbook's seams and starts and stops them from its lifecycle slots
// (app_<topic>.cpp holds the wiring of one).
//
// Threads: the hooks run on the window shell's threads, page operations on
// its call threads once the page has loaded. Start-up runs to its end before
// the page exists, so the fields it sets are read without a lock afterwards;
// fields that change later are atomic or guarded where they are declared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/close.h"
#include "app/logbook_hooks.h"
#include "core/db/mysql.h"
#include "interchange/adiffiles/service.h"
#include "cluster/alerts/mail_hooks.h"
#include "cluster/alerts/service.h"
#include "audio/cw/decoder/service.h"
#include "audio/cw/keyer/service.h"
#include "station/service/service.h"
#include "core/autostart/service.h"
#include "awards/service/service.h"
#include "core/backup/backup.h"
#include "core/backup/service.h"
#include "core/changelog/service.h"
#include "interchange/contest/service.h"
#include "core/bridge/bridge.h"
#include "audio/engine/manager.h"
#include "audio/service/service.h"
#include "rig/cat/service.h"
#include "rig/cat/share.h"
#include "core/db/db.h"
#include "refdata/dxcc/service.h"
#include "online/email/service.h"
#include "online/logbooks/service.h"
#include "core/lifecycle/lifecycle.h"
#include "cluster/spots/service.h"
#include "cluster/nets/service.h"
#include "core/outbox/offlineq.h"
#include "core/outbox/service.h"
#include "core/operating/operating.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/shell.h"
#include "awards/pota/service.h"
#include "qslcard/service.h"
#include "core/profile/profile.h"
#include "core/profile/service/service.h"
#include "logbook/open/open_logbook.h"
#include "logbook/qso/duplicates.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/worked_before.h"
#include "logbook/service/service.h"
#include "refdata/service/service.h"
#include "refdata/lists/service.h"
#include "core/secret/keyring.h"
#include "core/settings/store.h"
#include "core/storage/service.h"
#include "core/tasks/tasks.h"
#include "cluster/team/service.h"
#include "core/telemetry/service.h"
#include "core/update/service.h"
#include "core/window/service.h"
#include "interchange/udp/service.h"
#include "refdata/uls/service.h"
#include "logbook/worked/worked.h"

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
  // The data folder is "data" beside the executable; tests give their own.
  App();
  explicit App(std::string dataDirOverride);
  // Background work still running ends before anything it uses goes.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Hooks of the window shell, in the order it calls them.

  // Startup keeps the window context and makes everything the program runs
  // on. Only a failure with the data folder or the settings database stops
  // it; that failure is kept in startupErr for the page.
  void Startup(shell::Window& window);
  // DomReady puts the window back where it was saved and shows it.
  void DomReady(shell::Window& window);
  // BeforeClose: true keeps the window open.
  bool BeforeClose();
  // Shutdown stops what start-up started; no event is sent afterwards.
  void Shutdown();

  // RegisterOperations adds every page operation to the table.
  void RegisterOperations(bridge::OperationTable& table);

  // ---- Page operations of the application shell.

  StartupStatus GetStartupStatus() const;
  // LogUIError logs an error the page caught: "ui <source>: <message>", then
  // "ui stack: <stack>" when there is one.
  void LogUIError(const std::string& source, const std::string& message, const std::string& stack);
  std::string GetDataDir() const { return dataDir; }

  // ---- Station profiles, their settings sections and operating tree, and
  // the operator's position (app_profiles.cpp wires the service).
  std::shared_ptr<profilesvc::Service> profileSvc;
  // The profile scope and the QSL defaults as the logging of contacts and
  // the online services read them.
  std::string profileScope();
  void applyQSLDefaults(qso::QSO& q);

  // ---- The logbook in use (app_logbook.cpp) and the Database section
  // of the preferences (app_database.cpp wires its service).
  std::shared_ptr<storage::Service> databaseSvc;

  // The logbook in use: its handle, store, backend and shared name, the
  // connection of the start and the switch (app_logbook.cpp wires it).
  std::shared_ptr<logbook::OpenLogbook> openLogbook;
  // openInFileManager starts the file manager on a folder without waiting.
  Status openInFileManager(const std::string& folder);

  // ---- Passphrase protection of the saved passwords (app_secret.cpp). Each
  // fails with "not initialized" when start-up made no settings store.

  // GetSecretStatus: both fields false without a settings store.
  secret::SecretStatus GetSecretStatus();
  Status UnlockSecrets(const std::string& passphrase);
  Status SetPassphrase(const std::string& passphrase);
  Status RemovePassphrase(const std::string& passphrase);

  // ---- Page shell and page preferences (app_ui_ops.cpp).

  // GetUIPref and SetUIPref read and write the page's preference "ui." +
  // name of the active profile; both fail with "settings store not ready"
  // until start-up has scoped the settings store.
  Result<std::string> GetUIPref(const std::string& name);
  Status SetUIPref(const std::string& name, const std::string& value);
  // SetCompactMode switches the small always-on-top strip on or off,
  // remembering and restoring the window's placement; nothing happens without
  // a window context.
  void SetCompactMode(bool on);
  // QuitApp asks the window shell to quit (the close sequence runs first).
  void QuitApp();
  // RestartApp starts a new copy of the executable with "--restart" and
  // `restartArgs`, which waits for this one to let go of the single-instance
  // guard, then quits. Errors: "locate
  // executable: <cause>", "relaunch Karvex: <cause>" (the program keeps
  // running).
  Status RestartApp();
  // LastServePort: the browser shell's port of the last run, 0 when none is
  // known (no settings store). RememberServePort keeps the port of this run.
  int LastServePort();
  void RememberServePort(int port);

  // ---- Helpers for the rest of the core.

  // Emit sends a page event; nothing is sent while there is no window context.
  void Emit(const std::string& name, const nlohmann::json& payload = nullptr);
  // PresentWindow brings the window to the front (asked by a second start);
  // nothing happens before the page has loaded and the window was shown.
  void PresentWindow();

  // setSetting and setSettingGlobal write one profile or global setting and
  // only log a failure; nothing happens before the store exists.
  void setSetting(const std::string& key, const std::string& value);
  void setSettingGlobal(const std::string& key, const std::string& value);

  // The window's placement across runs (app_window.cpp wires the service).
  std::shared_ptr<window::Service> windowSvc;

  // ---- Shell, storage core and logbook.

  // The window context, kept by Startup; every page event and window call
  // goes through it. Empty before Startup and after Shutdown.
  std::atomic<shell::Window*> ctx{nullptr};
  // The page side of events; the shell attaches its emitter.
  bridge::EventSink events;

  std::string dataDir;
  std::string dbPath;
  // The settings database (always SQLite) and the store over it.
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  // The passphrase and the cipher installed in the settings store.
  std::shared_ptr<secret::Keyring> secrets;
  // Station profiles and the operating tree, both over the settings database.
  std::shared_ptr<profile::Repo> profiles;
  std::shared_ptr<operating::Repo> operating;
  // The file dialogs of the window shell in use; without them the pickers
  // fail with "no file dialog available".
  std::shared_ptr<dialogs::Dialogs> dialogs;
  // Starts the file manager; empty: the desktop's (dialogs::OpenFolder).
  std::function<Status(const std::string& folder)> fileManager;
  // Opens a web address in the system's browser; empty: the desktop's
  // (dialogs::OpenInBrowser). Tests replace it.
  std::function<Status(const std::string& address)> webBrowser;
  std::string startupErr;
  std::string startupProfile;  // from the command line
  // True once the settings are scoped to the start profile.
  std::atomic<bool> settingsScoped{false};
  // The close sequence has begun.
  std::atomic<bool> shuttingDown{false};

  // Compact window mode and the placement to return to.
  std::atomic<bool> compact{false};
  int preCompactW = 0;
  int preCompactH = 0;
  int preCompactX = 0;
  int preCompactY = 0;
  bool preCompactMax = false;
  bool preCompactValid = false;

  // Virtual screen bounds, replaceable for tests.
  window::ScreenBounds screenBounds = screen::virtualScreenBounds;
  // False under the browser shell: it has no window whose placement could
  // be saved or restored, and must not overwrite the desktop window's.
  bool windowPlacement = true;
  // Finds the running executable for a restart; empty: executablePath().
  std::function<Result<std::string>()> locateExecutable;
  // Command-line options a restart passes on (the shell and its port).
  std::vector<std::string> restartArgs;

  // ---- Outbox of a shared logbook (app_offline.cpp wires the service).
  std::shared_ptr<outbox::Service> outboxSvc;
  // startOutbox plugs the outbox into the logging of contacts and starts it;
  // start-up calls it once the logbook and its store exist.
  void startOutbox();

  // ---- The logbook core (app_logbook.cpp wires it): logging, the page
  // operations on contacts, statistics, bulk edits and the worked set.
  std::shared_ptr<logbook::Service> logbook;

  // ---- Spot alerts (app_alerts.cpp): the rule store, the test of live
  // spots and the alert dialog's operations.
  void wireAlerts();
  std::shared_ptr<alerts::Service> alerts;
  // ---- CW keyer (app_keyer.cpp): the keyer Manager made at its start-up
  // slot and disconnected at close, its settings and operations.
  void wireKeyer();
  std::shared_ptr<keyer::Service> keyer;
  // ---- CW decoder (app_cw.cpp): the decoder runs on the receive audio;
  // it reads rig control's FlexRadio state, so it goes before rig control.
  void wireCW();
  std::shared_ptr<cw::Service> cwDecoder;
  // ---- Net control (app_netctl.cpp).

  // wireNets makes the service and opens "nets.json" at its start-up slot.
  void wireNets();
  std::shared_ptr<netctl::Service> nets;

  // ---- E-mail (app_email.cpp): the SMTP settings, the program's own mails
  // and the one sending path of every mail.
  void wireEmail();
  std::shared_ptr<email::Service> email;
  // The e-mail subsystem as the program's other mails see it (wireEmail
  // plugs the service in; tests may put their own).
  std::shared_ptr<alerts::Mailer> mailer = std::make_shared<alerts::Mailer>();
  // What logging and editing contacts ask of the subsystems around the log.
  LogbookHooks hooks;
  // Times the logbook insert; tests drive it.
  std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
  // Background work started by operations; the close sequence drains it.
  tasks::TaskPool tasks;

  // ---- Backups of the active profile (app_backup.cpp wires the service).
  std::shared_ptr<backup::Service> backupSvc;

  // ---- Close sequence (app_close.cpp).

  // plannedShutdownSteps: the backup step, then the upload step, each when
  // there is something to do.
  std::vector<ShutdownStep> plannedShutdownSteps();
  // runShutdownTasks runs the steps with "shutdown:start", "shutdown:update"
  // and "shutdown:done", stops rig control and the relay drivers, waits
  // 600 ms and asks the window shell to quit.
  void runShutdownTasks(std::vector<ShutdownStep> steps);
  // The uploads that wait for the close; empty until the online logbooks
  // are wired in.
  CloseUploads closeUploads;
  // The pause before the quit; empty: a real sleep. Tests record it.
  std::function<void(std::chrono::milliseconds)> closeSleep;

  // ---- Program update (app_program.cpp): the release check and the install
  // of the release it found.
  std::shared_ptr<update::Service> update;
  // A PEM file of trusted CAs for the outside services in place of the
  // system's store; tests set it.
  std::filesystem::path httpCaFile;

  // ---- Usage heartbeat (app_program.cpp): its switch and the day's run.
  std::shared_ptr<telemetry::Service> telemetry;

  // ---- Programs launched at start (app_program.cpp): the active profile's
  // companion programs.
  std::shared_ptr<autostart::Service> autostart;

  // ---- Change log (app_program.cpp).
  std::shared_ptr<changelog::Service> changelog;
  // ---- Callsign and reference data (app_reference.cpp).
  // The country file: made with the App so its page operations exist from
  // the start; its manager is made in the CountryFile slot.
  std::shared_ptr<dxcc::Service> countryFile = std::make_shared<dxcc::Service>();
  // Where the country file comes from; empty: the publisher of the global
  // setting "dxcc.publisher_url", else the built-in one. Tests set it
  // before start-up.
  std::optional<dxcc::ManagerOptions> countryFileOptions;
  // startCountryFile makes the country-file manager in the data folder,
  // plugs it into the logging of contacts and starts its load task.
  void startCountryFile();
  // How long a contact logged while the country file's first load is under
  // way waits for it before it is stored without its entity, which is then
  // filled in once the file is there. Tests shorten it.
  std::chrono::milliseconds countryFileWait{std::chrono::seconds(4)};

  // ---- The other subsystems (app_subsystems.cpp): their start-up slots in
  // blocks A to D and their stops at close, and the background tasks.
  lifecycle::Subsystems subsystems;
  lifecycle::Background background;
  // Rig control (app_cat.cpp): the one rig-control manager, made in its
  // start-up slot, the CAT settings and the driver they choose, the
  // rig-state fan-out and the rig page operations. The station accessories
  // plug their hooks in with catService->SetHooks, the network radios their
  // drivers with catService->SetDriverMaker.
  std::unique_ptr<cat::Service> catService;
  // Rig sharing (app_cat.cpp): the rig-sharing server over the manager,
  // replaced by every reload of the CAT settings and stopped at shutdown
  // before rig control. After catService, so it goes first.
  std::shared_ptr<cat::RigSharing> rigSharing;
  // The station accessories (app_station.cpp): amplifiers, antenna switch and
  // tuner, rotator, motorised antenna and relay boards, made with rig
  // control (whose hooks they answer) and started in their slots.
  std::shared_ptr<station::Service> station;
  void wireStation();

  // ---- Audio (app_audio.cpp): the audio package's log and notice hooks,
  // set right after the log opens; the audio manager, made at its start-up
  // slot (read by rig control's reloads on other threads, so held
  // atomically); and the receive monitor rig control plays a networked
  // radio's audio through.
  std::atomic<std::shared_ptr<audio::Manager>> audioMgr;
  // The audio settings, the QSO recorder made at the same slot and stopped
  // at close, and the recording filed with each logged contact.
  std::shared_ptr<audiosvc::Service> audioSvc;
  // The toast the audio notices go to; the package's hook holds it weakly,
  // so a notice after this App is gone goes nowhere.
  std::shared_ptr<std::function<void(const std::string&)>> audioToast_;
  void pointAudioHooks();
  void wireAudio();
  std::shared_ptr<cat::RxAudioMonitor> rxAudioMonitor();
  // restartAsync runs a restart of a manager or device client as a
  // background task and logs "<name>: restart took <time> (device slow to
  // release/connect)" when it took more than 2 s (timed with steadyNow).
  void restartAsync(const std::string& name, std::function<void()> restart);

  // ---- Callsign and reference data (app_refdata.cpp): the country file in
  // use, the Club Log exceptions, the callsign lookup and the derived fields
  // of new contacts, with their page operations. Made with the App; its
  // parts join at their start-up slots. The country file's manager hands
  // its resolution in with refdata->SetCountryFile.
  std::shared_ptr<refdata::Service> refdata;

  // ---- Downloaded reference lists (app_reflists.cpp): the most-wanted
  // ranking, the LoTW users, the super-check-partial list and the solar
  // conditions, with their page operations. Made with the App; each
  // manager joins at its start-up slot.
  std::shared_ptr<reflists::Service> refLists;
  // ---- Parks on the Air (app_pota.cpp): the activator cache, made at its
  // start-up slot (absent until then), the token and the hunter-log sync,
  // with their page operations. Made by wirePOTA.
  std::shared_ptr<pota::Service> pota;
  // ---- QSL card designer (app_qsl_designer.cpp): the card template store,
  // made over the settings database at its start-up slot, and the QSL
  // folder. Made by wireQSLDesigner.
  std::shared_ptr<qslcard::Service> qslDesigner;
  // ---- Cabrillo export and the contest view (app_contest.cpp), with their
  // page operations. Made by wireContest.
  std::shared_ptr<contest::Service> contest;
  // ---- Online logbooks (app_extsvc.cpp): the accounts, the upload manager
  // made at its start-up slot and the hook the logging paths feed. Made by
  // wireExtsvc.
  std::shared_ptr<extsvc::AppService> extsvc;
  // activeCallsign: the active profile's callsign, trimmed and upper-cased;
  // "" without a profile store or when the active profile cannot be read.
  std::string activeCallsign();

  // ---- US county table (app_uls.cpp): "uls.db" opened at its start-up
  // slot, the county fill of logged contacts and lookups, and its page
  // operations. Made by wireULS before the reference data's hooks.
  std::shared_ptr<uls::Service> uls;
  // enrichFromULS fills state, county and locator of a lookup answer.
  void enrichFromULS(lookup::Result& r, std::string_view asked) const;
  // usCountyKeys gives the valid US county keys (the county award's
  // reference codes); set by wireAwards from the built-in county
  // table. While unset the county repair can only add locators.
  std::function<std::set<std::string>()> usCountyKeys;

  // ---- Awards (app_awards.cpp wires them): definitions, bundles and the
  // awards folder, reference lists, award tables and the contacts' labels.
  std::shared_ptr<awards::Service> awards;

  // ---- UDP links to other station programs (app_udp.cpp).

  // The links' store, listeners and sends; its operations answer "db not
  // initialized" until start-up opened it over the settings database.
  std::shared_ptr<udp::Service> udpLinks = std::make_shared<udp::Service>();
  // ---- ADIF files and contacts from other programs (app_adif.cpp): the
  // import and exports, the field catalogue, the file monitor and the
  // consumer of the links' events, made with the App.
  std::shared_ptr<adiffiles::Service> adifFiles;
  // The clock of the award bundles' export time; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> exportClock;

  // ---- Team chat and live on-air status of a shared logbook (app_team.cpp).
  std::shared_ptr<team::Service> team;
  // ---- Live spots (app_cluster.cpp): the cluster sessions' queue and its
  // one worker, the cluster manager, the saved servers and their page
  // operations, the worked status of spots.
  // Declared after everything the sessions' callbacks reach, so the manager
  // stops its sessions before those go.
  // wireCluster makes the service and fills the Cluster and ClusterConnect slots.
  void wireCluster();
  std::shared_ptr<livespots::Service> liveSpots;

 private:
  // Ends start-up with one of its fatal errors.
  void stopStartup(std::string err);
  // The settings store over the settings database start-up opened, with
  // the saved passwords' keyring (app_storage.cpp).
  void openSettingsStore();
  // Profiles at start-up (app_profiles.cpp): the store, a default profile,
  // the start profile named on the command line, the settings scoped to it.
  void wireProfiles();
  // The Database section's service (app_database.cpp).
  void wireDatabase();
  // The window placement's service (app_window.cpp).
  void wireWindow();
  // The outbox's service (app_offline.cpp).
  void wireOutbox();
  // The backups' service (app_backup.cpp).
  void wireBackup();
  void openProfiles();
  // Secrets (app_secret.cpp): the sensitive-name test and the keyring, made
  // with the store; the store's move to another profile, which keeps the
  // installed cipher only where it opens that profile's verifier; the
  // page's changes, run one at a time with the profile switches, and the
  // rereading of the sensitive settings after them.
  void openSecrets();
  void switchSettingsProfile(std::int64_t id);
  Status changeSecrets(const std::function<Status()>& change);
  void reloadAfterSecretChange();

  std::optional<std::string> dataDirOverride_;
  std::atomic<bool> windowShown_{false};

  // Subsystems fill their slots (app_subsystems.cpp); run by the constructors.
  void wireSubsystems();
  // The logbook core's service over the logbook in use, and the logbook in
  // use itself; run by wireSubsystems.
  void wireLogbook();
  void wireOpenLogbook();
  // The reference data's service, its hooks into the logging of contacts
  // and its slots (app_refdata.cpp); run by wireSubsystems.
  void wireReferenceData();
  void wireUDP();
  // The program's own upkeep: update, heartbeat, companion programs and
  // change log (app_program.cpp).
  void wireProgram();
  // The ADIF files' service and the ADIF monitor's task (app_adif.cpp).
  void wireADIFFiles();
  void wireCAT();
  void wireReferenceLists();
  void wireULS();
  void wireAwards();
  void wirePOTA();
  void wireQSLDesigner();
  void wireContest();
  void wireExtsvc();
  // programSetting: a global setting set by whoever ships the program (an
  // outside service's address or key); the build's default when unset.
  std::string programSetting(std::string_view key, std::string_view builtDefault);
  // The close steps' thread, joined when the App goes.
  std::jthread closeTask_;
  // Team chat and live status (app_team.cpp).
  void wireTeam();
};

}  // namespace karvex::app
