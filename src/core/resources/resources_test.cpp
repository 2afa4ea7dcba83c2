/*
 * Checks the embedded table through Find and List: migrations in order and not empty, a real page,
 * and no answer for an unknown name.
 */
#include "core/resources/resources.h"

#include <gtest/gtest.h>

namespace karvex::resources {

TEST(Resources, MigrationsAreEmbeddedInNameOrder) {
  auto names = List("migrations/");
  ASSERT_FALSE(names.empty());
  // Guards the order List takes over unsorted from the table.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  auto first = Find(names.front());
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->empty());
}

TEST(Resources, PageIsEmbedded) {
  auto index = Find("page/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<html"), std::string_view::npos);
}

TEST(Resources, UnknownNameIsAbsent) { EXPECT_FALSE(Find("page/nope.js").has_value()); }

}  // namespace karvex::resources
