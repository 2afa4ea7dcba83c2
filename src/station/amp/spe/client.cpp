// The poll, the reply reader and the commands of the client (see spe.h).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "station/link/tcp_stream.h"
#include "station/link/timed_read.h"
#include "station/amp/spe/spe.h"

namespace karvex::spe {

namespace {

constexpr std::uint8_t kStatusRequest = 0x90;
constexpr std::uint8_t kOperateToggle = 0x0D;
constexpr std::uint8_t kLevelStep = 0x0B;
constexpr std::uint8_t kSwitchOff = 0x0A;
constexpr std::uint8_t kSync = 0xAA;
constexpr std::size_t kStatusBodyMin = 40;
constexpr std::size_t kReaderSize = 4096;
// A bridge that keeps sending is drained for at most this many blocks: the
// poll goes on with what comes after.
constexpr int kDrainBlocks = 64;
constexpr int kDefaultBaud = 115200;

// A whole decimal integer, else 0.
int IntOrZero(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty() ? v : 0;
}

// A finite decimal real, else 0.
double RealOrZero(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty() && std::isfinite(v) ? v : 0;
}

std::string UpperTrimmed(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

// The pieces between the commas, the text before the first one included.
std::vector<std::string_view> SplitAtCommas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

}  // namespace

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json j;
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["connected"] = s.Connected;
  text("last_error", s.LastError);
  text("model", s.Model);
  j["operate"] = s.Operate;
  j["tx"] = s.TX;
  text("input", s.Input);
  text("band", s.Band);
  text("power_level", s.PowerLevel);
  j["output_w"] = s.OutputW;
  j["swr_atu"] = s.SWRATU;
  j["swr_ant"] = s.SWRAnt;
  j["volt_pa"] = s.VoltPA;
  j["curr_pa"] = s.CurrPA;
  j["temp_c"] = s.TempC;
  text("warnings", s.Warnings);
  text("alarms", s.Alarms);
  return j;
}

std::string bandName(std::string_view code) {
  static constexpr std::array<std::string_view, 11> kBands{"160m", "80m", "60m", "40m", "30m", "20m",
                                                           "17m",  "15m", "12m", "10m", "6m"};
  code = TrimSpace(code);
  if (code.size() == 2 && code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9') {
    std::size_t n = static_cast<std::size_t>((code[0] - '0') * 10 + (code[1] - '0'));
    if (n < kBands.size()) return std::string(kBands[n]);
  }
  return std::string(code);
}

// ---- the buffered reader ---------------------------------------------------

// Reader buffers what one reply's reads bring. It keeps its own hold on the
// link, so a link dropped by another thread (a stop, a failed command) stays
// valid until the read under way gives up at the stop signal or its deadline.
class Client::Reader {
 public:
  Reader(LinkPtr link, Client& c) : link_(std::move(link)), c_(c) {}

  const LinkPtr& Link() const { return link_; }

  Result<std::uint8_t> Byte(devlink::Clock::TimePoint deadline) {
    if (pos_ == len_) {
      auto got = devlink::ReadBy(*link_, *c_.opt_.clock, buf_, deadline, c_.task_.Signal());
      if (!got) return std::unexpected(got.error());
      pos_ = 0;
      len_ = *got;
    }
    return buf_[pos_++];
  }

  Result<std::string> Exactly(std::size_t n, devlink::Clock::TimePoint deadline) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      auto b = Byte(deadline);
      if (!b) return std::unexpected(b.error());
      out.push_back(static_cast<char>(*b));
    }
    return out;
  }

 private:
  LinkPtr link_;
  Client& c_;
  std::array<std::uint8_t, kReaderSize> buf_{};
  std::size_t pos_ = 0, len_ = 0;
};

// ---- life ------------------------------------------------------------------

Client::Client(Config cfg, Options options) : cfg_(std::move(cfg)), opt_(std::move(options)) {
  if (!opt_.clock) opt_.clock = devlink::SystemClock();
}

Client::~Client() {
  Stop();
  task_.Join();
}

