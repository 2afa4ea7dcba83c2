#include "rig/cat/tci.h"

#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_tci.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::BlackHoleListener;
using karvex::testing::FakeTCIServer;
using testing::LogCapture;
using testing::WaitUntil;

// A driver connected to the fake radio.
struct Radio {
  FakeTCIServer server;
  std::unique_ptr<TCI> driver;

  explicit Radio(bool spots = false, const std::string& digital = "FT8") {
    driver = NewTCI(" 127.0.0.1 ", server.Port(), digital, spots);
    auto st = driver->Connect();
    EXPECT_TRUE(st) << st.error().text;
    EXPECT_TRUE(server.WaitConnections(1));
  }
  // Notify sends one message and waits until the driver has applied it: a
  // device name sent after it marks the point.
  void Notify(const std::string& message) {
    static int n = 0;
    std::string mark = "mark" + std::to_string(++n);
    server.Send(message);
    server.Send("device:" + mark + ";");
    ASSERT_TRUE(WaitUntil([&] {
      auto s = driver->ReadState();
      return s && s->Rig == mark;
    }));
  }
  RigState Read() {
    auto s = driver->ReadState();
    EXPECT_TRUE(s) << s.error().text;
    return s.value_or(RigState{});
  }
};

TEST(TCI, NewTCIFillsTheDefaults) {
  struct Case {
    std::string host;
    int port;
    std::string url;
  } cases[] = {{" radio.local ", 0, "ws://radio.local:40001"},
               {"10.0.0.5", 70000, "ws://10.0.0.5:40001"},
               {"10.0.0.5", 50001, "ws://10.0.0.5:50001"},
               {"::1", -3, "ws://[::1]:40001"}};
  for (const auto& c : cases) EXPECT_EQ(NewTCI(c.host, c.port, "ft8", false)->URL(), c.url);
  EXPECT_EQ(NewTCI("h", 1, "", false)->Name(), "tci");

  BlackHoleListener hole;
  auto d = NewTCI("  ", hole.Port(), "", false);
  auto st = d->Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "tci: no host configured");
  std::this_thread::sleep_for(50ms);  // a dial, had there been one, would have reached the listener
  EXPECT_EQ(hole.Accepted(), 0);
  EXPECT_FALSE(d->ReadState());
}

TEST(TCI, OneMessageOfSeveralNotificationsMakesTheRadioReady) {
  LogCapture log;
  Radio r;
  auto s = r.driver->ReadState();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Connected);  // reached, not running yet

  r.Notify("vfo:0,0,14074000;modulation:0,USB;ready;");
  s = r.Read();
  EXPECT_TRUE(s->Connected);
  EXPECT_EQ(s->FreqHz, 14074000);
  EXPECT_EQ(s->Mode, "SSB");
  EXPECT_EQ(s->Band, "20m");
  EXPECT_FALSE(s->Split);
  EXPECT_EQ(log.Count(fmt::format("cat: TCI: connected to ws://127.0.0.1:{}", r.server.Port())), 1);
  EXPECT_EQ(log.Count("cat: TCI: state tx=14074000 rx=0 split=false mode=SSB"), 1);
  r.Read();
  r.Notify("device:x;");
  EXPECT_EQ(log.CountContaining("TCI: state "), 1);  // only when a value changes
}

TEST(TCI, NotificationsThatChangeNothing) {
  struct Case {
    const char* message;
    bool wantReady;
    std::int64_t wantFreq;
  } cases[] = {
      {"vfo:1,0,7074000;", false, 0},
      {"vfo:0,0,0;", false, 0},
      {"vfo:0,0,abc;", false, 0},
      {"vfo:0,0,7074000.5;", false, 0},
      {"vfo:0,0;", false, 0},
      {"vfo:0,2,7074000;", true, 0},
      {"VFO:0,0,7074000;", true, 7074000},
      {" vfo : 0 , 0 , 7074000 ;", false, 0},  // the name is not trimmed of inner blanks
      {"vfo:0, 0 , 7074000 ;", true, 7074000},
      {"start;", true, 0},
      {"unknown:1,2;;;", false, 0},
  };
  for (const auto& c : cases) {
    Radio r;
    r.Notify(c.message);
    auto s = r.Read();
    EXPECT_EQ(s.Connected, c.wantReady) << c.message;
    EXPECT_EQ(s.FreqHz, c.wantFreq) << c.message;
  }
}

