/*
 * Drives the radio with text commands that end in ";", over a serial port and under one lock.
 * `Connect` finds out which commands this model answers for the receive VFO and for split, and
 * `ReadState` relies on that choice in every poll. Queries go through `ask`, which matches replies
 * by their letters, while setters only write. A poll also records the current VFO and frequency,
 * which `SetFrequency` and `SetMode` use to address the right VFO and choose a sideband. The free
 * functions turn replies into values and back without touching the port.
 */
#include "rig/cat/yaesu.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>
#include <utility>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/text_cat.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The first limit covers a whole answer, the second caps a single read within it.
constexpr auto kAskDeadline = 600ms;
constexpr auto kReadTimeout = 300ms;
// A radio that streams bytes without ever ending a frame must not grow the
// buffer without bound.
constexpr std::size_t kMaxUnframed = 512;
constexpr std::int64_t kMaxCATHz = 999'999'999;  // nine digits

// The radio's identification digits and the model they name.
constexpr std::pair<std::string_view, std::string_view> kModels[] = {
    {"0761", "FTDX10"}, {"0681", "FTDX101D"},  {"0682", "FTDX101MP"}, {"0800", "FT-710"},
    {"0570", "FT-991A"}, {"0650", "FT-891"},   {"0670", "FT-DX3000"}, {"0460", "FT-450D"},
};

// The mode character of an MD reply, the mode a poll reports for it (empty:
// the digital default) and the radio's own name (empty for variants the
// panel doesn't name).
constexpr std::pair<char, YaesuModeRow> kModes[] = {
    {'1', {"LSB", "LSB"}},   {'2', {"USB", "USB"}},   {'3', {"CW", "CW-U"}},     {'4', {"FM", "FM"}},
    {'5', {"AM", "AM"}},     {'6', {"RTTY", "RTTY-L"}}, {'7', {"CW", "CW-L"}},   {'8', {"", "DATA-L"}},
    {'9', {"RTTY", "RTTY-U"}}, {'A', {"FM", ""}},     {'B', {"FM", ""}},         {'C', {"", "DATA-U"}},
    {'D', {"AM", ""}},       {'E', {"FM", ""}},
};

// Only the first character counts, in either case; an empty name is treated as A.
bool vfoIsB(std::string_view vfo) { return !vfo.empty() && (vfo[0] == 'B' || vfo[0] == 'b'); }

