// Worked before: one call's history and its entity's, read with statements
// that compare the callsign column directly (callsign = ?) so the index on it
// serves them; the store keeps callsigns trimmed and upper-cased, which is
// what makes the direct comparison right.
#include "logbook/qso/worked_before.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "logbook/qso/entity_cache.h"
#include "logbook/qso/modes.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/row.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

constexpr std::string_view kConfirmedCond = "(lotw_rcvd = 'Y' OR qsl_rcvd = 'Y' OR eqsl_rcvd = 'Y')";

// sortStrings: ascending byte order (std::string compares as unsigned bytes).
void sortStrings(std::vector<std::string>& list) { std::sort(list.begin(), list.end()); }

// nullableTimeScan reads one cell into `out`: NULL and non-text cells leave
// it alone, text is read loosely (unreadable text gives the zero instant).
void nullableTimeScan(const db::Value& cell, Time& out) {
  if (const auto* text = std::get_if<std::string>(&cell)) out = parseTimeLoose(*text);
}

// collectDistinct appends the single text column of each row to `out`. This
// layer reports a failed statement and a failed row read alike, so both come
// back under the statement's prefix.
Status collectDistinct(db::DB& db, std::vector<std::string>& out, std::string_view sql, const db::Args& values) {
  auto st = db.Query(sql, values, [&](const db::Row& row) -> Status {
    out.push_back(row.Text(0));
    return {};
  });
  if (!st) return FailWrap("distinct", st.error());
  return {};
}

int gradeRank(std::string_view grade) {
  if (grade == kCallConfirmed) return 4;
  if (grade == kCallWorked) return 3;
  if (grade == kDXCCConfirmed) return 2;
  return 1;
}

std::string_view gradeOf(bool call_worked, bool call_confirmed, bool entity_confirmed) {
  if (call_confirmed) return kCallConfirmed;
  if (call_worked) return kCallWorked;
  if (entity_confirmed) return kDXCCConfirmed;
  return kDXCCWorked;
}

std::string timeJSON(Time t) { return FormatRFC3339(t); }

}  // namespace

std::string upperTrim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

template <class J>
void to_json(J& j, const BandMode& b) { j = J{{"band", b.band}, {"mode", b.mode}}; }
template void to_json(nlohmann::json&, const BandMode&);
template void to_json(nlohmann::ordered_json&, const BandMode&);

template <class J>
void to_json(J& j, const BandStatus& s) {
  j = J{{"band", s.band}, {"class", s.class_}, {"status", s.status}};
}
template void to_json(nlohmann::json&, const BandStatus&);
template void to_json(nlohmann::ordered_json&, const BandStatus&);

template <class J>
void to_json(J& j, const WorkedBefore& w) {
  using Json = J;
  auto list = [](const auto& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
  };
  j = Json::object();
  j["callsign"] = w.callsign;
  j["count"] = w.count;
  j["first"] = timeJSON(w.first);
  j["last"] = timeJSON(w.last);
  j["bands"] = list(w.bands);
  j["modes"] = list(w.modes);
  j["band_modes"] = list(w.band_modes);
  j["entries"] = list(w.entries);
  if (w.dxcc != 0) j["dxcc"] = w.dxcc;
  if (!w.dxcc_name.empty()) j["dxcc_name"] = w.dxcc_name;
  j["dxcc_count"] = w.dxcc_count;
  j["dxcc_first"] = timeJSON(w.dxcc_first);
  j["dxcc_last"] = timeJSON(w.dxcc_last);
  j["dxcc_bands"] = list(w.dxcc_bands);
  j["dxcc_modes"] = list(w.dxcc_modes);
  j["dxcc_band_modes"] = list(w.dxcc_band_modes);
  if (w.mw_rank != 0) j["mw_rank"] = w.mw_rank;
  j["band_status"] = w.band_status.empty() ? Json(nullptr) : list(w.band_status);
}
template void to_json(nlohmann::json&, const WorkedBefore&);
template void to_json(nlohmann::ordered_json&, const WorkedBefore&);

