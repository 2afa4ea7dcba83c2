#include <future>
#include <string>

#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "testsupport/threads.h"
#include "station/motor/ultrabeam/fake_ultrabeam.h"
#include "station/motor/ultrabeam/ultrabeam.h"

namespace karvex::ultrabeam {
namespace {

using namespace std::chrono_literals;
using devlink::testing::FakeClock;
using karvex::testing::WaitUntil;
using testing::FakeUltrabeam;

constexpr std::uint8_t kStatus = 1, kRetract = 2, kSetFreq = 3, kRead = 9, kProgress = 10, kSetElement = 12;

// A client on a fake controller with a clock the test steps. Tick runs one
// poll: it steps the clock to the poll's time and waits until the task is
// parked on the next one.
class UltrabeamClient : public ::testing::Test {
 protected:
  UltrabeamClient() {
    client = std::make_unique<Client>("127.0.0.1", peer.port(),
                                      Client::Options{clock, [this](std::string_view l) { log.Add(l); }});
    client->Start();
    poll = std::make_unique<devlink::testing::PollSteps>(*clock, 2s);
  }
  ~UltrabeamClient() override { client.reset(); }

  void Tick() { ASSERT_TRUE(poll->Tick()) << "poll did not end"; }
  // TickIntoTimeout runs a poll whose status reply never comes: the read
  // waits out its 4 s deadline, and the next poll falls 6 s after this one.
  void TickIntoTimeout() {
    auto at = poll->Next();
    ASSERT_TRUE(clock->StepTo(at));
    ASSERT_TRUE(clock->StepTo(at + 4s)) << "no read waits for its deadline";
    ASSERT_TRUE(poll->Late()) << "poll did not end";
  }
  Status Now() { return *client->GetStatus(); }

  FakeUltrabeam peer;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;
  std::unique_ptr<devlink::testing::PollSteps> poll;
};

TEST_F(UltrabeamClient, FirstConnectsWithTheFirstPollAndPublishesTheStatus) {
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(peer.Connections(), 0);
  Tick();
  Status s = Now();
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.Frequency, 14200);
  EXPECT_EQ(s.Band, 5);
  EXPECT_EQ(s.FirmwareMajor, 2);
  EXPECT_EQ(s.FirmwareMinor, 3);
  EXPECT_EQ(s.FreqMin, 6);
  EXPECT_EQ(s.FreqMax, 54);
  EXPECT_TRUE(s.ElementLengths.empty());
  auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Ultrabeam: Not connected, attempting connection...");
  EXPECT_EQ(lines[1], "Ultrabeam: Connected to 127.0.0.1:" + std::to_string(peer.port()));
  Tick();
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(peer.Count(kStatus), 2);
}

TEST_F(UltrabeamClient, AddsTheMoveProgressOnlyWhileTheMotorsRun) {
  auto st = peer.GetState();
  st.motorsMoving = 2;
  st.progressTotal = 300;
  st.progressCurrent = 120;
  peer.SetState(st);
  Tick();
  EXPECT_EQ(Now().ProgressTotal, 300);
  EXPECT_EQ(Now().ProgressCurrent, 120);
  EXPECT_EQ(peer.Count(kProgress), 1);

  // A refused progress query leaves both at 0 and the link up.
  peer.ResultCode(kProgress, 3);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(Now().ProgressTotal, 0);
  EXPECT_EQ(Now().ProgressCurrent, 0);

  // Still motors: 0 whatever the controller's last progress said, and not asked.
  peer.ResultCode(kProgress, 0);
  st.motorsMoving = 0;
  peer.SetState(st);
  Tick();
  EXPECT_EQ(Now().ProgressTotal, 0);
  EXPECT_EQ(Now().ProgressCurrent, 0);
  EXPECT_EQ(peer.Count(kProgress), 2);
}

TEST_F(UltrabeamClient, TwoStatusTimeoutsKeepTheLinkAndTheThirdDropsIt) {
  Tick();
  Status before = Now();
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Silent);
  TickIntoTimeout();
  TickIntoTimeout();
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(log.CountContaining("Ultrabeam: status timeout (1/3), keeping link: failed to read: i/o timeout"), 1);
  EXPECT_EQ(log.CountContaining("Ultrabeam: status timeout (2/3), keeping link: failed to read: i/o timeout"), 1);
  TickIntoTimeout();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("Ultrabeam: Failed to query status, reconnecting: failed to read: i/o timeout"), 1);

  // The next poll connects again; the count starts afresh.
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Answer);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(peer.Connections(), 2);
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Silent);
  TickIntoTimeout();
  EXPECT_EQ(log.CountContaining("status timeout (1/3)"), 2);
  EXPECT_TRUE(Now().Connected);
}

