// Net control on its own: a service whose nets live in the "nets.json" of a
// data folder of the test's own, with a stand-in logbook, radio and page
// report.
#include "cluster/nets/service.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::netctl {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Control: the service with its page operations over a data folder, a
// logbook that counts what it is given (and refuses a contact without a
// call, as the program's does), a radio and a page report the test sets.
struct Control {
  TempDir tmp;
  fs::path data = tmp / "data";
  karvex::testing::LogLines log;
  std::mutex mu;
  cat::RigState rig;
  Service::Frequency page;
  std::map<std::string, int> logged;
  std::int64_t lastID = 0;
  std::unique_ptr<Service> nets;
  bridge::OperationTable table;

  explicit Control(const std::function<void(const fs::path& data)>& prepare = {}) {
    fs::create_directories(data);
    if (prepare) prepare(data);
    Service::Deps deps;
    deps.addQSO = [this](qso::QSO q) -> Result<std::int64_t> {
      if (TrimSpace(q.callsign).empty()) return Fail("empty callsign");
      std::lock_guard lock(mu);
      ++logged[q.callsign];
      return ++lastID;
    };
    deps.rig = [this] {
      std::lock_guard lock(mu);
      return rig;
    };
    deps.pageReport = [this] {
      std::lock_guard lock(mu);
      return page;
    };
    deps.log = [this](const std::string& line) { log.Add(line); };
    nets = std::make_unique<Service>(std::move(deps));
    nets->Open(data.string());
    nets->RegisterOperations(table);
  }

  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  std::string newNet(const std::string& name) { return call("NetCreate", {name})["id"]; }
  Json activate(const std::string& callsign) { return call("NetActivate", {callsign}); }
  std::vector<std::string> onAir() {
    std::vector<std::string> out;
    for (const auto& q : call("NetActiveList")) out.push_back(q["callsign"]);
    return out;
  }
  int loggedOf(const std::string& callsign) {
    std::lock_guard lock(mu);
    return logged[callsign];
  }
  // radioAt: a radio that reads the same frequency and mode and names no
  // band, as several drivers do.
  void radioAt(std::int64_t hz, const std::string& mode) {
    std::lock_guard lock(mu);
    rig = cat::RigState{};
    rig.Connected = true;
    rig.Backend = "fixed";
    rig.FreqHz = hz;
    rig.Mode = mode;
  }
  // pageReports: what the live status keeps of the page's report (band and
  // mode upper-cased).
  void pageReports(std::int64_t hz, const std::string& band, const std::string& mode) {
    std::lock_guard lock(mu);
    page = {hz, band, mode};
  }
};

TEST(NetControl, WithoutAStoreOnlyTheListAnswers) {
  // The store could not be opened: a folder stands where the file goes.
  Control c([](const fs::path& data) { fs::create_directory(data / "nets.json"); });
  EXPECT_THAT(c.log.Lines(), ::testing::Contains(::testing::MatchesRegex("netctl: open failed: .*nets\\.json.*")));
  EXPECT_EQ(c.call("NetList"), Json::array());
  const std::pair<const char*, Json> ops[] = {
      {"NetCreate", {"Sunday"}},       {"NetRename", {"a", "b"}},
      {"NetSetDefaults", {"a", "", "", ""}}, {"NetRoster", {"a"}},
      {"NetRosterUpsert", {"a", {{"callsign", "K1ABC"}}}}, {"NetRosterRemove", {"a", "K1ABC"}},
      {"NetOpen", {"a"}},              {"NetDelete", {"a"}},
  };
  for (const auto& [op, args] : ops) EXPECT_EQ(c.callError(op, args), "net store unavailable") << op;
  EXPECT_EQ(c.callError("NetActivate", {"K1ABC"}), "no net open");
}

TEST(NetControl, TheSavedNetsReachTheFileThroughThePageOperations) {
  Control c;
  Json net = c.call("NetCreate", {" Sunday "});
  EXPECT_EQ(net["name"], "Sunday");
  EXPECT_EQ(net["default_rst_sent"], "59");
  EXPECT_FALSE(net.contains("stations"));
  std::string id = net["id"];
  EXPECT_EQ(c.callError("NetCreate", {"SUNDAY"}), "a net named \"SUNDAY\" already exists");
  c.call("NetRosterUpsert", {id, {{"callsign", " k1abc "}, {"name", "Ann"}, {"cq", 5}, {"itu", 0}}});
  EXPECT_EQ(c.call("NetRoster", {id}), Json::parse(R"([{"callsign":"K1ABC","name":"Ann","cq":5}])"));
  c.call("NetRename", {id, "Sunday evening"});
  EXPECT_THAT(karvex::testing::ReadFile(c.data / "nets.json"), HasSubstr("\"name\": \"Sunday evening\""));
  c.call("NetRosterRemove", {id, "K1ABC"});
  EXPECT_EQ(c.call("NetRoster", {id}), Json::array());
}

