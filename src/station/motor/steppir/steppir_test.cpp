#include "station/motor/steppir/steppir.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "testsupport/fake_radio.h"
#include "testsupport/log_lines.h"
#include "testsupport/tcp_proxy.h"
#include "testsupport/testsupport.h"
#include "testsupport/threads.h"

namespace karvex::steppir {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using devlink::testing::FakeClock;
using karvex::testing::FakeRadio;
using karvex::testing::WaitUntil;

// A status frame as the controller sends it: a count of 10 Hz steps, the
// motor byte and the direction byte.
std::string StatusFrame(std::int32_t count, std::uint8_t motor = 0xFF, std::uint8_t dir = 0x00) {
  auto u = static_cast<std::uint32_t>(count);
  return std::string{'@',
                     'A',
                     static_cast<char>(u >> 24),
                     static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8),
                     static_cast<char>(u),
                     static_cast<char>(motor),
                     static_cast<char>(dir),
                     0,
                     0,
                     '\r'};
}
constexpr std::int32_t k14200 = 1'420'000;

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Transport Serial(const std::string& com) {
  Transport tr;
  tr.Mode = "serial";
  tr.COM = com;
  return tr;
}
Transport TCP(const std::string& host, int port) {
  Transport tr;
  tr.Mode = "tcp";
  tr.Host = host;
  tr.Port = port;
  return tr;
}
Status Reported(int kHz, int direction = 0, int moving = 0) {
  Status s;
  s.Connected = true;
  s.Frequency = kHz;
  s.Direction = direction;
  s.MotorsMoving = moving;
  return s;
}
FakeRadio::Options CRFrames() {
  FakeRadio::Options o;
  o.terminator = "\r";
  return o;
}

TEST(SteppirFrames, DecodesTheStatusFrame) {
  struct Case {
    const char* what;
    std::int32_t count;
    std::uint8_t motor, dir;
    int kHz, direction, moving;
  } cases[] = {
      {"00 15 AA E0", k14200, 0xFF, 0x00, 14200, 0, 0},
      {"90 Hz more reads the same kHz", k14200 + 9, 0xFF, 0x00, 14200, 0, 0},
      {"a negative count is cut toward zero", -10, 0xFF, 0x00, 0, 0, 0},
      {"direction 5F", k14200, 0xFF, 0x5F, 14200, 1, 0},
      {"direction 60", k14200, 0xFF, 0x60, 14200, 0, 0},
      {"direction 9F", k14200, 0xFF, 0x9F, 14200, 2, 0},
      {"direction A0", k14200, 0xFF, 0xA0, 14200, 0, 0},
      {"direction C0", k14200, 0xFF, 0xC0, 14200, 0, 0},
      {"motor 04 runs", k14200, 0x04, 0x00, 14200, 0, 1},
      {"motor 03 stands", k14200, 0x03, 0x00, 14200, 0, 0},
      {"motor 40 stands", k14200, 0x40, 0x00, 14200, 0, 0},
  };
  for (const auto& c : cases) {
    auto st = parseStatus(AsBytes(StatusFrame(c.count, c.motor, c.dir)));
    ASSERT_TRUE(st) << c.what;
    EXPECT_EQ(st->Frequency, c.kHz) << c.what;
    EXPECT_EQ(st->Direction, c.direction) << c.what;
    EXPECT_EQ(st->MotorsMoving, c.moving) << c.what;
    EXPECT_EQ(st->Band, 0);
  }
  EXPECT_EQ(parseStatus(Bytes{'@', 'A', 0}).error().text, "steppir: short status frame (3 bytes)");
}

TEST(SteppirFrames, BuildsTheSetFrames) {
  EXPECT_EQ(SetFrame(14200, 0, 'R'), (Bytes{0x40, 0x41, 0x00, 0x15, 0xAA, 0xE0, 0x00, 0x00, 0x52, 0x00, 0x0D}));
  EXPECT_EQ(SetFrame(14000, 0, 'S'), (Bytes{0x40, 0x41, 0x00, 0x15, 0x5C, 0xC0, 0x00, 0x00, 0x53, 0x00, 0x0D}));
  EXPECT_EQ(SetFrame(7050, 1, '1')[7], 0x40);
  EXPECT_EQ(SetFrame(7050, 2, '1')[7], 0x80);
  EXPECT_EQ(SetFrame(7050, 7, '1')[7], 0x00);
  EXPECT_EQ(ToJSON(Reported(14200, 2, 1)).dump(), R"({"connected":true,"frequency":14200,"band":0,"direction":2,"motors_moving":1})");
}