// A good status between two time-outs resets the count.
TEST_F(UltrabeamClient, AGoodStatusResetsTheTimeoutCount) {
  Tick();
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Silent);
  TickIntoTimeout();
  TickIntoTimeout();
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Answer);
  Tick();
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Silent);
  TickIntoTimeout();
  TickIntoTimeout();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(log.CountContaining("reconnecting"), 0);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(UltrabeamClient, AnUnusualResultCodeToAStatusIsLoggedAndReconnects) {
  Tick();
  peer.ResultCode(kStatus, 7);
  Tick();
  EXPECT_EQ(Now(), Status{});
  // The raw packet of the second status request: sequence 1, code 7, checksum
  // 55 -> (55^01)+1 = 55 -> (55^07)+1 = 53.
  EXPECT_EQ(log.CountContaining("Ultrabeam: Unknown reply code 7 (0x07), raw packet: [245 1 7 83 250]"), 1);
  EXPECT_EQ(log.CountContaining("Ultrabeam: Unusual reply code 7, treating as busy/in-progress"), 1);
  EXPECT_EQ(log.CountContaining("Ultrabeam: Failed to query status, reconnecting: status reply too short: 0 bytes"), 1);
  peer.ResultCode(kStatus, 0);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(UltrabeamClient, ADroppedOrRefusedLinkShowsDisconnectedUntilItIsBack) {
  Tick();
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Hangup);
  Tick();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("Ultrabeam: Failed to query status, reconnecting: failed to read: read tcp"), 1);

  peer.Refuse();
  Tick();
  Tick();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("Ultrabeam: Connection failed: dial tcp 127.0.0.1:" + std::to_string(peer.port())), 2);
  EXPECT_EQ(log.CountContaining("Ultrabeam: Not connected, attempting connection..."), 3);

  peer.SetReply(kStatus, FakeUltrabeam::Reply::Answer);
  peer.Listen();
  Tick();
  EXPECT_TRUE(Now().Connected);
}

TEST_F(UltrabeamClient, CommandsCarryTheirDataToTheController) {
  EXPECT_EQ(client->Retract().error().text, "not connected");
  Tick();
  ASSERT_TRUE(client->SetFrequency(7157, 1));
  ASSERT_TRUE(client->SetFrequency(65536 + 14200, 2));
  ASSERT_TRUE(client->ModifyElement(1, 300));
  ASSERT_TRUE(client->Retract());
  auto elements = client->ReadElements();
  ASSERT_TRUE(elements) << elements.error().text;
  EXPECT_EQ(*elements, (std::vector<int>{5200, 5000, 4800}));

  std::vector<std::pair<int, std::vector<std::uint8_t>>> sent;
  for (auto& r : peer.Requests())
    if (r.code != kStatus) sent.emplace_back(r.code, r.data);
  std::vector<std::pair<int, std::vector<std::uint8_t>>> want{
      {kSetFreq, {0xF5, 0x1B, 0x01}},  // 7157 kHz goes out escaped and arrives whole
      {kSetFreq, {0x78, 0x37, 0x02}},  // 79 736 kHz: its low 16 bits, 14 200
      {kSetElement, {0x01, 0x00, 0x2C, 0x01}},
      {kRetract, {}},
      {kRead, {}},
  };
  EXPECT_EQ(sent, want);
  EXPECT_EQ(client->LastSetKHz(), 65536 + 14200);
  EXPECT_EQ(log.CountContaining("Ultrabeam: READ_BANDS payload (50 14 88 13 C0 12) — 6 bytes"), 1);
}

TEST_F(UltrabeamClient, CommandsThatMustNotBeSentAreNot) {
  // Before a status the frequency is not known.
  peer.SetReply(kStatus, FakeUltrabeam::Reply::Silent);
  EXPECT_EQ(client->SetDirection(1).error().text,
            "current frequency not known yet — wait for the antenna to report status");
  for (int element : {6, -1}) {
    EXPECT_EQ(client->ModifyElement(element, 100).error().text, "invalid element number: " + std::to_string(element));
  }
  EXPECT_EQ(peer.Count(kSetFreq) + peer.Count(kSetElement), 0);
  EXPECT_EQ(client->LastSetKHz(), 0);
}

