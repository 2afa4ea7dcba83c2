/*
 * Checks the TQSL client in three ways: with small shell scripts in TQSL's place, with the real
 * program where it is installed, and with station data files written for the purpose. The scripts
 * choose the exit code and output, so the way a run is judged can be tested case by case, while
 * the real program confirms the exit codes and messages the code expects. Most upload tests pass a
 * work folder of their own and check afterwards that it is empty, since the upload file must not
 * outlive the call, whichever way it ends.
 */
#include "online/logbooks/lotw.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/logbooks/log.h"
#include "online/logbooks/tqsl_fixture.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

namespace fs = std::filesystem;
using karvex::testing::EnvScope;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr std::string_view kHead = "Karvex LoTW upload\n<PROGRAMID:6>Karvex <EOH>\n";

std::string record(std::string_view call, std::string_view date, std::string_view mode = "SSB") {
  return fmt::format("<CALL:{}>{} <QSO_DATE:8>{} <TIME_ON:6>120000 <BAND:3>20m <MODE:{}>{} <EOR>\n", call.size(), call,
                     date, mode.size(), mode);
}

// The mode is set after writing, so a test can also ask for a file that exists but may not be run.
std::string script(const fs::path& path, const std::string& body, fs::perms mode = fs::perms(0755)) {
  WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, mode);
  return path.string();
}

ServiceConfig entry(std::string tqsl, std::string location = "Home") {
  ServiceConfig c;
  c.tqsl_path = std::move(tqsl);
  c.station_location = std::move(location);
  return c;
}

// A line feed at the end adds no empty item: "a\nb\n" gives "a" and "b". An empty line in the
// middle is kept, which matters when an argument is empty.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The folder must exist, since is_empty throws for a missing path; the tests create it before the
// upload.
bool emptyFolder(const fs::path& dir) { return fs::is_empty(dir); }

TEST(UploadLoTW, RefusesBeforeAnyFileWhenTheSettingsOrRecordsAreMissing) {
  TempDir dir;
  std::string tqsl = script(dir / "tqsl", "exit 0\n");
  // Kept apart from the script and the other folder, so that its being empty shows that no upload
  // file was left.
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "folder");
  // The rows follow the order of the checks in UploadLoTW, and each is valid up to the check it is
  // meant to fail. The row with a folder shows that a path which exists but is no file counts as
  // not found.
  struct Case {
    std::string name;
    ServiceConfig cfg;
    std::string adif;
    std::string error;
  } cases[] = {
      {"no path", entry("  "), record("DL1AB", "20240101"), "lotw: TQSL path not set"},
      {"missing", entry(" /nope/tqsl "), record("DL1AB", "20240101"), "lotw: tqsl.exe not found at \"/nope/tqsl\""},
      {"a folder", entry((dir / "folder").string()), record("DL1AB", "20240101"),
       "lotw: tqsl.exe not found at " + Quote((dir / "folder").string())},
      {"no location", entry(tqsl, " "), record("DL1AB", "20240101"), "lotw: station location not set"},
      {"no records", entry(tqsl), " \n ", "lotw: empty adif record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = UploadLoTW((dir / "work").string(), c.adif, c.cfg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
    EXPECT_TRUE(emptyFolder(dir / "work"));
  }
}

// A program standing in for TQSL that records its arguments and the file
// it was given, then exits with a chosen code and output.
struct Recorder {
  TempDir dir;
  std::string path;
  explicit Recorder(const std::string& tail = "exit 0\n") {
    fs::create_directories(dir / "work");
    // Writes the arguments one per line, then copies the last one, the upload file, because the
    // original is gone once the call returns. It also notes the mode of that file's folder in
    // octal. The tail comes last and decides the output and exit code. The notes are kept outside
    // the work folder, so they don't disturb the check that it is empty.
    path = script(dir / "tqsl", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (dir / "args").string() +
                                    "\nfor a in \"$@\"; do last=\"$a\"; done\ncp \"$last\" " +
                                    (dir / "file").string() + "\nstat -c %a \"$(dirname \"$last\")\" > " +
                                    (dir / "mode").string() + "\n" + tail);
  }
  std::string work() const { return (dir / "work").string(); }
};

