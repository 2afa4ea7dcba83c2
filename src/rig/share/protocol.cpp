/*
 * Turns one line of Hamlib's rigctld text protocol into calls on a Rig and the text to send back.
 * handle splits the line into words, drops a VFO name put before the arguments, looks the command
 * up, then either formats a value read from the rig or calls a setter and maps its result to an
 * RPRT line. The frequency and mode helpers translate between the protocol's words and the rig's
 * on the way. Nothing is kept here between lines: what a set changes lives in the Rig, and a later
 * get reads it from there.
 */
#include "rig/share/protocol.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::rigctld {

namespace {

// Set commands answer with one of these status lines, while gets send bare values. The failures
// are kept apart: -1 for arguments that are missing or cannot be read, found before any setter
// runs; -9 when the rig's setter returned an error; -11 for an unknown command, a VFO that cannot
// be chosen or a rig without split.
constexpr std::string_view kOK = "RPRT 0\n";
constexpr std::string_view kInvalid = "RPRT -1\n";
constexpr std::string_view kRefused = "RPRT -9\n";
constexpr std::string_view kUnavailable = "RPRT -11\n";
// No command of the protocol is longer; a longer first word is not looked up.
constexpr std::size_t kMaxCommand = 15;

void say(const LogFunc& log, const std::string& line) {
  if (log) log(line);
}

// Which action a command word names, short and long forms alike.
enum class Cmd {
  None, GetFreq, SetFreq, GetMode, SetMode, GetPTT, SetPTT, GetVFO, SetVFO, GetSplitVFO, SetSplitVFO,
  GetSplitFreq, SetSplitFreq, Quit, ChkVFO, DumpState, PowerStat, LockMode,
};

Cmd lookup(std::string_view c) {
  struct Entry {
    std::string_view word;
    Cmd cmd;
  };
  // Matching is exact and case matters: "f" reads the frequency and "F" sets it. The array size
  // has to grow with the table, as one entry too many does not compile.
  static constexpr std::array<Entry, 34> table = {{
      {"f", Cmd::GetFreq}, {"\\get_freq", Cmd::GetFreq},
      {"F", Cmd::SetFreq}, {"\\set_freq", Cmd::SetFreq},
      {"m", Cmd::GetMode}, {"\\get_mode", Cmd::GetMode},
      {"M", Cmd::SetMode}, {"\\set_mode", Cmd::SetMode},
      {"t", Cmd::GetPTT}, {"\\get_ptt", Cmd::GetPTT},
      {"T", Cmd::SetPTT}, {"\\set_ptt", Cmd::SetPTT},
      {"v", Cmd::GetVFO}, {"\\get_vfo", Cmd::GetVFO},
      {"V", Cmd::SetVFO}, {"\\set_vfo", Cmd::SetVFO},
      {"s", Cmd::GetSplitVFO}, {"\\get_split_vfo", Cmd::GetSplitVFO},
      {"S", Cmd::SetSplitVFO}, {"\\set_split_vfo", Cmd::SetSplitVFO},
      {"i", Cmd::GetSplitFreq}, {"\\get_split_freq", Cmd::GetSplitFreq},
      {"I", Cmd::SetSplitFreq}, {"\\set_split_freq", Cmd::SetSplitFreq},
      {"q", Cmd::Quit}, {"Q", Cmd::Quit}, {"\\quit", Cmd::Quit},
      {"chk_vfo", Cmd::ChkVFO}, {"\\chk_vfo", Cmd::ChkVFO},
      {"dump_state", Cmd::DumpState}, {"\\dump_state", Cmd::DumpState},
      {"get_powerstat", Cmd::PowerStat}, {"\\get_powerstat", Cmd::PowerStat},
      {"\\get_lock_mode", Cmd::LockMode},
  }};
  // The longest words, \get_split_freq and \set_split_freq, are exactly 15 characters, so a longer
  // word added to the table is found only if kMaxCommand grows too.
  if (c.empty() || c.size() > kMaxCommand) return Cmd::None;
  for (const Entry& e : table) {
    if (e.word == c) return e.cmd;
  }
  return Cmd::None;
}

Reply text(std::string t) { return Reply{std::move(t), false}; }

// The receive VFO is always the first: naming it changes nothing and is
// no error; any other cannot be chosen here.
Reply setVFO(const LogFunc& log, const std::vector<std::string_view>& args) {
  if (args.empty()) return text(std::string(kInvalid));
  const std::string vfo = ToUpperASCII(args.front());
  for (std::string_view first : {"VFOA", "A", "MAIN", "CURRVFO", "CURR", "VFO"}) {
    if (vfo == first) return text(std::string(kOK));
  }
  say(log, fmt::format("rigctld: set_vfo {} not available (the transmit VFO is set with split)", QuotePeer(vfo)));
  return text(std::string(kUnavailable));
}

// "S 1 VFOB": split on or off; the transmit VFO named is always the other.
Reply setSplit(Rig& rig, const LogFunc& log, const std::vector<std::string_view>& args) {
  // Only the exact words 0 and 1 pass. The arguments are checked before the rig's abilities, so "S
  // 2" gets -1 even from a rig that cannot work split.
  if (args.empty() || (args.front() != "0" && args.front() != "1")) return text(std::string(kInvalid));
  const bool on = args.front() == "1";
  if (!rig.CanSplit()) {
    say(log, "rigctld: set_split_vfo not available: the rig cannot work split");
    return text(std::string(kUnavailable));
  }
  if (auto st = rig.SetSplit(on); !st) {
    say(log, fmt::format("rigctld: set_split_vfo {} failed: {}", on, st.error().text));
    return text(std::string(kRefused));
  }
  return text(std::string(kOK));
}

// Sets the transmit frequency alone and does not look at whether split is on. rest, the request
// without its prefix, is there only for the log line.
Reply setSplitFreq(Rig& rig, const LogFunc& log, std::string_view rest, const std::vector<std::string_view>& args) {
  if (args.empty()) return text(std::string(kInvalid));
  auto hz = parseFreq(args.front());
  if (!hz) {
    say(log, fmt::format("rigctld: cannot read a frequency from {} — client dialect not handled", QuotePeer(rest)));
    return text(std::string(kInvalid));
  }
  if (!rig.CanSplit()) {
    say(log, "rigctld: set_split_freq not available: the rig cannot work split");
    return text(std::string(kUnavailable));
  }
  if (auto st = rig.SetSplitFreq(*hz); !st) {
    say(log, fmt::format("rigctld: set_split_freq {} failed: {}", *hz, st.error().text));
    return text(std::string(kRefused));
  }
  return text(std::string(kOK));
}

}  // namespace

