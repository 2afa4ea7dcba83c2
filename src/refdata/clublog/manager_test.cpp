/*
 * Runs Manager against temporary folders and a local HTTPS stub, so each test starts with a folder
 * of its own. The tests follow the file's path through the class: its age on disk, loading it,
 * fetching it, and what remains when a step fails. The failure tests check the installed DB, the
 * file's bytes and stray temporary files separately, because a download changes them at different
 * moments. The last test watches where the API key goes.
 */
#include "refdata/clublog/manager.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "refdata/clublog/testdata.h"
#include "logbook/qso/qso.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::clublog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets the file's modification time back by d. It counts from file_clock because NeedsRefresh
// measures against that same clock, so no conversion between clocks blurs the result.
void age(const fs::path& p, std::chrono::system_clock::duration d) {
  fs::last_write_time(p, std::chrono::file_clock::now() - d);
}

TEST(ClublogManager, NeedsRefreshByFileAge) {
  karvex::testing::TempDir dir;
  // An empty key is enough here: only Download looks at it.
  Manager m("", dir.path().string());
  EXPECT_EQ(m.Path(), (dir / "clublog_cty.xml.gz").string());
  EXPECT_TRUE(m.NeedsRefresh(72h));  // missing

  karvex::testing::WriteFile(m.Path(), testdata::Gzip(testdata::FixtureXML()));
  age(m.Path(), 1h);
  EXPECT_FALSE(m.NeedsRefresh(72h));
  // With a limit of 72 hours, 1 hour gives false and 73 hours gives true. The content plays no
  // part, since NeedsRefresh reads nothing but the modification time.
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
  // With nothing installed, EnsureLoaded goes on to LoadFromDisk, which hands on the read error
  // unchanged. That is why the NotFound kind is still there for a caller to test.
  auto missing = m.EnsureLoaded();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  karvex::testing::WriteFile(m.Path(), testdata::Gzip(testdata::FixtureXML()));
  // The failed attempt installed nothing, so this second call reads the disk again instead of
  // returning early.
  ASSERT_TRUE(m.EnsureLoaded());
  EXPECT_TRUE(m.Loaded());
  EXPECT_EQ(m.Info().count, 4);
  EXPECT_EQ(m.Info().date, "2024-06-01T12:00:00+00:00");
  EXPECT_EQ(m.Resolve("Q1AB/P", at)->ADIF, 414);
  EXPECT_TRUE(m.HasException("Q1OLD"));
  EXPECT_EQ(m.ResolvePrefix("XX/Q1ABCD", at)->ADIF, 248);

  // A damaged file is not installed; what was installed stays.
  karvex::testing::WriteFile(m.Path(), "not gzip");
  // LoadFromDisk is called directly because EnsureLoaded would return success without opening the
  // damaged file. LoadGzip fails before install is reached, so the count stays 4.
  auto damaged = m.LoadFromDisk();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().text.starts_with("gunzip: ")) << damaged.error().text;
  EXPECT_EQ(m.Info().count, 4);
  // EnsureLoaded does not read the file again once loaded.
  EXPECT_TRUE(m.EnsureLoaded());
}

// The application's key as Club Log issues them: 40 hexadecimal digits.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef01234567";

// Names everything in the folder except the final file. Download reserves its temporary file in
// this same folder, so one left behind shows up here. The folder must exist, or the iterator
// throws.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "clublog_cty.xml.gz") out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(ClublogManager, DownloadInstallsAGoodFile) {
  // The stub has to speak HTTPS, because Download refuses any other base address before it sends a
  // request.
  karvex::testing::HttpStub stub(karvex::testing::HttpStub::Scheme::Https);
  stub.Answer("/cty.php", karvex::testing::StubAnswer::Ok(testdata::Gzip(testdata::FixtureXML())));
  karvex::testing::TempDir dir;
  const fs::path data = dir / "data";  // made by the download
  // The braces fill baseURL and caFile in declaration order; the timeout keeps its default of 60
  // seconds.
  Manager m(std::string(kKey), data.string(), {stub.Url(""), stub.CaFile().string()});

  ASSERT_TRUE(m.Download());
  EXPECT_TRUE(m.Loaded());
  EXPECT_EQ(m.Info().count, 4);
  // The file is stored as received, still compressed, so it is compared with the gzip bytes and
  // not with the XML.
  EXPECT_EQ(karvex::testing::ReadFile(m.Path()), testdata::Gzip(testdata::FixtureXML()));
  EXPECT_TRUE(leftovers(data).empty());
  auto sent = stub.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // Form encoding leaves hexadecimal digits as they are, so the key can be compared literally.
  EXPECT_EQ(sent[0].target, "/cty.php?api=" + std::string(kKey));
}

