/*
 * Runs the Kenwood driver against a scripted radio and checks the state it returns, its log lines
 * and the exact commands the radio received. Standard scripts the answers to a connect and a
 * simplex poll, a test then overrides single answers, and Connected opens the driver on the
 * radio's path. An override must be in place before the driver call that asks for it. The last
 * tests reach the same driver through a TCP bridge and through the manager's poll thread.
 */
#include "rig/cat/kenwood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_radio.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeRadio;
using karvex::testing::SerialBridge;
using testing::LogCapture;
using testing::WaitUntil;

// An "IF" answer as a TS-2000 gives it: 38 characters with the ";".
std::string IF(std::int64_t hz, char mode = '2', char vfo = '0', char split = '0') {
  // The zero padding keeps the later fields in place: 2 letters, 11 digits and 16 filler
  // characters put the mode at index 29, the VFO at 30 and the split flag at 32. A frequency of
  // more than 11 digits would shift them all.
  return fmt::format("IF{:011}0000+00000000000{}{}0{}0000;", hz, mode, vfo, split);
}

// A radio that answers the connect and a plain poll at 14.074 MHz USB.
void Standard(FakeRadio& radio) {
  radio.Answer("ID;", "ID019;");
  radio.Answer("IF;", IF(14'074'000));
  // FR picks the receive VFO and FT the transmit VFO; equal digits, with the split flag of IF at
  // 0, mean simplex.
  radio.Answer("FR;", "FR0;");
  radio.Answer("FT;", "FT0;");
}

std::unique_ptr<Kenwood> Connected(FakeRadio& radio) {
  // The blanks and the zero baud rate are deliberate: ConnectNamesTheModel expects the bare path
  // and 9600 in the log.
  auto k = NewKenwood(" " + radio.Path() + " ", 0);
  auto st = k->Connect();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return the driver. The streamed text is evaluated only on failure, so error() is not read from
  // a successful status.
  EXPECT_TRUE(st) << st.error().text;
  return k;
}

TEST(KenwoodIF, ReadsFrequencyModeVFOAndSplitAtTheirPlaces) {
  ASSERT_EQ(IF(1).size(), 38u);
  auto f = ParseKenwoodIF(IF(14'025'000, '3', '1', '1'));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->freqHz, 14'025'000);
  EXPECT_EQ(f->mode, "CW");
  EXPECT_EQ(f->vfo, "B");
  EXPECT_TRUE(f->split);
  // An unknown mode digit leaves the mode empty but does not reject the frame.
  EXPECT_EQ(ParseKenwoodIF(IF(7'000'000, '8'))->mode, "");

  // In order: the leading "I" missing, a zero frequency, the wrong two letters, and letters among
  // the digits. The last three keep the full 38 characters, so it is their content that must be
  // refused.
  const std::string bad[] = {IF(14'074'000).substr(1), IF(0), "FA" + IF(1).substr(2), "IFabc" + IF(1).substr(5)};
  for (const auto& b : bad) EXPECT_FALSE(ParseKenwoodIF(b)) << b;

  EXPECT_EQ(ParseKenwoodFreq("FB00014030000;"), 14'030'000);
  EXPECT_EQ(ParseKenwoodFreq("FB 00014030000 ;"), 14'030'000);
  EXPECT_FALSE(ParseKenwoodFreq("FB00000000000;"));
  EXPECT_FALSE(ParseKenwoodFreq("FB;"));
}

TEST(Kenwood, ConnectNamesTheModel) {
  struct Case {
    const char* id;
    const char* model;
    const char* extraLog;
  };
  // An unknown identity does not fail the connect: the number itself becomes the name, and a
  // warning precedes the "connected" line.
  const Case cases[] = {
      {"ID019;", "TS-2000", nullptr},
      {"ID999;", "Kenwood (999)", "cat: kenwood: unknown model id \"999\" — add it to kenwoodModels"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeRadio radio;
    Standard(radio);
    radio.Answer("ID;", c.id);
    auto k = Connected(radio);
    auto st = k->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->Rig, c.model);
    std::vector<std::string> want;
    if (c.extraLog) want.push_back(c.extraLog);
    want.push_back(fmt::format("cat: kenwood: connected on {} @ 9600 baud, model=\"{}\"", radio.Path(), c.model));
    // The whole log is compared, so the successful poll above must add no line of its own.
    EXPECT_EQ(log.Lines(), want);
    auto sent = radio.Requests();
    // Guards the begin() + 3 below, which would run past the end of a shorter list.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector(sent.begin(), sent.begin() + 3), (std::vector<std::string>{"AI0;", "ID;", "IF;"}));
  }
}

