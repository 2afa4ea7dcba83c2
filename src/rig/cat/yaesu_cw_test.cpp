/*
 * Exercises CW sending against a simulated radio, from the text filter and status parser up to
 * whole sends through the driver. The send tests set how the radio answers KY, call SendCW, then
 * compare the text keyed, the number of status queries and the sleeps asked of the injected clock.
 * Waits that would last seconds are thus checked without spending them. The flag that limits the
 * status log line belongs to the whole process, so the test of that line must not depend on which
 * tests ran before it.
 */
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/yaesu.h"
#include "rig/cat/yaesu_testing.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::cat::testing::YaesuLog;
using karvex::cat::testing::Connected;
using karvex::cat::testing::StepClock;
using karvex::testing::FakeYaesu;

TEST(YaesuCWTextTest, FilterKeepsWhatTheKeyerSends) {
  const std::pair<const char*, const char*> cases[] = {
      {"cq de test k", "CQ DE TEST K"},
      {"  5nn\ttu\r\n73  ", "5NN TU 73"},
      {"a \t\r\n b", "A B"},
      {"#@qrz?;", "QRZ?"},
      {"rst 599; name=ok", "RST 599 NAME=OK"},
      {"/?.,-=+:()", "/?.,-=+:()"},
      {"   ", ""},
      {"#@;", ""},
      {"caf\xC3\xA9 ok", "CAF OK"},  // bytes outside ASCII are dropped
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(filterYaesuCW(in), want) << in;
}

TEST(YaesuCWTextTest, BufferFullReply) {
  // Only a '1' after the KY prefix means full: "KY2;" and "FA1;" fail on the digit and on the
  // prefix.
  const std::pair<const char*, bool> cases[] = {
      {"KY1;", true}, {"KY 1;", true}, {" ky1; ", true}, {"KY0;", false}, {"KY;", false},
      {"KY", false},  {"KY2;", false}, {"FA1;", false}, {"", false},
  };
  for (const auto& [reply, full] : cases) EXPECT_EQ(yaesuCWBufferFull(reply), full) << reply;
}

TEST(YaesuCWTest, TextGoesOutInChunksOf24) {
  StepClock clock;
  FakeYaesu radio;
  auto y = Connected(radio, clock.Clock());
  ASSERT_TRUE(y->SendCW("cq de test k"));
  EXPECT_EQ(radio.Keyed(), (std::vector<std::string>{"CQ DE TEST K"}));

  // Cleared so that the empty log below speaks for the blank send alone.
  radio.ClearLog();
  ASSERT_TRUE(y->SendCW("   #@ "));
  EXPECT_TRUE(radio.Keyed().empty());
  EXPECT_TRUE(radio.Log().empty());  // not even a status query

  // The 50 characters have no blanks, so the chunks can be compared as plain substrings.
  const std::string fifty = "ABCDEFGHIJKLMNOPQRSTUVWXYABCDEFGHIJKLMNOPQRSTUVWXY";
  ASSERT_TRUE(y->SendCW(fifty));
  EXPECT_EQ(radio.Keyed(), (std::vector<std::string>{fifty.substr(0, 24), fifty.substr(24, 24), "XY"}));
  // One query for the first send, none for the text that filtered to nothing and three for the
  // chunks of the fifty characters.
  EXPECT_EQ(radio.radio().Count("KY;"), 4);     // the buffer is asked before every chunk
  EXPECT_TRUE(clock.Sleeps().empty());          // a radio that reports its buffer is not paced
  ASSERT_TRUE(y->StopCW());
  // Waited for, because the command may reach the simulated radio after StopCW has returned.
  ASSERT_TRUE(radio.radio().WaitFor("TX0;", 1, 2s));
}

TEST(YaesuCWTest, WithoutBufferStatusTheSendIsPacedByKeyingTime) {
  struct Case {
    const char* speed;
    std::chrono::milliseconds wait;
  };
  // 24 characters of ten dot lengths each at 1200/wpm ms; speed 0 is 20 wpm.
  const Case cases[] = {{"025", 11'520ms}, {"000", 14'400ms}};
  // 1200 / 25 is 48 ms a dot, times 10 and 24 gives 11520 ms; speed "000" falls back to 20 wpm, 60
  // ms a dot, giving 14400 ms.
  for (const auto& c : cases) {
    YaesuLog log;
    StepClock clock;
    FakeYaesu radio;
    radio.Forget("KY");
    radio.Set("KS", c.speed);
    auto y = Connected(radio, clock.Clock());
    ASSERT_TRUE(y->ReadState());  // reads the keyer speed
    // 34 characters make two chunks. Only the first is followed by a pause, so a single sleep is
    // expected.
    ASSERT_TRUE(y->SendCW(std::string(24, 'E') + std::string(10, 'T')));
    EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::milliseconds>{c.wait}) << c.speed;
    EXPECT_EQ(radio.radio().Count("KY;"), 1);  // asked once, then never again
    EXPECT_EQ(radio.Keyed().size(), 2u);
    EXPECT_EQ(log.Count("yaesu cw: this rig does not answer KY; — pacing the send by keying time instead"), 1);
  }
}