// A client on a controller played on a pseudo-terminal (or, through a serial
// bridge and a proxy, on TCP), with a clock the test steps.
class SteppirClient : public ::testing::Test {
 protected:
  SteppirClient() { radio.Answer("?A\r", StatusFrame(k14200)); }
  ~SteppirClient() override { client.reset(); }

  void Make(Transport tr) {
    client = std::make_unique<Client>(std::move(tr), Client::Options{clock, [this](std::string_view l) { log.Add(l); }});
    client->Start();
    poll = std::make_unique<devlink::testing::PollSteps>(*clock, 2s);
  }
  void MakeSerial() { Make(Serial(radio.Path())); }
  void MakeTCP() {
    bridge = std::make_unique<karvex::testing::SerialBridge>(radio.Path());
    proxy = std::make_unique<karvex::testing::TcpProxy>("127.0.0.1", bridge->port());
    Make(TCP("127.0.0.1", proxy->port()));
  }
  // Tick runs one poll and waits until the task is parked on the next.
  void Tick() { ASSERT_TRUE(poll->Tick()) << "poll did not end"; }
  void Jump(std::chrono::nanoseconds d) { ASSERT_TRUE(poll->Jump(d)) << "poll did not end"; }
  // Command runs a command, stepping over its pauses of 120 ms.
  // It returns once the controller has read the frames the command wrote,
  // so what it recorded can be checked at once.
  karvex::Status Command(std::function<karvex::Status()> fn, int frames) {
    const std::size_t before = SetFrames().size();
    auto f = std::async(std::launch::async, std::move(fn));
    auto done = [&] { return f.wait_for(0ms) == std::future_status::ready; };
    for (int i = 0; i < frames; ++i) {
      auto pause = clock->Now() + 120ms;
      EXPECT_TRUE(WaitUntil([&] { return done() || clock->HasSleeper(pause); }));
      if (done()) break;
      clock->StepTo(pause);
    }
    karvex::Status st = f.get();
    if (st) WaitUntil([&] { return SetFrames().size() >= before + static_cast<std::size_t>(frames); });
    return st;
  }
  Status Now() { return *client->GetStatus(); }
  std::vector<std::string> SetFrames() {
    std::vector<std::string> out;
    for (auto& r : radio.Requests())
      if (r != "?A\r") out.push_back(r);
    return out;
  }

  FakeRadio radio{CRFrames()};
  std::unique_ptr<karvex::testing::SerialBridge> bridge;
  std::unique_ptr<karvex::testing::TcpProxy> proxy;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;
  std::unique_ptr<devlink::testing::PollSteps> poll;
};

TEST_F(SteppirClient, PollsOverTheSerialPortAndLogsAFrameOnce) {
  MakeSerial();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(radio.Count("?A\r"), 0);  // nothing before the first period
  Tick();
  EXPECT_EQ(Now(), Reported(14200));
  Tick();
  Tick();
  EXPECT_EQ(radio.Count("?A\r"), 3);
  EXPECT_EQ(log.CountContaining("steppir: status ← 40 41 00 15 AA E0 FF 00 00 00 0D  (freq=14200 kHz dir=0 moving=0 "
                                "motorByte=0xFF dirByte=0x00)"),
            1);
  radio.Answer("?A\r", StatusFrame(2'110'000, 0x04, 0x40));
  Tick();
  EXPECT_EQ(Now(), Reported(21100, 1, 1));
  EXPECT_EQ(log.CountContaining("steppir: status ←"), 2);
}

