/*
 * Runs the cleanup on a new and an old file in a temporary folder, passing the path explicitly so
 * that the folder of the test program itself is not touched.
 */
#include "main/update_cleanup.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::main {
namespace {

TEST(CleanupOldUpdateBinary, RemovesOnlyTheOldCopy) {
  karvex::testing::TempDir tmp;
  auto exe = tmp / "karvex";
  karvex::testing::WriteFile(exe, "new");
  karvex::testing::WriteFile(tmp / "karvex.old", "old");
  cleanupOldUpdateBinaryAt(exe.string());
  EXPECT_FALSE(std::filesystem::exists(tmp / "karvex.old"));
  EXPECT_TRUE(std::filesystem::exists(exe));
  cleanupOldUpdateBinaryAt(exe.string());  // nothing left to remove: no failure
}

}  // namespace
}  // namespace karvex::main