TEST(NetControl, TheFrequencyComesFromTheRadioElseFromThePage) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  // Neither radio nor page: nothing, and check-out tries again.
  Json none = c.activate("K1ABC");
  EXPECT_EQ(none["band"], "");
  EXPECT_EQ(none["mode"], "");
  EXPECT_FALSE(none.contains("freq_hz"));

  // The page's last report; a band it did not name comes from the band table.
  c.pageReports(7074000, "", "FT8");
  Json page = c.activate("W1AW");
  EXPECT_EQ(page["freq_hz"], 7074000);
  EXPECT_EQ(page["band"], "40m");
  EXPECT_EQ(page["mode"], "FT8");

  // The radio comes first.
  c.radioAt(14200000, "USB");
  Json rig = c.activate("N0CALL");
  EXPECT_EQ(rig["freq_hz"], 14200000);
  EXPECT_EQ(rig["band"], "20m");
  EXPECT_EQ(rig["mode"], "USB");

  // A radio that reads no frequency gives way to the page, whose band the
  // logbook writes in lower case.
  c.radioAt(0, "LSB");
  c.pageReports(3573000, "80M", "FT8");
  Json fallback = c.activate("G4XYZ");
  EXPECT_EQ(fallback["freq_hz"], 3573000);
  EXPECT_EQ(fallback["band"], "80m");
  EXPECT_EQ(fallback["mode"], "FT8");
}

TEST(NetControl, TheBandTableNamesOnlyItsOwnBands) {
  struct Case {
    std::int64_t hz;
    const char* band;
  };
  const Case cases[] = {
      {136000, "2190m"}, {14000000, "20m"}, {14350000, "20m"}, {14350001, ""}, {0, ""},
      // Where the rig layer's table differs: it has a 560 m row and other
      // 60 m edges.
      {502000, ""},      {5100000, "60m"},  {5480000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Service::BandOf(c.hz), c.band) << c.hz;
}

TEST(NetControl, TwoCheckOutsOfOneStationAtOnceLogItOnce) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  for (int round = 0; round < 20; ++round) {
    std::string call = fmt::format("K{}ABC", round);
    std::int64_t id = c.activate(call)["id"];
    std::atomic<int> ok{0}, refused{0};
    {
      std::vector<std::jthread> clicks;
      for (int i = 0; i < 3; ++i) {
        clicks.emplace_back([&] {
          auto r = c.nets->NetDeactivate(id);
          if (r) ++ok;
          else if (r.error().text == "station not active") ++refused;
        });
      }
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(c.loggedOf(call), 1);
  }
}

TEST(NetControl, AFailedCheckOutPutsTheStationBackInItsPlace) {
  Control c;
  c.call("NetOpen", {c.newNet("Sunday")});
  c.activate("K1ABC");
  Json w1 = c.activate("W1AW");
  c.activate("DL1ABC");
  // The logbook refuses a contact without a call.
  w1["callsign"] = "  ";
  w1["name"] = "Hiram";
  c.call("NetUpdateActive", Json::array({w1}));
  EXPECT_EQ(c.callError("NetDeactivate", Json::array({w1["id"]})), "empty callsign");
  Json list = c.call("NetActiveList");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], w1);

  // Mended, it is logged.
  w1["callsign"] = "W1AW";
  c.call("NetUpdateActive", Json::array({w1}));
  EXPECT_GT(c.call("NetDeactivate", Json::array({w1["id"]})).get<std::int64_t>(), 0);
  EXPECT_EQ(c.loggedOf("W1AW"), 1);
  EXPECT_THAT(c.onAir(), ElementsAre("K1ABC", "DL1ABC"));
}

TEST(NetControl, DeletingTheOpenNetClosesItEvenWhenTheDeleteFails) {
  Control c;
  std::string keep = c.newNet("Keep");
  std::string open = c.newNet("Open");
  c.call("NetOpen", {open});
  c.activate("K1ABC");
  // Another net goes without touching the open one.
  EXPECT_EQ(c.callError("NetDelete", {"no-such-net"}), "net not found");
  EXPECT_EQ(c.call("NetOpenID"), open);
  std::string error;
  {
    karvex::testing::FileSizeLimit full(1);
    error = c.callError("NetDelete", {open});
  }
  EXPECT_THAT(error, HasSubstr("nets.json"));
  EXPECT_EQ(c.call("NetOpenID"), "");
  EXPECT_THAT(c.onAir(), IsEmpty());
  EXPECT_EQ(c.callError("NetActivate", {"K1ABC"}), "no net open");
  // The delete stands in memory and reaches the file with the next write.
  c.call("NetRename", {keep, "Kept"});
  EXPECT_THAT(karvex::testing::ReadFile(c.data / "nets.json"), ::testing::Not(HasSubstr("\"Open\"")));
}

}  // namespace
}  // namespace karvex::netctl
