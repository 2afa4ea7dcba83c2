/*
 * Keeps the saved servers in the table cluster_servers, sealing passwords on the way in and
 * opening them on the way out. List and Get turn rows into configs through read, which relies on
 * the column order of kColumns. Save checks and seals before it writes, then returns the row
 * through Get, so the caller sees what is stored.
 */
#include "cluster/nodes/servers.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/text.h"

namespace karvex::cluster {

namespace {

// read fetches by position, so this order and its indexes must change together: password is 5,
// init_commands 6.
constexpr std::string_view kColumns =
    "id, name, host, port, login_override, password, init_commands, enabled, sort_order";

// Escapes line breaks and quotes, so a name cannot split a log line. The replace handler matters
// because dump throws on invalid UTF-8 by default.
std::string jsonQuoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int NormalPort(int port) { return port >= 1 && port <= 65535 ? port : kDefaultPort; }

std::string StampUTC(std::chrono::system_clock::time_point t) {
  // Rounding down keeps the millisecond part from going negative before 1970: -1500 ms gives
  // second -2 and .500.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", secs, (ms - secs).count());
}

ServerStore::ServerStore(std::shared_ptr<db::DB> db, PasswordSeal seal, Log log, Now now)
    : db_(std::move(db)), seal_(std::move(seal)), log_(std::move(log)), now_(std::move(now)) {
  // Only the clock gets a default; the log and the seal functions may stay empty and are tested
  // before use.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

ServerConfig ServerStore::read(const db::Row& row) const {
  ServerConfig c;
  c.ID = row.Int(0);
  c.Name = row.Text(1);
  c.Host = row.Text(2);
  c.Port = static_cast<int>(row.Int(3));
  c.LoginOverride = row.Text(4);
  c.InitCommands = row.Text(6);
  c.Enabled = row.Int(7) == 1;
  c.SortOrder = static_cast<int>(row.Int(8));
  std::string stored = row.Text(5);
  // Asked before opening, so a password that only waits for an unlock leaves no failure in the
  // log. In this case and after a failed opening Password stays empty; without an open function
  // the stored text is taken as it is.
  if (!stored.empty() && seal_.sealedAway && seal_.sealedAway(stored)) {
    c.PasswordWaiting = true;
  } else if (!stored.empty() && seal_.open) {
    auto opened = seal_.open(stored);
    if (opened) {
      c.Password = std::move(*opened);
    } else if (log_) {
      log_(fmt::format("cluster: the saved password of server {} cannot be opened: {}", jsonQuoted(c.Name),
                       opened.error().text));
    }
  } else {
    c.Password = std::move(stored);
  }
  return c;
}

Result<std::vector<ServerConfig>> ServerStore::List() const {
  std::vector<ServerConfig> out;
  auto s = db_->Query(fmt::format("SELECT {} FROM cluster_servers ORDER BY sort_order ASC, id ASC", kColumns), {},
                      [&](const db::Row& row) -> Status {
                        out.push_back(read(row));
                        return {};
                      });
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<ServerConfig> ServerStore::Get(std::int64_t id) const {
  std::optional<ServerConfig> found;
  auto s = db_->Query(fmt::format("SELECT {} FROM cluster_servers WHERE id = ?", kColumns), {id},
                      [&](const db::Row& row) -> Status {
                        found = read(row);
                        return {};
                      });
  if (!s) return std::unexpected(s.error());
  // Tells a missing row from a failed query, which has returned above.
  if (!found) return Failf("no saved server with id {}", id);
  return *found;
}

Result<ServerConfig> ServerStore::Save(ServerConfig c, bool clearPassword) {
  // Trimming serves the check only; the name is stored with its blanks.
  if (TrimSpace(c.Name).empty()) return Fail("server name required");
  c.Port = NormalPort(c.Port);
  // Stays empty when no password was given, which the update below relies on. Sealing comes before
  // any write, so a failure leaves the table as it was.
  std::string sealed;
  if (!c.Password.empty()) {
    if (!seal_.seal) {
      sealed = c.Password;
    } else {
      auto s = seal_.seal(c.Password);
      if (!s) return std::unexpected(s.error());
      sealed = std::move(*s);
    }
  }
  const std::string now = StampUTC(now_());
  const std::int64_t enabled = c.Enabled ? 1 : 0;
  if (c.ID != 0) {
    // The values follow the order of the placeholders; the optional password and the id are
    // appended in step with the SQL text.
    db::Args args{c.Name, c.Host, std::int64_t{c.Port}, c.LoginOverride, c.InitCommands, enabled,
                  std::int64_t{c.SortOrder}, now};
    std::string sql =
        "UPDATE cluster_servers SET name = ?, host = ?, port = ?, login_override = ?, init_commands = ?, "
        "enabled = ?, sort_order = ?, updated_at = ?";
    // A new password is written even when clearPassword is set, clearPassword alone writes an
    // empty one, and with neither the column is not touched. A server read with PasswordWaiting
    // can thus be saved back without losing its sealed password.
    if (!sealed.empty() || clearPassword) {
      sql += ", password = ?";
      args.emplace_back(sealed);
    }
    sql += " WHERE id = ?";
    args.emplace_back(c.ID);
    auto r = db_->Exec(sql, args);
    if (!r) return std::unexpected(r.error());
    // Reporting success for a row that is not there would start a session
    // for a server the list does not show.
    if (r->rows_affected == 0) return Failf("no saved server with id {}", c.ID);
  } else {
    // Both time columns get the same stamp here; an update moves only updated_at.
    auto r = db_->Exec(
        "INSERT INTO cluster_servers (name, host, port, login_override, password, init_commands, enabled, "
        "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {c.Name, c.Host, std::int64_t{c.Port}, c.LoginOverride, sealed, c.InitCommands, enabled,
         std::int64_t{c.SortOrder}, now, now});
    if (!r) return std::unexpected(r.error());
    // The Get below needs the id the database has just given.
    c.ID = r->last_insert_id;
  }
  // The password now stored: the one given, or the one the save kept.
  return Get(c.ID);
}

Status ServerStore::Delete(std::int64_t id) {
  auto r = db_->Exec("DELETE FROM cluster_servers WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace karvex::cluster
