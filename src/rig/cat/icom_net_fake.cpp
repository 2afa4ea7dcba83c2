/*
 * A single task polls three UDP sockets and, when one is named, a pseudo-terminal, and plays the
 * radio's side of the protocol. Every non-empty datagram is recorded and its sender noted before
 * it is parsed, so malformed packets are recorded too, and Send has nowhere to send until the
 * program has spoken on that stream. CI-V payloads go from the program to the pseudo-terminal, and
 * what is read there goes back as CI-V data packets. The mutex guards the records and peer
 * addresses, which the tests' threads share with the task.
 */
#include "rig/cat/icom_net_fake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace karvex::cat::testing {

using namespace icn;

namespace {

// The packet grows with zeros after Control has built it, so its length is written again, low byte
// first: 342 becomes 0x56 0x01.
Bytes header(std::size_t len, std::uint16_t type, std::uint16_t seq, std::uint32_t sender, std::uint32_t receiver) {
  Bytes b = Control(static_cast<Type>(type), seq, sender, receiver);
  b.resize(len, 0);
  b[0] = static_cast<std::uint8_t>(len);
  b[1] = static_cast<std::uint8_t>(len >> 8);
  return b;
}

// Low byte first: 0x11223344 is stored as 44 33 22 11. The four bytes must already exist in b.
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

FakeNetRadio::FakeNetRadio(Options options) : options_(std::move(options)) {
  for (int i = 0; i < 3; ++i) {
    fds_[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one for each stream and getsockname reads it
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fds_[i], reinterpret_cast<sockaddr*>(&a), &len);
    ports_[i] = ntohs(a.sin_port);
  }
  if (!options_.civPty.empty()) {
    // Raw mode keeps the terminal layer from echoing or altering binary CI-V bytes; non-blocking
    // access keeps the task from hanging on the terminal.
    pty_ = ::open(options_.civPty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    ::tcgetattr(pty_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(pty_, TCSANOW, &t);
  }
  // Started last, because the task uses the sockets and the pseudo-terminal without a lock.
  task_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

// The task is joined before the descriptors are closed, so it cannot poll a closed or reused one.
// It sees the stop request after at most one 20 ms poll.
FakeNetRadio::~FakeNetRadio() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
  for (int fd : fds_) ::close(fd);
  if (pty_ >= 0) ::close(pty_);
}

IcomNetOptions FakeNetRadio::NetOptions() const {
  IcomNetOptions o;
  o.ctrlPort = ports_[kCtrl];
  o.civPort = ports_[kCIV];
  o.audioPort = ports_[kAudio];
  o.localCivPort = 0;
  o.localAudioPort = 0;
  o.timing.capabilities = std::chrono::milliseconds(300);
  o.timing.settle = std::chrono::milliseconds(20);
  o.timing.closeGap = std::chrono::milliseconds(1);
  o.timing.audioCloseGap = std::chrono::milliseconds(1);
  return o;
}

std::vector<Bytes> FakeNetRadio::Received(Stream s) const {
  std::lock_guard lock(mu_);
  return received_[s];
}

// Scans the whole record every 5 ms, so a packet that came before the call matches as well; Clear
// first when just new ones should count. `match` runs without the lock held and may itself call
// Received.
std::optional<Bytes> FakeNetRadio::WaitFor(Stream s, const std::function<bool(const Bytes&)>& match) const {
  // A ceiling, not a timing: on a loaded machine a thousand paced writes
  // can take well over the few seconds they take on a quiet one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& p : Received(s)) {
      if (match(p)) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

void FakeNetRadio::Clear(Stream s) {
  std::lock_guard lock(mu_);
  received_[s].clear();
}

// Copies the peer under the lock and sends after releasing it. The mutex is not recursive, so no
// caller may hold it here.
void FakeNetRadio::Send(Stream s, std::span<const std::uint8_t> bytes) {
  std::optional<sockaddr_in> peer;
  {
    std::lock_guard lock(mu_);
    peer = peers_[s];
  }
  if (!peer) return;
  ::sendto(fds_[s], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*peer), sizeof *peer);
}

void FakeNetRadio::SendCIV(std::uint16_t seq, std::span<const std::uint8_t> payload) {
  Send(kCIV, CIVData(RadioID(kCIV), 0, seq, seq, payload));
}

// The counter is atomic because the task, through ptyToNet, and a test's thread may both draw
// numbers from it.
void FakeNetRadio::SendCIVNext(std::span<const std::uint8_t> payload) { SendCIV(civSeq_++, payload); }

// The payload starts at byte 22, so a length of 22 carries none and 342 carries 320 bytes.
// `length` must not be below the header's own fields.
void FakeNetRadio::SendAudio(std::uint16_t seq, std::size_t length) {
  Bytes b = header(length, kData, seq, RadioID(kAudio), 0);
  for (std::size_t i = 22; i < length; ++i) b[i] = static_cast<std::uint8_t>(i);
  Send(kAudio, b);
}

void FakeNetRadio::loop(std::stop_token stop) {
  Bytes buf(65536);
  while (!stop.stop_requested()) {
    pollfd p[4] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {fds_[2], POLLIN, 0}, {pty_, POLLIN, 0}};
    if (::poll(p, pty_ >= 0 ? 4 : 3, 20) <= 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fds_[i], buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) handle(static_cast<Stream>(i), Bytes(buf.begin(), buf.begin() + n), from);
    }
    if (pty_ >= 0 && (p[3].revents & POLLIN)) ptyToNet();
  }
}

void FakeNetRadio::ptyToNet() {
  std::uint8_t chunk[512];
  ssize_t n = ::read(pty_, chunk, sizeof chunk);
  // The bytes have been taken from the terminal by now, so replies made during silence are
  // dropped, not sent later.
  if (n <= 0 || civSilent_.load()) return;
  // One datagram per CI-V frame, as the radio sends them.
  std::span<const std::uint8_t> all(chunk, static_cast<std::size_t>(n));
  // A read of FE FE E0 94 03 FD FE FE gives one datagram of six bytes, then the remaining two as
  // another: a frame split over two reads also goes out as two datagrams.
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == 0xFD) {
      SendCIVNext(all.subspan(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < all.size()) SendCIVNext(all.subspan(start));
}

// The lock's scope ends before any answer, since Send takes the same mutex.
void FakeNetRadio::handle(Stream s, const Bytes& d, const sockaddr_in& from) {
  {
    std::lock_guard lock(mu_);
    received_[s].push_back(d);
    peers_[s] = from;
  }
  auto h = ParseHeader(d);
  if (!h) return;
  const std::uint32_t me = RadioID(s);
  if (h->type == kAreYouThere && options_.answerHello) {
    Send(s, Control(kIAmHere, 0, me, h->sender));
  } else if (h->type == kAreYouReady && options_.answerHello) {
    Send(s, Control(kAreYouReady, 1, me, h->sender));
  } else if (s == kCtrl && d.size() == 128 && options_.answerLogin) {
    // A 128-byte control packet counts as the login, whatever it holds. The reply carries the
    // token at byte 28 and the error code at 48; the capabilities packet with the hardware address
    // at 42 follows at once.
    Bytes reply = header(96, kData, 1, me, h->sender);
    put32le(reply, 28, options_.token);
    put32le(reply, 48, options_.loginError);
    Send(s, reply);
    Bytes caps = header(144, kData, 2, me, h->sender);
    std::copy(options_.mac.begin(), options_.mac.end(), caps.begin() + 42);
    Send(s, caps);
  } else if (s == kCIV && pty_ >= 0 && !civSilent_.load()) {
    if (auto payload = CIVPayload(d)) (void)!::write(pty_, payload->data(), payload->size());
  }
}

}  // namespace karvex::cat::testing