TEST_F(UltrabeamClient, RefusalsOfTheControllerComeBackAsErrors) {
  Tick();
  struct Case {
    std::uint8_t result;
    const char* want;
  } cases[] = {{1, "invalid command"}, {2, "bad parameters"}, {3, "execution error"}};
  for (const auto& c : cases) {
    peer.ResultCode(kSetFreq, c.result);
    auto st = client->SetFrequency(21200, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.want);
  }
  // A refused set changes neither the last kHz nor the shown direction.
  EXPECT_EQ(client->LastSetKHz(), 0);
  // An unusual code counts as done.
  peer.ResultCode(kSetFreq, 7);
  EXPECT_TRUE(client->SetFrequency(21200, 0));
  EXPECT_EQ(client->LastSetKHz(), 21200);
  EXPECT_TRUE(Now().Connected);
}

TEST_F(UltrabeamClient, GarbledRepliesFailTheCommandAndLeaveTheLinkUsable) {
  Tick();
  std::vector<std::uint8_t> junk(300, 0x41);
  struct Case {
    std::vector<std::uint8_t> reply;
    const char* want;
  } cases[] = {
      {{0xF5, 0xFA}, "failed to parse reply: packet too short"},
      {{0xF5, 0x05, 0x00, 0x12, 0xFA}, "failed to parse reply: checksum mismatch: got 12, expected 52"},
      {junk, "packet too long"},
  };
  for (const auto& c : cases) {
    peer.Garble(kRetract, c.reply);
    auto st = client->Retract();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.want);
    // What is left of the junk is drained before the next request.
    EXPECT_TRUE(client->ModifyElement(0, 5100)) << c.want;
  }
  EXPECT_GE(log.CountContaining("Ultrabeam: discarded"), 1);
  Tick();
  EXPECT_TRUE(Now().Connected);
}

// A reply that comes after its deadline is not taken for the answer to the
// next request, whether it waits on the link before that request is sent or
// comes in while its answer is awaited.
TEST_F(UltrabeamClient, ALateReplyIsNotTakenForTheNextOne) {
  Tick();
  auto lateOnce = [&] {
    peer.SetReply(kRetract, FakeUltrabeam::Reply::Hold);
    auto retract = std::async(std::launch::async, [&] { return client->Retract(); });
    ASSERT_TRUE(clock->StepBy(4s));
    auto st = retract.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "failed to read: i/o timeout");
    // The client gave up on its own clock; the controller may not have
    // taken the request yet. Only once it holds the answer may later
    // requests be answered again, or this one would be answered at once.
    ASSERT_TRUE(WaitUntil([&] { return peer.Held() == 1; }));
    peer.SetReply(kRetract, FakeUltrabeam::Reply::Answer);
  };

  const std::string discarded = "Ultrabeam: discarded 5 stale byte(s) before the request";
  const std::string passedOver = "Ultrabeam: passed over 1 reply frame(s) not for request";

  // A late reply already waiting on the link: drained before the next
  // request, or (when the loopback hands it over a moment later, as on a
  // busy machine) passed over as a frame not for that request. Either way
  // it is dealt with once and the request gets its own answer.
  lateOnce();
  int sent = peer.Sent();
  peer.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return peer.Sent() > sent; }));
  auto elements = client->ReadElements();
  ASSERT_TRUE(elements) << elements.error().text;
  EXPECT_EQ(elements->size(), 3u);
  EXPECT_EQ(log.CountContaining(discarded) + log.CountContaining(passedOver), 1)
      << ::testing::PrintToString(log.Lines());

  // A late reply that comes while the client waits for another answer.
  lateOnce();
  const int passedBefore = log.CountContaining(passedOver);
  peer.ReleaseHeldBefore(kRead);
  elements = client->ReadElements();
  ASSERT_TRUE(elements) << elements.error().text;
  EXPECT_EQ(elements->size(), 3u);
  EXPECT_EQ(log.CountContaining(passedOver) - passedBefore, 1) << ::testing::PrintToString(log.Lines());
}

TEST_F(UltrabeamClient, HoldsTheCommandedDirectionForFourSeconds) {
  Tick();  // the controller reports direction 0
  clock->Advance(1s);
  ASSERT_TRUE(client->SetFrequency(14200, 1));
  EXPECT_EQ(Now().Direction, 1);  // shown at once
  auto st = peer.GetState();
  st.direction = 0;  // the controller has not caught up
  peer.SetState(st);
  Tick();  // 1 s after the command
  Tick();  // 3 s
  EXPECT_EQ(Now().Direction, 1);
  Tick();  // 5 s: the hold has ended
  EXPECT_EQ(Now().Direction, 0);
  st.direction = 2;
  peer.SetState(st);
  Tick();
  EXPECT_EQ(Now().Direction, 2);

  // The controller confirming the direction ends the hold at once.
  clock->Advance(1s);
  ASSERT_TRUE(client->SetDirection(1));
  EXPECT_EQ(peer.Requests().back().data, (std::vector<std::uint8_t>{0x78, 0x37, 0x01}));
  Tick();  // reports 1 (the fake follows the command)
  EXPECT_EQ(Now().Direction, 1);
  st.direction = 0;
  peer.SetState(st);
  Tick();  // 3 s after, but the hold ended with the confirmation
  EXPECT_EQ(Now().Direction, 0);
}