TEST_F(SteppirClient, SetFrequencySendsBothFramesWithAPauseAfterEach) {
  MakeSerial();
  Tick();
  auto set = std::async(std::launch::async, [&] { return client->SetFrequency(14200, 0); });
  ASSERT_TRUE(radio.WaitFor(std::string("@A\x00\x15\xAA\xE0\x00\x00R\x00\r", 11), 1, 10s));
  // The '1' frame waits for the pause after the 'R' frame.
  const auto pauseEnd = clock->Now() + 120ms;
  ASSERT_TRUE(WaitUntil([&] { return clock->HasWaiter(pauseEnd); }));
  clock->Advance(119ms);
  const int looks = clock->SleepLooks(pauseEnd);
  ASSERT_TRUE(WaitUntil([&] { return clock->SleepLooks(pauseEnd) >= looks + 2; }));
  EXPECT_EQ(SetFrames().size(), 1u);
  ASSERT_TRUE(clock->StepBy(1ms));
  ASSERT_TRUE(radio.WaitFor(std::string("@A\x00\x15\xAA\xE0\x00\x00" "1\x00\r", 11), 1, 10s));
  EXPECT_EQ(set.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(clock->StepBy(120ms));
  ASSERT_TRUE(set.get());
  EXPECT_EQ(client->LastSetKHz(), 14200);
  EXPECT_EQ(log.CountContaining("steppir: → 40 41 00 15 AA E0 00 00 52 00 0D"), 1);
  EXPECT_EQ(log.CountContaining("steppir: → 40 41 00 15 AA E0 00 00 31 00 0D"), 1);
}

TEST_F(SteppirClient, RetractAndSetDirectionTakeTheBestFrequencyKnown) {
  MakeSerial();
  radio.Answer("?A\r", StatusFrame(0));
  Tick();
  // No frequency anywhere: the direction cannot be set, the retract uses 14 000 kHz.
  EXPECT_EQ(client->SetDirection(1).error().text, "steppir: no frequency known yet — cannot set direction");
  EXPECT_TRUE(SetFrames().empty());
  ASSERT_TRUE(Command([&] { return client->Retract(); }, 1));
  EXPECT_EQ(SetFrames().back(), std::string("@A\x00\x15\x5C\xC0\x00\x00S\x00\r", 11));

  // The reported frequency serves next, and a set one before it.
  radio.Answer("?A\r", StatusFrame(1'812'000));
  Tick();
  ASSERT_TRUE(Command([&] { return client->SetDirection(2); }, 2));
  EXPECT_EQ(SetFrames().back(), std::string("@A\x00\x1B\xA6\x20\x00\x80" "1\x00\r", 11));
  ASSERT_TRUE(Command([&] { return client->SetFrequency(7050, 0); }, 2));
  ASSERT_TRUE(Command([&] { return client->Retract(); }, 1));
  EXPECT_EQ(SetFrames().back(), std::string("@A\x00\x0A\xC1\xE8\x00\x00S\x00\r", 11));
  // The retract changes neither the last set frequency nor the hold.
  EXPECT_EQ(client->LastSetKHz(), 7050);
}

TEST_F(SteppirClient, MalformedAndStaleInputKeepsTheLinkAndTheLastStatus) {
  MakeSerial();
  Tick();
  Status good = Now();
  // '@' 'A', but no CR in byte 10; and more junk behind it for the drain.
  radio.Answer("?A\r", "@A\x01\x02\x03\x04\x05\x06\x07\x08Xjunkjunkjunk");
  Tick();
  EXPECT_EQ(Now(), good);
  EXPECT_EQ(log.CountContaining("steppir: ignoring malformed status frame 40 41 01 02 03 04 05 06 07 08 58"), 1);
  EXPECT_EQ(log.CountContaining("reconnecting"), 0);

  // Bytes the controller sends unasked (here behind a good reply) are
  // dropped before the next query.
  radio.Answer("?A\r", StatusFrame(1'410'000) + "@A\x05\x05");
  Tick();
  radio.Answer("?A\r", StatusFrame(1'410'000));
  Tick();
  EXPECT_EQ(Now().Frequency, 14100);
  EXPECT_EQ(log.CountContaining("steppir: discarded 4 stale byte(s) queued by the controller before polling"), 1);
  EXPECT_EQ(log.CountContaining("reconnecting"), 0);
}

TEST_F(SteppirClient, AControllerThatStopsAnsweringIsDroppedAndReopened) {
  MakeSerial();
  Tick();
  radio.Answer("?A\r", "");
  const int before = radio.Count("?A\r");
  auto at = poll->Next();
  ASSERT_TRUE(clock->StepTo(at));
  ASSERT_TRUE(clock->StepTo(at + 2s)) << "no read waits for its 2 s time-out";
  ASSERT_TRUE(poll->Late());
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("steppir: status query failed, reconnecting: read status: i/o timeout"), 1);
  radio.Answer("?A\r", StatusFrame(k14200));
  Tick();
  EXPECT_TRUE(Now().Connected);
}

TEST_F(SteppirClient, HoldsTheCommandedDirectionForAtMost45Seconds) {
  MakeSerial();
  Tick();  // reports direction 0
  ASSERT_TRUE(Command([&] { return client->SetFrequency(14200, 1); }, 2));
  Jump(40s);
  EXPECT_EQ(Now().Direction, 1);
  Jump(6s);
  EXPECT_EQ(Now().Direction, 0);
  EXPECT_EQ(log.CountContaining("steppir: controller never confirmed direction 1 (still reports 0) — dropping the hold"), 1);
  Tick();
  EXPECT_EQ(log.CountContaining("dropping the hold"), 1);

  // A report of the held direction ends the hold at once.
  ASSERT_TRUE(Command([&] { return client->SetDirection(2); }, 2));
  radio.Answer("?A\r", StatusFrame(k14200, 0xFF, 0x80));
  Tick();
  EXPECT_EQ(Now().Direction, 2);
  radio.Answer("?A\r", StatusFrame(k14200, 0xFF, 0x00));
  Tick();
  EXPECT_EQ(Now().Direction, 0);
}

