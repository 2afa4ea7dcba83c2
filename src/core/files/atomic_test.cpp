/*
 * These tests run AtomicFile on a real temporary folder and look at both the target's content and
 * the folder's listing. They cover a commit, a write stopped by a file-size limit, a file dropped
 * without a commit, and a folder that does not exist. Most of them compare the exact error text or
 * name list, so a changed message or a stray temporary file shows up.
 */
#include "core/files/atomic.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::files {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

// Only the target is left in the folder: no temporary file survives.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(AtomicFile, ReplacesTheTargetOnlyAtCommit) {
  TempDir tmp;
  auto path = (tmp / "log.txt").string();
  karvex::testing::WriteFile(path, "old");

  auto f = AtomicFile::Create(path, 0644);
  ASSERT_TRUE(f) << f.error().text;
  std::string big(3 << 20, 'x');  // more than one buffered block
  ASSERT_TRUE(f->Write("head\n"));
  ASSERT_TRUE(f->Write(big));
  // By now the 3 MiB write has passed the block size and been flushed, yet only to the temporary
  // file.
  EXPECT_EQ(karvex::testing::ReadFile(path), "old");
  ASSERT_TRUE(f->Commit());
  EXPECT_EQ(karvex::testing::ReadFile(path), "head\n" + big);
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"log.txt"});
}

TEST(AtomicFile, AFailedWriteKeepsTheEarlierFileAndNamesThePath) {
  TempDir tmp;
  auto path = (tmp / "log.txt").string();
  karvex::testing::WriteFile(path, "old");
  {
    // The limit hits in the middle of the text: at a block flush, or at the
    // commit's flush for the last part.
    for (std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
      auto f = AtomicFile::Create(path, 0644);
      ASSERT_TRUE(f) << f.error().text;
      karvex::testing::FileSizeLimit limit(64);
      Status st = f->Write(std::string(size, 'y'));
      // The 100 bytes stay in the buffer, so Write succeeds and the limit shows up in Commit; 3
      // MiB exceeds the block size and fails inside Write.
      if (st) st = f->Commit();
      ASSERT_FALSE(st) << size;
      EXPECT_EQ(st.error().text, "write " + path + ": file too large");
      // A failed file stays failed: the second Commit is refused before it can rename anything.
      EXPECT_FALSE(f->Commit());
    }
  }
  EXPECT_EQ(karvex::testing::ReadFile(path), "old");
  EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"log.txt"});
}

TEST(AtomicFile, AbandonedOrUncreatableFilesLeaveNothingBehind) {
  TempDir tmp;
  auto path = (tmp / "log.txt").string();
  {
    auto f = AtomicFile::Create(path, 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("never committed"));
  }
  // The destructor at the end of the block has removed the temporary file, and the target was
  // never created.
  EXPECT_TRUE(names(tmp.path()).empty());

  auto missing = (tmp / "no-such-folder" / "log.txt").string();
  auto f = AtomicFile::Create(missing, 0644);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace karvex::files
