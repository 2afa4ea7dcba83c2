// Log-wide sets: the award walk, the cluster's entity slots and worked sets,
// slot counts and the confirmed slots the confirmation downloads compare
// against. Each is one statement and one pass over its rows.
#include "logbook/qso/sets.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "logbook/qso/cells.h"
#include "logbook/qso/modes.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

constexpr std::array<std::string_view, 4> kConfirmationColumns{"lotw_rcvd", "qsl_rcvd", "eqsl_rcvd",
                                                              "qrzcom_qso_download_status"};

// Room made up front in each set: a typical log fills them without rehashing
// more than a few times.
constexpr std::size_t kRoomEntities = 256;
constexpr std::size_t kRoomCalls = 1024;
constexpr std::size_t kRoomCallBandModes = 4096;
constexpr std::size_t kRoomParks = 256;

// The award walk's columns in their order. The walk goes over the date
// index oldest first, or, for the contacts logged after a given id, over a
// range of the row ids rather than the whole date index.
constexpr std::array<std::string_view, 30> kAwardColumnNames{
    "id",       "callsign", "qso_date", "band",     "freq_hz",  "mode",      "grid",      "vucc_grids",
    "country",  "state",    "cnty",     "cont",     "cqz",      "ituz",      "dxcc",      "iota",
    "sota_ref", "pota_ref", "name",     "qth",      "address",  "comment",   "notes",     "qsl_rcvd",
    "lotw_rcvd", "eqsl_rcvd", "extras_json", "wwff_ref", "sig",  "sig_info"};
constexpr std::size_t kAwardColumns = kAwardColumnNames.size();
constexpr std::string_view kAwardOrder = " FROM qso ORDER BY qso_date ASC, id ASC";
constexpr std::string_view kAwardOrderAfter = " FROM qso WHERE id > ? ORDER BY id ASC";

// The columns a row cannot do without: the id and the NOT NULL ones.
const AwardColumns kRequiredAwardColumns = AwardColumns().set(0).set(1).set(2).set(3).set(5);

// awardSelect: the walk's statement reading `columns`, the others as NULL.
std::string awardSelect(const AwardColumns& columns, bool after) {
  const AwardColumns read = columns | kRequiredAwardColumns;
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kAwardColumns; ++i) {
    if (i > 0) sql += ", ";
    sql += read.test(i) ? kAwardColumnNames[i] : std::string_view("NULL");
  }
  sql += after ? kAwardOrderAfter : kAwardOrder;
  return sql;
}

// The text columns of the walk and the fields they are read into.
struct TextColumn {
  std::size_t index;
  std::string QSO::*member;
};
constexpr std::array<TextColumn, 20> kAwardTexts{{{6, &QSO::grid},        {7, &QSO::vucc_grids}, {8, &QSO::country},
                                                 {9, &QSO::state},       {10, &QSO::cnty},      {11, &QSO::cont},
                                                 {15, &QSO::iota},       {16, &QSO::sota_ref},  {17, &QSO::pota_ref},
                                                 {18, &QSO::name},       {19, &QSO::qth},       {20, &QSO::address},
                                                 {21, &QSO::comment},    {22, &QSO::notes},     {23, &QSO::qsl_rcvd},
                                                 {24, &QSO::lotw_rcvd},  {25, &QSO::eqsl_rcvd}, {27, &QSO::wwff_ref},
                                                 {28, &QSO::sig},        {29, &QSO::sig_info}}};

using StringSet = std::unordered_set<std::string>;

// awardWalk runs the award walk's statement through `query(sql, args,
// step)`, whose row callback passes the outcome of each row's visit to
// `step`: the visitor's error comes back unchanged, the database's is
// wrapped unless rows were already handed on.
template <class Query>
Status awardWalk(std::optional<std::int64_t> afterID, const AwardColumns& columns, Query&& query) {
  bool any_row = false;
  std::optional<Error> stopped;
  auto step = [&](Status visited) -> Status {
    any_row = true;
    if (!visited) stopped = visited.error();
    return visited;
  };
  const std::string sql = awardSelect(columns, afterID.has_value());
  auto st = afterID ? query(sql, db::Args{*afterID}, step) : query(sql, db::Args{}, step);
  if (stopped) return std::unexpected(*stopped);
  if (!st) return any_row ? st : FailWrap("query qso (awards)", st.error());
  return {};
}

}  // namespace

std::string BandKey(std::int64_t entity, std::string_view band) {
  return fmt::format("{}|{}", entity, detail::ToLowerASCII(band));
}

std::string ModeClassKey(std::int64_t entity, std::string_view mode) {
  return fmt::format("{}|{}", entity, modeClass(mode));
}

