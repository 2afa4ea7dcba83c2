// The page's FlexRadio operations through the operation table, as the page
// calls them: without rig control, with it stopped, with a FlexRadio that
// records what reaches it, with a Kenwood radio active, and with the real
// driver against the fake radio on loopback.
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/cattest.h"
#include "rig/cat/flex/flex.h"
#include "rig/cat/flex/flex_page_testing.h"
#include "rig/cat/kenwood.h"
#include "testsupport/fake_flex.h"
#include "testsupport/fake_radio.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ErrorOf;
using testing::FullQueue;
using testing::Page;
using testing::RecordingFlex;
using testing::WaitUntil;

// Every console operation with arguments the page might send, and the
// controller call it must become (the values reach it unchanged: the
// controller limits them).
struct Console {
  // The name the page calls through the operation table; the name alone picks the operation, so a
  // row can repeat one with other arguments.
  const char* op;
  // Positional arguments as a JSON array: {300, 100} becomes [300,100]. Operations without
  // arguments need json::array(), because {} would make a JSON null.
  json args;
  // The line RecordingFlex must have noted. Texts appear in it quoted and escaped, so a newline in
  // the argument shows as backslash and n, and blanks at the ends stay visible.
  const char* call;
};
// Built once, on the first call, and shared by the tests. The order of the rows matters, since one
// test compares the recorded calls with them in sequence. Several values lie outside a sensible
// range on purpose (a power of 150 or -5, a TX filter of 300 down to 100) to show that nothing
// between the page and the controller corrects them.
const std::vector<Console>& ConsoleOps() {
  static const std::vector<Console> ops = {
      {"FlexSendCW", {"CQ \"TEST\"\n"}, "SendCW \"CQ \\\"TEST\\\"\\n\""},
      {"FlexStopCW", json::array(), "StopCW"},
      {"FlexBackspaceCW", {0}, "BackspaceCW 0"},
      {"FlexSetKeySpeed", {30}, "SetCWSpeed 30"},
      {"FlexSetCWSpeed", {30}, "SetCWSpeed 30"},
      {"FlexSetCWPitch", {7000}, "SetCWPitch 7000"},
      {"FlexSetCWBreakInDelay", {2500}, "SetCWBreakInDelay 2500"},
      {"FlexSetCWSidetone", {true}, "SetCWSidetone true"},
      {"FlexSetSidetoneLevel", {101}, "SetSidetoneLevel 101"},
      {"FlexSetCWFilter", {10}, "SetCWFilter 10"},
      {"FlexSetPower", {150}, "SetRFPower 150"},
      {"FlexSetPower", {-5}, "SetRFPower -5"},
      {"FlexSetTunePower", {11}, "SetTunePower 11"},
      {"FlexTune", {true}, "SetTune true"},
      {"FlexSetVox", {false}, "SetVOX false"},
      {"FlexSetVoxLevel", {12}, "SetVOXLevel 12"},
      {"FlexSetVoxDelay", {13}, "SetVOXDelay 13"},
      {"FlexSetProcessor", {true}, "SetProcessor true"},
      {"FlexSetProcessorLevel", {3}, "SetProcessorLevel 3"},
      {"FlexSetMon", {true}, "SetMon true"},
      {"FlexSetMonLevel", {14}, "SetMonLevel 14"},
      {"FlexSetMic", {15}, "SetMic 15"},
      {"FlexSetMicProfile", {" Default "}, "SetMicProfile \" Default \""},
      {"FlexSetTXFilter", {300, 100}, "SetTXFilter 300 100"},
      {"FlexSetTXDAX", {true}, "SetTXDAX true"},
      {"FlexATUStart", json::array(), "ATUStart"},
      {"FlexATUBypass", json::array(), "ATUBypass"},
      {"FlexSetATUMemories", {false}, "SetATUMemories false"},
      {"FlexAmpOperate", {true}, "SetAmpOperate true"},
      {"FlexSetActiveSlice", {1}, "SetActiveSlice 1"},
      {"FlexSetTXSlice", {7}, "SetTXSlice 7"},
      {"FlexSetSplit", {true}, "SetSplit true"},
      {"FlexSetAGCMode", {"FAST"}, "SetAGCMode \"FAST\""},
      {"FlexSetAGCThreshold", {16}, "SetAGCThreshold 16"},
      {"FlexSetAudioLevel", {17}, "SetAudioLevel 17"},
      {"FlexSetMute", {true}, "SetMute true"},
      {"FlexSetRXAntenna", {"ANT1"}, "SetRXAntenna \"ANT1\""},
      {"FlexSetTXAntenna", {"XVTA"}, "SetTXAntenna \"XVTA\""},
      {"FlexSetFilter", {-2800, -100}, "SetFilter -2800 -100"},
      {"FlexSetDAX", {9}, "SetDAX 9"},
      {"FlexSetRIT", {true}, "SetRIT true"},
      {"FlexSetRITFreq", {-120000}, "SetRITFreq -120000"},
      {"FlexSetXIT", {false}, "SetXIT false"},
      {"FlexSetXITFreq", {250}, "SetXITFreq 250"},
      {"FlexSetNB", {true}, "SetNB true"},
      {"FlexSetNBLevel", {18}, "SetNBLevel 18"},
      {"FlexSetNR", {true}, "SetNR true"},
      {"FlexSetNRLevel", {19}, "SetNRLevel 19"},
      {"FlexSetANF", {true}, "SetANF true"},
      {"FlexSetANFLevel", {20}, "SetANFLevel 20"},
      {"FlexSetAPF", {true}, "SetAPF true"},
      {"FlexSetAPFLevel", {21}, "SetAPFLevel 21"},
      {"FlexSetWNB", {true}, "SetWNB true"},
      {"FlexSetWNBLevel", {22}, "SetWNBLevel 22"},
      {"FlexSetLMSNR", {true}, "SetLMSNR true"},
      {"FlexSetLMSNRLevel", {23}, "SetLMSNRLevel 23"},
      {"FlexSetLMSANF", {false}, "SetLMSANF false"},
      {"FlexSetLMSANFLevel", {24}, "SetLMSANFLevel 24"},
      {"FlexSetSpeexNR", {true}, "SetSpeexNR true"},
      {"FlexSetSpeexNRLevel", {25}, "SetSpeexNRLevel 25"},
      {"FlexSetRNN", {true}, "SetRNN true"},
      {"FlexSetANFT", {true}, "SetANFT true"},
      {"FlexSetNRF", {true}, "SetNRF true"},
      {"FlexSetNRFLevel", {26}, "SetNRFLevel 26"},
      {"FlexMox", {true}, "SetPTT true"},
  };
  return ops;
}

