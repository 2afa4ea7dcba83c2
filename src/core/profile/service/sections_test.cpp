// The built-in lists and the reading of stored lists.
#include "core/profile/service/sections.h"

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::profilesvc {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Order counts here as well as content, since both the matcher and the JSON array comparison go
// element by element.
TEST(BuiltinLists, BandsAndModes) {
  EXPECT_THAT(builtinBands(), ElementsAre("160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m",
                                          "6m", "2m", "70cm", "23cm"));
  // Comparing as JSON also exercises the to_json of ModePreset; the order of keys within an object
  // makes no difference.
  EXPECT_EQ(Json(builtinModes()), Json::parse(R"([
    {"name":"SSB","default_rst_sent":"59","default_rst_rcvd":"59"},
    {"name":"CW","default_rst_sent":"599","default_rst_rcvd":"599"},
    {"name":"FT8","default_rst_sent":"+00","default_rst_rcvd":"+00"},
    {"name":"FT4","default_rst_sent":"+00","default_rst_rcvd":"+00"},
    {"name":"RTTY","default_rst_sent":"599","default_rst_rcvd":"599"},
    {"name":"PSK31","default_rst_sent":"599","default_rst_rcvd":"599"},
    {"name":"AM","default_rst_sent":"59","default_rst_rcvd":"59"},
    {"name":"FM","default_rst_sent":"59","default_rst_rcvd":"59"},
    {"name":"DIGITALVOICE","default_rst_sent":"59","default_rst_rcvd":"59"}])"));
}

TEST(BuiltinLists, Reports) {
  struct Case {
    const char* what;
    // A reference suffices because the built-in lists are statics that outlive the table.
    const std::vector<std::string>& list;
    std::size_t size;
    std::vector<std::string> head, tail;
  };
  const Case cases[] = {
      {"phone",
       builtinRSTPhone(),
       51,
       {"59+60", "59+50", "59+40", "59+30", "59+20", "59+10", "59", "58"},
       {"12", "11"}},
      {"cw", builtinRSTCW(), 405, {"599", "598"}, {"112", "111"}},
      {"digital", builtinRSTDigital(), 61, {"+30", "+29"}, {"-29", "-30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ASSERT ends the test on a wrong size, so the iterator comparisons below cannot run past a
    // list that came out too short.
    ASSERT_EQ(c.list.size(), c.size);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), c.list.begin()));
    // Both ranges are walked backwards, so the tail is matched against the end of the list without
    // working out an offset.
    EXPECT_TRUE(std::equal(c.tail.rbegin(), c.tail.rend(), c.list.rbegin()));
    // A set drops duplicates, so an equal size proves that all entries differ.
    EXPECT_EQ(std::set<std::string>(c.list.begin(), c.list.end()).size(), c.size) << "no repeats";
  }
  const auto& cw = builtinRSTCW();
  // Indexes 8 and 9 straddle the first change of strength: nine tones, 599 to 591, fill 0 to 8.
  EXPECT_EQ(cw[8], "591");
  EXPECT_EQ(cw[9], "589");
  const auto& phone = builtinRSTPhone();
  // Six over-S9 entries plus nine strengths put "51" at 6 + 8 = 14, and readability 4 starts right
  // after it.
  EXPECT_EQ(phone[14], "51");
  EXPECT_EQ(phone[15], "49");
  const auto& dig = builtinRSTDigital();
  // Index i holds the report 30 - i, so 29 to 31 cover the change of sign around zero.
  EXPECT_THAT(std::vector<std::string>(dig.begin() + 29, dig.begin() + 32), ElementsAre("+01", "+00", "-01"));
  EXPECT_EQ(std::count(dig.begin(), dig.end(), "-00"), 0);
}

// Every input goes to both parsers, which shows that a list valid for one kind is refused by the
// other.
TEST(StoredLists, OnlyNonEmptyArraysOfTheRightKindCount) {
  struct Case {
    const char* stored;
    bool text_ok;
    bool modes_ok;
  };
  // The inputs include text that is valid JSON but no array, such as null and an object wrapping a
  // list, next to text that does not parse.
  const Case cases[] = {
      {"", false, false},
      {"[]", false, false},
      {"null", false, false},
      {"not json", false, false},
      {R"({"bands":["20m"]})", false, false},
      {R"(["20m","40m"])", true, false},
      {R"(["20m", 40])", false, false},
      {R"([{"name":"SSB"}])", false, true},
      {R"([{"name":"SSB","default_rst_sent":5}])", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTextList(c.stored).has_value(), c.text_ok) << c.stored;
    EXPECT_EQ(parseModeList(c.stored).has_value(), c.modes_ok) << c.stored;
  }
  EXPECT_THAT(*parseTextList(R"(["20m","40m"])"), ElementsAre("20m", "40m"));
  // The received report is absent from the input and must come back as an empty string, not as an
  // error.
  EXPECT_THAT(*parseModeList(R"([{"name":"JS8","default_rst_sent":"-10"}])"),
              ElementsAre(ModePreset{"JS8", "-10", ""}));
  // Empty reports are left out of the page form.
  EXPECT_EQ(Json(ModePreset{"JS8", "", ""}), Json::parse(R"({"name":"JS8"})"));
}

// Checks the table's built-in marks through the record they fill, so a row pointing at the wrong
// field shows up when its mark differs.
TEST(QSLDefaultsRecord, BuiltinValuesAndPageForm) {
  QSLDefaults d = builtinQSLDefaults();
  EXPECT_EQ(Json(d), Json::parse(R"({"qsl_sent":"N","qsl_rcvd":"N","lotw_sent":"R","lotw_rcvd":"N",
    "eqsl_sent":"R","eqsl_rcvd":"N","clublog_status":"R","hrdlog_status":"R","qrzcom_status":"R",
    "qrzcom_confirmed":"N"})"));
  // The round trip catches a key spelled differently in to_json and from_json, because that field
  // would not get its mark back.
  EXPECT_EQ(Json(d).get<QSLDefaults>(), d);
}

}  // namespace
}  // namespace karvex::profilesvc
