/*
 * Pins the exact SQL text and bound values that buildWhere and conditionSQL produce, then the list
 * of filterable names and the JSON form of a filter. No database is opened: the dialect is passed
 * as a string and fragments are compared as text, so even changed spacing fails here. Value order
 * counts too, because values must line up with the placeholders.
 */
#include "logbook/qso/filter.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace karvex::qso {
namespace {

db::Args Texts(std::initializer_list<const char*> values) {
  db::Args out;
  for (const char* v : values) out.emplace_back(std::string(v));
  return out;
}

TEST(BuildWhere, QuickSearchThenConditionsJoinedByMatch) {
  QueryFilter f;
  // Blanks around the quick search are trimmed before the wildcards go on: "  dl " binds as %dl%.
  f.quick_callsign = "  dl ";
  f.conditions = {{"band", "eq", "20m"}, {"mode", "contains", "FT"}};
  f.match = "OR";
  auto w = buildWhere(f, "sqlite");
  ASSERT_TRUE(w) << w.error().text;
  // The parentheses keep the quick search in force for both alternatives; AND binds tighter than
  // OR, so without them a matching mode would pass whatever the callsign.
  EXPECT_EQ(w->sql, "1=1 AND callsign LIKE ? AND (band = ? OR mode LIKE ?)");
  EXPECT_EQ(w->values, Texts({"%dl%", "20m", "%FT%"}));
}

TEST(BuildWhere, MatchWordAndBlankFields) {
  struct Case {
    std::string match;
    std::string want;
  } cases[] = {
      {"or", "1=1 AND (band = ? OR mode = ?)"},
      {" Or ", "1=1 AND (band = ? OR mode = ?)"},
      {"OR", "1=1 AND (band = ? OR mode = ?)"},
      {"", "1=1 AND (band = ? AND mode = ?)"},
      {"AND", "1=1 AND (band = ? AND mode = ?)"},
      {"either", "1=1 AND (band = ? AND mode = ?)"},
  };
  for (const auto& c : cases) {
    QueryFilter f;
    f.match = c.match;
    // The blank field sits in the middle, so skipping it must drop its operand too and leave no
    // doubled joiner.
    f.conditions = {{"band", "eq", "20m"}, {"  ", "eq", "ignored"}, {"mode", "eq", "CW"}};
    auto w = buildWhere(f, "sqlite");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->sql, c.want) << c.match;
    EXPECT_EQ(w->values, Texts({"20m", "CW"}));
  }

  // No quick search and only blank fields: every contact.
  QueryFilter blank;
  blank.quick_callsign = "   ";
  blank.conditions = {{"", "eq", "x"}};
  auto w = buildWhere(blank, "sqlite");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sql, "1=1");
  EXPECT_TRUE(w->values.empty());
}

TEST(BuildWhere, FirstBadConditionIsTheError) {
  QueryFilter f;
  // Two conditions are bad and the earlier one decides the error; its leading blank survives into
  // the message because the name is quoted before trimming.
  f.conditions = {{"band", "eq", "20m"}, {" web", "eq", "x"}, {"mode", "EQ", "CW"}};
  auto w = buildWhere(f, "sqlite");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "unknown filter field \" web\"");
}

// A value shaped like 2024-05-01 makes qso_date and qso_date_off compare only their first ten
// characters, so a contact at 2024-05-01T12:00 equals that day; 2024-5-01 lacks the shape and is
// compared with the whole column. The empty and notempty operators bind nothing, even when a value
// is sent.
TEST(ConditionSQL, Operators) {
  struct Case {
    std::string field, op, value;
    std::string sql;
    db::Args values;
  } cases[] = {
      {"band", "eq", "20m", "band = ?", Texts({"20m"})},
      {"band", "ne", "20m", "band <> ?", Texts({"20m"})},
      {"dxcc", "lt", "100", "dxcc < ?", Texts({"100"})},
      {"dxcc", "le", "100", "dxcc <= ?", Texts({"100"})},
      {"tx_pwr", "gt", "5", "tx_pwr > ?", Texts({"5"})},
      {"tx_pwr", "ge", "5", "tx_pwr >= ?", Texts({"5"})},
      {"rst_sent", "contains", "5_9", "rst_sent LIKE ?", Texts({"%5_9%"})},
      {"callsign", "startswith", "DL", "callsign LIKE ?", Texts({"DL%"})},
      {"callsign", "endswith", "/P", "callsign LIKE ?", Texts({"%/P"})},
      {"grid", "empty", "ignored", "IFNULL(grid,'') = ''", {}},
      {"grid", "notempty", "", "IFNULL(grid,'') <> ''", {}},
      // Field names: case and surrounding blanks ignored; operands kept as sent.
      {" QSO_DATE ", "ge", "2024-05-01T12:00", "qso_date >= ?", Texts({"2024-05-01T12:00"})},
      {"name", "eq", " Hans ", "name = ?", Texts({" Hans "})},
      // A bare date on a date field compares the day part, trimmed.
      {"qso_date", "eq", "2024-05-01", "substr(qso_date,1,10) = ?", Texts({"2024-05-01"})},
      {"qso_date", "ge", "2024-05-01 ", "substr(qso_date,1,10) >= ?", Texts({"2024-05-01"})},
      {"qso_date_off", "lt", "2024-05-01", "substr(qso_date_off,1,10) < ?", Texts({"2024-05-01"})},
      {"qso_date", "eq", "2024-5-01", "qso_date = ?", Texts({"2024-5-01"})},
      {"qsl_sent_date", "eq", "2024-05-01", "qsl_sent_date = ?", Texts({"2024-05-01"})},
      {"owner_callsign", "eq", "DL1ABC",
       "json_extract(CASE WHEN json_valid(extras_json) THEN extras_json END, '$.OWNER_CALLSIGN') = ?",
       Texts({"DL1ABC"})},
  };
  for (const auto& c : cases) {
    auto got = conditionSQL(c.field, c.op, c.value, "sqlite");
    // This has to be an ASSERT: the lines below dereference the result, which holds no fragment on
    // an error.
    ASSERT_TRUE(got) << c.field << " " << c.op << ": " << got.error().text;
    EXPECT_EQ(got->sql, c.sql);
    EXPECT_EQ(got->values, c.values) << c.sql;
  }
}

