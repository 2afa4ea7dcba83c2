/*
 * Tests the log by writing through a Log and reading back both its file and its standard-error
 * copy. Most tests build a fixture with its own temporary folder, open the log there, and compare
 * the text after the start banner, with clock stamps matched by pattern or cut off because they
 * vary. The process-wide log is opened only in the forked children of the crash test, so in the
 * test process itself it stays unopened.
 */
#include "applog/applog.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::applog {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;

// The pattern has no anchor of its own; callers that need the stamp at the very start of the text
// pass match_continuous.
const std::regex kClockLine(R"(\d\d:\d\d:\d\d\.\d{3} )");
const std::string kBannerHead = "\n────── Karvex start ";

// A log whose standard-error copy goes to a file, so tests can read both.
struct LogFixture {
  TempDir tmp;
  std::string errPath = (tmp / "stderr.txt").string();
  // Members are initialised in the order declared, so the temporary folder, the path and this
  // descriptor must stand before log, which takes the descriptor when it is made.
  int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Log log{errFd};
  std::string dataDir = (tmp / "data").string();

  // Log closes only the files it opened itself, so the descriptor handed to it is closed here.
  ~LogFixture() { ::close(errFd); }
  std::string file() const { return ReadFile(fs::path(dataDir) / "karvex.log"); }
  std::string err() const { return ReadFile(errPath); }
};

// Line feeds are dropped, and one at the very end adds no empty element: "a\nb\n" gives two lines,
// while "\na\n" gives an empty one and "a".
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text after the banner, that is, what Print wrote.
std::string afterBanner(const std::string& file) {
  auto pos = file.find(kBannerHead);
  if (pos == std::string::npos) return file;
  // The banner head itself begins with a line feed, so the search for the end of the banner line
  // starts one character later. Without a banner the whole text is returned.
  return file.substr(file.find('\n', pos + 1) + 1);
}

TEST(ApplogPath, IsEmptyBeforeInit) {
  // Holds as long as no earlier test in this process opens the process-wide log, because an open
  // log cannot be closed or reset.
  EXPECT_EQ(Path(), "");
  Log log;
  EXPECT_EQ(log.Path(), "");
}

TEST(ApplogInit, OpensTheLogWritesTheBannerAndMakesTheCrashFile) {
  LogFixture f;
  auto path = f.log.Init(f.dataDir);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, f.dataDir + "/karvex.log");
  EXPECT_EQ(f.log.Path(), *path);
  EXPECT_TRUE(fs::is_regular_file(fs::path(f.dataDir) / "karvex-crash.log"));

  std::string file = f.file();
  std::regex banner("\n────── Karvex start \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) ──────\n");
  // regex_match must cover the whole file, so anything before or after the single banner fails the
  // test.
  EXPECT_TRUE(std::regex_match(file, banner)) << file;
  EXPECT_EQ(f.err(), "") << "the banner goes to the file only";
}

TEST(ApplogInit, SecondCallKeepsTheFirstLog) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  auto other = (f.tmp / "other").string();
  auto again = f.log.Init(other);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, f.dataDir + "/karvex.log");
  EXPECT_FALSE(fs::exists(other)) << "the second call opens nothing";
}

TEST(ApplogInit, Errors) {
  LogFixture f;
  auto empty = f.log.Init("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "empty data dir");

  // A regular file stands where the data folder should be, so creating the folder fails before any
  // log is opened and Path stays empty.
  WriteFile(f.tmp / "file", "x");
  auto blocked = f.log.Init((f.tmp / "file").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text, "mkdir " + (f.tmp / "file").string() + ": not a directory");
  EXPECT_EQ(f.log.Path(), "");

  // A failed Init leaves the log usable later.
  EXPECT_TRUE(f.log.Init(f.dataDir));
}

TEST(ApplogPrint, WritesOneTimestampedLineToFileAndStandardError) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"scp: auto-downloaded 42 callsigns", "scp: auto-downloaded 42 callsigns\n"},
      {"ends with returns\r\n\n", "ends with returns\n"},
      {"\n\r\r\n", "\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    LogFixture f;
    ASSERT_TRUE(f.log.Init(f.dataDir));
    f.log.Print(c.message);

    std::string written = afterBanner(f.file());
    std::smatch m;
    // match_continuous ties the stamp to the first character written; the rest of the text is then
    // compared exactly, including its closing line feed.
    ASSERT_TRUE(std::regex_search(written, m, kClockLine, std::regex_constants::match_continuous)) << written;
    EXPECT_EQ(written.substr(m.length()), c.written) << "message " << ::testing::PrintToString(c.message);
    EXPECT_EQ(f.err(), written) << "standard error gets the same line";
  }
}

