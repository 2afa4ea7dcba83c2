// Hamlib's own network client (rigctl with its network rig model) against
// the sharing server: every request it makes as it opens and for each
// command is answered, and the rig gets what was asked.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/childrun/childrun.h"
#include "rig/share/server.h"
#include "rig/share/testing.h"
#include "testsupport/testsupport.h"

namespace karvex::rigctld {
namespace {

using namespace std::chrono_literals;
using testing::RecordingRig;

std::string FindRigctl() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / "rigctl";
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

struct HamlibCase {
  std::string name;
  std::vector<std::string> command;  // rigctl's own words
  std::string printed;               // what rigctl prints for a read; empty for a set
  std::vector<std::string> calls;    // what the rig was asked
};

TEST(HamlibClient, RigctlReadsAndSetsTheRigThroughThePort) {
  const std::string rigctl = FindRigctl();
  KARVEX_REQUIRE_PEER(!rigctl.empty(), "rigctl (Debian package libhamlib-utils)");

  auto rig = std::make_shared<RecordingRig>();
  karvex::testing::LogLines log;
  Server server(0, rig, [&](const std::string& l) { log.Add(l); });
  ASSERT_TRUE(server.Start());

  const std::vector<HamlibCase> cases = {
      {"get frequency", {"f"}, "14074000\n", {}},
      {"set frequency", {"F", "7074000"}, "", {"freq 7074000"}},
      {"get mode", {"m"}, "USB\n2400\n", {}},
      {"set mode", {"M", "CW", "500"}, "", {"mode CW"}},
      {"set data mode", {"M", "PKTUSB", "3000"}, "", {"mode DATA"}},
      {"get ptt", {"t"}, "0\n", {}},
      {"ptt on", {"T", "1"}, "", {"ptt true"}},
      {"ptt off", {"T", "0"}, "", {"ptt false"}},
      {"get split", {"s"}, "0\nVFOB\n", {}},
      {"get split frequency", {"i"}, "14074000\n", {}},
      {"split on", {"S", "1", "VFOB"}, "", {"split true"}},
      {"split transmit frequency", {"I", "14076000"}, "", {"split freq 14076000"}},
      {"split off", {"S", "0", "VFOA"}, "", {"split false"}},
  };
  for (const auto& c : cases) {
    const auto before = rig->Calls().size();
    log.Take();
    std::vector<std::string> args = {"-m", "2", "-r", fmt::format("127.0.0.1:{}", server.Port())};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto run = childrun::Run(rigctl, args, {.limit = 60s});
    ASSERT_TRUE(run) << c.name << ": " << run.error().text;
    EXPECT_EQ(run->exitCode, 0) << c.name << ": " << run->output;
    EXPECT_EQ(run->output, c.printed) << c.name;
    auto calls = rig->Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(calls, c.calls) << c.name << ": " << run->output;
    // Whatever the client asked on the way, none of it went unanswered.
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.find("unimplemented command"), std::string::npos) << c.name << ": " << line;
    }
  }
  server.Stop();
}

}  // namespace
}  // namespace karvex::rigctld