TEST(YaesuCWTest, FullBufferIsWaitedForInSteps) {
  {  // It empties after a while: the send goes on.
    StepClock clock;
    FakeYaesu radio;
    radio.radio().Answer("KY;", "KY1;");
    auto y = Connected(radio, clock.Clock());
    // Runs on another thread because SendCW blocks until this one changes the radio's answer.
    auto send = std::async(std::launch::async, [&] { return y->SendCW("test"); });
    // The fifth query can only come after four sleeps, which is why at least four are expected
    // below. The exact number depends on when the new answer takes effect.
    ASSERT_TRUE(radio.radio().WaitFor("KY;", 5, 5s));
    radio.radio().Answer("KY;", "KY 0;");
    ASSERT_TRUE(send.get());
    EXPECT_EQ(radio.Keyed(), (std::vector<std::string>{"TEST"}));
    auto sleeps = clock.Sleeps();
    EXPECT_GE(sleeps.size(), 4u);
    for (auto s : sleeps) EXPECT_EQ(s, 50ms);
  }
  {  // It stays full: the send gives up after 4 s of radio time.
    StepClock clock;
    FakeYaesu radio;
    radio.radio().Answer("KY;", "KY1;");
    auto y = Connected(radio, clock.Clock());
    auto st = y->SendCW("test");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "yaesu: the keyer buffer stayed full for 4s (last reply \"KY1;\")");
    // 4 s in steps of 50 ms is 80 sleeps; the next full reply meets the deadline and fails before
    // another sleep.
    EXPECT_EQ(clock.Sleeps().size(), 80u);
    // The wait comes before the write, so a send that gives up has keyed none of this chunk.
    EXPECT_TRUE(radio.Keyed().empty());
  }
}

TEST(YaesuCWTest, RadioThatRefusesCWOverCAT) {
  FakeYaesu radio;
  radio.RejectKeyerText(true);
  auto y = Connected(radio);
  // 43 characters would need two chunks, so the single status query below proves that the refusal
  // stopped the second.
  auto st = y->SendCW("cq cq cq de test test test test test test k");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "this radio does not accept CW over CAT (it answered \"?;\" to KY). Switch the keyer engine to \"Serial "
            "port (DTR=CW / RTS=PTT)\" on the rig's OTHER COM port — the standard one, CAT keeping the enhanced one — "
            "with PC KEYING set to DTR in the rig's CW menu");
  EXPECT_EQ(radio.radio().Count("KY;"), 1);  // the first chunk ends the send
}

