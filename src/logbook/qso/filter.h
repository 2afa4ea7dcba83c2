// Filters the user builds over the log: a quick callsign search plus field
// conditions joined by AND or OR, turned into one parameterised SQL
// condition. Only names from the fixed sets below ever reach the SQL text;
// every operand is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::qso {

// Condition is one field condition. `field`: a filterable column or pseudo-
// field (case and surrounding blanks ignored). `op`: eq, ne, lt, le, gt, ge,
// contains, startswith, endswith, empty, notempty — exactly so. `value`: the
// operand, always bound as text.
struct Condition {
  std::string field;
  std::string op;
  std::string value;

  bool operator==(const Condition&) const = default;
};

// QueryFilter is what the page's filter builder sends. `match` "OR" (case and
// blanks ignored) joins the conditions with OR, anything else with AND.
// `limit` and `offset` page ListFiltered only.
struct QueryFilter {
  std::string quick_callsign;
  std::vector<Condition> conditions;
  std::string match;
  std::int64_t limit = 0;
  std::int64_t offset = 0;

  bool operator==(const QueryFilter&) const = default;
};

// JSON: "field", "op", "value"; "quick_callsign", "conditions", "match",
// "limit", "offset", each left out when empty or zero; missing members read
// as empty.
void to_json(nlohmann::json& j, const Condition& c);
void from_json(const nlohmann::json& j, Condition& c);
void to_json(nlohmann::json& j, const QueryFilter& f);
void from_json(const nlohmann::json& j, QueryFilter& f);

// FilterableFields: every name a condition may use (75 columns and the
// pseudo-field owner_callsign), in ascending byte order.
std::vector<std::string> FilterableFields();

// SQL pieces. `dialect` is db::Dialect() at the time of the call: exactly
// "mysql" selects the MySQL forms, anything else SQLite's.

struct SQLCondition {
  std::string sql;
  db::Args values;
};

// extrasKeyExpr reads one key of the extras JSON in SQL; NULL when the row has
// no extras, lacks the key, or holds extras that are not valid JSON.
std::string extrasKeyExpr(std::string_view key, std::string_view dialect);

// columnExpr gives the SQL expression for a field name (trimmed, lower case):
// the column itself, or the extras lookup of a pseudo-field; nullopt when the
// name is in neither set.
std::optional<std::string> columnExpr(std::string_view field, std::string_view dialect);

// conditionSQL builds one condition's fragment. Errors: "unknown filter field
// \"<field as sent>\"", "unknown operator \"<op as sent>\"".
Result<SQLCondition> conditionSQL(std::string_view field, std::string_view op, std::string_view value,
                                  std::string_view dialect);

// buildWhere builds the whole condition, starting "1=1", with its values in
// placeholder order (quick search first). The first failing condition's
// error is the result. Conditions with a blank field are skipped.
Result<SQLCondition> buildWhere(const QueryFilter& filter, std::string_view dialect);

}  // namespace karvex::qso