TEST_F(UltrabeamClient, NamesTheCallerOfASetFrequency) {
  Tick();
  ASSERT_TRUE(client->SetFrequency(7040, 0));
  int line = __LINE__ - 1;
  EXPECT_EQ(log.CountContaining("Ultrabeam: SetFrequency(7040 kHz, dir 0) ← "), 1);
  EXPECT_EQ(log.CountContaining("TestBody:" + std::to_string(line)), 1) << ::testing::PrintToString(log.Lines());
}

TEST_F(UltrabeamClient, FloodsAreBoundedAndTheClientRecovers) {
  Tick();
  // A quarter megabyte of bytes that never form a frame: the drain takes a bounded
  // part, the frame limit ends the status read, and the next poll connects
  // afresh.
  int sent = peer.Sent();
  peer.Send(std::vector<std::uint8_t>(256 * 1024, 0x33));
  ASSERT_TRUE(WaitUntil([&] { return peer.Sent() > sent; }));
  Tick();
  EXPECT_EQ(Now(), Status{});
  EXPECT_EQ(log.CountContaining("Ultrabeam: Failed to query status, reconnecting: packet too long"), 1);
  Tick();
  EXPECT_TRUE(Now().Connected);

  // More well-formed replies to nothing than the drain takes: the rest are
  // passed over, and the poll's own answer is found behind them.
  std::vector<std::uint8_t> frames;
  for (int i = 0; i < 20000; ++i) {
    auto f = FakeUltrabeam::Frame(100, 0, {1, 2, 3});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  sent = peer.Sent();
  peer.Send(frames);
  ASSERT_TRUE(WaitUntil([&] { return peer.Sent() > sent; }));
  auto st = peer.GetState();
  st.frequency = 18100;
  peer.SetState(st);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(Now().Frequency, 18100);
  EXPECT_EQ(log.CountContaining("Ultrabeam: passed over"), 1);
  for (const auto& l : log.Lines()) EXPECT_LT(l.size(), 300u) << l.substr(0, 200);
}

TEST_F(UltrabeamClient, StopEndsAnExchangeUnderWayAndConnectsNoMore) {
  Tick();
  peer.SetReply(kRetract, FakeUltrabeam::Reply::Hold);
  auto retract = std::async(std::launch::async, [&] { return client->Retract(); });
  ASSERT_TRUE(WaitUntil([&] { return clock->HasWaiter(clock->Now() + 4s); }));
  client->Stop();
  EXPECT_FALSE(retract.get());
  // The poll task ends on the stop: once it is gone, no time that passes
  // can bring a dial.
  ASSERT_TRUE(WaitUntil([&] { return karvex::testing::Ended(clock->SleptOn()); }));
  clock->Advance(10s);
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(client->Retract().error().text, "not connected");
  client->Stop();  // once is enough; again does nothing
}

// The poll period and the reply deadline on the real clock, once.
TEST(UltrabeamRealTime, PollsAfterTwoSecondsAndGivesUpOnAReplyAfterFour) {
  FakeUltrabeam peer;
  karvex::testing::LogLines log;
  auto clock = std::make_shared<devlink::testing::NotingClock>();
  Client client("127.0.0.1", peer.port(), Client::Options{clock, [&](std::string_view l) { log.Add(l); }});
  client.Start();
  ASSERT_TRUE(WaitUntil([&] { return client.GetStatus()->Connected; }));
  EXPECT_EQ(clock->SleepsOf(2s), 1) << "the first poll a period after the start";

  peer.SetReply(kRetract, FakeUltrabeam::Reply::Silent);
  const int replyWaits = clock->WaitsOf(4s);
  auto st = client.Retract();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "failed to read: i/o timeout");
  EXPECT_EQ(clock->WaitsOf(4s), replyWaits + 1) << "the reply waited for four seconds";
}

}  // namespace
}  // namespace karvex::ultrabeam
