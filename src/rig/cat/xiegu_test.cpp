/*
 * Tests the driver against a simulated CI-V radio that sits behind a serial path, so framing,
 * reading and time-outs run for real. Each test changes the simulated radio's state or scripts its
 * answers, calls the driver, then checks the returned state, the exact error text, the requests
 * the radio received or the captured log. The mode tables are plain functions and are checked
 * without a radio.
 */
#include "rig/cat/xiegu.h"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeCIV;
using Bytes = FakeCIV::Bytes;

// Passes 0 for baud and address so that the defaults, 19200 and 0x70, are used. The check is an
// EXPECT because the ASSERT macros can't be used in a function that returns a value.
std::unique_ptr<Xiegu> Connected(FakeCIV& radio) {
  auto x = NewXiegu(radio.Path(), 0, 0);
  auto st = x->Connect();
  EXPECT_TRUE(st) << st.error().text;
  return x;
}

// Covers the normal life of a connection: connect, two polls with a change in between, and
// disconnect.
TEST(XieguTest, ConnectsAndReadsTheRadio) {
  testing::LogCapture log;
  FakeCIV radio(FakeCIV::Xiegu());
  auto x = Connected(radio);
  EXPECT_EQ(log.CountContaining(fmt::format("xiegu: connected on {} @ 19200 baud, CI-V address 0x70", radio.Path())), 1);

  auto st = x->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_TRUE(st->Connected);
  EXPECT_EQ(st->Backend, "xiegu");
  EXPECT_EQ(st->Rig, "Xiegu");
  EXPECT_EQ(st->FreqHz, 14'074'000);
  EXPECT_EQ(st->Mode, "SSB");
  EXPECT_FALSE(st->Split);

  // Changes the radio behind the driver's back; the second poll has to show it, which proves that
  // split and mode are read afresh each time.
  radio.Update([](FakeCIV::State& s) {
    s.split = true;
    s.mode = 0x03;
  });
  st = x->ReadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Split);
  EXPECT_EQ(st->Mode, "CW");

  x->Disconnect();
  EXPECT_EQ(x->ReadState().error().text, "xiegu: not connected");
  x->Disconnect();  // twice is harmless
}

// A radio that answers with a frequency nobody can use must fail the connect just as a silent one
// does. The second case has a digit A, which is not decimal.
TEST(XieguTest, UnusableFrequencyFailsTheConnect) {
  struct Case {
    const char* name;
    Bytes data;
    const char* shown;
  };
  const Case cases[] = {
      {"all zero", {0x00, 0x00, 0x00, 0x00, 0x00}, "00 00 00 00 00"},
      {"not BCD", {0x00, 0x1A, 0x07, 0x14, 0x00}, "00 1A 07 14 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCIV radio(FakeCIV::Xiegu());
    Bytes reply = {0x03};
    reply.insert(reply.end(), c.data.begin(), c.data.end());
    // Replaces the radio's reply to the frequency request; the reply starts with the command byte
    // 0x03, followed by the five data bytes.
    radio.Answer({0x03}, {reply});
    auto x = NewXiegu(radio.Path(), 19200, 0x70);
    auto st = x->Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, fmt::format("xiegu: no answer on {} @ 19200 baud (address 0x70): "
                                           "xiegu: unusable frequency {}",
                                           radio.Path(), c.shown));
    // The failed connect must have closed the port, so a poll is refused without asking the radio.
    EXPECT_EQ(x->ReadState().error().text, "xiegu: not connected");
  }
}

// With the radio switched off the port still opens, so the failure has to come from the answer
// time running out.
TEST(XieguTest, SilentRadioFailsAfterTheAskTimeAndLeavesThePortClosed) {
  FakeCIV radio(FakeCIV::Xiegu());
  radio.Off(true);
  auto x = NewXiegu(" " + radio.Path() + " ", 19200, 0x70);  // the name is trimmed
  auto st = x->Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, fmt::format("xiegu: no answer on {} @ 19200 baud (address 0x70): "
                                         "xiegu: timeout answering 0x03",
                                         radio.Path()));
  // The frequency was asked once, its answer time waited out, and not asked again.
  ASSERT_TRUE(radio.WaitFor({0x03}, 1, 20s));
  EXPECT_EQ(radio.Requests(), (std::vector<FakeCIV::Bytes>{{0x03}}));
  EXPECT_EQ(x->SetPTT(true).error().text, "xiegu: not connected");
}

// Both failures come before any radio is involved: a name that is blank once trimmed, and a path
// that can't be opened. Only the start of the second text is compared, as the rest is the system's
// own cause.
TEST(XieguTest, ConnectErrors) {
  EXPECT_EQ(NewXiegu("  ", 19200, 0x70)->Connect().error().text, "xiegu: no serial port configured");
  auto st = NewXiegu("/nonexistent/ttyUSB9", 9600, 0x70)->Connect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("xiegu: open /nonexistent/ttyUSB9 @ 9600 baud: ")) << st.error().text;
}

