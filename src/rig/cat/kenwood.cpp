/*
 * Drives a Kenwood radio with text commands ending in a semicolon, over a serial port or a TCP
 * bridge. Connect opens the link and probes it with ID; and IF;, ReadState polls the radio, and
 * the setters write without waiting for an answer. Each of these holds mu_ for its whole exchange,
 * because ask() consumes whatever arrives until its own answer comes, and two queries at once
 * would eat each other's. ReadState also stores the current VFO and frequency, from which
 * SetFrequency and SetMode build their commands.
 */
#include "rig/cat/kenwood.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/text_cat.h"
#include "station/link/tcp_stream.h"

namespace karvex::cat {

namespace {

constexpr std::int64_t kMaxCATHz = 99'999'999'999;  // 11 digits

// Keys are the digits of the ID answer as text, leading zero included: "ID021;" looks up "021".
// The transparent std::less<> lets a string_view be searched without building a string.
const std::map<std::string, std::string, std::less<>>& kenwoodModels() {
  static const std::map<std::string, std::string, std::less<>> models = {
      {"017", "TS-570"},  {"019", "TS-2000"},  {"020", "TS-480"},  {"021", "TS-590S"},
      {"023", "TS-590SG"}, {"024", "TS-990S"}, {"025", "TS-890S"},
  };
  return models;
}

// Accepts only a string that is a number from end to end; empty, overflowing or partly numeric
// input gives nullopt. A minus sign does parse, which is why callers also reject values of zero or
// less.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// 3 and 7 both read as CW, 6 and 9 both as RTTY, so the reverse variants that KenwoodModeDigit can
// set are not told apart here. Any other digit gives an empty mode.
std::string_view ModeOfDigit(char d) {
  switch (d) {
    case '1': return "LSB";
    case '2': return "USB";
    case '3': return "CW";
    case '4': return "FM";
    case '5': return "AM";
    case '6': return "RTTY";
    case '7': return "CW";
    case '9': return "RTTY";
    default: return "";
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::unique_ptr<Kenwood> NewKenwood(const std::string& port, int baud) {
  std::unique_ptr<Kenwood> k(new Kenwood());
  k->portName_ = Trimmed(port);
  // A rate below 1 means unset and becomes 9600. host_ stays empty, which makes openPort() choose
  // the serial port.
  k->baud_ = baud < 1 ? 9600 : baud;
  return k;
}

std::unique_ptr<Kenwood> NewKenwoodTCP(const std::string& hostPort) {
  std::unique_ptr<Kenwood> k(new Kenwood());
  k->host_ = Trimmed(hostPort);
  return k;
}

std::optional<KenwoodIF> ParseKenwoodIF(std::string_view answer) {
  auto a = TrimSpace(answer);
  // The length check also covers the fixed positions read below, the highest being index 32.
  if (!StartsWith(a, "IF") || a.size() < 38) return std::nullopt;
  // Characters 2 to 12 hold the frequency, zero-padded: "00014074000" gives 14074000.
  auto hz = ParseDecimal(TrimSpace(a.substr(2, 11)));
  if (!hz || *hz <= 0) return std::nullopt;
  KenwoodIF f;
  f.freqHz = *hz;
  f.mode = ModeOfDigit(a[29]);
  f.vfo = a[30] == '1' ? "B" : "A";
  f.split = a[32] == '1';
  return f;
}

// Drops the two command letters without checking them, since ask() has already matched the prefix:
// "FB00007074000;" gives 7074000.
std::optional<std::int64_t> ParseKenwoodFreq(std::string_view answer) {
  std::string s;
  for (char c : answer) {
    if (c != ' ') s += c;
  }
  if (s.size() < 2) return std::nullopt;
  std::string_view v(s);
  v.remove_prefix(2);
  if (!v.empty() && v.back() == ';') v.remove_suffix(1);
  auto hz = ParseDecimal(v);
  if (!hz || *hz <= 0) return std::nullopt;
  return hz;
}

std::optional<char> KenwoodModeDigit(std::string_view mode, std::int64_t curFreqHz) {
  std::string m = ToUpperASCII(TrimSpace(mode));
  if (m.empty()) return std::nullopt;
  static const std::map<std::string, char, std::less<>> digits = {
      {"LSB", '1'}, {"USB", '2'},   {"CW", '3'},    {"FM", '4'},     {"AM", '5'},     {"FSK", '6'},
      {"RTTY", '6'}, {"CWR", '7'},  {"CW-R", '7'},  {"FSK-R", '9'},  {"RTTY-R", '9'},
  };
  if (auto it = digits.find(m); it != digits.end()) return it->second;
  // SSB and the data modes ride on the sideband of the band: lower below 10 MHz.
  return curFreqHz >= 1 && curFreqHz <= 9'999'999 ? '1' : '2';
}

std::optional<std::string> KenwoodModel(std::string_view id) {
  const auto& models = kenwoodModels();
  if (auto it = models.find(id); it != models.end()) return it->second;
  return std::nullopt;
}

Status Kenwood::openPort() {
  // A configured host takes precedence over the serial port. port_ is assigned only on success, so
  // a failed open leaves the driver unconnected.
  if (!host_.empty()) {
    // The bridge passes the radio's bytes through unchanged: its stream is
    // used as if it were the radio's serial port.
    auto link = devlink::TcpStream::DialLink(host_, kDialTimeout);
    if (!link) return Failf("kenwood: connect {}: {}", host_, link.error().text);
    port_ = std::move(*link);
    return {};
  }
  auto port = platform::SerialPort::Open(portName_, platform::SerialConfig{.baud = baud_});
  if (!port) return Failf("kenwood: open {} @ {} baud: {}", portName_, baud_, port.error().text);
  port_ = std::move(*port);
  return {};
}

Status Kenwood::write(std::string_view command) {
  if (!port_) return Fail("kenwood: not connected");
  TraceText("kenwood", "TX", command);
  return port_->Write(command);
}

Result<std::string> Kenwood::ask(std::string_view command) {
  const std::string prefix = cmdPrefix(command);
  // A query the radio has already rejected fails at once, without wire traffic or waiting, until
  // Connect() empties the set.
  if (unsupported_.contains(prefix)) return Failf("kenwood: {} is not supported by this rig", prefix);
  if (auto st = write(command); !st) return std::unexpected(st.error());
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  std::string buf;
  std::uint8_t chunk[64];
  for (;;) {
    // The cast drops fractions, so less than a millisecond left counts as zero and ends the loop
    // instead of setting a zero read timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The last read of a query stops at its deadline, so a query never
    // waits longer than 600 ms in all.
    port_->SetReadTimeout(std::min(kReadTimeout, left));
    auto n = port_->Read(chunk);
    if (!n) return std::unexpected(n.error());
    buf.append(reinterpret_cast<const char*>(chunk), *n);
    // One read may bring part of an answer or several at once; complete ones are taken off the
    // front and the rest waits in buf for the next read.
    for (auto end = buf.find(';'); end != std::string::npos; end = buf.find(';')) {
      std::string answer = buf.substr(0, end + 1);
      buf.erase(0, end + 1);
      TraceText("kenwood", "RX", answer);
      if (answer == "?;") {
        unsupported_.insert(prefix);
        Printf("kenwood: this rig does not support {} — not asking again", Quote(command));
        return Failf("kenwood: {} rejected", prefix);
      }
      // An answer to something else, such as a late "ID021;" while waiting for IF, is logged and
      // skipped. The deadline is not extended.
      if (StartsWith(answer, prefix)) return answer;
      Printf("kenwood: discarding {} while waiting for {}", QuotePeer(answer), prefix);
    }
  }
  return Failf("kenwood: timeout answering {}", Quote(command));
}

// "FR1;" gives B and "FR0;" gives A. A failed query or any other value gives nullopt, which
// ReadState takes as "not known" rather than as an error.
std::optional<std::string> Kenwood::askVFO(std::string_view command) {
  auto answer = ask(command);
  if (!answer) return std::nullopt;
  std::string_view v(*answer);
  v.remove_prefix(cmdPrefix(command).size());
  if (!v.empty() && v.back() == ';') v.remove_suffix(1);
  if (StartsWith(v, "0")) return "A";
  if (StartsWith(v, "1")) return "B";
  return std::nullopt;
}

Status Kenwood::Connect() {
  std::lock_guard lock(mu_);
  if (portName_.empty() && host_.empty()) return Fail("kenwood: no serial port or network address configured");
  // The old link is closed before a new one is opened, so reconnecting never holds the same port
  // twice.
  if (port_) {
    port_->Close();
    port_.reset();
  }
  if (auto st = openPort(); !st) return st;
  port_->SetReadTimeout(kReadTimeout);
  unsupported_.clear();

  (void)write("AI0;");  // automatic information off; a radio without it still answers queries

  bool answered = false;
  if (auto id = ask("ID;"); id && StartsWith(*id, "ID")) {
    answered = true;
    std::string_view ident(*id);
    ident.remove_prefix(2);
    if (!ident.empty() && ident.back() == ';') ident.remove_suffix(1);
    if (auto name = KenwoodModel(ident)) {
      model_ = *name;
    } else {
      model_ = "Kenwood (" + std::string(ident) + ")";
      Printf("kenwood: unknown model id {} — add it to kenwoodModels", QuotePeer(ident));
    }
  }
  // Either answer proves the radio is there, so one that does not answer ID; can still connect.
  if (auto info = ask("IF;"); info && StartsWith(*info, "IF")) answered = true;

  if (answered) {
    if (!host_.empty()) {
      Printf("kenwood: connected to {} (network serial bridge), model={}", host_, QuotePeer(model_));
    } else {
      Printf("kenwood: connected on {} @ {} baud, model={}", portName_, baud_, QuotePeer(model_));
    }
    return {};
  }
  model_.clear();
  if (!host_.empty()) {
    return Failf(
        "kenwood: {} accepted the connection but the rig is not answering — check that the serial bridge points at "
        "the radio and that the radio is switched on",
        host_);
  }
  return Failf("kenwood: {} opened but the rig is not answering — check that it is switched on and set to {} baud",
               portName_, baud_);
}

// Waits for mu_, so a query in progress finishes first. Calling it again does nothing.
void Kenwood::Disconnect() {
  std::lock_guard lock(mu_);
  if (port_) {
    port_->Close();
    port_.reset();
  }
}

Result<RigState> Kenwood::ReadState() {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("kenwood: not connected");
  auto answer = ask("IF;");
  // Only the IF; query can fail the poll; the later ones merely refine the split information.
  if (!answer) return std::unexpected(answer.error());
  auto info = ParseKenwoodIF(*answer);
  if (!info) return Failf("kenwood: unparsable IF frame {}", QuotePeer(*answer));

  RigState s;
  s.Connected = true;
  s.Backend = "kenwood";
  s.Rig = model_;
  s.Mode = info->mode;
  s.Vfo = info->vfo;
  curVFO_ = info->vfo;
  const std::int64_t f = info->freqHz;

  bool split = info->split;
  if (!split) {
    // Some radios leave the split flag clear and show split as different
    // receive and transmit VFOs.
    auto rx = askVFO("FR;");
    auto tx = askVFO("FT;");
    if (rx && tx && *rx != *tx) {
      split = true;
      s.Vfo = *rx;
      curVFO_ = *rx;
    }
  }
  s.FreqHz = f;
  // Here f is the receive frequency and the other VFO transmits. With 14074000 on A and 14076000
  // on B, FreqHz becomes 14076000 and RxFreqHz 14074000. If the other VFO cannot be read or is
  // equal, the state is reported without split.
  if (split) {
    std::optional<std::int64_t> other;
    if (auto a = ask(s.Vfo == "B" ? "FA;" : "FB;")) other = ParseKenwoodFreq(*a);
    if (other && *other != f) {
      s.FreqHz = *other;
      s.RxFreqHz = f;
      s.Split = true;
    }
  }
  curFreq_ = s.FreqHz;
  return s;
}

Status Kenwood::SetFrequency(std::int64_t hz) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("kenwood: not connected");
  if (hz < 1 || hz > kMaxCATHz) return Failf("kenwood: frequency {} out of the 11-digit CAT range", hz);
  // Padded to 11 digits, so 7074000 on VFO A is sent as "FA00007074000;". The range check above
  // keeps the field from growing to a twelfth digit.
  return write(fmt::format("{}{:011};", curVFO_ == "B" ? "FB" : "FA", hz));
}

Status Kenwood::SetMode(const std::string& mode) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("kenwood: not connected");
  // The last polled frequency picks the sideband for modes without a digit of their own.
  auto digit = KenwoodModeDigit(mode, curFreq_);
  if (!digit) return Failf("kenwood: no CAT mode for {}", Quote(mode));
  return write(fmt::format("MD{};", *digit));
}

Status Kenwood::SetPTT(bool on) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("kenwood: not connected");
  // Success means the port took the bytes, not that the radio has switched.
  return write(on ? "TX;" : "RX;");
}

}  // namespace karvex::cat
