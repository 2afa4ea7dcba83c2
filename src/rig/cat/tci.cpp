/*
 * Keeps the radio's last reported state in memory and turns requests into text commands. Connect
 * dials the link and starts its reader, which cuts each incoming text at the semicolons and passes
 * the pieces to handle; handle stores the values under mu_, and ReadState builds its answer from
 * them. The setters and SendSpot each build at most one command and pass it to send. Link calls
 * that may block are made with mu_ released, because the link's thread needs that lock to finish
 * its own work.
 */
#include "rig/cat/tci.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/split.h"
#include "base/text.h"
#include "rig/cat/bands.h"
#include "rig/cat/catlog.h"

namespace karvex::cat {

namespace {

// A text the radio or a spot brings is kept and logged at most this long,
// cut on a character boundary.
std::string Cut(std::string_view s) {
  if (s.size() <= kPeerTextLogBytes) return std::string(s);
  // A UTF-8 continuation byte has 10 as its top bits, so the loop steps back to the start of a
  // character. With the limit on the last byte of a three-byte character it moves back two and
  // drops that character whole.
  std::size_t cut = kPeerTextLogBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", s.substr(0, cut), s.size());
}

// A frequency as the radio writes it: decimal digits, whatever the locale.
std::int64_t PositiveHz(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end check rejects 7074000.5; an
  // overflow sets ec. 0 means no usable frequency.
  if (ec != std::errc{} || end != s.data() + s.size() || v <= 0) return 0;
  return v;
}

bool HasSeparator(std::string_view s) { return s.find_first_of(",;") != std::string_view::npos; }

}  // namespace

TCI::TCI(std::string host, int port, std::string digitalDefault, bool spots)
    : host_(std::move(host)), port_(port), digitalDefault_(std::move(digitalDefault)), spotsEnabled_(spots) {}

TCI::~TCI() { Disconnect(); }

std::unique_ptr<TCI> NewTCI(const std::string& host, int port, const std::string& digitalDefault, bool spots) {
  if (port < 1 || port > 65535) port = TCI::kDefaultPort;
  return std::make_unique<TCI>(Trimmed(host), port, Trimmed(digitalDefault), spots);
}

std::string TCI::URL() const {
  if (host_.find(':') != std::string::npos) return fmt::format("ws://[{}]:{}", host_, port_);
  return fmt::format("ws://{}:{}", host_, port_);
}

void TCI::SetTimeouts(std::chrono::milliseconds dial, std::chrono::milliseconds write) {
  dialTimeout_ = dial;
  writeTimeout_ = write;
}

Status TCI::Connect() {
  {
    std::lock_guard lock(mu_);
    if (conn_) return {};
  }
  if (host_.empty()) return Fail("tci: no host configured");
  const std::string url = URL();
  auto dialing = WSLink::MakeDialing();
  {
    std::lock_guard lock(mu_);
    // Published before the dial starts, so that Interrupt on another thread can find it while Dial
    // blocks.
    dialing_ = dialing;
  }
  auto dialed = WSLink::Dial(host_, port_, "/", dialTimeout_, dialing);
  {
    std::lock_guard lock(mu_);
    dialing_ = nullptr;
  }
  if (!dialed) return FailWrap(fmt::format("tci: connect {}", url), dialed.error());
  std::shared_ptr<WSLink> conn = std::move(*dialed);
  {
    std::lock_guard lock(mu_);
    conn_ = conn;
    ready_ = false;
  }
  Printf("TCI: connected to {}", url);
  // A bare pointer, used only for comparison: a shared_ptr in the callback would make the link's
  // state keep the link itself alive.
  const WSLink* link = conn.get();
  conn->Start(
      [this](std::string_view text) {
        for (auto piece : SplitOn(text, ';')) handle(TrimSpace(piece));
      },
      [this, link] { readerEnded(link); });
  // A new session starts with an empty panorama: spots of an earlier run
  // would otherwise stay on it for good.
  if (spotsEnabled_) (void)send("spot_clear;");
  return {};
}

// Runs on the link's thread. The comparison keeps the late end of an old link from clearing a
// newer conn_. gone outlives the lock, so a link whose last reference it holds is destroyed with
// mu_ free.
void TCI::readerEnded(const WSLink* link) {
  std::shared_ptr<WSLink> gone;
  {
    std::lock_guard lock(mu_);
    if (conn_.get() == link) {
      gone = std::move(conn_);
      ready_ = false;
    }
  }
  Printf("TCI: reader ended");
}

// conn_ is moved out first, so a second call finds nothing to close. Close may wait for the link's
// thread, which may be waiting for mu_ in handle; holding the lock across it could deadlock.
void TCI::Disconnect() {
  std::shared_ptr<WSLink> conn;
  {
    std::lock_guard lock(mu_);
    conn = std::move(conn_);
    ready_ = false;
  }
  if (conn) conn->Close();
}

void TCI::Interrupt() {
  std::shared_ptr<WSLink> conn;
  std::shared_ptr<WSLink::Dialing> dialing;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    dialing = dialing_;
  }
  WSLink::Abort(dialing);
  if (conn) conn->Interrupt();
}

