// The filtered walk with only the few columns that counting contacts needs:
// reading and decoding the 129 members of every record is most of the time a
// walk over tens of thousands of contacts takes.
#include <array>
#include <optional>

#include <fmt/format.h>

#include "qso/cells.h"
#include "qso/repo.h"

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

}  // namespace

Status Repo::IterateFilteredBrief(const QueryFilter& filter, const Visitor& visit) const {
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  const std::string sql =
      fmt::format("SELECT {} FROM qso WHERE {} ORDER BY qso_date ASC, id ASC", kBriefColumns, where->sql);
  bool any_row = false;
  std::optional<Error> stopped;
  QSO q;  // one record for the whole walk: its texts keep their room
  auto st = db_->Query(sql, where->values, [&](const db::Row& row) -> Status {
    any_row = true;
    if (auto s = scanBrief(row, q); !s) {
      stopped = s.error();
      return s;
    }
    if (auto s = visit(q); !s) {
      stopped = s.error();
      return s;
    }
    return {};
  });
  if (stopped) return std::unexpected(*stopped);
  if (!st) return any_row ? st : FailWrap("query qso (brief)", st.error());
  return {};
}

}  // namespace karvex::qso
