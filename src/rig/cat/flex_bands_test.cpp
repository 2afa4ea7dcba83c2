// The FlexRadio per-band antenna and power tables through the operation
// table: what is stored, how a stored table is read back, and what the
// apply operations hand the radio for a band and mode.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/flex/flex_page_testing.h"
#include "rig/cat/flex_ops.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ErrorOf;
using testing::FullQueue;
using testing::Page;
using testing::RecordingFlex;

// Reads the raw text from the store, not through the page, so tests can check key order and
// spacing. On an error it records a failure and returns an empty string.
std::string Stored(Page& page, std::string_view key) {
  auto text = page.store->GetGlobal(key);
  EXPECT_TRUE(text) << text.error().text;
  return text ? *text : "";
}

// A failed ASSERT leaves only this helper, not the calling test, which carries on with the failure
// recorded.
void Store(Page& page, std::string_view key, const std::string& text) {
  ASSERT_TRUE(page.store->SetGlobal(key, text));
}

TEST(FlexPowerClass, OnlyTheListedModeNamesHaveAClass) {
  struct Case {
    const char* mode;
    const char* cls;
  };
  // Names match whole after trimming and upper-casing: PSK125 has no class although PSK31 does,
  // and the inner space of "C W" stays. DV counts as phone but DIGITALVOICE as digi, and CWR is cw
  // here although the split rules give it no class.
  const Case cases[] = {{"usb", "phone"},   {" LSB ", "phone"},  {"DV", "phone"},     {"am", "phone"},
                        {"CW", "cw"},       {"cwr", "cw"},       {"DIGITALVOICE", "digi"}, {"ft8", "digi"},
                        {"RTTY", "digi"},   {"DATA", "digi"},    {"PSK125", ""},      {"USB-D", ""},
                        {"SSTV", ""},       {"", ""},            {"  ", ""},          {"C W", ""}};
  for (const auto& c : cases) EXPECT_EQ(flexPowerClass(c.mode), c.cls) << '"' << c.mode << '"';
}

TEST(FlexBandTables, SavedWholeAsCompactJSONWithBandsAscending) {
  Page page(true);
  Store(page, kFlexBandPowerKey, R"({"80M":{"phone":5,"cw":5,"digi":5}})");
  // Bands and members are sent in another order than they are stored: the map sorts the bands, and
  // the ordered writer fixes phone, cw, digi. Members left out of 20M are stored as 0.
  ASSERT_TRUE(page.Call("SaveFlexBandPower",
                        {{{"40M", {{"digi", 3}, {"cw", 2}, {"phone", 1}}}, {"20M", {{"phone", 100}}}}}));
  // The earlier 80M entry is gone: a save replaces the table.
  EXPECT_EQ(Stored(page, kFlexBandPowerKey),
            R"({"20M":{"phone":100,"cw":0,"digi":0},"40M":{"phone":1,"cw":2,"digi":3}})");
  // This compares parsed values, so only the raw text check above covers the order.
  EXPECT_EQ(page.Call("GetFlexBandPower"),
            json::parse(R"({"20M":{"phone":100,"cw":0,"digi":0},"40M":{"phone":1,"cw":2,"digi":3}})"));

  // Bands sort as text, not by wavelength, so 17M comes before 20M here and 160M would too. A
  // missing tx is stored as an empty name.
  ASSERT_TRUE(page.Call("SaveFlexBandAntennas", {{{"20M", {{"tx", "ANT2"}, {"rx", "ANT1"}}}, {"17M", {{"rx", "ANT3"}}}}}));
  EXPECT_EQ(Stored(page, kFlexBandAntennasKey), R"({"17M":{"rx":"ANT3","tx":""},"20M":{"rx":"ANT1","tx":"ANT2"}})");
  EXPECT_EQ(page.Call("GetFlexBandAntennas"),
            json::parse(R"({"17M":{"rx":"ANT3","tx":""},"20M":{"rx":"ANT1","tx":"ANT2"}})"));

  // What the page sends is read strictly; a refused save leaves the table.
  for (const json& args : {json::array(), json{{{"20M", {{"phone", 50.5}}}}}, json{{{"20M", {{"phone", "50"}}}}},
                           json{{{"20M", 7}}}, json{json::array()}}) {
    // In turn: no argument, a fraction, a number sent as text, an entry that is no object, and a
    // table that is an array. Each must fail before anything is written.
    EXPECT_FALSE(page.Call("SaveFlexBandPower", args)) << args;
  }
  EXPECT_FALSE(page.Call("SaveFlexBandAntennas", json::array()));
  EXPECT_EQ(Stored(page, kFlexBandPowerKey),
            R"({"20M":{"phone":100,"cw":0,"digi":0},"40M":{"phone":1,"cw":2,"digi":3}})");
}

