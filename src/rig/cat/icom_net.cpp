/*
 * Carries CI-V over UDP to an Icom radio on the network, behind the same transport interface the
 * driver reads and writes. Dialing brings up a control stream, logs in for a token, announces the
 * connection and then opens a second stream for CI-V; audio is an optional third. The finished
 * session gets one task per stream, which answers pings, sends idle packets and handles
 * retransmits; the control task also renews the token. Received CI-V payloads pass through queues
 * to the reader, and atomics carry the liveness and shutdown state between threads. Closing stops
 * the tasks before it sends the disconnects.
 */
#include "rig/cat/icom_net.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/icom_audio.h"

namespace karvex::cat {

using namespace icn;

namespace {

constexpr int kReceiveBuffer = 1 << 20;
constexpr std::size_t kRxQueue = 256;
constexpr std::size_t kScopeQueue = 8;
constexpr std::uint16_t kSentKept = 1024;
constexpr std::uint16_t kRenewalsKept = 256;
// The longest a pump blocks in one receive, and so roughly how late it may notice a stop request
// or a timer that is due.
constexpr std::chrono::milliseconds kPumpWait{100};
constexpr std::chrono::milliseconds kDefaultReadTimeout{60};

// A plain integer, so that the time of the last packet fits in an atomic shared by the tasks and
// Alive.
std::int64_t nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Payloads whose first frame carries the scope command travel apart from
// command replies, so a busy scope never crowds out a reply.
bool isScopePayload(std::span<const std::uint8_t> p) { return p.size() > 4 && p[4] == 0x27; }

// Four parties touch this object: the reader, the writer, and the control and CI-V tasks. The
// sequence counters and leftover_ have no lock, so writes must come one at a time, and so must
// reads.
class IcomNet final : public CIVTransport, public AliveTransport, public ScopeTransport {
 public:
  struct Session {
    UdpStream ctrl, civ;
    std::uint32_t cRemote = 0, vRemote = 0, token = 0;
  };

  IcomNet(Session s, const IcomNetOptions& options)
      : ctrl_(std::move(s.ctrl)),
        civ_(std::move(s.civ)),
        cID_(ctrl_.ID()),
        cRemote_(s.cRemote),
        vID_(civ_.ID()),
        vRemote_(s.vRemote),
        cToken_(s.token),
        options_(options),
        now_(ClockOf(options)) {
    // Starts the alive window at construction, so a radio that then stays silent is still found
    // out.
    lastRx_.store(nanos(now_()));
  }
  ~IcomNet() override { (void)Close(); }

  // Start opens the CI-V data flow and the two tasks.
  void Start() {
    // Takes number 1 in both sequences, so the first Write uses 2. It runs before the tasks start,
    // and the packet is remembered before it is sent, so a retransmit request for it can be
    // answered.
    Bytes open = CIVOpenClose(vID_, vRemote_, vTracked_, vCivSeq_, true);
    remember(vTracked_, open);
    ++vTracked_;
    ++vCivSeq_;
    (void)civ_.Send(open);
    ctrlTask_ = std::jthread([this](std::stop_token st) { ctrlPump(st); });
    civTask_ = std::jthread([this](std::stop_token st) { civPump(st); });
  }
  // Called after Start, which is fine without a lock because neither task touches audio_.
  void SetAudio(std::unique_ptr<IcomAudio> a) { audio_ = std::move(a); }

  // Returns 0 bytes on a timeout and the error "EOF" once closed. A payload larger than the buffer
  // is handed out over several calls: 40 bytes into a buffer of 16 come as 16, 16 and 8.
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (leftover_.empty()) {
      // A timeout of zero or less means the default, not an endless wait.
      const auto wait = readTO_.load() > std::chrono::milliseconds::zero() ? readTO_.load() : kDefaultReadTimeout;
      auto payload = rx_.PopUntil(std::chrono::steady_clock::now() + wait, &done_);
      // Tested before the payload, so one popped while Close runs is given up for the EOF. Bytes
      // already in leftover_ are still handed out after closing.
      if (done_.load()) return Fail("EOF");
      if (!payload) return std::size_t{0};
      leftover_ = std::move(*payload);
    }
    const std::size_t n = std::min(buffer.size(), leftover_.size());
    std::copy_n(leftover_.begin(), n, buffer.begin());
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // The numbers advance even when the send fails, so none is used twice, and the remembered copy
  // can still go out if the radio asks for it.
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes) override {
    Bytes p = CIVData(vID_, vRemote_, vTracked_, vCivSeq_, bytes);
    remember(vTracked_, p);
    ++vTracked_;
    ++vCivSeq_;
    if (auto st = civ_.Send(p); !st) return std::unexpected(st.error());
    return bytes.size();
  }

