/*
 * Tests the amplifier service from the page's side: operations are called by name through a table,
 * against a real settings database, pseudo-terminal or local socket peers and a scripted radio.
 * Station wires the service up and sends its background work to Tasks, so a test saves a list,
 * joins the tasks and then waits for clients to connect. Rig states travel from Radio through the
 * rig manager's poll thread into the band follow and are recorded for the test to wait on.
 * Teardown runs in a fixed order: the rig, the service, the tasks and last the database.
 */
#include "station/service/amps.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "station/link/line_server.h"
#include "station/link/test_peer.h"
#include "station/amp/spe/testing.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::station {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using devlink::testing::LineServer;
using devlink::testing::PtyPeer;
using karvex::testing::WaitUntil;
using spe::testing::FakeSPE;

// Background work of the tests (restarts, stops of old instances), each on a
// thread of its own, all joined before the fixture's store goes.
class Tasks {
 public:
  // Drains the queue before the members go, because a task still running may call Run, which needs
  // the mutex and the vector.
  ~Tasks() { Join(); }
  // May be called from inside a running task, since Join holds no lock while it waits.
  void Run(std::function<void()> work) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(work));
  }
  // Loops until a pass finds nothing. If a restart task queues a stop, the first pass joins the
  // restart, the second the stop, and the third finds the list empty and returns. Must not be
  // called from a task, which would wait for itself.
  void Join() {
    for (;;) {
      // Lives outside the locked block so that the threads are joined after the mutex is released;
      // joining under it would deadlock with a task that calls Run.
      std::vector<std::jthread> now;
      {
        std::lock_guard lock(mu_);
        now.swap(threads_);
      }
      if (now.empty()) return;
      now.clear();  // joins; a task may have queued more meanwhile
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

// A serial link that counts how many of its kind are open, so a test sees
// a client left polling outside the running set.
class CountedLink final : public platform::ByteLink {
 public:
  // Keeps a reference to the counter, so the counter must outlive the link.
  CountedLink(std::unique_ptr<platform::ByteLink> link, std::atomic<int>& live) : link_(std::move(link)), live_(live) {
    ++live_;
  }
  // The count falls when the object is destroyed, not on Close, so a closed link that somebody
  // still holds is counted.
  ~CountedLink() override { --live_; }
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return link_->Read(buf); }
  using ByteLink::Write;
  karvex::Status Write(std::span<const std::uint8_t> bytes) override { return link_->Write(bytes); }
  void SetReadTimeout(std::chrono::milliseconds t) override { link_->SetReadTimeout(t); }
  karvex::Status SetDTR(bool on) override { return link_->SetDTR(on); }
  karvex::Status SetRTS(bool on) override { return link_->SetRTS(on); }
  karvex::Status ResetInputBuffer() override { return link_->ResetInputBuffer(); }
  void Interrupt() override { link_->Interrupt(); }
  void Close() override { link_->Close(); }

 private:
  std::unique_ptr<platform::ByteLink> link_;
  std::atomic<int>& live_;
};

// A radio for rig control's poll thread whose frequency, mode and presence
// the test sets.
class Radio final : public cat::Backend {
 public:
  // Written by the test and read by the poll thread, hence atomic. While false, ReadState fails.
  std::atomic<bool> on{true};
  std::atomic<std::int64_t> hz{14'074'000};

  // The mode is a string and cannot be atomic, so it goes through the mutex that ReadState takes
  // too.
  void UseMode(std::string m) {
    std::lock_guard lock(mu_);
    mode_ = std::move(m);
  }
  karvex::Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "scripted"; }
  // Frequency and mode are read one after the other, not as a pair, so a state taken during a
  // change can hold the new mode with the old frequency.
  Result<cat::RigState> ReadState() override {
    if (!on) return Fail("radio: no answer");
    cat::RigState s;
    s.Connected = true;
    s.Backend = "scripted";
    s.FreqHz = hz;
    std::lock_guard lock(mu_);
    s.Mode = mode_;
    return s;
  }
  karvex::Status SetFrequency(std::int64_t) override { return {}; }
  karvex::Status SetMode(const std::string&) override { return {}; }
  karvex::Status SetPTT(bool) override { return {}; }

 private:
  std::mutex mu_;
  std::string mode_ = "USB";
};

