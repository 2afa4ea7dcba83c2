/*
 * Exercises a log against real files in temporary folders. A typical test builds a fixture, opens
 * the log in a data folder, prints to it, then reads back the log file and the copy sent to
 * standard error. Small helpers cut away the banner and the clock stamps so that messages can be
 * compared as plain text. Folding and rate limits are driven by a clock the test sets, so no test
 * waits for real time. The crash test runs in a forked child, because the signal ends that
 * process, and the parent reads the file it left behind.
 */
#include "core/applog/applog.h"

#include <algorithm>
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

// The pattern has no anchor, so callers pass match_continuous to pin it to the start of the text.
// It covers 13 characters, the closing space included.
const std::regex kClockLine(R"(\d\d:\d\d:\d\d\.\d{3} )");
// Begins with a line feed, so a banner appended to an existing log stands after an empty line, and
// its position in the file equals the length of the older text.
const std::string kBannerHead = "\n────── Karvex start ";

// A log whose standard-error copy goes to a file, so tests can read both.
struct LogFixture {
  // Declaration order matters: errPath is built from tmp, errFd from errPath and log from errFd.
  // Being first, tmp is also destroyed last, so the folder outlasts the log.
  TempDir tmp;
  std::string errPath = (tmp / "stderr.txt").string();
  int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Log log{errFd};
  // Just a path at this point. Init makes the folder, and tests that need files in place
  // beforehand create it themselves.
  std::string dataDir = (tmp / "data").string();

  ~LogFixture() { ::close(errFd); }
  std::string file() const { return ReadFile(fs::path(dataDir) / "karvex.log"); }
  std::string err() const { return ReadFile(errPath); }
};

// A final line feed adds no empty last element, while empty lines in between are kept: "a\n\nb\n"
// gives three elements.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text after the banner, that is, what Print wrote.
std::string afterBanner(const std::string& file) {
  // The head itself starts with a line feed at pos, so the search for the banner's end begins one
  // character later. Text without a banner comes back whole.
  auto pos = file.find(kBannerHead);
  if (pos == std::string::npos) return file;
  return file.substr(file.find('\n', pos + 1) + 1);
}

// The free Path() asks the process-wide log, so this holds as long as no test opens that log in
// this process. The crash test calls the free Init in a forked child, which leaves the parent's
// state alone.
TEST(ApplogPath, IsEmptyBeforeInit) {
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
  // regex_match must cover the whole file, so anything written besides the banner fails. The time
  // zone may be Z or an offset such as +02:00.
  std::regex banner("\n────── Karvex start \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) ──────\n");
  EXPECT_TRUE(std::regex_match(file, banner)) << file;
  EXPECT_EQ(f.err(), "") << "the banner goes to the file only";
}