  Status SetReadTimeout(std::chrono::milliseconds timeout) override {
    readTO_.store(timeout);
    return {};
  }
  // A network link has no such control lines; both calls succeed so that the driver can treat it
  // like a serial port.
  Status SetDTR(bool) override { return {}; }
  Status SetRTS(bool) override { return {}; }

  // Packets on either stream count as a sign of life. A disconnect from the radio is final for
  // this object, as dead_ is not cleared again.
  bool Alive() override {
    if (dead_.load()) return false;
    const std::int64_t last = lastRx_.load();
    if (last == 0) return true;
    return nanos(now_()) - last < std::chrono::nanoseconds(options_.timing.alive).count();
  }

  ByteChunkQueue& ScopeChan() override { return scopeRx_; }

  // May be called repeatedly, and the destructor calls it too. A second caller arriving during the
  // first waits until the shutdown is complete.
  Status Close() override {
    std::call_once(closeOnce_, [this] { closeOnce(); });
    return {};
  }

 private:
  void closeOnce() {
    // The flag must be set before the wake, or a blocked Read could wake, see no shutdown and
    // report a mere timeout.
    done_.store(true);
    rx_.Wake();
    // Both tasks are joined before the disconnects go out, so no idle packet or token renewal
    // follows them. The joinable test covers an object that was not started.
    for (auto* t : {&ctrlTask_, &civTask_}) {
      t->request_stop();
      if (t->joinable()) t->join();
    }
    if (audio_) audio_->Close();
    // UDP may lose packets, so the goodbye is sent three times with a gap between. The sequence
    // numbers stay the same in each round, and nothing is remembered, as no task is left to answer
    // a retransmit request.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(options_.timing.closeGap);
      (void)civ_.Send(CIVOpenClose(vID_, vRemote_, vTracked_, vCivSeq_, false));
      (void)civ_.Send(Control(kDisconnect, 0, vID_, vRemote_));
      (void)ctrl_.Send(Control(kDisconnect, 0, cID_, cRemote_));
    }
    Print("icom net: sent disconnect to rig (session released)");
    civ_.Close();
    ctrl_.Close();
  }

  void remember(std::uint16_t seq, const Bytes& p) {
    std::lock_guard lock(sentMu_);
    sentBuf_[seq] = p;
    // Keeps the last 1024 packets. The cast makes the subtraction wrap like the 16-bit sequence:
    // storing 1030 drops 6, and storing 5 after a wrap drops 64517.
    sentBuf_.erase(static_cast<std::uint16_t>(seq - kSentKept));
  }

  void resend(std::uint16_t seq) {
    std::optional<Bytes> p;
    {
      // The packet is copied under the lock and sent after it is released, so a Write is not held
      // up by the socket.
      std::lock_guard lock(sentMu_);
      if (auto it = sentBuf_.find(seq); it != sentBuf_.end()) p = it->second;
    }
    if (!p) {
      Printf("icom net: retransmit MISS for seq {} (already evicted)", seq);
      return;
    }
    (void)civ_.Send(*p);
  }

  void ctrlPump(std::stop_token stop) {
    std::vector<std::uint8_t> buf(4096);
    auto lastIdle = now_();
    auto lastRenewal = now_();
    while (!stop.stop_requested()) {
      // A receive that times out gives 0, and the timers below still get their turn.
      const std::size_t n = ctrl_.Recv(buf, kPumpWait);
      if (n > 0) ctrlPacket(std::span<const std::uint8_t>(buf.data(), n));
      const auto t = now_();
      if (t - lastIdle > options_.timing.ctrlIdle) {
        (void)ctrl_.Send(Control(kData, 0, cID_, cRemote_));
        lastIdle = t;
      }
      // Counted from the start of the task, so the first renewal comes one full interval after it.
      if (t - lastRenewal >= options_.timing.renewal) {
        renewToken();
        lastRenewal = t;
      }
    }
  }