// The amplifier list over a real settings database, its page operations in
// a table; rig control (when a test starts it) runs a scripted radio on its
// real poll thread and hands each state to the band follow.
struct Station {
  // Declared first and so destroyed last: the database file lives in this directory, and the
  // members below are built from the ones above them.
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  karvex::testing::LogLines log;
  std::atomic<int> liveSPELinks{0};
  // A clock that stands still unless a test moves it, which makes the ids generated from it
  // predictable.
  std::atomic<std::int64_t> seconds{1'700'000'000};
  Tasks tasks;

  std::shared_ptr<Radio> radio = std::make_shared<Radio>();
  // Guards the list below, which the poll thread appends to while the test searches it.
  std::mutex seenMu;
  std::vector<cat::RigState> seen;  // the states rig control handed over
  std::shared_ptr<cat::Manager> rig;

  std::shared_ptr<Amplifiers> amps;
  bridge::OperationTable table;

  // With withStore false the service is handed a null store, though the fixture still opens its
  // own.
  explicit Station(bool withStore = true) {
    store->SetProfile(1);
    // Both spawn and restart feed the same Tasks, so one Join covers rebuilds and the stops they
    // queue. The name given to restart is ignored: nothing is merged or serialised here, and
    // overlapping rebuilds really run side by side. The rig is looked up at each call, being null
    // until StartRig.
    Deps deps{
        .settings = [this, withStore] { return withStore ? store : nullptr; },
        .emit = [](const std::string&, const nlohmann::json&) {},
        .log = [this](const std::string& l) { log.Add(l); },
        .spawn = [this](std::function<void()> work) { tasks.Run(std::move(work)); },
        .restart = [this](const std::string&, std::function<void()> work) { tasks.Run(std::move(work)); },
        .rig = [this] { return rig; },
    };
    AmpOptions options;
    // Opens the real port and wraps it for counting. A failed open returns its error before a
    // CountedLink exists, so it never changes the count.
    options.spe.openSerial = [this](const std::string& device, const platform::SerialConfig& sc)
        -> Result<std::unique_ptr<platform::ByteLink>> {
      auto port = platform::SerialPort::Open(device, sc);
      if (!port) return std::unexpected(port.error());
      return std::make_unique<CountedLink>(std::move(*port), liveSPELinks);
    };
    // Short poll and retry intervals keep the waits in the tests brief.
    options.pgxl.timings.poll = 50ms;
    options.catemu.retryWait = 100ms;
    options.unixSeconds = [this] { return seconds.load(); };
    amps = std::make_shared<Amplifiers>(std::move(deps), std::move(options));
    amps->RegisterOperations(table);
  }
  // The rig stops first because its callback uses amps. The tasks are joined after amps is
  // released, to catch stops queued up to then, and before the database closes, since a rebuild
  // may still read settings.
  ~Station() {
    if (rig) rig->Stop();
    amps.reset();
    tasks.Join();
    handle->Close();
  }

  // Rig control on a 50 ms poll, its change callback feeding the band follow.
  void StartRig() {
    // The band follow is fed before the state is recorded. Once WaitHanded has seen a state, the
    // feed for it has already returned, and tests rely on this to check an emulator straight
    // afterwards.
    rig = std::make_shared<cat::Manager>([this](const cat::RigState& s) {
      amps->feedAmpBandFollow(s);
      std::lock_guard lock(seenMu);
      seen.push_back(s);
    });
    rig->SetPollInterval(50ms);
    rig->Start(radio);
  }
  // Waits until rig control has handed over a state that `ok` accepts.
  bool WaitHanded(const std::function<bool(const cat::RigState&)>& ok) {
    // Searches everything recorded so far, so an old state can satisfy it; call ForgetHanded first
    // when only a new one should count.
    return WaitUntil([&] {
      std::lock_guard lock(seenMu);
      return std::any_of(seen.begin(), seen.end(), ok);
    });
  }
  void ForgetHanded() {
    std::lock_guard lock(seenMu);
    seen.clear();
  }

  // A failed operation is recorded as a test failure and yields a null value, so the test carries
  // on.
  Json Call(const std::string& name, Json args = Json::array()) {
    auto got = table.Call(name, args);
    EXPECT_TRUE(got.has_value()) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // An unexpected success comes back as text too, so it differs from the wanted error and the
  // failure message shows what was returned.
  std::string CallError(const std::string& name, Json args = Json::array()) {
    auto got = table.Call(name, args);
    if (got) return "succeeded: " + got->dump();
    return got.error();
  }
  // Saves the list and waits until the rebuild it asked for has run.
  void Save(const Json& list) {
    // The outer array is the argument list and holds one argument, the amplifier list. Returning
    // means the rebuild is done, not that a client has connected; use WaitConnected for that.
    Call("SaveAmplifiers", Json::array({list}));
    tasks.Join();
  }
  // Gives null for an id without a status, for instance a disabled entry.
  Json StatusOf(const std::string& id) {
    for (const Json& s : Call("GetAmpStatuses")) {
      if (s["id"] == id) return s;
    }
    return Json();
  }
  // The kind is the status member of the client type, such as "spe" or "pgxl". It is looked for
  // first, because an entry without a running client lacks it.
  bool WaitConnected(const std::string& id, const char* kind) {
    return WaitUntil([&] {
      Json s = StatusOf(id);
      return s.contains(kind) && s[kind]["connected"] == true;
    });
  }
};

// Leaves out name and baud, which saving fills in.
Json SPEOnSerial(const std::string& id, const std::string& port) {
  return {{"id", id}, {"enabled", true}, {"type", "spe15"}, {"transport", "serial"}, {"com_port", port}};
}

// What the band-follow emulator answers the amplifier's poll `cmd` with.
std::string Ask(PtyPeer& amp, const std::string& cmd) {
  // An empty string stands for a failed write as well as for no complete frame within a second.
  if (!amp.Write(cmd)) return "";
  return amp.ReadUntil(';', 1s).value_or("");
}
// Asks again until the answer fits, since the emulator may not be up yet or may still hold the
// previous state.
bool WaitAnswer(PtyPeer& amp, const std::string& cmd, const std::string& want) {
  return WaitUntil([&] { return Ask(amp, cmd) == want; });
}

// ---- the list ------------------------------------------------------------------

TEST(AmpList, WhatIsStoredOrSeededFromTheOlderSettings) {
  // The stored pairs are written straight to the store, past the clean-up that SaveAmplifiers
  // does, so broken text can be tried.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    Json want;
  };
  // The one entry built from the older keys; only the enabled flag and the host come from the
  // case, the rest are defaults.
  const Json pgxl = {{"id", "amp-1"},       {"name", "PowerGenius XL"},
                     {"enabled", true},     {"type", "pgxl"},
                     {"transport", "tcp"},  {"host", "10.0.0.7"},
                     {"port", 9008},        {"com_port", ""},
                     {"baud", 115200},      {"freq_out", false},
                     {"freq_com_port", ""}, {"freq_baud", 0},
                     {"freq_broadcast_ms", 0}};
  // A stored "[]" counts as a list and wins over the older keys, while a missing or unreadable
  // list falls back to them.
  const std::vector<Case> cases{
      {"an empty list stays empty", {{"amps.json", "[]"}, {"pgxl.enabled", "1"}, {"pgxl.host", "10.0.0.7"}}, Json::array()},
      {"older settings at their defaults", {}, Json::array()},
      {"older entry enabled with a host", {{"pgxl.enabled", "1"}, {"pgxl.host", "10.0.0.7"}}, Json::array({pgxl})},
      {"a list that does not parse is seeded again",
       {{"amps.json", "{not json"}, {"pgxl.enabled", "1"}, {"pgxl.host", "10.0.0.7"}},
       Json::array({pgxl})},
      {"a list of the wrong shape is seeded again",
       {{"amps.json", R"([{"port":"many"}])"}, {"pgxl.enabled", "1"}, {"pgxl.host", "10.0.0.7"}},
       Json::array({pgxl})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so keys of one case cannot leak into the next.
    Station st;
    for (const auto& [key, value] : c.stored) ASSERT_TRUE(st.store->Set(key, value));
    EXPECT_EQ(st.Call("GetAmplifiers"), c.want);
    // Nothing seeded is written back.
    if (c.stored.empty()) EXPECT_EQ(st.store->Get("amps.json").value(), "");
  }
}

TEST(AmpList, SavingFillsTheBlanksOfEachEntry) {
  Station st;
  // Each entry leaves out or spoils something different: ids, names, a zero port, a transport its
  // type does not have, an unknown type, and an empty one.
  st.Save(Json::array({
      {{"type", "acom700"}, {"port", 0}},
      {{"type", "spe15"}, {"transport", "serial"}, {"port", 4001}},
      {{"id", "mine"}, {"type", "pgxl"}, {"transport", "serial"}, {"name", "Shack PG"}, {"baud", 57600}},
      {{"id", "odd"}, {"type", "xyz"}, {"port", 70000}},
      {{"id", "blank"}, {"type", ""}},
  }));
  Json got = st.Call("GetAmplifiers");
  ASSERT_EQ(got.size(), 5u);
  // An entry without an id gets the clock's seconds and its index in the list: 1700000000 and
  // position 0.
  EXPECT_EQ(got[0]["id"], "amp-1700000000-0");
  EXPECT_EQ(got[1]["id"], "amp-1700000000-1");
  EXPECT_EQ(got[0]["name"], "ACOM 700S");
  EXPECT_EQ(got[0]["baud"], 9600);
  EXPECT_EQ(got[0]["transport"], "tcp");
  // A port of 0 counts as blank and takes the default, while 4001 below is kept.
  EXPECT_EQ(got[0]["port"], 9008);
  EXPECT_EQ(got[1]["name"], "SPE 1.5K-FA");
  EXPECT_EQ(got[1]["transport"], "serial");
  EXPECT_EQ(got[1]["baud"], 115200);
  EXPECT_EQ(got[1]["port"], 4001);
  EXPECT_EQ(got[2]["transport"], "tcp");  // a PowerGenius is reached over the network only
  EXPECT_EQ(got[2]["name"], "Shack PG");
  EXPECT_EQ(got[2]["baud"], 57600);
  EXPECT_EQ(got[3]["name"], "xyz");
  // 70000 is above 65535, the highest TCP port, so the default replaces it.
  EXPECT_EQ(got[3]["port"], 9008);
  EXPECT_EQ(got[4]["type"], "pgxl");
  EXPECT_EQ(got[4]["name"], "PowerGenius XL");
  // Every member is stored, in the record's order.
  EXPECT_EQ(Json::parse(st.store->Get("amps.json").value())[0].size(), 13u);
}

TEST(AmpList, TypeLabels) {
  // An empty type is labelled as a PowerGenius, an unknown model with the spe prefix gets the bare
  // family name, and any other unknown type is its own label.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "PowerGenius XL"},    {"pgxl", "PowerGenius XL"}, {"spe13", "SPE 1.3K-FA"}, {"spe15", "SPE 1.5K-FA"},
      {"spe2k", "SPE 2K-FA"},    {"spe9", "SPE "},           {"acom600", "ACOM 600S"}, {"acom2020", "ACOM 2020S"},
      {"xyz", "xyz"},
  };
  for (const auto& [type, label] : cases) EXPECT_EQ(ampTypeLabel(type), label) << type;
}

TEST(AmpList, WithoutASettingsStore) {
  Station st(/*withStore=*/false);
  EXPECT_EQ(st.CallError("GetAmplifiers"), "db not initialized");
  EXPECT_EQ(st.CallError("SaveAmplifiers", Json::array({Json::array()})), "db not initialized");
  EXPECT_EQ(st.CallError("GetPGXLSettings"), "db not initialized");
  EXPECT_EQ(st.CallError("SavePGXLSettings", Json::array({Json::object()})), "db not initialized");
  // The status calls have no error to report without a store; they answer with empty values.
  EXPECT_EQ(st.Call("GetAmpStatuses"), Json::array());
  st.amps->startAmps();  // starts nothing, fails nothing
  EXPECT_EQ(st.Call("GetAmpBandFollowStatus"), Json::object());
}

TEST(AmpList, OlderSettingsAreReadAndWrittenAsTheirTableSays) {
  Station st;
  EXPECT_EQ(st.Call("GetPGXLSettings"), Json({{"enabled", false},
                                              {"type", "pgxl"},
                                              {"transport", "tcp"},
                                              {"host", ""},
                                              {"port", 9008},
                                              {"com_port", ""},
                                              {"baud", 115200}}));
  // Blank and out-of-range values are replaced on saving: port 0 becomes 9008, baud -5 becomes
  // 115200, and the spaces around the host and the serial port are trimmed.
  st.Call("SavePGXLSettings", Json::array({{{"enabled", true},
                                            {"type", ""},
                                            {"transport", ""},
                                            {"host", "  10.0.0.9 "},
                                            {"port", 0},
                                            {"com_port", " /dev/ttyUSB0 "},
                                            {"baud", -5}}}));
  st.tasks.Join();
  EXPECT_EQ(st.store->Get("pgxl.enabled").value(), "1");
  EXPECT_EQ(st.store->Get("pgxl.host").value(), "10.0.0.9");
  EXPECT_EQ(st.store->Get("pgxl.port").value(), "9008");
  EXPECT_EQ(st.store->Get("pgxl.type").value(), "pgxl");
  EXPECT_EQ(st.store->Get("pgxl.transport").value(), "tcp");
  EXPECT_EQ(st.store->Get("pgxl.com_port").value(), "/dev/ttyUSB0");
  EXPECT_EQ(st.store->Get("pgxl.baud").value(), "115200");
  // Stored values out of range read as the defaults.
  ASSERT_TRUE(st.store->Set("pgxl.port", "99999"));
  // Text that is not a number is treated like a number out of range.
  ASSERT_TRUE(st.store->Set("pgxl.baud", "fast"));
  Json got = st.Call("GetPGXLSettings");
  EXPECT_EQ(got["port"], 9008);
  EXPECT_EQ(got["baud"], 115200);
  // A fractional port from the page is refused, not truncated.
  EXPECT_NE(st.CallError("SavePGXLSettings", Json::array({{{"port", 90.5}}})).find("port"), std::string::npos);
}

// ---- running amplifiers and their operations -----------------------------------------

TEST(AmpOperations, EachTypeAnswersOnlyWhatItCan) {
  Station st;
  FakeSPE amp;
  LineServer pg;
  pg.SetGreeting("V1.2.3 PGXL\n");
  // Answers each command under its own sequence number. For "C7|status" the bar is at index 2, so
  // the text between the first character and the bar is "7" and the reply starts with "R7|0|".
  pg.SetHandler([](const std::string& line) {
    auto bar = line.find('|');
    std::string seq = line.substr(1, bar - 1);
    if (line.substr(bar + 1) == "status") return "R" + seq + "|0|state=IDLE fanmode=standard operate=0 temp=30\n";
    return "R" + seq + "|0|\n";
  });
  // Covers one client of each kind plus two entries without one: "idle" has a blank serial port,
  // and "off" is disabled, so it does not compete for the port it shares with "spe".
  st.Save(Json::array({
      SPEOnSerial("spe", amp.Path()),
      {{"id", "idle"}, {"enabled", true}, {"type", "spe13"}, {"transport", "serial"}, {"com_port", " "}},
      {{"id", "pg"}, {"enabled", true}, {"type", "pgxl"}, {"host", "127.0.0.1"}, {"port", pg.Port()}},
      {{"id", "acom"}, {"enabled", true}, {"type", "acom700"}, {"host", "127.0.0.1"}, {"port", 1}},
      {{"id", "off"}, {"enabled", false}, {"type", "spe2k"}, {"transport", "serial"}, {"com_port", amp.Path()}},
  }));

  // Disabled entries are left out; one that does not run has no status.
  Json statuses = st.Call("GetAmpStatuses");
  // Five entries are saved and one is disabled. The statuses keep the order of the list, which the
  // indexes below depend on.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[1], Json({{"id", "idle"}, {"name", "SPE 1.3K-FA"}, {"type", "spe13"}}));
  EXPECT_TRUE(statuses[0].contains("spe") && !statuses[0].contains("pgxl") && !statuses[0].contains("acom"));
  EXPECT_TRUE(statuses[2].contains("pgxl") && !statuses[2].contains("spe"));
  EXPECT_TRUE(statuses[3].contains("acom") && !statuses[3].contains("spe"));
  EXPECT_EQ(st.amps->ampInstByID("idle"), nullptr);

  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // Operate and power report an id without a client as not running. Power level and fan mode give
  // their feature message instead, even for an idle or unknown id.
  const std::vector<Case> refusals{
      {"AmpOperate", {"idle", true}, kAmpNotRunning},
      {"AmpOperate", {"nobody", true}, kAmpNotRunning},
      {"AmpPower", {"nobody", true}, kAmpNotRunning},
      {"AmpPower", {"pg", true}, "power on/off is not available for this amplifier"},
      {"AmpPower", {"pg", false}, "power on/off is not available for this amplifier"},
      {"AmpPowerLevel", {"acom", "M"}, "power level is an SPE feature"},
      {"AmpPowerLevel", {"pg", "M"}, "power level is an SPE feature"},
      {"AmpPowerLevel", {"idle", "M"}, "power level is an SPE feature"},
      {"AmpFanMode", {"spe", "CONTEST"}, "fan mode is a PowerGenius feature"},
      {"AmpFanMode", {"acom", "CONTEST"}, "fan mode is a PowerGenius feature"},
      {"AmpFanMode", {"nobody", "CONTEST"}, "fan mode is a PowerGenius feature"},
      // The clients' own refusals come through unchanged.
      {"AmpFanMode", {"pg", "LOUD"}, "powergenius: invalid fan mode \"LOUD\""},
      {"AmpPower", {"acom", true}, "power-on needs the serial DTR/RTS lines — not available over a network bridge"},
  };
  // These run before any wait for a connection, so the refusals must not depend on one.
  for (const Case& c : refusals) EXPECT_EQ(st.CallError(c.op, c.args), c.error) << c.op << " " << c.args.dump();

  // What each client can do reaches its amplifier.
  ASSERT_TRUE(st.WaitConnected("spe", "spe"));
  st.Call("AmpOperate", {"spe", true});
  EXPECT_TRUE(amp.WaitFor('\x0D', 1));
  ASSERT_TRUE(st.WaitConnected("pg", "pgxl"));
  st.Call("AmpOperate", {"pg", true});
  st.Call("AmpFanMode", {"pg", "contest"});
  // One line is a weak condition, as status polls count too; the wait below looks for the two
  // commands themselves.
  EXPECT_TRUE(pg.WaitLines(1));
  EXPECT_TRUE(WaitUntil([&] {
    auto lines = pg.Lines();
    // Compares the end of the line because a changing sequence number comes before the bar.
    bool operate = std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.ends_with("|operate=1"); });
    // The page sent "contest"; the client passes it on in capitals.
    bool fan = std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.ends_with("|setup fanmode=CONTEST"); });
    return operate && fan;
  }));
}

