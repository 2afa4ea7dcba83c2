/*
 * Drives the keyer service through its operation table, as the page does, and checks the answers,
 * the events and the effect on the keyer. The Keying fixture joins a real settings database to
 * recorded events and log lines. Serial-line tests run on a recording line control and virtual
 * time, so key lengths can be compared exactly; the WinKeyer test talks to a fake device and
 * compares bytes. Events can arrive from another thread, so tests wait for a number of them before
 * looking at the payloads.
 */
#include "audio/cw/keyer/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "platform/serial/recording_line_control.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "audio/cw/winkeyer/fake_winkeyer.h"
#include "audio/cw/winkeyer/virtual_keyer_clock.h"

namespace karvex::keyer {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using platform::testing::LineRecord;

// The keyer service over a real settings database, its page operations in
// a table, the events it sent and the lines it logged; the serial-line
// keyer's port is the recording line control.
struct Keying {
  // Declared first and so destroyed last: the directory outlives the database handle and the store
  // opened inside it.
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  // The serial keyer keys on virtual time, running free: a text is keyed at
  // once and every line change is stamped at its scheduled instant.
  std::shared_ptr<winkeyer::testing::VirtualKeyerClock> clock =
      std::make_shared<winkeyer::testing::VirtualKeyerClock>();
  // The record stamps each line change with the virtual clock, the same one the keyer gets, so
  // differences between stamps are scheduled times and not measured ones.
  std::shared_ptr<LineRecord> line = std::make_shared<LineRecord>([c = clock] { return c->Now(); });
  std::vector<std::string> opened;
  karvex::testing::LogLines log;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
  // Stands after the members its callbacks use (log, mu, cv, events), so it is destroyed before
  // them. The table follows because its entries point into the service.
  std::unique_ptr<Service> svc;
  bridge::OperationTable table;

  explicit Keying(bool start = true) {
    store->SetProfile(1);
    svc = std::make_unique<Service>(Service::Deps{
        .settings = [this] { return store; },
        .emit =
            [this](const std::string& name, const Json& payload) {
              // The lock and the notify pair with waitEvents, which may be sleeping in the test's
              // thread while the keyer reports from its own.
              std::lock_guard lock(mu);
              events.emplace_back(name, payload);
              cv.notify_all();
            },
        .log = [this](const std::string& l) { log.Add(l); },
        .openLine = [this](const std::string& port) -> Result<std::unique_ptr<winkeyer::lineCtl>> {
          opened.push_back(port);
          return std::unique_ptr<winkeyer::lineCtl>(new platform::testing::RecordingLineControl(line));
        },
        .keyerClock = clock,
    });
    svc->RegisterOperations(table);
    if (start) svc->Start();
  }
  ~Keying() {
    // Disconnect runs while the whole fixture is still alive, since it can send a last status
    // event. The trace switch is shared by the process, so it is reset here to keep one test from
    // changing the next.
    svc->Disconnect();
    winkeyer::SetTrace(false);
    handle->Close();
  }

  std::expected<Json, std::string> call(const std::string& name, const Json& args = Json::array()) {
    return table.Call(name, args);
  }
  Json ok(const std::string& name, const Json& args = Json::array()) {
    // A failed call is reported as a test failure but does not stop the test; the caller then gets
    // a null Json.
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // Changes settings as the page does: read the whole record, alter some members, save the whole
  // record. Members that `change` leaves alone are written back with the values just read.
  void save(const std::function<void(Json&)>& change) {
    Json s = ok("GetWinkeyerSettings");
    change(s);
    ok("SaveWinkeyerSettings", Json::array({s}));
  }
  // n counts all events of that name since the fixture was made, not since the last wait. The 20 s
  // are only an upper limit; false means that too few came.
  bool waitEvents(const std::string& name, std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                     [&](const auto& e) { return e.first == name; })) >= n;
    });
  }
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }
};

TEST(KeyerService, WithoutAManagerTheOperationsSaySo) {
  // Start is not called, so the operations are registered but there is no Manager behind them.
  Keying k(false);
  for (const auto& [name, args] : {std::pair{"WinkeyerConnect", Json::array()}, {"WinkeyerSend", Json::array({"CQ"})},
                                   {"WinkeyerStop", Json::array()}, {"WinkeyerBackspace", Json::array()},
                                   {"WinkeyerSetSpeed", Json::array({20})}}) {
    auto r = k.call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "winkeyer not initialized") << name;
  }
  EXPECT_TRUE(k.call("WinkeyerDisconnect"));
  auto status = k.table.Answer("GetWinkeyerStatus", Json::array());
  ASSERT_TRUE(status);
  // Answer gives the JSON text itself, so this also pins the order of the members and shows that
  // no error member is written.
  EXPECT_EQ(std::move(*status).Text(), R"({"connected":false,"busy":false,"wpm":0,"version":0,"port":""})");
}

TEST(KeyerService, TheFirstStatusHasNoErrorAndAFractionalSpeedIsRefused) {
  Keying k;
  auto status = k.table.Answer("GetWinkeyerStatus", Json::array());
  ASSERT_TRUE(status);
  EXPECT_EQ(std::move(*status).Text(), R"({"connected":false,"busy":false,"wpm":0,"version":0,"port":""})");
  // The operation takes a whole number, so 25.5 is refused when the argument is converted, before
  // the service is called.
  auto r = k.call("WinkeyerSetSpeed", Json::array({25.5}));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("not a whole number"));
  // Nothing is stored, so the port is the default empty one and the connection is refused for it.
  auto blank = k.call("WinkeyerConnect");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "winkeyer: no serial port selected");
  auto refused = k.call("SaveWinkeyerSettings", Json::array());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("argument 1 is required"));
}