karvex::Status Client::Start() {
  task_.Start(opt_.clock, kPollPeriod, [this] { pollOnce(); });
  return {};
}

void Client::Stop() {
  if (!task_.Stop()) return;
  drop();
}

spe::Status Client::GetStatus() const {
  std::shared_lock lock(statusMu_);
  return status_;
}

// ---- the link --------------------------------------------------------------

karvex::Status Client::ensureConn() {
  {
    std::lock_guard lock(mu_);
    if (conn_) return {};
  }
  // The link is opened without the link lock: a dial may take its 5 s, and
  // commands meanwhile fail "not connected" at once instead of waiting.
  Result<std::unique_ptr<platform::ByteLink>> link = [&]() -> Result<std::unique_ptr<platform::ByteLink>> {
    if (network()) {
      return devlink::TcpStream::DialLink(devlink::JoinHostPort(cfg_.Host, cfg_.Port), kDialTimeout,
                                          devlink::LinkOptions{.writeTimeout = kIODeadline});
    }
    platform::SerialConfig sc{.baud = cfg_.Baud > 0 ? cfg_.Baud : kDefaultBaud};
    if (opt_.openSerial) return opt_.openSerial(cfg_.ComPort, sc);
    auto port = platform::SerialPort::Open(cfg_.ComPort, sc);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  }();
  if (!link) return std::unexpected(link.error());

  std::lock_guard lock(mu_);
  // A stop that came during the open leaves no link behind the stopped client.
  if (task_.Signal().Closed()) return Fail("stopped");
  conn_ = LinkPtr(std::move(*link));
  reader_ = std::make_shared<Reader>(conn_, *this);
  return {};
}

void Client::drainInput() {
  std::lock_guard lock(mu_);
  if (!conn_) return;
  if (network()) {
    std::vector<std::uint8_t> buf(kReaderSize);
    devlink::Drain(*conn_, buf, kDrainBlocks, kDrainWait);
  } else {
    conn_->ResetInputBuffer();
  }
  // Nothing buffered from an earlier reply survives into this one.
  reader_ = std::make_shared<Reader>(conn_, *this);
}

karvex::Status Client::sendCmd(std::uint8_t command) {
  const std::array<std::uint8_t, 6> frame{0x55, 0x55, 0x55, 0x01, command, command};
  std::lock_guard lock(mu_);
  if (!conn_) return Fail("not connected");
  return conn_->Write(frame);
}

// dropLocked forgets the link; the reader of a reply under way keeps its own
// hold and lets go when its read ends.
void Client::dropLocked() {
  conn_.reset();
  reader_.reset();
}

void Client::drop() {
  std::lock_guard lock(mu_);
  dropLocked();
}

void Client::setErr(std::string text) {
  std::unique_lock lock(statusMu_);
  status_.Connected = false;
  status_.LastError = std::move(text);
}

// ---- the poll ----------------------------------------------------------------

void Client::pollOnce() {
  if (auto opened = ensureConn(); !opened) {
    if (!task_.Signal().Closed()) setErr("connect: " + opened.error().text);
    return;
  }
  drainInput();
  if (auto sent = sendCmd(kStatusRequest); !sent) {
    drop();
    if (!task_.Signal().Closed()) setErr(sent.error().text);
    return;
  }
  readStatus();
}

void Client::readStatus() {
  std::shared_ptr<Reader> r;
  {
    std::lock_guard lock(mu_);
    r = reader_;
  }
  if (!r) return;
  // One deadline for the whole reply, on the serial port too: an amplifier
  // that was switched off stays silent, and the poll must not wait for it
  // for ever.
  auto deadline = opt_.clock->Now() + kIODeadline;

  int run = 0;
  while (run < 3) {
    auto b = r->Byte(deadline);
    if (!b) {
      if (task_.Signal().Closed()) return;
      {
        std::lock_guard lock(mu_);
        if (conn_ == r->Link()) dropLocked();
      }
      setErr(!network() && devlink::IsTimeout(b.error()) ? "no reply" : b.error().text);
      return;
    }
    run = *b == kSync ? run + 1 : 0;
  }
  auto length = r->Byte(deadline);
  if (!length) return;
  auto body = r->Exactly(*length, deadline);
  if (!body) return;
  if (body->size() < kStatusBodyMin) {
    r->Byte(deadline);  // an acknowledgement's tail
    return;
  }
  if (!r->Exactly(4, deadline)) return;
  decodeCSV(*body);
}