std::string SlotClassKey(std::int64_t entity, std::string_view band, std::string_view mode) {
  return fmt::format("{}|{}|{}", entity, detail::ToLowerASCII(band), modeClass(mode));
}

bool IsConfirmationColumn(std::string_view column) {
  for (auto c : kConfirmationColumns) {
    if (c == column) return true;
  }
  return false;
}

template <class J>
void to_json(J& j, const SlotStats& s) {
  j = J{{"slots_worked", s.slots_worked},   {"slots_confirmed", s.slots_confirmed},
                     {"dxcc_worked", s.dxcc_worked},     {"dxcc_confirmed", s.dxcc_confirmed},
                     {"ph_worked", s.ph_worked},         {"ph_confirmed", s.ph_confirmed},
                     {"cw_worked", s.cw_worked},         {"cw_confirmed", s.cw_confirmed},
                     {"dig_worked", s.dig_worked},       {"dig_confirmed", s.dig_confirmed}};
}
template void to_json(nlohmann::json&, const SlotStats&);
template void to_json(nlohmann::ordered_json&, const SlotStats&);

// ---- The award walk. --------------------------------------------------------

// scanAwardQSO writes the 30 columns of a row into `q`, every one of them,
// so that one record serves the whole walk: a log-wide read then costs no
// record made and destroyed per row, and a text keeps its room from the row
// before.
Status scanAwardQSO(const db::Row& row, QSO& q, ExtrasCache* cache) {
  auto fail = [](std::string why) { return FailWrap("scan qso (awards)", Error{std::move(why)}); };
  if (row.size() != kAwardColumns) return fail(fmt::format("expected {} columns, got {}", kAwardColumns, row.size()));

  auto id = detail::CellInt(row.at(0));
  if (!id) return fail("column \"id\": value is not an integer");
  q.id = *id;

  // callsign, qso_date, band and mode are NOT NULL columns.
  struct RequiredColumn {
    std::size_t index;
    std::string_view name;
  };
  constexpr std::array<RequiredColumn, 4> kRequired{{{1, "callsign"}, {2, "qso_date"}, {3, "band"}, {5, "mode"}}};
  for (const auto& c : kRequired) {
    if (row.IsNull(c.index)) return fail(fmt::format("column {}: NULL where a value is required", Quote(c.name)));
  }
  std::string scratch;
  q.callsign.assign(detail::CellText(row.at(1), scratch));
  q.qso_date = parseTimeLoose(detail::CellText(row.at(2), scratch));
  q.band.assign(detail::CellText(row.at(3), scratch));
  q.mode.assign(detail::CellText(row.at(5), scratch));

  // Optional integers: absent when NULL, an error when not a number.
  struct OptIntColumn {
    std::size_t index;
    std::string_view name;
    std::optional<std::int64_t> QSO::*member;
  };
  constexpr std::array<OptIntColumn, 4> kInts{{{4, "freq_hz", &QSO::freq_hz},
                                               {12, "cqz", &QSO::cqz},
                                               {13, "ituz", &QSO::ituz},
                                               {14, "dxcc", &QSO::dxcc}}};
  for (const auto& c : kInts) {
    (q.*c.member).reset();
    if (row.IsNull(c.index)) continue;
    auto v = detail::CellInt(row.at(c.index));
    if (!v) return fail(fmt::format("column {}: value is not an integer", Quote(c.name)));
    q.*c.member = *v;
  }

  for (const auto& c : kAwardTexts) (q.*c.member).assign(detail::CellText(row.at(c.index), scratch));
  if (row.IsNull(26)) {
    q.extras.reset();
  } else if (const auto* text = std::get_if<std::string>(&row.at(26)); cache && text && cache->text == *text) {
    q.extras = cache->extras;
  } else {
    q.extras = decodeExtras(row.OptText(26));
    if (cache && text) {
      cache->text = *text;
      cache->extras = q.extras;
    }
  }
  return {};
}

Result<QSO> scanAwardQSO(const db::Row& row) {
  QSO q;
  if (auto s = scanAwardQSO(row, q); !s) return std::unexpected(s.error());
  return q;
}

std::optional<std::size_t> AwardColumnOf(std::string QSO::*field) {
  if (field == &QSO::callsign) return 1;
  if (field == &QSO::band) return 3;
  if (field == &QSO::mode) return 5;
  for (const auto& c : kAwardTexts) {
    if (c.member == field) return c.index;
  }
  return std::nullopt;
}

