/*
 * The tests call the helpers on real files in a temporary folder and compare results, permission
 * bits and exact error texts. The error cases matter as much as the good ones, since the wording
 * and the NotFound kind are part of what callers see. UserFile is tried with a pipe, a folder, a
 * device and an oversized file, and with a file that grows between opening and reading.
 */
#include "core/files/files.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::files {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;

// The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
// sticky bits, so the result compares directly with a value such as 0600.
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
  // The trailing slash still names the existing folder, so the first stat in MkdirAll answers and
  // nothing is created.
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
  // The recursion reaches the file first and its error is passed up unchanged, so the text lacks
  // "/sub".
  EXPECT_EQ(st.error().text, "mkdir " + file + ": not a directory");
}

TEST(WriteFile, ReplacesContentWithTheGivenModeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  // A fixed umask makes the expected modes independent of the environment: 022 takes nothing away
  // from 0600 or 0644. The old value is put back before the checks.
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
  // Three writes went to two targets, so two entries are right; a temporary file left behind would
  // make a third.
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
  // The kind comes from ENOENT in PathError, so callers can test for a missing path without
  // comparing text.
  EXPECT_TRUE(st.error().Is(ErrorKind::NotFound));
}

// What a person or the page may name instead of a file: each is refused at
// once, before a byte is read, and a pipe with no writer does not block.
TEST(UserFile, OpensOnlyARegularFileWithinItsSize) {
  TempDir tmp;
  karvex::testing::WriteFile(tmp / "photo.jpg", "\xff\xd8\xff-bytes");
  const std::string fifo = (tmp / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(tmp / "folder.jpg");
  const std::string sparse = (tmp / "huge.jpg").string();
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The file only has to report a large size, because Open compares st_size and refuses it
    // before reading. 1 << 30 bytes are the 1024 MiB in the expected text, against a cap of 64.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // 1 GiB that takes no disk
    ::close(fd);
  }
  constexpr std::uint64_t kCap = std::uint64_t{64} << 20;
  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  const std::string dir = tmp.path().string();
  for (const Case& c : {
           Case{dir + "/photo.jpg", ""},
           Case{fifo, "read photo " + fifo + ": not a file"},
           Case{dir + "/folder.jpg", "read photo " + dir + "/folder.jpg: not a file"},
           Case{"/dev/zero", "read photo /dev/zero: not a file"},
           Case{sparse, "read photo " + sparse + ": too large (1024 MiB, at most 64 MiB)"},
           Case{dir + "/missing.jpg", "read photo " + dir + "/missing.jpg: no such file or directory"},
       }) {
    auto got = ReadUserFile("read photo", c.path, kCap);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, "\xff\xd8\xff-bytes");
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(UserFile, ReadsNoFurtherThanTheSizeItHadWhenOpened) {
  TempDir tmp;
  const std::string path = (tmp / "log.adi").string();
  karvex::testing::WriteFile(path, "12345");
  auto file = UserFile::Open("open", path, 100);
  ASSERT_TRUE(file) << file.error().text;
  {
    // The append happens after Open recorded a size of 5. The file then holds 8 bytes, but ReadAll
    // stops after "12345".
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "678", 3), 3);
    ::close(fd);
  }
  auto bytes = file->ReadAll();
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(*bytes, "12345");
}

TEST(ReadFile, GivesContentOrTheOpenError) {
  TempDir tmp;
  // The explicit length 3 keeps the zero byte inside the string, which shows that ReadFile counts
  // bytes and does not stop at a terminator.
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