  void ctrlPacket(std::span<const std::uint8_t> d) {
    auto h = ParseHeader(d);
    if (!h) return;
    // Whatever has a valid header counts, idle packets included, which is why this stands before
    // the switch.
    lastRx_.store(nanos(now_()));
    switch (h->type) {
      case kData:
        return;
      case kRetransmit:
        // Just the token renewals are kept for this stream; a request for another number is
        // dropped without a log line. The map needs no lock, as it is used by the control task
        // alone.
        if (auto it = cSentBuf_.find(h->seq); it != cSentBuf_.end()) (void)ctrl_.Send(it->second);
        return;
      case kDisconnect:
        // Only marks the session dead; the task keeps running until Close, and Alive returns false
        // from here on.
        dead_.store(true);
        Print("icom net: rig sent DISCONNECT on control stream — session dropped by the rig");
        return;
      case kPing:
        AnswerPing(ctrl_, d, cID_, cRemote_);
        return;
      default:
        Printf("icom net: control reply len={} head={}", d.size(), HeadHex(d, 24));
    }
  }

  void renewToken() {
    Bytes p = Token(cID_, cRemote_, kTokenRenew, cTracked_, cAuthSeq_, cToken_);
    cSentBuf_[cTracked_] = p;
    // Keeps 256 renewals with the same wrapping subtraction: number 300 drops 44. For the first
    // one, number 4, the result is 65284, which is not in the map, and the erase does nothing.
    cSentBuf_.erase(static_cast<std::uint16_t>(cTracked_ - kRenewalsKept));
    (void)ctrl_.Send(p);
    Printf("icom net: token renewed (seq {})", cTracked_);
    ++cTracked_;
    ++cAuthSeq_;
  }

  void civPump(std::stop_token stop) {
    std::vector<std::uint8_t> buf(8192);
    auto lastIdle = now_();
    auto lastCheck = now_();
    while (!stop.stop_requested()) {
      const std::size_t n = civ_.Recv(buf, kPumpWait);
      if (n > 0) civPacket(std::span<const std::uint8_t>(buf.data(), n));
      const auto t = now_();
      if (t - lastIdle > options_.timing.civIdle) {
        (void)civ_.Send(Control(kData, 0, vID_, vRemote_));
        lastIdle = t;
      }
      // The missing numbers are asked for at intervals rather than on each packet, which gives
      // packets that merely arrive out of order time to turn up.
      if (t - lastCheck >= options_.timing.retransmitCheck) {
        SendRetransmits(civ_, rxSeq_, vID_, vRemote_);
        lastCheck = t;
      }
    }
  }

  void civPacket(std::span<const std::uint8_t> d) {
    auto h = ParseHeader(d);
    if (!h) return;
    lastRx_.store(nanos(now_()));
    switch (h->type) {
      case kPing:
        AnswerPing(civ_, d, vID_, vRemote_);
        return;
      case kRetransmit:
        resend(h->seq);
        return;
      case kDisconnect:
        dead_.store(true);
        Print("icom net: rig sent DISCONNECT on CI-V stream — session dropped by the rig");
        return;
      case kData:
        if (auto payload = CIVPayload(d)) {
          // Idle packets share the data type but have no CI-V payload, so they do not reach the
          // tracking.
          rxSeq_.Track(h->seq);
          // The bytes must be copied, as d views the pump's buffer and the next receive overwrites
          // it.
          std::vector<std::uint8_t> copy(payload->begin(), payload->end());
          (isScopePayload(copy) ? scopeRx_ : rx_).Push(std::move(copy));
        }
        return;
      default:
        return;
    }
  }

  // Must stay ahead of the ids, which the constructor reads from these streams after moving them
  // in; members are initialized in declaration order.
  UdpStream ctrl_, civ_;
  const std::uint32_t cID_, cRemote_, vID_, vRemote_;
  std::uint16_t vTracked_ = 1, vCivSeq_ = 1;  // the writer's
  ByteChunkQueue rx_{kRxQueue};
  ByteChunkQueue scopeRx_{kScopeQueue};
  std::vector<std::uint8_t> leftover_;  // the reader's
  std::atomic<std::chrono::milliseconds> readTO_{kDefaultReadTimeout};
  // Guards sentBuf_, which the writer fills and the CI-V task reads for retransmits.
  std::mutex sentMu_;
  std::map<std::uint16_t, Bytes> sentBuf_;
  // The control task's.
  std::uint16_t cTracked_ = 4, cAuthSeq_ = 4;
  const std::uint32_t cToken_;
  std::map<std::uint16_t, Bytes> cSentBuf_;
  // The CI-V task's.
  RxSequence rxSeq_;
  std::atomic<std::int64_t> lastRx_{0};
  std::atomic<bool> dead_{false};
  std::unique_ptr<IcomAudio> audio_;
  std::atomic<bool> done_{false};
  std::once_flag closeOnce_;
  IcomNetOptions options_;
  Clock now_;
  // Left empty by the constructor and filled by Start, so the tasks run on a fully built object.
  std::jthread ctrlTask_, civTask_;
};