TEST(TCI, SplitNeedsTheLowerCaseFlagAndVFOB) {
  struct Case {
    const char* message;
    bool split;
    std::int64_t tx, rx;
  } cases[] = {
      {"vfo:0,0,14074000;vfo:0,1,14076000;split_enable:0,true;", true, 14076000, 14074000},
      {"vfo:0,0,14074000;split_enable:0,true;", false, 14074000, 0},
      {"vfo:0,0,14074000;vfo:0,1,14076000;split_enable:0,TRUE;", false, 14074000, 0},
      {"vfo:0,0,14074000;vfo:0,1,14076000;split_enable:1,true;", false, 14074000, 0},
      {"vfo:0,0,14074000;vfo:0,1,14076000;split_enable:0,true;split_enable:0,false;", false, 14074000, 0},
  };
  for (const auto& c : cases) {
    Radio r;
    r.Notify(c.message);
    auto s = r.Read();
    EXPECT_EQ(s.Split, c.split) << c.message;
    EXPECT_EQ(s.FreqHz, c.tx) << c.message;
    EXPECT_EQ(s.RxFreqHz, c.rx) << c.message;
  }
}

TEST(TCI, ModulationsReadAsLogbookModes) {
  struct Case {
    std::string modulation, digital, want;
  } cases[] = {
      {"digu", "ft4", "FT4"}, {"DIGL", "", "DATA"},  {"drm", "ft8", "DIGITALVOICE"}, {"sam", "", "AM"},
      {"wfm", "", "FM"},      {"dsb", "", "SSB"},    {"cw", "", "CW"},               {"spec", "", "SPEC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto d = NewTCI("h", 1, c.digital, false);
    EXPECT_EQ(d->tciModeToADIF(c.modulation), c.want) << c.modulation << "/" << c.digital;
  }
  Radio r(false, " ft4 ");
  r.Notify("vfo:0,0,14080000;modulation:0,digu;");
  EXPECT_EQ(r.Read().Mode, "FT4");
}

TEST(TCI, CommandsGoOutAsSingleMessages) {
  struct Case {
    const char* name;
    std::int64_t freqA;  // reported by the radio first
    std::function<Status(TCI&)> call;
    std::string want;  // empty: nothing sent
  } cases[] = {
      {"SSB low", 7074000, [](TCI& t) { return t.SetMode("SSB"); }, "modulation:0,lsb;"},
      {"SSB no freq", 0, [](TCI& t) { return t.SetMode("SSB"); }, "modulation:0,usb;"},
      {"USB low", 7074000, [](TCI& t) { return t.SetMode("USB"); }, "modulation:0,lsb;"},
      {"LSB high", 14074000, [](TCI& t) { return t.SetMode("lsb"); }, "modulation:0,usb;"},
      {"FT8", 14074000, [](TCI& t) { return t.SetMode("FT8"); }, "modulation:0,digu;"},
      {"RTTY", 14074000, [](TCI& t) { return t.SetMode("RTTY"); }, "modulation:0,digl;"},
      {"CW-R", 14074000, [](TCI& t) { return t.SetMode(" cw-r "); }, "modulation:0,cw;"},
      {"NFM", 14074000, [](TCI& t) { return t.SetMode("NFM"); }, "modulation:0,nfm;"},
      {"empty", 14074000, [](TCI& t) { return t.SetMode(""); }, ""},
      {"frequency", 0, [](TCI& t) { return t.SetFrequency(14074000); }, "vfo:0,0,14074000;"},
      {"ptt on", 0, [](TCI& t) { return t.SetPTT(true); }, "trx:0,true;"},
      {"ptt off", 0, [](TCI& t) { return t.SetPTT(false); }, "trx:0,false;"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Radio r;
    if (c.freqA) r.Notify(fmt::format("vfo:0,0,{};", c.freqA));
    auto st = c.call(*r.driver);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text;
    // A closing ping shows that nothing else went before it.
    ASSERT_TRUE(r.driver->SetFrequency(1));
    ASSERT_TRUE(r.server.WaitReceived(c.want.empty() ? 1 : 2)) << c.name;
    std::vector<std::string> want;
    if (!c.want.empty()) want.push_back(c.want);
    want.push_back("vfo:0,0,1;");
    EXPECT_EQ(r.server.Received(), want) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(log.Count("cat: TCI: → " + c.want), 1) << c.name;
    }
  }
}

TEST(TCI, SpotsGoOutOnlyWhenOnAndWithSafeFields) {
  struct Case {
    const char* name;
    bool spotsOn;
    SpotInfo spot;
    std::string want;  // empty: nothing sent
  } cases[] = {
      {"default colour, separators in the comment", true, {14074000, "CALL", "FT8", "", "a,b;c", 0},
       "spot:CALL,ft8,14074000,0xFFFFA500,a b c;"},
      {"colour without #", true, {7030000, " DL1ABC ", " CW ", "FF00FF00", "599", 60},
       "spot:DL1ABC,cw,7030000,0xFF00FF00,599;"},
      {"colour with #", true, {7030000, "DL1ABC", "", " #FF112233 ", "", 0}, "spot:DL1ABC,,7030000,0xFF112233,;"},
      {"spots off", false, {14074000, "CALL", "FT8", "", "", 0}, ""},
      {"empty call", true, {14074000, "  ", "FT8", "", "", 0}, ""},
      {"no frequency", true, {0, "CALL", "FT8", "", "", 0}, ""},
      {"a command hidden in the call", true, {14074000, "X;trx:0,true", "FT8", "", "", 0}, ""},
      {"a command hidden in the mode", true, {14074000, "CALL", "ft8;trx:0,true", "", "", 0}, ""},
  };
  for (const auto& c : cases) {
    Radio r(c.spotsOn);
    std::vector<std::string> want;
    if (c.spotsOn) want.push_back("spot_clear;");  // the first thing after a connect
    ASSERT_TRUE(r.driver->SendSpot(c.spot)) << c.name;
    ASSERT_TRUE(r.driver->SetFrequency(1));
    if (!c.want.empty()) want.push_back(c.want);
    want.push_back("vfo:0,0,1;");
    ASSERT_TRUE(r.server.WaitReceived(want.size())) << c.name;
    EXPECT_EQ(r.server.Received(), want) << c.name;
  }
}

TEST(TCI, StopAndServerCloseAndDisconnect) {
  LogCapture log;
  Radio r;
  // The device name is kept as the radio sent it, trimmed; the page shows
  // it as text.
  r.server.Send("vfo:0,0,14074000;stop;device:SunSDR2 <b>DX</b>;");
  ASSERT_TRUE(WaitUntil([&] { return r.Read().Rig == "SunSDR2 <b>DX</b>"; }));
  EXPECT_FALSE(r.Read().Connected);
  r.server.Send("ready;device:  SunSDR2 DX, 2 ;");
  ASSERT_TRUE(WaitUntil([&] { return r.Read().Rig == "SunSDR2 DX, 2"; }));
  EXPECT_TRUE(r.Read().Connected);

  r.server.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return log.Count("cat: TCI: reader ended") == 1; }));
  auto gone = r.driver->ReadState();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "tci: not connected");
  auto st = r.driver->SetPTT(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "tci: not connected");

  // Reconnecting keeps what the radio told before.
  ASSERT_TRUE(r.driver->Connect());
  ASSERT_TRUE(r.server.WaitConnections(2));
  r.Notify("ready;");
  EXPECT_EQ(r.Read().FreqHz, 14074000);

  r.driver->Disconnect();
  ASSERT_TRUE(r.server.WaitClientClosed());
  EXPECT_EQ(r.server.ClientCloseCode(), 1000);
  r.driver->Disconnect();  // again: nothing to do, no failure
  EXPECT_FALSE(r.driver->ReadState());
}

