// The saved cluster servers and the page operations of the cluster: the
// list, the editor's saves, connecting and disconnecting, the typed
// commands and spots (always through the master server, the first enabled
// one in list order), and the automatic connection at start-up.
#include "cluster/spots/service.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "core/settings/waiting.h"

namespace karvex::livespots {

namespace {

// Stored as "1" or "0"; a reader takes anything other than "1" as off.
constexpr std::string_view kAutoConnectKey = "cluster.auto_connect";

std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }
std::unexpected<Error> clusterMissing() { return Fail("cluster not initialized"); }

// Quoting escapes line breaks and quotes, so a server name cannot split a log line. The replace
// handler matters because dump would otherwise throw on a name that is not valid UTF-8.
std::string jsonQuoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// plainDecimal writes a frequency with the fewest digits that read back to
// the same value and never with an exponent, whatever the locale: 14025.5
// stays "14025.5" and 7074 stays "7074", as a node expects them.
std::string plainDecimal(double v) {
  // Fixed notation of a finite double needs at most some 330 characters, so the buffer holds even
  // the extreme values.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

// withoutPassword: what the page may see of a server.
cluster::ServerConfig withoutPassword(cluster::ServerConfig c) {
  c.Password.clear();
  return c;
}

}  // namespace

// serverStore: the table over the settings database, its passwords sealed as
// the settings store seals its sensitive values.
std::optional<cluster::ServerStore> Service::serverStore() {
  // The handles are fetched anew on every call, so each operation works with the store and
  // database open at that moment.
  auto store = deps_.settings ? deps_.settings() : nullptr;
  auto db = deps_.settingsDB ? deps_.settingsDB() : nullptr;
  if (!db || !store) return std::nullopt;
  cluster::PasswordSeal seal{
      [store](std::string_view clear) { return store->SealSecret(clear); },
      [store](std::string_view stored) -> Result<std::string> { return store->OpenSecret(std::string(stored)); },
      [store](std::string_view stored) { return settings::SealedAway(*store, stored); }};
  // The log closure holds this, so the returned store must not outlive the Service.
  return cluster::ServerStore(db, std::move(seal), [this](const std::string& line) { log(line); });
}

// An override such as " k1abc " becomes "K1ABC"; without one the active callsign is used as it
// comes.
std::string Service::resolveClusterLogin(std::string_view loginOverride) {
  if (!loginOverride.empty()) return ToUpperASCII(TrimSpace(loginOverride));
  return deps_.activeCallsign ? deps_.activeCallsign() : "";
}

Result<bool> Service::clusterAutoConnect() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return dbMissing();
  auto v = store->Get(kAutoConnectKey);
  if (!v) return std::unexpected(v.error());
  return *v == "1";
}

// For use inside the Service: the records keep their passwords, which startServer needs. Anything
// going to the page must pass through ListClusterServers or withoutPassword.
Result<std::vector<cluster::ServerConfig>> Service::listClusterServers() {
  auto servers = serverStore();
  if (!servers) return dbMissing();
  return servers->List();
}

void Service::startAllEnabledClusters() {
  auto manager = cluster_;
  if (!manager) return;
  auto list = listClusterServers();
  if (!list) {
    fmt::print(stdout, "Karvex: list cluster servers: {}\n", list.error().text);
    // Redirected output is usually block-buffered, so without the flush the line could appear much
    // later.
    std::fflush(stdout);
    return;
  }
  for (const auto& server : *list) {
    if (server.Enabled) startServer(*manager, server);
  }
}

// Keeps a server either with the manager or in waiting_, not both: the entry is erased before a
// start, and the session is stopped before an entry is made. The mutex covers only the map change
// and is released before the manager or the log is called.
void Service::startServer(cluster::Manager& manager, const cluster::ServerConfig& server) {
  if (!server.PasswordWaiting) {
    {
      std::lock_guard lock(waitingMu_);
      waiting_.erase(server.ID);
    }
    manager.StartServer(server, resolveClusterLogin(server.LoginOverride));
    return;
  }
  // A login without the password the node asks for would be refused, or
  // taken as another user's: the session waits for the unlock instead.
  manager.StopServer(server.ID);
  cluster::ServerStatus waiting;
  waiting.ServerID = server.ID;
  waiting.Name = server.Name;
  waiting.Host = server.Host;
  waiting.Port = server.Port;
  waiting.Error = std::string(settings::kWaitingForUnlock);
  bool first = false;
  {
    std::lock_guard lock(waitingMu_);
    // second is true only for a new key, so repeated attempts while the password stays locked
    // refresh the entry but log once. After forgetWaiting the next wait is logged again.
    first = waiting_.insert_or_assign(server.ID, std::move(waiting)).second;
  }
  if (first) log(fmt::format("cluster: {}: {}", jsonQuoted(server.Name), settings::kWaitingForUnlock));
}

// The ids are copied out and the lock released first, because startServer takes the same
// non-recursive mutex. The servers are then read again, since the records seen earlier had no
// usable password and may have been edited or disabled meanwhile.
void Service::RestartWaitingClusters() {
  auto manager = cluster_;
  if (!manager) return;
  std::vector<std::int64_t> ids;
  {
    std::lock_guard lock(waitingMu_);
    for (const auto& [id, status] : waiting_) ids.push_back(id);
  }
  if (ids.empty()) return;
  auto list = listClusterServers();
  if (!list) return;
  for (const auto& server : *list) {
    if (std::find(ids.begin(), ids.end(), server.ID) != ids.end() && server.Enabled) startServer(*manager, server);
  }
}

void Service::forgetWaiting(std::optional<std::int64_t> id) {
  std::lock_guard lock(waitingMu_);
  if (id) {
    waiting_.erase(*id);
  } else {
    waiting_.clear();
  }
}