// The zero record: no member but numbers at 0 and flags off; the texts and
// lists that are left out while empty are absent.
void ExpectZeroRecord(const std::expected<json, std::string>& state) {
  // ASSERT leaves only this helper, not the test that called it; the caller goes on to its next
  // statement.
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["available"], false);
  for (const auto& item : state->items()) {
    if (item.value().is_boolean()) {
      EXPECT_FALSE(item.value().get<bool>()) << item.key();
    } else {
      // JSON numbers compare by value, so 0 and 0.0 both pass. A text, list, object or null fails
      // here, even an empty one.
      EXPECT_TRUE(item.value().is_number() && item.value() == 0) << item.key() << " = " << item.value();
    }
  }
  // The loop above would let a numeric member at 0 pass, so a frequency of 0 has to be ruled out
  // by its name.
  for (const char* absent : {"model", "slices", "mic_profile", "mode", "meters", "ant_list", "rx_freq_hz"}) {
    EXPECT_FALSE(state->contains(absent)) << absent;
  }
}

// The names are compared as whole sets, so the test fails both for an operation registered without
// a row in ConsoleOps and for a row whose operation isn't registered.
TEST(FlexOperationsTest, EveryConsoleOperationIsRegisteredUnderItsName) {
  Page page;
  std::set<std::string> want;
  for (const auto& c : ConsoleOps()) want.insert(c.op);
  std::set<std::string> flex;
  for (const auto& name : page.table.Names()) {
    // The FlexApply names are kept out because they have no row in ConsoleOps; they are looked up
    // one by one at the end, with the Get, Save and Discover names that the prefix doesn't match.
    if (name.starts_with("Flex") && !name.starts_with("FlexApply")) flex.insert(name);
  }
  EXPECT_EQ(flex, want);
  // ConsoleOps has 65 rows, but FlexSetPower stands in two of them, which leaves 64 names. Adding
  // or removing an operation means changing this number too.
  EXPECT_EQ(want.size(), 64u);
  for (const char* other : {"GetFlexState", "DiscoverFlexRadios", "GetFlexBandAntennas", "SaveFlexBandAntennas",
                            "FlexApplyBandAntenna", "GetFlexBandPower", "SaveFlexBandPower", "FlexApplyBandPower"}) {
    EXPECT_TRUE(page.table.Has(other)) << other;
  }
}