TEST(Kenwood, ConnectFailures) {
  FakeRadio silent;
  auto k = NewKenwood(silent.Path(), 9600);
  auto st = k->Connect();
  // The connect gives up after asking each of its two queries once.
  ASSERT_TRUE(silent.WaitFor("IF;", 1, 20s));
  EXPECT_EQ(silent.Requests(), (std::vector<std::string>{"AI0;", "ID;", "IF;"}));
  EXPECT_EQ(st.error().text,
            "kenwood: " + silent.Path() +
                " opened but the rig is not answering — check that it is switched on and set to 9600 baud");
  // The blank name is trimmed to an empty one, so Connect fails with no port to open.
  EXPECT_EQ(NewKenwood(" ", 9600)->Connect().error().text,
            "kenwood: no serial port or network address configured");
  auto missing = NewKenwood("/dev/karvex-missing", 4800)->Connect();
  EXPECT_TRUE(missing.error().text.starts_with("kenwood: open /dev/karvex-missing @ 4800 baud: ")) << missing.error().text;

  // A radio that answers only one of ID and IF still counts as there.
  FakeRadio idOnly;
  idOnly.Answer("ID;", "ID021;");
  EXPECT_TRUE(NewKenwood(idOnly.Path(), 9600)->Connect());
}

TEST(Kenwood, PollReadsSplitFromTheFlagOrTheVFOs) {
  // An empty answer means the radio stays silent to that query. freq is the transmit frequency; rx
  // is the receive frequency when split, otherwise 0.
  struct Case {
    const char* name;
    std::string ifAnswer, fr, ft, fa, fb;
    std::int64_t freq, rx;
    bool split;
    const char* vfo;
  };
  // With the flag set on VFO A, FB gives the transmit frequency: 14.030 against 14.025 MHz is
  // split, while an equal or absent FB falls back to simplex. With the flag clear, FR1 and FT0
  // differ, so FA's 7.012 MHz is transmit, IF's 7.010 MHz is receive and the VFO is B. In the
  // simplex row the 14.000 MHz of FA and FB must not replace IF's frequency.
  const Case cases[] = {
      {"flag", IF(14'025'000, '3', '0', '1'), "", "", "", "FB00014030000;", 14'030'000, 14'025'000, true, "A"},
      {"flag, same", IF(14'025'000, '3', '0', '1'), "", "", "", "FB00014025000;", 14'025'000, 0, false, "A"},
      {"flag, no FB", IF(14'025'000, '3', '0', '1'), "", "", "", "", 14'025'000, 0, false, "A"},
      {"VFOs", IF(7'010'000, '3', '0', '0'), "FR1;", "FT0;", "FA00007012000;", "", 7'012'000, 7'010'000, true, "B"},
      {"simplex", IF(14'074'000), "FR0;", "FT0;", "FA00014000000;", "FB00014000000;", 14'074'000, 0, false, "A"},
  };
  for (const auto& c : cases) {
    FakeRadio radio;
    Standard(radio);
    radio.Answer("IF;", c.ifAnswer);
    for (auto [q, a] : {std::pair{"FR;", c.fr}, {"FT;", c.ft}, {"FA;", c.fa}, {"FB;", c.fb}}) {
      // Silence is needed because Standard has already scripted FR and FT.
      if (a.empty()) radio.Silence(q);
      else radio.Answer(q, a);
    }
    auto k = Connected(radio);
    auto st = k->ReadState();
    ASSERT_TRUE(st) << c.name << ": " << st.error().text;
    EXPECT_EQ(st->FreqHz, c.freq) << c.name;
    EXPECT_EQ(st->RxFreqHz, c.rx) << c.name;
    EXPECT_EQ(st->Split, c.split) << c.name;
    EXPECT_EQ(st->Vfo, c.vfo) << c.name;
    EXPECT_TRUE(st->Connected);
    EXPECT_EQ(st->Backend, "kenwood");
    // A set flag settles the question, so the VFO query must not be spent on it.
    if (std::string(c.name).starts_with("flag")) {
      EXPECT_EQ(radio.Count("FR;"), 0) << c.name;
    }
  }
}