TEST(XieguTest, SetFrequencyModeAndTransmitOnTheWire) {
  FakeCIV radio(FakeCIV::Xiegu());
  // Puts the radio below 10 MHz, so that "FT8" further down has to go out as the lower sideband,
  // 0x00, while an explicit "usb" stays 0x01.
  radio.Update([](FakeCIV::State& s) { s.freqHz = 7'074'000; });
  auto x = Connected(radio);
  ASSERT_TRUE(x->ReadState());  // the sideband of "SSB" follows the frequency read
  radio.ClearRequests();

  ASSERT_TRUE(x->SetFrequency(7'074'000));
  ASSERT_TRUE(x->SetMode("usb"));
  ASSERT_TRUE(x->SetMode("FT8"));
  ASSERT_TRUE(x->SetPTT(true));
  ASSERT_TRUE(x->SetPTT(false));
  // The setters return without an answer, so the test waits for the last frame sent; the earlier
  // ones have arrived by then because the port keeps their order.
  ASSERT_TRUE(radio.WaitFor({0x1C, 0x00, 0x00}, 1, 2s));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x05, 0x00, 0x40, 0x07, 0x07, 0x00},
                                                  {0x06, 0x01},
                                                  {0x06, 0x00},
                                                  {0x1C, 0x00, 0x01},
                                                  {0x1C, 0x00, 0x00}}));

  EXPECT_EQ(x->SetFrequency(0).error().text, "xiegu: invalid frequency 0");
  radio.ClearRequests();
  // Both values have eleven digits, one more than a CI-V frequency holds; the first is the
  // smallest such number.
  for (std::int64_t hz : {std::int64_t{10'000'000'000}, std::int64_t{10'368'100'000}}) {
    auto st = x->SetFrequency(hz);
    ASSERT_FALSE(st) << hz;
    EXPECT_EQ(st.error().text, fmt::format("xiegu: frequency {} out of the 10-digit CI-V range", hz));
  }
  EXPECT_EQ(x->SetMode("").error().text, "xiegu: no CAT mode for \"\"");
  EXPECT_TRUE(radio.Requests().empty());
}

TEST(XieguTest, ModeTables) {
  struct Case {
    const char* name;
    std::int64_t freq;
    std::optional<std::uint8_t> byte;
  };
  // The rows at 9,999,999 and 10,000,000 pin the edge between the sidebands, and those at 0 show
  // what happens with no known frequency. "FM" is expected as 0x01 since it can be read but not
  // set.
  const Case cases[] = {
      {"usb", 7'074'000, 0x01},     {"LSB", 14'074'000, 0x00},  {" am ", 0, 0x02},
      {"CW", 0, 0x03},              {"cw-r", 0, 0x07},          {"CWR", 0, 0x07},
      {"FM", 145'500'000, 0x01},    {"FT8", 7'074'000, 0x00},   {"SSB", 9'999'999, 0x00},
      {"SSB", 10'000'000, 0x01},    {"SSB", 0, 0x01},           {"", 7'074'000, std::nullopt},
      {"   ", 7'074'000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XieguModeByte(c.name, c.freq), c.byte) << '"' << c.name << "\" at " << c.freq;
  }
  // 0x06 and 0x17 are bytes without a name and must give an empty string.
  const std::pair<std::uint8_t, const char*> names[] = {{0x00, "SSB"}, {0x01, "SSB"}, {0x02, "AM"},
                                                        {0x03, "CW"},  {0x04, "RTTY"}, {0x05, "FM"},
                                                        {0x06, ""},    {0x07, "CW"},   {0x08, "RTTY"},
                                                        {0x17, ""}};
  for (auto [b, name] : names) EXPECT_EQ(XieguModeName(b), name) << int(b);
}

// A rejection must turn the split query off for the connection just as a time-out does, without
// failing the poll.
TEST(XieguTest, RejectedSplitQueryIsAskedOncePerConnection) {
  testing::LogCapture log;
  FakeCIV radio(FakeCIV::Xiegu());
  radio.Reject(0x0F);
  auto x = Connected(radio);
  // Three polls give one split request and one log line, while the frequency keeps being read.
  for (int i = 0; i < 3; ++i) {
    auto st = x->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->FreqHz, 14'074'000);
  }
  EXPECT_EQ(radio.Count({0x0F}), 1);
  EXPECT_EQ(log.CountContaining("xiegu: split query got no answer (xiegu: rig rejected command 0x0F) — not asking again "
                      "this session"),
            1);

  x->Disconnect();
  // A new connection gives the query another chance, so the total rises from 1 to 2.
  ASSERT_TRUE(x->Connect());
  ASSERT_TRUE(x->ReadState());
  EXPECT_EQ(radio.Count({0x0F}), 2);
}

TEST(XieguTest, EchoIsSkippedAndStrayFramesAreLogged) {
  testing::LogCapture log;
  auto opts = FakeCIV::Xiegu();
  // The port now hands back the driver's own frames. They carry the controller's address as
  // sender, so `ask` skips them before it reaches the logging.
  opts.echo = true;
  FakeCIV radio(opts);
  auto x = Connected(radio);
  ASSERT_TRUE(x->ReadState());
  EXPECT_EQ(log.CountContaining("unsolicited"), 0);

  // An FB left over from an earlier set, in front of the mode answer.
  radio.Answer({0x04}, {{0xFB}, {0x04, 0x02, 0x01}});
  // The stray FB has no data, hence the empty "data=" in the log. The next frame answers the
  // query, and its first data byte, 0x02, gives "AM".
  auto st = x->ReadState();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Mode, "AM");
  EXPECT_EQ(log.CountContaining("xiegu: unsolicited frame cmd=0xFB data="), 1);

  // Garbage and a broken frame between queries cost nothing.
  radio.Raw({0x00, 0xFE, 0xFE, 0x70, 0xFD, 0x13, 0xFE});
  radio.Answer({0x03}, {{0x03, 0x00, 0x40, 0x07}});  // a short answer: the missing high digits are 0
  st = x->ReadState();
  ASSERT_TRUE(st);
  // Lowest pair first, 00 40 07 reads as 07 40 00, which is 74,000.
  EXPECT_EQ(st->FreqHz, 74'000);
}

}  // namespace
}  // namespace karvex::cat
