// The band statistics of one award: per band, how many distinct references
// the log has worked, confirmed and validated, overall and per emission
// class. The QSL manager's slot counters read the DXCC award's rows too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/engine.h"
#include "logbook/qso/qso.h"

namespace karvex::awardstats {

struct StatRow {
  // "WORKED", "CONFIRMED" or "VALIDATED", then for a class " CW",
  // " DIGITAL" or " PHONE".
  std::string Label;
  std::vector<std::int64_t> Cells;  // distinct references per band column
  std::int64_t Total = 0;           // distinct references over all bands
  std::int64_t GrandTotal = 0;      // band slots: the sum of Cells
};

struct StatsResult {
  std::string Code;                // as the definition spells it
  std::vector<std::string> Bands;  // always the 29 award bands
  std::vector<StatRow> Rows;       // always 12: ALL, CW, DIGITAL, PHONE x the three statuses
};

void to_json(nlohmann::ordered_json& j, const StatRow& r);
void to_json(nlohmann::ordered_json& j, const StatsResult& r);

// CountStats makes one pass over the (enriched) contacts. A reference counts
// once per band and once overall however many contacts earn it; a contact
// whose band is no award band counts in the totals only, and one whose mode
// has no emission class in the three rows of all modes only.
// With more than one thread, pieces of the log are matched at once.
StatsResult CountStats(const award::PreparedAward& award, const award::QSORange& qsos, unsigned threads);
StatsResult CountStats(const award::PreparedAward& award, std::span<const qso::QSO> qsos);

}  // namespace karvex::awardstats