TEST_F(SteppirClient, OverTCPADroppedLinkIsReopenedAndAFailedFrameEndsTheCommand) {
  MakeTCP();
  Tick();
  EXPECT_EQ(Now(), Reported(14200));
  proxy->ResetAll();
  Tick();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("steppir: status query failed, reconnecting: "), 1);
  Tick();
  EXPECT_TRUE(Now().Connected);

  // The link breaks under a command: its 'R' frame fails, no '1' frame goes
  // out, no hold starts, and the last status stays until the next poll.
  proxy->ResetAll();
  ASSERT_TRUE(WaitUntil([&] { return proxy->OpenConnections() == 0; }));
  auto st = karvex::Status{};
  for (int i = 0; i < 50 && st; ++i) {
    // The reset may take a moment to reach the client's socket.
    st = Command([&] { return client->SetFrequency(7050, 1); }, 2);
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(client->LastSetKHz(), 0);
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(Now().Direction, 0);
  EXPECT_EQ(log.CountContaining("steppir: → 40 41 00 0A C1 E8 00 40 31"), 0);
  EXPECT_EQ(client->SetFrequency(7050, 1).error().text, "steppir: not connected");
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(Now().Direction, 0);
}

TEST_F(SteppirClient, WithoutAPortOrHostItStaysDisconnectedQuietly) {
  for (Transport tr : {Serial(""), TCP("", 0)}) {
    log.Take();
    clock = std::make_shared<FakeClock>();
    Make(tr);
    Tick();
    Tick();
    EXPECT_EQ(Now(), Status{});
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(client->Retract().error().text, "steppir: not connected");
  }
}

TEST_F(SteppirClient, APortThatCannotBeOpenedIsLoggedOncePerStreak) {
  karvex::testing::TempDir dir;
  const std::string missing = (dir / "steppir-port").string();
  Make(Serial(missing));
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(Now(), Status{});
  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("steppir: cannot open " + missing + ": ")) << lines[0];

  // The port appears: the streak ends without a word.
  std::filesystem::create_symlink(radio.Path(), missing);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(log.CountContaining("cannot open"), 0);
}

TEST_F(SteppirClient, StopDropsTheLinkAndOpensNoMore) {
  MakeSerial();
  Tick();
  radio.Answer("?A\r", "");
  const int before = radio.Count("?A\r");
  auto at = poll->Next();
  ASSERT_TRUE(clock->StepTo(at));
  ASSERT_TRUE(WaitUntil([&] { return clock->HasWaiter(at + 2s); }));
  // The query of this poll is on its way; the radio may not have read it yet.
  ASSERT_TRUE(WaitUntil([&] { return radio.Count("?A\r") > before; }));
  client->Stop();  // while a status read waits
  // The poll task ends without waiting out the read: once it is gone, no
  // time that passes can bring another query.
  ASSERT_TRUE(WaitUntil([&] { return karvex::testing::Ended(clock->SleptOn()); }));
  const int polls = radio.Count("?A\r");
  clock->Advance(10s);
  EXPECT_EQ(radio.Count("?A\r"), polls);
  EXPECT_EQ(client->Retract().error().text, "steppir: not connected");
}

// The poll period and the pause between the frames on the real clock, once.
TEST(SteppirRealTime, FirstPollsAfterTwoSecondsAndPausesAfterEachFrame) {
  FakeRadio radio{CRFrames()};
  radio.Answer("?A\r", StatusFrame(k14200));
  auto clock = std::make_shared<devlink::testing::NotingClock>();
  Client client(Serial(radio.Path()), Client::Options{clock, [](std::string_view) {}});
  client.Start();
  ASSERT_TRUE(WaitUntil([&] { return client.GetStatus()->Connected; }));
  EXPECT_EQ(clock->SleepsOf(2s), 1) << "the first poll a period after the start";
  ASSERT_TRUE(client.SetFrequency(14200, 2));
  EXPECT_EQ(clock->SleepsOf(120ms), 2) << "a pause after each of the two frames";
}

}  // namespace
}  // namespace karvex::steppir