// Each case calls every console operation, so both the error and the log are checked for the whole
// table and not just for a sample.
TEST(FlexOperationsTest, WithoutRigControlOrWithItStopped) {
  struct Case {
    const char* name;
    bool started;
    const char* error;
    // Whether the failed CW send leaves a line in the application log. Without a manager it
    // doesn't, though the operation fails there as well.
    bool cwLogged;
  };
  const Case cases[] = {{"no manager", false, "cat not initialized", false},
                        {"manager without a driver", true, "cat not running", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    // Starting with a null driver gives a manager that has nothing to run, which yields another
    // error than having no manager at all.
    if (c.started) page.Start(nullptr);
    for (const auto& q : ConsoleOps()) EXPECT_EQ(page.Call(q.op, q.args).error(), c.error) << q.op;
    // Reading the state is no failure in either case: the page gets a record with available false
    // instead of an error.
    ExpectZeroRecord(page.Call("GetFlexState"));
    std::vector<std::string> want;
    if (c.cwLogged) want.push_back(fmt::format("flex cw: FlexSendCW(\"CQ \\\"TEST\\\"\\n\") failed: {}", c.error));
    // The whole log is compared, so this also proves that the other 64 failed calls wrote nothing.
    EXPECT_EQ(page.AppLog(), want);
  }
}

// The recorder stands in for the driver, so what is checked is the path from JSON argument to
// controller call, without any limiting by a real driver.
TEST(FlexOperationsTest, ArgumentsReachTheControllerUnchanged) {
  auto rig = std::make_shared<RecordingFlex>();
  FlexTXState console;
  console.Available = true;
  console.Model = "FLEX-6600";
  console.RFPower = 150;  // whatever the driver holds comes back as it is
  console.AntList = {"ANT1", "ANT2"};
  rig->SetState(console);
  Page page;
  page.Start(rig);

  std::vector<std::string> want;
  for (const auto& q : ConsoleOps()) {
    auto r = page.Call(q.op, q.args);
    EXPECT_TRUE(r) << q.op << ": " << r.error();
    want.push_back(q.call);
  }
  // Compared as a sequence: a call that is missing, doubled or out of order fails, not just one
  // with a wrong value.
  EXPECT_EQ(rig->Calls(), want);
  // The expected record goes through text and back because ordered_json and json are different
  // types; after parsing, the order of the members no longer counts.
  EXPECT_EQ(page.Call("GetFlexState"), json::parse(nlohmann::ordered_json(console).dump()));
  EXPECT_TRUE(page.AppLog().empty());

  // A number beyond what the controller takes keeps its side of the range;
  // one that is no whole number is refused before anything is queued.
  rig->ClearCalls();
  // -9000000000 doesn't fit in 32 bits and must end at the lowest int, -2147483648. The success
  // result shows that such a number is accepted, not refused.
  ASSERT_TRUE(page.Call("FlexSetRITFreq", {-9'000'000'000LL}));
  // Must end at the highest int, 2147483647. Merely cutting the value to 32 bits would give
  // 410065408, a number unrelated to what was asked.
  ASSERT_TRUE(page.Call("FlexSetPower", {9'000'000'000LL}));
  EXPECT_FALSE(page.Call("FlexSetPower", {50.5}));
  EXPECT_FALSE(page.Call("FlexSetPower", {"50"}));
  // Two calls for four requests: the fraction and the quoted number never reached the controller.
  EXPECT_EQ(rig->Calls(), (std::vector<std::string>{"SetRITFreq -2147483648", "SetRFPower 2147483647"}));

  // The controller's own failures come back as they are; only a failed CW
  // send is also logged, once.
  rig->FailWith("flex: not connected");
  EXPECT_EQ(page.Call("FlexSetPower", {50}).error(), "flex: not connected");
  EXPECT_EQ(page.Call("FlexSetAGCMode", {"x"}).error(), "flex: not connected");
  // Checked before the CW send, so that the single line expected afterwards can only come from
  // that send.
  EXPECT_TRUE(page.AppLog().empty());
  EXPECT_EQ(page.Call("FlexSendCW", {"TEST"}).error(), "flex: not connected");
  EXPECT_EQ(page.AppLog(), (std::vector<std::string>{"flex cw: FlexSendCW(\"TEST\") failed: flex: not connected"}));
}

TEST(FlexOperationsTest, AKenwoodRadioGetsOnlyPushToTalk) {
  testing::LogCapture log;
  karvex::testing::FakeRadio radio;
  radio.Answer("ID;", "ID019;");
  radio.Answer("IF;", fmt::format("IF{:011}0000+00000000000{}{}0{}0000;", 14'074'000, '2', '0', '0'));
  radio.Answer("FR;", "FR0;");
  radio.Answer("FT;", "FT0;");
  Page page(true);
  // A stored antenna for the band is in place, so the refusal of FlexApplyBandAntenna below can't
  // be put down to having nothing to apply.
  ASSERT_TRUE(page.store->SetGlobal(kFlexBandAntennasKey, R"({"20M":{"rx":"ANT1","tx":"ANT2"}})"));
  page.Start(NewKenwood(radio.Path(), 38400));
  // The connection comes up on another thread; calling before it stands could give a different
  // error from the one about the backend.
  ASSERT_TRUE(WaitUntil([&] { return page.service.GetCATState().Connected; }));

  EXPECT_EQ(page.Call("FlexSetPower", {50}).error(), "active CAT backend is not a FlexRadio");
  EXPECT_EQ(page.Call("FlexSendCW", {"CQ"}).error(), "active CAT backend is not a FlexRadio");
  EXPECT_EQ(page.AppLog(), (std::vector<std::string>{
                               "flex cw: FlexSendCW(\"CQ\") failed: active CAT backend is not a FlexRadio"}));
  EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandAntenna", {"20m"})), "active CAT backend is not a FlexRadio");
  ExpectZeroRecord(page.Call("GetFlexState"));
  // Keying must work for this radio too. The result alone wouldn't show what was transmitted, so
  // the commands are awaited at the fake radio's end.
  ASSERT_TRUE(page.Call("FlexMox", {true}));
  EXPECT_TRUE(radio.WaitFor("TX;", 1, 5s));
  ASSERT_TRUE(page.Call("FlexMox", {false}));
  EXPECT_TRUE(radio.WaitFor("RX;", 1, 5s));
}

// FullQueue holds the driver in a read while four callers wait with commands, so the next command
// finds no room.
TEST(FlexOperationsTest, AFullQueueIsBusyAndCWSaysSoOnce) {
  auto rig = std::make_shared<RecordingFlex>();
  Page page;
  page.Start(rig);
  FullQueue full(page, *rig);
  // The rest of the test counts on exactly four waiting commands: a fifth must be refused, and
  // four must run after the release.
  ASSERT_EQ(full.callers.size(), 4u);

  // Refused by the queue's offer, which waited for room in vain.
  EXPECT_EQ(page.Call("FlexSendCW", {"CQ"}).error(), "cat busy");
  EXPECT_EQ(page.AppLog(), (std::vector<std::string>{"flex cw: FlexSendCW(\"CQ\") failed: cat busy"}));

  rig->Release();
  // Each get waits for its command to finish, so the list of calls taken next is complete.
  for (auto& c : full.callers) EXPECT_TRUE(c.get());
  auto calls = rig->Calls();
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SendCW \"CQ\""), 0) << "a refused command never runs";
}

TEST(FlexOperationsTest, ACommandStillQueuedWhenRigControlStopsIsNotRunning) {
  auto rig = std::make_shared<RecordingFlex>();
  Page page;
  page.Start(rig);
  FullQueue full(page, *rig);
  ASSERT_EQ(full.callers.size(), 4u);
  // The stop ends the held read; the four waiting commands never run.
  page.service.manager()->Stop();
  for (auto& c : full.callers) {
    // The wait is bounded, so a command that is never answered shows up as a failure here instead
    // of blocking in get.
    ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ErrorOf(c.get()), "cat not running");
  }
  // An error to the caller isn't enough: a command dropped by the stop must not have reached the
  // radio either.
  EXPECT_TRUE(rig->Calls().empty());
}

// The real driver against the fake radio: the controller limits what the
// operations passed on unchanged, and the console state is read back.
TEST(FlexOperationsTest, SmokeRunWithTheDriverAndTheFakeRadio) {
  testing::LogCapture log;
  karvex::testing::FakeFlex radio({.ip = "127.0.0.150", .answerAll = true, .udpPort = 0});
  Page page;
  page.Start(NewFlex(radio.IP(), radio.Port(), false));
  // The driver reports available only some time after Start, so the commands wait for that.
  ASSERT_TRUE(WaitUntil([&] { return (*page.Call("GetFlexState"))["available"] == true; }, 10s));

  struct Case {
    const char* op;
    json args;
    const char* sent;
  };
  // The two power rows show the limits at work: 150 is sent as 100 and -5 as 0. The order matters
  // for the end of the test, which reads back the last power (0) and the last speed (31).
  const Case cases[] = {{"FlexSetPower", {150}, "transmit set rfpower=100"},
                        {"FlexSetPower", {-5}, "transmit set rfpower=0"},
                        {"FlexSetKeySpeed", {30}, "cw wpm 30"},
                        {"FlexSetCWSpeed", {31}, "cw wpm 31"},
                        {"FlexSendCW", {"CQ"}, "cwx send \"CQ\""},
                        {"FlexBackspaceCW", {1}, "cwx erase 1"},
                        {"FlexStopCW", json::array(), "cwx clear"},
                        {"FlexMox", {true}, "xmit 1"},
                        {"FlexMox", {false}, "xmit 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Forget earlier traffic, so that the text awaited below can only come from this row's call.
    radio.Clear();
    auto r = page.Call(c.op, c.args);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(radio.WaitText(c.sent)) << c.sent;
  }
  // Blank CW text is a success that sends nothing.
  radio.Clear();
  EXPECT_TRUE(page.Call("FlexSendCW", {" \r\n"}));
  // This command serves as a marker. Once it has arrived, a CW send issued before it would have
  // arrived too, so its absence can be checked without an arbitrary sleep.
  EXPECT_TRUE(page.Call("FlexATUBypass"));
  ASSERT_TRUE(radio.WaitText("atu bypass"));
  for (const auto& t : radio.Texts()) EXPECT_FALSE(t.starts_with("cwx send")) << t;

  auto state = *page.Call("GetFlexState");
  // Both FlexSetKeySpeed (30) and FlexSetCWSpeed (31) act on this one value, and the later call
  // wins.
  EXPECT_EQ(state["cw_speed"], 31);
  EXPECT_EQ(state["rf_power"], 0);
}

}  // namespace
}  // namespace karvex::cat
