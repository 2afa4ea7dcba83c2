/*
 * Checks the version order, the record parser, the feed check and the install, using stub servers
 * and temporary folders. The version and parser cases are plain calls, while CheckFeed talks to
 * one stub over https and one without it. The install cases share a fixture with a single old
 * executable in its folder and a helper that builds an acceptable request, from which the failing
 * cases depart in one respect. Afterwards the file contents and the sorted folder listing show
 * what was replaced, kept or cleaned up.
 */
#include "core/update/update.h"

#include <openssl/evp.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::update {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::ReadFile;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;

// Writes the "sha256:" form that ExpectedSha256 accepts. Two digits per byte, with a leading zero
// where needed, turn the 32 bytes into the 64 digits it asks for.
std::string Digest(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex = "sha256:";
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Zip builds an archive holding the named entries in the given order.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  std::string path = (dir / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller: libzip reads it only when the archive is
    // closed. That works because `data` refers into `entries`, which outlives the zip_close below.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  // The archive is written to disk here, so it can be read back only after this call.
  zip_close(z);
  return ReadFile(path);
}

// A directory iterator gives names in no fixed order; sorting makes the list comparable with a
// literal one.
std::vector<std::string> FolderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VersionLess, OrdersPartByPartByLeadingDigits) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Pairs such as 1.2 and 1.2.0 appear in both directions, since equality shows only when neither
  // is less. "0-beta.1" equals "0.1" because only the leading 0 of its first part counts, and " 7"
  // is less than "8x" as 7 is less than 8. The two very long numbers are ordered by their count of
  // digits and never converted to an integer.
  for (Case c : {Case{"0.22.9", "0.22.10", true}, {"0.22.10", "0.22.9", false}, {"1.2", "1.2.0", false},
                 {"1.2.0", "1.2", false}, {"0.22.6", "0.22.6.1", true}, {"0.22.6", "0.22.6", false},
                 {"0.22.6", "V1.0", false}, {"0.22.6", "1.0", true}, {"0-beta.1", "0.1", false},
                 {" ", "0.22.5", true}, {"0.22. 7", "0.22.8x", true}, {"1.007", "1.7", false},
                 {"1.99999999999999999999", "1.100000000000000000000", true}, {"", "0", false}}) {
    EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

TEST(ParseRelease, TagPageAndAssetChoice) {
  // The .ZIP stands before the .EXE, yet the .EXE must be chosen, and upper case must not hide
  // either. The tag is trimmed before its "v" is dropped; the other way round the leading space
  // would protect the "v".
  auto r = ParseRelease(R"({"tag_name":" v0.23.0 ","html_url":"https://example.org/r","assets":[
      {"name":"notes.txt","browser_download_url":"https://example.org/notes.txt"},
      {"name":"setup.ZIP","browser_download_url":"https://example.org/setup.ZIP"},
      {"name":"karvex.EXE","browser_download_url":"https://example.org/karvex.EXE","digest":"sha256:ab"}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->latest, "0.23.0");
  EXPECT_EQ(r->url, "https://example.org/r");
  EXPECT_EQ(r->downloadURL, "https://example.org/karvex.EXE");
  EXPECT_EQ(r->digest, "sha256:ab");

  // No html_url here: a missing page address does not make a record unusable. The upper-case V
  // stays in the version.
  auto zipOnly = ParseRelease(R"({"tag_name":"V1.0","assets":[{"name":"a.txt","browser_download_url":"x"},
      {"name":"setup.zip","browser_download_url":"https://example.org/setup.zip"}]})");
  ASSERT_TRUE(zipOnly);
  EXPECT_EQ(zipOnly->latest, "V1.0");
  EXPECT_EQ(zipOnly->downloadURL, "https://example.org/setup.zip");

  // Only one "v" is removed, so "vv2" becomes "v2". A release without a fitting asset is still a
  // valid one, with an empty address.
  auto none = ParseRelease(R"({"tag_name":"vv2","assets":[{"name":"a.txt","browser_download_url":"x"}]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->latest, "v2");
  EXPECT_EQ(none->downloadURL, "");

  // The empty text and "{" do not parse, "[]" parses but is no object, and the last two have a
  // member of the wrong type.
  for (const char* bad : {"", "[]", "{", R"({"tag_name":5})", R"({"assets":"x"})"}) {
    EXPECT_FALSE(ParseRelease(bad)) << bad;
  }
}

