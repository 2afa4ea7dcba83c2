/*
 * Pins the built-in contest table to its size, both ends of its name order, the allowed exchange
 * kinds, unique codes, independent copies and the JSON text.
 */
#include "interchange/contest/table.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace karvex::contest {
namespace {

TEST(ContestTable, SortedByNameWithUniqueCodesAndKnownKinds) {
  auto list = List();
  ASSERT_EQ(list.size(), 43u);
  EXPECT_EQ(list.front(), (Def{"ARI-EME", "ARI EME Contest", "rst"}));
  EXPECT_EQ(list.back(), (Def{"WW-DIGI", "World Wide Digi DX Contest", "grid"}));
  // Strict less-than lets two contests share a name; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const Def& a, const Def& b) { return a.name < b.name; }));

  const std::set<std::string> kinds = {"cq-zone", "itu-zone", "serial", "state", "grid",
                                       "name",    "dept",     "class-section", "rst"};
  std::set<std::string> codes;
  for (const auto& d : list) {
    EXPECT_TRUE(kinds.contains(d.exchange)) << d.code;
    // insert reports false in `second` when the code is already in the set, so a duplicate is
    // named here.
    EXPECT_TRUE(codes.insert(d.code).second) << d.code;
  }
  // Byte order: "WAE DX…" (blank) before "WAEDC".
  auto wae = std::find_if(list.begin(), list.end(), [](const Def& d) { return d.code == "DARC-WAEDC"; });
  ASSERT_NE(wae, list.end());
  EXPECT_EQ((wae - 1)->code, "WAE-DX-SSB");

  // Each call is a fresh copy.
  list.front().name = "changed";
  EXPECT_EQ(List().front().name, "ARI EME Contest");

  // ordered_json keeps insertion order, which makes the exact text comparable; plain json would
  // put exchange before name.
  nlohmann::ordered_json j = List().front();
  EXPECT_EQ(j.dump(), R"({"code":"ARI-EME","name":"ARI EME Contest","exchange":"rst"})");
}

}  // namespace
}  // namespace karvex::contest