TEST(Kenwood, RejectedQueriesAreNotAskedAgainUntilTheNextConnect) {
  LogCapture log;
  FakeRadio radio({.terminator = ";", .unknownReply = "?;"});
  Standard(radio);
  radio.Silence("FR;");
  radio.Answer("FR;", "?;");
  auto k = Connected(radio);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(k->ReadState());
  EXPECT_EQ(radio.Count("FR;"), 1);
  EXPECT_EQ(log.Count("cat: kenwood: this rig does not support \"FR;\" — not asking again"), 1);

  // Connecting again, even without a Disconnect first, clears the memory of rejected queries, so
  // the next poll asks FR once more and the count goes from 1 to 2.
  ASSERT_TRUE(k->Connect());
  ASSERT_TRUE(k->ReadState());
  EXPECT_EQ(radio.Count("FR;"), 2);
}

TEST(Kenwood, StrayAnswersAreDiscardedAndBadOnesFail) {
  LogCapture log;
  FakeRadio radio;
  Standard(radio);
  auto k = Connected(radio);
  // Two frames arrive for one query; the driver has to skip the first and go on reading until the
  // IF frame.
  radio.Answer("IF;", "FA00014074000;" + IF(14'074'000));
  auto st = k->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
  EXPECT_EQ(log.Count("cat: kenwood: discarding \"FA00014074000;\" while waiting for IF"), 1);

  // Cuts one trailing zero, giving 37 characters instead of 38 with every field still in place, so
  // the length alone makes the frame unparsable.
  std::string shortIF = IF(14'074'000).substr(0, 36) + ";";
  radio.Answer("IF;", shortIF);
  EXPECT_EQ(k->ReadState().error().text, "kenwood: unparsable IF frame \"" + shortIF + "\"");
}

