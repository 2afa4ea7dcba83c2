// The profile store over table station_profiles.
#include <fmt/format.h>

#include "core/profile/profile.h"

namespace karvex::profile {

namespace {

// The 28 columns in the order scanRow reads them.
constexpr std::string_view kSelect =
    "SELECT id, name, callsign, operator, op_name, owner_callsign, my_grid, my_country, my_state, my_cnty, "
    "my_street, my_city, my_postal_code, my_sota_ref, my_pota_ref, my_rig, my_antenna, my_dxcc, my_cqz, "
    "my_ituz, my_lat, my_lon, tx_pwr, is_active, sort_order, db_config, created_at, updated_at "
    "FROM station_profiles";

// The leading space matters, as this is appended directly to kSelect. Descending order puts
// is_active 1 before 0, and id settles equal sort orders.
constexpr std::string_view kListOrder = " ORDER BY is_active DESC, sort_order ASC, id ASC";
// FirstInOrder and Delete share this order, so start-up and deletion pick the same profile to
// activate.
constexpr std::string_view kFirstOrder = " ORDER BY sort_order ASC, id ASC LIMIT 1";

// Has the same text and kind as the database layer's own error, so a caller can test for NoRows
// without knowing whether a SELECT or an UPDATE missed the row.
std::unexpected<Error> noRows() { return Fail("sql: no rows in result set", ErrorKind::NoRows); }

// Keeps NULL apart from 0: a number never entered stays absent instead of becoming a real zone or
// entity number.
std::optional<int> optInt(const db::Row& r, std::size_t i) {
  auto v = r.OptInt(i);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Columns are read by position, so a column added in the middle of kSelect shifts every index
// after it. New columns are easiest to add at the end of both.
Profile scanRow(const db::Row& r) {
  Profile p;
  p.id = r.Int(0);
  p.name = r.Text(1);
  p.callsign = r.Text(2);
  p.operator_call = r.Text(3);
  p.op_name = r.Text(4);
  p.owner_callsign = r.Text(5);
  p.my_grid = r.Text(6);
  p.my_country = r.Text(7);
  p.my_state = r.Text(8);
  p.my_county = r.Text(9);
  p.my_street = r.Text(10);
  p.my_city = r.Text(11);
  p.my_postal_code = r.Text(12);
  p.my_sota_ref = r.Text(13);
  p.my_pota_ref = r.Text(14);
  p.my_rig = r.Text(15);
  p.my_antenna = r.Text(16);
  p.my_dxcc = optInt(r, 17);
  p.my_cq_zone = optInt(r, 18);
  p.my_itu_zone = optInt(r, 19);
  p.my_lat = r.OptReal(20);
  p.my_lon = r.OptReal(21);
  p.tx_power = r.OptReal(22);
  // NULL, or a number other than 1, reads as not active.
  p.is_active = !r.IsNull(23) && r.Int(23) == 1;
  p.sort_order = static_cast<int>(r.Int(24));
  // Decoding has no error to return: a damaged document gives an empty connection, so one bad row
  // cannot make List fail.
  p.db = DecodeDBConfig(r.Text(25));
  p.created_at = ParseStoredTime(r.Text(26));
  p.updated_at = ParseStoredTime(r.Text(27));
  return p;
}

// The values of the columns that Save writes, in the order of kUpdate and kInsert.
db::Args savedValues(const Profile& p) {
  // These are the 23 leading values of both statements. Save appends the rest, which differ
  // between update and insert. An absent optional is bound as NULL. The connection is not among
  // them, as only SetDB writes it.
  return {p.name,          p.callsign,       p.operator_call,   p.op_name,          p.owner_callsign,
          p.my_grid,       p.my_country,     p.my_state,        p.my_county,        p.my_street,
          p.my_city,       p.my_postal_code, p.my_sota_ref,     p.my_pota_ref,      p.my_rig,
          p.my_antenna,    db::Opt(p.my_dxcc), db::Opt(p.my_cq_zone), db::Opt(p.my_itu_zone), db::Opt(p.my_lat),
          db::Opt(p.my_lon), db::Opt(p.tx_power), static_cast<std::int64_t>(p.sort_order)};
}

// Takes 25 values: the 23 of savedValues, then updated_at and id. The columns is_active and
// created_at are missing on purpose, so an edited copy from the page cannot move the active mark.
constexpr std::string_view kUpdate =
    "UPDATE station_profiles SET name = ?, callsign = ?, operator = ?, op_name = ?, owner_callsign = ?, "
    "my_grid = ?, my_country = ?, my_state = ?, my_cnty = ?, my_street = ?, my_city = ?, my_postal_code = ?, "
    "my_sota_ref = ?, my_pota_ref = ?, my_rig = ?, my_antenna = ?, my_dxcc = ?, my_cqz = ?, my_ituz = ?, "
    "my_lat = ?, my_lon = ?, tx_pwr = ?, sort_order = ?, updated_at = ? WHERE id = ?";

// Takes 26 values: the 23 of savedValues, then is_active, created_at and updated_at. As db_config
// is not listed, a new row has no connection until SetDB runs.
constexpr std::string_view kInsert =
    "INSERT INTO station_profiles (name, callsign, operator, op_name, owner_callsign, my_grid, my_country, "
    "my_state, my_cnty, my_street, my_city, my_postal_code, my_sota_ref, my_pota_ref, my_rig, my_antenna, "
    "my_dxcc, my_cqz, my_ituz, my_lat, my_lon, tx_pwr, sort_order, is_active, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

Repo::Repo(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

Result<std::vector<Profile>> Repo::List() {
  std::vector<Profile> out;
  auto s = db_->Query(std::string(kSelect) + std::string(kListOrder), {}, [&](const db::Row& r) -> Status {
    out.push_back(scanRow(r));
    return {};
  });
  // Rows collected before a failure are dropped, so a caller gets the full list or an error.
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<Profile> Repo::Get(std::int64_t id) {
  auto row = db_->QueryRow(std::string(kSelect) + " WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  return scanRow(*row);
}

Result<Profile> Repo::Active() {
  // The order by id gives a fixed answer even if a table written by other means holds several
  // active rows.
  auto row = db_->QueryRow(std::string(kSelect) + " WHERE is_active = 1 ORDER BY id LIMIT 1");
  if (!row) return std::unexpected(row.error());
  return scanRow(*row);
}

Result<Profile> Repo::FirstInOrder() {
  auto row = db_->QueryRow(std::string(kSelect) + std::string(kFirstOrder));
  if (!row) return std::unexpected(row.error());
  return scanRow(*row);
}

Result<std::int64_t> Repo::Count() {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM station_profiles");
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Status Repo::Save(Profile& p) {
  // Comes before normalising, so a refused profile is handed back unchanged.
  if (p.name.empty()) return Fail("profile name required");
  // Every contact takes these fields from the profile as stored, so they are
  // put in their one form here rather than at each contact.
  NormalizeStation(p);
  // One reading of the clock serves the row and the caller's copy, so both times of a new row are
  // equal.
  const std::string now = db::NowISO();
  db::Args args = savedValues(p);
  if (p.id != 0) {
    // The order must follow the placeholders at the end of kUpdate: updated_at first, then id.
    args.push_back(now);
    args.push_back(p.id);
    auto r = db_->Exec(kUpdate, args);
    if (!r) return std::unexpected(r.error());
    // Parsed from the stored text, so the caller's copy holds the same time a later Get would
    // read.
    p.updated_at = ParseStoredTime(now);
    return {};
  }
  // Completes the argument list in the order of kInsert: the active mark, created_at, updated_at.
  args.push_back(static_cast<std::int64_t>(p.is_active ? 1 : 0));
  args.push_back(now);
  args.push_back(now);
  // Kept outside `p` until the transaction has succeeded. After a failure `p` still has id 0, so
  // saving it again inserts instead of updating a row that does not exist.
  std::int64_t newID = 0;
  // A new row that comes in active takes the mark from the others in the
  // same transaction: the table never shows two active profiles.
  auto s = db_->InTx([&](db::Tx& tx) -> Status {
    if (p.is_active) {
      if (auto r = tx.Exec("UPDATE station_profiles SET is_active = 0"); !r) return std::unexpected(r.error());
    }
    auto r = tx.Exec(kInsert, args);
    if (!r) return std::unexpected(r.error());
    newID = r->last_insert_id;
    return {};
  });
  if (!s) return s;
  p.id = newID;
  p.created_at = p.updated_at = ParseStoredTime(now);
  return {};
}

Status Repo::SetDB(std::int64_t id, const ProfileDB& conn) {
  // The password is sealed before the database is touched, so when sealing fails the stored
  // connection stays as it was.
  auto doc = EncodeDBConfig(conn);
  if (!doc) return std::unexpected(doc.error());
  auto r = db_->Exec("UPDATE station_profiles SET db_config = ?, updated_at = ? WHERE id = ?",
                     {*doc, db::NowISO(), id});
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Repo::SetActive(std::int64_t id) {
  return db_->InTx([&](db::Tx& tx) -> Status {
    // Clearing comes first, as this statement would otherwise wipe the new mark too. The marks it
    // removes come back if a later step returns an error.
    if (auto r = tx.Exec("UPDATE station_profiles SET is_active = 0"); !r) return std::unexpected(r.error());
    auto r = tx.Exec("UPDATE station_profiles SET is_active = 1 WHERE id = ?", {id});
    if (!r) return std::unexpected(r.error());
    // An UPDATE that matches nothing still succeeds, so the row count is the only sign of an
    // unknown id. Returning an error here undoes the clearing above.
    if (r->rows_affected == 0) return noRows();
    return {};
  });
}

Status Repo::Delete(std::int64_t id) {
  // The count is taken inside the transaction (which holds the write lock
  // from its start), so two deletions at once cannot remove the last two.
  return db_->InTx([&](db::Tx& tx) -> Status {
    auto count = tx.QueryRow("SELECT COUNT(*) FROM station_profiles");
    if (!count) return std::unexpected(count.error());
    // Checked before the id is looked up: with a single row left, even an unknown id gets this
    // refusal and not the no-rows error.
    if (count->Int(0) <= 1) return Fail("cannot delete the last remaining profile");
    // Must be read before the DELETE, after which the mark is gone. It also reports an unknown id,
    // which the DELETE would pass over silently.
    auto row = tx.QueryRow("SELECT is_active FROM station_profiles WHERE id = ?", {id});
    if (!row) return std::unexpected(row.error());
    const bool wasActive = row->Int(0) == 1;
    if (auto r = tx.Exec("DELETE FROM station_profiles WHERE id = ?", {id}); !r) return std::unexpected(r.error());
    if (!wasActive) return {};
    // Runs after the DELETE so the removed row cannot be chosen. At least one row remains, because
    // the count above was two or more.
    auto first = tx.QueryRow(std::string("SELECT id FROM station_profiles") + std::string(kFirstOrder));
    if (!first) return std::unexpected(first.error());
    if (auto r = tx.Exec("UPDATE station_profiles SET is_active = 1 WHERE id = ?", {first->Int(0)}); !r) {
      return std::unexpected(r.error());
    }
    return {};
  });
}

Result<Profile> Repo::Duplicate(std::int64_t source_id, std::string new_name) {
  auto source = Get(source_id);
  if (!source) return source;
  // The source's times are copied along too, but the insert in Save replaces both.
  Profile copy = *source;
  // Id 0 makes Save insert a new row instead of overwriting the source.
  copy.id = 0;
  copy.name = std::move(new_name);
  copy.is_active = false;
  copy.sort_order = 0;
  copy.db = ProfileDB{};
  if (auto s = Save(copy); !s) return std::unexpected(s.error());
  // Has to follow Save, which supplies copy.id. An empty backend means there is no connection, and
  // then db_config is left untouched.
  if (!source->db.backend.empty()) {
    if (auto s = SetDB(copy.id, source->db); !s) return std::unexpected(s.error());
  }
  // Save does not store the connection, so it is put into the returned copy here.
  copy.db = source->db;
  return copy;
}

// ---- Start-up. -------------------------------------------------------------------

namespace {

// The profile made from the station settings that older versions kept
// before there were profiles.
Profile seedFromSettings(const std::map<std::string, std::string>& values, std::span<const std::string> names) {
  // Gives empty text both for a position beyond the end of `names` and for a name without a value,
  // so a short list leaves the later fields empty.
  auto value = [&](std::size_t i) -> std::string {
    if (i >= names.size()) return {};
    auto it = values.find(names[i]);
    return it == values.end() ? std::string() : it->second;
  };
  Profile p;
  p.name = "Default";
  p.callsign = value(0);
  p.operator_call = value(1);
  p.my_grid = value(2);
  p.my_country = value(3);
  p.my_sota_ref = value(4);
  p.my_pota_ref = value(5);
  // Saving it active sets the mark within the insert, so no separate SetActive call is needed.
  p.is_active = true;
  return p;
}

}  // namespace

Result<Profile> EnsureDefault(std::shared_ptr<db::DB> db, SettingsReader& reader, std::span<const std::string> names) {
  Repo repo(std::move(db));
  auto count = repo.Count();
  if (!count) return std::unexpected(count.error());
  // The older settings are read only when the table is empty; once a profile exists, later changes
  // to them have no effect.
  if (*count > 0) {
    if (auto active = repo.Active(); active) return active;
    auto first = repo.FirstInOrder();
    if (!first) return first;
    if (auto s = repo.SetActive(first->id); !s) return std::unexpected(s.error());
    // Read again because `first` was fetched before activation and still says it is not active.
    return repo.Get(first->id);
  }
  auto values = reader.GetMany(names);
  if (!values) return std::unexpected(values.error());
  Profile seed = seedFromSettings(*values, names);
  if (auto s = repo.Save(seed); !s) return std::unexpected(s.error());
  // Save has written the id, the times and the normalised station fields into the seed, so no
  // second read is needed.
  return seed;
}

}  // namespace karvex::profile
