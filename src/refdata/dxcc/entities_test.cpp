/*
 * Checks the built-in entity tables from both directions, name to number and number to name, along
 * with the text steps between them and the zone choice by call digit. The cases are tables of
 * inputs with their expected results, and the row counts are pinned so that an added or lost
 * entity shows up at once. No country file is loaded.
 */
#include "refdata/dxcc/entities.h"

#include <set>

#include <gtest/gtest.h>

namespace karvex::dxcc {
namespace {

// The cases reach each lookup step: "  ITALY  " matches once trimmed and lower-cased, "Saint
// Helena" only in canonical form, and "Sicily" only through the alias of CanonicalEntityName.
// "Atlantis" and the blank names fall through all of them to 0.
TEST(EntityDXCC, NamesInTheirForms) {
  struct Case {
    const char* name;
    int dxcc;
  };
  const Case cases[] = {
      {"  ITALY  ", 248},
      {"Italy", 248},
      {"Sicily", 248},                       // alias
      {"African Italy", 248},
      {"Federal Republic of Germany", 230},  // canonical form
      {"Fed. Rep. of Germany", 230},
      {"Trinidad and Tobago", 90},
      {"Saint Helena", 250},
      {"United States", 291},
      {"United States of America", 291},     // the country file's spelling
      {"Vienna Intl Ctr", 206},
      {"Austria", 206},
      {"Dem. Rep. of the Congo", 414},
      {"Democratic Republic of the Congo", 414},
      {"Timor - Leste", 511},
      {"Atlantis", 0},
      {"", 0},
      {"   ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EntityDXCC(c.name), c.dxcc) << c.name;
}

TEST(EntityDXCC, NumberTableHoldsItsRows) {
  const auto& t = NumberTable();
  // An entity added to or removed from kNumbers changes this count, and the 340 in the AllEntities
  // test with it unless the row is an area.
  ASSERT_EQ(t.size(), 344u);
  std::set<std::string_view> names;
  for (const auto& r : t) {
    EXPECT_GT(r.num, 0) << r.name;
    // A repeated name would go unnoticed at run time, because the index keeps the first row and
    // drops the second.
    EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
  }
  struct Row {
    const char* name;
    int num;
  };
  // Rows that are easy to mix up or mistype: areas beside their entity, the two Congos (414 and
  // 412), the Kiribati groups, and names with dots, commas or "&".
  const Row telling[] = {
      {"austria", 206}, {"vienna intl ctr", 206}, {"svalbard", 259}, {"bear island", 259},
      {"scotland", 279}, {"shetland islands", 279}, {"asiatic turkey", 390}, {"european turkey", 390},
      {"united states", 291}, {"canada", 1}, {"australia", 150}, {"italy", 248}, {"fed. rep. of germany", 230},
      {"dem. rep. of the congo", 414}, {"republic of the congo", 412}, {"dpr of korea", 344},
      {"central african republic", 408}, {"n.z. subantarctic is.", 16}, {"central kiribati", 31},
      {"eastern kiribati", 48}, {"western kiribati", 301}, {"banaba island", 490},
      {"pr. edward & marion is.", 201}, {"st. martin", 213}, {"st. barthelemy", 516},
      {"st. peter & st. paul", 253}, {"trindade & martim vaz", 273}, {"tristan da cunha & gough", 274},
      {"sov mil order of malta", 246}, {"uk base areas on cyprus", 283}, {"us virgin islands", 285},
      {"vatican city", 295}, {"vietnam", 293}, {"north macedonia", 502}, {"timor - leste", 511},
      {"kingdom of eswatini", 468}, {"palau", 22}, {"guantanamo bay", 105}, {"juan de nova, europa", 124},
  };
  for (const auto& r : telling) EXPECT_EQ(EntityDXCC(r.name), r.num) << r.name;
}

// "Uk Base Areas On Cyprus" pins that only word starts are raised, with no special treatment of
// abbreviations.
TEST(DXCCName, DisplayNameOfANumber) {
  struct Case {
    int dxcc;
    const char* name;
  };
  const Case cases[] = {
      // Numbers that the country file shares between an entity and an area
      // of it give the entity's name, never the area's.
      {206, "Austria"}, {259, "Svalbard"}, {279, "Scotland"}, {390, "Asiatic Turkey"},
      {291, "United States"}, {16, "N.Z. Subantarctic Is."}, {283, "Uk Base Areas On Cyprus"},
      {0, ""}, {999, ""}, {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DXCCName(c.dxcc), c.name) << c.dxcc;

  // Every number of the table has a name, and the areas still give their
  // entity's number.
  for (const auto& r : NumberTable()) EXPECT_FALSE(DXCCName(r.num).empty()) << r.num;
  for (const char* area : {"Vienna Intl Ctr", "Bear Island", "Shetland Islands", "European Turkey"}) {
    EXPECT_NE(EntityDXCC(area), 0) << area;
  }
}

TEST(DisplayName, UpperCasesWordStarts) {
  EXPECT_EQ(displayName("cote d'ivoire"), "Cote D'Ivoire");
  EXPECT_EQ(displayName("bosnia-herzegovina"), "Bosnia-Herzegovina");
  EXPECT_EQ(displayName("peter 1 island"), "Peter 1 Island");
  EXPECT_EQ(displayName("cocos (keeling) islands"), "Cocos (Keeling) Islands");
}

// The single "d" of "cote d'ivoire" stays as a word of its own, since only the listed short forms
// are expanded.
TEST(CanonEntity, Forms) {
  EXPECT_EQ(canonEntity("fed. rep. of germany"), "federal republic of germany");
  EXPECT_EQ(canonEntity(" St. Helena "), "saint helena");
  EXPECT_EQ(canonEntity("trinidad & tobago"), "trinidad and tobago");
  EXPECT_EQ(canonEntity("amsterdam & st. paul is."), "amsterdam and saint paul islands");
  EXPECT_EQ(canonEntity("cote d'ivoire"), "cote d ivoire");
  EXPECT_EQ(canonEntity(""), "");
}

TEST(AllEntities, OneRowPerNumberAscending) {
  const auto& all = AllEntities();
  // The 344 table rows less the four areas, which share their entity's number.
  ASSERT_EQ(all.size(), 340u);
  // Strictly less, so this proves both the order and that no number appears twice.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].Num, all[i].Num);
  for (const auto& e : all) EXPECT_EQ(e.Name, DXCCName(e.Num));
  EXPECT_EQ(all.front().Num, 1);
  EXPECT_EQ(all.front().Name, "Canada");
}

TEST(ZoneByCallDistrict, UnitedStatesAndAustralia) {
  struct Case {
    int dxcc;
    const char* call;
    std::optional<Zones> zones;
  };
  // The suffix decides when it is one digit, so "W6ABC/1" moves from 3/6 to 5/8 and "VK2AA/8" from
  // 30/59 to 29/58. "DL1AA" has a digit, but 230 is not an entity split by call area.
  const Case cases[] = {
      {291, "W6ABC", Zones{3, 6}},  {291, "W6ABC/1", Zones{5, 8}}, {291, "K0AA", Zones{4, 7}},
      {291, "N5AA", Zones{4, 7}},   {291, "W7AA", Zones{3, 6}},    {291, "W8AA", Zones{5, 8}},
      {291, "W9AA", Zones{4, 8}},   {291, "W4AA", Zones{5, 8}},    {291, "WABC", std::nullopt},
      {291, "W6ABC/12", Zones{3, 6}},  // not one character after the slash: the first digit
      {150, "VK8AA", Zones{29, 58}}, {150, "VK6AA", Zones{29, 58}}, {150, "VK2AA", Zones{30, 59}},
      {150, "VK2AA/8", Zones{29, 58}}, {150, "VKAA", std::nullopt}, {230, "DL1AA", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ZoneByCallDistrict(c.dxcc, c.call), c.zones) << c.dxcc << " " << c.call;
  EXPECT_EQ(districtDigit("W1AW/P"), 1);
  EXPECT_EQ(districtDigit("ABC"), -1);
}

}  // namespace
}  // namespace karvex::dxcc
