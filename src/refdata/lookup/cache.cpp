/*
 * Keeps callsign lookup results in a database table, one row per callsign, and returns them while
 * they are younger than a time limit. Put stamps the row with the cache's own clock, and Get
 * compares that stamp with the same clock. An expired row is not deleted on reading; it is passed
 * over until a later Put replaces it.
 */
#include "refdata/lookup/cache.h"

#include "logbook/qso/qso.h"

namespace karvex::lookup {

namespace {

// Get reads the columns by position, 0 for callsign to 18 for fetched_at, so a change in this
// order must be made there too.
constexpr std::string_view kSelect =
    "SELECT callsign, name, qth, address, state, cnty, country, grid, lat, lon, dxcc, cqz, ituz, cont, email, "
    "qsl_via, image_url, source, fetched_at FROM callsign_cache WHERE callsign = ?";

// The 19 placeholders follow the column list, and Put must bind its values in that order. The
// conflict clause needs callsign to be unique.
constexpr std::string_view kUpsert =
    "INSERT INTO callsign_cache (callsign, name, qth, address, state, cnty, country, grid, lat, lon, dxcc, cqz, "
    "ituz, cont, email, qsl_via, image_url, source, fetched_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(callsign) DO UPDATE SET name = excluded.name, qth = excluded.qth, address = excluded.address, "
    "state = excluded.state, cnty = excluded.cnty, country = excluded.country, grid = excluded.grid, "
    "lat = excluded.lat, lon = excluded.lon, dxcc = excluded.dxcc, cqz = excluded.cqz, ituz = excluded.ituz, "
    "cont = excluded.cont, email = excluded.email, qsl_via = excluded.qsl_via, image_url = excluded.image_url, "
    "source = excluded.source, fetched_at = excluded.fetched_at";

// Empty texts and zeros are stored as NULL, so a coordinate of exactly 0 is written as not known.
db::Value text(const std::string& s) { return s.empty() ? db::Null() : db::Value(s); }
db::Value whole(std::int64_t v) { return v == 0 ? db::Null() : db::Value(v); }
db::Value real(double v) { return v == 0 ? db::Null() : db::Value(v); }

}  // namespace

Cache::Cache(std::shared_ptr<db::DB> db, std::chrono::system_clock::duration ttl)
    : db_(std::move(db)), ttl_(ttl), now_([] { return std::chrono::system_clock::now(); }) {}

void Cache::SetTTL(std::chrono::system_clock::duration ttl) {
  // A zero or negative limit is ignored and the previous one stays in force.
  if (ttl > std::chrono::system_clock::duration::zero()) ttl_.store(ttl);
}

std::optional<Result> Cache::Get(std::string_view callsign) const {
  auto row = db_->QueryRow(kSelect, {std::string(callsign)});
  // A failed query and a missing row look the same to the caller: a miss.
  if (!row) return std::nullopt;
  // Both the stored form ("…T13:07:09.250Z") and RFC 3339 with an offset
  // read; anything else is a row of unknown age, which is never fresh.
  auto written = qso::ParseRFC3339(row->Text(18));
  if (!written) return std::nullopt;
  // An entry exactly as old as the limit is still returned.
  if (now_() - *written > ttl_.load()) return std::nullopt;

  Result r;
  r.Callsign = row->Text(0);
  r.Name = row->Text(1);
  r.QTH = row->Text(2);
  r.Address = row->Text(3);
  r.State = row->Text(4);
  r.County = row->Text(5);
  r.Country = row->Text(6);
  r.Grid = row->Text(7);
  r.Lat = row->Real(8);
  r.Lon = row->Real(9);
  r.DXCC = row->Int(10);
  r.CQZ = row->Int(11);
  r.ITUZ = row->Int(12);
  r.Continent = row->Text(13);
  r.Email = row->Text(14);
  r.QSLVia = row->Text(15);
  r.ImageURL = row->Text(16);
  r.Source = row->Text(17);
  r.FetchedAt = *written;
  return r;
}

Status Cache::Put(const Result& r) {
  // The stored time is the moment of writing; r.FetchedAt is not used.
  auto done = db_->Exec(kUpsert, {r.Callsign, text(r.Name), text(r.QTH), text(r.Address), text(r.State),
                                  text(r.County), text(r.Country), text(r.Grid), real(r.Lat), real(r.Lon),
                                  whole(r.DXCC), whole(r.CQZ), whole(r.ITUZ), text(r.Continent), text(r.Email),
                                  text(r.QSLVia), text(r.ImageURL), r.Source, db::FormatISO(now_())});
  if (!done) return std::unexpected(done.error());
  return {};
}

Status Cache::Clear() {
  auto done = db_->Exec("DELETE FROM callsign_cache");
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace karvex::lookup