TEST(ConditionSQL, PseudoFieldOnMySQL) {
  auto got = conditionSQL("Owner_Callsign", "empty", "", "mysql");
  ASSERT_TRUE(got);
  // On MySQL the text of an extracted JSON string keeps its double quotes, which JSON_UNQUOTE
  // removes; IFNULL makes a missing key count as empty.
  EXPECT_EQ(got->sql,
            "IFNULL(JSON_UNQUOTE(JSON_EXTRACT(CASE WHEN JSON_VALID(extras_json) THEN extras_json END, "
            "'$.OWNER_CALLSIGN')),'') = ''");
  // Plain columns read the same on both engines.
  EXPECT_EQ(conditionSQL("band", "eq", "20m", "mysql")->sql, "band = ?");
}

// Unlike field names, operators are neither trimmed nor lower-cased, so "EQ" and " eq" are
// refused. A field must match a listed name as a whole: starting with "band" is not enough.
TEST(ConditionSQL, UnknownNamesAndOperatorsAreQuotedAsSent) {
  struct Case {
    std::string field, op, want;
  } cases[] = {
      {"web", "eq", "unknown filter field \"web\""},
      {"id", "eq", "unknown filter field \"id\""},
      {"extras_json", "eq", "unknown filter field \"extras_json\""},
      {"band; DROP TABLE qso", "eq", "unknown filter field \"band; DROP TABLE qso\""},
      {"band", "EQ", "unknown operator \"EQ\""},
      {"band", " eq", "unknown operator \" eq\""},
      {"band", "like", "unknown operator \"like\""},
      {"band", "", "unknown operator \"\""},
  };
  for (const auto& c : cases) {
    auto got = conditionSQL(c.field, c.op, "x", "sqlite");
    ASSERT_FALSE(got) << c.field << " " << c.op;
    EXPECT_EQ(got.error().text, c.want);
  }
}

TEST(FilterableFields, SortedColumnsAndPseudoField) {
  auto names = FilterableFields();
  EXPECT_EQ(names.size(), 76u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Finds only neighbouring duplicates, which is enough once the list is known to be sorted.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const char* want : {"owner_callsign", "callsign", "qso_date", "my_sig_info", "notes"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  for (const char* absent : {"id", "web", "vucc_grids", "extras_json", "award_refs", "created_at", "updated_at"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
  }
  // Every listed name builds a condition.
  for (const auto& n : names) EXPECT_TRUE(conditionSQL(n, "eq", "x", "sqlite")) << n;
}

TEST(QueryFilterJson, EmptyMembersLeftOutAndMissingReadEmpty) {
  QueryFilter f;
  f.quick_callsign = "dl";
  f.conditions = {{"band", "eq", "20m"}, {"grid", "empty", ""}};
  f.limit = 50;
  nlohmann::json j = f;
  // Compared as parsed JSON, so member order and spacing do not matter; the empty match, the zero
  // offset and the second condition's empty value must be absent.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"quick_callsign":"dl","limit":50,
      "conditions":[{"field":"band","op":"eq","value":"20m"},{"field":"grid","op":"empty"}]})"));
  EXPECT_EQ(j.get<QueryFilter>(), f);
  EXPECT_EQ(nlohmann::json::object().get<QueryFilter>(), QueryFilter{});
}

}  // namespace
}  // namespace karvex::qso
