// What the whole log has worked or confirmed, as sets that other parts of the
// program test spots, references and downloaded confirmations against, and
// the slot keys those sets share.
//
// A slot is a DXCC entity combined with a band, a mode class (modes.h), or
// both. Keys are the entity in decimal joined by "|" with the band in lower
// case and/or the mode class: 291|20m, 291|PH, 291|20m|PH. Neither band nor
// mode is trimmed.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

std::string BandKey(std::int64_t entity, std::string_view band);
std::string ModeClassKey(std::int64_t entity, std::string_view mode);
std::string SlotClassKey(std::int64_t entity, std::string_view band, std::string_view mode);

// EntitySlot is what the log holds for one entity: its country (lower case,
// from the first of its contacts that was read; may be empty), the bands
// (lower case) and modes (upper case, or as grouped) worked, and the modes
// worked on each band.
struct EntitySlot {
  std::string country;
  std::unordered_set<std::string> bands;
  std::unordered_set<std::string> modes;
  std::unordered_map<std::string, std::unordered_set<std::string>> slots;
};

// EntityResolver names the entity of a contact from its call, stored dxcc (0
// when none) and lower-case country; 0 leaves the contact out.
using EntityResolver = std::function<std::int64_t(std::string_view call, std::int64_t dxcc, std::string_view country)>;
// ModeGrouping replaces a mode (upper case) by its group, as GroupDigitalMode does.
using ModeGrouping = std::function<std::string(std::string_view mode)>;
// CountyKeyFunc makes the key of a US county from state and county; an empty
// key is not kept.
using CountyKeyFunc = std::function<std::string(std::string_view state, std::string_view county)>;

// SlotStats counts distinct worked and confirmed entities and slot keys, in
// total and per mode class. Confirmed here means by LoTW or a paper card.
struct SlotStats {
  std::int64_t slots_worked = 0;
  std::int64_t slots_confirmed = 0;
  std::int64_t dxcc_worked = 0;
  std::int64_t dxcc_confirmed = 0;
  std::int64_t ph_worked = 0;
  std::int64_t ph_confirmed = 0;
  std::int64_t cw_worked = 0;
  std::int64_t cw_confirmed = 0;
  std::int64_t dig_worked = 0;
  std::int64_t dig_confirmed = 0;

  bool operator==(const SlotStats&) const = default;
};
template <class J>
void to_json(J& j, const SlotStats& s);

// ConfirmedSets: the confirmed entity numbers, band keys, class keys and slot keys.
struct ConfirmedSets {
  std::unordered_set<std::int64_t> dxcc;
  std::unordered_set<std::string> band;
  std::unordered_set<std::string> mode;
  std::unordered_set<std::string> slot;
};

// The columns that can stand for a confirmation (each holding 'Y'):
// lotw_rcvd, qsl_rcvd, eqsl_rcvd and qrzcom_qso_download_status.
bool IsConfirmationColumn(std::string_view column);

// AwardColumns: which of the award walk's 30 columns a walk reads, one bit
// per column in the walk's order (see scanAwardQSO). A column left out is
// selected as NULL, so its field reads empty: a walk for awards that never
// look at the free texts (name, qth, address, comment, notes, ...) leaves the
// database to skip them. id, callsign, qso_date, band and mode are always
// read, whatever the bits say.
using AwardColumns = std::bitset<30>;
inline const AwardColumns kEveryAwardColumn = AwardColumns().set();
// AwardColumnOf: the bit of a text field of the contact in AwardColumns;
// nullopt for a field the award walk does not read.
std::optional<std::size_t> AwardColumnOf(std::string QSO::*field);

// scanAwardQSO reads one row of the award walk's 30 columns (id, callsign,
// qso_date, band, freq_hz, mode, grid, vucc_grids, country, state, cnty, cont,
// cqz, ituz, dxcc, iota, sota_ref, pota_ref, name, qth, address, comment,
// notes, qsl_rcvd, lotw_rcvd, eqsl_rcvd, extras_json, wwff_ref, sig,
// sig_info) into a fresh record;
// every other field stays unset. An unreadable start gives the zero instant.
// Error: "scan qso (awards): <why>" for a row of the wrong width, a NULL in a
// NOT NULL column or a number that is not one.
Result<QSO> scanAwardQSO(const db::Row& row);
// ExtrasCache: the extras text of the row read last and the map it gave;
// many rows in a row carry the same text, which is then not decoded again.
struct ExtrasCache {
  std::string text;
  std::optional<Extras> extras;
};
// The same into a record a walk reuses: all 30 columns are written, every
// other field is left as it is.
Status scanAwardQSO(const db::Row& row, QSO& q, ExtrasCache* cache = nullptr);

}  // namespace karvex::qso