namespace {

// ---- The call part. -----------------------------------------------------------

Status workedCall(db::DB& db, WorkedBefore& out) {
  auto counted = db.QueryRow("SELECT COUNT(*) FROM qso WHERE callsign = ?", {out.callsign});
  if (!counted) return FailWrap("count worked", counted.error());
  out.count = counted->Int(0);
  if (out.count <= 0) return {};

  std::set<std::string> bands;
  std::set<std::string> modes;
  std::set<std::pair<std::string, std::string>> seen_pairs;
  bool last_set = false;
  std::optional<Error> scan_failed;
  auto listed = db.Query(SelectFull() + " WHERE callsign = ? ORDER BY qso_date DESC, id DESC LIMIT ?",
                           {out.callsign, kWorkedBeforeEntries}, [&](const db::Row& row) -> Status {
                             auto q = scanQSO(row);
                             if (!q) {
                               scan_failed = Wrap("scan worked", q.error());
                               return std::unexpected(*scan_failed);
                             }
                             if (!q->band.empty()) bands.insert(q->band);
                             if (!q->mode.empty()) modes.insert(q->mode);
                             if (!q->band.empty() && !q->mode.empty() && seen_pairs.emplace(q->band, q->mode).second) {
                               out.band_modes.push_back({q->band, q->mode});
                             }
                             if (!last_set && !IsZero(q->qso_date)) {
                               out.last = q->qso_date;
                               last_set = true;
                             }
                             out.first = q->qso_date;
                             out.entries.push_back(std::move(*q));
                             return {};
                           });
  if (scan_failed) return std::unexpected(*scan_failed);
  if (!listed) return FailWrap("query worked", listed.error());

  // Only the newest contacts were read; the true oldest start of a busier
  // call comes from one MIN instead of reading every contact. Its failure
  // keeps the start of the oldest contact read.
  if (out.count > kWorkedBeforeEntries) {
    auto oldest = db.QueryRow("SELECT MIN(qso_date) FROM qso WHERE callsign = ?", {out.callsign});
    if (oldest && !oldest->IsNull(0)) out.first = parseTimeLoose(oldest->Text(0));
  }
  out.bands.assign(bands.begin(), bands.end());
  out.modes.assign(modes.begin(), modes.end());
  sortStrings(out.bands);
  sortStrings(out.modes);
  return {};
}

// Cells files band-mode rows into the matrix: per band and mode class, the
// strongest grade among the rows.
class Cells {
 public:
  explicit Cells(std::vector<BandStatus>& out) : out_(out) {}

  void add(std::string band, std::string_view mode, std::string_view grade) {
    std::string_view cls = modeClass(mode);
    auto [it, inserted] = index_.try_emplace({band, cls}, out_.size());
    if (inserted) {
      out_.push_back({std::move(band), std::string(cls), std::string(grade)});
    } else if (gradeRank(grade) > gradeRank(out_[it->second].status)) {
      out_[it->second].status = std::string(grade);
    }
  }