TEST(KeyerService, TheTraceSwitch) {
  Keying k;
  EXPECT_EQ(k.ok("WinkeyerTraceEnabled"), false);
  k.ok("SetWinkeyerTrace", Json::array({true}));
  EXPECT_EQ(k.ok("WinkeyerTraceEnabled"), true);
  k.ok("SetWinkeyerTrace", Json::array({false}));
  EXPECT_EQ(k.ok("WinkeyerTraceEnabled"), false);
  // One line for two switches: turning the trace off adds none.
  EXPECT_THAT(k.log.Lines(),
              ::testing::ElementsAre("winkeyer: protocol trace ON — every byte to and from the keyer is logged"));
}

TEST(KeyerService, TheSerialEngineTakesSavedSettingsAtOnce) {
  Keying k;
  k.save([](Json& s) {
    s["engine"] = "serial";
    s["port"] = "ttyUSB9";
    s["use_ptt"] = true;
    s["tail_ms"] = 0;
    s["lead_in_ms"] = 0;
  });
  k.ok("WinkeyerConnect");
  EXPECT_THAT(k.opened, ::testing::ElementsAre("ttyUSB9"));
  ASSERT_TRUE(k.waitEvents("winkeyer:status", 1));
  EXPECT_EQ(k.payloads("winkeyer:status")[0],
            Json::parse(R"({"connected":true,"busy":false,"wpm":25,"version":0,"port":"ttyUSB9"})"));

  // A save moves the key line to RTS, inverted, and the speed to 40 at once.
  k.save([](Json& s) {
    s["cw_key_line"] = "rts";
    s["cw_invert"] = true;
    s["wpm"] = 40;
  });
  // Both lines stand high although nothing is being sent. The record is cleared afterwards, so the
  // changes examined below come from the sending alone.
  EXPECT_TRUE(k.line->Level("DTR"));
  EXPECT_TRUE(k.line->Level("RTS"));
  k.line->Clear();
  k.ok("WinkeyerSend", Json::array({"e"}));
  // The count of 3 includes the status from connecting, which was already waited for above.
  ASSERT_TRUE(k.waitEvents("winkeyer:status", 3));  // busy, then idle
  auto changes = k.line->Changes();
  // Key-down clears RTS (inverted); its length is 30 ms at 40 WPM.
  auto down = std::find_if(changes.begin(), changes.end(), [](auto& c) { return c.line == "RTS" && !c.on; });
  ASSERT_NE(down, changes.end());
  auto up = std::find_if(down, changes.end(), [](auto& c) { return c.line == "RTS" && c.on; });
  ASSERT_NE(up, changes.end());
  // "e" is a single dot, and a dot lasts 1200 / WPM milliseconds: 1200 / 40 = 30. At the 25 WPM in
  // force when connecting it would be 48, so this also proves that the saved speed was taken.
  EXPECT_EQ(up->at - down->at, 30ms);

  k.ok("WinkeyerDisconnect");
  EXPECT_TRUE(k.line->Closed());
  EXPECT_EQ(k.payloads("winkeyer:status").back(), Json::parse(R"({"connected":false,"busy":false,"wpm":0,"version":0,"port":""})"));
}

TEST(KeyerService, AWinKeyerKeepsItsSettingsUntilTheNextConnect) {
  // Declared before the fixture, so it still exists when the fixture's destructor disconnects from
  // it.
  winkeyer::testing::FakeWinKeyer device(31);
  Keying k;
  k.save([&](Json& s) { s["port"] = device.Path(); });
  k.ok("WinkeyerConnect");
  // The number of bytes that connecting sends with these settings. Waiting for all of them makes
  // it the offset at which later traffic begins.
  constexpr std::size_t kConnectBytes = 17;
  ASSERT_TRUE(device.WaitReceived(kConnectBytes));
  EXPECT_EQ(k.ok("GetWinkeyerStatus")["version"], 31);

  // The save writes nothing to the keyer: the next bytes are the speed's.
  k.save([](Json& s) {
    s["wpm"] = 40;
    s["sidetone_hz"] = 900;
  });
  EXPECT_EQ(k.ok("GetWinkeyerStatus")["wpm"], 25);
  k.ok("WinkeyerSetSpeed", Json::array({30}));
  ASSERT_TRUE(device.WaitReceived(kConnectBytes + 2));
  auto got = device.Received();
  // Any byte sent by the save would stand before 0x02 and break the comparison.
  EXPECT_EQ(Bytes(got.begin() + kConnectBytes, got.end()), (Bytes{0x02, 30}));

  // 0x41 is ASCII "A"; the echoed byte reaches the page as a one-character string.
  device.Send({0x41});
  ASSERT_TRUE(k.waitEvents("winkeyer:echo", 1));
  EXPECT_EQ(k.payloads("winkeyer:echo")[0], "A");
}

TEST(KeyerService, ListSerialPortsAnswersAList) {
  Keying k;
  // Only the shape is checked, because the ports differ from machine to machine.
  EXPECT_TRUE(k.ok("ListSerialPorts").is_array());
}

}  // namespace
}  // namespace karvex::keyer
