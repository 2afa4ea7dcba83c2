/*
 * Exercises folder creation, whole-file reading and file replacement on a real file system, with a
 * temporary folder per test. Failures are checked by their exact text or by ErrorKind, so a change
 * of wording in the helpers shows up here.
 */
#include "files/files.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::files {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

// The mask drops the file-type bits, so the result compares directly with an octal mode such as
// 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(MkdirAll, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir tmp;
  auto deep = (tmp / "a" / "b" / "c").string();
  ASSERT_TRUE(MkdirAll(deep, 0755));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(MkdirAll(deep, 0755));
  // A trailing slash must not turn the existing folder into an error.
  EXPECT_TRUE(MkdirAll(deep + "/", 0755));
}

TEST(MkdirAll, RefusesAFileInTheWay) {
  TempDir tmp;
  karvex::testing::WriteFile(tmp / "data", "not a folder");
  auto file = (tmp / "data").string();

  auto st = MkdirAll(file, 0755);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "mkdir " + file + ": not a directory");

  // A file as a parent is reported at the parent.
  st = MkdirAll(file + "/sub", 0755);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "mkdir " + file + ": not a directory");
}

TEST(WriteFile, ReplacesContentWithTheGivenModeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  // The mode is subject to the umask, so it is pinned: 0644 under 022 stays 0644, but under an
  // inherited 077 it would become 0600.
  mode_t old = ::umask(022);
  auto path = (tmp / "config.json").string();
  ASSERT_TRUE(WriteFile(path, "first", 0600));
  ASSERT_TRUE(WriteFile(path, "second", 0600));
  auto other = (tmp / "window.json").string();
  ASSERT_TRUE(WriteFile(other, "w", 0644));
  ::umask(old);

  EXPECT_EQ(karvex::testing::ReadFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(other), 0644u);
  // Three writes to two paths must leave two entries; a leftover temporary file would make a
  // third.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(WriteFile, ReportsAMissingFolder) {
  TempDir tmp;
  auto path = (tmp / "missing" / "x.json").string();
  auto st = WriteFile(path, "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "open " + path + ": no such file or directory");
  EXPECT_TRUE(st.error().Is(ErrorKind::NotFound));
}

TEST(ReadFile, GivesContentOrTheOpenError) {
  TempDir tmp;
  // The explicit length keeps the NUL byte and the "b" after it, which a plain C string would
  // lose.
  karvex::testing::WriteFile(tmp / "f", std::string("a\0b", 3));
  auto got = ReadFile((tmp / "f").string());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("a\0b", 3));

  auto missing = ReadFile((tmp / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
}

}  // namespace
}  // namespace karvex::files
