/*
 * Converts stations, antennas and bands to and from JSON, and stores them as a three-level tree in
 * SQL. ListTree reads the tree level by level and links the rows in memory, while SaveStation and
 * SaveAntenna write one node each, with id 0 meaning insert. SaveAntenna also moves a band's
 * default mark within a profile, and BandDefault reads that mark. CopyProfile turns the result of
 * ListTree into fresh inserts. Band names pass through NormaliseBand on saving and on lookup, so
 * both sides use the same text.
 */
#include "core/operating/operating.h"

#include <map>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::operating {

namespace {

using Json = nlohmann::json;

// "?, ?, ?" for n values.
std::string placeholders(std::size_t n) {
  // With n = 0 the result is empty. ListTree never asks for that: it returns without stations and
  // skips the band query without antennas.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::unexpected<Error> wrapped(std::string_view what, const Error& e) { return FailWrap(what, e); }

}  // namespace

// ---- Page form. ------------------------------------------------------------------

void to_json(Json& j, const AntennaBand& b) { j = Json{{"band", b.band}, {"is_default", b.is_default}}; }

void from_json(const Json& j, AntennaBand& b) {
  MustBeObject(j, "band");
  // Reset first, so a member missing from the JSON ends up with its default and not with what b
  // held before.
  b = AntennaBand{};
  ReadMember(j, "band", b.band);
  ReadMember(j, "is_default", b.is_default);
}

void to_json(Json& j, const Antenna& a) {
  j = Json{{"id", a.id}, {"station_id", a.station_id}, {"name", a.name}, {"sort_order", a.sort_order}};
  j["bands"] = a.bands.empty() ? Json(nullptr) : Json(a.bands);
}

void from_json(const Json& j, Antenna& a) {
  MustBeObject(j, "antenna");
  a = Antenna{};
  ReadMember(j, "id", a.id);
  ReadMember(j, "station_id", a.station_id);
  ReadMember(j, "name", a.name);
  ReadMember(j, "sort_order", a.sort_order);
  ReadMember(j, "bands", a.bands);
}

void to_json(Json& j, const Station& s) {
  j = Json{{"id", s.id}, {"profile_id", s.profile_id}, {"name", s.name}, {"sort_order", s.sort_order}};
  if (s.tx_pwr) j["tx_pwr"] = *s.tx_pwr;
  if (!s.antennas.empty()) j["antennas"] = s.antennas;
}

void from_json(const Json& j, Station& s) {
  MustBeObject(j, "station");
  s = Station{};
  ReadMember(j, "id", s.id);
  ReadMember(j, "profile_id", s.profile_id);
  ReadMember(j, "name", s.name);
  ReadOptional(j, "tx_pwr", s.tx_pwr);
  ReadMember(j, "sort_order", s.sort_order);
  ReadMember(j, "antennas", s.antennas);
}

void to_json(Json& j, const BandDefault& d) {
  j = Json{{"station_id", d.station_id},
           {"station_name", d.station_name},
           {"antenna_id", d.antenna_id},
           {"antenna_name", d.antenna_name}};
  if (d.tx_pwr) j["tx_pwr"] = *d.tx_pwr;
}

// SaveAntenna stores this form and BandDefault searches for it: a row saved from "20M " is found
// by " 20m" because both become "20m". A change here would leave rows stored under the old form
// unmatched.
std::string NormaliseBand(std::string_view band) {
  return ToLowerASCII(TrimSpace(band));
}

// ---- Store. ------------------------------------------------------------------------

Repo::Repo(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

Result<std::vector<Station>> Repo::ListTree(std::int64_t profile_id) {
  std::vector<Station> stations;
  auto s = db_->Query(
      "SELECT id, profile_id, name, tx_pwr, sort_order FROM operating_stations "
      "WHERE profile_id = ? ORDER BY sort_order, id",
      {profile_id}, [&](const db::Row& r) -> Status {
        stations.push_back(Station{r.Int(0), r.Int(1), r.Text(2), r.OptReal(3), static_cast<int>(r.Int(4)), {}});
        return {};
      });
  if (!s) return wrapped("list stations", s.error());
  if (stations.empty()) return stations;

  // The antennas of all stations in one query, kept by id until their bands
  // are in; each station remembers its antennas in row order.
  db::Args stationIDs;
  // Antenna rows arrive by station_id, while stations are sorted by sort_order, so each row needs
  // its station's index. With stations 7 and 3 in that order, stationAt is {3: 1, 7: 0} and an
  // antenna of station 3 goes to antennaOrder[1].
  std::map<std::int64_t, std::size_t> stationAt;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    stationIDs.push_back(stations[i].id);
    stationAt[stations[i].id] = i;
  }
  std::map<std::int64_t, Antenna> antennas;
  std::vector<std::vector<std::int64_t>> antennaOrder(stations.size());
  s = db_->Query(fmt::format("SELECT id, station_id, name, sort_order FROM operating_antennas "
                             "WHERE station_id IN ({}) ORDER BY station_id, sort_order, id",
                             placeholders(stationIDs.size())),
                 stationIDs, [&](const db::Row& r) -> Status {
                   Antenna a{r.Int(0), r.Int(1), r.Text(2), static_cast<int>(r.Int(3)), {}};
                   antennaOrder[stationAt.at(a.station_id)].push_back(a.id);
                   antennas.emplace(a.id, std::move(a));
                   return {};
                 });
  if (!s) return wrapped("list antennas", s.error());

  if (!antennas.empty()) {
    db::Args antennaIDs;
    for (const auto& [id, a] : antennas) antennaIDs.push_back(id);
    // One ORDER BY serves all antennas: their rows arrive mixed, but each antenna receives its own
    // in text order. "160m" comes before "20m", and "20m" before "2m", since characters are
    // compared and not metres.
    s = db_->Query(fmt::format("SELECT antenna_id, band, is_default FROM operating_antenna_bands "
                               "WHERE antenna_id IN ({}) ORDER BY band",
                               placeholders(antennaIDs.size())),
                   antennaIDs, [&](const db::Row& r) -> Status {
                     antennas.at(r.Int(0)).bands.push_back(AntennaBand{r.Text(1), r.Int(2) != 0});
                     return {};
                   });
    if (!s) return wrapped("list bands", s.error());
  }

  for (std::size_t i = 0; i < stations.size(); ++i) {
    // Antennas move into their stations only now, when their bands are complete; moved earlier,
    // the band callback would fill the emptied entries left in the map.
    for (std::int64_t id : antennaOrder[i]) stations[i].antennas.push_back(std::move(antennas.at(id)));
  }
  return stations;
}

Status Repo::SaveStation(Station& st) {
  if (TrimSpace(st.name).empty()) return Fail("station name required");
  if (st.id == 0) {
    auto r = db_->Exec("INSERT INTO operating_stations (profile_id, name, tx_pwr, sort_order) VALUES (?, ?, ?, ?)",
                       {st.profile_id, st.name, db::Opt(st.tx_pwr), static_cast<std::int64_t>(st.sort_order)});
    if (!r) return wrapped("insert station", r.error());
    st.id = r->last_insert_id;
    return {};
  }
  auto r = db_->Exec("UPDATE operating_stations SET name = ?, tx_pwr = ?, sort_order = ?, updated_at = ? WHERE id = ?",
                     {st.name, db::Opt(st.tx_pwr), static_cast<std::int64_t>(st.sort_order), db::NowISO(), st.id});
  if (!r) return wrapped("update station", r.error());
  return {};
}

Status Repo::DeleteStation(std::int64_t id) {
  // Only the station row is named here; its antennas and bands go with it through the database
  // schema, so this depends on the schema's delete rules being in force.
  auto r = db_->Exec("DELETE FROM operating_stations WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Repo::SaveAntenna(Antenna& a) {
  if (TrimSpace(a.name).empty()) return Fail("antenna name required");
  // Work on a copy of the id: the insert sets it before the later steps have run, and a must still
  // show 0 if one of them fails.
  std::int64_t id = a.id;
  auto s = db_->InTx([&](db::Tx& tx) -> Status {
    if (id == 0) {
      auto r = tx.Exec("INSERT INTO operating_antennas (station_id, name, sort_order) VALUES (?, ?, ?)",
                       {a.station_id, a.name, static_cast<std::int64_t>(a.sort_order)});
      if (!r) return wrapped("insert antenna", r.error());
      id = r->last_insert_id;
    } else {
      auto r = tx.Exec("UPDATE operating_antennas SET name = ?, sort_order = ?, updated_at = ? WHERE id = ?",
                       {a.name, static_cast<std::int64_t>(a.sort_order), db::NowISO(), id});
      if (!r) return wrapped("update antenna", r.error());
    }
    // The profile limits which other antennas lose a default mark further down. The lookup runs
    // even when no band is a default, so a station_id without a row fails the save and undoes the
    // write above.
    auto owner = tx.QueryRow("SELECT profile_id FROM operating_stations WHERE id = ?", {a.station_id});
    if (!owner) return wrapped("lookup profile id", owner.error());
    const std::int64_t profileID = owner->Int(0);

    // The old rows go before the new ones are written, since an antenna can hold a band only once:
    // saving an unchanged "20m" again would otherwise fail as a duplicate.
    if (auto r = tx.Exec("DELETE FROM operating_antenna_bands WHERE antenna_id = ?", {id}); !r) {
      return wrapped("clear bands", r.error());
    }
    for (const AntennaBand& entry : a.bands) {
      std::string band = NormaliseBand(entry.band);
      if (band.empty()) continue;
      auto r = tx.Exec("INSERT INTO operating_antenna_bands (antenna_id, band, is_default) VALUES (?, ?, ?)",
                       {id, band, static_cast<std::int64_t>(entry.is_default ? 1 : 0)});
      if (!r) return wrapped("insert band", r.error());
      if (!entry.is_default) continue;
      // The new default is already in place, so antenna_id <> ? keeps it out of this update. If A
      // holds 20m and 40m as defaults and B of the same profile is saved with 20m as default, A's
      // 20m drops to 0 while its 40m stays 1. Other profiles fall outside the subquery.
      r = tx.Exec(
          "UPDATE operating_antenna_bands SET is_default = 0 WHERE band = ? AND antenna_id <> ? AND antenna_id IN "
          "(SELECT a.id FROM operating_antennas a JOIN operating_stations s ON s.id = a.station_id "
          "WHERE s.profile_id = ?)",
          {band, id, profileID});
      if (!r) return wrapped("clear other defaults", r.error());
    }
    return {};
  });
  if (!s) return s;
  a.id = id;  // only once committed: a rolled-back insert has no row
  return {};
}

Status Repo::DeleteAntenna(std::int64_t id) {
  auto r = db_->Exec("DELETE FROM operating_antennas WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::optional<BandDefault>> Repo::BandDefault(std::int64_t profile_id, std::string_view band) {
  std::string normalised = NormaliseBand(band);
  if (normalised.empty()) return std::optional<operating::BandDefault>();
  auto row = db_->QueryRow(
      "SELECT s.id, s.name, s.tx_pwr, a.id, a.name FROM operating_antenna_bands b "
      "JOIN operating_antennas a ON a.id = b.antenna_id "
      "JOIN operating_stations s ON s.id = a.station_id "
      "WHERE s.profile_id = ? AND b.band = ? AND b.is_default = 1 LIMIT 1",
      {profile_id, normalised});
  if (!row) {
    // No matching row is an ordinary answer and becomes an empty optional; other errors go to the
    // caller as they are.
    if (row.error().Is(ErrorKind::NoRows)) return std::optional<operating::BandDefault>();
    return std::unexpected(row.error());
  }
  // The struct's member order differs from the column order: s.tx_pwr is column 2 but the last
  // member.
  return operating::BandDefault{row->Int(0), row->Text(1), row->Int(3), row->Text(4), row->OptReal(2)};
}

Status Repo::CopyProfile(std::int64_t from_profile, std::int64_t to_profile) {
  auto tree = ListTree(from_profile);
  if (!tree) return std::unexpected(tree.error());
  // Taken once, so all copied rows carry the same created_at and updated_at.
  const std::string now = db::NowISO();
  return db_->InTx([&](db::Tx& tx) -> Status {
    for (const Station& st : *tree) {
      auto rs = tx.Exec(
          "INSERT INTO operating_stations (profile_id, name, tx_pwr, sort_order, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {to_profile, st.name, db::Opt(st.tx_pwr), static_cast<std::int64_t>(st.sort_order), now, now});
      if (!rs) return wrapped("copy station", rs.error());
      // Children are attached through the id the database gave the parent's insert; the ids in
      // tree belong to the source profile.
      for (const Antenna& a : st.antennas) {
        auto ra = tx.Exec(
            "INSERT INTO operating_antennas (station_id, name, sort_order, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {rs->last_insert_id, a.name, static_cast<std::int64_t>(a.sort_order), now, now});
        if (!ra) return wrapped("copy antenna", ra.error());
        // The is_default flags are copied as they are, without the clearing SaveAntenna does. The
        // copy therefore has no more defaults per band than the source, provided the target was
        // empty.
        for (const AntennaBand& b : a.bands) {
          auto rb = tx.Exec("INSERT INTO operating_antenna_bands (antenna_id, band, is_default) VALUES (?, ?, ?)",
                            {ra->last_insert_id, b.band, static_cast<std::int64_t>(b.is_default ? 1 : 0)});
          if (!rb) return wrapped("copy band", rb.error());
        }
      }
    }
    return {};
  });
}

}  // namespace karvex::operating
