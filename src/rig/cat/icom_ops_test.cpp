// The page's Icom operations through the operation table, as the page calls
// them: without rig control, with it stopped, with an Icom console that
// records what reaches it, and with a Yaesu radio active.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/cattest.h"
#include "rig/cat/icom_testing.h"
#include "rig/cat/service.h"
#include "rig/cat/yaesu.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every queued operation with an argument the page might send, and the
// controller call it must become.
struct Queued {
  const char* op;
  // A braced value such as {150} becomes a JSON array of one element. Operations without arguments
  // spell out json::array(), because empty braces would make null.
  json args;
  // The recorder's text for the call: the method name, then its arguments separated by blanks,
  // with strings in quotes.
  const char* call;
};
// The order of the rows matters, since one test compares the recorded calls with this list from
// first to last. Values such as 150 and -3 percent or " fast " make that test fail if the service
// starts to clamp or trim.
const std::vector<Queued>& QueuedOps() {
  static const std::vector<Queued> ops = {
      {"IcomRefresh", json::array(), "RefreshIcom"},
      {"IcomSetAFGain", {150}, "SetAFGain 150"},
      {"IcomSetRFGain", {-3}, "SetRFGain -3"},
      {"IcomSetNB", {true}, "SetNB true"},
      {"IcomSetNBLevel", {41}, "SetNBLevel 41"},
      {"IcomSetNR", {false}, "SetNR false"},
      {"IcomSetNRLevel", {42}, "SetNRLevel 42"},
      {"IcomSetANF", {true}, "SetANF true"},
      {"IcomSetAPF", {true}, "SetAPF true"},
      {"IcomSetAGC", {" fast "}, "SetAGC \" fast \""},
      {"IcomSetPreamp", {3}, "SetPreamp 3"},
      {"IcomSetAtt", {120}, "SetAtt 120"},
      {"IcomSetFilter", {0}, "SetIcomFilter 0"},
      {"IcomSetRFPower", {43}, "SetRFPower 43"},
      {"IcomSetMicGain", {44}, "SetMicGain 44"},
      {"IcomSetSplit", {true}, "SetIcomSplit true"},
      {"IcomSetAntenna", {3}, "SetAntenna 3"},
      {"IcomSetPBTInner", {45}, "SetPBTInner 45"},
      {"IcomSetPBTOuter", {46}, "SetPBTOuter 46"},
      {"IcomSetManualNotch", {true}, "SetManualNotch true"},
      {"IcomSetNotchPos", {47}, "SetNotchPos 47"},
      {"IcomSetSquelch", {48}, "SetSquelch 48"},
      {"IcomSetComp", {true}, "SetComp true"},
      {"IcomSetCompLevel", {49}, "SetCompLevel 49"},
      {"IcomSetMonitor", {false}, "SetMonitor false"},
      {"IcomSetMonLevel", {51}, "SetMonLevel 51"},
      {"IcomSetVOX", {true}, "SetVOX true"},
      {"IcomSetVOXGain", {52}, "SetVOXGain 52"},
      {"IcomSetAntiVOX", {53}, "SetAntiVOX 53"},
      {"IcomTune", json::array(), "TuneATU"},
      {"IcomSetPower", {false}, "SetPower false"},
      {"IcomSetScope", {true}, "SetScope true"},
      {"IcomSetScopeMode", {false}, "SetScopeMode false"},
      {"IcomSetScopeEdges", {14'000'000'000LL, 100}, "SetScopeEdges 14000000000 100"},
      {"IcomSetRIT", {-12345}, "SetRIT -12345"},
      {"IcomSetRITOn", {true}, "SetRITOn true"},
      {"IcomSetXITOn", {false}, "SetXITOn false"},
      {"IcomSendCW", {"cq test"}, "SendCW \"cq test\""},
      {"IcomStopCW", json::array(), "StopCW"},
      {"IcomSetKeySpeed", {60}, "SetKeySpeed 60"},
      {"IcomSetBreakIn", {5}, "SetBreakIn 5"},
  };
  return ops;
}

// An Icom radio that is always there and records each console call.
class RecordingRig final : public Backend, public testing::RecordingIcom {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "icom"; }
  Result<RigState> ReadState() override {
    RigState st;
    st.Connected = true;
    st.FreqHz = 14'074'000;
    return st;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  // Push-to-talk belongs to Backend and not to the recorded console calls, so it is kept in a flag
  // of its own.
  Status SetPTT(bool on) override {
    ptt = on;
    return {};
  }
  // Atomic because the poll thread writes it while the test thread reads it.
  std::atomic<bool> ptt{false};
};

// The rig-control service as the program holds it, with its operation table
// and the application log's "icom cw" lines.
struct Page {
  // The order of the members matters. The service's log callback uses mu and lines, so they are
  // built before the service and destroyed after it; the table's closures point into the service,
  // so the table comes last and goes first.
  std::mutex mu;
  std::vector<std::string> lines;
  Service service;
  bridge::OperationTable table;

  Page() : service(context()) { service.RegisterOperations(table); }
  // Stops the service while every member still exists.
  ~Page() { service.Stop(); }
  std::vector<std::string> AppLog() {
    // Log lines may arrive from another thread, so the copy is made under the lock.
    std::lock_guard lock(mu);
    return lines;
  }
  // Start makes the manager and runs `driver` (none: rig control stopped).
  void Start(std::shared_ptr<Backend> driver) {
    service.Start();
    // With no driver the manager exists but runs nothing, which is the "cat not running" case.
    // Without any call to Start there is no manager at all.
    if (!driver) return;
    // Set before the driver starts, so that polling is short from the beginning.
    service.manager()->SetPollInterval(50ms);
    service.manager()->Start(std::move(driver));
  }
  std::expected<json, std::string> Call(const std::string& op, const json& args = json::array()) {
    return table.Call(op, args);
  }

 private:
  Service::Context context() {
    Service::Context c;
    c.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      // Other log lines are dropped so that tests can compare the whole list exactly.
      if (line.starts_with("icom cw")) lines.push_back(line);
    };
    return c;
  }
};

TEST(IcomOperationsTest, FortyFourOperations) {
  Page page;
  int icom = 0;
  // The table also holds the service's other operations, so names are picked by "Icom" anywhere in
  // them; GetIcomState does not begin with it.
  for (const auto& name : page.table.Names()) icom += name.find("Icom") != std::string::npos ? 1 : 0;
  EXPECT_EQ(icom, 44);
  for (const auto& q : QueuedOps()) EXPECT_TRUE(page.table.Has(q.op)) << q.op;
}

TEST(IcomOperationsTest, WithoutRigControlOrWithItStopped) {
  struct Case {
    const char* name;
    bool started;
    const char* error;
  };
  const Case cases[] = {{"no manager", false, "cat not initialized"},
                        {"manager without a driver", true, "cat not running"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case keeps the log of one out of the other.
    Page page;
    if (c.started) page.Start(nullptr);
    for (const auto& q : QueuedOps()) EXPECT_EQ(page.Call(q.op, q.args).error(), c.error) << q.op;
    EXPECT_EQ(page.Call("IcomSetPTT", {true}).error(), c.error);
    auto state = page.Call("GetIcomState");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["available"], false);
    EXPECT_EQ(*state, json(IcomTXState{}));
    EXPECT_EQ(page.Call("IcomScopeData"), json::parse(R"({"amp":[],"seq":0,"low_hz":0,"high_hz":0,"fixed":false})"));
    // All 41 queued operations failed above, yet there is one line, because IcomSendCW alone logs
    // its failure.
    EXPECT_EQ(page.AppLog(), (std::vector<std::string>{std::string("icom cw: IcomSendCW(\"cq test\") failed: ") +
                                                       c.error}));
  }
}

TEST(IcomOperationsTest, ArgumentsReachTheConsoleUnchanged) {
  auto rig = std::make_shared<RecordingRig>();
  IcomTXState console;
  console.Available = true;
  console.Model = "IC-7610";
  console.AFGain = 150;  // whatever the driver holds comes back as it is
  // State and sweep are set before the page starts, so the two reads further down can compare with
  // fixed records.
  rig->SetState(console);
  rig->SetSweep(ScopeSweep{.Amp = {1, 2}, .Seq = 9, .LowHz = 7'000'000, .HighHz = 7'200'000, .Fixed = true});
  Page page;
  page.Start(rig);

  std::vector<std::string> want;
  for (const auto& q : QueuedOps()) {
    auto r = page.Call(q.op, q.args);
    EXPECT_TRUE(r) << q.op << ": " << r.error();
    want.push_back(q.call);
  }
  // Compared right after the last call with no wait, so this relies on Call returning only once
  // the console method has run. A missing, doubled or reordered call fails here.
  EXPECT_EQ(rig->Calls(), want);
  EXPECT_EQ(page.Call("GetIcomState"), json(console));
  EXPECT_EQ(page.Call("IcomScopeData"),
            json::parse(R"({"amp":[1,2],"seq":9,"low_hz":7000000,"high_hz":7200000,"fixed":true})"));
  ASSERT_TRUE(page.Call("IcomSetPTT", {true}));
  EXPECT_TRUE(rig->ptt);

  // The console's own errors come back as they are; a failed CW send is
  // also written to the application log, once.
  rig->FailWith("icom: rig rejected CW — check CW mode / break-in");
  EXPECT_EQ(page.Call("IcomSetAFGain", {50}).error(), "icom: rig rejected CW — check CW mode / break-in");
  // Shows two things: a failed gain setting is not logged, and neither was the successful "cq
  // test" sent in the loop above.
  EXPECT_TRUE(page.AppLog().empty());
  EXPECT_EQ(page.Call("IcomSendCW", {"TEST"}).error(), "icom: rig rejected CW — check CW mode / break-in");
  EXPECT_EQ(page.AppLog(), (std::vector<std::string>{
                               "icom cw: IcomSendCW(\"TEST\") failed: icom: rig rejected CW — check CW mode / break-in"}));
}

TEST(IcomOperationsTest, AnotherMakeGetsOnlyPushToTalk) {
  testing::LogCapture log;
  // Declared before the page, so the page is destroyed and its service stopped while the fake
  // radio still exists.
  karvex::testing::FakeYaesu radio;
  Page page;
  page.Start(NewYaesu(radio.Path(), 38400, ""));
  // The connection comes up after Start has returned, so the test waits for it before judging the
  // refusals.
  ASSERT_TRUE(testing::WaitUntil([&] { return page.service.GetCATState().Connected; }));

  EXPECT_EQ(page.Call("IcomSetAFGain", {150}).error(), "active CAT backend is not an Icom");
  EXPECT_EQ(page.Call("IcomSendCW", {"TEST"}).error(), "active CAT backend is not an Icom");
  EXPECT_EQ(page.AppLog(), (std::vector<std::string>{
                               "icom cw: IcomSendCW(\"TEST\") failed: active CAT backend is not an Icom"}));
  // Unavailable here means "not an Icom": the Yaesu itself is connected at this point.
  EXPECT_EQ((*page.Call("GetIcomState"))["available"], false);
  EXPECT_EQ((*page.Call("IcomScopeData"))["amp"], json::array());
  // The Yaesu takes TX without an answer: wait for it to arrive.
  ASSERT_TRUE(page.Call("IcomSetPTT", {true}));
  EXPECT_TRUE(testing::WaitUntil([&] { return radio.Get("TX") == "1"; }));
  ASSERT_TRUE(page.Call("IcomSetPTT", {false}));
  // Waiting for "0" after the earlier "1" proves that the release reached the radio as well as the
  // keying.
  EXPECT_TRUE(testing::WaitUntil([&] { return radio.Get("TX") == "0"; }));
}

}  // namespace
}  // namespace karvex::cat