// receiveFor receives on `s` with `wait` per receive until `handle` says done
// or `span` passes, answering pings. Errors: "dial canceled".
template <class Handle>
Result<bool> receiveFor(const UdpStream& s, std::uint32_t own, std::uint32_t remote, const CancelSignal* cancel,
                        const Clock& now, std::chrono::milliseconds span, std::chrono::milliseconds wait,
                        Handle handle) {
  std::array<std::uint8_t, 2048> buf{};
  const auto end = now() + span;
  // Time is checked between receives, so the span can be overrun by up to one wait, and a cancel
  // is noticed within the same delay.
  while (now() < end) {
    if (Canceled(cancel)) return Fail("dial canceled");
    const std::size_t n = s.Recv(buf, wait);
    const std::span<const std::uint8_t> d(buf.data(), n);
    auto h = ParseHeader(d);
    if (!h) continue;
    // Pings are answered here because the tasks that do so later are not running during the dial.
    if (h->type == kPing) {
      AnswerPing(s, d, own, remote);
      continue;
    }
    if (handle(d)) return true;
  }
  // Running out of time is not an error here; each caller decides what it means.
  return false;
}

// login sends the login and waits for the token. Errors worded for the user.
Result<std::uint32_t> login(const UdpStream& ctrl, std::uint32_t remote, const IcomNetDial& dial, const Clock& now,
                            const IcomNetOptions& options) {
  (void)ctrl.Send(Login(ctrl.ID(), remote, dial.user, dial.password, dial.computer));
  std::optional<LoginReply> reply;
  auto got = receiveFor(ctrl, ctrl.ID(), remote, dial.cancel.get(), now, options.timing.login,
                        std::chrono::milliseconds(200), [&](std::span<const std::uint8_t> d) {
                          reply = ParseLoginReply(d);
                          return reply.has_value();
                        });
  // Cancellation is the one error receiveFor gives. A timeout passes this line and is caught by
  // the empty reply below.
  if (!got) return std::unexpected(got.error());
  if (!reply) {
    Print("icom net: login TIMED OUT (no token in 5s) — check host/credentials");
    return Fail("login timed out (no token) — check host/credentials");
  }
  // A zero token is treated as a refusal even when the error field is zero.
  if (reply->error != 0 || reply->token == 0) {
    Printf("icom net: LOGIN REJECTED (err=0x{:08X}) — wrong Network User1 ID/Password", reply->error);
    return Fail("login rejected — check the rig's Network User1 ID/Password");
  }
  (void)ctrl.Send(Token(ctrl.ID(), remote, kTokenConfirm, 2, 2, reply->token));
  Printf("icom net: LOGIN OK, token 0x{:08X}", reply->token);
  return reply->token;
}

// connInfo learns the radio's hardware address, tells the radio what we
// want, and lets it settle.
Status connInfo(const UdpStream& ctrl, std::uint32_t remote, std::uint32_t token, const IcomNetDial& dial,
                const Clock& now, const IcomNetOptions& options) {
  // Stays all zero if no capabilities packet arrives in time. That does not fail the dial; the
  // connection info is then sent with zeros.
  std::array<std::uint8_t, 6> mac{};
  auto caps = receiveFor(ctrl, ctrl.ID(), remote, dial.cancel.get(), now, options.timing.capabilities,
                         std::chrono::milliseconds(150), [&](std::span<const std::uint8_t> d) {
                           auto m = ParseCapabilities(d);
                           if (m) mac = *m;
                           return m.has_value();
                         });
  if (!caps) return std::unexpected(caps.error());
  (void)ctrl.Send(ConnInfo(ctrl.ID(), remote, token, dial.user, mac, static_cast<bool>(dial.sink), options.civPort,
                           options.audioPort));
  // The handler accepts nothing, so this lasts the whole settle time while still answering pings;
  // only a cancel ends it early.
  auto settled = receiveFor(ctrl, ctrl.ID(), remote, dial.cancel.get(), now, options.timing.settle,
                            std::chrono::milliseconds(100), [](std::span<const std::uint8_t>) { return false; });
  if (!settled) return std::unexpected(settled.error());
  return {};
}

}  // namespace