TEST(UploadLoTW, HandsTQSLItsArgumentsAndTheFileAndRemovesTheFile) {
  Recorder rec;
  // The second record follows an empty line, as when a batch is joined by line feeds; the text
  // must reach the file unchanged.
  const std::string records = record("DL1AB", "20240101") + "\n" + record("G4XYZ", "20240102", "CW");
  struct Case {
    std::string name, key;
    bool log;
    std::vector<std::string> middle;  // between "-u" and the file
  } cases[] = {
      {"plain", "", false, {}},
      {"blank key", "   ", false, {}},
      {"key trimmed", "  s3cret pw ", false, {"-p", "s3cret pw"}},
      {"log", "", true, {"-t", rec.work() + "/karvex-tqsl.log"}},
      {"key and log", "k", true, {"-p", "k", "-t", rec.work() + "/karvex-tqsl.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer spaces must go and the inner one must stay, with the location still arriving as
    // one argument.
    ServiceConfig cfg = entry(rec.path, " Home Club ");
    cfg.key_password = c.key;
    cfg.write_log = c.log;
    auto got = UploadLoTW(rec.work(), records, cfg);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->message, "uploaded to LoTW");
    EXPECT_EQ(got->log_id, "");
    std::vector<std::string> args = lines(ReadFile(rec.dir / "args"));
    ASSERT_FALSE(args.empty());
    EXPECT_THAT(args.back(), StartsWith(rec.work() + "/karvex-lotw-"));
    EXPECT_THAT(args.back(), ::testing::EndsWith(".adi"));
    std::vector<std::string> want{"-d", "-x", "-a", "all", "-l", "Home Club", "-u"};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    // The file name has a random part, so it is taken from the run itself after its start and
    // ending were checked above; everything else must match in full and in order.
    want.push_back(args.back());
    EXPECT_EQ(args, want);
    // The extra line feed at the end is the one UploadLoTW adds behind the records.
    EXPECT_EQ(ReadFile(rec.dir / "file"), std::string(kHead) + records + "\n");
    EXPECT_FALSE(fs::exists(args.back()));
    EXPECT_TRUE(emptyFolder(rec.work()));
  }
}

TEST(UploadLoTW, WritesItsFilesIntoAFolderOfTheUsersOwn) {
  Recorder rec;
  TempDir runtime;
  EnvScope env;
  // The rows depend on their order: "loosened before" changes the mode of the folder that the
  // first row's upload left behind, and expects the next upload to set it back.
  struct Case {
    std::string name;
    const char* xdg;
    std::function<void()> before;
    std::string folderPrefix;
  } cases[] = {
      {"runtime folder", runtime.path().c_str(), [] {}, (runtime / "karvex-lotw").string()},
      {"loosened before", runtime.path().c_str(), [&] { fs::permissions(runtime / "karvex-lotw", fs::perms(0755)); },
       (runtime / "karvex-lotw").string()},
      {"no runtime folder", nullptr, [] {}, (fs::temp_directory_path() / "karvex-lotw-").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.Set("XDG_RUNTIME_DIR", c.xdg);
    c.before();
    // The blank folder makes UploadLoTW pick its own, which the other upload tests avoid by
    // passing one.
    auto got = UploadLoTW("", record("DL1AB", "20240101"), entry(rec.path));
    ASSERT_TRUE(got) << got.error().text;
    std::string file = lines(ReadFile(rec.dir / "args")).back();
    EXPECT_THAT(file, StartsWith(c.folderPrefix));
    // The script read this mode while the upload was under way, so it is the mode in force when
    // the file was there.
    EXPECT_EQ(ReadFile(rec.dir / "mode"), "700\n");
    EXPECT_FALSE(fs::exists(file));
  }
  // A link planted where the folder goes is not followed.
  fs::remove_all(runtime / "karvex-lotw");
  TempDir elsewhere;
  // mkdir then reports that the name exists, and the check that follows sees a link instead of a
  // folder. The upload has to fail before it creates a file, so the link's target stays empty.
  fs::create_directory_symlink(elsewhere.path(), runtime / "karvex-lotw");
  env.Set("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto got = UploadLoTW("", record("DL1AB", "20240101"), entry(rec.path));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("lotw: create temp file: "));
  EXPECT_TRUE(emptyFolder(elsewhere.path()));
}

TEST(UploadLoTW, AFailedWriteLeavesNoFile) {
  Recorder rec;
  // More than 5,000 bytes against a limit of 1,000, so the file can be created but not written in
  // full.
  std::string big = record("DL1AB", "20240101") + "<COMMENT:5000>" + std::string(5000, 'x') + "<EOR>\n";
  Result<UploadReply> got;
  {
    // The limit lasts only for this block; the checks after it run without it.
    karvex::testing::FileSizeLimit limit(1000);
    got = UploadLoTW(rec.work(), big, entry(rec.path));
  }
  ASSERT_FALSE(got);
  // The error still names the file, although the file itself has been removed by then.
  EXPECT_THAT(got.error().text, StartsWith("lotw: write temp file: write " + rec.work() + "/karvex-lotw-"));
  EXPECT_TRUE(emptyFolder(rec.work()));
  EXPECT_FALSE(fs::exists(rec.dir / "args"));  // TQSL never ran
}

TEST(UploadLoTW, JudgesHowTQSLEnded) {
  TempDir dir;
  fs::create_directories(dir / "work");
  // Three records, the second written over three lines (lines 5 to 7 of the
  // upload file), with a value that holds "<EOR>" as text.
  const std::string records = record("DL1AB", "20240101") + "\n" +
                              "<CALL:5>G4XYZ\n <COMMENT:5><EOR> <QSO_DATE:8>19300102\n <MODE:2>CW <EOR>\n" + "\n" +
                              record("F5AAA", "20240103");
  struct Case {
    std::string name, body;
    bool ok;
    std::vector<std::size_t> leftOut;
    std::string error;
  } cases[] = {
      {"signed", "echo done\nexit 0\n", true, {}, ""},
      {"some named", "echo 'QSO date is not within the date range on line 6'\necho 'Invalid MODE (ZZ) on line 9'\n"
                     "echo 'Already Uploaded QSO suppressed on line 3'\nexit 9\n",
       true, {1, 2}, ""},
      {"none named", "echo 'Some QSOs suppressed'\nexit 9\n", true, {0, 1, 2}, ""},
      {"left out with 0", "echo 'Invalid MODE (ZZ) on line 3'\nexit 0\n", true, {0}, ""},
      {"nothing signed", "echo 'No records to upload'\nexit 8\n", false, {},
       "lotw: tqsl failed (code 8): No records to upload"},
      {"silent failure", "exit 1\n", false, {}, "lotw: tqsl failed (code 1): tqsl exit code 1"},
      {"output trimmed", "printf '\\n  Upload Rejected  \\n\\n' >&2\nexit 2\n", false, {},
       "lotw: tqsl failed (code 2): Upload Rejected"},
  };
  karvex::testing::LogLines log;
  // The function holds a reference to the local log, so it is reset at the end of the test.
  SetLogf([&](const std::string& line) { log.Add(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tqsl = script(dir / "tqsl", c.body);
    auto got = UploadLoTW((dir / "work").string(), records, entry(tqsl));
    // Taken after each upload, so the lines belong to this case alone.
    std::vector<std::string> lines = log.Take();
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->message, "uploaded to LoTW");
      EXPECT_EQ(got->left_out, c.leftOut);
      // What TQSL said about the contacts it left out goes to the log.
      if (c.leftOut.empty()) {
        EXPECT_THAT(lines, ::testing::IsEmpty());
      } else {
        ASSERT_EQ(lines.size(), 1u);
        // The expected code is the one character after the last "exit " in the script, so the
        // scripts here must end with a one-digit code.
        EXPECT_THAT(lines[0], StartsWith(fmt::format("lotw: tqsl (code {}) left out {} QSO(s): ",
                                                     c.body.substr(c.body.rfind("exit ") + 5, 1), c.leftOut.size())));
      }
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
    EXPECT_TRUE(emptyFolder(dir / "work"));
  }
  SetLogf(nullptr);
}

TEST(UploadLoTW, AHangingOrUnrunnableTQSLFails) {
  TempDir dir;
  fs::create_directories(dir / "work");
  // Sleeps far longer than the 300 ms allowed below, so only the time limit can end it.
  std::string hang = script(dir / "hang", "sleep 60\n");
  auto hung = UploadLoTW((dir / "work").string(), record("DL1AB", "20240101"), entry(hang), 300ms);
  ASSERT_FALSE(hung);
  // A killed run has no exit code of its own and is judged as -1. The script printed nothing, so
  // the message repeats the code.
  EXPECT_EQ(hung.error().text, "lotw: tqsl failed (code -1): tqsl exit code -1");
  EXPECT_TRUE(emptyFolder(dir / "work"));

  // Readable but not executable: it passes the check that the file exists and is refused only
  // right before the start, when the upload file has already been written and must be removed
  // again.
  std::string plain = script(dir / "plain", "exit 0\n", fs::perms(0644));
  auto refused = UploadLoTW((dir / "work").string(), record("DL1AB", "20240101"), entry(plain));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "lotw: run tqsl: Permission denied");
  EXPECT_TRUE(emptyFolder(dir / "work"));
}

// ---- Real TQSL, with a callsign certificate of its own and a loopback stub
// in LoTW's place.

class RealTQSL : public ::testing::Test {
 protected:
  // The TQSL home is made once and shared by the tests of this class. Its result is kept in made_
  // because it is asserted later, in SetUp, by each test. Without TQSL nothing is made and home_
  // stays null.
  static void SetUpTestSuite() {
    if (!testing::TQSLAvailable()) return;
    home_ = new testing::TQSLHome();
    made_ = home_->Make();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    // Goes before the assertion on made_, which says nothing useful when TQSL is absent and the
    // home was never made.
    KARVEX_REQUIRE_PEER(testing::TQSLAvailable(), "TQSL (/usr/bin/tqsl, trustedqsl) and a display");
    ASSERT_TRUE(made_) << made_.error().text;
    // Unlike the shared home, the work folder is new for each test, so what is found in it was
    // left by that test.
    fs::create_directories(work_ / "f");
  }
  std::string folder() const { return (work_ / "f").string(); }

  static testing::TQSLHome* home_;
  static Status made_;
  TempDir work_;
};
testing::TQSLHome* RealTQSL::home_ = nullptr;
Status RealTQSL::made_;

// The result word is placed in the reply's ".UPL." comment. The tests below show its effect: with
// "accepted" the upload succeeds, with "rejected" TQSL ends with code 2.
karvex::testing::StubAnswer lotwAnswer(std::string_view result) {
  return karvex::testing::StubAnswer::Ok(
      fmt::format("<html><body>\n<!-- .UPL. {} -->\n<!-- .UPLMESSAGE. File queued for processing -->\n</body></html>\n",
                  result),
      "text/html");
}

TEST_F(RealTQSL, SignsAndUploadsAndSignsAgainWhatItSentBefore) {
  karvex::testing::HttpStub stub;
  stub.Answer("/lotw/upload", lotwAnswer("accepted"));
  // The home is shared, so each test sets the upload address to its own stub before the first
  // upload.
  home_->SetUploadURL(stub.Url("/lotw/upload"));
  const std::string records = record("DL1AB", "20240101") + "\n" + record("G4XYZ", "20240102", "CW");
  // The second round sends the very same records. TQSL has signed them before, so only "-a all"
  // makes it sign and send them again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ServiceConfig cfg = entry(testing::kTQSLProgram);
    cfg.write_log = true;
    auto got = UploadLoTW(folder(), records, cfg);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->message, "uploaded to LoTW");
    EXPECT_TRUE(got->left_out.empty());
    // The count must grow with every round; a reply of success without a new request would mean
    // that nothing was sent.
    ASSERT_EQ(stub.Requests().size(), static_cast<std::size_t>(round));
    const std::string body = stub.Requests().back().body;
    EXPECT_THAT(body, HasSubstr("name=\"upfile\""));
    // The name of the uploaded file shows that TQSL sent its signed form and not the ADIF file it
    // was given.
    EXPECT_THAT(body, HasSubstr(".tq8"));
    // Only TQSL's own log stays.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder())) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ElementsAre("karvex-tqsl.log"));
  }
}

TEST_F(RealTQSL, NamesTheContactsItLeftOut) {
  karvex::testing::HttpStub stub;
  stub.Answer("/lotw/upload", lotwAnswer("accepted"));
  home_->SetUploadURL(stub.Url("/lotw/upload"));
  const std::string records = record("DL1AB", "20240105") + "\n" +
                              "<CALL:5>G4XYZ\n <QSO_DATE:8>19300102 <TIME_ON:6>120000\n <BAND:3>40m <MODE:2>CW <EOR>\n" +
                              "\n" + record("F5AAA", "20240103", "ZZZZ") + "\n" + record("EA1AA", "20240104");
  auto got = UploadLoTW(folder(), records, entry(testing::kTQSLProgram));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->left_out, (std::vector<std::size_t>{1, 2}));

  // When the only contact is refused, nothing is left to sign. That is code 8 and an error, unlike
  // the partial success above, and TQSL's reason must be part of the text.
  auto none = UploadLoTW(folder(), record("G4XYZ", "19300102", "CW"), entry(testing::kTQSLProgram));
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().text, StartsWith("lotw: tqsl failed (code 8): "));
  EXPECT_THAT(none.error().text, HasSubstr("not within the date range"));
  EXPECT_TRUE(emptyFolder(folder()));
}