// Expects records whose passwords are already in clear text; saving them seals each again through
// the store's present seal. One failure is logged and the remaining servers are still tried.
void Service::resealClusterPasswords(const std::vector<cluster::ServerConfig>& servers) {
  auto store = serverStore();
  if (!store) return;
  for (const auto& server : servers) {
    if (server.Password.empty()) continue;
    if (auto saved = store->Save(server); !saved) {
      log(fmt::format("cluster: reseal the password of server {} failed: {}", jsonQuoted(server.Name),
                      saved.error().text));
    }
  }
}

Result<std::vector<cluster::ServerConfig>> Service::ListClusterServers() {
  auto list = listClusterServers();
  if (!list) return list;
  for (auto& s : *list) s.Password.clear();
  return list;
}

// The save comes first, so a refused one leaves a running session alone. Only then is the old
// session stopped and, if the server is enabled, a new one started with the saved values; saving a
// server as disabled therefore disconnects it. The id is read from the result because the argument
// has been moved from.
Result<cluster::ServerConfig> Service::SaveClusterServer(cluster::ServerConfig server, bool clearPassword) {
  auto servers = serverStore();
  if (!servers) return dbMissing();
  auto saved = servers->Save(std::move(server), clearPassword);
  if (!saved) return saved;
  if (auto manager = cluster_) {
    manager->StopServer(saved->ID);
    forgetWaiting(saved->ID);
    if (saved->Enabled) startServer(*manager, *saved);
  }
  // The password is removed last, as startServer above still needs it.
  return withoutPassword(std::move(*saved));
}

// The session ends before the row goes, so none keeps running for a server that is no longer
// saved. It stays stopped even when the delete fails.
Status Service::DeleteClusterServer(std::int64_t id) {
  auto servers = serverStore();
  if (!servers) return dbMissing();
  if (auto manager = cluster_) manager->StopServer(id);
  forgetWaiting(id);
  return servers->Delete(id);
}

// Only the setting is written; running sessions are neither started nor stopped here.
Status Service::SetClusterAutoConnect(bool on) {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return dbMissing();
  return store->Set(kAutoConnectKey, on ? "1" : "0");
}

Result<bool> Service::GetClusterAutoConnect() { return clusterAutoConnect(); }

// Success means the start was handed on, not that the node answered. A server whose password is
// still locked also gives success and then shows up as waiting in GetClusterStatus.
Status Service::ConnectClusterServer(std::int64_t id) {
  auto manager = cluster_;
  if (!manager) return clusterMissing();
  auto list = listClusterServers();
  if (!list) return std::unexpected(list.error());
  for (const auto& server : *list) {
    if (server.ID != id) continue;
    if (!server.Enabled) return Failf("server {} is disabled — enable it first", jsonQuoted(server.Name));
    startServer(*manager, server);
    return {};
  }
  return Failf("no saved server with id {}", id);
}

// The saved Enabled flag is left as it is, so ConnectAllClusters will start the server again.
Status Service::DisconnectClusterServer(std::int64_t id) {
  auto manager = cluster_;
  if (!manager) return clusterMissing();
  manager->StopServer(id);
  forgetWaiting(id);
  return {};
}

Status Service::ConnectAllClusters() {
  if (!cluster_) return clusterMissing();
  startAllEnabledClusters();
  return {};
}

Status Service::DisconnectAllClusters() {
  auto manager = cluster_;
  if (!manager) return clusterMissing();
  manager->StopAll();
  // nullopt clears every waiting entry, so a later unlock does not bring back servers the user has
  // just disconnected.
  forgetWaiting(std::nullopt);
  return {};
}

// With A disabled and B and C enabled, the text goes to B. If B cannot send, its error is returned
// and C is not tried.
Status Service::SendClusterCommand(const std::string& command) {
  auto manager = cluster_;
  if (!manager) return clusterMissing();
  std::string_view text = TrimSpace(command);
  if (text.empty()) return Fail("empty command");
  auto list = listClusterServers();
  if (!list) return std::unexpected(list.error());
  for (const auto& server : *list) {
    // The master: typed commands go to one node only, whichever else runs.
    if (server.Enabled) return manager->SendCommand(server.ID, text);
  }
  return Fail("no enabled cluster server to send to");
}

// " ja1xyz ", 14025.5 and "up 2" become "DX 14025.5 JA1XYZ up 2"; a blank comment adds nothing,
// not even a trailing space.
Status Service::SendClusterSpot(const std::string& call, double freqKHz, const std::string& comment) {
  std::string dx = ToUpperASCII(TrimSpace(call));
  if (dx.empty()) return Fail("callsign required");
  // NaN fails this test too.
  if (!(freqKHz > 0)) return Fail("invalid frequency");
  const std::string freq = plainDecimal(freqKHz);
  std::string command = fmt::format("DX {} {}", freq, dx);
  if (auto note = TrimSpace(comment); !note.empty()) command += fmt::format(" {}", note);
  log(fmt::format("cluster: send spot — freqKHz={} → command {}", freq, jsonQuoted(command)));
  // Sending through SendClusterCommand applies the same choice of server to spots as to typed
  // commands. The log line above is written first, so it also appears for a spot that could not be
  // sent.
  return SendClusterCommand(command);
}

std::vector<cluster::ServerStatus> Service::GetClusterStatus() {
  auto manager = cluster_;
  // The manager is asked before the lock is taken, so waitingMu_ is not held during its call.
  // Without a manager the list starts empty.
  auto out = manager ? manager->Status() : std::vector<cluster::ServerStatus>{};
  // The sessions that wait for the unlock are listed with why they wait.
  std::lock_guard lock(waitingMu_);
  for (const auto& [id, status] : waiting_) out.push_back(status);
  return out;
}

}  // namespace karvex::livespots