TEST(TCI, InterruptEndsADialAtOnce) {
  BlackHoleListener hole;
  auto d = NewTCI("127.0.0.1", hole.Port(), "", false);
  d->SetTimeouts(20s, 3s);
  std::jthread stopper([&] {
    WaitUntil([&] { return hole.Accepted() == 1; });
    d->Interrupt();
  });
  auto st = d->Connect();
  ASSERT_FALSE(st);
  // Ended by the interrupt, not by the 20 s dial limit.
  EXPECT_EQ(st.error().text, fmt::format("tci: connect ws://127.0.0.1:{}: interrupted", hole.Port()));

  // A handshake that never comes ends at the dial limit.
  d->SetTimeouts(100ms, 3s);
  st = d->Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, fmt::format("tci: connect ws://127.0.0.1:{}: i/o timeout", hole.Port()));
}

TEST(TCI, AWriteThatCannotFinishFailsAndIsLogged) {
  LogCapture log;
  Radio r(true);
  ASSERT_TRUE(r.server.WaitReceived(1));
  r.driver->SetTimeouts(5s, 100ms);
  // The server's read already waiting takes one more message, then it
  // stops reading.
  r.server.Stall();
  ASSERT_TRUE(r.driver->SetFrequency(1));
  ASSERT_TRUE(r.server.WaitReceived(2));
  // More than the socket buffers hold, so the write waits on the stalled
  // server until its deadline.
  SpotInfo big{14074000, "CALL", "FT8", "", std::string(64 << 20, 'x'), 0};
  auto st = r.driver->SendSpot(big);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "i/o timeout");
  EXPECT_EQ(log.CountContaining("cat: TCI: send \"spot:CALL,ft8,14074000,0xFFFFA500,xxx"), 1);
  const std::size_t sent = std::string("spot:CALL,ft8,14074000,0xFFFFA500,;").size() + big.Comment.size();
  EXPECT_EQ(log.CountContaining(fmt::format("… ({} bytes) failed: i/o timeout", sent)), 1);
  r.server.Resume();
  // The broken link is noticed by the reader; later reads say so.
  ASSERT_TRUE(WaitUntil([&] { return !r.driver->ReadState(); }));
}

