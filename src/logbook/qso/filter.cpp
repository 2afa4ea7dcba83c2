/*
 * Turns a filter from the user into the text of a WHERE clause plus the values for its
 * placeholders. buildWhere passes each condition to conditionSQL, which asks columnExpr for the
 * left-hand side and adds the operator. Field names reach the statement only by matching the fixed
 * tables here, while operands travel as bound values. Text and values must stay in the same order,
 * since each "?" takes the next value. The JSON functions at the end carry the same filter in and
 * out.
 */
#include "logbook/qso/filter.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json_members.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

using detail::ToLowerASCII;
using detail::TrimSpace;

// The columns a condition may name directly. Columns left out on purpose
// (id, web, vucc_grids, extras_json, award_refs, created_at, updated_at and
// the rest) cannot be filtered on.
constexpr std::array<std::string_view, 75> kFilterableColumns{
    "callsign", "qso_date", "qso_date_off", "band", "band_rx", "mode", "submode", "freq_hz", "freq_rx_hz",
    "rst_sent", "rst_rcvd", "name", "qth", "address", "email", "grid", "country", "state", "cnty", "dxcc",
    "cont", "cqz", "ituz", "iota", "sota_ref", "pota_ref", "wwff_ref", "rig", "ant", "qsl_sent", "qsl_rcvd",
    "qsl_via", "lotw_sent", "lotw_rcvd", "eqsl_sent", "eqsl_rcvd", "qrzcom_qso_upload_status",
    "qrzcom_qso_download_status", "clublog_qso_upload_status", "hrdlog_qso_upload_status", "qsl_sent_date",
    "qsl_rcvd_date", "lotw_sent_date", "lotw_rcvd_date", "eqsl_sent_date", "eqsl_rcvd_date",
    "qrzcom_qso_upload_date", "qrzcom_qso_download_date", "clublog_qso_upload_date", "hrdlog_qso_upload_date",
    "contest_id", "srx", "stx", "prop_mode", "sat_name", "station_callsign", "operator", "my_grid",
    "my_country", "my_state", "my_cnty", "my_iota", "my_sota_ref", "my_pota_ref", "my_wwff_ref", "my_street",
    "my_city", "my_postal_code", "my_rig", "my_antenna", "my_sig", "my_sig_info", "tx_pwr", "comment", "notes",
};

// Pseudo-fields: names that stand for a key of the extras object.
struct PseudoField {
  std::string_view name;
  // Goes into the JSON path as written, without quotes, giving '$.OWNER_CALLSIGN'; the case must
  // match the stored key.
  std::string_view extras_key;
};
constexpr std::array<PseudoField, 1> kPseudoFields{{{"owner_callsign", "OWNER_CALLSIGN"}}};

// Date fields compare only their day when the operand is a bare date.
constexpr std::array<std::string_view, 2> kDateFields{"qso_date", "qso_date_off"};

// An array declared larger than its list is filled up with empty names, which this finds at
// compile time.
constexpr bool NoneEmpty(const auto& names) {
  for (std::string_view n : names) {
    if (n.empty()) return false;
  }
  return true;
}
static_assert(NoneEmpty(kFilterableColumns), "a filterable column is missing from the list");

// Compares exactly, so callers trim and lower-case the name first.
bool IsFilterableColumn(std::string_view name) {
  return std::find(kFilterableColumns.begin(), kFilterableColumns.end(), name) != kFilterableColumns.end();
}

bool IsDateField(std::string_view name) {
  return std::find(kDateFields.begin(), kDateFields.end(), name) != kDateFields.end();
}

bool IsMySQL(std::string_view dialect) { return dialect == "mysql"; }

}  // namespace