// A repeated Init counts as success, but the path it returns is the first one, not the one asked
// for.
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

  // A regular file stands where the data folder should go, so the folder cannot be made and the
  // error names that path.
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
  // The run of line feeds and carriage returns at the end is dropped, while a line feed inside
  // becomes a backslash and an n. A message made up of nothing else still gives a stamped, empty
  // line.
  const Case cases[] = {
      {"scp: auto-downloaded 42 callsigns", "scp: auto-downloaded 42 callsigns\n"},
      {"ends with returns\r\n\n", "ends with returns\n"},
      {"\n\r\r\n", "\n"},
      {"two\nlines", "two\\nlines\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so the file holds the banner and exactly one printed line.
    LogFixture f;
    ASSERT_TRUE(f.log.Init(f.dataDir));
    f.log.Print(c.message);

    std::string written = afterBanner(f.file());
    std::smatch m;
    // Matching at the start proves the stamp comes first, and m.length() is then where the message
    // begins.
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
  EXPECT_FALSE(fs::exists(f.dataDir));
}

TEST(ApplogStdLog, UsesDateTimeAndMicroseconds) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  f.log.StdLog("Gtk: something");
  f.log.StdLog("ends in a line feed\n");
  // Six digits of a second and a full date, where Print's stamp has three digits and no date.
  std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )");
  auto lines = splitLines(f.err());
  // Guards the indexing below, and shows that the line feed the second message brought along did
  // not add an empty line.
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
  // The limit itself is still allowed: a log of exactly kRotateAbove bytes is appended to, and one
  // byte more moves it aside. The older .1 file is there to show it is replaced in the first case
  // and left alone in the second.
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
    // Sets the length without writing the content; the added bytes read as zeros.
    fs::resize_file(log, static_cast<std::uintmax_t>(c.size));
    if (c.withOldRotation) WriteFile(old, "older run");

    // Only Init's rule is looked at here: a line logged now would pass the
    // size and move the log aside while running.
    ASSERT_TRUE(f.log.Init(f.dataDir));

    if (c.rotated) {
      ASSERT_TRUE(fs::exists(old));
      // An exact match means the log was moved before the banner was written, and that the 9 bytes
      // of "older run" are gone.
      EXPECT_EQ(static_cast<long long>(fs::file_size(old)), c.size);
      EXPECT_TRUE(f.file().starts_with(kBannerHead)) << "the new log begins with the banner";
    } else {
      EXPECT_EQ(fs::exists(old), c.withOldRotation);
      if (c.withOldRotation) {
        EXPECT_EQ(ReadFile(old), "older run");
      }
      EXPECT_GT(static_cast<long long>(fs::file_size(log)), c.size) << "appended to";
      // The banner starts right where the old content ended, so nothing was cut or overwritten.
      // For size 0 that is offset 0.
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
    // When both names exist the current log wins, and the older file stays as it was instead of
    // being merged or replacing it.
    SCOPED_TRACE("both names");
    LogFixture f;
    fs::create_directories(f.dataDir);
    WriteFile(fs::path(f.dataDir) / "sorvak.log", "older\n");
    WriteFile(fs::path(f.dataDir) / "karvex.log", "current\n");
    ASSERT_TRUE(f.log.Init(f.dataDir));
    EXPECT_EQ(ReadFile(fs::path(f.dataDir) / "sorvak.log"), "older\n");
    EXPECT_TRUE(f.file().starts_with("current\n"));
  }
  {
    SCOPED_TRACE("oversized sorvak.log");
    LogFixture f;
    fs::create_directories(f.dataDir);
    auto older = fs::path(f.dataDir) / "sorvak.log";
    WriteFile(older, "");
    // The size rule covers an adopted log as well: its bytes end up in karvex.log.1 and karvex.log
    // starts anew with a banner.
    fs::resize_file(older, kRotateAbove + 1);
    ASSERT_TRUE(f.log.Init(f.dataDir));
    EXPECT_EQ(static_cast<long long>(fs::file_size(fs::path(f.dataDir) / "karvex.log.1")), kRotateAbove + 1);
    EXPECT_TRUE(f.file().starts_with(kBannerHead));
  }
}

TEST(ApplogPrint, LinesFromManyThreadsStayWhole) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  // A second passes between lines, so no line is held back as a flood.
  auto at = std::chrono::steady_clock::time_point{};
  // The function changes at without a lock of its own, so it relies on the log calling its clock
  // from one thread at a time.
  f.log.SetClock([&at] { return at += std::chrono::seconds(1); });
  constexpr int kThreads = 8, kLines = 200;
  {
    // The jthreads join when the vector goes out of scope, so the enclosing block must end before
    // the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&f, t] {
        for (int i = 0; i < kLines; ++i) f.log.Print(fmt::format("thread {} line {} {}", t, i, std::string(100, 'x')));
      });
    }
  }
  std::set<std::string> seen;
  // The hundred x's make the lines long enough for mixed writes to show: a line cut short or
  // joined with another does not match in full.
  std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} (thread \d+ line \d+) x{100})");
  for (const auto& l : splitLines(afterBanner(f.file()))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.insert(m[1]);
  }
  // 8 threads of 200 lines give 1600 different messages, so a lost line leaves the set too small.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(f.err(), afterBanner(f.file()));
}

