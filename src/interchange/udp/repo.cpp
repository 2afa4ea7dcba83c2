/*
 * Stores the UDP links in two places: the row in integrations_udp, and the listen-all and
 * allowed-senders options in the global settings under keys made from the row's id. List joins the
 * two again, and Save checks the link, writes the row and then the options, because a new link has
 * no id until its row is inserted. Without a settings store the options are neither read nor
 * written, and links keep the defaults.
 */
#include "interchange/udp/repo.h"

#include <arpa/inet.h>

#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::udp {

namespace {

std::string listenAllKey(std::int64_t id) { return fmt::format("udp.link.{}.listen_all", id); }
std::string allowedKey(std::int64_t id) { return fmt::format("udp.link.{}.allowed_senders", id); }

// inet_pton takes only the full dotted form with four decimal parts, so host names, "10.9.9" and
// IPv6 addresses are refused.
bool isIPv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

std::vector<std::string> SplitSenders(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || IsSpaceASCII(c)) {
      if (!cur.empty()) out.push_back(std::exchange(cur, {}));
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

Repo::Repo(std::shared_ptr<db::DB> db, std::shared_ptr<settings::Store> options)
    : db_(std::move(db)), options_(std::move(options)) {}

Result<std::vector<Config>> Repo::List() {
  std::vector<Config> out;
  auto s = db_->Query(
      "SELECT id, direction, name, port, service_type, multicast, multicast_group, destination_ip, enabled, "
      "sort_order FROM integrations_udp ORDER BY direction, sort_order, id",
      {}, [&](const db::Row& r) -> Status {
        Config c;
        c.ID = r.Int(0);
        c.Direction = r.Text(1);
        c.Name = r.Text(2);
        c.Port = static_cast<int>(r.Int(3));
        c.ServiceType = r.Text(4);
        c.Multicast = r.Int(5) != 0;
        c.MulticastGroup = r.Text(6);
        c.DestinationIP = r.Text(7);
        c.Enabled = r.Int(8) != 0;
        c.SortOrder = static_cast<int>(r.Int(9));
        out.push_back(std::move(c));
        return {};
      });
  if (!s) return FailWrap("list udp", s.error());
  // The options are read once the query is over, so the settings store is not called from inside
  // the row callback.
  for (Config& c : out) readOptions(c);
  return out;
}

// The checks come before any write, so a refused link changes nothing. An ID of 0 means a new
// link, and on insert the caller's Config receives the new id.
Status Repo::Save(Config& c) {
  if (c.Direction != kInbound && c.Direction != kOutbound) return Failf("invalid direction {}", Quote(c.Direction));
  if (c.Name.empty()) return Fail("name required");
  for (const std::string& sender : SplitSenders(c.AllowedSenders)) {
    if (!isIPv4(sender)) return Failf("allowed senders: {} is not an IPv4 address", Quote(sender));
  }
  // The order must match the placeholders of both statements below. The update adds two more
  // values, the time and the id, as the tenth and eleventh.
  const db::Args cols{c.Direction,
                      c.Name,
                      std::int64_t{c.Port},
                      c.ServiceType,
                      std::int64_t{c.Multicast ? 1 : 0},
                      c.MulticastGroup,
                      c.DestinationIP,
                      std::int64_t{c.Enabled ? 1 : 0},
                      std::int64_t{c.SortOrder}};
  if (c.ID != 0) {
    db::Args args = cols;
    args.push_back(db::NowISO());
    args.push_back(c.ID);
    auto r = db_->Exec(
        "UPDATE integrations_udp SET direction = ?, name = ?, port = ?, service_type = ?, multicast = ?, "
        "multicast_group = ?, destination_ip = ?, enabled = ?, sort_order = ?, updated_at = ? WHERE id = ?",
        args);
    if (!r) return FailWrap("update udp", r.error());
    // Options of an id without a row would wait for a row that never comes.
    if (r->rows_affected == 0) return {};
  } else {
    auto r = db_->Exec(
        "INSERT INTO integrations_udp (direction, name, port, service_type, multicast, multicast_group, "
        "destination_ip, enabled, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        cols);
    if (!r) return FailWrap("insert udp", r.error());
    // Must be set before writeOptions, which builds its keys from the id.
    c.ID = r->last_insert_id;
  }
  // A failure here is returned with the row already written. The id is set by then, so saving the
  // same Config again updates that row instead of inserting a second one.
  return writeOptions(c);
}

Status Repo::Delete(std::int64_t id) {
  if (auto r = db_->Exec("DELETE FROM integrations_udp WHERE id = ?", {id}); !r) return std::unexpected(r.error());
  // A default Config carrying only the id: writeOptions then stores empty text over whatever
  // options the link had.
  Config gone;
  gone.ID = id;
  // The settings table keeps its rows: emptied options read as the defaults.
  // The row is gone either way, so a failure here is only logged.
  if (auto s = writeOptions(gone); !s) Logf(fmt::format("udp: clear options of link {}: {}", id, s.error().text));
  return {};
}

void Repo::readOptions(Config& c) {
  if (!options_) return;
  // Only "1" turns the option on; a key that cannot be read leaves the default of the Config.
  if (auto v = options_->GetGlobal(listenAllKey(c.ID))) c.ListenAll = *v == "1";
  if (auto v = options_->GetGlobal(allowedKey(c.ID))) c.AllowedSenders = *v;
}

Status Repo::writeOptions(const Config& c) {
  if (!options_) return {};
  // Nothing is written for the defaults where nothing was stored before.
  const std::string listen = c.ListenAll ? "1" : "";
  auto storedListen = options_->GetGlobal(listenAllKey(c.ID));
  // Comparing first spares a write when the stored value is already right.
  if (!storedListen || *storedListen != listen) {
    if (auto s = options_->SetGlobal(listenAllKey(c.ID), listen); !s) return s;
  }
  auto storedAllowed = options_->GetGlobal(allowedKey(c.ID));
  if (!storedAllowed || *storedAllowed != c.AllowedSenders) {
    if (auto s = options_->SetGlobal(allowedKey(c.ID), c.AllowedSenders); !s) return s;
  }
  return {};
}

}  // namespace karvex::udp
