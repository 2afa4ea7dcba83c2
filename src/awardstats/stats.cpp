/*
 * Counts the distinct references of one award by band, mode class and QSL status in a single pass
 * over the log. The matcher gives a contact's reference codes, which become small numbers shared
 * by all counting rows. Those numbers are then flagged in the row of each status the contact has,
 * for all modes and again for its mode class. Only a flag's first setting raises a count. After
 * the pass the counters become labelled rows, which the to_json functions write out.
 */
#include "awardstats/stats.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "award/qso_values.h"
#include "base/text.h"

namespace karvex::awardstats {

namespace {

constexpr std::size_t kBands = award::kBandOrder.size();
// Row of class c and status s: c * 3 + s, so CONFIRMED DIGITAL is 2 * 3 + 1 = 7.
constexpr std::array<std::string_view, 4> kClasses = {"ALL", "CW", "DIGITAL", "PHONE"};
constexpr std::array<std::string_view, 3> kStatuses = {"WORKED", "CONFIRMED", "VALIDATED"};

// acc is one row while counting. References are numbered as they are first
// met, so membership is a flag per number: one slot per band column and a
// last one for all bands.
struct acc {
  std::array<std::vector<bool>, kBands + 1> seen;
  std::array<std::int64_t, kBands + 1> count{};

  // A column of kBands means no award band: the reference then counts in the all-bands slot only.
  void add(std::size_t ref, std::size_t column) {
    mark(ref, kBands);
    if (column < kBands) mark(ref, column);
  }
  void mark(std::size_t ref, std::size_t slot) {
    auto& flags = seen[slot];
    // A row may first meet a high number, so growth follows the number: 0 gives 16 flags, 16 gives
    // 48.
    if (ref >= flags.size()) flags.resize(ref * 2 + 16);
    if (!flags[ref]) {
      flags[ref] = true;
      ++count[slot];
    }
  }
};

// columnOf: the band column of a band, trimmed and in any case; kBands when
// it is no award band.
std::size_t columnOf(std::string_view band) {
  band = TrimSpace(band);
  for (std::size_t i = 0; i < kBands; ++i) {
    std::string_view b = award::kBandOrder[i];
    // With equal lengths the prefix test compares the whole name; "20mx" is not 20m.
    if (b.size() == band.size() && StartsWithNoCaseASCII(band, b)) return i;
  }
  return kBands;
}

std::size_t classOf(std::string_view mode) {
  const std::string e = award::emissionOf(mode);
  for (std::size_t i = 1; i < kClasses.size(); ++i) {
    if (e == kClasses[i]) return i;
  }
  return 0;  // no class of its own: the rows of all modes only
}

}  // namespace

StatsResult CountStats(const award::PreparedAward& award, std::span<const qso::QSO> qsos) {
  // The range refers to the caller's contacts without copying them.
  return CountStats(award, award::QSORange{qsos.size(), [qsos](std::size_t begin, std::size_t end,
                                                                 const award::QSOVisit& visit) {
                      for (std::size_t i = begin; i < end; ++i) visit(qsos[i]);
                    }});
}

StatsResult CountStats(const award::PreparedAward& award, const award::QSORange& qsos) {
  const auto& def = award.def();
  const std::vector<std::string> confirmSources = def.Confirm.value_or(std::vector<std::string>{});
  std::array<acc, kClasses.size() * kStatuses.size()> accs;
  std::unordered_map<std::string, std::size_t> numbers;
  std::vector<std::size_t> earned;

  qsos.read(0, qsos.size, [&](const qso::QSO& q) {
    const auto codes = award.Match(q);
    if (codes.empty()) return;
    earned.clear();
    // The size is taken before the insertion, so new codes get 0, 1, 2 and so on, while a known
    // code keeps its number.
    for (const auto& c : codes) earned.push_back(numbers.try_emplace(c, numbers.size()).first->second);

    const std::size_t column = columnOf(q.band);
    // In the order of kStatuses, which the loop below indexes alike.
    const bool statuses[] = {true, award::confirmed(q, confirmSources), award::confirmed(q, def.Validate)};
    const std::size_t cls = classOf(q.mode);
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      if (!statuses[s]) continue;
      for (std::size_t ref : earned) {
        accs[s].add(ref, column);
        if (cls != 0) accs[cls * kStatuses.size() + s].add(ref, column);
      }
    }
  });

  StatsResult out;
  out.Code = def.Code;
  out.Bands.assign(award::kBandOrder.begin(), award::kBandOrder.end());
  for (std::size_t c = 0; c < kClasses.size(); ++c) {
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      const acc& a = accs[c * kStatuses.size() + s];
      StatRow row;
      row.Label = c == 0 ? std::string(kStatuses[s]) : std::string(kStatuses[s]) + " " + std::string(kClasses[c]);
      row.Cells.assign(a.count.begin(), a.count.begin() + kBands);
      row.Total = a.count[kBands];
      // A reference worked on two bands adds 2 here but 1 to Total.
      for (auto n : row.Cells) row.GrandTotal += n;
      out.Rows.push_back(std::move(row));
    }
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const StatRow& r) {
  j = nlohmann::ordered_json{{"label", r.Label}, {"cells", r.Cells}, {"total", r.Total}, {"grand_total", r.GrandTotal}};
}

void to_json(nlohmann::ordered_json& j, const StatsResult& r) {
  j = nlohmann::ordered_json{{"code", r.Code}, {"bands", r.Bands}, {"rows", r.Rows}};
}

}  // namespace karvex::awardstats
