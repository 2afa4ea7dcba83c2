/*
 * Runs the whole import against a local HTTPS stub that plays both GeoNames and the FCC, and tests
 * the parsing helpers on their own. The fixture serves a good crosswalk and keeps a good FCC
 * archive at hand; each test then decides which addresses answer with what. Results are read back
 * through the store, the recorded progress and log lines, and the stub's list of requests. The
 * working folder must be empty after each import, whether it succeeded or failed.
 */
#include "refdata/uls/import.h"

#include <gtest/gtest.h>

#include <set>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"
#include "refdata/uls/testzip.h"

namespace karvex::uls {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using namespace karvex::uls::testing;

using Seen = std::vector<std::pair<std::string, int>>;

// The address tried first; SetUp leaves it without an answer, so each test sets its own.
const char* const kUsual = "/download/pub/uls/complete/l_amat.zip";

// Builds the archive as a file, because the zip writer needs a path, and returns its bytes for the
// stub. The file is deleted so the next call starts afresh.
std::string zipBytes(const TempDir& dir, const std::vector<Entry>& entries) {
  auto p = dir.path() / "built.zip";
  WriteZip(p, entries);
  auto bytes = karvex::testing::ReadFile(p);
  std::filesystem::remove(p);
  return bytes;
}

// The database and the built archives live in dir, while the import works in a separate folder;
// only so does an empty work folder prove that the import cleaned up.
struct ImportTest : ::testing::Test {
  TempDir dir;
  TempDir work;
  HttpStub stub{HttpStub::Scheme::Https};
  std::shared_ptr<Store> store;
  Sources sources;
  std::vector<std::string> logged;
  Seen seen;
  std::string fccZip;

  // Also called inside the failure test to put the sources and the GeoNames answer back. The first
  // crosswalk row has a lower-case state and a padded county, so the import has to tidy both.
  void SetUp() override {
    auto s = Open(dir.path() / "uls.db");
    ASSERT_TRUE(s);
    store = *s;
    sources.geonamesBase = stub.Url("");
    sources.fccBase = stub.Url("");
    sources.fccSite = "fcc.example";
    sources.caFile = stub.CaFile();
    sources.logf = [this](const std::string& line) { logged.push_back(line); };
    stub.Answer("/export/zip/US.zip",
                StubAnswer::Ok(zipBytes(dir, {{"readme.txt", "about"},
                                              {"US.txt", USLine("02139", "ma", " Middlesex ", "42.364", "-71.104") +
                                                             USLine("96701", "HI", "Honolulu", "21.39", "-157.93")}})));
    // The two licence rows cover the ZIP lookup: one has no state and a five-digit code, the other
    // a nine-digit code that must still find 96701.
    fccZip = zipBytes(dir, {{"counts", "1"},
                            {"EN.dat", ENLine("W1AW", "", "02139") + ENLine("KH6ZZ", "HI", "96701-1234")}});
  }

