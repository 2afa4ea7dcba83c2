#include "awards/engine/effective.h"

#include <gtest/gtest.h>

#include "awards/engine/catalog.h"

namespace karvex::award {
namespace {

Def def(std::string code, std::int64_t version = 0, bool edited = false) {
  Def d;
  d.Code = std::move(code);
  d.Name = "stored " + d.Code;
  d.Type = "QSOFIELDS";
  d.Version = version;
  d.UserEdited = edited;
  return d;
}

std::vector<std::string> codes(const std::vector<Def>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.Code);
  return out;
}

TEST(MergeCatalog, ReplacesOlderUneditedCopiesInPlaceAndAppendsMissingAwards) {
  std::vector<Def> catalog = {def("AAA", 3), def("BBB", 1), def("CCC", 0), def("DDD", 2)};
  for (auto& c : catalog) c.Name = "catalog " + c.Code;

  Def oldCopy = def(" aaa ", 1);  // older and not edited: replaced
  oldCopy.Valid = false;
  Def edited = def("BBB", 0, true);  // edited: kept
  Def same = def("DDD", 2);          // same version: kept
  Def mine = def("MINE");            // not in the catalog: kept in place
  auto r = MergeCatalog({mine, oldCopy, edited, same}, catalog);

  EXPECT_EQ(codes(r.defs), (std::vector<std::string>{"MINE", "AAA", "BBB", "DDD", "CCC"}));
  EXPECT_EQ(r.defs[0], mine);
  EXPECT_EQ(r.defs[1].Name, "catalog AAA");
  EXPECT_EQ(r.defs[1].Version, 3);
  EXPECT_FALSE(r.defs[1].Valid);  // the user's switch survives the update
  EXPECT_EQ(r.defs[2], edited);
  EXPECT_EQ(r.defs[3], same);
  EXPECT_EQ(r.defs[4], catalog[2]);
  EXPECT_EQ(r.updated, (std::vector<std::string>{"AAA"}));
  EXPECT_TRUE(r.changed);

  auto none = MergeCatalog(r.defs, catalog);
  EXPECT_FALSE(none.changed);
  EXPECT_TRUE(none.updated.empty());
  EXPECT_EQ(none.defs, r.defs);
}

TEST(DefByCode, FirstMatchWithoutRegardToCase) {
  std::vector<Def> defs = {def(" was "), def("WAZ"), def("was")};
  defs[2].Name = "second";
  EXPECT_EQ(DefByCode(defs, "WAS").Name, "stored  was ");
  EXPECT_EQ(DefByCode(defs, "waz").Code, "WAZ");
  EXPECT_EQ(DefByCode(defs, "XYZ"), Def{});
}

TEST(EffectiveDefs, CatalogWhenNothingUsableIsStored) {
  const auto catalog = Defaults();
  for (const char* stored : {"", "  \n\t", "[]", "{}", "not json", R"([{"code":1}])", "null"}) {
    EXPECT_EQ(EffectiveDefs(stored, catalog), catalog) << stored;
  }
}

TEST(EffectiveDefs, StoredListIsMigratedAndMerged) {
  const auto catalog = Defaults();
  // A list that lacks most catalog awards, holds an old H26 and an award of
  // its own stored before types existed.
  auto stored = EncodeDefs({def("MYAWARD"), def("H26", 1)});
  std::vector<Def> migratedMine{def("MYAWARD")};
  migratedMine[0].Type = "";
  std::string untyped = EncodeDefs({migratedMine[0]});
  auto text = stored.substr(0, stored.size() - 1) + "," + untyped.substr(1);

  auto got = EffectiveDefs(text, catalog);
  ASSERT_EQ(got.size(), 3u + 19u);
  EXPECT_EQ(got[0].Code, "MYAWARD");
  EXPECT_EQ(got[1].Code, "H26");
  EXPECT_EQ(got[1].Version, 3);
  EXPECT_EQ(got[1].Description, "26 Cantons of Switzerland");
  EXPECT_FALSE(got[1].Valid);  // as stored
  // The untyped copy of MYAWARD (the later one) was upgraded; it stays in place.
  EXPECT_EQ(got[2].Type, "QSOFIELDS");
  EXPECT_TRUE(got[2].Valid);
  EXPECT_EQ(got.back().Code, "WWFF");
}

}  // namespace
}  // namespace karvex::award