Status Repo::IterateForAwards(const AwardVisitor& visit, std::optional<std::int64_t> afterID,
                              const AwardColumns& columns) const {
  QSO q;
  ExtrasCache extras;
  return awardWalk(afterID, columns, [&](std::string_view sql, const db::Args& args, const auto& step) {
    return db_->Query(sql, args, [&](const db::Row& row) -> Status {
      Status s = scanAwardQSO(row, q, &extras);
      if (s) s = visit(q);
      return step(std::move(s));
    });
  });
}

Status Repo::IterateAwardRows(const AwardRowVisitor& visit, std::optional<std::int64_t> afterID,
                              const AwardColumns& columns) const {
  return awardWalk(afterID, columns, [&](std::string_view sql, const db::Args& args, const auto& step) {
    return db_->QueryCells(sql, args, [&](db::Cells row) { return step(visit(row)); });
  });
}

// ---- The cluster's sets. ----------------------------------------------------

Result<std::unordered_map<std::int64_t, EntitySlot>> Repo::EntitySlotMap(const EntityResolver& resolve,
                                                                          const ModeGrouping& group) const {
  std::unordered_map<std::int64_t, EntitySlot> out;
  out.reserve(kRoomEntities);
  std::string scratch_call, scratch_country, scratch_band, scratch_mode;
  std::string grouped, band_key, mode_key;
  auto st = db_->Query(
      "SELECT callsign, coalesce(dxcc,0), lower(coalesce(country,'')), lower(band), upper(mode) FROM qso "
      "WHERE band IS NOT NULL AND band != '' AND mode IS NOT NULL AND mode != ''",
      {}, [&](const db::Row& row) -> Status {
        std::int64_t dxcc = detail::CellInt(row.at(1)).value_or(0);
        std::string_view country = detail::CellText(row.at(2), scratch_country);
        std::int64_t entity = resolve ? resolve(detail::CellText(row.at(0), scratch_call), dxcc, country) : dxcc;
        if (entity == 0) return {};
        std::string_view band = detail::CellText(row.at(3), scratch_band);
        std::string_view mode = detail::CellText(row.at(4), scratch_mode);
        if (group) {
          grouped = group(mode);
          mode = grouped;
        }
        auto [it, made] = out.try_emplace(entity);
        EntitySlot& slot = it->second;
        if (made) slot.country = std::string(country);
        // Most rows repeat what is known: look up before inserting, so that
        // only new members cost an allocation.
        band_key.assign(band);
        mode_key.assign(mode);
        if (!slot.bands.contains(band_key)) slot.bands.insert(band_key);
        if (!slot.modes.contains(mode_key)) slot.modes.insert(mode_key);
        auto& on_band = slot.slots[band_key];
        if (!on_band.contains(mode_key)) on_band.insert(mode_key);
        return {};
      });
  if (!st) return std::unexpected(st.error());
  return out;
}

