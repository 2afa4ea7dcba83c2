/*
 * Checks the award list that a read produces from the stored setting and the built-in catalog. The
 * tests store a list under "awards.defs", globally or for the profile, then read it through the
 * page's operation or through the service, and compare codes, versions and flags. They also check
 * that a read leaves the settings as they were and that the catalog alone is the answer when
 * nothing usable is stored.
 */
#include <gtest/gtest.h>

#include "awards/engine/catalog.h"
#include "awards/service/awardtest.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
namespace {

using Json = nlohmann::json;

struct Started : awardtest::Station {
  Json call(const char* op) {
    // Goes through the operation table, so the tests see the JSON the page gets. A failed call is
    // recorded as a test failure and returns null.
    auto r = ops.table.Call(op, Json::array());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::vector<std::string> codes() {
    std::vector<std::string> out;
    for (const auto& d : call("GetAwardDefs")) out.push_back(d.at("code"));
    return out;
  }
  // Every stored setting, to see that a read wrote nothing.
  std::string allSettings() {
    // The count comes first, and COALESCE turns the NULL that group_concat gives for no rows into
    // an empty text, so an empty table reads "0:".
    auto row = db->QueryRow("SELECT COUNT(*) || ':' || COALESCE(group_concat(key || '=' || value, '|'), '') FROM settings");
    return row ? row->Text(0) : row.error().text;
  }
};

std::vector<std::string> catalogCodes() {
  std::vector<std::string> out;
  for (const auto& d : award::Defaults()) out.push_back(d.Code);
  return out;
}

TEST(GetAwardDefs, CatalogWhenNothingUsableIsStored) {
  Started s;
  EXPECT_EQ(s.codes(), catalogCodes());
  // Blanks, an empty list, an object instead of a list and text that is no JSON must all fall back
  // to the plain catalog.
  for (const char* stored : {"   ", "[]", "{\"code\":\"WAS\"}", "garbage"}) {
    ASSERT_TRUE(s.settings->SetGlobal("awards.defs", stored));
    EXPECT_EQ(s.codes(), catalogCodes()) << stored;
  }
  // The page gets the JSON form, with the always-written keys.
  Json first = s.call("GetAwardDefs")[0];
  EXPECT_EQ(first["code"], "DDFM");
  EXPECT_EQ(first["pattern"], R"((?i)\b(D\d{1,2}[AB]?)\b)");
  Json dxcc = s.call("GetAwardDefs")[3];
  EXPECT_TRUE(dxcc.contains("dxcc_filter") && dxcc["dxcc_filter"].is_null());
}

TEST(GetAwardDefs, MergesTheStoredListWithTheCatalogAndWritesNothing) {
  Started s;
  // An unedited copy of an older version. Reading it must bring the catalog's version 3 and name
  // back but keep Valid off, as the user's own choice.
  award::Def h26 = award::DefByCode(award::Defaults(), "H26");
  h26.Version = 1;
  h26.Valid = false;
  h26.Name = "old";
  award::Def mine;
  mine.Code = "MINE";
  mine.Type = "QSOFIELDS";
  mine.Field = "qth";
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs", award::EncodeDefs({mine, h26})));
  std::string before = s.allSettings();

  auto defs = s.svc->awardDefs();
  // The 20 catalog awards plus MINE; H26 is refreshed in its stored place and not added a second
  // time.
  ASSERT_EQ(defs.size(), 21u);
  EXPECT_EQ(defs[0].Code, "MINE");
  EXPECT_EQ(defs[1].Code, "H26");
  EXPECT_EQ(defs[1].Version, 3);
  EXPECT_EQ(defs[1].Name, "The Helvetia 26 Award HF");
  EXPECT_FALSE(defs[1].Valid);
  EXPECT_EQ(defs[2].Code, "DDFM");  // missing catalog awards follow, in code order
  EXPECT_EQ(defs.back().Code, "WWFF");
  EXPECT_EQ(s.call("GetAwardDefs").size(), 21u);
  EXPECT_EQ(s.allSettings(), before);

  // Once edited, the user's copy stays.
  h26.UserEdited = true;
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs", award::EncodeDefs({mine, h26})));
  defs = s.svc->awardDefs();
  EXPECT_EQ(defs[1].Version, 1);
  EXPECT_EQ(defs[1].Name, "old");
}

TEST(GetAwardDefs, ProfileListOnlyWhenTheGlobalOneIsBlank) {
  Started s;
  award::Def mine;
  mine.Code = "PROFILE";
  mine.Type = "QSOFIELDS";
  ASSERT_TRUE(s.settings->Set("awards.defs", award::EncodeDefs({mine})));
  EXPECT_EQ(s.codes().front(), "PROFILE");

  mine.Code = "GLOBAL";
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs", award::EncodeDefs({mine})));
  auto codes = s.codes();
  EXPECT_EQ(codes.front(), "GLOBAL");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "PROFILE"), 0);
}

TEST(GetAwardDefs, CatalogWithoutSettingsStore) {
  awardtest::Bare bare;
  EXPECT_EQ(bare.svc.awardDefs(), award::Defaults());
}

TEST(AwardFields, TheTwentyFieldsInTheirOrder) {
  Started s;
  EXPECT_EQ(s.call("AwardFields"),
            Json({"dxcc", "cqz", "ituz", "prefix", "callsign", "state", "us_county", "cont", "country", "grid", "grid4",
                  "iota", "sota_ref", "pota_ref", "wwff", "name", "qth", "address", "comment", "note"}));
}

TEST(DefByCode, AppFindsByTrimmedCodeWithoutRegardToCase) {
  Started s;
  auto defs = s.svc->awardDefs();
  EXPECT_EQ(s.svc->defByCode(defs, "usa-ca").Code, "USA-CA");
  // An unknown code gives a default Def, not an error.
  EXPECT_EQ(s.svc->defByCode(defs, "NONE"), award::Def{});
  auto merged = s.svc->mergeCatalog({});
  EXPECT_EQ(merged.defs, award::Defaults());
  // Adding the catalog's awards to an empty list counts as a change.
  EXPECT_TRUE(merged.changed);
}

}  // namespace
}  // namespace karvex::awards