  Status run() {
    return store->Import({}, work.path(), [this](std::string_view s, int p) { seen.emplace_back(s, p); }, sources);
  }
  bool workEmpty() const { return std::filesystem::is_empty(work.path()); }
  // Counts GET requests alone. The import probes with HEAD, so 0 here means an address was at most
  // probed, not downloaded.
  int gets(const std::string& path) const {
    int n = 0;
    for (const auto& r : stub.Requests()) n += r.method == "GET" && r.target == path;
    return n;
  }
};

TEST_F(ImportTest, ImportsFromTheUsualAddressWithProgressInOrder) {
  stub.Answer(kUsual, StubAnswer::Ok(fccZip));
  unsigned fccMode = 0;
  auto progress = [&](std::string_view s, int p) {
    seen.emplace_back(s, p);
    // The mode has to be read during the import, since the file is gone afterwards. At this stage
    // the download is complete and the rebuild has not yet begun.
    if (s == "Building county database") fccMode = karvex::testing::ModeOf(work.path() / "karvex_l_amat.zip");
  };
  auto st = store->Import({}, work.path(), progress, sources);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(store->Count(), 2);
  // The last value is the Maidenhead square of the ZIP code's centre. For W1AW, 42.364 and -71.104
  // become 132.364 and 108.896 after adding 90 and 180, which gives FN, then 42, then ki.
  EXPECT_EQ(store->Resolve("KH6ZZ"), (Location{"HI", "Honolulu", "BL11aj"}));
  EXPECT_EQ(store->Resolve("W1AW"), (Location{"MA", "Middlesex", "FN42ki"}));
  EXPECT_TRUE(store->UpdatedAt());
  EXPECT_EQ(fccMode & 0777, 0600u);  // working copy private to its owner
  EXPECT_TRUE(workEmpty());
  EXPECT_TRUE(logged.empty());

  // The FCC download reports each new whole percentage after its 0.
  Seen head(seen.begin(), seen.begin() + 4);
  EXPECT_EQ(head, (Seen{{"Downloading ZIP crosswalk", 0},
                        {"Parsing ZIP crosswalk", 50},
                        {"Locating FCC ULS database", 0},
                        {"Downloading FCC ULS database", 0}}));
  Seen tail(seen.end() - 2, seen.end());
  EXPECT_EQ(tail, (Seen{{"Building county database", 0}, {"Done", 100}}));
  // What lies between the four opening reports and the two closing ones is the FCC download.
  // Starting from 0, each percentage must be greater than the one before, and the last must be
  // 100.
  Seen middle(seen.begin() + 4, seen.end() - 2);
  ASSERT_FALSE(middle.empty());
  int last = 0;
  for (const auto& [stage, pct] : middle) {
    EXPECT_EQ(stage, "Downloading FCC ULS database");
    EXPECT_GT(pct, last);
    last = pct;
  }
  EXPECT_EQ(last, 100);
}

TEST_F(ImportTest, FallsBackToTheNewestCompleteDirectoryThatServesTheFile) {
  // The links mix upper and lower case, a repeat, an undated name, a nested path and other
  // directories. By date, both spellings of 12012026 come first, then 11012026, then 10012026.
  const std::string listing = R"(<html><a href="../">up</a> <a HREF="complete/">complete/</a>
    <a href="complete_11012026/">a</a> <a href="Complete_12012026/">b</a> <a href="complete_12012026/">c</a>
    <a href="complete_11012026/">again</a> <a href="complete_nodate/">d</a> <a href="daily/">e</a>
    <a href="complete/x/">nested</a> <a href="complete_10012026/">f</a></html>)";
  struct Case {
    const char* name;
    StubAnswer usual;
  };
  const Case cases[] = {
      {"redirect", StubAnswer::Redirect(stub.Url("/moved"))},
      {"html page", StubAnswer::Ok("<html>moved</html>", "text/html; charset=utf-8")},
  };
  // The second round runs on the same stub, whose request list is not cleared here, so the zero
  // counts below hold for both rounds together.
  for (const auto& c : cases) {
    logged.clear();
    stub.Answer(kUsual, c.usual);
    stub.Answer("/download/pub/uls/", StubAnswer::Ok(listing, "text/html"));
    // The newest dated directories lack the file; the next one has it.
    stub.Answer("/download/pub/uls/Complete_12012026/l_amat.zip", StubAnswer::Ok("<html/>", "text/html"));
    stub.Answer("/download/pub/uls/complete_11012026/l_amat.zip", StubAnswer::Ok(fccZip));
    stub.Answer("/download/pub/uls/complete_10012026/l_amat.zip", StubAnswer::Ok(fccZip));
    auto st = run();
    ASSERT_TRUE(st) << c.name << ": " << st.error().text;
    EXPECT_EQ(store->Count(), 2) << c.name;
    EXPECT_EQ(logged, (std::vector<std::string>{"uls: FCC weekly file not at its usual address, using " +
                                                stub.Url("/download/pub/uls/complete_11012026/l_amat.zip")}))
        << c.name;
    // The search stops at the first directory that serves the file, so the older one is not
    // downloaded although it has a good archive.
    EXPECT_EQ(gets("/download/pub/uls/complete_10012026/l_amat.zip"), 0) << c.name;
    EXPECT_EQ(gets(kUsual), 0) << c.name;  // the usual address was only probed
    EXPECT_TRUE(workEmpty()) << c.name;
  }
}