// Some clients name a VFO before the real arguments: "F VFOA 7074000" becomes just 7074000. Only
// the first word is looked at, so in "S 1 VFOB" the VFO stays, and at most one word goes.
void stripVFOArg(std::vector<std::string_view>& args) {
  static constexpr std::array<std::string_view, 11> vfos = {"A",    "B",    "MEM",  "SUB",  "VFO",     "VFOA",
                                                            "VFOB", "VFOC", "CURR", "MAIN", "CURRVFO"};
  if (args.empty()) return;
  const std::string first = ToUpperASCII(args.front());
  for (std::string_view v : vfos) {
    if (first == v) {
      args.erase(args.begin());
      return;
    }
  }
}

// Gives whole hertz above zero, or an error. The fraction is cut, not rounded: "14074000.900000"
// gives 14074000, and "0.5" becomes 0 and is refused.
Result<std::int64_t> parseFreq(std::string_view in) {
  std::string_view s = TrimSpace(in);
  if (auto dot = s.find('.'); dot != s.npos) s = s.substr(0, dot);
  std::string_view digits = s;
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is removed by hand and a minus remembered
  // for the check below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::int64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, v);
  // p != end refuses trailing characters, as in "7074kHz", and ec also catches a number too large
  // for 64 bits.
  if (digits.empty() || ec != std::errc() || p != end || negative || v <= 0) {
    return Failf("rigctld: bad frequency {}", QuotePeer(s));
  }
  return v;
}