// The messages of a log's lines, without their clock stamps.
std::vector<std::string> messages(const std::string& text) {
  // Lines without a clock at their head are dropped, which removes the banner and the empty line
  // before it. StdLog lines start with a date and are dropped too.
  std::vector<std::string> out;
  for (const auto& l : splitLines(text)) {
    std::smatch m;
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
      // Opening a dangling link for creation would make its target, so the target's absence is
      // what shows the link was not followed.
      EXPECT_FALSE(fs::exists(outside)) << "made outside the data folder";
    } else {
      EXPECT_EQ(ReadFile(outside), "not the program's\n");
    }
    auto aside = fs::path(f.dataDir) / (std::string(c.name) + ".1");
    EXPECT_TRUE(fs::is_symlink(aside)) << "the link is moved aside like an oversized log";
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
    // link and could pass with the link still in place.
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
  // Leaves 200 bytes of room. The banner takes at most 78 and "still fits" with its stamp 24, so
  // both stay within the size; the 314 bytes of the next line do not.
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
  // The line that passes the size stays in the old file, and the next one opens the new file. The
  // zero bytes at the head end at the banner's line feed and carry no clock, so messages drops
  // them.
  EXPECT_EQ(messages(ReadFile(old)), (std::vector<std::string>{"still fits", big})) << "the earlier .1 was replaced";
  EXPECT_EQ(messages(f.file()), std::vector<std::string>{"next"});
  EXPECT_EQ(f.log.Path(), log.string());
  size_t files = 0;
  // Each comparison adds 0 or 1. karvex-crash.log does not start with "karvex.log" and is not
  // counted.
  for (const auto& e : fs::directory_iterator(f.dataDir)) files += e.path().filename().string().starts_with("karvex.log");
  EXPECT_EQ(files, 2u) << "one old file, as at start";
}

TEST(ApplogPrint, FoldsTheSameLineRepeatedWithinASecond) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds at{0};
  // The clock stands still until at is assigned, so everything printed between two assignments
  // happens at the same instant.
  f.log.SetClock([&] { return start + at; });

  const std::string a = "cat: kenwood: discarding \"FA00014074000;\" while waiting for MD";
  for (int i = 0; i < 1000; ++i) f.log.Print(a);
  f.log.Print("other");
  at = std::chrono::milliseconds(500);
  // The line feed is dropped before messages are compared, so these ten count as copies: 999 held
  // back at 0 ms and 10 here make the 1009 told below.
  for (int i = 0; i < 10; ++i) f.log.Print(a + "\n");
  at = std::chrono::milliseconds(1000);  // a second after the first copy
  f.log.Print("other");
  at = std::chrono::milliseconds(1200);
  // The count told at 1000 ms keeps the message under watch, so this copy 200 ms later is held
  // back and told as 1 when "third" is printed.
  f.log.Print(a);
  at = std::chrono::milliseconds(2500);
  f.log.Print("third");
  at = std::chrono::milliseconds(4000);  // quiet for a second: written again
  f.log.Print(a);

  // A count comes out ahead of the line whose printing finds the second over. "other" had no
  // copies held back, so it is written again without a count.
  const std::vector<std::string> want = {
      a, "other", a + " … (repeated 1009 times)", "other", a + " … (repeated 1 times)", "third", a,
  };
  EXPECT_EQ(messages(f.file()), want);
  EXPECT_EQ(f.err(), afterBanner(f.file())) << "standard error gets the same lines";
}

TEST(ApplogPrint, AMessagePushedOutOfTheWatchTellsItsCount) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  // Time never moves here, so the count can come out only because the message loses its place, not
  // because a second has passed.
  f.log.SetClock([] { return std::chrono::steady_clock::time_point{}; });
  f.log.Print("first");
  f.log.Print("first");
  std::vector<std::string> want = {"first"};
  // Starts at 1 because "first" already holds one of the kFoldedMessages places. These lines fill
  // the rest, and "one more" then pushes "first" out.
  for (size_t i = 1; i < kFoldedMessages; ++i) {
    f.log.Print(fmt::format("line {}", i));
    want.push_back(fmt::format("line {}", i));
  }
  f.log.Print("one more");
  want.push_back("one more");
  want.push_back("first … (repeated 1 times)");
  // No longer watched, so it is written in full again instead of being counted.
  f.log.Print("first");
  want.push_back("first");
  EXPECT_EQ(messages(f.file()), want);
}