TEST(ApplogPrint, GoesToStandardErrorOnlyBeforeInit) {
  LogFixture f;
  f.log.Print("early");
  std::string err = f.err();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} early\n)"))) << err;
  // Print does not open the log by itself: without Init not even the data folder is created.
  EXPECT_FALSE(fs::exists(f.dataDir));
}

TEST(ApplogStdLog, UsesDateTimeAndMicroseconds) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  f.log.StdLog("Gtk: something");
  f.log.StdLog("ends in a line feed\n");
  std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )");
  auto lines = splitLines(f.err());
  // Two lines for two messages show that the one already ending in a line feed did not get a
  // second, which would appear here as an empty line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(lines[0], line)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" Gtk: something"));
  EXPECT_TRUE(lines[1].ends_with(" ends in a line feed"));
  EXPECT_EQ(afterBanner(f.file()), f.err());
}

TEST(ApplogInit, RotatesOnlyAboveTenMebibytes) {
  struct Case {
    long long size;
    bool withOldRotation;
    bool rotated;
  };
  // The limit is exclusive: 10485760 bytes stay in place and 10485761 are moved. The rows with an
  // old ".1" file show that it is replaced on a move and left alone otherwise.
  const Case cases[] = {
      {kRotateAbove + 1, false, true},
      {kRotateAbove + 1, true, true},
      {kRotateAbove, false, false},
      {kRotateAbove, true, false},
      {0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " old .1 " << c.withOldRotation);
    LogFixture f;
    fs::create_directories(f.dataDir);
    auto log = fs::path(f.dataDir) / "karvex.log";
    auto old = fs::path(f.dataDir) / "karvex.log.1";
    WriteFile(log, "");
    // Growing the empty file fills it with zero bytes, which sets the size without writing ten
    // mebibytes of text.
    fs::resize_file(log, static_cast<std::uintmax_t>(c.size));
    if (c.withOldRotation) WriteFile(old, "older run");

    // Only Init's rule is looked at here: a line logged now would pass the
    // size and move the log aside while running.
    ASSERT_TRUE(f.log.Init(f.dataDir));

    if (c.rotated) {
      ASSERT_TRUE(fs::exists(old));
      EXPECT_EQ(static_cast<long long>(fs::file_size(old)), c.size);
      EXPECT_TRUE(f.file().starts_with(kBannerHead)) << "the new log begins with the banner";
    } else {
      EXPECT_EQ(fs::exists(old), c.withOldRotation);
      if (c.withOldRotation) {
        EXPECT_EQ(ReadFile(old), "older run");
      }
      EXPECT_GT(static_cast<long long>(fs::file_size(log)), c.size) << "appended to";
      // The banner found at offset c.size proves that it was appended directly after the old
      // content, with nothing cut or overwritten.
      EXPECT_EQ(ReadFile(log).find(kBannerHead), static_cast<size_t>(c.size));
    }
  }
}

TEST(ApplogInit, AdoptsTheOlderLogName) {
  {
    SCOPED_TRACE("only sorvak.log");
    LogFixture f;
    fs::create_directories(f.dataDir);
    WriteFile(fs::path(f.dataDir) / "sorvak.log", "from before\n");
    ASSERT_TRUE(f.log.Init(f.dataDir));
    EXPECT_FALSE(fs::exists(fs::path(f.dataDir) / "sorvak.log"));
    EXPECT_TRUE(f.file().starts_with("from before\n" + kBannerHead));
  }
  {
    SCOPED_TRACE("both names");
    LogFixture f;
    fs::create_directories(f.dataDir);
    WriteFile(fs::path(f.dataDir) / "sorvak.log", "older\n");
    WriteFile(fs::path(f.dataDir) / "karvex.log", "current\n");
    ASSERT_TRUE(f.log.Init(f.dataDir));
    // The older name is adopted only when karvex.log is missing; here both exist, so neither file
    // is renamed over the other.
    EXPECT_EQ(ReadFile(fs::path(f.dataDir) / "sorvak.log"), "older\n");
    EXPECT_TRUE(f.file().starts_with("current\n"));
  }
  {
    SCOPED_TRACE("oversized sorvak.log");
    LogFixture f;
    fs::create_directories(f.dataDir);
    auto older = fs::path(f.dataDir) / "sorvak.log";
    WriteFile(older, "");
    fs::resize_file(older, kRotateAbove + 1);
    ASSERT_TRUE(f.log.Init(f.dataDir));
    // Renaming comes before the size check, so the adopted file is itself moved on to ".1" in the
    // same Init and the run starts with a new log.
    EXPECT_EQ(static_cast<long long>(fs::file_size(fs::path(f.dataDir) / "karvex.log.1")), kRotateAbove + 1);
    EXPECT_TRUE(f.file().starts_with(kBannerHead));
  }
}