// Through the manager: its stop interrupts a dial that would otherwise hang,
// and spots reach the radio from any thread without waiting.
TEST(TCIManager, SpotsFromTheManagerAndAFullQueueDropsWithoutWaiting) {
  FakeTCIServer server;
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  auto driver = NewTCI("127.0.0.1", server.Port(), "FT8", true);
  TCI* tci = driver.get();
  m.Start(std::move(driver));
  ASSERT_TRUE(server.WaitConnections(1));
  server.Send("vfo:0,0,14074000;modulation:0,usb;ready;");
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }));
  EXPECT_EQ(m.State().Band, "20m");
  EXPECT_EQ(m.State().Backend, "tci");

  m.SendSpot({14074000, "K1ABC", "FT8", "", "cq", 0});
  ASSERT_TRUE(server.WaitReceived(2));
  EXPECT_EQ(server.Received()[1], "spot:K1ABC,ft8,14074000,0xFFFFA500,cq;");

  // A stalled radio holds the poll thread in one write; spots offered
  // meanwhile return at once and the overflow is dropped. The write limit
  // is far beyond the test, so a spot that waited for the write would
  // return only after the write had failed.
  LogCapture log;
  tci->SetTimeouts(5s, 60s);
  server.Stall();
  m.SendSpot({14074000, "K2ABC", "FT8", "", "", 0});
  ASSERT_TRUE(server.WaitReceived(3));
  m.SendSpot({14074000, "BIG", "FT8", "", std::string(64 << 20, 'x'), 0});
  for (int i = 0; i < 10; ++i) m.SendSpot({14074000, fmt::format("Q{}", i), "FT8", "", "", 0});
  EXPECT_EQ(log.CountContaining("failed: i/o timeout"), 0);
  EXPECT_TRUE(m.State().Connected);
  server.Resume();
  m.Stop();
}

TEST(TCIManager, StopInterruptsADialToARadioThatNeverAnswers) {
  LogCapture log;
  BlackHoleListener hole;
  Manager m(nullptr);
  m.Start(NewTCI("127.0.0.1", hole.Port(), "", false));
  ASSERT_TRUE(WaitUntil([&] { return hole.Accepted() == 1; }));
  m.Stop();
  // The dial ended because of the stop (not at its 5 s limit), and the stop
  // waited for the thread rather than giving up on it.
  EXPECT_EQ(log.Count(fmt::format("cat: tci connect failed: tci: connect ws://127.0.0.1:{}: interrupted", hole.Port())),
            1)
      << log.CountContaining("connect failed");
  EXPECT_EQ(log.CountContaining("did not stop within"), 0);
}

}  // namespace
}  // namespace karvex::cat