std::vector<std::string> FilterableFields() {
  std::vector<std::string> out(kFilterableColumns.begin(), kFilterableColumns.end());
  for (const auto& p : kPseudoFields) out.emplace_back(p.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Both engines fail the whole statement on one row whose extras are not valid
// JSON, so such a row is read as having no extras (as the row reader does)
// instead of breaking every filter on a pseudo-field.
std::string extrasKeyExpr(std::string_view key, std::string_view dialect) {
  if (IsMySQL(dialect)) {
    // JSON_EXTRACT gives a string still in its JSON quotes, so JSON_UNQUOTE is needed before
    // comparing. SQLite's json_extract below already returns plain text.
    return fmt::format("JSON_UNQUOTE(JSON_EXTRACT(CASE WHEN JSON_VALID(extras_json) THEN extras_json END, '$.{}'))",
                       key);
  }
  return fmt::format("json_extract(CASE WHEN json_valid(extras_json) THEN extras_json END, '$.{}')", key);
}

std::optional<std::string> columnExpr(std::string_view field, std::string_view dialect) {
  std::string name = ToLowerASCII(TrimSpace(field));
  if (IsFilterableColumn(name)) return name;
  for (const auto& p : kPseudoFields) {
    if (p.name == name) return extrasKeyExpr(p.extras_key, dialect);
  }
  return std::nullopt;
}

Result<SQLCondition> conditionSQL(std::string_view field, std::string_view op, std::string_view value,
                                  std::string_view dialect) {
  auto expr = columnExpr(field, dialect);
  if (!expr) return Failf("unknown filter field {}", Quote(field));
  std::string operand(value);
  // Cutting the column to its first ten characters makes "le" with 2024-05-01 include that whole
  // day; the longer stored text would otherwise sort after the bare date.
  if (IsDateField(ToLowerASCII(TrimSpace(field))) && IsBareDate(TrimSpace(value))) {
    *expr = fmt::format("substr({},1,10)", *expr);
    operand = std::string(TrimSpace(value));
  }

  struct Comparison {
    std::string_view op, sql;
  };
  static constexpr std::array<Comparison, 6> kComparisons{
      {{"eq", " = ?"}, {"ne", " <> ?"}, {"lt", " < ?"}, {"le", " <= ?"}, {"gt", " > ?"}, {"ge", " >= ?"}}};
  // Operators match exactly, in lower case. A NULL column satisfies none of these six, not even
  // "ne"; "empty" is the test that finds it.
  for (const auto& c : kComparisons) {
    if (op == c.op) return SQLCondition{*expr + std::string(c.sql), {operand}};
  }
  // The operand goes into the pattern unescaped: "%" and "_" typed by the
  // user keep their wildcard meaning.
  if (op == "contains") return SQLCondition{*expr + " LIKE ?", {fmt::format("%{}%", operand)}};
  if (op == "startswith") return SQLCondition{*expr + " LIKE ?", {fmt::format("{}%", operand)}};
  if (op == "endswith") return SQLCondition{*expr + " LIKE ?", {fmt::format("%{}", operand)}};
  // NULL and the empty string both count as empty. There is no placeholder, so the value list
  // stays empty too.
  if (op == "empty") return SQLCondition{"IFNULL(" + *expr + ",'') = ''", {}};
  if (op == "notempty") return SQLCondition{"IFNULL(" + *expr + ",'') <> ''", {}};
  return Failf("unknown operator {}", Quote(op));
}

Result<SQLCondition> buildWhere(const QueryFilter& filter, std::string_view dialect) {
  // A condition that is true for each row, so later parts can simply start with AND and an empty
  // filter is still valid SQL.
  SQLCondition where{"1=1", {}};
  if (auto quick = TrimSpace(filter.quick_callsign); !quick.empty()) {
    where.sql += " AND callsign LIKE ?";
    where.values.emplace_back(fmt::format("%{}%", quick));
  }
  // Anything other than "or", including a blank, joins with AND.
  const std::string_view joiner = ToLowerASCII(TrimSpace(filter.match)) == "or" ? " OR " : " AND ";
  std::vector<std::string> fragments;
  for (const auto& c : filter.conditions) {
    // A condition with no field chosen is skipped, whereas an unknown field name fails the whole
    // filter.
    if (TrimSpace(c.field).empty()) continue;
    auto part = conditionSQL(c.field, c.op, c.value, dialect);
    if (!part) return std::unexpected(part.error());
    fragments.push_back(std::move(part->sql));
    for (auto& v : part->values) where.values.push_back(std::move(v));
  }
  // AND binds tighter than OR, so without the parentheses an OR branch would escape the quick
  // callsign. Quick "abc" with band eq 20m or mode eq CW gives "1=1 AND callsign LIKE ? AND (band
  // = ? OR mode = ?)" with the values %abc%, 20m and CW.
  if (!fragments.empty()) where.sql += fmt::format(" AND ({})", fmt::join(fragments, joiner));
  return where;
}

// ---- JSON. ------------------------------------------------------------------

void to_json(nlohmann::json& j, const Condition& c) {
  // Starts as an object so that a condition with nothing set is written as {} and not as null.
  j = nlohmann::json::object();
  if (!c.field.empty()) j["field"] = c.field;
  if (!c.op.empty()) j["op"] = c.op;
  if (!c.value.empty()) j["value"] = c.value;
}

void from_json(const nlohmann::json& j, Condition& c) {
  c = Condition{};
  ReadMember(j, "field", c.field);
  ReadMember(j, "op", c.op);
  ReadMember(j, "value", c.value);
}

void to_json(nlohmann::json& j, const QueryFilter& f) {
  j = nlohmann::json::object();
  if (!f.quick_callsign.empty()) j["quick_callsign"] = f.quick_callsign;
  if (!f.conditions.empty()) j["conditions"] = f.conditions;
  if (!f.match.empty()) j["match"] = f.match;
  if (f.limit != 0) j["limit"] = f.limit;
  if (f.offset != 0) j["offset"] = f.offset;
}

void from_json(const nlohmann::json& j, QueryFilter& f) {
  // Resets the target first, so nothing from an earlier filter survives in a reused object.
  f = QueryFilter{};
  ReadMember(j, "quick_callsign", f.quick_callsign);
  ReadMember(j, "conditions", f.conditions);
  ReadMember(j, "match", f.match);
  ReadMember(j, "limit", f.limit);
  ReadMember(j, "offset", f.offset);
}

}  // namespace karvex::qso
