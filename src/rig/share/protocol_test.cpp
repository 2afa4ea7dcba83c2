/*
 * Drives the request handler and its text converters with literal request lines and checks what
 * comes back. Each handler test sets up a recording rig, passes one line to handle, then compares
 * the reply text and, where it matters, the rig calls and log lines, so a reply can't claim
 * success while the rig was asked for something else. Tables hold the ordinary cases; separate
 * tests cover rigs that refuse, rig state that changes between reads, and the frequency and mode
 * conversions on their own.
 */
#include "rig/share/protocol.h"

#include <gtest/gtest.h>

#include "rig/share/testing.h"

namespace karvex::rigctld {
namespace {

using testing::RecordingRig;

// One request with everything it may cause. The rows fill the fields by position, so a new field
// belongs at the end with a default, as close has; otherwise the existing rows shift.
struct Case {
  // Becomes the suffix of the generated test name, so it must be unique in the suite and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::string line;
  std::string reply;
  std::vector<std::string> calls;  // what the rig was asked to do
  std::vector<std::string> logged;
  bool close = false;
};

// Each case runs against a rig at 14074000 Hz in USB, split off.
class HandleTable : public ::testing::TestWithParam<Case> {};

// The rig and the log are new for each row, so no row depends on what an earlier one left behind.
TEST_P(HandleTable, AnswersAndActs) {
  const Case& c = GetParam();
  RecordingRig rig;
  std::vector<std::string> logged;
  Reply r = handle(rig, [&](const std::string& l) { logged.push_back(l); }, c.line);
  EXPECT_EQ(r.text, c.reply);
  EXPECT_EQ(r.close, c.close);
  // The whole list is compared, so an extra call fails as surely as a missing one. Reads are not
  // recorded: the "f" row gets a frequency back and still expects no calls.
  EXPECT_EQ(rig.Calls(), c.calls);
  EXPECT_EQ(logged, c.logged);
}

// Serves both list columns. In a row it is a claim that nothing was written or logged, not a gap.
const std::vector<std::string> none;

// Rows that look alike differ on purpose. "F VFOA" loses its only argument as a VFO name and is
// answered like a bare "F", without a log line, while "F 0" has a value that cannot be used and is
// logged. Logged text is quoted, so the single backslash of \GET_FREQ comes out doubled, and 300
// bytes of z are cut to 256 with the full length noted after the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandleTable,
    ::testing::Values(
        Case{"freq_with_decimals", "F 14074000.000000", "RPRT 0\n", {"freq 14074000"}, none},
        Case{"fraction_cut_not_rounded", "F 7074999.9", "RPRT 0\n", {"freq 7074999"}, none},
        Case{"vfo_before_value", "F VFOA 14074000", "RPRT 0\n", {"freq 14074000"}, none},
        Case{"long_form_currvfo", "\\set_freq currVFO 14074000", "RPRT 0\n", {"freq 14074000"}, none},
        Case{"zero_frequency", "F 0", "RPRT -1\n", none,
             {"rigctld: cannot read a frequency from \"F 0\" — client dialect not handled"}},
        Case{"word_frequency", "F abc", "RPRT -1\n", none,
             {"rigctld: cannot read a frequency from \"F abc\" — client dialect not handled"}},
        Case{"only_a_vfo", "F VFOA", "RPRT -1\n", none, none},
        Case{"no_argument", "F", "RPRT -1\n", none, none},
        Case{"get_freq", "f", "14074000\n", none, none},
        Case{"plus_prefix", "+f", "14074000\n", none, none},
        Case{"plus_long_form", "+\\get_freq", "14074000\n", none, none},
        Case{"get_mode", "m", "USB\n2400\n", none, none},
        Case{"set_mode_pktusb_passband_ignored", "M PKTUSB 2400", "RPRT 0\n", {"mode DATA"}, none},
        Case{"set_mode_lower_case", "M usb", "RPRT 0\n", {"mode USB"}, none},
        Case{"set_mode_cwr", "M CWR", "RPRT 0\n", {"mode CW"}, none},
        Case{"set_mode_unknown_passes", "M SAM", "RPRT 0\n", {"mode SAM"}, none},
        Case{"set_mode_no_argument", "M", "RPRT -1\n", none, none},
        Case{"ptt_1", "T 1", "RPRT 0\n", {"ptt true"}, none},
        Case{"ptt_2", "T 2", "RPRT 0\n", {"ptt true"}, none},
        Case{"ptt_on", "T on", "RPRT 0\n", {"ptt true"}, none},
        Case{"ptt_0", "T 0", "RPRT 0\n", {"ptt false"}, none},
        Case{"ptt_long_vfo", "\\set_ptt VFOA 0", "RPRT 0\n", {"ptt false"}, none},
        Case{"ptt_no_argument", "T", "RPRT -1\n", none, none},
        Case{"get_ptt", "t", "0\n", none, none},
        Case{"get_vfo", "v", "VFOA\n", none, none},
        Case{"set_vfo_b_unavailable", "V VFOB", "RPRT -11\n", none,
             {"rigctld: set_vfo \"VFOB\" not available (the transmit VFO is set with split)"}},
        Case{"set_vfo_sub_unavailable", "V Sub", "RPRT -11\n", none,
             {"rigctld: set_vfo \"SUB\" not available (the transmit VFO is set with split)"}},
        Case{"set_vfo_a", "V VFOA", "RPRT 0\n", none, none},
        Case{"set_vfo_main_long", "\\set_vfo Main", "RPRT 0\n", none, none},
        Case{"set_vfo_no_argument", "V", "RPRT -1\n", none, none},
        Case{"split_off", "s", "0\nVFOB\n", none, none},
        Case{"split_freq_off_is_freq", "i", "14074000\n", none, none},
        Case{"set_split_on", "S 1 VFOB", "RPRT 0\n", {"split true"}, none},
        Case{"set_split_off_vfo_first", "\\set_split_vfo VFOA 0 VFOA", "RPRT 0\n", {"split false"}, none},
        Case{"set_split_bad_value", "S 2 VFOB", "RPRT -1\n", none, none},
        Case{"set_split_no_argument", "S", "RPRT -1\n", none, none},
        Case{"set_split_freq", "I 14076000.000000", "RPRT 0\n", {"split freq 14076000"}, none},
        Case{"set_split_freq_vfo_first", "\\set_split_freq VFOB 14076000", "RPRT 0\n", {"split freq 14076000"}, none},
        Case{"set_split_freq_bad", "I abc", "RPRT -1\n", none,
             {"rigctld: cannot read a frequency from \"I abc\" — client dialect not handled"}},
        Case{"quit_q", "q", "", none, none, true},
        Case{"quit_Q", "Q", "", none, none, true},
        Case{"quit_long", "\\quit", "", none, none, true},
        Case{"upper_quit_unknown", "QUIT", "RPRT -11\n", none, {"rigctld: unimplemented command \"QUIT\""}},
        Case{"chk_vfo", "\\chk_vfo", "CHKVFO 0\n", none, none},
        Case{"chk_vfo_short", "chk_vfo", "CHKVFO 0\n", none, none},
        Case{"powerstat", "\\get_powerstat", "1\n", none, none},
        Case{"lock_mode", "\\get_lock_mode", "0\n", none, none},
        Case{"empty", "", "", none, none},
        Case{"signs_only", "+-+", "", none, none},
        Case{"case_sensitive", "\\GET_FREQ", "RPRT -11\n", none, {"rigctld: unimplemented command \"\\\\GET_FREQ\""}},
        Case{"not_utf8_quoted", "\xff\xfe x", "RPRT -11\n", none, {"rigctld: unimplemented command \"\\xff\\xfe x\""}},
        Case{"long_command_cut_in_log", std::string(300, 'z'), "RPRT -11\n", none,
             {"rigctld: unimplemented command \"" + std::string(256, 'z') + "\"… (300 bytes)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Split sets on a rig that cannot work split, or whose driver refuses
// them, never answer success.
TEST(Handle, SplitSetsThatChangeNothingAreNoSuccess) {
  struct SplitCase {
    std::string line;
    bool canSplit;
    // The error text the fake rig reports for a write; it must come back at the end of the log
    // line.
    std::string failWith;
    std::string reply;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
  };
  // The calls column tells the two refusals apart: -11 is answered before the rig is asked, -9
  // only after the call was made and failed. "I 0" on a rig without split gives -1, not -11, so
  // the frequency is read before the split ability is checked.
  const std::vector<SplitCase> cases = {
      {"S 1 VFOB", false, "", "RPRT -11\n", {}, {"rigctld: set_split_vfo not available: the rig cannot work split"}},
      {"I 14076000", false, "", "RPRT -11\n", {}, {"rigctld: set_split_freq not available: the rig cannot work split"}},
      {"I 0", false, "", "RPRT -1\n", {}, {"rigctld: cannot read a frequency from \"I 0\" — client dialect not handled"}},
      {"S 1 VFOB", true, "flex: not connected", "RPRT -9\n", {"split true"},
       {"rigctld: set_split_vfo true failed: flex: not connected"}},
      {"I 14076000", true, "flex: split is off", "RPRT -9\n", {"split freq 14076000"},
       {"rigctld: set_split_freq 14076000 failed: flex: split is off"}},
  };
  for (const auto& c : cases) {
    RecordingRig rig;
    rig.canSplit = c.canSplit;
    rig.failWith = c.failWith;
    std::vector<std::string> logged;
    // This line makes the request, so it must come before the two checks below, which look at what
    // it left in the rig and the log.
    EXPECT_EQ(handle(rig, [&](const std::string& l) { logged.push_back(l); }, c.line).text, c.reply) << c.line;
    EXPECT_EQ(rig.Calls(), c.calls) << c.line;
    EXPECT_EQ(logged, c.logged) << c.line;
  }
}

TEST(Handle, ReadsFollowTheRig) {
  RecordingRig rig;
  // Split goes on with both frequencies equal, as the rig interface promises, so "f" and "i" must
  // agree here.
  rig.split = true;
  rig.txHz = 14076000;
  rig.freq = 14076000;  // the rig state's frequency is the transmit one while split
  EXPECT_EQ(handle(rig, {}, "f").text, "14076000\n");
  EXPECT_EQ(handle(rig, {}, "i").text, "14076000\n");
  EXPECT_EQ(handle(rig, {}, "s").text, "1\nVFOB\n");

  struct ModeCase {
    std::string rigMode, reply;
  };
  // The passband follows from the translated mode name, not from the rig: FT8 becomes PKTUSB and
  // so reports 3000. The row " cw " shows that the rig's own mode text is trimmed and compared
  // without case.
  for (const ModeCase& m : {ModeCase{"FT8", "PKTUSB\n3000\n"}, ModeCase{"SSB", "USB\n2400\n"},
                            ModeCase{"", "USB\n2400\n"}, ModeCase{" cw ", "CW\n500\n"}, ModeCase{"AM", "AM\n6000\n"},
                            ModeCase{"FM", "FM\n15000\n"}, ModeCase{"RTTY", "RTTY\n3000\n"},
                            ModeCase{"LSB", "LSB\n2400\n"}}) {
    rig.mode = m.rigMode;
    EXPECT_EQ(handle(rig, {}, "m").text, m.reply) << m.rigMode;
  }
}

TEST(Handle, RefusedWritesAnswerMinusNineAndLogTheCause) {
  RecordingRig rig;
  rig.failWith = "cat busy";
  std::vector<std::string> logged;
  // One sink for all three requests, so the final comparison also fixes the order of the lines and
  // that each failure logs exactly one.
  auto log = [&](const std::string& l) { logged.push_back(l); };
  EXPECT_EQ(handle(rig, log, "F 14074000").text, "RPRT -9\n");
  EXPECT_EQ(handle(rig, log, "M usb").text, "RPRT -9\n");
  EXPECT_EQ(handle(rig, log, "T 1").text, "RPRT -9\n");
  // The mode is logged as the client typed it, "usb", although the rig is handed "USB".
  EXPECT_EQ(logged, (std::vector<std::string>{"rigctld: set_freq 14074000 failed: cat busy",
                                              "rigctld: set_mode \"usb\" failed: cat busy",
                                              "rigctld: set_ptt true failed: cat busy"}));
}

TEST(ParseFreq, ReadsWholeHertzAboveZero) {
  struct C {
    std::string text;
    // Zero can mark a refusal because no accepted frequency is ever 0.
    std::int64_t hz;  // 0: refused
  };
  // The cut comes before the range check: "1.9" becomes 1 and passes, "0.5" becomes 0 and is
  // refused. The largest 64-bit value is accepted and one more is refused instead of wrapping
  // round.
  for (const C& c : {C{"14074000", 14074000}, C{" 14074000.000000 ", 14074000}, C{"+7000000", 7000000},
                     C{"1.9", 1}, C{"9223372036854775807", INT64_MAX}, C{"0", 0}, C{"-5", 0}, C{"0.5", 0},
                     C{"", 0}, C{".", 0}, C{"abc", 0}, C{"14e6", 0}, C{"9223372036854775808", 0}, C{"+", 0}}) {
    auto got = parseFreq(c.text);
    if (c.hz == 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      // Must be an ASSERT: the next line reads the value, which a failed result doesn't have.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.hz) << c.text;
    }
  }
  // The error quotes the text after the fraction is cut, hence "abc" and not "abc.5".
  EXPECT_EQ(parseFreq("abc.5").error().text, "rigctld: bad frequency \"abc\"");
}

// The two maps are not inverses. FT8 goes out as PKTUSB and returns as DATA, and PKTLSB comes in
// as DATA but goes out as PKTUSB, losing the sideband.
TEST(ModeNames, MapBothWays) {
  struct C {
    const char* in;
    const char* out;
  };
  // "CW-R" is no plain mode in the logbook's spelling, so it falls to PKTUSB, while the protocol's
  // "CWR" below gives CW.
  for (const C& c : {C{"", "USB"}, C{"usb", "USB"}, C{"SSB", "USB"}, C{"LSB", "LSB"}, C{"CW", "CW"}, C{"AM", "AM"},
                     C{"FM", "FM"}, C{"RTTY", "RTTY"}, C{"FT8", "PKTUSB"}, C{"DATA", "PKTUSB"}, C{"CW-R", "PKTUSB"}}) {
    EXPECT_EQ(adifToHamlib(c.in), c.out) << c.in;
  }
  for (const C& c : {C{"AM", "AM"}, C{"CW", "CW"}, C{"CWR", "CW"}, C{"FM", "FM"}, C{"FMN", "FM"}, C{"WFM", "FM"},
                     C{"LSB", "LSB"}, C{" usb ", "USB"}, C{"RTTY", "RTTY"}, C{"RTTYR", "RTTY"}, C{"PKTUSB", "DATA"},
                     C{"PKTLSB", "DATA"}, C{"PKTFM", "DATA"}, C{"DIGU", "DATA"}, C{"DIGL", "DATA"},
                     C{"data", "DATA"}, C{"sam", "SAM"}}) {
    EXPECT_EQ(hamlibToADIF(c.in), c.out) << c.in;
  }
}

TEST(DumpState, IsTheFixedCapabilityText) {
  RecordingRig rig;
  std::string text = handle(rig, {}, "\\dump_state").text;
  EXPECT_EQ(text, handle(rig, {}, "dump_state").text);
  // Size, line count, the first five lines and the last six are pinned; the 21 lines between are
  // held by the two totals, so adding or dropping a byte there shows up here.
  EXPECT_EQ(text.size(), 349u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
  EXPECT_TRUE(text.starts_with("0\n1\n2\n150000.000000 1500000000.000000 0x1ff -1 -1 0x10000003 0x3\n0 0 0 0 0 0 0\n"));
  EXPECT_TRUE(text.ends_with("0x3effffff\n0x3effffff\n0x7fffffff\n0x7fffffff\n0x7fffffff\n0x7fffffff\n"));
  // It does not depend on the rig.
  rig.freq = 7000000;
  // Frequency and mode both differ now from the first request, and the whole text is compared
  // again.
  rig.mode = "CW";
  EXPECT_EQ(handle(rig, {}, "\\dump_state").text, text);
}

}  // namespace
}  // namespace karvex::rigctld