 private:
  std::vector<BandStatus>& out_;
  std::map<std::pair<std::string, std::string_view>, std::size_t> index_;  // (band, class) -> position
};

// bandStatus builds the matrix in one statement over the entity's contacts,
// the call's flags included.
Status bandStatus(db::DB& db, WorkedBefore& out, std::int64_t entity) {
  const std::string sql = fmt::format(
      "SELECT band, mode, MAX(CASE WHEN callsign = ? THEN 1 ELSE 0 END), "
      "MAX(CASE WHEN callsign = ? AND {0} THEN 1 ELSE 0 END), "
      "MAX(CASE WHEN {0} THEN 1 ELSE 0 END) "
      "FROM qso WHERE dxcc = ? AND band IS NOT NULL AND band != '' AND mode IS NOT NULL AND mode != '' "
      "GROUP BY band, mode",
      kConfirmedCond);
  Cells cells(out.band_status);
  auto st = db.Query(sql, {out.callsign, out.callsign, entity}, [&](const db::Row& row) -> Status {
    cells.add(row.Text(0), row.Text(1), gradeOf(row.Int(2) != 0, row.Int(3) != 0, row.Int(4) != 0));
    return {};
  });
  if (!st) return FailWrap("band status", st.error());
  return {};
}

// bandStatusFromGroups builds the matrix from a kept summary's groups and
// the call's own flags per group. These are the band-status statement's two
// call flags for the group's rows (dxcc, band and mode equal, so the same
// rows as its GROUP BY), one lookup each in the index that leads with those
// columns, however many contacts the entity or the call has. No row reads as
// neither worked nor confirmed.
Status bandStatusFromGroups(db::DB& db, WorkedBefore& out, std::int64_t entity, const detail::EntitySummary& summary) {
  const std::string sql = fmt::format(
      "SELECT MAX(CASE WHEN {} THEN 1 ELSE 0 END) FROM qso "
      "WHERE dxcc = ? AND band = ? AND mode = ? AND callsign = ?",
      kConfirmedCond);
  Cells cells(out.band_status);
  auto st = db.WithConn([&](db::Conn& conn) -> Status {
    auto stmt = conn.Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    db::Args values{entity, std::string(), std::string(), out.callsign};
    for (const auto& [key, group] : summary.groups) {
      values[1] = key.first;
      values[2] = key.second;
      std::optional<bool> call_confirmed;  // empty: the call has no row in the group
      auto r = (*stmt)->Run(values, [&](const db::Row& row) -> Status {
        if (!row.IsNull(0)) call_confirmed = row.Int(0) != 0;
        return {};
      });
      if (!r) return std::unexpected(r.error());
      cells.add(key.first, key.second,
                gradeOf(call_confirmed.has_value(), call_confirmed.value_or(false), group.confirmed > 0));
    }
    return {};
  });
  if (!st) return FailWrap("band status", st.error());
  return {};
}

// bandStatusFromEntries builds the same matrix when the call's list holds
// every contact of the call (fewer than the list's limit came back): the
// call's flags per group come from those contacts, the very rows the
// group's lookup would find, with no statement at all. Right after a
// contact is logged this is most of what an answer costs otherwise, one
// lookup for each of the entity's hundred or so groups.
void bandStatusFromEntries(WorkedBefore& out, std::int64_t entity, const detail::EntitySummary& summary) {
  std::map<std::pair<std::string_view, std::string_view>, bool> call;  // group -> confirmed
  for (const QSO& q : out.entries) {
    if (q.dxcc != entity || q.band.empty() || q.mode.empty()) continue;
    bool& confirmed = call[{q.band, q.mode}];
    confirmed = confirmed || q.lotw_rcvd == "Y" || q.qsl_rcvd == "Y" || q.eqsl_rcvd == "Y";
  }
  Cells cells(out.band_status);
  for (const auto& [key, group] : summary.groups) {
    auto it = call.find({key.first, key.second});
    const bool worked = it != call.end();
    cells.add(key.first, key.second, gradeOf(worked, worked && it->second, group.confirmed > 0));
  }
}

// ---- The entity part. -----------------------------------------------------------

// entityFields runs the entity's statements into `out`, up to and without
// the matrix.
Status entityFields(db::DB& db, WorkedBefore& out, std::int64_t entity) {
  const db::Args by_entity{entity};

  auto name = db.QueryRow(
      "SELECT country FROM qso WHERE dxcc = ? AND country IS NOT NULL AND country != '' "
      "ORDER BY qso_date DESC LIMIT 1",
      by_entity);
  if (name) out.dxcc_name = name->Text(0);

  auto counted = db.QueryRow("SELECT COUNT(*), MIN(qso_date), MAX(qso_date) FROM qso WHERE dxcc = ?", by_entity);
  if (!counted) return FailWrap("count dxcc", counted.error());
  out.dxcc_count = counted->Int(0);
  nullableTimeScan(counted->at(1), out.dxcc_first);
  nullableTimeScan(counted->at(2), out.dxcc_last);
  if (out.dxcc_count == 0) return {};

  if (auto st = collectDistinct(db, out.dxcc_bands,
                                "SELECT DISTINCT band FROM qso WHERE dxcc = ? AND band IS NOT NULL AND band != ''",
                                by_entity);
      !st) {
    return st;
  }
  if (auto st = collectDistinct(db, out.dxcc_modes,
                                "SELECT DISTINCT mode FROM qso WHERE dxcc = ? AND mode IS NOT NULL AND mode != ''",
                                by_entity);
      !st) {
    return st;
  }
  auto pairs = db.Query(
      "SELECT DISTINCT band, mode FROM qso WHERE dxcc = ? AND band IS NOT NULL AND band != '' "
      "AND mode IS NOT NULL AND mode != ''",
      by_entity, [&](const db::Row& row) -> Status {
        out.dxcc_band_modes.push_back({row.Text(0), row.Text(1)});
        return {};
      });
  if (!pairs) return FailWrap("dxcc band_modes", pairs.error());
  sortStrings(out.dxcc_bands);
  sortStrings(out.dxcc_modes);
  return {};
}

void applySummary(const detail::EntitySummary& s, WorkedBefore& out) {
  out.dxcc_name = s.name;
  out.dxcc_count = s.count;
  out.dxcc_first = s.count == 0 ? kZeroTime : parseTimeLoose(s.first);
  out.dxcc_last = s.count == 0 ? kZeroTime : parseTimeLoose(s.last);
  out.dxcc_bands.clear();
  out.dxcc_modes.clear();
  out.dxcc_band_modes.clear();
  // The maps keep their keys in byte order, as sortStrings does.
  for (const auto& [band, n] : s.bands) out.dxcc_bands.push_back(band);
  for (const auto& [mode, n] : s.modes) out.dxcc_modes.push_back(mode);
  for (const auto& [key, group] : s.groups) out.dxcc_band_modes.push_back({key.first, key.second});
}

// The columns of one contact that the entity's summary takes, in the order
// readContact reads them.
constexpr std::string_view kEntityColumns =
    "dxcc, band, mode, qso_date, country, "
    "CASE WHEN lotw_rcvd = 'Y' OR qsl_rcvd = 'Y' OR eqsl_rcvd = 'Y' THEN 1 ELSE 0 END";

detail::EntityContact readContact(const db::Row& row) {
  return {row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Int(5) != 0};
}

Status rereadEnds(db::DB& db, std::int64_t entity, detail::EntitySummary& s);

// readSummary reads the entity's summary: its bands, modes and groups with
// their counts in one pass over the entity's part of the band-and-mode index
// (which holds the confirmations too, so no contact row is read), then its
// ends and name from the start-time index (rereadEnds).
Result<detail::EntitySummary> readSummary(db::DB& db, std::int64_t entity) {
  detail::EntitySummary s;
  auto st = db.Query(fmt::format("SELECT band, mode, COUNT(*), SUM(CASE WHEN {} THEN 1 ELSE 0 END) FROM qso "
                                 "WHERE dxcc = ? GROUP BY band, mode",
                                 kConfirmedCond),
                     {entity}, [&](const db::Row& row) -> Status {
                       const std::string band = row.Text(0), mode = row.Text(1);
                       const std::int64_t n = row.Int(2);
                       s.count += n;
                       if (!band.empty()) s.bands[band] += n;
                       if (!mode.empty()) s.modes[mode] += n;
                       if (!band.empty() && !mode.empty()) {
                         auto& g = s.groups[{band, mode}];
                         g.count += n;
                         g.confirmed += row.Int(3);
                       }
                       return {};
                     });
  if (!st) return FailWrap("count dxcc", st.error());
  if (s.count == 0) return s;
  if (auto ends = rereadEnds(db, entity, s); !ends) return FailWrap("count dxcc", ends.error());
  return s;
}

// rereadEnds reads the entity's oldest and newest start and its name again,
// after a contact that may have held one of them was taken out.
Status rereadEnds(db::DB& db, std::int64_t entity, detail::EntitySummary& s) {
  auto ends = db.QueryRow("SELECT MIN(qso_date), MAX(qso_date) FROM qso WHERE dxcc = ?", {entity});
  if (!ends) return std::unexpected(ends.error());
  s.first = ends->Text(0);
  s.last = ends->Text(1);
  s.name.clear();
  s.name_date.clear();
  auto name = db.QueryRow(
      "SELECT country, qso_date FROM qso WHERE dxcc = ? AND country IS NOT NULL AND country != '' "
      "ORDER BY qso_date DESC LIMIT 1",
      {entity});
  if (name) {
    s.name = name->Text(0);
    s.name_date = name->Text(1);
  } else if (!name.error().Is(ErrorKind::NoRows)) {
    return std::unexpected(name.error());
  }
  return {};
}

// workedEntity fills the entity part. With a cache (SQLite logbooks, where
// every change goes through this process's handle) the entity's statements
// run once per generation of the handle and the call's part of the matrix is
// looked up per group; without one (a shared MySQL logbook, which other
// clients change) every statement runs each time.
Status workedEntity(db::DB& db, WorkedBefore& out, std::int64_t entity, detail::EntityCache* cache) {
  out.dxcc = entity;
  if (cache == nullptr) {
    if (auto st = entityFields(db, out, entity); !st) return st;
    if (out.dxcc_count == 0) return {};
    return bandStatus(db, out, entity);
  }
  // A write by another process moves the generation on before it is read.
  db.NoticeOtherWriters();
  // Read before the statements run: a change made while they run moves the
  // generation past this one, so their answer is never kept as current.
  const std::uint64_t generation = db.Generation();
  auto summary = cache->Find(entity, generation);
  if (!summary) {
    cache->NoteRead();
    auto read = readSummary(db, entity);
    if (!read) return std::unexpected(read.error());
    summary = std::move(*read);
    cache->Store(entity, generation, *summary);
  }
  applySummary(*summary, out);
  if (out.dxcc_count == 0) return {};
  if (static_cast<std::int64_t>(out.entries.size()) < kWorkedBeforeEntries) {
    bandStatusFromEntries(out, entity, *summary);
    return {};
  }
  return bandStatusFromGroups(db, out, entity, *summary);
}

}  // namespace