// An empty mode reads as USB, so a client gets a valid name before any mode is known. Names not
// listed here, such as FT8, become PKTUSB, the protocol's data mode on upper sideband.
std::string adifToHamlib(std::string_view mode) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  if (m.empty() || m == "USB" || m == "SSB") return "USB";
  for (std::string_view plain : {"AM", "CW", "FM", "LSB", "RTTY"}) {
    if (m == plain) return m;
  }
  return "PKTUSB";
}

// Expects a name that adifToHamlib returned: FT8 has to become PKTUSB first to get 3000, as the
// bare name would fall through to 2400.
int passbandFor(std::string_view hamlibMode) {
  if (hamlibMode == "AM") return 6000;
  if (hamlibMode == "CW") return 500;
  if (hamlibMode == "FM") return 15000;
  if (hamlibMode == "RTTY" || hamlibMode == "PKTUSB") return 3000;
  return 2400;  // USB, LSB
}

// Not an exact inverse of adifToHamlib: PKTLSB is stored as DATA and reads back as PKTUSB, and CWR
// reads back as CW.
std::string hamlibToADIF(std::string_view mode) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  if (m == "CWR") return "CW";
  if (m == "FMN" || m == "WFM") return "FM";
  if (m == "RTTYR") return "RTTY";
  for (std::string_view data : {"PKTUSB", "PKTLSB", "PKTFM", "DIGU", "DIGL", "DATA"}) {
    if (m == data) return "DATA";
  }
  return m;  // AM, CW, FM, LSB, USB, RTTY and anything else
}

// The fixed reply to dump_state, sent whole and with no RPRT line after it. Its values carry no
// labels, so a client tells them apart by position: adding, dropping or moving a line shifts the
// meaning of those that follow.
const std::string_view kDumpState =
    "0\n"
    "1\n"
    "2\n"
    "150000.000000 1500000000.000000 0x1ff -1 -1 0x10000003 0x3\n"
    "0 0 0 0 0 0 0\n"
    "150000.000000 1500000000.000000 0x1ff -1 -1 0x10000003 0x3\n"
    "0 0 0 0 0 0 0\n"
    "0 0\n"
    "0 0\n"
    "0x1ff 1\n"
    "0x1ff 0\n"
    "0 0\n"
    "0x1e 2400\n"
    "0x2 500\n"
    "0x1 8000\n"
    "0x1 2400\n"
    "0x20 15000\n"
    "0x20 8000\n"
    "0x40 230000\n"
    "0 0\n"
    "9990\n"
    "9990\n"
    "10000\n"
    "0\n"
    "10\n"
    "10 20 30\n"
    "0x3effffff\n"
    "0x3effffff\n"
    "0x7fffffff\n"
    "0x7fffffff\n"
    "0x7fffffff\n"
    "0x7fffffff\n";