// The order is fixed by the data: the login needs the id from the control handshake, the
// connection info needs the token, and it names the CI-V port before that stream is opened. Each
// failure on the way ends the dial, except one of the audio stream.
Result<std::shared_ptr<CIVTransport>> DialIcomNet(const IcomNetDial& dial, const IcomNetOptions& options) {
  const Clock now = ClockOf(options);
  const CancelSignal* cancel = dial.cancel.get();
  Printf("icom net: connecting to {} (user {}, comp {}, rig addr 0x{:02X}, audio={})", dial.host, Quote(dial.user),
         Quote(dial.computer), dial.rigAddr, static_cast<bool>(dial.sink));

  auto ctrlAddr = ResolveIPv4(dial.host, options.ctrlPort);
  if (!ctrlAddr) return std::unexpected(ctrlAddr.error());
  auto ctrl = UdpStream::Open(*ctrlAddr, 0);
  if (!ctrl) return FailWrap("dial control", ctrl.error());
  auto cRemote = Handshake(*ctrl, cancel, options);
  if (!cRemote) {
    Printf("icom net: control handshake FAILED (rig unreachable at {}:{}?): {}", dial.host, options.ctrlPort,
           cRemote.error().text);
    return FailWrap("control handshake", cRemote.error());
  }
  Printf("icom net: control link up (rig id 0x{:08X}) — logging in", *cRemote);

  auto token = login(*ctrl, *cRemote, dial, now, options);
  if (!token) return std::unexpected(token.error());
  if (auto st = connInfo(*ctrl, *cRemote, *token, dial, now, options); !st) return std::unexpected(st.error());

  auto civAddr = ResolveIPv4(dial.host, options.civPort);
  if (!civAddr) return std::unexpected(civAddr.error());
  // Unlike the control stream, which passes 0 as its local port, this one asks for a set port and
  // fails when another program holds it.
  auto civ = UdpStream::Open(*civAddr, options.localCivPort);
  if (!civ) {
    Printf("icom net: cannot bind local :{} — the Icom Remote Utility is probably still running: {}",
           options.localCivPort, civ.error().text);
    return FailWrap(fmt::format("dial CI-V (local :{} — is the Icom Remote Utility still running?)", options.localCivPort),
                    civ.error());
  }
  auto vRemote = Handshake(*civ, cancel, options);
  if (!vRemote) {
    Printf("icom net: CI-V handshake FAILED: {}", vRemote.error().text);
    return FailWrap("CI-V handshake", vRemote.error());
  }
  Print("icom net: CI-V link up — opening the CI-V data flow (rig power left to the ON button)");
  ctrl->SetReceiveBuffer(kReceiveBuffer);
  civ->SetReceiveBuffer(kReceiveBuffer);

  auto net = std::make_shared<IcomNet>(IcomNet::Session{std::move(*ctrl), std::move(*civ), *cRemote, *vRemote, *token},
                                       options);
  // Started before the audio dial, so that both streams are serviced while that is under way.
  net->Start();
  // A failed audio dial is only logged: CI-V control works without it, and audio_ stays null,
  // which closing allows for.
  if (dial.sink) {
    auto audio = IcomAudio::Dial(dial.host, dial.sink, cancel, options);
    if (!audio) {
      Printf("icom net: audio stream FAILED (CAT unaffected): {}", audio.error().text);
    } else {
      net->SetAudio(std::move(*audio));
    }
  }
  return net;
}

// Nothing is dialed here. The lambda keeps its own copies of the settings, so the driver can call
// it later, and an empty host comes up as an error at that point.
std::unique_ptr<IcomSerial> NewIcomNet(const std::string& host, const std::string& user, const std::string& password,
                                       int rigAddr, const std::string& digital, AudioSink sink, IcomNetOptions options) {
  // Anything outside 1..255, such as 0 or 256, falls back to 0x98.
  const int addr = rigAddr >= 1 && rigAddr <= 255 ? rigAddr : 0x98;
  auto open = [host, user, password, addr, sink = std::move(sink),
               options = std::move(options)](const std::shared_ptr<CancelSignal>& cancel)
      -> Result<IcomSerial::Transport> {
    if (Trimmed(host).empty()) return Fail("no rig host configured");
    return DialIcomNet(IcomNetDial{host, user, password, "Karvex", addr, cancel, sink}, options);
  };
  return std::make_unique<IcomSerial>(std::move(open), addr, digital);
}

}  // namespace karvex::cat
