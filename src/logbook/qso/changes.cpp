// The worked facts of contacts and the journal of single-contact changes
// (logbook/qso/changes.h).
#include "logbook/qso/changes.h"

#include <fmt/format.h>

#include "logbook/qso/cells.h"
#include "logbook/qso/entity_cache.h"
#include "logbook/qso/repo.h"

namespace karvex::qso {

namespace {

// The facts' columns, folded by the engine as the worked sets always were.
constexpr std::string_view kFactsColumns =
    "callsign, upper(callsign), COALESCE(dxcc, 0), lower(COALESCE(country, '')), lower(COALESCE(band, '')), "
    "upper(COALESCE(mode, '')), COALESCE(state, ''), COALESCE(cnty, ''), COALESCE(pota_ref, '')";

// Cells are read by position, so the order here must match kFactsColumns, from callsign at 0 to
// pota_ref at 8.
void readFacts(const db::Row& row, WorkedFacts& f, std::string& scratch) {
  f.callsign.assign(detail::CellText(row.at(0), scratch));
  f.upper_callsign.assign(detail::CellText(row.at(1), scratch));
  f.dxcc = detail::CellInt(row.at(2)).value_or(0);
  f.country.assign(detail::CellText(row.at(3), scratch));
  f.band.assign(detail::CellText(row.at(4), scratch));
  f.mode.assign(detail::CellText(row.at(5), scratch));
  f.state.assign(detail::CellText(row.at(6), scratch));
  f.cnty.assign(detail::CellText(row.at(7), scratch));
  f.pota_ref.assign(detail::CellText(row.at(8), scratch));
}

}  // namespace

// One WorkedFacts is overwritten for every row, so a visitor must copy what it wants to keep.
Status Repo::VisitWorkedFacts(const std::function<Status(const WorkedFacts&)>& visit) const {
  WorkedFacts facts;
  std::string scratch;
  return db_->Query(fmt::format("SELECT {} FROM qso", kFactsColumns), {}, [&](const db::Row& row) -> Status {
    readFacts(row, facts, scratch);
    return visit(facts);
  });
}

std::optional<std::uint64_t> Repo::WorkedGeneration() const {
  if (db_->Backend() != "sqlite") return std::nullopt;
  // Watching starts before the generation is read; a write falling between the two in the other
  // order could go unfiled, and the holder would later meet a gap.
  journal_->Watch();
  db_->NoticeOtherWriters();
  return db_->Generation();
}

std::optional<WorkedChanges> Repo::WorkedChangesSince(std::uint64_t since) const {
  if (db_->Backend() != "sqlite") return std::nullopt;
  db_->NoticeOtherWriters();
  WorkedChanges out;
  out.generation = db_->Generation();
  // With since 7 and generation 10 this asks for the steps filed under 7, 8 and 9; equal numbers
  // give an empty list, and nullopt tells the holder to read the log again.
  auto steps = journal_->Since(since, out.generation);
  if (!steps) return std::nullopt;
  out.steps = std::move(*steps);
  return out;
}

bool Repo::followsWorked() const { return db_->Backend() == "sqlite" && journal_->Watched(); }

// Without a row the result is nullopt, which makes noteWorkedChange file nothing.
std::optional<WorkedFacts> Repo::workedFactsOf(std::int64_t id) const {
  auto row = db_->QueryRow(fmt::format("SELECT {} FROM qso WHERE id = ?", kFactsColumns), {id});
  if (!row) return std::nullopt;
  WorkedFacts facts;
  std::string scratch;
  readFacts(*row, facts, scratch);
  return facts;
}

// `before` must be the generation read ahead of the write. A move from 41 to 42 is filed under 41;
// a move to 43 is left as a gap, since the two steps cannot be told apart. An added_id of 0 means
// that no contact remains to be read, as after a delete.
void Repo::noteWorkedChange(std::uint64_t before, std::optional<WorkedFacts> removed, std::int64_t added_id) const {
  const std::uint64_t after = db_->Generation();
  if (after != before + 1) return;
  WorkedChange change{std::move(removed), std::nullopt};
  if (added_id != 0) {
    change.added = workedFactsOf(added_id);
    // Read after another write came in, the row may hold that write's values.
    if (!change.added || db_->Generation() != after) return;
  }
  journal_->Record(before, std::move(change));
}

void Repo::noteLabelsWritten(std::uint64_t before) const {
  // Neither the worked-before answers nor the worked sets read the labels:
  // a write of them alone keeps both current.
  const std::uint64_t after = db_->Generation();
  entity_cache_->Change(before, after, [](auto&&) { return true; });
  // The empty change is filed all the same, because Since refuses a range with a missing step.
  if (followsWorked() && after == before + 1) journal_->Record(before, WorkedChange{});
}

}  // namespace karvex::qso