TEST_F(RealTQSL, ARefusalOrAnUnreachableServiceFails) {
  karvex::testing::HttpStub stub;
  stub.Answer("/lotw/upload", lotwAnswer("rejected"));
  home_->SetUploadURL(stub.Url("/lotw/upload"));
  auto rejected = UploadLoTW(folder(), record("DL1AB", "20240106"), entry(testing::kTQSLProgram));
  ASSERT_FALSE(rejected);
  EXPECT_THAT(rejected.error().text, StartsWith("lotw: tqsl failed (code 2): "));
  EXPECT_THAT(rejected.error().text, HasSubstr("rejected"));

  std::string down;
  {
    // Lives only for this block, so its address is valid in form but no longer answered.
    karvex::testing::HttpStub gone;
    down = gone.Url("/lotw/upload");
  }
  home_->SetUploadURL(down);
  auto unreachable = UploadLoTW(folder(), record("DL1AB", "20240107"), entry(testing::kTQSLProgram));
  ASSERT_FALSE(unreachable);
  // A service that can't be reached has a code of its own, different from the 2 of a refused
  // upload; both end as errors, so the contacts do not pass for uploaded.
  EXPECT_THAT(unreachable.error().text, StartsWith("lotw: tqsl failed (code 11): "));
  EXPECT_TRUE(emptyFolder(folder()));
}