TEST(CheckFeed, AsksTheFeedAndToleratesBadAnswers) {
  HttpStub feed(HttpStub::Scheme::Https);
  feed.Answer("/latest", StubAnswer::Ok(R"({"tag_name":"v0.23.0","html_url":"https://example.org/r"})", "application/json"));
  feed.Answer("/broken", StubAnswer::Ok("<html>", "text/html"));
  feed.Answer("/down", StubAnswer::Status(500));

  // The timeout is left at the 8 s default of FeedConfig.
  FeedConfig cfg{feed.Url("/latest"), feed.CaFile()};
  auto ok = CheckFeed(cfg);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->latest, "0.23.0");
  EXPECT_EQ(feed.Requests().at(0).Header("accept"), "application/vnd.github+json");
  EXPECT_TRUE(ok->viaHttps);

  // This stub is made without the Https scheme. The record is read just the same, but viaHttps
  // stays false, and that is what later makes DownloadAndInstall refuse its digest.
  HttpStub clear;
  clear.Answer("/latest", StubAnswer::Ok(R"({"tag_name":"v0.23.0"})"));
  auto inClear = CheckFeed(FeedConfig{clear.Url("/latest"), {}});
  ASSERT_TRUE(inClear);
  EXPECT_EQ(inClear->latest, "0.23.0");
  EXPECT_FALSE(inClear->viaHttps);

  for (const char* path : {"/broken", "/down", "/missing"}) {
    auto r = CheckFeed(FeedConfig{feed.Url(path), feed.CaFile()});
    // These answers count as a check that found nothing, not as an error, so the result must hold
    // a value.
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->latest, "") << path;
  }
  EXPECT_FALSE(CheckFeed(FeedConfig{feed.Url("/latest"), {}}));  // the system's store does not trust the stub
  // An empty feed address is refused before any request is made.
  EXPECT_FALSE(CheckFeed(FeedConfig{"", feed.CaFile()}));
}

// An installation folder with a running executable "karvex" and an HTTPS
// server that offers the assets.
struct Install : ::testing::Test {
  // Declared first, because `exe` is built from it.
  TempDir dir;
  HttpStub server{HttpStub::Scheme::Https};
  std::filesystem::path exe = dir / "karvex";
  std::vector<int> progress;

  void SetUp() override { WriteFile(exe, "old program"); }

  // Builds a request that passes every check as long as `digest` belongs to the served bytes.
  // digestViaHttps has to be set, since it defaults to false and the install would stop there. The
  // progress callback holds `this`, so the request must not outlive the fixture.
  InstallRequest Request(const std::string& path, const std::string& digest) {
    InstallRequest r;
    r.exePath = exe.string();
    r.url = server.Url(path);
    r.digest = digest;
    r.digestViaHttps = true;
    r.caFile = server.CaFile();
    r.progress = [this](int p) { progress.push_back(p); };
    return r;
  }

  // The exact listing also catches a download or an unpacked file that was left behind, which the
  // content of the executable alone would not show.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(exe), "old program");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"karvex"});
  }
};

TEST_F(Install, ExecutableAssetReplacesTheProgramAndKeepsTheOld) {
  // 300000 bytes are more than the 65536-byte buffer of Sha256Hex, so hashing takes five reads,
  // the last one short.
  std::string fresh(300000, 'N');
  server.Answer("/karvex.exe", StubAnswer::Ok(fresh));
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  // An "<exe>.old" from an earlier update must give way to the program that is replaced now.
  WriteFile(dir / "karvex.old", "stale copy");

  ASSERT_TRUE(DownloadAndInstall(Request("/karvex.exe", Digest(fresh))));
  EXPECT_EQ(ReadFile(exe), fresh);
  EXPECT_EQ(karvex::testing::ModeOf(exe), 0755u);
  EXPECT_EQ(ReadFile(dir / "karvex.old"), "old program");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"karvex", "karvex.old"}));
  // At least one percent between 0 and 100 must have been sent, as the server gives a length here.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // Sorted and without equal neighbours together mean that the percents strictly rise.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "a percent sent twice";
}

// A chunked answer carries no length, so the progress callback has no total to divide by and skips
// everything between the start and the final 100.
TEST_F(Install, WithoutLengthOnlyZeroAndHundred) {
  std::string fresh(300000, 'C');
  server.Answer("/karvex.exe", StubAnswer::Chunked(fresh));
  ASSERT_TRUE(DownloadAndInstall(Request("/karvex.exe", Digest(fresh))));
  EXPECT_EQ(progress, (std::vector<int>{0, 100}));
  EXPECT_EQ(ReadFile(exe), fresh);
}

