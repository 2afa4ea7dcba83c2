/*
 * Tests the bundle encoder by matching pieces of its text and by parsing that text back. Row and
 * MakeDef build input with only a few fields set, and At makes a time point from calendar parts.
 * One test covers layout, escapes, whole seconds and null references, the other a byte that is not
 * UTF-8.
 */
#include "awards/refs/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::awardref {
namespace {

// A row as the importers make it: the five plain fields, the rest empty.
Ref Row(std::string code, std::string name, std::int64_t dxcc = 0, std::string group = {}, std::string subgrp = {}) {
  Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.DXCC = dxcc;
  r.Group = std::move(group);
  r.SubGrp = std::move(subgrp);
  return r;
}

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::chrono::system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  // sys_days is midnight UTC of the date, so the machine's time zone plays no part.
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

award::Def MakeDef(std::string code, std::string name) {
  award::Def d;
  d.Code = std::move(code);
  d.Name = std::move(name);
  d.Valid = true;
  return d;
}

TEST(EncodeBundle, LayoutEscapesAndNullReferences) {
  Ref park = Row("K-0001", "Rock & <Roll> Park", 291, "US-CA");
  park.Pattern = "^K";
  park.Valid = true;
  auto text = EncodeBundle({{MakeDef("A&B", "Parks"), {park}}, {MakeDef("EMPTY", "None"), {}}},
                           At(2025, 6, 1, 14, 3, 22, 900));
  ASSERT_TRUE(text.has_value()) << text.error().text;

  // An exact prefix, so a change of indentation or key order fails here. The 900 ms of the input
  // are cut off and must not round 22 up to 23.
  EXPECT_THAT(*text, StartsWith("{\n  \"version\": 1,\n  \"exported_at\": \"2025-06-01T14:03:22Z\",\n  \"awards\": [\n"
                                "    {\n      \"def\": {\n        \"code\": \"A\\u0026B\","));
  EXPECT_EQ(text->back(), '}') << "no line break after the closing brace";
  EXPECT_THAT(*text, HasSubstr("\"name\": \"Rock \\u0026 \\u003cRoll\\u003e Park\""));
  for (char raw : {'<', '>', '&'}) EXPECT_EQ(text->find(raw), std::string::npos) << raw;
  // The line break straight after null, with no comma, also shows that "references" is the last
  // key of its entry.
  EXPECT_THAT(*text, HasSubstr("\"references\": null\n"));
  // Reference keys in field order: the pattern comes before the valid flag.
  EXPECT_THAT(*text, HasSubstr("\"subgrp\": \"\",\n          \"pattern\": \"^K\",\n          \"valid\": true\n"));

  // The escapes read back as the characters they stand for.
  auto back = nlohmann::json::parse(*text);
  EXPECT_EQ(back["awards"][0]["def"]["code"], "A&B");
  EXPECT_EQ(back["awards"][0]["references"][0].get<Ref>(), park);
  EXPECT_TRUE(back["awards"][1]["references"].is_null());
}

TEST(EncodeBundle, BadUTF8IsReplacedNotFatal) {
  // The blank after \xff is needed: a hex escape takes in every hex digit that follows, so a "b"
  // directly behind it would become part of the escape.
  auto text = EncodeBundle({{MakeDef("X", std::string("bad \xff byte")), {}}}, At(2025, 1, 2, 3, 4, 5));
  ASSERT_TRUE(text.has_value()) << text.error().text;
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_THAT(*text, HasSubstr("bad \xEF\xBF\xBD byte"));
  EXPECT_THAT(*text, Not(HasSubstr("\xff")));
}

}  // namespace
}  // namespace karvex::awardref