// ---- Station locations.

TEST(StationLocations, ListsTheFilesLocationsInOrder) {
  TempDir dir;
  // The first location has no DXCC and must give 0; the second has it with spaces around the
  // number. An element of another name between them must be skipped, the order of the children
  // must not matter, and unused ones such as ITUZ are ignored.
  WriteFile(dir / "two", R"(<?xml version="1.0"?>
<StationDataFile>
  <StationData name="Portable"><CALL>W1AW/P</CALL><GRIDSQUARE>FN42</GRIDSQUARE><ITUZ>8</ITUZ></StationData>
  <Other name="x"/>
  <StationData name="Home"><DXCC> 291 </DXCC><CALL>W1AW</CALL><GRIDSQUARE>FN31pr</GRIDSQUARE></StationData>
</StationDataFile>)");
  WriteFile(dir / "none", "<StationDataFile/>");
  // The root differs by a single letter and even holds a location, so only the check of the root's
  // name can refuse it.
  WriteFile(dir / "other", "<StationDataFiles><StationData name=\"Home\"/></StationDataFiles>");
  WriteFile(dir / "broken", "<StationDataFile><StationData name=\"Home\">");
  auto two = ListStationLocations((dir / "two").string());
  ASSERT_TRUE(two) << two.error().text;
  EXPECT_THAT(*two, ElementsAre(StationLocation{"Portable", "W1AW/P", "FN42", 0},
                                StationLocation{"Home", "W1AW", "FN31pr", 291}));
  // The keys come out in alphabetical order because nlohmann::json sorts the members of an object
  // by default.
  EXPECT_EQ(nlohmann::json(two->back()).dump(), R"({"call":"W1AW","dxcc":291,"grid":"FN31pr","name":"Home"})");
  auto none = ListStationLocations((dir / "none").string());
  ASSERT_TRUE(none);
  // A file without locations is valid and gives an empty list, not an error.
  EXPECT_TRUE(none->empty());
  struct Case {
    std::string file, prefix;
  } failures[] = {
      {"other", "parse station_data: "}, {"broken", "parse station_data: "}, {"missing", "read station_data: "}};
  for (const Case& c : failures) {
    auto got = ListStationLocations((dir / c.file).string());
    ASSERT_FALSE(got) << c.file;
    EXPECT_THAT(got.error().text, StartsWith(c.prefix));
  }
}

