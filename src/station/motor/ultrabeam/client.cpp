// The exchanges and commands of the client (see ultrabeam.h).
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "station/link/bytes_text.h"
#include "station/link/tcp_stream.h"
#include "station/link/timed_read.h"
#include "station/motor/ultrabeam/ultrabeam.h"

namespace karvex::ultrabeam {

// Link is the open connection with its 4096-byte read buffer.
struct Client::Link {
  std::unique_ptr<platform::ByteLink> io;
  std::array<std::uint8_t, 4096> buf{};
  // Bytes from pos up to len have been received but not consumed; when the two are equal, the next
  // byte needs a fresh read.
  std::size_t pos = 0;
  std::size_t len = 0;
};

namespace {

constexpr std::uint8_t kCmdStatus = 1;
constexpr std::uint8_t kCmdRetract = 2;
constexpr std::uint8_t kCmdSetFrequency = 3;
constexpr std::uint8_t kCmdReadElements = 9;
constexpr std::uint8_t kCmdProgress = 10;
constexpr std::uint8_t kCmdSetElement = 12;

// What waits on the link before a request is read in at most this many
// reads, so a controller that floods cannot hold the exchange in its drain.
constexpr int kDrainReads = 16;
// How long the drain gives bytes in flight; a few milliseconds, as the
// controller answers nothing it was not asked.
constexpr std::chrono::milliseconds kDrainWait{5};

// CallerText names a caller as "function:line", the function without its
// return type and parameters.
std::string CallerText(const std::source_location& at) {
  std::string_view fn = at.function_name();
  if (fn.empty() || at.line() == 0) return "?";
  // The parameters go first, because a space inside them would mislead the search for the last
  // space: "void a::F(int x)" becomes "void a::F", then "a::F".
  if (auto paren = fn.find('('); paren != fn.npos) fn = fn.substr(0, paren);
  if (auto space = fn.rfind(' '); space != fn.npos) fn = fn.substr(space + 1);
  return fmt::format("{}:{}", fn, at.line());
}

}  // namespace

Client::Client(std::string host, int port) : Client(std::move(host), port, Options{}) {}

Client::Client(std::string host, int port, Options options)
    : host_(std::move(host)), port_(port), opt_(std::move(options)) {
  // Later code uses the clock without a null check, so a missing one is replaced here.
  if (!opt_.clock) opt_.clock = devlink::SystemClock();
}

Client::~Client() {
  // The poll task calls into this object, so it must have ended before the members are destroyed.
  Stop();
  task_.Join();
}

karvex::Status Client::Start() {
  task_.Start(opt_.clock, kPollPeriod, [this] { pollOnce(); });
  return {};
}

void Client::Stop() {
  // The stop signal is raised before the lock is taken: it cuts short a reply wait that holds
  // connMu_, and a dial in progress sees it before storing its link. A dial holds the lock too, so
  // Stop can wait for one to end.
  if (!task_.Stop()) return;
  std::lock_guard lock(connMu_);
  conn_.reset();
}

Result<Status> Client::GetStatus() const {
  std::shared_lock lock(statusMu_);
  return lastStatus_.value_or(Status{});
}

int Client::LastSetKHz() const {
  std::shared_lock lock(statusMu_);
  return lastSetKHz_;
}

std::uint8_t Client::getNextSeq() {
  std::lock_guard lock(seqMu_);
  std::uint8_t seq = seqNum_;
  // Numbers run from 0 to 127 and then start again at 0.
  seqNum_ = static_cast<std::uint8_t>((seqNum_ + 1) % 128);
  return seq;
}

std::vector<std::uint8_t> Client::buildPacket(std::uint8_t code, std::span<const std::uint8_t> data) {
  return FramePacket(getNextSeq(), code, data);
}

Result<std::vector<std::uint8_t>> Client::sendCommand(std::uint8_t code, std::span<const std::uint8_t> data) {
  // The lock covers the whole exchange, from drain to reply, so a command and a poll cannot take
  // each other's answers. A failure leaves the link open; pollOnce decides when to drop it.
  std::lock_guard lock(connMu_);
  if (!conn_ || !conn_->io) return Fail("not connected");
  Link& link = *conn_;

  // A reply that came after its deadline would otherwise be taken for the
  // answer to this request: drop what waits before asking.
  std::size_t stale = link.len - link.pos;
  // Leftovers are counted and the buffer emptied first, because Drain is handed the same array.
  link.pos = link.len = 0;
  stale += devlink::Drain(*link.io, link.buf, kDrainReads, kDrainWait);
  if (stale > 0) opt_.Log(fmt::format("Ultrabeam: discarded {} stale byte(s) before the request", stale));

  auto packet = buildPacket(code, data);
  if (auto w = link.io->Write(packet); !w) return FailWrap("failed to write", w.error());
  return readReply(link, packet[1]);
}

Result<std::vector<std::uint8_t>> Client::readReply(Link& link, std::uint8_t seq) {
  auto& clock = *opt_.clock;
  // The deadline is set once for the whole reply, so neither partial reads nor passed-over frames
  // extend it.
  const auto deadline = clock.Now() + kReplyDeadline;
  int passedOver = 0;
  auto notePassedOver = [&] {
    if (passedOver > 0) opt_.Log(fmt::format("Ultrabeam: passed over {} reply frame(s) not for request {}", passedOver, seq));
  };
  std::vector<std::uint8_t> frame;
  for (;;) {
    if (link.pos == link.len) {
      // The stop signal is passed along so that Stop need not wait out the deadline.
      auto got = devlink::ReadBy(*link.io, clock, link.buf, deadline, task_.Signal());
      if (!got) {
        notePassedOver();
        return FailWrap("failed to read", got.error());
      }
      link.pos = 0;
      link.len = *got;
    }
    std::uint8_t b = link.buf[link.pos++];
    frame.push_back(b);
    // Bytes gather one at a time until an end byte closes a frame that began with the start byte,
    // so a reply may be split over several reads. Bytes behind it stay in the buffer until the
    // next request discards them.
    if (b == 0xFA && frame.front() == 0xF5) {
      auto p = parsePacket(frame);
      if (!p) {
        notePassedOver();
        return FailWrap("failed to parse reply", p.error());
      }
      // A reply to an earlier request that outlived its deadline.
      if (p->seq != seq) {
        ++passedOver;
        frame.clear();
        continue;
      }
      notePassedOver();
      switch (p->code) {
        case 0: return std::move(p->data);
        case 1: return Fail("invalid command");
        case 2: return Fail("bad parameters");
        case 3: return Fail("execution error");
        // An unlisted code counts as success with no data: SetFrequency and Retract go on as if
        // accepted, ReadElements returns an empty list, and queryProgress fails its length check.
        default:
          opt_.Log(fmt::format("Ultrabeam: Unknown reply code {} (0x{:02X}), raw packet: {}", p->code, p->code,
                           devlink::DecimalList(frame)));
          opt_.Log(fmt::format("Ultrabeam: Unusual reply code {}, treating as busy/in-progress", p->code));
          return std::vector<std::uint8_t>{};
      }
    }
    // This bounds the memory used when no frame end arrives.
    if (frame.size() > kMaxFrame) {
      notePassedOver();
      return Fail("packet too long");
    }
  }
}

karvex::Status Client::SetFrequency(int kHz, int direction, std::source_location caller) {
  opt_.Log(fmt::format("Ultrabeam: SetFrequency({} kHz, dir {}) ← {}", kHz, direction, CallerText(caller)));
  // The frequency goes low byte first: 14200 is 0x3778, sent as 78 37.
  const std::uint8_t data[] = {static_cast<std::uint8_t>(kHz & 0xFF), static_cast<std::uint8_t>((kHz >> 8) & 0xFF),
                               static_cast<std::uint8_t>(direction)};
  auto reply = sendCommand(kCmdSetFrequency, data);
  if (!reply) return std::unexpected(reply.error());
  // The hold starts only after the controller has replied without an error, so a failed command
  // leaves the direction and the last set frequency as they were.
  std::unique_lock lock(statusMu_);
  pendingDir_ = direction;
  pendingDirAt_ = opt_.clock->Now();
  pendingDirSet_ = true;
  lastSetKHz_ = kHz;
  // Readers see the new direction at once instead of after the next poll.
  if (lastStatus_) lastStatus_->Direction = direction;
  return {};
}

karvex::Status Client::SetDirection(int direction, std::source_location caller) {
  int kHz = 0;
  {
    // The shared lock must end with this block, since SetFrequency takes the same mutex
    // exclusively.
    std::shared_lock lock(statusMu_);
    if (lastStatus_) kHz = lastStatus_->Frequency;
  }
  if (kHz <= 0) return Fail("current frequency not known yet — wait for the antenna to report status");
  return SetFrequency(kHz, direction, caller);
}

karvex::Status Client::Retract() {
  auto reply = sendCommand(kCmdRetract);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::vector<int>> Client::ReadElements() {
  auto reply = sendCommand(kCmdReadElements);
  if (!reply) return std::unexpected(reply.error());
  opt_.Log(fmt::format("Ultrabeam: READ_BANDS payload ({}) — {} bytes", devlink::HexBytes(*reply), reply->size()));
  std::vector<int> lengths;
  // Each length is two bytes, low byte first: 10 27 gives 10000. An odd byte at the end is
  // ignored, so five bytes yield two lengths.
  for (std::size_t i = 0; i + 1 < reply->size(); i += 2) lengths.push_back((*reply)[i] | ((*reply)[i + 1] << 8));
  return lengths;
}

karvex::Status Client::ModifyElement(int element, int lengthMM) {
  // The range is checked before anything is sent.
  if (element < 0 || element > 5) return Failf("invalid element number: {}", element);
  const std::uint8_t data[] = {static_cast<std::uint8_t>(element), 0x00, static_cast<std::uint8_t>(lengthMM & 0xFF),
                               static_cast<std::uint8_t>((lengthMM >> 8) & 0xFF)};
  auto reply = sendCommand(kCmdSetElement, data);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<Status> Client::queryStatus() {
  auto reply = sendCommand(kCmdStatus);
  if (!reply) return std::unexpected(reply.error());
  return DecodeStatus(*reply);
}

Result<std::pair<int, int>> Client::queryProgress() {
  auto reply = sendCommand(kCmdProgress);
  if (!reply) return std::unexpected(reply.error());
  if (reply->size() < 4) return Fail("progress reply too short");
  const auto& d = *reply;
  // The total comes first and the current value second, the order in which pollOnce unpacks them.
  return std::pair{d[0] | (d[1] << 8), d[2] | (d[3] << 8)};
}

// ---- the poll task -------------------------------------------------------

bool Client::connectLocked() {
  // The caller must hold connMu_, which stays locked throughout the dial.
  opt_.Log("Ultrabeam: Not connected, attempting connection...");
  auto io = devlink::TcpStream::DialLink(devlink::JoinHostPort(host_, port_), kDialTimeout,
                                         devlink::LinkOptions{.keepAlive = kKeepAlive, .writeTimeout = kReplyDeadline});
  if (!io) {
    opt_.Log(fmt::format("Ultrabeam: Connection failed: {}", io.error().text));
    return false;
  }
  if (task_.Signal().Closed()) return false;  // Stop came during the dial: keep nothing open
  conn_ = std::make_unique<Link>();
  conn_->io = std::move(*io);
  opt_.Log(fmt::format("Ultrabeam: Connected to {}:{}", host_, port_));
  return true;
}

void Client::dropLink() {
  std::lock_guard lock(connMu_);
  conn_.reset();
}

void Client::pollOnce() {
  bool linked = false;
  {
    std::lock_guard lock(connMu_);
    if (task_.Signal().Closed()) return;
    linked = conn_ != nullptr;
    if (!linked && connectLocked()) {
      linked = true;
      timeouts_ = 0;
    }
  }
  // The link lock is released before the status lock: the two are never held together.
  if (!linked) {
    publish(std::nullopt);
    return;
  }
  auto st = queryStatus();
  if (!st) {
    // A query cut short by Stop is no link failure, so nothing is logged or published.
    if (task_.Signal().Closed()) return;
    // Only timeouts are counted, and the last status stands while they are tolerated. With a limit
    // of 3, two in a row keep the link and the third drops it; other errors drop it at once.
    if (devlink::IsTimeout(st.error()) && ++timeouts_ < kMaxStatusTimeouts) {
      opt_.Log(fmt::format("Ultrabeam: status timeout ({}/{}), keeping link: {}", timeouts_, kMaxStatusTimeouts,
                       st.error().text));
      return;
    }
    opt_.Log(fmt::format("Ultrabeam: Failed to query status, reconnecting: {}", st.error().text));
    dropLink();
    publish(std::nullopt);
    return;
  }
  timeouts_ = 0;
  st->Connected = true;
  st->ProgressTotal = st->ProgressCurrent = 0;
  if (st->MotorsMoving != 0) {
    // A failed progress query leaves both values at zero, and the status is still published.
    if (auto progress = queryProgress()) std::tie(st->ProgressTotal, st->ProgressCurrent) = *progress;
  }
  publish(std::move(*st));
}

// publish makes `fresh` the last status, the direction hold applied; nullopt
// publishes the empty status of a disconnected controller.
void Client::publish(std::optional<Status> fresh) {
  std::unique_lock lock(statusMu_);
  if (!fresh) {
    lastStatus_ = Status{};
    return;
  }
  if (pendingDirSet_) {
    // The hold ends when the controller reports the commanded direction or the time runs out;
    // until then the commanded direction replaces the reported one, so an older report does not
    // flip it back.
    if (opt_.clock->Now() - pendingDirAt_ > kDirectionHold || fresh->Direction == pendingDir_) {
      pendingDirSet_ = false;
    } else {
      fresh->Direction = pendingDir_;
    }
  }
  lastStatus_ = std::move(*fresh);
}

}  // namespace karvex::ultrabeam