namespace detail {

void EntitySummary::Add(const EntityContact& c) {
  ++count;
  if (count == 1 || c.qso_date < first) first = c.qso_date;
  if (count == 1 || c.qso_date > last) last = c.qso_date;
  if (!c.country.empty() && (name.empty() || c.qso_date >= name_date)) {
    name = c.country;
    name_date = c.qso_date;
  }
  if (!c.band.empty()) ++bands[c.band];
  if (!c.mode.empty()) ++modes[c.mode];
  if (!c.band.empty() && !c.mode.empty()) {
    Group& g = groups[{c.band, c.mode}];
    ++g.count;
    g.confirmed += c.confirmed ? 1 : 0;
  }
}

bool EntitySummary::Remove(const EntityContact& c) {
  auto drop = [](auto& counts, const auto& key) {
    auto it = counts.find(key);
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  };
  --count;
  if (!c.band.empty()) drop(bands, c.band);
  if (!c.mode.empty()) drop(modes, c.mode);
  if (!c.band.empty() && !c.mode.empty()) {
    auto it = groups.find({c.band, c.mode});
    if (it != groups.end()) {
      it->second.confirmed -= c.confirmed ? 1 : 0;
      if (--it->second.count <= 0) groups.erase(it);
    }
  }
  return c.qso_date == first || c.qso_date == last || (!c.country.empty() && c.qso_date == name_date);
}

EntityContact ContactOf(const QSO& q, std::string stored_date) {
  return {q.dxcc.value_or(0), q.band, q.mode, std::move(stored_date), q.country,
          q.lotw_rcvd == "Y" || q.qsl_rcvd == "Y" || q.eqsl_rcvd == "Y"};
}

std::optional<EntityContact> ReadContact(db::DB& db, std::int64_t id) {
  auto row = db.QueryRow(fmt::format("SELECT {} FROM qso WHERE id = ?", kEntityColumns), {id});
  if (!row) return std::nullopt;
  return readContact(*row);
}

void NoteChange(db::DB& db, EntityCache& cache, std::uint64_t before, const std::optional<EntityContact>& removed,
                const std::optional<EntityContact>& added) {
  const std::uint64_t after = db.Generation();
  if (after == before) return;
  // The ends of an entity that lost a contact are read again now, outside
  // the cache's lock; a write that comes in meanwhile moves the generation
  // on and the cache then drops what it keeps.
  std::optional<EntitySummary> ends;
  if (removed && removed->dxcc > 0 && cache.Holds(before)) {
    EntitySummary s;
    if (!rereadEnds(db, removed->dxcc, s)) {
      cache.Change(before, after, [](auto&&) { return false; });
      return;
    }
    ends = std::move(s);
  }
  if (db.Generation() != after) {
    cache.Change(before, after, [](auto&&) { return false; });
    return;
  }
  cache.Change(before, after, [&](auto find) {
    if (removed && removed->dxcc > 0) {
      if (EntitySummary* s = find(removed->dxcc)) {
        if (s->Remove(*removed) && ends) {
          s->first = ends->first;
          s->last = ends->last;
          s->name = ends->name;
          s->name_date = ends->name_date;
        }
        if (s->count == 0) s->first = s->last = "";
      }
    }
    if (added && added->dxcc > 0) {
      if (EntitySummary* s = find(added->dxcc)) s->Add(*added);
    }
    return true;
  });
}

}  // namespace detail