TEST_F(ImportTest, FailuresKeepThePreviousTableAndRemoveWorkingFiles) {
  stub.Answer(kUsual, StubAnswer::Ok(fccZip));
  // A good import first, so that there is a table and a time stamp for the failures to leave
  // alone.
  ASSERT_TRUE(run());
  const auto before = store->UpdatedAt();
  const std::string dirURL = stub.Url("/download/pub/uls/");
  const std::string noDirs = "the FCC no longer serves l_amat.zip at its usual address, and no alternate directory "
                             "under " + dirURL + " has it either — the FCC has changed its downloads; please report this";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, StubAnswer>> answers;
    std::string want;  // whole text, or a prefix ending in "…"
  };
  const std::string geo = "/export/zip/US.zip";
  // Each case replaces one or two answers of an otherwise working setup. In the empty crosswalk
  // case the entry is found despite its folder and letter case, but its line has two fields
  // instead of 11 and yields no row. The truncated FCC file downloads without error and fails only
  // when the rebuild opens it.
  std::vector<Case> cases = {
      {"GeoNames missing", {{geo, StubAnswer::Status(404)}},
       "download GeoNames: " + stub.Url(geo) + ": HTTP 404"},
      {"GeoNames not a zip", {{geo, StubAnswer::Ok("PK\x03\x04 cut short")}}, "parse GeoNames: …"},
      {"no US.txt", {{geo, StubAnswer::Ok(zipBytes(dir, {{"CA.txt", "x"}}))}}, "parse GeoNames: US.txt not found"},
      {"empty crosswalk", {{geo, StubAnswer::Ok(zipBytes(dir, {{"US/us.TXT", "short\tline\n"}}))}},
       "GeoNames crosswalk is empty"},
      {"no listing",
       {{kUsual, StubAnswer::Status(404)}, {"/download/pub/uls/", StubAnswer::Status(500)}},
       "the FCC weekly download moved and the directory listing could not be read (HTTP 500) — try again later, or "
       "check " + dirURL},
      {"no directory serves it",
       {{kUsual, StubAnswer::Redirect(stub.Url("/x"))},
        {"/download/pub/uls/", StubAnswer::Ok(R"(<a href="complete_01012026/">)")}},
       noDirs},
      {"FCC file truncated", {{kUsual, StubAnswer::Ok(fccZip.substr(0, fccZip.size() / 2))}}, "open FCC zip: …"},
      {"maintenance",
       {{geo, StubAnswer::Redirect(stub.Url("/system-maintenance/index.html"))}},
       "download GeoNames: the FCC ULS download service is under maintenance (fcc.example redirected to its "
       "maintenance page) — please try again later"},
  };
  // Has no answers of its own; the loop takes the empty list as the sign to change the FCC address
  // instead.
  cases.push_back({"plain http host", {}, "download FCC ULS: http://127.0.0.1:1 is not an https address"});
  for (auto& c : cases) {
    SetUp();  // fresh answers for every path
    store = *Open(dir.path() / "uls.db");
    stub.Answer(kUsual, StubAnswer::Ok(fccZip));
    for (auto& [path, answer] : c.answers) stub.Answer(path, answer);
    if (c.answers.empty()) sources.fccBase = "http://127.0.0.1:1";
    auto st = run();
    ASSERT_FALSE(st) << c.name;
    if (c.want.ends_with("…")) {
      // The ellipsis is three bytes in UTF-8, hence the 3 taken off to get the prefix.
      EXPECT_TRUE(st.error().text.starts_with(c.want.substr(0, c.want.size() - 3))) << c.name << ": " << st.error().text;
    } else {
      EXPECT_EQ(st.error().text, c.want) << c.name;
    }
    EXPECT_EQ(store->Count(), 2) << c.name;
    // An unchanged time stamp shows that the old table was kept, not rebuilt with the same two
    // rows.
    EXPECT_EQ(store->UpdatedAt()->text, before->text) << c.name;
    EXPECT_TRUE(workEmpty()) << c.name;
  }
}

