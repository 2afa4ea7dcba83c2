// The worked-before answer: what the log holds for the callsign being typed
// in the entry strip and for its DXCC entity, asked on every keystroke (see
// Repo::WorkedBefore). Also the recent-rate count behind the page's rate
// display (Repo::RecentRateBreakdown).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logbook/qso/qso.h"

namespace karvex::qso {

// Contacts returned in full per call, newest first.
inline constexpr std::int64_t kWorkedBeforeEntries = 50;

// BandMode: a band and a mode as stored.
struct BandMode {
  std::string band;
  std::string mode;

  bool operator==(const BandMode&) const = default;
};

// Grades of a band-and-class cell, strongest first.
inline constexpr std::string_view kCallConfirmed = "call_c";  // this call, confirmed there
inline constexpr std::string_view kCallWorked = "call_w";     // this call, worked there, not confirmed
inline constexpr std::string_view kDXCCConfirmed = "dxcc_c";  // the entity, confirmed through other calls
inline constexpr std::string_view kDXCCWorked = "dxcc_w";     // the entity, worked through other calls only

// BandStatus is one cell of the matrix: a band (as stored) and a mode class.
struct BandStatus {
  std::string band;
  std::string class_;  // JSON "class"
  std::string status;

  bool operator==(const BandStatus&) const = default;
};

// WorkedBefore is the answer record. The call part counts contacts with
// exactly the normalised call; the entity part (filled only for an entity
// number above 0) covers every contact of that DXCC entity. The four instants
// are kZeroTime when unknown.
struct WorkedBefore {
  std::string callsign;
  std::int64_t count = 0;
  Time first = kZeroTime;
  Time last = kZeroTime;
  std::vector<std::string> bands;      // ascending
  std::vector<std::string> modes;      // ascending
  std::vector<BandMode> band_modes;    // no defined order
  std::vector<QSO> entries;            // newest first, at most kWorkedBeforeEntries
  std::int64_t dxcc = 0;
  std::string dxcc_name;
  std::int64_t dxcc_count = 0;
  Time dxcc_first = kZeroTime;
  Time dxcc_last = kZeroTime;
  std::vector<std::string> dxcc_bands;       // ascending
  std::vector<std::string> dxcc_modes;       // ascending
  std::vector<BandMode> dxcc_band_modes;     // in the order the database returned them
  std::int64_t mw_rank = 0;                  // most-wanted rank; filled by the page operation
  std::vector<BandStatus> band_status;       // no defined order
};

// JSON: "band"/"mode"; "band"/"class"/"status"; the answer under its field
// names, instants as RFC 3339 UTC text (always written), the seven lists as
// [] when empty, "dxcc" and "mw_rank" left out when 0, "dxcc_name" left out
// when empty, "band_status" null when there is no cell.
template <class J>
void to_json(J& j, const BandMode& b);
template <class J>
void to_json(J& j, const BandStatus& s);
template <class J>
void to_json(J& j, const WorkedBefore& w);

// RateCounts: contacts per window, one count per window in the windows'
// order, of one operator and of everybody.
struct RateCounts {
  std::vector<std::int64_t> own;
  std::vector<std::int64_t> team;
};

// Stored contacts RecentRateBreakdown looks at, newest stored first.
inline constexpr std::int64_t kRateRows = 2000;

// upperTrim drops leading and trailing bytes of value 32 or below (blanks and
// control characters), then upper-cases the ASCII letters.
std::string upperTrim(std::string_view text);

}  // namespace karvex::qso
