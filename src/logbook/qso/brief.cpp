// Walks with only the few columns a task needs (counting contacts, matching
// parks): reading and decoding the 129 members of every record is most of
// the time a walk over tens of thousands of contacts takes.
#include <array>
#include <optional>

#include <fmt/format.h>

#include "logbook/qso/cells.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/walk.h"

namespace karvex::qso {

namespace {

constexpr std::string_view kBriefColumns = "id, callsign, qso_date, band, mode, dxcc, cqz, ituz, srx, srx_string";
constexpr std::size_t kBriefCount = 10;

Status scanBrief(const db::Row& row, QSO& q) {
  auto fail = [](std::string why) { return FailWrap("scan qso (brief)", Error{std::move(why)}); };
  if (row.size() != kBriefCount) return fail(fmt::format("expected {} columns, got {}", kBriefCount, row.size()));
  auto id = detail::CellInt(row.at(0));
  if (!id) return fail("column \"id\": value is not an integer");
  q.id = *id;
  q.callsign = row.Text(1);
  q.qso_date = parseTimeLoose(row.Text(2));
  q.band = row.Text(3);
  q.mode = row.Text(4);
  struct OptIntColumn {
    std::size_t index;
    std::string_view name;
    std::optional<std::int64_t> QSO::*member;
  };
  constexpr std::array<OptIntColumn, 4> kInts{
      {{5, "dxcc", &QSO::dxcc}, {6, "cqz", &QSO::cqz}, {7, "ituz", &QSO::ituz}, {8, "srx", &QSO::srx}}};
  for (const auto& c : kInts) {
    q.*c.member = std::nullopt;
    if (row.IsNull(c.index)) continue;
    auto v = detail::CellInt(row.at(c.index));
    if (!v) return fail(fmt::format("column {}: value is not an integer", Quote(c.name)));
    q.*c.member = *v;
  }
  q.srx_string = row.Text(9);
  return {};
}

Status scanParks(const db::Row& row, QSO& q) {
  auto fail = [](std::string why) { return FailWrap("scan qso (parks)", Error{std::move(why)}); };
  if (row.size() != 5) return fail(fmt::format("expected 5 columns, got {}", row.size()));
  auto id = detail::CellInt(row.at(0));
  if (!id) return fail("column \"id\": value is not an integer");
  q.id = *id;
  q.callsign = row.Text(1);
  q.qso_date = parseTimeLoose(row.Text(2));
  q.band = row.Text(3);
  q.pota_ref = row.Text(4);
  return {};
}

// walkNarrow runs a select of a few columns, each row read by `scan` into
// one record that the visitor sees. The query's own failure is "query qso
// (<what>): …".
template <class Scan>
Status walkNarrow(db::DB& db, const std::string& sql, const db::Args& values, std::string_view what, Scan scan,
                  const Visitor& visit) {
  return detail::WalkRows(db, sql, values, fmt::format("query qso ({})", what), scan, visit);
}

}  // namespace

Status Repo::IterateParks(const Visitor& visit) const {
  return walkNarrow(*db_, "SELECT id, callsign, qso_date, band, pota_ref FROM qso ORDER BY qso_date ASC, id ASC", {},
                    "parks", scanParks, visit);
}

Status Repo::IterateFilteredBrief(const QueryFilter& filter, const Visitor& visit) const {
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  const std::string sql =
      fmt::format("SELECT {} FROM qso WHERE {} ORDER BY qso_date ASC, id ASC", kBriefColumns, where->sql);
  return walkNarrow(*db_, sql, where->values, "brief", scanBrief, visit);
}

}  // namespace karvex::qso
