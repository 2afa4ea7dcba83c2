// The logbook in use: the one open logbook every part of the program logs
// into and reads from (a local SQLite file, a database on a MySQL server,
// or the settings database when there is no logbook file), its backend and
// the name parked contacts carry to find their way back to it. It connects
// a profile's logbook, makes the one of the start, switches to another while
// the program runs and closes the one a switch left once the last run that
// took its store is done (see StoreOver).
//
// Threads: the start's connection runs before the page exists; the readers
// and the switch may then run on any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/profile/profile.h"
#include "core/settings/store.h"
#include "logbook/qso/repo.h"

namespace karvex::logbook {

// The logbook in use as one picture: its handle, its store and its shared
// name (empty: a local file, where nothing is parked).
struct InUse {
  std::shared_ptr<db::DB> handle;
  std::shared_ptr<qso::Repo> repo;
  std::string shared;
};

class OpenLogbook {
 public:
  struct Deps {
    // The data folder, which a profile's relative logbook path is read
    // against, and how a stored path is read (resolvePath).
    std::function<std::string()> dataDir;
    std::function<std::string(const std::string& base, std::string_view stored)> resolve;
    // The settings database, which serves as the logbook when there is no
    // default logbook file; the settings store (the time-outs of server
    // connections) and the profile store. Null before start-up made them.
    std::function<std::shared_ptr<db::DB>()> settingsDB;
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    // The enabled MySQL connection that older versions kept in
    // "config.json" (nullopt: none), and its removal from the file once a
    // profile holds it.
    std::function<std::optional<profile::ProfileDB>()> olderConnection;
    std::function<void()> forgetOlderConnection;
    // Runs background work that the close sequence drains.
    std::function<void(std::function<void()>)> spawn;
    // Told after every switch to another logbook.
    std::function<void()> switched;
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  };

  // A logbook handle, its backend ("sqlite" or "mysql") and, for a logbook
  // on a server, the name that parked contacts carry to find their way back
  // to it ("host:port/database"; empty for a local file).
  struct Logbook {
    std::shared_ptr<db::DB> handle;
    std::string backend;
    std::string shared;
  };

  // The backend of the logbook in use and the last failure to connect a
  // profile's logbook (empty after a success).
  struct BackendState {
    std::string backend;
    std::string error;
  };

  explicit OpenLogbook(Deps deps);

  // useLogbook makes a logbook the one in use: handle, store, backend and
  // shared name change together under stateMu_, so logbookInUse never
  // pairs the store of one logbook with the name of another. The backend
  // dialect and the failure are the caller's.
  void useLogbook(const Logbook& logbook);
  InUse logbookInUse() const;
  BackendState backendState() const;
  // The logbook in use is on a server. The handle in use, not the backend
  // name: a switch replaces both, and the handle is read in one step.
  bool logbookOnMySQL() const;

  // connectLogbook opens a profile's logbook: its MySQL server, its own
  // file, the default logbook, or (no default) the settings database.
  Result<Logbook> connectLogbook(const profile::ProfileDB& conn);
  // mysqlLink: the time-outs of shared-server connections, from the settings.
  db::MySQLLink mysqlLink();
  // adoptBootstrapMySQL gives a profile without a connection the older
  // connection of "config.json", and removes it from the file.
  void adoptBootstrapMySQL(profile::Profile& p);
  // connectStartLogbook: the start profile's logbook and the QSO store over
  // it; a logbook that cannot be opened leaves the settings database in use.
  void connectStartLogbook();
  // switchLogbook makes a profile's logbook the one in use. A failure keeps
  // the previous one, keeps the failure for backendState and still emits
  // "logbook:changed".
  Status switchLogbook(const profile::Profile& p);
  // reconnectSharedLogbook: after a start that fell back to the local
  // logbook because the profile's shared one was unreachable, switches to the
  // shared one once it answers; what runs on it (team chat, live status, the
  // outbox) follows the logbook in use. True when it switched. Any thread.
  bool reconnectSharedLogbook();

  // The start fell back from the profile's shared logbook and no switch
  // has happened since.
  std::atomic<bool> startFellBack{false};
  // The logbook in use and the QSO store over it. A switch replaces them
  // while operations run, so each operation takes the store once
  // (qso.load()) and works on that.
  std::atomic<std::shared_ptr<db::DB>> logDb;
  std::atomic<std::shared_ptr<qso::Repo>> qso;
  // The backend of the logbook in use ("sqlite" or "mysql"), the last
  // failure to connect a profile's logbook and the shared name of the
  // logbook in use (see Logbook), read by page operations on other threads:
  // guarded by stateMu_.
  std::string dbBackend;
  std::string dbBackendErr;
  std::string sharedLogbook;
  // The default logbook file, "logbook.db" beside the settings database;
  // empty when the settings database serves as the logbook. Set by start-up
  // before the page exists.
  std::string logbookPath;

 private:
  void setFailure(std::string failure);

  Deps deps_;
  // One switch at a time; the backend state under its own short lock.
  std::mutex switchMu_;
  mutable std::mutex stateMu_;
  // Set when a switch leaves the logbook in use: its handle is closed as the
  // last holder of its store lets go (see useLogbook). Under stateMu_.
  std::shared_ptr<std::atomic<bool>> left_;
};

}  // namespace karvex::logbook
