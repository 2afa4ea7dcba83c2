/*
 * Checks the splitting of arguments, the stored form of the list and the outcomes of a launch. The
 * launch tests use real files, because the presence check asks the file system, but a fake spawner
 * that only records its calls, so no program is started. What was recorded then shows which
 * entries got past the checks, and with which arguments and folder.
 */
#include "core/autostart/autostart.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::autostart {
namespace {

using Args = std::vector<std::string>;

TEST(SplitArgs, QuotesSpacesAndNothingElse) {
  struct Case {
    std::string text;
    Args args;
  };
  // Quotes may open inside a word, so --name="x y" stays one argument. A tab doesn't split, a
  // backslash is an ordinary character, and an unclosed quote runs to the end of the text.
  for (const Case& c : std::vector<Case>{
           {R"(-a "b c"  d)", {"-a", "b c", "d"}},
           {R"(--name="x y")", {"--name=x y"}},
           {R"("")", {}},
           {"   ", {}},
           {"one\ttwo", {"one\ttwo"}},
           {R"(C:\Program Files\x.ini)", {R"(C:\Program)", R"(Files\x.ini)"}},
           {R"("unclosed quote  here)", {"unclosed quote  here"}},
           {"é \"ü ß\"", {"é", "ü ß"}},
       }) {
    EXPECT_EQ(SplitArgs(c.text), c.args) << c.text;
  }
}

TEST(ProgramList, ReadsAndWritesInMemberOrder) {
  std::vector<Program> list{{"a1", "Decoder", "/opt/dec", "-x", true}, {"b2", "Rotor", "/opt/rot", "", false}};
  std::string text = EncodeList(list);
  // The exact text is compared, so a change in member order fails here.
  EXPECT_EQ(text, R"([{"id":"a1","name":"Decoder","path":"/opt/dec","args":"-x","enabled":true},)"
                  R"({"id":"b2","name":"Rotor","path":"/opt/rot","args":"","enabled":false}])");
  auto back = ParseList(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "Rotor");
  EXPECT_FALSE(back[1].enabled);
  // Each text fails at a different point: blank, valid JSON but no array, no JSON at all, then a
  // number for a string and a string for a bool.
  for (const char* bad : {"", "  ", "{}", "not json", R"([{"id":1}])", R"([{"enabled":"yes"}])"}) {
    EXPECT_TRUE(ParseList(bad).empty()) << bad;
  }
}

// Launching against a recording spawner and a real file system.
struct LaunchTest : ::testing::Test {
  karvex::testing::TempDir dir;
  std::vector<std::string> spawned;
  Spawner spawn = [this](const std::string& path, const Args& args, const std::string& cwd) -> Status {
    std::string line = path + " |";
    for (const auto& a : args) line += " [" + a + "]";
    // Recorded before the failure below, so a refused start counts as a call too.
    spawned.push_back(line + " in " + cwd);
    if (path.ends_with("broken")) return Fail("Permission denied");
    return {};
  };
  std::string prog;
  void SetUp() override {
    prog = (dir / "WSJTX").string();
    // The file needs no execute permission: Launch only asks whether it exists.
    karvex::testing::WriteFile(prog, "#!/bin/sh\n");
  }
};

TEST_F(LaunchTest, OutcomesOfOneEntry) {
  struct Case {
    Program p;
    std::set<std::string> running;
    std::string status, message;
  };
  std::string gone = (dir / "gone").string();
  std::string broken = (dir / "broken").string();
  // This file has to exist, or the entry would end as "missing" before the spawner could refuse
  // it.
  karvex::testing::WriteFile(broken, "");
  for (const Case& c : std::vector<Case>{
           {{"1", "n", "  " + prog + "  ", R"(-a "b c")", true}, {}, "launched", "started wsjtx"},
           {{"2", "n", "", "", true}, {}, "error", "no path configured"},
           {{"3", "n", "  ", "", true}, {}, "error", "no path configured"},
           {{"4", "n", " " + gone + " ", "", true}, {}, "missing", "executable not found: " + gone},
           {{"5", "n", prog, "", true}, {"wsjtx"}, "already_running", "wsjtx already running"},
           {{"6", "n", broken, "", true}, {}, "error", "Permission denied"},
       }) {
    LaunchResult r = Launch(c.p, c.running, spawn);
    EXPECT_EQ(r.id, c.p.id);
    EXPECT_EQ(r.status, c.status) << c.p.id;
    EXPECT_EQ(r.message, c.message) << c.p.id;
  }
  // Only entries 1 and 6 reach the spawner; the other four stop at an earlier check.
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[0], prog + " | [-a] [b c] in " + dir.path().string());
}

TEST_F(LaunchTest, StartRunsEnabledEntriesAgainstOneSnapshot) {
  // Entries 1 and 3 share a path, so a snapshot updated between starts would turn the second into
  // "already_running".
  std::vector<Program> list{{"1", "a", prog, "", true}, {"2", "off", prog, "", false}, {"3", "b", prog, "", true}};
  auto results = LaunchEnabled(list, {}, spawn);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, "1");
  EXPECT_EQ(results[1].id, "3");
  EXPECT_EQ(results[1].status, "launched");  // the first start is not in the snapshot
  EXPECT_EQ(spawned.size(), 2u);
}

}  // namespace
}  // namespace karvex::autostart
