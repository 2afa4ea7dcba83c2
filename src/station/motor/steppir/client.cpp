// The exchanges and commands of the client (see steppir.h).
#include <array>

#include <fmt/format.h>

#include "station/link/bytes_text.h"
#include "station/link/tcp_stream.h"
#include "station/link/timed_read.h"
#include "station/motor/steppir/steppir.h"

namespace karvex::steppir {

namespace {

// The layout both ways: '@', 'A', four bytes of frequency, a motor byte, a direction byte, two
// more bytes (the first is the command in a frame sent out) and '\r'.
constexpr std::size_t kFrameSize = 11;
constexpr std::uint8_t kStatusQuery[] = {'?', 'A', '\r'};
// The drain: at most 32 reads of 512 bytes, each given 30 ms.
constexpr int kDrainReads = 32;
// A quiet link costs one such wait, and a link that keeps sending at most 32 of them, about a
// second, with ioMu_ held.
constexpr std::chrono::milliseconds kDrainWait{30};
// Also the mark by which pollOnce tells this failure from a broken link: it compares the text, so
// the error must reach it unwrapped.
constexpr const char* kMalformedFrame = "steppir: malformed status frame";

bool WellFormed(std::span<const std::uint8_t> f) {
  return f.size() == kFrameSize && f[0] == '@' && f[1] == 'A' && f[10] == '\r';
}

}  // namespace

// Checks the length only; queryStatus runs WellFormed first. Connected and Band keep their
// defaults.
Result<Status> parseStatus(std::span<const std::uint8_t> f) {
  if (f.size() < kFrameSize) return Failf("steppir: short status frame ({} bytes)", f.size());
  // Put together unsigned, then read as signed: 00 15 AA E0 is 1,420,000 steps of 10 Hz, so 14200
  // kHz. The product below is taken in 64 bits so that a large count cannot overflow, and part of
  // a kHz is cut off.
  auto count = static_cast<std::int32_t>((std::uint32_t{f[2]} << 24) | (std::uint32_t{f[3]} << 16) |
                                         (std::uint32_t{f[4]} << 8) | std::uint32_t{f[5]});
  Status s;
  s.Frequency = static_cast<int>(std::int64_t{count} * 10 / 1000);
  // 0xFF has the moving bits set as well, so it must be excluded first to read as standing still.
  s.MotorsMoving = (f[6] != 0xFF && (f[6] & 0x3C) != 0) ? 1 : 0;
  // Only the top three bits count, and they must match exactly: 0x60 falls to 0, the normal
  // direction.
  switch (f[7] & 0xE0) {
    case 0x40: s.Direction = 1; break;
    case 0x80: s.Direction = 2; break;
    default: s.Direction = 0; break;
  }
  return s;
}

// The reverse of parseStatus: 14250 kHz becomes 1,425,000 steps, sent as 00 15 BE 68. A direction
// other than 1 or 2 goes out as normal.
std::vector<std::uint8_t> SetFrame(int kHz, int direction, char command) {
  auto steps = static_cast<std::uint32_t>(static_cast<std::int64_t>(kHz) * 1000 / 10);
  std::uint8_t dir = direction == 1 ? 0x40 : direction == 2 ? 0x80 : 0x00;
  return {'@',
          'A',
          static_cast<std::uint8_t>(steps >> 24),
          static_cast<std::uint8_t>(steps >> 16),
          static_cast<std::uint8_t>(steps >> 8),
          static_cast<std::uint8_t>(steps),
          0x00,
          dir,
          static_cast<std::uint8_t>(command),
          0x00,
          '\r'};
}

nlohmann::ordered_json ToJSON(const Status& s) {
  return nlohmann::ordered_json{{"connected", s.Connected},
                                {"frequency", s.Frequency},
                                {"band", s.Band},
                                {"direction", s.Direction},
                                {"motors_moving", s.MotorsMoving}};
}

Client::Client(Transport tr) : Client(std::move(tr), Options{}) {}

Client::Client(Transport tr, Options options) : tr_(std::move(tr)), opt_(std::move(options)) {
  // The rest of the client uses the clock without a null check.
  if (!opt_.clock) opt_.clock = devlink::SystemClock();
}

Client::~Client() {
  // Stop comes first so that Join need not wait out a poll's full time-outs. The join must end
  // before the members go, since the task calls pollOnce on this object.
  Stop();
  task_.Join();
}

karvex::Status Client::Start() {
  task_.Start(opt_.clock, kPollPeriod, [this] { pollOnce(); });
  return {};
}

void Client::Stop() {
  // Only the call that really stopped the task goes on to drop the link.
  if (!task_.Stop()) return;
  closeConn();
}

Result<Status> Client::GetStatus() const {
  std::shared_lock lock(statusMu_);
  return lastStatus_.value_or(Status{});
}

int Client::LastSetKHz() const {
  std::shared_lock lock(statusMu_);
  return lastSetKHz_;
}

// ---- the link ------------------------------------------------------------

bool Client::configured() const { return serial() ? !tr_.COM.empty() : !tr_.Host.empty(); }

// pollOnce calls this with connMu_ held, so a slow dial also holds up current() and closeConn() in
// other threads.
Result<Client::LinkPtr> Client::open() {
  if (serial()) {
    if (tr_.COM.empty()) return Fail("steppir: no serial port configured");
    auto port = platform::SerialPort::Open(tr_.COM, platform::SerialConfig{.baud = tr_.Baud});
    if (!port) return std::unexpected(port.error());
    (*port)->SetReadTimeout(kReadTimeout);
    return LinkPtr(std::move(*port));
  }
  if (tr_.Host.empty()) return Fail("steppir: no host configured");
  auto link = devlink::TcpStream::DialLink(devlink::JoinHostPort(tr_.Host, tr_.Port), kDialTimeout,
                                           devlink::LinkOptions{.writeTimeout = kWriteDeadline});
  if (!link) return std::unexpected(link.error());
  return LinkPtr(std::move(*link));
}

Client::LinkPtr Client::current() const {
  std::lock_guard lock(connMu_);
  return conn_;
}

// closeConn drops the link. An exchange that still holds it finishes with
// it (cut short by a stop), and the link closes when the last holder lets
// go, so no descriptor is closed under a read in another thread.
void Client::closeConn() {
  std::lock_guard lock(connMu_);
  conn_.reset();
}

void Client::setDisconnected() {
  std::unique_lock lock(statusMu_);
  // The last commanded frequency and a pending direction stay, so they still count after a
  // reconnect.
  lastStatus_ = Status{};
}

std::size_t Client::drain(platform::ByteLink& link) {
  std::array<std::uint8_t, 512> buf{};
  return devlink::Drain(link, buf, kDrainReads, kDrainWait);
}

// ---- one status exchange ---------------------------------------------------

// readFrame reads exactly one frame's worth of bytes. On TCP the 2 s
// deadline covers the whole frame; on a serial port it is the read time-out,
// counted afresh from each byte that comes.
Result<std::vector<std::uint8_t>> Client::readFrame(platform::ByteLink& link) {
  auto& clock = *opt_.clock;
  std::vector<std::uint8_t> frame(kFrameSize);
  std::size_t have = 0;
  auto deadline = clock.Now() + kReadTimeout;
  while (have < kFrameSize) {
    // The span covers only the missing bytes, so a read cannot run past this frame into the next.
    auto got = devlink::ReadBy(link, clock, std::span(frame).subspan(have), deadline, task_.Signal());
    if (!got) return FailWrap("read status", got.error());
    have += *got;
    if (serial()) deadline = clock.Now() + kReadTimeout;
  }
  return frame;
}

Result<Status> Client::queryStatus() {
  LinkPtr link = current();
  if (!link) return Fail("steppir: not connected");
  // Held from the drain to the reply, so that no command frame gets between the query and its
  // answer. The link pointer taken above keeps the link open meanwhile, even if closeConn runs.
  std::lock_guard io(ioMu_);

  // Bytes left from earlier would be taken for the start of the answer and shift the frame.
  if (auto stale = drain(*link); stale > 0) {
    opt_.Log(fmt::format("steppir: discarded {} stale byte(s) queued by the controller before polling", stale));
  }
  if (auto w = link->Write(kStatusQuery); !w) return FailWrap("write status cmd", w.error());
  auto frame = readFrame(*link);
  if (!frame) return std::unexpected(frame.error());

  if (!WellFormed(*frame)) {
    opt_.Log(fmt::format("steppir: ignoring malformed status frame {}", devlink::HexBytes(*frame)));
    // Clears the rest of a shifted stream, so that the next poll starts at a frame boundary.
    drain(*link);
    return Fail(kMalformedFrame);
  }
  auto st = parseStatus(*frame);
  if (!st) return st;
  // Logs a frame only when it differs from the one before, or a steady antenna would add a line at
  // every poll.
  if (*frame != lastRaw_) {
    lastRaw_ = *frame;
    opt_.Log(fmt::format("steppir: status ← {}  (freq={} kHz dir={} moving={} motorByte=0x{:02X} dirByte=0x{:02X})",
                     devlink::HexBytes(*frame), st->Frequency, st->Direction, st->MotorsMoving, (*frame)[6],
                     (*frame)[7]));
  }
  return st;
}

// ---- commands --------------------------------------------------------------

karvex::Status Client::writeCmd(std::span<const std::uint8_t> frame) {
  LinkPtr link = current();
  if (!link) return Fail("steppir: not connected");
  std::lock_guard io(ioMu_);
  opt_.Log(fmt::format("steppir: → {}", devlink::HexBytes(frame)));
  if (auto w = link->Write(frame); !w) {
    // Takes connMu_ while ioMu_ is held. Code holding connMu_ must therefore never wait for ioMu_,
    // or two threads could block each other; pollOnce lets connMu_ go before it queries.
    closeConn();
    return w;
  }
  // The controller takes a moment over a frame before it reads the next.
  opt_.clock->SleepUntil(opt_.clock->Now() + kCommandPause, task_.Signal());
  return {};
}

karvex::Status Client::SetFrequency(int kHz, int direction) {
  // The state below changes only once both frames are written; if either fails, the old frequency
  // and hold stay. A poll may slip in between the two.
  if (auto st = writeCmd(SetFrame(kHz, direction, 'R')); !st) return st;
  if (auto st = writeCmd(SetFrame(kHz, direction, '1')); !st) return st;
  std::unique_lock lock(statusMu_);
  lastSetKHz_ = kHz;
  pendingDir_ = direction;
  pendingDirAt_ = opt_.clock->Now();
  pendingDirSet_ = true;
  return {};
}

karvex::Status Client::SetDirection(int direction) {
  int kHz = LastSetKHz();
  // The last commanded frequency goes before the reported one, which may lag behind while the
  // antenna tunes.
  if (kHz <= 0) kHz = GetStatus()->Frequency;
  if (kHz <= 0) return Fail("steppir: no frequency known yet — cannot set direction");
  return SetFrequency(kHz, direction);
}

karvex::Status Client::Retract() {
  int kHz = LastSetKHz();
  if (kHz <= 0) kHz = GetStatus()->Frequency;
  // The frame needs a frequency even here, so Retract falls back to a fixed one where SetDirection
  // gives up.
  if (kHz <= 0) kHz = kRetractFallbackKHz;
  return writeCmd(SetFrame(kHz, 0, 'S'));
}

// ---- the poll task ---------------------------------------------------------

void Client::pollOnce() {
  bool linked = false;
  {
    std::lock_guard lock(connMu_);
    // Checked under connMu_, which closeConn needs as well, so a poll coming after a stop opens no
    // new link.
    if (task_.Signal().Closed()) return;
    // A failed open comes back every period while the controller is off:
    // only the first of a streak is logged, and nothing while no port or
    // host is set.
    if (!conn_) {
      auto link = open();
      if (link) {
        conn_ = std::move(*link);
        openFailing_ = false;
      } else if (!openFailing_ && configured()) {
        openFailing_ = true;
        opt_.Log(fmt::format("steppir: cannot open {}: {} — retrying",
                             serial() ? tr_.COM : devlink::JoinHostPort(tr_.Host, tr_.Port), link.error().text));
      }
    }
    linked = conn_ != nullptr;
  }
  if (!linked) {
    setDisconnected();
    return;
  }
  auto st = queryStatus();
  if (!st) {
    // A stop cuts the query short; that is no fault of the link, so nothing is logged and the last
    // status stays.
    if (task_.Signal().Closed()) return;
    // A malformed frame keeps the link and the last status.
    if (st.error().text == kMalformedFrame) return;
    opt_.Log(fmt::format("steppir: status query failed, reconnecting: {}", st.error().text));
    closeConn();
    setDisconnected();
    return;
  }
  // Set only here, after a full exchange: an open link alone does not count as connected.
  st->Connected = true;
  // Covers the hold and the publishing together, as SetFrequency writes the pending fields from
  // other threads.
  std::unique_lock lock(statusMu_);
  applyPendingDir(*st);
  lastStatus_ = std::move(*st);
}

// applyPendingDir shows the commanded direction until the controller reports
// it, for at most 45 s.
void Client::applyPendingDir(Status& st) {
  // The caller holds statusMu_.
  if (!pendingDirSet_) return;
  if (st.Direction == pendingDir_) {
    pendingDirSet_ = false;
  } else if (opt_.clock->Now() - pendingDirAt_ > kDirectionHold) {
    // From here the status shows what the controller itself reports.
    pendingDirSet_ = false;
    opt_.Log(fmt::format("steppir: controller never confirmed direction {} (still reports {}) — dropping the hold",
                     pendingDir_, st.Direction));
  } else {
    // Only the direction is replaced; frequency and movement stay as reported.
    st.Direction = pendingDir_;
  }
}

}  // namespace karvex::steppir