// The words are views into line, so its text has to stay alive until the reply is built. A blank
// line, or one of only + and - signs, gets an empty Reply and no log entry.
Reply handle(Rig& rig, const LogFunc& log, std::string_view line) {
  std::string_view rest = line;
  while (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  std::vector<std::string_view> args = SplitSpaceASCII(rest);
  if (args.empty()) return {};
  const std::string_view command = args.front();
  args.erase(args.begin());
  // The copy has to be made before stripVFOArg: for "V VFOB" the VFO is the argument itself, and
  // with it stripped setVFO would answer -1 instead of -11.
  const std::vector<std::string_view> named = args;  // with the VFO a client put first
  stripVFOArg(args);

  switch (lookup(command)) {
    case Cmd::GetFreq:
      return text(fmt::format("{}\n", rig.Freq()));
    case Cmd::SetFreq: {
      if (args.empty()) return text(std::string(kInvalid));
      auto hz = parseFreq(args.front());
      if (!hz) {
        say(log, fmt::format("rigctld: cannot read a frequency from {} — client dialect not handled", QuotePeer(rest)));
        return text(std::string(kInvalid));
      }
      if (auto st = rig.SetFreq(*hz); !st) {
        say(log, fmt::format("rigctld: set_freq {} failed: {}", *hz, st.error().text));
        return text(std::string(kRefused));
      }
      return text(std::string(kOK));
    }
    case Cmd::GetMode: {
      // The mode is read twice, for the name and for the passband, as the
      // two lines of the reply are.
      std::string name = adifToHamlib(rig.Mode());
      int passband = passbandFor(adifToHamlib(rig.Mode()));
      return text(fmt::format("{}\n{}\n", name, passband));
    }
    case Cmd::SetMode: {
      if (args.empty()) return text(std::string(kInvalid));
      // Only the mode word is used: in "M CW 500" the passband is ignored, and a later get reports
      // the value passbandFor gives for the mode.
      if (auto st = rig.SetMode(hamlibToADIF(args.front())); !st) {
        say(log, fmt::format("rigctld: set_mode {} failed: {}", QuotePeer(args.front()), st.error().text));
        return text(std::string(kRefused));
      }
      return text(std::string(kOK));
    }
    case Cmd::GetPTT:
      // Whatever the transmit state: the clients only key, never watch.
      return text("0\n");
    case Cmd::SetPTT: {
      if (args.empty()) return text(std::string(kInvalid));
      // Compared as text with "0", so the values 1, 2 and 3 all key the transmitter.
      const bool on = args.front() != "0";
      if (auto st = rig.SetPTT(on); !st) {
        say(log, fmt::format("rigctld: set_ptt {} failed: {}", on, st.error().text));
        return text(std::string(kRefused));
      }
      return text(std::string(kOK));
    }
    case Cmd::GetVFO:
      return text("VFOA\n");
    case Cmd::GetSplitVFO:
      return text(fmt::format("{}\nVFOB\n", rig.Split().first ? 1 : 0));
    case Cmd::GetSplitFreq: {
      std::int64_t tx = rig.Split().second;
      // Without a transmit frequency of its own the rig sends where it receives: with 0 stored and
      // the rig on 14074000, the reply is 14074000.
      return text(fmt::format("{}\n", tx > 0 ? tx : rig.Freq()));
    }
    case Cmd::SetVFO:
      return setVFO(log, named);
    case Cmd::SetSplitVFO:
      return setSplit(rig, log, args);
    case Cmd::SetSplitFreq:
      return setSplitFreq(rig, log, rest, args);
    case Cmd::Quit:
      // The one command that answers with no text and sets the second field of Reply, which text()
      // leaves false.
      return Reply{"", true};
    case Cmd::ChkVFO:
      // Tells the client that it need not put a VFO before its arguments; stripVFOArg copes with
      // those that do so anyway.
      return text("CHKVFO 0\n");
    case Cmd::DumpState:
      return text(std::string(kDumpState));
    case Cmd::PowerStat:
      return text("1\n");
    case Cmd::LockMode:
      // Hamlib's own client asks before every mode set and drops the set
      // on any other answer than a value: the rig is never locked here.
      return text("0\n");
    case Cmd::None:
      break;
  }
  // Reached only for Cmd::None, since each other case returns. The client still gets a status
  // line, so it is not left waiting for an answer.
  say(log, fmt::format("rigctld: unimplemented command {}", QuotePeer(rest)));
  return text(std::string(kUnavailable));
}

}  // namespace karvex::rigctld