std::uint64_t Repo::EntitySummaryReads() const { return entity_cache_->Reads(); }

Status Repo::WorkedBefore(std::string_view callsign, std::int64_t entity, qso::WorkedBefore& out) const {
  out = qso::WorkedBefore{};
  out.callsign = upperTrim(callsign);
  if (out.callsign.empty()) return {};

  if (auto st = workedCall(*db_, out); !st) return st;

  if (entity == 0 && out.count > 0) {
    auto found = db_->QueryRow(
        "SELECT dxcc FROM qso WHERE callsign = ? AND dxcc IS NOT NULL ORDER BY qso_date DESC LIMIT 1",
        {out.callsign});
    if (found) entity = found->Int(0);
  }
  if (entity > 0) {
    detail::EntityCache* cache = db_->Backend() == "sqlite" ? entity_cache_.get() : nullptr;
    return workedEntity(*db_, out, entity, cache);
  }
  return {};
}

// ---- Recent rate. ---------------------------------------------------------------------

Status Repo::RecentRateBreakdown(Time now, std::string_view operatorCall, std::span<const Time::duration> windows,
                                 RateCounts& out) const {
  out.own.assign(windows.size(), 0);
  out.team.assign(windows.size(), 0);
  const std::string key = detail::NormaliseCallsign(operatorCall);
  std::string row_operator;
  return db_->Query("SELECT operator, qso_date FROM qso ORDER BY id DESC LIMIT ?", {kRateRows},
                    [&](const db::Row& row) -> Status {
                      Time start = row.IsNull(1) ? kZeroTime : parseTimeLoose(row.Text(1));
                      if (IsZero(start) || start > now) return {};
                      const auto age = now - start;
                      row_operator = detail::NormaliseCallsign(row.Text(0));
                      const bool own = row_operator == key;
                      for (std::size_t i = 0; i < windows.size(); ++i) {
                        if (age > windows[i]) continue;
                        ++out.team[i];
                        if (own) ++out.own[i];
                      }
                      return {};
                    });
}

}  // namespace karvex::qso