TEST(ClublogManager, FailedDownloadsLeaveFileAndDataInPlace) {
  karvex::testing::HttpStub stub(karvex::testing::HttpStub::Scheme::Https);
  karvex::testing::TempDir dir;
  // The date "old" appears in none of the answers below, so it tells the earlier DB from one
  // installed by mistake.
  const std::string previous = testdata::Gzip(
      R"(<clublog date="old"><exception><call>Q1AB</call><entity>ITALY</entity><adif>248</adif></exception></clublog>)");

  struct Case {
    std::string name;
    karvex::testing::StubAnswer answer;
    std::string key;
    std::string error;  // the text, or its beginning when it ends in "…"
  };
  const Case cases[] = {
      {"no key", karvex::testing::StubAnswer::Ok(testdata::Gzip(testdata::FixtureXML())), "",
       "clublog api key not set"},
      {"server error", karvex::testing::StubAnswer::Status(500, "oops"), std::string(kKey), "clublog HTTP 500"},
      {"not gzip", karvex::testing::StubAnswer::Ok("<html>maintenance</html>"), std::string(kKey), "gunzip: …"},
      {"not XML", karvex::testing::StubAnswer::Ok(testdata::Gzip("<clublog><exception>")), std::string(kKey),
       "xml: …"},
      // Well-formed answers without a single record: replacing the file with
      // them would drop every exception while reporting success.
      {"refused key", karvex::testing::StubAnswer::Ok(testdata::Gzip("<error>Invalid API key</error>")),
       std::string(kKey), "clublog answer holds no exception or prefix records; the previous file is kept"},
      {"empty file", karvex::testing::StubAnswer::Ok(testdata::Gzip(R"(<clublog date="new"></clublog>)")),
       std::string(kKey), "clublog answer holds no exception or prefix records; the previous file is kept"},
      {"only unusable records",
       karvex::testing::StubAnswer::Ok(testdata::Gzip(
           R"(<clublog date="new"><exception><call>Q1AB</call><adif>0</adif></exception></clublog>)")),
       std::string(kKey), "clublog answer holds no exception or prefix records; the previous file is kept"},
  };
  for (const Case& c : cases) {
    // File and Manager are set up afresh for each case, so damage done by one case cannot carry
    // over into the next. Loading first gives the download an installed DB that it must keep.
    karvex::testing::WriteFile(dir / "clublog_cty.xml.gz", previous);
    stub.Answer("/cty.php", c.answer);
    Manager m(c.key, dir.path().string(), {stub.Url(""), stub.CaFile().string()});
    ASSERT_TRUE(m.LoadFromDisk()) << c.name;

    auto failed = m.Download();
    ASSERT_FALSE(failed) << c.name;
    // The ellipsis takes three bytes in UTF-8, hence the 3: "gunzip: …" is 11 bytes long and its
    // first 8, "gunzip: ", are compared.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(failed.error().text.starts_with(c.error.substr(0, c.error.size() - 3))) << failed.error().text;
    } else {
      EXPECT_EQ(failed.error().text, c.error) << c.name;
    }
    EXPECT_EQ(m.Info().date, "old") << c.name;
    // Comparing inside EXPECT_TRUE keeps the gzip bytes out of the failure message.
    EXPECT_TRUE(karvex::testing::ReadFile(dir / "clublog_cty.xml.gz") == previous) << c.name << ": the file was replaced";
    EXPECT_TRUE(leftovers(dir.path()).empty()) << c.name;
  }
}

TEST(ClublogManager, TheKeyStaysOutOfErrorsAndOffPlainHTTP) {
  karvex::testing::TempDir dir;
  std::string closedPort;
  {
    // Only the address outlives this block. It still begins with https, so Download passes its
    // scheme check and fails later, in the transport.
    karvex::testing::HttpStub gone(karvex::testing::HttpStub::Scheme::Https);
    closedPort = gone.Url("");
  }
  karvex::testing::HttpStub secure(karvex::testing::HttpStub::Scheme::Https);
  karvex::testing::HttpStub plain(karvex::testing::HttpStub::Scheme::Http);
  // The plain server holds a good answer on purpose: a followed redirect or an unencrypted request
  // would then succeed and fail the test, not pass unnoticed as one more error.
  plain.Answer("/cty.php", karvex::testing::StubAnswer::Ok(testdata::Gzip(testdata::FixtureXML())));
  // A redirect to plain HTTP is refused by the download layer.
  secure.Answer("/cty.php", karvex::testing::StubAnswer::Redirect(plain.Url("/cty.php")));

  struct Case {
    std::string base;
    std::string error;  // "download: " for any transport failure
  };
  const Case cases[] = {
      {closedPort, "download: "},
      {secure.Url(""), "download: "},
      {plain.Url(""), "clublog download address is not https"},
  };
  for (const Case& c : cases) {
    Manager m(std::string(kKey), dir.path().string(), {c.base, secure.CaFile().string()});
    auto failed = m.Download();
    ASSERT_FALSE(failed) << c.base;
    EXPECT_TRUE(failed.error().text.starts_with(c.error)) << failed.error().text;
    EXPECT_EQ(failed.error().text.find(kKey), std::string::npos) << failed.error().text;
    // Looking for the parameter name as well catches an address that was quoted with its key
    // shortened or altered.
    EXPECT_EQ(failed.error().text.find("api="), std::string::npos) << failed.error().text;
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_FALSE(m.Loaded());
  }
  EXPECT_TRUE(plain.Requests().empty());  // the key never went out in the clear
}

}  // namespace
}  // namespace karvex::clublog