// Twelve hops are set up, more than the limit allows. Requests go to /hop0 up to /hop9; the answer
// of /hop9 is the tenth redirect and is refused, so /hop10 is not asked for.
TEST_F(ImportTest, DownloadStopsAtTheTenthRequest) {
  Fetcher fetch{{}, &sources};
  for (int i = 0; i < 12; ++i) {
    stub.Answer("/hop" + std::to_string(i), StubAnswer::Redirect(stub.Url("/hop" + std::to_string(i + 1))));
  }
  auto st = fetch.download(stub.Url("/hop0"), work.path() / "f.zip", 1 << 20, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "stopped after 10 redirects");
  EXPECT_EQ(stub.Requests().size(), 10u);
  EXPECT_TRUE(workEmpty());

  // Nine redirects, then the file: ten requests in all, allowed.
  stub.Answer("/hop9", StubAnswer::Ok("data"));
  ASSERT_TRUE(fetch.download(stub.Url("/hop0"), work.path() / "f.zip", 1 << 20, {}));
  EXPECT_EQ(karvex::testing::ReadFile(work.path() / "f.zip"), "data");

  stub.Answer("/m", StubAnswer::Redirect(stub.Url("/system-maintenance")));
  stub.Answer("/system-maintenance", StubAnswer::Ok("down"));
  auto before = stub.Requests().size();
  st = fetch.download(stub.Url("/m"), work.path() / "g.zip", 1 << 20, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("the FCC ULS download service is under maintenance")) << st.error().text;
  // Only the redirecting address was asked: the maintenance page itself must not be fetched.
  EXPECT_EQ(stub.Requests().size(), before + 1);
}

TEST(ParseCompleteDirs, NewestSnapshotFirst) {
  // Nine links go in and five names come out. The repeat, "complete/", the single-quoted link and
  // the nested path drop out, while month 13 stays in the list but counts as undated.
  auto dirs = parseCompleteDirs(R"(<a href="complete_02012025/"> <a href="COMPLETE-12312025/"> <a href="complete_x/">
      <a href="complete/"> <a href='complete_03012025/'> <a href="completely/bad/"> <a href="complete_13012025/">
      <a href="complete_02012025/"> <a href="complete_01012026/">)");
  ASSERT_EQ(dirs.size(), 5u);
  EXPECT_EQ(dirs[0], "complete_01012026/");
  EXPECT_EQ(dirs[1], "COMPLETE-12312025/");
  EXPECT_EQ(dirs[2], "complete_02012025/");
  // Undated and unreadable dates are the oldest, in either order.
  EXPECT_EQ((std::set<std::string>{dirs[3], dirs[4]}), (std::set<std::string>{"complete_x/", "complete_13012025/"}));
}

TEST(SnapshotDate, ReadsTheFirstEightDigitRun) {
  EXPECT_EQ(snapshotDate("complete_12012026/"), 20261201);
  // The single 7 is no run of eight. The nine digits after it are cut to 01012026, the first of
  // January 2026.
  EXPECT_EQ(snapshotDate("c_7_010120269/"), 20260101);
  EXPECT_EQ(snapshotDate("c_12345678/"), 0);  // month 12, day 34
  EXPECT_EQ(snapshotDate("complete_02292024/"), 20240229);
  EXPECT_EQ(snapshotDate("complete_02292025/"), 0);  // no such day
  EXPECT_EQ(snapshotDate("complete_1201202/"), 0);
}

TEST(ParseFloat, TakesTheLeadingReal) {
  struct Case {
    const char* text;
    double want;
  };
  // Covers trailing text, a plus sign, an exponent and a missing whole part; the second row holds
  // texts whose leading part is no number or is just 0.
  const Case cases[] = {{" 42.364 ", 42.364}, {"-71.1x", -71.1}, {"+5", 5},   {"1e2", 100}, {".5", 0.5},
                        {"abc", 0},          {"", 0},           {"-", 0},    {"inf", 0},   {"0x10", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseFloat(c.text), c.want) << c.text;
}

TEST(ParseGeoNames, FirstLineOfACodeWins) {
  TempDir dir;
  auto p = dir.path() / "us.zip";
  // Of four lines only the first gives a row: the second repeats its code once the blanks are
  // trimmed, the third has too few fields and the last has an empty code. Skipped lines must not
  // set err.
  WriteZip(p, {{"US.txt", USLine(" 02139 ", " ma ", " Middlesex ", "42.5", "-71.5") +
                              USLine("02139", "MA", "Suffolk", "1", "1") + "US\t12345\tshort\n" +
                              USLine("", "MA", "Nowhere", "1", "1")}});
  auto read = parseGeoNames(p);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->err);
  ASSERT_EQ(read->zips.size(), 1u);
  const ZipRow& row = read->zips.at("02139");
  EXPECT_EQ(row.state, "MA");
  EXPECT_EQ(row.county, "Middlesex");
  EXPECT_EQ(row.lat, 42.5);
  EXPECT_EQ(row.lon, -71.5);
}

}  // namespace
}  // namespace karvex::uls