TEST_F(Install, ArchiveInstallsItsFirstExecutableWhereverItLies) {
  // The entry in the folder comes first in archive order and wins over the later "karvex.exe",
  // although that name looks closer. Its upper-case ending, like the ".ZIP" of the address, must
  // be matched without case. The digest is that of the archive, not of the program inside.
  std::string archive = Zip({{"README.txt", "read me"}, {"bin/Karvex.EXE", "new from zip"}, {"karvex.exe", "not this one"}});
  server.Answer("/karvex-0.23.0.ZIP", StubAnswer::Ok(archive));
  ASSERT_TRUE(DownloadAndInstall(Request("/karvex-0.23.0.ZIP", Digest(archive))));
  EXPECT_EQ(ReadFile(exe), "new from zip");
  // The archive was deleted after unpacking, and the unpacked file was renamed into place, so
  // neither working name remains.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"karvex", "karvex.old"}));
}

TEST_F(Install, ZipFollowedByAQueryIsAnExecutable) {
  std::string archive = Zip({{"karvex.exe", "inner"}});
  server.Answer("/karvex.zip", StubAnswer::Ok(archive));
  ASSERT_TRUE(DownloadAndInstall(Request("/karvex.zip?dl=1", Digest(archive))));
  // The address ends in "?dl=1", not ".zip", so the archive's own bytes become the executable and
  // "inner" is never taken out.
  EXPECT_EQ(ReadFile(exe), archive);
}

TEST_F(Install, FailuresReplaceNothingAndLeaveNoFile) {
  std::string fresh = "new program";
  std::string noExe = Zip({{"README.txt", "no program here"}});
  server.Answer("/karvex.exe", StubAnswer::Ok(fresh));
  server.Answer("/empty.zip", StubAnswer::Ok(noExe));
  server.Answer("/junk.zip", StubAnswer::Ok("not an archive"));

  // The error text is compared whole, so each row also fixes the step at which the install stops.
  struct Case {
    std::string path;
    std::string digest;
    std::string error;
  };
  // The two rows without a usable digest stop before any request. The 404 stops at the download,
  // the wrong digests after it, and the archive without a program only once its own digest has
  // matched.
  for (const Case& c : std::vector<Case>{
           {"/missing.exe", Digest(fresh), "download: HTTP 404"},
           {"/karvex.exe", Digest("something else"), "update failed verification: the file does not match the published digest"},
           {"/karvex.exe", "", "update failed verification: the release publishes no digest for this asset"},
           {"/karvex.exe", "md5:abc", "update failed verification: the release publishes no digest for this asset"},
           {"/empty.zip", Digest(noExe), "unpack: no .exe inside the archive"},
           // An archive is checked before anything is taken out of it.
           {"/empty.zip", Digest("another archive"), "update failed verification: the file does not match the published digest"},
       }) {
    progress.clear();
    Status st = DownloadAndInstall(Request(c.path, c.digest));
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().text, c.error) << c.path;
    ExpectUntouched();
  }
  // Kept out of the table because the words after "unpack: " come from libzip; only the prefix is
  // fixed here.
  Status junk = DownloadAndInstall(Request("/junk.zip", Digest("not an archive")));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().text.starts_with("unpack: ")) << junk.error().text;
  ExpectUntouched();

  // The digest and the address are both right, so the flag alone causes the refusal.
  InstallRequest clearFeed = Request("/karvex.exe", Digest(fresh));
  clearFeed.digestViaHttps = false;
  EXPECT_EQ(DownloadAndInstall(clearFeed).error().text,
            "update failed verification: the release check was not made over https");
  ExpectUntouched();

  InstallRequest plain = Request("/karvex.exe", Digest(fresh));
  // The scheme is checked before any connection is tried; an attempt to reach this address would
  // give a different "download: " text.
  plain.url = "http://127.0.0.1:1/karvex.exe";
  EXPECT_EQ(DownloadAndInstall(plain).error().text, "download: the address is not https");
  ExpectUntouched();
}

TEST_F(Install, StagingFailureDeletesTheNewFile) {
  std::string fresh = "new program";
  server.Answer("/karvex.exe", StubAnswer::Ok(fresh));
  // A folder in the way of "<exe>.old" that cannot be removed: the running
  // program cannot be staged.
  std::filesystem::create_directories(dir / "karvex.old" / "inside");
  // The download and its verification succeed, so the failure comes from the first rename:
  // "karvex.old" is a folder with content, which can be neither removed nor replaced by a file.
  Status st = DownloadAndInstall(Request("/karvex.exe", Digest(fresh)));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("stage current exe: ")) << st.error().text;
  EXPECT_EQ(ReadFile(exe), "old program");
  // "karvex.old" is the folder made above, still in place. The verified download is gone, though
  // it was good, so a retry has to fetch it again.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"karvex", "karvex.old"}));
}

}  // namespace
}  // namespace karvex::update
