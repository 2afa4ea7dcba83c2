// Logbook statistics: totals, confirmations, distributions, the log's years
// and months, recent days and months, series over a window and the operating
// rate (peak hour, best 60 minutes, breaks, hourly rate per operator). All of
// it is computed in memory from a read of table qso (a large log's in id
// ranges read side by side); all times are UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logbook/qso/qso.h"

namespace karvex::qso {

struct Bucket {
  std::string key;
  std::int64_t count = 0;

  bool operator==(const Bucket&) const = default;
};

// BandCategory: the contacts of one band (lower case) per mode category.
struct BandCategory {
  std::string band;
  std::int64_t cw = 0;
  std::int64_t phone = 0;
  std::int64_t data = 0;
  std::int64_t total = 0;

  bool operator==(const BandCategory&) const = default;
};

// Gap is a break of 30 minutes or more; minutes are whole minutes.
struct Gap {
  std::string start;  // RFC 3339 UTC
  std::string end;
  std::int64_t minutes = 0;

  bool operator==(const Gap&) const = default;
};

// ContestRun is one contest in one UTC year: its contacts and their first and
// last start (RFC 3339 UTC).
struct ContestRun {
  std::string id;  // upper case
  int year = 0;
  std::int64_t count = 0;
  std::string start;
  std::string end;

  bool operator==(const ContestRun&) const = default;
};

// Stats is the statistics view's record. Every list is sent as a JSON list,
// empty when there is nothing to show, never as null.
struct Stats {
  std::int64_t total = 0;
  std::int64_t unique_calls = 0;
  std::int64_t entities = 0;
  std::int64_t continents = 0;  // not counting "Unknown"
  std::string first_qso;        // RFC 3339 UTC, "" when no start was readable
  std::string last_qso;
  std::int64_t confirmed_lotw = 0;
  std::int64_t confirmed_eqsl = 0;
  std::int64_t confirmed_qsl = 0;
  std::int64_t confirmed_any = 0;
  std::vector<Bucket> by_mode;        // trimmed upper case, most first
  std::vector<Bucket> by_band;        // trimmed lower case, in band order
  std::vector<BandCategory> by_band_category;
  std::vector<Bucket> by_operator;    // blank as "—"
  std::vector<Bucket> by_station;
  std::vector<Bucket> by_continent;   // blank as "Unknown"
  std::vector<Bucket> top_entities;   // the 15 countries with most contacts
  std::vector<Bucket> by_year;        // every year from first to last contact
  std::vector<Bucket> by_month;       // every month from first to last contact
  std::vector<Bucket> by_hour;        // 24 hours of the reference day
  std::vector<Bucket> by_day7;        // the 7 days ending with the reference day ("Tue 5")
  std::vector<Bucket> by_day30;       // the 30 days ending with it ("5/3")
  std::vector<Bucket> by_month12;     // the 12 months ending with its month ("Mar 24")
  std::vector<Bucket> by_day_win;     // every day of the window (up to 750)
  std::vector<Bucket> by_week_win;    // every ISO week of the window (up to 750)
  std::vector<Bucket> by_month_win;   // every month of the window (up to 750)
  std::vector<Bucket> by_year_win;    // every year of the window
  std::vector<Bucket> by_hour_of_day; // "00h" to "23h"
  std::vector<Bucket> by_weekday;     // "Mon" to "Sun"
  std::string window_start;
  std::string window_end;
  double window_hours = 0;
  double avg_per_hour = 0;
  double avg_per_active = 0;
  std::int64_t on_air_minutes = 0;
  std::int64_t off_air_minutes = 0;
  std::string peak_hour_key;  // YYYY-MM-DD HH
  std::int64_t peak_hour_count = 0;
  std::int64_t best_60 = 0;
  std::vector<Gap> gaps;      // the 10 longest breaks, longest first
  std::vector<Bucket> rate;   // per clock hour of a window of up to 168 hours ("MM-DD HH")
  std::vector<std::string> rate_ops;
  std::vector<std::vector<std::int64_t>> rate_by_op;

  bool operator==(const Stats&) const = default;
};

template <class J>
void to_json(J& j, const Bucket& b);
template <class J>
void to_json(J& j, const BandCategory& b);
template <class J>
void to_json(J& j, const Gap& g);
template <class J>
void to_json(J& j, const ContestRun& r);
template <class J>
void to_json(J& j, const Stats& s);

// modeCategory of a mode (trimmed, upper case): "cw", "phone" or "data" (the
// blank mode included).
std::string_view modeCategory(std::string_view mode);
// yes: the text, trimmed and upper-cased, is "Y" or "V".
bool yes(std::string_view text);

// The operator of contacts logged without one, in keys and filters.
inline constexpr std::string_view kNoOperator = "\u2014";

}  // namespace karvex::qso
