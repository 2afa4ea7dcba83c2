// What only a network of the test's own can show: multicast links, and
// which addresses and senders a link takes. Each test runs in a child
// process inside a fresh network namespace whose loopback interface is up
// and multicast-capable and also carries 10.9.9.1, an address of this
// computer that is not a loopback one (as a LAN address is); nothing reaches
// the host's interfaces.
#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "testsupport/testsupport.h"
#include "interchange/udp/loopback_test_util.h"
#include "interchange/udp/manager.h"
#include "interchange/udp/service.h"
#include "interchange/udp/wsjt_testwire.h"

namespace karvex::udp {
namespace {

using testing::Eventually;
using testing::LogCapture;
using testing::Socket;

// Failures of the child, one per line.
using Failures = std::vector<std::string>;

// InNamespace runs `body` in a child process in its own network namespace;
// gives the child's failures, or the reason the namespace could not be made
// in `unavailable`.
Failures InNamespace(const std::function<void(Failures&)>& body, std::string& unavailable) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    unavailable = "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    Failures f;
    int code = 0;
    if (::unshare(CLONE_NEWNET) != 0) {
      code = 2;
    } else if (std::system("ip link set lo up multicast on && ip addr add 10.9.9.1/32 dev lo") != 0) {
      code = 3;
    } else {
      body(f);
    }
    std::string text;
    for (const std::string& line : f) text += line + "\n";
    (void)::write(pipeFds[1], text.data(), text.size());
    ::close(pipeFds[1]);
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  if (code == 2) unavailable = "a network namespace (unshare CLONE_NEWNET)";
  if (code == 3) unavailable = "the ip command to set up the namespace's loopback interface";
  if (code == 99) return {"child ended abnormally"};
  Failures out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

#define CHILD_EXPECT(f, cond, what)                                      \
  do {                                                                   \
    if (!(cond)) (f).push_back(std::string(what) + " (" #cond ")");      \
  } while (0)

struct ChildLinks {
  std::shared_ptr<db::DB> db;
  Service service;

  ChildLinks() {
    db = *db::OpenSQLiteTemp();
    (void)db::Migrate(*db, {});
    service.Open({db, std::make_shared<settings::Store>(db), [] { return std::string("F4TST"); }});
  }
  ~ChildLinks() { service.StopAll(); }

  Result<Config> save(Config c) { return service.SaveUDPIntegration(std::move(c)); }
  std::optional<Event> next(int ms = 2000) {
    return service.manager()->Events().PopFor(std::chrono::milliseconds(ms));
  }
  void drain() {
    while (next(200)) {
    }
  }
};

// A sender of multicast datagrams leaving through the namespace's loopback
// interface from `source`.
struct MulticastSender {
  Socket sock;
  explicit MulticastSender(const std::string& source) : sock(source, 0) {
    in_addr via{};
    ::inet_pton(AF_INET, source.c_str(), &via);
    ::setsockopt(sock.fd(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  }
};

// SendForged sends one UDP datagram whose source is `source`, an address no
// interface here has: another host of the LAN, played through a raw socket
// (the namespace's own root may write the header), leaving through `via`.
bool SendForged(const std::string& source, const std::string& dest, const std::string& via, int port,
                const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return false;
  in_addr out{};
  ::inet_pton(AF_INET, via.c_str(), &out);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  std::string packet(sizeof(iphdr) + sizeof(udphdr), '\0');
  packet += payload;  // no UDP checksum: allowed over IPv4
  auto* ip = reinterpret_cast<iphdr*>(packet.data());
  auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 1;
  ip->protocol = IPPROTO_UDP;
  ::inet_pton(AF_INET, source.c_str(), &ip->saddr);
  ::inet_pton(AF_INET, dest.c_str(), &ip->daddr);
  udp->source = htons(40007);
  udp->dest = htons(static_cast<std::uint16_t>(port));
  udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip->daddr;
  const bool sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                    static_cast<ssize_t>(packet.size());
  ::close(fd);
  return sent;
}

TEST(Namespace, MulticastLinkTakesThisComputersAddressesAndAllowedSendersOnly) {
  std::string unavailable;
  Failures f = InNamespace(
      [](Failures& f) {
        LogCapture log;
        ChildLinks l;
        Config c;
        c.Direction = "inbound";
        c.Name = "WSJT-X";
        c.Port = 2237;
        c.ServiceType = "wsjt";
        c.Multicast = true;
        c.MulticastGroup = "224.0.0.1";
        c.Enabled = true;
        auto saved = l.save(c);
        CHILD_EXPECT(f, saved.has_value(), saved ? "" : saved.error().text);
        if (!saved) return;
        CHILD_EXPECT(f, log.Has("udp: [WSJT-X] listening on multicast 224.0.0.1:2237 on 1 interface(s) (service=wsjt)"),
                     "listening line");

        MulticastSender local("127.0.0.1");
        local.sock.SendTo("224.0.0.1", 2237, testwire::Status(7'074'000, "FT8", "Q1ABC", ""));
        auto ev = l.next();
        CHILD_EXPECT(f, ev && ev->DXCall == "Q1ABC" && ev->FreqHz == 7'074'000, "status from this computer");
        l.drain();

        // A program on this computer multicasting from its LAN address.
        MulticastSender lan("10.9.9.1");
        lan.sock.SendTo("224.0.0.1", 2237, testwire::Status(7'074'000, "FT8", "Q2LAN", ""));
        ev = l.next();
        CHILD_EXPECT(f, ev && ev->DXCall == "Q2LAN" && ev->Source.starts_with("10.9.9.1:"), "status from this computer's LAN address");
        l.drain();

        // Another host's datagrams: refused, and said once.
        const auto wire = testwire::Status(7'074'000, "FT8", "Q9XYZ", "");
        const std::string stranger(wire.begin(), wire.end());
        for (int i = 0; i < 3; ++i) {
          CHILD_EXPECT(f, SendForged("192.0.2.7", "224.0.0.1", "10.9.9.1", 2237, stranger), "forged datagram sent");
        }
        // The direct road to the port is checked the same way.
        CHILD_EXPECT(f, SendForged("192.0.2.7", "10.9.9.1", "10.9.9.1", 2237, stranger), "forged datagram sent");
        CHILD_EXPECT(f, !l.next(500), "no event from a stranger");
        CHILD_EXPECT(f,
                     log.Count("udp: [WSJT-X] datagrams from 192.0.2.7 refused (not this computer and not an allowed "
                               "sender)") == 1,
                     "one refusal line");

        c.ID = saved->ID;
        c.AllowedSenders = "192.0.2.7";
        CHILD_EXPECT(f, l.save(c).has_value(), "allow the sender");
        CHILD_EXPECT(f, SendForged("192.0.2.7", "224.0.0.1", "10.9.9.1", 2237, stranger), "forged datagram sent");
        ev = l.next();
        CHILD_EXPECT(f, ev && ev->DXCall == "Q9XYZ" && ev->Source.starts_with("192.0.2.7:"), "allowed sender");
      },
      unavailable);
  KARVEX_REQUIRE_PEER(unavailable.empty(), unavailable);
  for (const std::string& line : f) ADD_FAILURE() << line;
}

TEST(Namespace, UnicastLinksListenOnLoopbackUnlessOpenedToTheNetwork) {
  std::string unavailable;
  Failures f = InNamespace(
      [](Failures& f) {
        ChildLinks l;
        Config c;
        c.Direction = "inbound";
        c.Name = "Calls";
        c.Port = 12090;
        c.ServiceType = "remote_call";
        c.Enabled = true;
        auto saved = l.save(c);
        CHILD_EXPECT(f, saved.has_value(), saved ? "" : saved.error().text);
        if (!saved) return;
        Socket peer("10.9.9.1", 0);
        peer.SendTo("10.9.9.1", 12090, "Q9XYZ");
        CHILD_EXPECT(f, !l.next(500), "not reachable at another address by default");
        peer.SendTo("127.0.0.1", 12090, "Q1ABC");
        auto ev = l.next();
        CHILD_EXPECT(f, ev && ev->DXCall == "Q1ABC", "reachable on loopback");

        c.ID = saved->ID;
        c.ListenAll = true;
        CHILD_EXPECT(f, l.save(c).has_value(), "open to the network");
        peer.SendTo("10.9.9.1", 12090, "Q9XYZ");
        ev = l.next();
        CHILD_EXPECT(f, ev && ev->DXCall == "Q9XYZ", "reachable at every address once opened");
      },
      unavailable);
  KARVEX_REQUIRE_PEER(unavailable.empty(), unavailable);
  for (const std::string& line : f) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace karvex::udp
