/*
 * These tests append to a ScratchFile, read ranges back and check that its folder stays empty.
 * They also pin down the edges: a read that ends exactly at the end, reads beyond it, and an
 * append that fails partway. Error texts name the folder, as the file has no lasting name to
 * report.
 */
#include "core/files/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::files {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ScratchFile, ReadsBackWhatWasAppendedAndLeavesNoName) {
  TempDir tmp;
  std::string read;
  {
    auto f = ScratchFile::Create(tmp.path().string());
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(entries(tmp.path()), 0u);  // never visible in the folder, so nothing can be left there
    const std::string big(3 << 20, 'b');
    ASSERT_TRUE(f->Append("head:"));
    ASSERT_TRUE(f->Append(big));
    ASSERT_TRUE(f->Append(":tail"));
    // "head:" and ":tail" are 5 bytes each, which makes the 10.
    EXPECT_EQ(f->Size(), 10 + big.size());

    // The third range crosses from the first append into the second: offsets 3 and 4 hold "d:",
    // then two bytes of the big block follow. The last one asks for zero bytes exactly at the end,
    // which is allowed.
    struct Case {
      std::uint64_t at;
      std::size_t n;
      std::string want;
    } cases[] = {{0, 5, "head:"}, {5 + big.size(), 5, ":tail"}, {3, 4, "d:bb"}, {f->Size(), 0, ""}};
    for (const auto& c : cases) {
      ASSERT_TRUE(f->ReadAt(c.at, c.n, read)) << c.at;
      EXPECT_EQ(read, c.want) << c.at;
    }
    ASSERT_TRUE(f->ReadAt(5, big.size(), read));
    EXPECT_EQ(read, big);

    // Beyond the end is refused, not read as whatever the file holds there.
    for (auto [at, n] : {std::pair<std::uint64_t, std::size_t>{f->Size() - 2, 3}, {f->Size() + 1, 0}, {~0ull, 2}}) {
      auto past = f->ReadAt(at, n, read);
      ASSERT_FALSE(past) << at;
      EXPECT_EQ(past.error().text, "read " + tmp.path().string() + ": invalid argument");
    }
  }
  EXPECT_EQ(entries(tmp.path()), 0u);
}

TEST(ScratchFile, AFailedWriteKeepsTheEndAndNamesTheFolder) {
  TempDir tmp;
  auto f = ScratchFile::Create(tmp.path().string());
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_TRUE(f->Append("kept"));
  {
    karvex::testing::FileSizeLimit limit(64);
    // Some of the 100 bytes may reach the file before the limit stops the write, but Append moves
    // the size only after the whole text is written.
    auto st = f->Append(std::string(100, 'x'));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "write " + tmp.path().string() + ": file too large");
  }
  EXPECT_EQ(f->Size(), 4u);
  // This write starts at offset 4 again and covers whatever the failed one left there, so the nine
  // bytes read back join up.
  ASSERT_TRUE(f->Append("+more"));
  std::string read;
  ASSERT_TRUE(f->ReadAt(0, 9, read));
  EXPECT_EQ(read, "kept+more");

  const std::string missing = (tmp / "no-such-folder").string();
  auto none = ScratchFile::Create(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "create " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace karvex::files