TEST(ApplogPrint, LinesFromManyThreadsStayWhole) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  constexpr int kThreads = 8, kLines = 200;
  {
    // The inner block ends the life of the jthreads, which joins them; reading the file before
    // that could miss lines.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&f, t] {
        for (int i = 0; i < kLines; ++i) f.log.Print(fmt::format("thread {} line {} {}", t, i, std::string(100, 'x')));
      });
    }
  }
  std::set<std::string> seen;
  std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} (thread \d+ line \d+) x{100})");
  for (const auto& l : splitLines(afterBanner(f.file()))) {
    std::smatch m;
    // The match covers the full line, so two messages mixed into one, or one cut short, fail here.
    // The long run of x makes such mixing easier to notice.
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.insert(m[1]);
  }
  // A set counts different messages, so 8 * 200 = 1600 entries mean that none was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(f.err(), afterBanner(f.file()));
}

// The messages of a log's lines, without their clock stamps.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : splitLines(text)) {
    std::smatch m;
    // Lines without a stamp are skipped, which leaves out the banner, the empty line before it,
    // and later lines of a message that contains line feeds.
    if (std::regex_search(l, m, kClockLine, std::regex_constants::match_continuous)) out.push_back(l.substr(m.length()));
  }
  return out;
}

TEST(ApplogInit, NeverWritesThroughALinkInTheDataFolder) {
  struct Case {
    const char* name;
    bool dangling;  // the link points where nothing is yet
  };
  for (Case c : {Case{"karvex.log", false}, Case{"karvex.log", true}, Case{"karvex-crash.log", false},
                 Case{"karvex-crash.log", true}}) {
    SCOPED_TRACE(::testing::Message() << c.name << (c.dangling ? " dangling" : ""));
    LogFixture f;
    fs::create_directories(f.dataDir);
    auto outside = f.tmp / "outside.txt";
    if (!c.dangling) WriteFile(outside, "not the program's\n");
    fs::create_symlink(outside, fs::path(f.dataDir) / c.name);

    ASSERT_TRUE(f.log.Init(f.dataDir));
    f.log.Print("after");

    if (c.dangling) {
      EXPECT_FALSE(fs::exists(outside)) << "made outside the data folder";
    } else {
      EXPECT_EQ(ReadFile(outside), "not the program's\n");
    }
    auto aside = fs::path(f.dataDir) / (std::string(c.name) + ".1");
    EXPECT_TRUE(fs::is_symlink(aside)) << "the link is moved aside like an oversized log";
    // symlink_status looks at the name itself, whereas a check that follows links would also
    // accept a link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(f.dataDir) / c.name)));
    EXPECT_EQ(messages(f.file()), std::vector<std::string>{"after"});
  }
}

TEST(ApplogPrint, MovesTheLogAsideWhileRunningAboveTenMebibytes) {
  LogFixture f;
  fs::create_directories(f.dataDir);
  auto log = fs::path(f.dataDir) / "karvex.log";
  auto old = fs::path(f.dataDir) / "karvex.log.1";
  WriteFile(log, "");
  // Leaves 200 bytes to the limit. The banner takes at most 78 and "still fits" 13 + 10 + 1 = 24,
  // together 102; the line of 300 x adds 314 and passes it.
  fs::resize_file(log, kRotateAbove - 200);
  WriteFile(old, "older run");
  ASSERT_TRUE(f.log.Init(f.dataDir));

  f.log.Print("still fits");
  EXPECT_EQ(ReadFile(old), "older run") << "not moved while within the size";
  const std::string big(300, 'x');
  f.log.Print(big);  // passes the size
  f.log.Print("next");

  ASSERT_TRUE(fs::exists(old));
  EXPECT_GT(static_cast<long long>(fs::file_size(old)), kRotateAbove);
  // The zero bytes from resize_file form one line without a clock stamp, so messages skips them
  // and only the two printed texts remain.
  EXPECT_EQ(messages(ReadFile(old)), (std::vector<std::string>{"still fits", big})) << "the earlier .1 was replaced";
  EXPECT_EQ(messages(f.file()), std::vector<std::string>{"next"});
  EXPECT_EQ(f.log.Path(), log.string());
  size_t files = 0;
  // The prefix does not match "karvex-crash.log", so only the log and its moved copies are
  // counted.
  for (const auto& e : fs::directory_iterator(f.dataDir)) files += e.path().filename().string().starts_with("karvex.log");
  EXPECT_EQ(files, 2u) << "one old file, as at start";
}