TEST(FlexBandTables, AStoredTableIsReadAsFarAsItCanBe) {
  struct Case {
    const char* name;
    const char* stored;
    const char* power;
  };
  // Text that is no JSON object gives an empty table. In the last case damage costs only its own
  // field: phone "x" becomes 0 while cw 5 stays, and 1.5 and 1e30 become 0. The 40M entry is
  // dropped because it is no object, and the unknown member is ignored.
  const Case cases[] = {
      {"never written", "", "{}"},
      {"not JSON", "\xff{oops", "{}"},
      {"not an object", "[1,2]", "{}"},
      {"blank", "  \n", "{}"},
      {"damaged members and entries",
       R"({"20M":{"phone":"x","cw":5},"40M":7,"60M":{"phone":1.5,"digi":1e30},"30M":{"cw":30,"extra":true}})",
       R"({"20M":{"phone":0,"cw":5,"digi":0},"30M":{"phone":0,"cw":30,"digi":0},"60M":{"phone":0,"cw":0,"digi":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(true);
    Store(page, kFlexBandPowerKey, c.stored);
    Store(page, kFlexBandAntennasKey, c.stored);
    EXPECT_EQ(page.Call("GetFlexBandPower"), json::parse(c.power));
  }
  Page page(true);
  Store(page, kFlexBandAntennasKey, R"({"20M":{"rx":5,"tx":"ANT2"},"40M":"ANT1"})");
  // The same rule for antennas: the number for rx is read as an empty name while tx survives, and
  // the 40M text is dropped.
  EXPECT_EQ(page.Call("GetFlexBandAntennas"), json::parse(R"({"20M":{"rx":"","tx":"ANT2"}})"));
  // The next save replaces what could not be read.
  Store(page, kFlexBandPowerKey, "not json");
  // A save does not read the old table first, so unreadable text cannot block it.
  ASSERT_TRUE(page.Call("SaveFlexBandPower", {{{"20M", {{"cw", 10}}}}}));
  EXPECT_EQ(Stored(page, kFlexBandPowerKey), R"({"20M":{"phone":0,"cw":10,"digi":0}})");
}

TEST(FlexBandTables, WithoutAStore) {
  Page page;
  // The manager runs, so the applies below succeed because the table is empty, not because there
  // is nothing to send to.
  page.Start(std::make_shared<RecordingFlex>());
  EXPECT_EQ(page.Call("GetFlexBandAntennas"), json::object());
  EXPECT_EQ(page.Call("GetFlexBandPower"), json::object());
  // Reading without a store gives an empty table, but saving must fail, or the caller would
  // believe the table was kept.
  EXPECT_EQ(ErrorOf(page.Call("SaveFlexBandAntennas", {{{"20M", {{"rx", "ANT1"}}}}})), "db not initialized");
  EXPECT_EQ(ErrorOf(page.Call("SaveFlexBandPower", {{{"20M", {{"cw", 1}}}}})), "db not initialized");
  EXPECT_TRUE(page.Call("FlexApplyBandAntenna", {"20m"}));
  EXPECT_TRUE(page.Call("FlexApplyBandPower", {"20m", "usb"}));
}

// Holds a value above 100, zeros, and a lower-case key next to its upper-case twin. Only the
// requested band is upper-cased, never the stored keys, so the 77s must not show up in a result.
constexpr const char* kPower =
    R"({"20M":{"phone":100,"cw":0,"digi":0},"40M":{"phone":150,"cw":30,"digi":20},"40m":{"phone":77,"cw":77,"digi":77}})";

TEST(FlexBandApply, PowerOfTheBandAndClassOfTheMode) {
  struct Case {
    const char* band;
    const char* mode;
    const char* call;  // "" for none
    const char* line;  // "" for none
  };
  // For 40m and DV the class is phone, the stored value 150, and the command is capped at 100. A
  // mode without a class, a band without an entry and an empty band each end in success with no
  // command and no log line.
  const Case cases[] = {
      {"20m", "usb", "SetRFPower 100", "flex: 20M phone → TX power 100%"},
      {"20m", "CW", "", ""},  // a stored 0 is an empty power box
      {" 40m ", "DIGITALVOICE", "SetRFPower 20", "flex: 40M digi → TX power 20%"},
      {"40m", "DV", "SetRFPower 100", "flex: 40M phone → TX power 100%"},
      {"40M", "cwr", "SetRFPower 30", "flex: 40M cw → TX power 30%"},
      {"40m", "SSTV", "", ""},
      {"40m", "", "", ""},
      {"80m", "usb", "", ""},
      {"", "usb", "", ""},
  };
  auto rig = std::make_shared<RecordingFlex>();
  Page page(true);
  Store(page, kFlexBandPowerKey, kPower);
  page.Start(rig);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.band) + "/" + c.mode);
    rig->ClearCalls();
    // The log grows over all cases, so the lines present before the call are cut off and only its
    // own are compared.
    const auto before = page.AppLog().size();
    EXPECT_TRUE(page.Call("FlexApplyBandPower", {c.band, c.mode}));
    auto lines = page.AppLog();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(rig->Calls(), *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    EXPECT_EQ(lines, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }

  // The controller's failure comes back; the line was written before.
  rig->FailWith("flex: not connected");
  EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandPower", {"20m", "usb"})), "flex: not connected");
  // The line is written before the command is queued, so it tells what was asked for, not what the
  // radio accepted.
  EXPECT_EQ(page.AppLog().back(), "flex: 20M phone → TX power 100%");
}