void TCI::handle(std::string_view piece) {
  if (piece.empty()) return;
  auto colon = piece.find(':');
  std::string name = ToLowerASCII(piece.substr(0, colon));
  std::string_view argText = colon == std::string_view::npos ? std::string_view{} : piece.substr(colon + 1);
  std::vector<std::string_view> args;
  for (auto a : SplitOn(argText, ',')) args.push_back(TrimSpace(a));

  std::lock_guard lock(mu_);
  if (name == "vfo") {
    if (args.size() < 3 || args[0] != "0") return;
    std::int64_t hz = PositiveHz(args[2]);
    if (hz == 0) return;
    // A positive frequency on receiver 0 marks the radio ready whatever the channel:
    // vfo:0,2,7074000 sets ready_ but stores no frequency.
    ready_ = true;
    if (args[1] == "0") freqA_ = hz;
    if (args[1] == "1") freqB_ = hz;
  } else if (name == "modulation") {
    if (args[0] != "0") return;
    mode_ = args.size() > 1 ? Cut(ToLowerASCII(args[1])) : "";
  } else if (name == "split_enable") {
    if (args[0] != "0") return;
    split_ = args.size() > 1 && args[1] == "true";
  } else if (name == "device") {
    // Takes the whole argument text instead of args, so a name containing a comma stays in one
    // piece.
    device_ = Cut(TrimSpace(argText));
  } else if (name == "ready" || name == "start") {
    ready_ = true;
  } else if (name == "stop") {
    ready_ = false;
  }
}

std::string TCI::tciModeToADIF(std::string_view modulation) const {
  std::string m = ToLowerASCII(TrimSpace(modulation));
  if (m.empty()) return "";
  if (m == "am" || m == "sam") return "AM";
  if (m == "cw") return "CW";
  if (m == "fm" || m == "nfm" || m == "wfm") return "FM";
  if (m == "lsb" || m == "usb" || m == "dsb") return "SSB";
  if (m == "drm") return "DIGITALVOICE";
  if (m == "digl" || m == "digu") return digitalDefault_.empty() ? "DATA" : ToUpperASCII(digitalDefault_);
  return ToUpperASCII(m);
}

std::string adifToTCIMode(std::string_view mode, std::int64_t freqA) {
  std::string m = ToUpperASCII(TrimSpace(mode));
  if (m.empty()) return "";
  if (m == "AM") return "am";
  if (m == "CW" || m == "CWR" || m == "CW-R") return "cw";
  if (m == "FM" || m == "NFM") return "nfm";
  // The frequency decides the sideband, not the name asked for: USB at 7074000 gives lsb, and a
  // frequency still unknown (0) gives usb.
  if (m == "SSB" || m == "USB" || m == "LSB") return freqA >= 1 && freqA <= 9'999'999 ? "lsb" : "usb";
  if (m == "RTTY") return "digl";
  return "digu";
}