TEST(YaesuCWTest, StatusProblemsDoNotStopTheSend) {
  YaesuLog log;
  FakeYaesu radio;
  // Silence differs from "?;": the query times out, the failure is logged and the text still goes
  // out.
  radio.Mute("KY");  // no status answer; text still keyed
  auto y = Connected(radio);
  ASSERT_TRUE(y->SendCW("tu"));
  EXPECT_EQ(log.Count("yaesu cw: KY status query failed (yaesu: timeout answering \"KY;\") — sending anyway"), 1);

  radio.Set("KY", "0");
  // The send must survive an unrelated frame that follows the status in the same answer.
  radio.radio().Answer("KY;", "KY0;FA014074000;");  // a stray report after the status
  ASSERT_TRUE(y->SendCW("ee"));
  // "TU" from the muted radio and "EE" from this send.
  EXPECT_EQ(radio.Keyed().size(), 2u);

  // An answer to KY other than "?;" is logged and skipped, so an echo does not count as a refusal.
  radio.radio().Answer("KY EE;", "KY EE;");  // a radio that echoes what it was sent
  ASSERT_TRUE(y->SendCW("ee"));
  EXPECT_EQ(log.Count("yaesu cw: rig answered \"KY EE;\" to KY — ignoring"), 1);

  y->Disconnect();
  // waitCWBuffer looks for the port before it asks anything, so the error is the connection's and
  // not a timeout.
  EXPECT_EQ(y->SendCW("ee").error().text, "yaesu: not connected");
  EXPECT_EQ(y->StopCW().error().text, "yaesu: not connected");
}

TEST(YaesuCWTest, FirstStatusReplyIsLoggedOncePerRun) {
  YaesuLog log;
  // Four sends over two connections may log the status at most once, because the flag outlives
  // each driver object.
  for (int i = 0; i < 2; ++i) {
    FakeYaesu radio;
    auto y = Connected(radio);
    ASSERT_TRUE(y->SendCW("e"));
    ASSERT_TRUE(y->SendCW("e"));
  }
  // Earlier tests in this process may have logged it already.
  EXPECT_LE(log.Count("yaesu cw: KY status reply is \"KY0;\" (full=false)"), 1);
  // By now the line has been logged, here or by an earlier test, so a further send must leave the
  // count unchanged.
  const int before = log.Count("KY status reply is");
  FakeYaesu radio;
  auto y = Connected(radio);
  ASSERT_TRUE(y->SendCW("e"));
  EXPECT_EQ(log.Count("KY status reply is"), before);
}

// A send holds the poll thread, not the console: the state stays readable
// while the send waits between chunks.
TEST(YaesuCWTest, StateStaysReadableDuringASend) {
  std::mutex mu;
  std::condition_variable cv;
  bool sleeping = false, release = false;
  // The time is real, but sleep blocks until release is set, which holds SendCW inside its pacing
  // pause for as long as the test needs.
  Yaesu::Clock clock{[] { return std::chrono::steady_clock::now(); },
                     [&](std::chrono::milliseconds) {
                       std::unique_lock lock(mu);
                       sleeping = true;
                       cv.notify_all();
                       cv.wait(lock, [&] { return release; });
                     }};
  FakeYaesu radio;
  // Without a status answer the driver paces by sleeping, and 30 characters give a second chunk to
  // pause before.
  radio.Forget("KY");
  auto y = Connected(radio, clock);
  auto send = std::async(std::launch::async, [&] { return y->SendCW(std::string(30, 'E')); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return sleeping; }));
  }
  auto read = std::async(std::launch::async, [&] { return y->YaesuState(); });
  // If SendCW kept mu_ during the pause, YaesuState would block and this wait would run out.
  EXPECT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(read.get().Available);
  {
    std::lock_guard lock(mu);
    // Set under the mutex so the waiting sleep can't miss the change between testing its condition
    // and blocking.
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(send.get());
  // Both chunks arrive, so the interrupted pause lost nothing.
  EXPECT_EQ(radio.Keyed().size(), 2u);
}

}  // namespace
}  // namespace karvex::cat