// A whole decimal number made of digits only; nothing for anything else
// (signs, blanks, overflow).
std::optional<std::int64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  // `from_chars` would accept a leading minus, so signs are turned away here; overflow shows up in
  // its error code.
  for (char c : s) {
    if (!IsDigitASCII(c)) return std::nullopt;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

const Error& errYaesuUnsupported() {
  // The code tells this error apart from any other with the same words.
  static const Error e{"yaesu: command not supported by this rig", ErrorKind::Generic, 0x59'3F};
  return e;
}

// Code, kind and text must all match, so an error that merely quotes this text isn't mistaken for
// a rejection.
bool isYaesuUnsupported(const Error& e) {
  const Error& u = errYaesuUnsupported();
  return e.code == u.code && e.kind == u.kind && e.text == u.text;
}

// Expects the digits alone, without "ID" or ";". `Connect` makes up a name for digits not in the
// table.
std::optional<std::string> yaesuModelName(std::string_view idDigits) {
  for (const auto& [id, name] : kModels) {
    if (id == idDigits) return std::string(name);
  }
  return std::nullopt;
}

// The match is exact, so a lower-case letter finds nothing. A row with an empty mode is a digital
// one, for which the caller fills in its own default.
std::optional<YaesuModeRow> yaesuModeByDigit(char c) {
  for (const auto& [digit, row] : kModes) {
    if (digit == c) return row;
  }
  return std::nullopt;
}

// "FA014074000;" with prefix "FA" gives 14074000. Leading zeros are fine and the ";" may be
// missing, but a frequency of zero counts as no answer.
std::optional<std::int64_t> parseYaesuFreq(std::string_view reply, std::string_view prefix) {
  reply = TrimSpace(reply);
  if (!reply.starts_with(prefix)) return std::nullopt;
  reply.remove_prefix(prefix.size());
  if (reply.ends_with(';')) reply.remove_suffix(1);
  auto v = parseDigits(reply);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// Looks at the one character after the prefix: "FR1;" gives '1', while "FR;" gives nothing because
// ';' is not a digit.
std::optional<char> yaesuStateDigit(std::string_view reply, std::string_view prefix) {
  reply = TrimSpace(reply);
  if (!reply.starts_with(prefix) || reply.size() <= prefix.size()) return std::nullopt;
  char c = reply[prefix.size()];
  if (!IsDigitASCII(c)) return std::nullopt;
  return c;
}

// ST answers split directly, but FT names the transmitting VFO, with 1 for B. Split then means
// that it differs from the receiving one: "FT1;" is split when receiving on A and not when
// receiving on B.
bool yaesuSplitFromReply(std::string_view reply, std::string_view splitCmd, std::string_view vfo) {
  auto d = yaesuStateDigit(reply, splitCmd);
  if (!d) return false;
  if (splitCmd == "ST") return *d == '1';
  if (splitCmd == "FT") return vfoIsB(vfo) ? *d != '1' : *d == '1';
  return false;
}

// Names outside the list go out as data on the sideband of the band: "FT8" gives '8' at 7,074,000
// and 'C' at 14,074,000. An unknown frequency of 0 counts as high, so "SSB" then gives '2'.
std::optional<char> yaesuModeDigit(std::string_view mode, std::int64_t freqHz) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  const bool low = freqHz >= 1 && freqHz <= 9'999'999;
  if (m.empty()) return std::nullopt;
  if (m == "LSB") return '1';
  if (m == "USB") return '2';
  if (m == "SSB") return low ? '1' : '2';
  if (m == "CW") return '3';
  if (m == "FM") return '4';
  if (m == "AM") return '5';
  if (m == "RTTY") return '6';
  return low ? '8' : 'C';
}

Yaesu::Clock Yaesu::Clock::Real() {
  return Clock{[] { return SteadyClock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// The digital name is what polls report for the data modes, since the radio can't say which one is
// in use; a blank one becomes "FT8".
std::unique_ptr<Yaesu> NewYaesu(std::string_view portName, int baud, std::string_view digital, Yaesu::Clock clock) {
  std::string dig(digital);
  if (TrimSpace(dig).empty()) dig = "FT8";
  return std::make_unique<Yaesu>(Trimmed(portName), baud < 1 ? 38400 : baud, std::move(dig), std::move(clock));
}

Yaesu::Yaesu(std::string portName, int baud, std::string digital, Clock clock)
    : portName_(std::move(portName)), baud_(baud), digital_(std::move(digital)), clock_(std::move(clock)) {}

Yaesu::~Yaesu() = default;

// The caller holds `mu_`. Nothing is read back, so a rejection of a set command turns up in the
// next `ask`.
Status Yaesu::write(std::string_view command) {
  if (!port_) return Fail("yaesu: not connected");
  TraceText("yaesu", "TX", command);
  return port_->Write(command);
}

// Returns the first frame that starts with the command's letters, with its ";" still on. Digits
// are not part of the match: "MD0;" waits for "MD", so "MD02;" is accepted.
Result<std::string> Yaesu::ask(std::string_view command) {
  if (auto w = write(command); !w) return std::unexpected(w.error());
  const std::string prefix = cmdPrefix(command);
  const auto deadline = SteadyClock::now() + kAskDeadline;
  std::string buf;
  std::array<std::uint8_t, 64> chunk{};
  while (SteadyClock::now() < deadline) {
    auto n = readUntil(chunk, deadline);
    if (!n) return std::unexpected(n.error());
    buf.append(reinterpret_cast<const char*>(chunk.data()), *n);
    // One read can bring several frames, so all complete ones are worked through before reading
    // again; an unfinished tail stays in `buf` for the next read.
    for (auto end = buf.find(';'); end != std::string::npos; end = buf.find(';')) {
      std::string frame = buf.substr(0, end + 1);
      buf.erase(0, end + 1);
      TraceText("yaesu", "RX", frame);
      // A rejection names no command, so it is taken as the answer to this one even if an earlier
      // set caused it.
      if (TrimSpace(frame) == "?;") return std::unexpected(errYaesuUnsupported());
      if (!ToUpperASCII(frame).starts_with(prefix)) {
        Printf("yaesu: discarding {} while waiting for {} (asked {})", QuotePeer(frame), prefix, Quote(command));
        continue;
      }
      return frame;
    }
    // Complete frames are gone by now, so this measures only bytes without a ";". With 64 bytes to
    // a read, the buffer never exceeds 576.
    if (buf.size() > kMaxUnframed) {
      return Failf("yaesu: no ';' in {} bytes answering {}", buf.size(), Quote(command));
    }
  }
  return Failf("yaesu: timeout answering {}", Quote(command));
}

// One read of the port, waiting no longer than the port's time-out nor past
// the deadline, so that a silent radio costs the deadline and not more.
Result<std::size_t> Yaesu::readUntil(std::span<std::uint8_t> buf, SteadyClock::time_point deadline) {
  // Rounding up keeps a last fraction of a millisecond from becoming 0. With 600 ms left the read
  // waits at most 300, with 120 left at most 120, and past the deadline 1.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  port_->SetReadTimeout(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kReadTimeout)));
  return port_->Read(buf);
}

// Mode commands name the VFO by digit, 0 for A and 1 for B, and follow the VFO seen in the last
// poll.
std::string Yaesu::modeVFOSuffix() const { return curVFO_ == "B" ? "1" : "0"; }

Status Yaesu::Connect() {
  std::lock_guard lock(mu_);
  if (portName_.empty()) return Fail("yaesu: no serial port configured");
  // A port can still be open here, after an earlier success or after an attempt that got no
  // answers.
  if (port_) {
    port_->Close();
    port_.reset();
  }
  auto opened = platform::SerialPort::Open(portName_, platform::SerialConfig{.baud = baud_});
  if (!opened) return Failf("yaesu: open {} @ {} baud: {}", portName_, baud_, opened.error().text);
  port_ = std::move(*opened);
  port_->SetReadTimeout(kReadTimeout);

  // Automatic information reports would interleave with our answers.
  (void)write("AI0;");

  // Any one answer to the ID, FR or split queries proves that the radio is there, so no single
  // failure among them ends the connect.
  bool answering = false;
  if (auto id = ask("ID;"); !id) {
    Printf("yaesu: ID query failed ({}) — continuing, the model name is cosmetic", id.error().text);
  } else {
    answering = true;
    std::string_view digits = *id;
    if (digits.starts_with("ID")) digits.remove_prefix(2);
    if (digits.ends_with(';')) digits.remove_suffix(1);
    // "ID0761;" has been cut to "0761" and gives "FTDX10"; digits that aren't listed, such as
    // 0999, give "Yaesu (0999)".
    if (auto name = yaesuModelName(digits)) {
      model_ = *name;
    } else {
      model_ = fmt::format("Yaesu ({})", digits);
      Printf("yaesu: unknown model id {} — add it to yaesuModels", QuotePeer(digits));
    }
  }

  // VS is only assumed when FR fails. It is not tried here, so it can't count as a sign of life.
  if (auto fr = ask("FR;"); fr && fr->size() >= 2 && fr->starts_with("FR")) {
    rxVFOCmd_ = "FR";
    answering = true;
    Printf("yaesu: receive VFO is read through FR (answered {})", QuotePeer(*fr));
  } else {
    Printf("yaesu: no FR; — falling back to VS for the receive VFO");
  }

  // Has to follow the FR query, because its result decides the order in which the split commands
  // are tried. A command found on an earlier connection is kept if none answers now.
  if (std::string found = findSplitCommand(); !found.empty()) {
    splitCmd_ = found;
    answering = true;
  } else if (splitCmd_.empty()) {
    Printf("yaesu: neither ST; nor FT; answered — split will be reported as OFF. Send this log if the rig does have "
           "split.");
  }

  if (!answering) {
    model_.clear();
    Printf("yaesu: {} opens at {} baud but the rig answers nothing — is it powered on, and is its CAT rate {}?",
           portName_, baud_, baud_);
    // The port stays open; the next attempt closes it first.
    return Failf("yaesu: {} opened but the rig is not answering — check that it is switched on", portName_);
  }
  Printf("yaesu: connected on {} @ {} baud, model={}", portName_, baud_, Quote(model_));
  return {};
}

// Radios that read the receive VFO with FR tend to name split with FT, so
// that one is tried first there.
std::string Yaesu::findSplitCommand() {
  const std::array<std::string_view, 2> order =
      rxVFOCmd_ == "FR" ? std::array<std::string_view, 2>{"FT", "ST"} : std::array<std::string_view, 2>{"ST", "FT"};
  for (std::string_view cmd : order) {
    // A rejection moves on to the next command at once, while silence costs the full 600 ms.
    auto reply = ask(std::string(cmd) + ";");
    if (reply && reply->starts_with(cmd)) {
      Printf("yaesu: split is read through {} (answered {})", cmd, QuotePeer(*reply));
      return std::string(cmd);
    }
  }
  return {};
}

void Yaesu::Disconnect() {
  std::lock_guard lock(mu_);
  if (port_) {
    port_->Close();
    port_.reset();
  }
}

// The order of the queries matters: the receive VFO must be known before the split reply can be
// judged and before the mode command can be built. Only a missing or unreadable FA reply fails the
// poll; the other queries fall back to defaults.
Result<RigState> Yaesu::ReadState() {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");

  auto fa = ask("FA;");
  if (!fa && isYaesuUnsupported(fa.error())) {
    // A set command the radio rejected leaves its "?;" waiting in the input.
    Printf("yaesu: FA; got a stray rejection — retrying once");
    fa = ask("FA;");
  }
  if (!fa) return std::unexpected(fa.error());
  auto freqA = parseYaesuFreq(*fa, "FA");
  if (!freqA) return Failf("yaesu: unparsable FA reply {}", QuotePeer(*fa));

  std::int64_t freqB = 0;
  // A failed FB leaves 0, which also keeps split from being reported further down.
  if (auto fb = ask("FB;")) freqB = parseYaesuFreq(*fb, "FB").value_or(0);

  const std::string vfoCmd = rxVFOCmd_ == "FR" ? "FR" : "VS";
  // Set to A first, so a radio that doesn't answer is not left on the VFO of an earlier poll.
  curVFO_ = "A";
  if (auto v = ask(vfoCmd + ";"); v && yaesuStateDigit(*v, vfoCmd) == '1') curVFO_ = "B";

  bool splitOn = false;
  if (!splitCmd_.empty()) {
    if (auto s = ask(splitCmd_ + ";")) splitOn = yaesuSplitFromReply(*s, splitCmd_, curVFO_);
  }

  RigState st;
  st.Backend = "yaesu";
  st.Connected = true;
  st.Rig = model_;
  st.Vfo = curVFO_;
  const std::int64_t cur = curVFO_ == "B" ? freqB : *freqA;
  const std::int64_t other = curVFO_ == "B" ? *freqA : freqB;
  // In split the main frequency is the transmitting one. Receiving on A at 14,074,000 with B at
  // 14,076,000 gives `FreqHz` 14,076,000 and `RxFreqHz` 14,074,000. Without a usable, different
  // second frequency, split is reported as off.
  if (splitOn && other > 0 && other != cur) {
    st.FreqHz = other;
    st.RxFreqHz = cur;
    st.Split = true;
  } else {
    st.FreqHz = cur;
  }
  curFreq_ = st.FreqHz;
  curRXFreq_ = st.Split ? st.RxFreqHz : st.FreqHz;

  const std::string md = "MD" + modeVFOSuffix() + ";";
  // The mode is the fourth character: "MD02;" has '2' there and gives "USB". The size check guards
  // that index.
  if (auto m = ask(md); m && m->size() >= 4) {
    const char c = (*m)[3];
    if (auto row = yaesuModeByDigit(c)) {
      panel_.RawMode = std::string(row->raw);
      st.Mode = row->mode.empty() ? digital_ : std::string(row->mode);
    } else {
      Printf("yaesu: unknown mode reply {}", QuotePeer(*m));
    }
  }

  // Comes last because it is given the mode, split and frequency worked out above.
  readPanel(st.Mode, st.Split, st.FreqHz);
  return st;
}

Status Yaesu::SetFrequency(std::int64_t hz) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  if (hz <= 0 || hz > kMaxCATHz) return Failf("yaesu: frequency {} out of the 9-digit CAT range", hz);
  // Pads to nine digits, so 7,074,000 on A is sent as "FA007074000;". The target is the receive
  // VFO of the last poll, also in split.
  return write(fmt::format("{}{:09};", curVFO_ == "B" ? "FB" : "FA", hz));
}

Status Yaesu::SetMode(const std::string& mode) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  auto c = yaesuModeDigit(mode, curFreq_);
  if (!c) return Failf("yaesu: no CAT mode for {}", Quote(mode));
  // "USB" with B as the current VFO is sent as "MD12;".
  return write(fmt::format("MD{}{};", modeVFOSuffix(), *c));
}

Status Yaesu::SetPTT(bool on) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  return write(on ? "TX1;" : "TX0;");
}

}  // namespace karvex::cat
