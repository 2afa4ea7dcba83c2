// The contest view's running scoreboard and its dupe check, both read from
// the log through the store's filtered walk: contacts belong to a contest by
// their contest id, compared as the store's "eq" compares texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::contest {

struct ContestBandRow {
  std::string band;
  std::int64_t count = 0;

  bool operator==(const ContestBandRow&) const = default;
};

// ContestStatsResult: JSON members qsos, by_band, mult, mult_label, score,
// last_hour. `score` is an estimate: contacts times multipliers, with no
// contest's own point rules.
struct ContestStatsResult {
  std::int64_t qsos = 0;
  std::vector<ContestBandRow> by_band;
  std::int64_t mult = 0;
  std::string mult_label;
  std::int64_t score = 0;
  std::int64_t last_hour = 0;
};
void to_json(nlohmann::ordered_json& j, const ContestBandRow& r);
void to_json(nlohmann::ordered_json& j, const ContestStatsResult& r);

// The most contacts one scoreboard reads, and one dupe check.
inline constexpr std::int64_t kStatsLimit = 1'000'000;
inline constexpr std::int64_t kDupeLimit = 1'000;

// parseTimeISO reads the trimmed text as an RFC 3339 time (with or without a
// fraction of seconds); nullopt for blank or unreadable text.
std::optional<qso::Time> parseTimeISO(std::string_view text);

// contestModeClass: "CW", "PH" for the phone modes (AM, FM, PH, LSB, SSB,
// USB, PHONE), "DIG" for any other mode, "" for a blank one. Case and
// surrounding blanks are ignored.
std::string contestModeClass(std::string_view mode);

// Stats scores the contacts of contest `id` that started within [from, to]
// (parseTimeISO of each; an absent bound does not limit), counting
// multipliers by the exchange kind: the received exchange for "age", "dept",
// "grid", "name", "section" and "state"; CQ or ITU zones for "cq-zone" and
// "itu-zone"; for any other kind WPX prefixes when the id names a WPX
// contest, else DXCC entities. `now` marks the last hour. Never fails: a
// missing store or a blank id gives the empty result (label ""), a failed
// read what was counted before it.
ContestStatsResult Stats(const qso::Repo* repo, std::string_view id, std::string_view kind, std::string_view from,
                         std::string_view to, qso::Time now);

// Dupe tells whether `call` (trimmed, upper case) already stands in contest
// `id` on `band` (blank: any band) since `since` (blank: ever) in the same
// mode class as `mode` (blank: any mode). False without a store, for a blank
// call or id, and when the read fails.
bool Dupe(const qso::Repo* repo, std::string_view call, std::string_view id, std::string_view band,
          std::string_view mode, std::string_view since);

}  // namespace karvex::contest
