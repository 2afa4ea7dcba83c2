/*
 * Counts the distinct references of one award in a table of twelve rows (class by status) and one
 * column per band. Each piece of the log is matched on its own into bitsets keyed by reference
 * code. The pieces are then joined with OR, and only after that are set bits added up, so repeated
 * contacts cannot inflate a count. Rows are addressed as class * 3 + status throughout, so the
 * order of kClasses and kStatuses fixes both the marking and the output.
 */
#include "awards/stats/stats.h"

#include <array>
#include <bitset>
#include <string_view>
#include <unordered_map>

#include "awards/engine/qso_values.h"
#include "base/text.h"

namespace karvex::awardstats {

namespace {

constexpr std::size_t kBands = award::kBandOrder.size();
constexpr std::array<std::string_view, 4> kClasses = {"ALL", "CW", "DIGITAL", "PHONE"};
constexpr std::array<std::string_view, 3> kStatuses = {"WORKED", "CONFIRMED", "VALIDATED"};

// Marks: for one reference, per row (class × status), the band columns it
// counts in and, last, the slot of all bands.
using Marks = std::array<std::bitset<kBands + 1>, kClasses.size() * kStatuses.size()>;
using MarksByRef = std::unordered_map<std::string, Marks>;

// The last slot is set whatever the column, so a reference earned only on an unlisted band still
// reaches the total.
void mark(std::bitset<kBands + 1>& slots, std::size_t column) {
  slots.set(kBands);
  if (column < kBands) slots.set(column);
}

// columnOf: the band column of a band, trimmed and in any case; kBands when
// it is no award band.
std::size_t columnOf(std::string_view band) {
  band = TrimSpace(band);
  for (std::size_t i = 0; i < kBands; ++i) {
    std::string_view b = award::kBandOrder[i];
    // Equal length turns the prefix test into a whole-name comparison, so " 20M " finds the same
    // column as "20m".
    if (b.size() == band.size() && StartsWithNoCaseASCII(band, b)) return i;
  }
  return kBands;
}

std::size_t classOf(std::string_view mode) {
  const std::string e = award::emissionOf(mode);
  // Starts at 1 because index 0 is "ALL", which is no emission class.
  for (std::size_t i = 1; i < kClasses.size(); ++i) {
    if (e == kClasses[i]) return i;
  }
  return 0;  // no class of its own: the rows of all modes only
}

}  // namespace

StatsResult CountStats(const award::PreparedAward& award, std::span<const qso::QSO> qsos) {
  // The lambda holds only a view of the records, which is enough because the range is used up
  // before this call returns.
  return CountStats(award, award::QSORange{qsos.size(), [qsos](std::size_t begin, std::size_t end,
                                                                 const award::QSOVisit& visit) {
                      for (std::size_t i = begin; i < end; ++i) visit(qsos[i]);
                    }},
                    1);
}

namespace {

MarksByRef markPiece(const award::PreparedAward& award, const std::vector<std::string>& confirmSources,
                     const award::QSORange& qsos, std::size_t begin, std::size_t end) {
  const auto& def = award.def();
  MarksByRef marks;
  qsos.read(begin, end, [&](const qso::QSO& q) {
    const auto codes = award.Match(q);
    if (codes.empty()) return;
    const std::size_t column = columnOf(q.band);
    // In the order of kStatuses. Each status is tested by itself, so a contact can be validated
    // without being confirmed.
    const bool statuses[] = {true, award::confirmed(q, confirmSources), award::confirmed(q, def.Validate)};
    const std::size_t cls = classOf(q.mode);
    for (const auto& code : codes) {
      Marks& m = marks[code];
      for (std::size_t s = 0; s < kStatuses.size(); ++s) {
        if (!statuses[s]) continue;
        mark(m[s], column);
        // A validated CW contact marks row 2 above and row 1 * 3 + 2 = 5 here.
        if (cls != 0) mark(m[cls * kStatuses.size() + s], column);
      }
    }
  });
  return marks;
}

}  // namespace

StatsResult CountStats(const award::PreparedAward& award, const award::QSORange& qsos, unsigned threads) {
  const auto& def = award.def();
  const std::vector<std::string> confirmSources = def.Confirm.value_or(std::vector<std::string>{});
  // A reference counts once per slot however many contacts earn it, so the
  // pieces' marks are joined before anything is counted.
  std::vector<MarksByRef> pieces;
  // The vector gets its full size before pieces are matched; each piece then writes only its own
  // element, so no lock is needed.
  award::RunInPieces(qsos.size, threads, [&](std::size_t n) { pieces.resize(n); },
                     [&](std::size_t piece, std::size_t begin, std::size_t end) {
                       pieces[piece] = markPiece(award, confirmSources, qsos, begin, end);
                     });
  MarksByRef all = std::move(pieces.front());
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    for (auto& [code, marks] : pieces[p]) {
      Marks& into = all[code];
      // A reference worked on 20m in two pieces keeps a single 20m bit.
      for (std::size_t r = 0; r < into.size(); ++r) into[r] |= marks[r];
    }
  }
  std::array<std::array<std::int64_t, kBands + 1>, kClasses.size() * kStatuses.size()> counts{};
  for (const auto& [code, marks] : all) {
    for (std::size_t r = 0; r < marks.size(); ++r) {
      // Each bit adds 0 or 1, so a cell is the number of references with that slot set.
      for (std::size_t slot = 0; slot <= kBands; ++slot) counts[r][slot] += marks[r][slot];
    }
  }

  StatsResult out;
  out.Code = def.Code;
  out.Bands.assign(award::kBandOrder.begin(), award::kBandOrder.end());
  for (std::size_t c = 0; c < kClasses.size(); ++c) {
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      const auto& count = counts[c * kStatuses.size() + s];
      StatRow row;
      row.Label = c == 0 ? std::string(kStatuses[s]) : std::string(kStatuses[s]) + " " + std::string(kClasses[c]);
      row.Cells.assign(count.begin(), count.begin() + kBands);
      row.Total = count[kBands];
      // A reference worked on 20m and 40m adds 2 here but 1 to Total.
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
