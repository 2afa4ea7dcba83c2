// The FlexRadio meter stream: VITA-49 datagrams over UDP from the radio's
// meter port, one stream per command link, kept open by keep-alives.
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex.h"
#include "rig/cat/flex/meter_stream.h"

namespace karvex::cat {

// Turns a raw fixed-point reading into its unit's value by a divisor picked from the unit name,
// compared without regard to case. A raw -128 in dBm gives -1.0 and 512 in amps gives 2. An
// unlisted or empty unit leaves the number as it came.
double scaleMeter(std::int16_t raw, std::string_view unit) {
  const std::string u = ToUpperASCII(unit);
  const double v = raw;
  if (u == "DB" || u == "DBM" || u == "DBFS" || u == "SWR") return v / 128;
  if (u == "VOLTS" || u == "AMPS") return v / 256;
  if (u == "DEGC" || u == "DEGF" || u == "TEMPC" || u == "TEMPF") return v / 64;
  return v;
}

// A running keep-alive task rereads the interval on each round, so a change applies after the
// sleep already under way.
void Flex::SetKeepaliveEvery(std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  keepaliveEvery_ = every;
}

namespace {

std::string Endpoint(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

}  // namespace

// Resolves the radio, binds a local socket, swaps the new stream in, then tells the radio the
// port. A failure to resolve or bind is logged and returns before the swap, so the current stream
// and the command link stay as they were.
void Flex::startMeters(const std::shared_ptr<flex::Link>& link) {
  const std::string address = host_.find(':') != std::string::npos ? fmt::format("[{}]:{}", host_, kMeterPort)
                                                                     : fmt::format("{}:{}", host_, kMeterPort);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host_.c_str(), std::to_string(kMeterPort).c_str(), &hints, &found); rc != 0 || !found) {
    Printf("Flex: meters resolve {}:{}: {}", host_, kMeterPort, rc != 0 ? ::gai_strerror(rc) : "no address");
    return;
  }
  sockaddr_in radio{};
  std::memcpy(&radio, found->ai_addr, sizeof radio);
  ::freeaddrinfo(found);

  // The stream listens only where the command link runs, not on every
  // interface of the computer.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one; getsockname reads it back for the
  // announcement below.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (fd < 0 || ::inet_pton(AF_INET, link->LocalAddress().c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // inet_pton reports unparsable text by returning 0 without setting errno, hence EINVAL when
    // errno is zero.
    Printf("Flex: meters UDP listen failed: {}", fd < 0 ? std::strerror(errno) : std::strerror(errno ? errno : EINVAL));
    if (fd >= 0) ::close(fd);
    return;
  }
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  const int port = ntohs(local.sin_port);

  auto stream = std::make_shared<MeterStream>(fd, radio);
  std::shared_ptr<MeterStream> old;
  {
    // Only the swap happens under the lock. Stopping the old stream joins its tasks, which take
    // mu_ themselves, so joining here would deadlock.
    std::lock_guard lock(mu_);
    old = std::exchange(udpConn_, stream);
    vitaSeen_ = 0;
  }
  if (old) stopMeters(old);
  send(fmt::format("client udpport {}", port));
  send("sub meter all");
  stream->Punch();
  Printf("Flex: meters UDP local=:{} punch→{}", port, address);
  // Each task holds its own reference to the stream but only a bare pointer to this object, so
  // both must be joined before the object goes.
  stream->Start(std::thread([this, stream] { udpReader(stream); }),
                std::thread([this, stream] { udpKeepalive(stream); }));
}

// Call without mu_ held and not from either task, since it waits for both to end.
void Flex::stopMeters(std::shared_ptr<MeterStream> stream) {
  stream->Stop();
  stream->Join();
}

// Ends when the sleep is cut short, when another stream has taken this one's place, or when a
// punch fails.
void Flex::udpKeepalive(std::shared_ptr<MeterStream> stream) {
  for (;;) {
    std::chrono::milliseconds every;
    {
      std::lock_guard lock(mu_);
      every = keepaliveEvery_;
    }
    if (!stream->Sleep(every)) return;
    {
      std::lock_guard lock(mu_);
      if (udpConn_ != stream) return;
    }
    if (!stream->Punch()) return;
  }
}

void Flex::udpReader(std::shared_ptr<MeterStream> stream) {
  std::vector<std::uint8_t> buf(16384);
  // Only the address is compared later, so the radio may send from any port.
  const in_addr radioIP = stream->radio().sin_addr;
  for (;;) {
    // The wait has no timeout; the wake descriptor is what ends it when no datagrams come.
    pollfd fds[2] = {{stream->fd(), POLLIN, 0}, {stream->wake(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(stream->fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return;
    // Only the radio may feed its meters.
    if (from.sin_addr.s_addr != radioIP.s_addr) {
      if (!stream->refusedLogged) {
        stream->refusedLogged = true;
        Printf("Flex: meter datagram from {} refused: not the radio", Endpoint(from));
      }
      continue;
    }
    int count;
    {
      std::lock_guard lock(mu_);
      count = ++vitaSeen_;
    }
    if (count <= 3) Printf("Flex: UDP datagram #{} {} bytes from {}", count, got, Endpoint(from));
    parseVita(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got)), count);
  }
}

// Walks the optional header fields to find where the pairs begin, then stores them. It takes mu_
// itself, so the caller must not hold it.
void Flex::parseVita(std::span<const std::uint8_t> d, int count) {
  if (d.size() < 4) return;
  // Reads big-endian and checks no bounds; callers make sure four bytes are there.
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
           static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
  };
  const std::uint32_t header = word(0);
  const unsigned type = header >> 28;
  // Types 1 and 3 carry a stream id word after the header, so their next field starts at 8.
  std::size_t off = type == 1 || type == 3 ? 8 : 4;
  unsigned classCode = 0;
  if (header & (1u << 27)) {
    if (d.size() < off + 8) return;
    classCode = word(off + 4) & 0xFFFF;
    off += 8;
  }
  // The timestamps are skipped unread: one word for the first, two for the second. A type 3
  // datagram with class id and both gives 8 + 8 + 4 + 8 = 28.
  if ((header >> 22) & 3) off += 4;
  if ((header >> 20) & 3) off += 8;
  if (count <= 3) {
    Printf("Flex: VITA #{} len={} type={} class=0x{:04x} off={}", count, d.size(), type, classCode, off);
  }
  // The skipped timestamps may have pushed the offset past the end of a short datagram.
  if (classCode != 0x8002 || d.size() < off) return;
  std::lock_guard lock(mu_);
  // A trailing piece shorter than four bytes is ignored: 30 bytes with offset 28 yield no pair.
  for (std::size_t at = off; at + 4 <= d.size(); at += 4) {
    const int id = d[at] << 8 | d[at + 1];
    // The bytes are joined unsigned first, then reinterpreted as signed: 0xFF80 becomes -128.
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[at + 2] << 8 | d[at + 3]));
    auto meta = meterMeta_.find(id);
    // A meter not described yet is stored unscaled; later datagrams are scaled once its unit is
    // known.
    meterVal_[id] = scaleMeter(raw, meta == meterMeta_.end() ? std::string_view{} : std::string_view(meta->second.unit));
  }
}

}  // namespace karvex::cat
