/*
 * Checks the manager against a cache file in a temporary folder, with no download. One test moves
 * the file's write time across the refresh limit; the other walks one manager through a missing, a
 * good and a damaged file in that order, because the last stage proves something only when data is
 * already installed.
 */
#include "clublog/manager.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "clublog/testdata.h"
#include "qso/qso.h"
#include "testsupport/testsupport.h"

namespace karvex::clublog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets the write time back instead of waiting; file_clock is the clock of last_write_time.
void age(const fs::path& p, std::chrono::system_clock::duration d) {
  fs::last_write_time(p, std::chrono::file_clock::now() - d);
}

TEST(ClublogManager, NeedsRefreshByFileAge) {
  karvex::testing::TempDir dir;
  Manager m("", dir.path().string());
  EXPECT_EQ(m.Path(), (dir / "clublog_cty.xml.gz").string());
  EXPECT_TRUE(m.NeedsRefresh(72h));  // missing

  karvex::testing::WriteFile(m.Path(), testdata::Gzip(testdata::FixtureXML()));
  age(m.Path(), 1h);
  EXPECT_FALSE(m.NeedsRefresh(72h));
  // With a limit of 72 hours, 73 is past it and the 1 hour above is not.
  age(m.Path(), 73h);
  EXPECT_TRUE(m.NeedsRefresh(72h));
}

TEST(ClublogManager, LoadKeepsTheInstalledDataOnFailure) {
  karvex::testing::TempDir dir;
  Manager m("", dir.path().string());
  const Time at = qso::ParseRFC3339("2020-06-01T00:00:00Z").value();

  // Nothing installed: nothing found, and loading a missing file fails.
  EXPECT_FALSE(m.Loaded());
  EXPECT_EQ(m.Info().count, 0);
  EXPECT_FALSE(m.Resolve("Q1AB", at));
  EXPECT_FALSE(m.HasException("Q1OLD"));
  EXPECT_FALSE(m.ResolvePrefix("XX/Q1ABCD", at));
  auto missing = m.EnsureLoaded();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  karvex::testing::WriteFile(m.Path(), testdata::Gzip(testdata::FixtureXML()));
  ASSERT_TRUE(m.EnsureLoaded());
  EXPECT_TRUE(m.Loaded());
  EXPECT_EQ(m.Info().count, 4);
  EXPECT_EQ(m.Info().date, "2024-06-01T12:00:00+00:00");
  EXPECT_EQ(m.Resolve("Q1AB/P", at)->ADIF, 414);
  EXPECT_TRUE(m.HasException("Q1OLD"));
  EXPECT_EQ(m.ResolvePrefix("XX/Q1ABCD", at)->ADIF, 248);

  // A damaged file is not installed; what was installed stays.
  karvex::testing::WriteFile(m.Path(), "not gzip");
  // EnsureLoaded would return at once here, as data is installed, so the damaged file is read
  // through LoadFromDisk.
  auto damaged = m.LoadFromDisk();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().text.starts_with("gunzip: ")) << damaged.error().text;
  EXPECT_EQ(m.Info().count, 4);
  // EnsureLoaded does not read the file again once loaded.
  EXPECT_TRUE(m.EnsureLoaded());
}

}  // namespace
}  // namespace karvex::clublog