TEST(ApplogPrint, EveryMessageIsOneLineWhateverItHolds) {
  // What callers pass with a peer's text in it, quoted or not: the file must
  // read back one entry per message, with no byte that acts on a terminal.
  struct Case {
    std::string message, written;
  };
  // Some literals are split because a hex escape takes in any hex digits after it: "\x07bell"
  // would swallow the b and the e. The text with a zero byte gives its length, 12, since a plain C
  // string would end at that byte. In the last case QuotePeer has already escaped the text, and
  // its backslashes are not doubled.
  const Case cases[] = {
      {"qrz: INSERT raw response: RESULT=OK\n15:44:00.000 extsvc: FORGED", "qrz: INSERT raw response: RESULT=OK\\n15:44:00.000 extsvc: FORGED"},
      {"hrdlog: reply \r15:44:00.000 over the line", "hrdlog: reply \\r15:44:00.000 over the line"},
      {"Flex: msg M1|\x1b[2J\x07" "bell", "Flex: msg M1|\\x1b[2J\\x07bell"},
      {std::string("nul \0 inside", 12), "nul \\x00 inside"},
      {"del \x7f and csi \xc2\x9b" "2J", "del \\x7f and csi \\u009b2J"},
      {"not utf-8 \xff\xfe", "not utf-8 \\xff\\xfe"},
      {"tab\tand \"quoted \\\"text\\\"\" é", "tab\tand \"quoted \\\"text\\\"\" é"},
      {"qrz: " + QuotePeer("a\nb\x1b"), "qrz: \"a\\nb\\x1b\""},
  };
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  std::vector<std::string> want;
  for (const auto& c : cases) {
    f.log.Print(c.message);
    f.log.StdLog(c.message);
    want.push_back(c.written);
  }
  const auto lines = splitLines(afterBanner(f.file()));
  // Each message gives two lines, Print's at 2i and StdLog's at 2i + 1. An unescaped line feed
  // would raise the total and shift the pairs.
  ASSERT_EQ(lines.size(), 2 * want.size()) << afterBanner(f.file());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(lines[2 * i].ends_with(" " + want[i])) << lines[2 * i];
    EXPECT_TRUE(lines[2 * i + 1].ends_with(" " + want[i])) << lines[2 * i + 1];
  }
  EXPECT_EQ(f.err(), afterBanner(f.file()));

  // A message past the line's size is cut, its length told.
  LogFixture big;
  ASSERT_TRUE(big.log.Init(big.dataDir));
  // The first kLineBytes bytes are kept and the full length is told. The literal 65536 below ties
  // this test to a kLineBytes of 16384, so changing the constant means changing the text too.
  big.log.Print(std::string(kLineBytes * 4, 'x'));
  EXPECT_EQ(messages(big.file()), std::vector<std::string>{std::string(kLineBytes, 'x') + "… (65536 bytes)"});
}

