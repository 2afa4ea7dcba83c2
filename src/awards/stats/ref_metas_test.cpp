// Reference lists for matching, read from the reference store on a migrated
// scratch settings database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/stats/ref_metas.h"
#include "core/db/migrate.h"

namespace karvex::awardstats {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Store {
  std::shared_ptr<db::DB> db;
  std::unique_ptr<awardref::Repo> repo;

  Store() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    auto migrated = db::Migrate(*db, {});
    EXPECT_TRUE(migrated) << migrated.error().text;
    repo = std::make_unique<awardref::Repo>(db);
  }
  void put(std::string_view award, awardref::Ref r) { ASSERT_TRUE(repo->Upsert(award, r)); }
};

award::Def def(std::string code, bool dynamic = false) {
  award::Def d;
  d.Code = std::move(code);
  d.Dynamic = dynamic;
  return d;
}

awardref::Ref ref(std::string code, std::int64_t dxcc, std::vector<std::int64_t> list = {}) {
  awardref::Ref r;
  r.Code = std::move(code);
  r.Name = "Name " + r.Code;
  r.Group = "G";
  r.SubGrp = "S";
  r.DXCC = dxcc;
  r.DXCCList = std::move(list);
  r.Pattern = "\\bX\\b";
  r.Valid = true;
  return r;
}

TEST(RefMetas, StoredListsOfAwardsThatAreNotDynamic) {
  Store s;
  s.put("WAS", ref("CA", 291));
  s.put("WAS", ref("HI", 0, {110, 291}));
  s.put("POTA", ref("K-0001", 291));
  auto off = ref("AK", 291);
  off.Valid = false;
  s.put("WAS", off);

  auto lists = RefMetas(s.repo.get(), {def("was"), def("POTA", true), def("EMPTY")});
  // No entry for the dynamic award; the empty list is given as empty, so
  // that the award waits for its list instead of matching without one.
  ASSERT_THAT(lists, ::testing::SizeIs(2));
  EXPECT_THAT(lists.at("EMPTY"), IsEmpty());
  const auto& was = lists.at("WAS");
  ASSERT_EQ(was.size(), 3u);
  EXPECT_EQ(was[0].Code, "AK");
  EXPECT_FALSE(was[0].Valid);
  EXPECT_EQ(was[1].Code, "CA");
  EXPECT_EQ(was[1].Name, "Name CA");
  EXPECT_EQ(was[1].Group, "G");
  EXPECT_EQ(was[1].SubGrp, "S");
  EXPECT_EQ(was[1].Pattern, "\\bX\\b");
  EXPECT_TRUE(was[1].Valid);
  EXPECT_THAT(was[1].DXCCList, ElementsAre(291));  // the primary entity stands in
  EXPECT_THAT(was[2].DXCCList, ElementsAre(110, 291));

  EXPECT_THAT(ListFor(lists, def(" Was ")), ::testing::SizeIs(3));
  EXPECT_THAT(ListFor(lists, def("POTA")), IsEmpty());

  // Prepared from the lists: the award with an empty stored list is the
  // only one that counts nothing for want of its list.
  EXPECT_TRUE(Prepare(lists, def("empty")).listEmpty());
  EXPECT_FALSE(Prepare(lists, def("WAS")).listEmpty());
  EXPECT_FALSE(Prepare(lists, def("POTA", true)).listEmpty());
  EXPECT_FALSE(Prepare(lists, def("UNREAD")).listEmpty());
}

TEST(RefMetas, NoStoreOrAFailingStoreGivesNoLists) {
  EXPECT_THAT(RefMetas(nullptr, {def("WAS")}), IsEmpty());
  Store s;
  s.put("WAS", ref("CA", 291));
  s.db->Close();
  EXPECT_THAT(RefMetas(s.repo.get(), {def("WAS")}), IsEmpty());
}

}  // namespace
}  // namespace karvex::awardstats