TEST(Kenwood, AStrayAnswerIsLoggedCutWithItsLength) {
  LogCapture log;
  FakeRadio radio;
  Standard(radio);
  auto k = Connected(radio);
  // A radio streaming noise until a terminator comes by chance.
  const std::string noise = std::string(100'000, 'F') + ";";
  // The logged length counts the terminator too: 100,000 letters and ";" make 100,001 bytes.
  radio.Answer("IF;", noise + IF(14'074'000));
  ASSERT_TRUE(k->ReadState());
  EXPECT_EQ(log.Count(fmt::format("cat: kenwood: discarding \"{}\"… (100001 bytes) while waiting for IF",
                                  std::string(kPeerTextLogBytes, 'F'))),
            1);
}

TEST(Kenwood, WireTraceQuotesWhatTheRadioSent) {
  LogCapture log;
  FakeRadio radio;
  Standard(radio);
  radio.Answer("FR;", "FR0\r;");
  auto k = Connected(radio);
  // Tracing starts after the connect, whose own "IF;" would otherwise make the count 2. It is
  // switched off before the assertion, so a failure cannot leave it on for later tests.
  SetCIVTrace(true);
  auto st = k->ReadState();
  SetCIVTrace(false);
  ASSERT_TRUE(st);
  EXPECT_EQ(log.Count(R"(cat: kenwood TX "IF;")"), 1);
  // In the raw string, \r is a backslash and a letter: the trace must show the control character
  // escaped.
  EXPECT_EQ(log.Count(R"(cat: kenwood RX "FR0\r;")"), 1);
}

TEST(Kenwood, SetCommands) {
  struct ModeCase {
    std::int64_t at;
    const char* mode;
    const char* sent;
  };
  // SSB and FT8 take the sideband from the frequency, so 7.1 and 3.573 MHz give 1 and 14.2 MHz
  // gives 2. CW-R and RTTY-R have digits of their own. Case and surrounding blanks do not matter.
  const ModeCase modes[] = {
      {7'100'000, "ssb", "MD1;"},   {14'200'000, "ssb", "MD2;"}, {14'074'000, "FT8", "MD2;"},
      {3'573'000, " ft8 ", "MD1;"}, {7'030'000, "cw-r", "MD7;"}, {14'080'000, "RTTY-R", "MD9;"},
  };
  for (const auto& c : modes) {
    FakeRadio radio;
    Standard(radio);
    radio.Answer("IF;", IF(c.at));
    auto k = Connected(radio);
    ASSERT_TRUE(k->ReadState());
    ASSERT_TRUE(k->SetMode(c.mode));
    EXPECT_TRUE(radio.WaitFor(c.sent, 1, 1s)) << c.mode << " at " << c.at;
  }

  FakeRadio radio;
  Standard(radio);
  radio.Answer("IF;", IF(7'100'000, '2', '1'));  // VFO B
  auto k = Connected(radio);
  ASSERT_TRUE(k->ReadState());
  // An empty name is refused, unlike an unknown one, which falls back to a sideband.
  EXPECT_EQ(k->SetMode("").error().text, "kenwood: no CAT mode for \"\"");
  EXPECT_EQ(k->SetFrequency(0).error().text, "kenwood: frequency 0 out of the 11-digit CAT range");
  // The smallest number with 12 digits, one above what the field can hold.
  EXPECT_EQ(k->SetFrequency(100'000'000'000).error().text,
            "kenwood: frequency 100000000000 out of the 11-digit CAT range");
  ASSERT_TRUE(k->SetFrequency(14'074'000));
  ASSERT_TRUE(k->SetPTT(true));
  ASSERT_TRUE(k->SetPTT(false));
  // Waits for the last command, so the earlier ones have arrived before the list is read.
  EXPECT_TRUE(radio.WaitFor("RX;", 1, 1s));
  auto sent = radio.Requests();
  EXPECT_EQ(std::vector(sent.end() - 3, sent.end()), (std::vector<std::string>{"FB00014074000;", "TX;", "RX;"}));

  k->Disconnect();
  for (auto st : {k->SetFrequency(14'074'000), k->SetMode("USB"), k->SetPTT(true)}) {
    EXPECT_EQ(st.error().text, "kenwood: not connected");
  }
  EXPECT_EQ(k->ReadState().error().text, "kenwood: not connected");
}

// Returns a loopback port that refuses connections. The zeroed address asks the system for a free
// port, getsockname reads back which one it chose, and the socket never listens.
std::uint16_t RefusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nobody listens there now
  return ntohs(addr.sin_port);
}

TEST(KenwoodBridge, PollsOverTCPForTheLifeOfTheConnection) {
  LogCapture log;
  FakeRadio radio;
  Standard(radio);
  SerialBridge bridge(radio.Path());
  const std::string addr = fmt::format("127.0.0.1:{}", bridge.port());
  auto k = NewKenwoodTCP(" " + addr + " ");
  ASSERT_TRUE(k->Connect());
  EXPECT_EQ(log.Count(fmt::format("cat: kenwood: connected to {} (network serial bridge), model=\"TS-2000\"", addr)),
            1);
  // Each read has its own 300 ms deadline: reads long after the first still wait for data.
  for (int i = 0; i < 4; i++) {
    // With a 250 ms pause after each read, the fourth starts at least 750 ms after the first, well
    // past a single 300 ms deadline.
    auto st = k->ReadState();
    ASSERT_TRUE(st) << i << ": " << st.error().text;
    EXPECT_EQ(st->FreqHz, 14'074'000);
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(k->SetFrequency(14'075'000));
  EXPECT_TRUE(radio.WaitFor("FA00014075000;", 1, 1s));

  const std::string refused = fmt::format("127.0.0.1:{}", RefusedPort());
  auto err = NewKenwoodTCP(refused)->Connect();
  // Must stop the test here, since error() may not be read from a status that succeeded.
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text.starts_with("kenwood: connect " + refused + ": ")) << err.error().text;
}

TEST(KenwoodManager, CallbackGetsTheRadioAsThePageSeesIt) {
  FakeRadio radio;
  Standard(radio);
  // The callback runs on this thread for Start and Stop and on the poll thread for reads, so the
  // list needs a lock. Both are declared before the manager and so outlive it.
  std::mutex mu;
  std::vector<nlohmann::ordered_json> seen;
  Manager m([&](const RigState& s) {
    std::lock_guard lock(mu);
    seen.push_back(nlohmann::ordered_json(s));
  });
  // Has to precede Start, which hands the interval to the poll thread once.
  m.SetPollInterval(50ms);
  m.Start(NewKenwood(radio.Path(), 9600));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !seen.empty() && seen.back()["connected"] == true;
  }));
  m.Stop();
  std::lock_guard lock(mu);
  // Start, a connected poll and Stop have each added an entry, so the index cannot wrap below
  // zero.
  auto got = seen[seen.size() - 2];  // the last before Stop's own
  ASSERT_TRUE(got.contains("updated_at"));
  EXPECT_NE(got["updated_at"], "0001-01-01T00:00:00Z");
  // The time differs on every run and would spoil the exact comparison.
  got.erase("updated_at");
  // Ordered JSON keeps insertion order, so this fixes the order of the keys as well as which are
  // left out when simplex and free of errors. The manager derives the band from the frequency when
  // the driver gives none.
  EXPECT_EQ(got.dump(), R"({"enabled":true,"connected":true,"backend":"kenwood","rig":"TS-2000",)"
                        R"("freq_hz":14074000,"mode":"USB","band":"20m","vfo":"A"})");
  EXPECT_EQ(seen.back()["enabled"], false);
}

}  // namespace
}  // namespace karvex::cat