TEST(ApplogSources, ChatterOfOnePeerIsOneSourceAndOrdinaryLinesAreNot) {
  struct Case {
    std::string a, b;
    bool sameSource;
  };
  // Pairs that differ only in quoted text, numbers or addresses share a source, even with escaped
  // quotes inside the quoted part. A different word outside the quotes, such as IF against MD,
  // makes another source.
  const Case cases[] = {
      {"cat: kenwood: discarding \"FA00014074000;\" while waiting for IF",
       "cat: kenwood: discarding \"FA00007030000;\" while waiting for IF", true},
      {"cat: kenwood: discarding \"a \\\"quote\\\" inside\" while waiting for IF",
       "cat: kenwood: discarding \"x\" while waiting for IF", true},
      {"rigctld: client 127.0.0.1:40001: unknown command \"junk\"",
       "rigctld: client 127.0.0.1:40017: unknown command \"more\"", true},
      {"udp: [mc] rx 27 bytes from 127.0.0.1:5000", "udp: [mc] rx 9 bytes from 10.0.0.2:6000", true},
      {"cat: Flex: status " + QuotePeer(std::string(400, 's')), "cat: Flex: status " + QuotePeer("slice 0"), true},
      {"startup: logbook backend = sqlite", "startup: settings store ready", false},
      {"db[settings]: migration 0005_profiles.sql applied in 3ms",
       "db[settings]: migration 0006_image_url.sql applied in 1ms", false},
      {"cat: kenwood: discarding \"x\" while waiting for IF", "cat: kenwood: discarding \"x\" while waiting for MD", false},
  };
  for (const auto& c : cases) {
    // Compares the two results with each other, so the form of the value SourceOf returns is left
    // open.
    EXPECT_EQ(SourceOf(c.a) == SourceOf(c.b), c.sameSource) << c.a << " | " << c.b;
  }
  struct AreaCase {
    std::string message, area;
  };
  // A colon inside quotes does not extend the area, nor does the one in an address and port. A
  // message that opens with a quote has no area.
  const AreaCase areas[] = {
      {"cat: kenwood: discarding \"a: b\" while waiting", "cat: kenwood"},
      {"udp: [mc] rx 27 bytes from 127.0.0.1:5000", "udp"},
      {"db[settings]: migration 0005 applied", "db[settings]"},
      {"no area here", ""},
      {"\"a: b\": quoted first", ""},
  };
  for (const auto& c : areas) EXPECT_EQ(AreaOf(c.message), c.area) << c.message;
}

TEST(ApplogPrint, APeerFloodingOneSourceIsHeldToItsRateWithTheCountsTold) {
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds at{0};
  f.log.SetClock([&] { return start + at; });

  f.log.Print("startup: logbook backend = sqlite");
  // A radio answering unasked, every answer different, 200 a second for a
  // minute; ordinary lines go on meanwhile.
  const auto answer = [](int i) {
    // The number is padded to 11 digits, so 7 gives FA00000000007;. The messages all differ and
    // are not folded as copies, but they differ only inside the quotes and so share one source.
    return fmt::format("cat: kenwood: discarding {} while waiting for IF", QuotePeer(fmt::format("FA{:011};", i)));
  };
  constexpr int kSeconds = 60, kPerSecond = 200;
  std::vector<std::string> ordinary;
  for (int i = 0; i < kSeconds * kPerSecond; ++i) {
    // One answer every 5 ms: the 12,000 answers run from 0 to 59,995 ms.
    at = std::chrono::milliseconds(i * 1000 / kPerSecond);
    f.log.Print(answer(i));
    // True for i = 7, 2007 and so on up to 10007, which makes six lines. They come from the same
    // radio as the flood but are a source of their own, and must get through while the answers are
    // held back.
    if (i % (kPerSecond * 10) == 7) {
      ordinary.push_back(fmt::format("cat: kenwood: frequency {} Hz set by the operator", i));
      f.log.Print(ordinary.back());
    }
  }
  // More than a second after the last answer, so the count still outstanding is told before the
  // closing line.
  at = std::chrono::milliseconds(kSeconds * 1000 + 1000);
  f.log.Print("startup: after the flood");

  const auto written = messages(f.file());
  long long told = 0, answers = 0;
  for (const auto& m : written) {
    std::smatch n;
    static const std::regex leftOut(R"( … \((\d+) lines like this left out\)$)");
    // Tried before the prefix check, so a count line that begins like an answer is not taken for
    // one.
    if (std::regex_search(m, n, leftOut)) {
      told += std::stoll(n[1]);
    } else if (m.starts_with("cat: kenwood: discarding")) {
      ++answers;
    }
  }
  EXPECT_EQ(written.front(), "startup: logbook backend = sqlite");
  EXPECT_EQ(written.back(), "startup: after the flood");
  for (const auto& o : ordinary) EXPECT_NE(std::ranges::find(written, o), written.end()) << o;
  EXPECT_EQ(answers + told, kSeconds * kPerSecond) << "every line is written or counted";
  EXPECT_LE(answers, static_cast<long long>(kSourceBurst + kSourceLinesPerSecond * kSeconds) + 1);
  // Room for the written answers, about one count a second, the two startup lines and the six
  // ordinary ones.
  EXPECT_LE(written.size(), answers + kSeconds + 2 + ordinary.size() + 1) << "one count line a second";
  EXPECT_LT(f.file().size(), 1'000'000u) << "a minute of the flood";
}

