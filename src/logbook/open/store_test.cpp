// The store over the logbook in use closes its handle only once a switch
// has left it and the last run holding the store let go: closing earlier
// would cut off an import or upload still working on that logbook, never
// closing would keep every logbook the operator switched away from open.
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "logbook/open/store.h"
#include "testsupport/testsupport.h"

namespace karvex::logbook {
namespace {

std::shared_ptr<db::DB> openLogbook(const karvex::testing::TempDir& dir) {
  auto opened = db::Open((dir / "logbook.db").string());
  EXPECT_TRUE(opened) << opened.error().text;
  return opened ? *opened : nullptr;
}

TEST(StoreOver, TheHandleClosesWhenLeftAndTheLastHolderLetsGo) {
  struct Case {
    std::string name;
    bool left;
    bool closedWhileHeld;
    bool closedAtTheEnd;
  };
  const Case cases[] = {
      {"in use: stays open", false, false, false},
      {"left by a switch: closes after the last run", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    karvex::testing::TempDir dir;
    auto handle = openLogbook(dir);
    ASSERT_TRUE(handle);
    auto store = StoreOver(handle);
    std::shared_ptr<qso::Repo> run = store.repo;  // a run that took the store
    store.repo.reset();                           // the switch replaced it
    if (c.left) store.left->store(true);
    EXPECT_EQ(handle->Closed(), c.closedWhileHeld);
    auto count = run->Count();
    EXPECT_TRUE(count) << "the run still reads its logbook";
    run.reset();
    EXPECT_EQ(handle->Closed(), c.closedAtTheEnd);
    if (!handle->Closed()) handle->Close();
  }
}

}  // namespace
}  // namespace karvex::logbook
