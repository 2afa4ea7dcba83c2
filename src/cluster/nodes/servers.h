// The saved cluster servers: table cluster_servers of the settings database.
// Passwords are sealed before they are written and opened when read, through
// the functions the program gives (the same protection as its other saved
// passwords); a value an older version stored in the clear still opens.
//
// Threads: safe from any thread; the database guards itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cluster/nodes/config.h"
#include "core/db/db.h"

namespace karvex::cluster {

inline constexpr int kDefaultPort = 7300;

// NormalPort keeps a TCP port and turns anything outside 1 to 65535 into 7300.
int NormalPort(int port);
// StampUTC: "2024-05-01T10:00:00.123Z", the form of the table's time columns.
std::string StampUTC(std::chrono::system_clock::time_point t);

// PasswordSeal seals a non-empty password for storage and opens a stored one.
struct PasswordSeal {
  std::function<Result<std::string>(std::string_view clear)> seal;
  std::function<Result<std::string>(std::string_view stored)> open;
  // Whether a stored password cannot be opened now but will be after an
  // unlock (it reads as empty then, with PasswordWaiting set); optional.
  std::function<bool(std::string_view stored)> sealedAway;
};

class ServerStore {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;
  // Log receives a line about a stored password that no longer opens; the
  // line names the server, never the value.
  using Log = std::function<void(const std::string& line)>;
  ServerStore(std::shared_ptr<db::DB> db, PasswordSeal seal, Log log = {}, Now now = {});

  // List: every server by sort_order, then id, with its password opened (a
  // password that does not open reads as empty).
  Result<std::vector<ServerConfig>> List() const;
  // Get: the server of an id. Error: "no saved server with id %d".
  Result<ServerConfig> Get(std::int64_t id) const;
  // Save inserts a server (ID 0) or rewrites the row of its id; a port
  // outside 1 to 65535 is stored as 7300, and an empty password keeps the
  // stored one, or with `clearPassword` removes it. Gives the server as
  // stored, its password opened. Errors: "server name required", "no saved
  // server with id %d", the sealing's, the database's unchanged.
  Result<ServerConfig> Save(ServerConfig c, bool clearPassword = false);
  // Delete removes a row; an id without one is no error.
  Status Delete(std::int64_t id);

 private:
  ServerConfig read(const db::Row& row) const;

  std::shared_ptr<db::DB> db_;
  PasswordSeal seal_;
  Log log_;
  Now now_;
};

}  // namespace karvex::cluster