TEST(ApplogPrint, AnAreaWhoseLinesAllDifferIsHeldToTheAreaRate) {
  // A caller writing a peer's text unquoted: every line is a source of its
  // own, so the area as a whole is held.
  LogFixture f;
  ASSERT_TRUE(f.log.Init(f.dataDir));
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::milliseconds at{0};
  f.log.SetClock([&] { return start + at; });
  std::string noise = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 2000; ++i) {
    at = std::chrono::milliseconds(i * 10);  // 20 s
    std::string word;
    // Spells i in base 26 with letters, lowest digit first: 1 gives "b", 26 gives "ab", 27 gives
    // "bb". Digits would not do, since lines that differ only in a number can share a source.
    for (int k = i; k > 0; k /= 26) word.push_back(noise[static_cast<std::size_t>(k % 26)]);
    f.log.Print("radio: junk " + word + " more");
  }
  at = std::chrono::seconds(30);
  f.log.Print("other: still written");
  const auto written = messages(f.file());
  long long told = 0, plain = 0;
  // An area's count names the area, unlike a source's "lines like this". Only this form is added
  // up, so the total of 2000 also shows that no line was counted under a source.
  static const std::regex leftOut(R"( … \((\d+) lines of "radio" left out\)$)");
  for (const auto& m : written) {
    std::smatch n;
    if (std::regex_search(m, n, leftOut)) {
      told += std::stoll(n[1]);
    } else if (m.starts_with("radio: junk")) {
      ++plain;
    }
  }
  EXPECT_EQ(plain + told, 2000);
  // The burst plus the area's rate over the 20 seconds of noise, with one line to spare.
  EXPECT_LE(plain, static_cast<long long>(kAreaBurst + kAreaLinesPerSecond * 20) + 1);
  EXPECT_EQ(written.back(), "other: still written");
}

TEST(ApplogCrashOutput, FatalSignalWritesABacktraceIntoTheCrashFile) {
  // Forked, so the child writes into this test's own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    int sig;
    const char* name;
  };
  for (Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}, Case{SIGFPE, "SIGFPE"}}) {
    // A new folder for each signal, so the crash file read below holds a single crash.
    TempDir tmp;
    auto dir = (tmp / "data").string();
    EXPECT_EXIT(
        {
          if (!Init(dir)) std::_Exit(3);
          ::raise(c.sig);
        },
        ::testing::KilledBySignal(c.sig), std::string("Karvex crash: ") + c.name);

    // Read in the parent once the child has died. The header starts with a line feed, so the four
    // lines asked for below are an empty one, the header and at least two frames.
    std::string crash = ReadFile(tmp / "data" / "karvex-crash.log");
    EXPECT_NE(crash.find(std::string("────── Karvex crash: ") + c.name + " (signal " + std::to_string(c.sig) + ")"),
              std::string::npos)
        << crash;
    // backtrace_symbols_fd writes one line per frame, the program's own among them.
    EXPECT_GE(splitLines(crash).size(), 4u) << crash;
    // The frames name the binary they belong to, so this text must follow the test program's name
    // if that changes.
    EXPECT_NE(crash.find("karvex_applog_test"), std::string::npos) << crash;
  }
}

}  // namespace
}  // namespace karvex::applog