TEST(FlexBandApply, AntennasOfTheBand) {
  struct Case {
    const char* band;
    std::vector<std::string> calls;
  };
  // Trimming only decides whether a name is blank; " ANT2" goes out with its space. Both 15M names
  // are blank, so nothing is called, and the lower-case 40m entry is never looked up.
  const Case cases[] = {
      {"20m", {"SetRXAntenna \"ANT1\"", "SetTXAntenna \" ANT2\""}},  // receive first, names as stored
      {" 40m ", {"SetTXAntenna \"XVTA\""}},
      {"15m", {}},
      {"80m", {}},
      {"", {}},
  };
  auto rig = std::make_shared<RecordingFlex>();
  Page page(true);
  Store(page, kFlexBandAntennasKey,
        R"({"20M":{"rx":"ANT1","tx":" ANT2"},"40M":{"rx":"","tx":"XVTA"},"15M":{"rx":" ","tx":""},"40m":{"rx":"NO"}})");
  page.Start(rig);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    rig->ClearCalls();
    EXPECT_TRUE(page.Call("FlexApplyBandAntenna", {c.band}));
    EXPECT_EQ(rig->Calls(), c.calls);
  }
  // The antenna calls' failures are dropped.
  rig->FailWith("flex: no receive slice");
  // Both antenna calls fail inside the queued command, and the operation still reports success.
  EXPECT_TRUE(page.Call("FlexApplyBandAntenna", {"20m"}));
  EXPECT_TRUE(page.AppLog().empty());
}

// Each apply with an entry hands the manager one command, also one that
// would send nothing, so it meets a full queue, rig control off or another
// make of radio; without a manager both succeed.
TEST(FlexBandApply, TheOneCommandMeetsTheQueue) {
  // The antenna entry has two blank names on purpose: it would send nothing, so an error from it
  // can come only from the queue or the manager.
  auto withTables = [](Page& page) {
    Store(page, kFlexBandAntennasKey, R"({"15M":{"rx":"","tx":""}})");
    Store(page, kFlexBandPowerKey, R"({"15M":{"phone":0,"cw":0,"digi":40}})");
  };
  {
    Page page(true);
    withTables(page);
    // There is no manager yet, so both return before they read a table, and the power line is not
    // logged either.
    EXPECT_TRUE(page.Call("FlexApplyBandAntenna", {"15m"}));
    EXPECT_TRUE(page.Call("FlexApplyBandPower", {"15m", "FT8"}));
    EXPECT_TRUE(page.AppLog().empty());
    // Now a manager exists but has no radio to drive, so a queued command is refused and the
    // refusal reaches the caller.
    page.Start(nullptr);
    EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandAntenna", {"15m"})), "cat not running");
    EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandPower", {"15m", "FT8"})), "cat not running");
    // One line only: power logs before it queues and so leaves a line despite the failure, while
    // the antenna operation logs nothing.
    EXPECT_EQ(page.AppLog(), (std::vector<std::string>{"flex: 15M digi → TX power 40%"}));
  }
  auto rig = std::make_shared<RecordingFlex>();
  Page page(true);
  withTables(page);
  page.Start(rig);
  {
    FullQueue full(page, *rig);
    ASSERT_EQ(full.callers.size(), 4u);
    // With the queue full even the blank antenna entry is refused, which shows that it takes a
    // place like any other command.
    EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandAntenna", {"15m"})), "cat busy");
    EXPECT_EQ(ErrorOf(page.Call("FlexApplyBandPower", {"15m", "FT8"})), "cat busy");
    // The held calls must be released before their results are collected; each of them then has to
    // succeed.
    rig->Release();
    for (auto& c : full.callers) EXPECT_TRUE(c.get());
  }
  // Nothing to send, but no failure either once the queue has room.
  EXPECT_TRUE(page.Call("FlexApplyBandAntenna", {"15m"}));
}

}  // namespace
}  // namespace karvex::cat