void Client::decodeCSV(std::string_view body) {
  std::vector<std::string_view> pieces = SplitAtCommas(body);
  auto field = [&](std::size_t i) { return i < pieces.size() ? TrimSpace(pieces[i]) : std::string_view{}; };
  auto code = [&](std::size_t i) {
    std::string_view v = field(i);
    return v == "N" ? std::string{} : std::string(v);
  };

  std::unique_lock lock(statusMu_);
  if (body != lastRaw_) {
    lastRaw_ = std::string(body);
    opt_.Log(fmt::format("spe: status raw={} fields={}", Quote(body), pieces.size()));
  }
  Status& s = status_;
  s.Connected = true;
  s.LastError.clear();
  s.Model = std::string(field(1));
  s.Operate = field(2) == "O";
  s.TX = field(3) == "T";
  s.Input = std::string(field(5));
  s.Band = bandName(field(6));
  s.PowerLevel = std::string(field(9));
  s.OutputW = IntOrZero(field(10));
  s.SWRATU = RealOrZero(field(11));
  s.SWRAnt = RealOrZero(field(12));
  s.VoltPA = RealOrZero(field(13));
  s.CurrPA = RealOrZero(field(14));
  s.TempC = IntOrZero(field(15));
  s.Warnings = code(18);
  s.Alarms = code(19);
  pendingOperate_.reset();
}

// ---- commands ----------------------------------------------------------------

karvex::Status Client::Operate(bool on) {
  bool now = false;
  {
    std::shared_lock lock(statusMu_);
    now = pendingOperate_.value_or(status_.Operate);
  }
  if (now == on) return {};
  return ToggleOperate();
}

karvex::Status Client::ToggleOperate() {
  bool now = false;
  {
    std::shared_lock lock(statusMu_);
    now = pendingOperate_.value_or(status_.Operate);
  }
  if (auto sent = sendCmd(kOperateToggle); !sent) return sent;
  std::unique_lock lock(statusMu_);
  pendingOperate_ = !now;
  return {};
}

karvex::Status Client::PowerOff() { return sendCmd(kSwitchOff); }

karvex::Status Client::PowerOn() {
  std::lock_guard lock(mu_);
  if (!conn_ || network()) return Fail(kNoDTRText);
  // The pulse is the whole call: a port whose DTR cannot move (no modem
  // lines) has switched nothing on, and says so.
  if (auto on = conn_->SwitchDTR(true); !on) return on;
  opt_.clock->SleepUntil(opt_.clock->Now() + kPowerOnPulse, task_.Signal());
  return conn_->SwitchDTR(false);
}

std::string Client::statusLevel() const {
  std::shared_lock lock(statusMu_);
  return UpperTrimmed(status_.PowerLevel);
}

karvex::Status Client::SetPowerLevel(std::string_view level) {
  const std::string want = UpperTrimmed(level);
  if (want.empty()) return {};
  for (int attempt = 0; attempt < kLevelAttempts; ++attempt) {
    const std::string before = statusLevel();
    if (before == want) return {};
    if (auto sent = sendCmd(kLevelStep); !sent) return sent;
    // Each change shows only with the next decoded status.
    for (int i = 0; i < kLevelRechecks && statusLevel() == before; ++i) {
      if (!opt_.clock->SleepUntil(opt_.clock->Now() + kLevelRecheck, task_.Signal())) break;
    }
  }
  if (statusLevel() == want) return {};
  return Failf("power level {} not reached", want);
}

}  // namespace karvex::spe