namespace {

// CollectSet runs a statement and puts what `member` makes of each row into a
// new set with `room` made up front; `member` adds nothing when it returns
// an empty text. Errors come back unwrapped.
Result<std::unordered_set<std::string>> CollectSet(db::DB& db, std::string_view sql, std::size_t room,
                                                   const std::function<void(const db::Row&, StringSet&)>& member) {
  StringSet out;
  out.reserve(room);
  auto st = db.Query(sql, {}, [&](const db::Row& row) -> Status {
    member(row, out);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<std::unordered_set<std::string>> Repo::WorkedCallsigns() const {
  return CollectSet(*db_, "SELECT DISTINCT upper(callsign) FROM qso WHERE callsign != ''", kRoomCalls,
                    [](const db::Row& row, StringSet& out) { out.insert(row.Text(0)); });
}

Result<std::unordered_set<std::string>> Repo::WorkedCountyKeys(const CountyKeyFunc& key) const {
  return CollectSet(*db_,
                    "SELECT DISTINCT COALESCE(state,''), COALESCE(cnty,'') FROM qso "
                    "WHERE dxcc IN (291,110,6) AND cnty IS NOT NULL AND cnty != ''",
                    kRoomCalls, [&](const db::Row& row, StringSet& out) {
                      if (!key) return;
                      std::string k = key(row.Text(0), row.Text(1));
                      if (!k.empty()) out.insert(std::move(k));
                    });
}

Result<std::unordered_set<std::string>> Repo::WorkedCallBandModeKeys() const {
  return CollectSet(*db_, "SELECT upper(callsign), upper(band), upper(mode) FROM qso WHERE callsign != ''",
                    kRoomCallBandModes, [](const db::Row& row, StringSet& out) {
                      std::string scratch;
                      std::string k(detail::CellText(row.at(0), scratch));
                      k += '|';
                      k += detail::CellText(row.at(1), scratch);
                      k += '|';
                      k += detail::CellText(row.at(2), scratch);
                      out.insert(std::move(k));
                    });
}

Result<std::unordered_set<std::string>> Repo::WorkedPOTARefs() const {
  return CollectSet(*db_, "SELECT DISTINCT pota_ref FROM qso WHERE pota_ref IS NOT NULL AND pota_ref != ''",
                    kRoomParks, [](const db::Row& row, StringSet& out) {
                      // One contact may hold several parks (a two-fer): "K-1234, K-5678".
                      std::string text = row.Text(0);
                      std::string_view rest = text;
                      while (true) {
                        auto comma = rest.find(',');
                        auto piece = detail::TrimSpace(rest.substr(0, comma));
                        if (!piece.empty()) out.insert(detail::ToUpperASCII(piece));
                        if (comma == std::string_view::npos) break;
                        rest.remove_prefix(comma + 1);
                      }
                    });
}

// ---- Slot counts and confirmed slots. ---------------------------------------

Result<SlotStats> Repo::GetSlotStats() const {
  struct ClassSets {
    StringSet worked;
    StringSet confirmed;
  };
  std::unordered_set<std::int64_t> entities_worked, entities_confirmed;
  StringSet slots_worked, slots_confirmed;
  ClassSets phone, cw, digital;
  std::string scratch_band, scratch_mode;

  // Only LoTW and paper cards count as confirmations here: eQSL and QRZ
  // confirmations do not count for the entity awards these figures follow.
  auto st = db_->Query(
      "SELECT COALESCE(dxcc,0), LOWER(COALESCE(band,'')), UPPER(COALESCE(mode,'')), "
      "CASE WHEN lotw_rcvd='Y' OR qsl_rcvd='Y' THEN 1 ELSE 0 END FROM qso",
      {}, [&](const db::Row& row) -> Status {
        std::int64_t entity = detail::CellInt(row.at(0)).value_or(0);
        if (entity == 0) return {};
        bool confirmed = detail::CellInt(row.at(3)).value_or(0) != 0;
        entities_worked.insert(entity);
        if (confirmed) entities_confirmed.insert(entity);
        std::string_view band = detail::CellText(row.at(1), scratch_band);
        if (band.empty()) return {};
        std::string_view mode = detail::CellText(row.at(2), scratch_mode);
        std::string_view cls = modeClass(mode);
        ClassSets& per_class = cls == kClassPhone ? phone : cls == kClassCW ? cw : digital;
        std::string key = SlotClassKey(entity, band, mode);
        slots_worked.insert(key);
        per_class.worked.insert(key);
        if (confirmed) {
          slots_confirmed.insert(key);
          per_class.confirmed.insert(std::move(key));
        }
        return {};
      });
  if (!st) return std::unexpected(st.error());

  auto n = [](const auto& set) { return static_cast<std::int64_t>(set.size()); };
  SlotStats s;
  s.slots_worked = n(slots_worked);
  s.slots_confirmed = n(slots_confirmed);
  s.dxcc_worked = n(entities_worked);
  s.dxcc_confirmed = n(entities_confirmed);
  s.ph_worked = n(phone.worked);
  s.ph_confirmed = n(phone.confirmed);
  s.cw_worked = n(cw.worked);
  s.cw_confirmed = n(cw.confirmed);
  s.dig_worked = n(digital.worked);
  s.dig_confirmed = n(digital.confirmed);
  return s;
}

Status Repo::ConfirmedSlots(std::span<const std::string> columns, ConfirmedSets& out) const {
  out = ConfirmedSets{};
  // Only the fixed column names reach the statement text; anything else the
  // caller passes is dropped.
  std::string tests;
  for (const auto& column : columns) {
    if (!IsConfirmationColumn(column)) continue;
    if (!tests.empty()) tests += " OR ";
    tests += column;
    tests += " = 'Y'";
  }
  if (tests.empty()) return {};

  std::string scratch_band, scratch_mode;
  return db_->Query(
      "SELECT COALESCE(dxcc,0), LOWER(COALESCE(band,'')), UPPER(COALESCE(mode,'')) FROM qso WHERE " + tests, {},
      [&](const db::Row& row) -> Status {
        std::int64_t entity = detail::CellInt(row.at(0)).value_or(0);
        if (entity == 0) return {};
        // An empty band is kept: its keys carry an empty band part (291|, 291||PH).
        std::string_view band = detail::CellText(row.at(1), scratch_band);
        std::string_view mode = detail::CellText(row.at(2), scratch_mode);
        out.dxcc.insert(entity);
        out.band.insert(BandKey(entity, band));
        out.mode.insert(ModeClassKey(entity, mode));
        out.slot.insert(SlotClassKey(entity, band, mode));
        return {};
      });
}

}  // namespace karvex::qso