Result<RigState> TCI::ReadState() {
  std::lock_guard lock(mu_);
  if (!conn_) return Fail("tci: not connected");
  RigState s;
  s.Connected = ready_;
  s.Rig = device_;
  if (!ready_) return s;
  // FreqHz is the transmit frequency, so in split it comes from B and A becomes the receive one.
  // Until B is known the split flag has no effect.
  if (split_ && freqB_ > 0) {
    s.FreqHz = freqB_;
    s.RxFreqHz = freqA_;
    s.Split = true;
  } else {
    s.FreqHz = freqA_;
  }
  s.Mode = tciModeToADIF(mode_);
  if (s.FreqHz > 0) s.Band = BandFromHz(s.FreqHz);
  if (std::string sig = fmt::format("{}/{}/{}/{}", s.FreqHz, s.RxFreqHz, s.Split, s.Mode); sig != lastSig_) {
    lastSig_ = sig;
    Printf("TCI: state tx={} rx={} split={} mode={}", s.FreqHz, s.RxFreqHz, s.Split, s.Mode);
  }
  return s;
}

Status TCI::send(const std::string& command) {
  std::shared_ptr<WSLink> conn;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the link alive through Write even if the reader drops conn_ meanwhile. The
    // link's thread completes the write, so waiting for it with mu_ held could hang both.
    conn = conn_;
  }
  if (!conn) return Fail("tci: not connected");
  if (auto st = conn->Write(command, writeTimeout_); !st) {
    Printf("TCI: send {} failed: {}", QuotePeer(command), st.error().text);
    return st;
  }
  Printf("TCI: → {}", Cut(command));
  return {};
}

Status TCI::SetFrequency(std::int64_t hz) { return send(fmt::format("vfo:0,0,{};", hz)); }

Status TCI::SetPTT(bool on) { return send(fmt::format("trx:0,{};", on)); }

Status TCI::SetMode(const std::string& mode) {
  std::int64_t freqA;
  {
    std::lock_guard lock(mu_);
    // Copied in its own scope because send locks mu_ again, and one thread cannot lock a
    // std::mutex twice.
    freqA = freqA_;
  }
  std::string modulation = adifToTCIMode(mode, freqA);
  if (modulation.empty()) return {};
  return send(fmt::format("modulation:0,{};", modulation));
}

Status TCI::SendSpot(const SpotInfo& spot) {
  if (!spotsEnabled_) return {};
  std::string call = Trimmed(spot.Callsign);
  // A spot that cannot be shown counts as success, so a failure here comes from sending.
  if (call.empty() || spot.FreqHz <= 0) return {};
  std::string color = Trimmed(spot.Color);
  if (color.empty()) color = "#FFFFA500";
  if (color.starts_with('#')) color.erase(0, 1);
  color = "0x" + color;
  std::string mode = ToLowerASCII(TrimSpace(spot.Mode));
  // The call, mode and colour come from cluster spots: a separator in them
  // would end the command early and make the rest a command of its own (a
  // "trx:0,true;" keying the transmitter), so such a spot is not shown.
  if (HasSeparator(call) || HasSeparator(mode) || HasSeparator(color)) {
    Printf("TCI: spot {} not sent: a \",\" or \";\" in its call, mode or colour", QuotePeer(call));
    return {};
  }
  // Free text, so separators become blanks and the spot is still sent: a,b;c goes out as a b c.
  std::string comment = spot.Comment;
  for (char& c : comment)
    if (c == ',' || c == ';') c = ' ';
  return send(fmt::format("spot:{},{},{},{},{};", call, mode, spot.FreqHz, color, comment));
}

}  // namespace karvex::cat