TEST(AmpOperations, TheOlderOperationsActOnTheFirstClientOfTheirType) {
  Station st;
  struct NoClient {
    const char* op;
    Json arg;
    const char* error;
  };
  const std::vector<NoClient> none{
      {"SPESetOperate", true, kSPENotConnected},        {"SPESetPower", true, kSPENotConnected},
      {"SPESetPowerLevel", "H", kSPENotConnected},      {"ACOMSetOperate", true, kACOMNotConnected},
      {"ACOMSetPower", false, kACOMNotConnected},       {"PGXLSetOperate", true, kPGXLNotConnected},
      {"PGXLSetFanMode", "CONTEST", kPGXLFanNotConnected},
  };
  // Nothing has been saved yet, so no client exists and each older operation gives its own type's
  // message.
  for (const NoClient& c : none) EXPECT_EQ(st.CallError(c.op, Json::array({c.arg})), c.error) << c.op;
  // Reading a status without a client is no error; it just says not connected.
  EXPECT_EQ(st.Call("GetSPEStatus")["connected"], false);
  EXPECT_EQ(st.Call("GetACOMStatus")["connected"], false);
  EXPECT_EQ(st.Call("GetPGXLStatus")["connected"], false);

  FakeSPE first, second;
  // The order matters: "a" comes first in the list and is the one the older operations should
  // pick.
  st.Save(Json::array({SPEOnSerial("a", first.Path()), SPEOnSerial("b", second.Path())}));
  ASSERT_TRUE(st.WaitConnected("a", "spe"));
  ASSERT_TRUE(st.WaitConnected("b", "spe"));
  st.Call("SPESetOperate", {true});
  EXPECT_TRUE(first.WaitFor('\x0D', 1));
  EXPECT_TRUE(WaitUntil([&] { return st.Call("GetSPEStatus")["operate"] == true; }));
  // The command must reach the first amplifier alone, although both are connected.
  EXPECT_EQ(second.Count('\x0D'), 0);
}

