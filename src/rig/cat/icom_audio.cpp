// The receive-audio stream of the Icom network transport. It is receive
// only: nothing is ever sent to the radio but the stream's own upkeep.
#include "rig/cat/icom_audio.h"

#include <thread>

#include "rig/cat/catlog.h"

namespace karvex::cat::icn {

namespace {

// A packet of this size or less carries no sound: handle drops it before tracking it, and one of
// 23 bytes gives the sink a single byte.
constexpr std::size_t kAudioHead = 22;  // audio bytes begin here
constexpr int kDumpedMax = 6;           // raw packets shown in the log per stream
constexpr int kReceiveBuffer = 1 << 20;
constexpr std::chrono::milliseconds kPumpWait{100};

}  // namespace

// A clock given in the options replaces the steady clock, so the timeouts and intervals here can
// be driven from outside.
Clock ClockOf(const IcomNetOptions& options) {
  if (options.now) return options.now;
  return [] { return std::chrono::steady_clock::now(); };
}

void AnswerPing(const UdpStream& s, std::span<const std::uint8_t> ping, std::uint32_t own, std::uint32_t remote) {
  (void)s.Send(PingAnswer(ping, own, remote));
}

void SendRetransmits(const UdpStream& s, RxSequence& seq, std::uint32_t own, std::uint32_t remote) {
  auto due = seq.Due();
  if (!due.empty()) (void)s.Send(RetransmitRequest(own, remote, due));
}

// Two steps: kAreYouThere is repeated until kIAmHere brings the radio's identifier, then
// kAreYouReady is sent and the radio's own kAreYouReady ends the wait.
Result<std::uint32_t> Handshake(const UdpStream& s, const CancelSignal* cancel, const IcomNetOptions& options) {
  const Clock now = ClockOf(options);
  const auto start = now();
  auto lastHello = start;
  (void)s.Send(Control(kAreYouThere, 0, s.ID(), 0));
  std::optional<std::uint32_t> remote;
  std::array<std::uint8_t, 1024> buf{};
  for (;;) {
    // Deadline and cancel are checked once per pass, so either may be noticed one receive wait
    // late.
    if (now() - start >= options.timing.handshake) return Fail("handshake timeout");
    if (Canceled(cancel)) return Fail("dial canceled");
    const std::size_t n = s.Recv(buf, std::chrono::milliseconds(200));
    const std::span<const std::uint8_t> d(buf.data(), n);
    if (auto h = ParseHeader(d)) {
      if (h->type == kIAmHere) {
        remote = h->sender;
        (void)s.Send(Control(kAreYouReady, 1, s.ID(), *remote));
      } else if (h->type == kAreYouReady && remote) {
        // Counts only after kIAmHere has supplied the identifier; an earlier kAreYouReady is
        // ignored, as there would be nothing to return.
        return *remote;
      } else if (h->type == kPing) {
        AnswerPing(s, d, s.ID(), remote.value_or(0));
      }
      continue;
    }
    // Reached only when no valid packet came in. Once the radio has been heard, the greeting is no
    // longer repeated.
    if (!remote && now() - lastHello > options.timing.areYouThereRepeat) {
      (void)s.Send(Control(kAreYouThere, 0, s.ID(), 0));
      lastHello = now();
    }
  }
}

Result<std::unique_ptr<IcomAudio>> IcomAudio::Dial(const std::string& host, AudioSink sink,
                                                    const CancelSignal* cancel, const IcomNetOptions& options) {
  auto addr = ResolveIPv4(host, options.audioPort);
  if (!addr) return std::unexpected(addr.error());
  auto conn = UdpStream::Open(*addr, options.localAudioPort);
  if (!conn) {
    Printf("icom audio: cannot bind local :{} (Remote Utility running?): {}", options.localAudioPort,
           conn.error().text);
    return std::unexpected(conn.error());
  }
  auto remote = Handshake(*conn, cancel, options);
  if (!remote) {
    Printf("icom audio: handshake FAILED: {}", remote.error().text);
    return std::unexpected(remote.error());
  }
  conn->SetReceiveBuffer(kReceiveBuffer);
  Printf("icom audio: stream up (rig id 0x{:08X}) — awaiting RX audio", *remote);
  std::unique_ptr<IcomAudio> a(new IcomAudio(std::move(*conn), *remote, std::move(sink), options));
  // The task holds a bare pointer. That works because the object lives on the heap, cannot be
  // copied or moved, and joins the task in Close before its members go. It starts here, not in the
  // constructor, so pump finds every member built.
  a->task_ = std::jthread([p = a.get()](std::stop_token stop) { p->pump(stop); });
  return a;
}

// conn_ must stay declared before aID_: members are initialised in declaration order, and aID_ is
// read from the moved-in conn_.
IcomAudio::IcomAudio(UdpStream conn, std::uint32_t remote, AudioSink sink, const IcomNetOptions& options)
    : conn_(std::move(conn)),
      aID_(conn_.ID()),
      aRemote_(remote),
      sink_(std::move(sink)),
      options_(options),
      now_(ClockOf(options)) {}

// One thread receives, keeps the stream alive and asks for lost packets. The sink runs on it too,
// so a slow sink delays the other two.
void IcomAudio::pump(std::stop_token stop) {
  std::vector<std::uint8_t> buf(8192);
  auto lastIdle = now_();
  auto lastCheck = now_();
  while (!stop.stop_requested()) {
    const std::size_t n = conn_.Recv(buf, kPumpWait);
    if (n > 0) handle(std::span<const std::uint8_t>(buf.data(), n));
    const auto t = now_();
    // Measured from the last idle packet sent, not from the last traffic, so it goes out even
    // while audio is arriving.
    if (t - lastIdle > options_.timing.ctrlIdle) {
      (void)conn_.Send(Control(kData, 0, aID_, aRemote_));
      lastIdle = t;
    }
    if (t - lastCheck >= options_.timing.retransmitCheck) {
      SendRetransmits(conn_, rx_, aID_, aRemote_);
      lastCheck = t;
    }
  }
}

void IcomAudio::handle(std::span<const std::uint8_t> d) {
  auto h = ParseHeader(d);
  if (!h) return;
  switch (h->type) {
    case kData:
      if (d.size() <= kAudioHead) return;
      rx_.Track(h->seq);
      if (dumped_ < kDumpedMax) {
        ++dumped_;
        Printf("icom audio raw #{}: len={} head={}", dumped_, d.size(), HeadHex(d, 30));
      }
      // The payload is copied because pump reuses its buffer for the next packet. Packets are
      // passed on as they arrive; nothing here puts a late one back in order.
      if (sink_) sink_(std::vector<std::uint8_t>(d.begin() + kAudioHead, d.end()));
      return;
    case kDisconnect:
      Print("icom audio: rig sent DISCONNECT — audio stream dropped by the rig");
      return;
    case kPing:
      AnswerPing(conn_, d, aID_, aRemote_);
      return;
    default:
      return;
  }
}

void IcomAudio::Close() {
  // The destructor calls Close again after an explicit one, and call_once makes that second call
  // do nothing. Close must not be called from the sink: that runs on the pump thread, which cannot
  // join itself.
  std::call_once(closeOnce_, [this] {
    // The task ends within one receive wait; only then is the socket closed,
    // so no receive is ever under way on a closed descriptor.
    task_.request_stop();
    if (task_.joinable()) task_.join();
    // Sent three times because a datagram may be lost, with a gap before the second and third
    // only.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(options_.timing.audioCloseGap);
      (void)conn_.Send(Control(kDisconnect, 0, aID_, aRemote_));
    }
    conn_.Close();
    Print("icom audio: stream closed");
  });
}

}  // namespace karvex::cat::icn