TEST(ApplogPrint, FoldsTheSameLineRepeatedWithinASecond) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds at{0};
  // The clock reads at by reference, so each assignment below moves the time without any waiting.
  f.log.SetClock([&] { return start + at; });

  const std::string a = "cat: kenwood: discarding \"FA00014074000;\" while waiting for MD";
  for (int i = 0; i < 1000; ++i) f.log.Print(a);
  f.log.Print("other");
  at = std::chrono::milliseconds(500);
  for (int i = 0; i < 10; ++i) f.log.Print(a + "\n");
  at = std::chrono::milliseconds(1000);  // a second after the first copy
  f.log.Print("other");
  at = std::chrono::milliseconds(1200);
  f.log.Print(a);
  at = std::chrono::milliseconds(2500);
  f.log.Print("third");
  at = std::chrono::milliseconds(4000);  // quiet for a second: written again
  f.log.Print(a);

  // The first of the 1000 copies is written, leaving 999, and the ten at 500 ms bring the expected
  // count to 1009. The single copy at 1200 ms accounts for the count of 1. Each count stands
  // before the line printed next, at 1000 ms and at 2500 ms.
  const std::vector<std::string> want = {
      a, "other", a + " … (repeated 1009 times)", "other", a + " … (repeated 1 times)", "third", a,
  };
  EXPECT_EQ(messages(f.file()), want);
  EXPECT_EQ(f.err(), afterBanner(f.file())) << "standard error gets the same lines";
}

TEST(ApplogPrint, AMessagePushedOutOfTheWatchTellsItsCount) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  // The clock stands still, so passing time cannot be what brings out the count expected below.
  f.log.SetClock([] { return std::chrono::steady_clock::time_point{}; });
  f.log.Print("first");
  f.log.Print("first");
  std::vector<std::string> want = {"first"};
  // Starts at 1 because "first" already takes one place: with these lines there are exactly
  // kFoldedMessages different messages, and "one more" is the first beyond that number.
  for (size_t i = 1; i < kFoldedMessages; ++i) {
    f.log.Print(fmt::format("line {}", i));
    want.push_back(fmt::format("line {}", i));
  }
  f.log.Print("one more");
  want.push_back("one more");
  want.push_back("first … (repeated 1 times)");
  f.log.Print("first");
  want.push_back("first");
  EXPECT_EQ(messages(f.file()), want);
}

TEST(ApplogCrashOutput, FatalSignalWritesABacktraceIntoTheCrashFile) {
  // Forked, so the child writes into this test's own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    int sig;
    const char* name;
  };
  for (Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}, Case{SIGFPE, "SIGFPE"}}) {
    TempDir tmp;
    auto dir = (tmp / "data").string();
    // The child is forked with the process-wide log still unopened, so its Init opens the files in
    // this case's folder. If Init fails the child exits with 3, which is not a death by signal and
    // fails the test.
    EXPECT_EXIT(
        {
          if (!Init(dir)) std::_Exit(3);
          ::raise(c.sig);
        },
        ::testing::KilledBySignal(c.sig), std::string("Karvex crash: ") + c.name);

    std::string crash = ReadFile(tmp / "data" / "karvex-crash.log");
    // EXPECT_EXIT has matched only the child's standard error; the file is read separately to show
    // that the header reached it too.
    EXPECT_NE(crash.find(std::string("────── Karvex crash: ") + c.name + " (signal " + std::to_string(c.sig) + ")"),
              std::string::npos)
        << crash;
    // backtrace_symbols_fd writes one line per frame, the program's own among them.
    EXPECT_GE(splitLines(crash).size(), 4u) << crash;
    EXPECT_NE(crash.find("karvex_applog_test"), std::string::npos) << crash;
  }
}

}  // namespace
}  // namespace karvex::applog