TEST(AmpOperations, OverlappingRebuildsLeaveOneClientPerEntry) {
  Station st;
  FakeSPE a, b;
  const Json list = Json::array({SPEOnSerial("a", a.Path()), SPEOnSerial("b", b.Path())});
  // Saves in quick succession: each asks for a rebuild on a task of its own.
  for (int i = 0; i < 6; ++i) st.Call("SaveAmplifiers", Json::array({list}));
  st.tasks.Join();
  ASSERT_TRUE(st.WaitConnected("a", "spe"));
  ASSERT_TRUE(st.WaitConnected("b", "spe"));
  // Every stopped client has let go of its port; the two running ones
  // keep theirs over the next polls.
  EXPECT_TRUE(WaitUntil([&] { return st.liveSPELinks.load() == 2; })) << st.liveSPELinks.load();
  // Three more requests show that the client of "a" is still polling, and the count is checked
  // again after them so that a link opened late would show.
  const int requests = a.Count(spe::testing::kRequest);
  EXPECT_TRUE(a.WaitFor(spe::testing::kRequest, requests + 3));
  EXPECT_EQ(st.liveSPELinks.load(), 2);
}

// ---- band follow ------------------------------------------------------------------

TEST(AmpBandFollow, TheRigReachesEveryEmulatorOnItsPollThread) {
  Station st;
  FakeSPE amp1, amp2;
  PtyPeer band1, band2;  // the amplifiers' band inputs, polling as an amplifier does
  // The rig runs before the list is saved, so its state is handed over while no emulator exists
  // yet. The emulators must then pick it up at their start.
  st.StartRig();
  ASSERT_TRUE(st.WaitHanded([](const cat::RigState& s) { return s.Connected && s.FreqHz == 14'074'000; }));

  Json one = SPEOnSerial("a", amp1.Path());
  one.update({{"name", "Left"}, {"freq_out", true}, {"freq_com_port", band1.Path()}, {"freq_baud", 0},
              {"freq_broadcast_ms", 0}});
  Json two = SPEOnSerial("b", amp2.Path());
  two.update({{"name", "Right"}, {"freq_out", true}, {"freq_com_port", band2.Path()}, {"freq_baud", 4800},
              {"freq_broadcast_ms", 500}});
  // Shares the serial port of "b"; only its blank band port matters here.
  Json three = SPEOnSerial("c", amp2.Path());
  three.update({{"freq_out", true}, {"freq_com_port", "  "}});  // no port: no emulator
  st.Save(Json::array({one, two, three}));

  // Started while the rig is connected: already at its frequency and mode,
  // with no rig change since.
  EXPECT_TRUE(WaitAnswer(band1, "FA;", "FA00014074000;"));
  EXPECT_TRUE(WaitAnswer(band2, "IF;", catemu::ifFrame(14'074'000, "USB")));
  // The log line shows the baud rate as configured, here 0. A count of one shows that the emulator
  // was started once.
  EXPECT_EQ(st.log.CountContaining("amp Left: band-follow on " + band1.Path() +
                                   " at 0 baud (Kenwood format, broadcast=0ms)"),
            1);
  EXPECT_EQ(st.log.CountContaining("amp Right: band-follow on " + band2.Path() +
                                   " at 4800 baud (Kenwood format, broadcast=500ms)"),
            1);
  Json follow = st.Call("GetAmpBandFollowStatus");
  // Three entries ask for band follow, but only the two with a port have an emulator.
  EXPECT_EQ(follow.size(), 2u);
  EXPECT_TRUE(follow.contains("a") && follow.contains("b"));

  // A new frequency and mode reach both.
  st.radio->UseMode("CW");
  // A poll between the two changes may see CW at the old frequency, so the checks below wait for
  // the IF frame that carries both new values.
  st.radio->hz = 7'012'000;
  EXPECT_TRUE(WaitAnswer(band1, "IF;", catemu::ifFrame(7'012'000, "CW")));
  EXPECT_TRUE(WaitAnswer(band2, "IF;", catemu::ifFrame(7'012'000, "CW")));

  // A silent rig, or one at 0 Hz, changes none.
  st.ForgetHanded();
  // The history was cleared just before, so the wait below is not met by a disconnected state from
  // earlier.
  st.radio->on = false;
  // A frequency not used before: if a failed read still moved the emulators, it would show in
  // their answers.
  st.radio->hz = 21'000'000;
  ASSERT_TRUE(st.WaitHanded([](const cat::RigState& s) { return !s.Connected; }));
  // One question is enough, because the state was fed before it was recorded. The frequency is
  // padded to eleven digits: 7012000 becomes 00007012000.
  EXPECT_EQ(Ask(band1, "FA;"), "FA00007012000;");
  // Set before the radio comes back on; the other way round, a poll in between could report 21 MHz
  // as a valid state.
  st.radio->hz = 0;
  st.radio->on = true;
  ASSERT_TRUE(st.WaitHanded([](const cat::RigState& s) { return s.Connected && s.FreqHz == 0; }));
  EXPECT_EQ(Ask(band1, "FA;"), "FA00007012000;");
  EXPECT_EQ(Ask(band2, "FA;"), "FA00007012000;");
}

}  // namespace
}  // namespace karvex::station