TEST(StationLocations, TestLoTWFindsTheLocationWhateverItsCase) {
  TempDir dir;
  std::string tqsl = script(dir / "tqsl", "exit 0\n");
  WriteFile(dir / "station_data",
            "<StationDataFile><StationData name=\"Home\"><CALL>W1AW</CALL></StationData></StationDataFile>");
  WriteFile(dir / "empty", "<StationDataFile/>");
  const std::string data = (dir / "station_data").string();
  // The result column holds either the full reply or the start of the error. " hOME " must match
  // "Home" after trimming and without regard to case, and the reply must show the file's spelling.
  struct Case {
    std::string name, tqsl, location, file;
    std::string result;  // or the error
    bool ok;
  } cases[] = {
      {"found", tqsl, " hOME ", data, "Ready \u2014 TQSL found, location \"Home\" (W1AW)", true},
      {"unknown", tqsl, "X", data, "lotw: station location \"X\" not found in TQSL", false},
      {"empty file", tqsl, "Home", (dir / "empty").string(), "lotw: station location \"Home\" not found in TQSL", false},
      {"no tqsl", "/nope/tqsl", "Home", data, "lotw: tqsl.exe not found (set the TQSL path)", false},
      {"no location", tqsl, " ", data, "lotw: pick a station location", false},
      {"unreadable", tqsl, "Home", "", "lotw: can't read station locations: read station_data: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = TestLoTW(c.file, entry(c.tqsl, c.location));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.result);
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, since the text after "read station_data: " in the last row is
      // the system's reason.
      EXPECT_THAT(got.error().text, StartsWith(c.result));
    }
  }
}

TEST(StationLocations, DefaultPathFollowsTQSLsOwnRule) {
  EnvScope env;
  // The second row shows that an empty TQSLDIR counts as unset; otherwise the path would start
  // from an empty folder name.
  struct Case {
    const char* tqsldir;
    const char* home;
    std::string path;
  } cases[] = {
      {"/t/tq", "/h/me", "/t/tq/station_data"},
      {"", "/h/me", "/h/me/.tqsl/station_data"},
      {nullptr, "/h/me", "/h/me/.tqsl/station_data"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    env.Set("TQSLDIR", c.tqsldir);
    env.Set("HOME", c.home);
    EXPECT_EQ(DefaultStationDataPath(), c.path);
  }
  // Nothing to read: the test of the settings says so.
  TempDir dir;
  std::string tqsl = script(dir / "tqsl", "exit 0\n");
  // The last row left both variables unset, so the path passed here is empty, and reading it must
  // fail with an error instead of giving an empty list.
  auto got = TestLoTW(DefaultStationDataPath(), entry(tqsl));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("lotw: can't read station locations: "));
}

}  // namespace
}  // namespace karvex::extsvc
