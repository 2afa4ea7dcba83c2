/*
 * Checks the built-in reference lists and the presets against fixed counts, their end rows and a
 * few rows in the middle whose position is easy to get wrong. The tests get each list through
 * builtin(), which turns a missing list into a test failure and an empty vector. Two tests also
 * change what they were given and then ask again, so that a caller's edits reaching the next
 * caller would show.
 */
#include "awards/refs/builtin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "refdata/dxcc/entities.h"

namespace karvex::awardref {
namespace {

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. The caller then
// gets an empty vector, which is why a size ASSERT should come before front() or back().
std::vector<Ref> builtin(std::string_view code) {
  auto list = BuiltinRefs(code);
  EXPECT_TRUE(list.has_value()) << code;
  return list.value_or(std::vector<Ref>{});
}

TEST(BuiltinRefs, ZonesContinentsAndStates) {
  auto waz = builtin("WAZ");
  ASSERT_EQ(waz.size(), 40u);
  EXPECT_EQ(waz.front().Code, "1");
  EXPECT_EQ(waz.front().Name, "CQ Zone 1");
  EXPECT_EQ(waz.back().Code, "40");
  EXPECT_EQ(waz.back().Name, "CQ Zone 40");

  auto wac = builtin("WAC");
  ASSERT_EQ(wac.size(), 7u);
  EXPECT_EQ(wac.front().Code, "AF");
  EXPECT_EQ(wac.back().Name, "South America");

  auto was = builtin("WAS");
  ASSERT_EQ(was.size(), 50u);
  EXPECT_EQ(was.front().Code, "AL");
  EXPECT_EQ(was.back().Code, "WY");
  for (const Ref& r : was) {
    EXPECT_EQ(r.DXCC, 291) << r.Code;  // Alaska and Hawaii too: the award counts states of one entity
    EXPECT_NE(r.Code, "DC");
  }
  // The rows are not sorted by code: "AK" would sort before "AL", yet AL is first and AK second.
  // The order is that of the state names, which puts Hawaii at index 10.
  EXPECT_EQ(was[1].Code, "AK");
  EXPECT_EQ(was[1].Name, "Alaska");
  EXPECT_EQ(was[10].Code, "HI");
}

TEST(BuiltinRefs, FrenchDepartmentsPutCorsicaWhereD20Was) {
  auto ddfm = builtin("DDFM");
  ASSERT_EQ(ddfm.size(), 96u);
  for (const Ref& r : ddfm) EXPECT_EQ(r.DXCC, 227) << r.Code;
  // Two rows, at 19 and 20, stand where the single D20 would be. From there on index and number
  // agree: index 21 holds D21 and index 95 holds D95, which makes 96 rows.
  EXPECT_EQ(ddfm[19].Code, "D2A");
  EXPECT_EQ(ddfm[19].Name, "Corse-du-Sud");
  EXPECT_EQ(ddfm[21].Code, "D21");
  EXPECT_EQ(ddfm[21].Name, "C\u00f4te-d'Or");
  EXPECT_EQ(ddfm.back().Code, "D95");
  EXPECT_TRUE(std::ranges::none_of(ddfm, [](const Ref& r) { return r.Code == "D20"; }));
}

TEST(BuiltinRefs, DXCCFollowsTheEntityList) {
  auto list = builtin("DXCC");
  const auto& entities = dxcc::AllEntities();
  // Fatal, because the loop below indexes both lists by the size of the first.
  ASSERT_EQ(list.size(), entities.size());
  EXPECT_EQ(list.size(), 340u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Code, std::to_string(entities[i].Num));  // no leading zeros
    EXPECT_EQ(list[i].Name, entities[i].Name);
    EXPECT_EQ(list[i].DXCC, entities[i].Num);
  }
  EXPECT_EQ(list.front().Code, "1");
}

TEST(BuiltinRefs, OnlyTheExactCodesHaveLists) {
  // The lookup folds neither case nor blanks, unlike CanUpdate in the importers, which trims and
  // upper-cases its code.
  for (const char* code : {"IOTA", "POTA", "", "wac", " WAC", "WAC ", "usa-ca"}) {
    EXPECT_FALSE(BuiltinRefs(code).has_value()) << '"' << code << '"';
  }
  EXPECT_EQ(builtin("USA-CA").size(), 3102u);
}

TEST(BuiltinRefs, EveryRowIsValidAndEveryCallIsItsOwn) {
  for (const char* code : {"WAC", "WAS", "WAZ", "DDFM", "DXCC", "USA-CA"}) {
    auto list = builtin(code);
    for (const Ref& r : list) {
      ASSERT_TRUE(r.Valid) << code << " " << r.Code;
      ASSERT_FALSE(r.Code.empty()) << code;
    }
    auto again = builtin(code);
    again.front().Name = "changed";
    again.pop_back();
    EXPECT_EQ(builtin(code), list) << code;
  }
}

TEST(Presets, ProvincesAndStates) {
  auto presets = Presets();
  ASSERT_EQ(presets.size(), 2u);
  const Preset& ca = presets[0];
  EXPECT_EQ(ca.Key, "ca_provinces");
  EXPECT_EQ(ca.Name, "Canadian Provinces (RAC)");
  EXPECT_EQ(ca.Field, "state");
  EXPECT_EQ(ca.DXCC, 1);
  ASSERT_EQ(ca.Refs.size(), 13u);
  EXPECT_EQ(ca.Refs.front().Code, "AB");
  EXPECT_EQ(ca.Refs.back().Name, "Yukon");
  for (const Ref& r : ca.Refs) EXPECT_TRUE(r.Valid && r.DXCC == 1) << r.Code;

  const Preset& us = presets[1];
  EXPECT_EQ(us.Key, "us_states");
  EXPECT_EQ(us.Name, "US States (WAS)");
  EXPECT_EQ(us.Field, "state");
  EXPECT_EQ(us.DXCC, 291);
  EXPECT_EQ(us.Refs, builtin("WAS"));

  // `us` refers to this same element, so its list had to be compared before it is emptied here.
  presets[1].Refs.clear();
  EXPECT_EQ(Presets()[1].Refs.size(), 50u);

  // The JSON keys are lower case although the struct's fields are capitalised.
  nlohmann::json j = ca;
  EXPECT_EQ(j["key"], "ca_provinces");
  EXPECT_EQ(j["refs"].size(), 13u);
  EXPECT_EQ(j["refs"][0]["code"], "AB");
}

}  // namespace
}  // namespace karvex::awardref
