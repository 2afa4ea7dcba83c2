/*
 * Listens for UDP datagrams on behalf of configured rows, turns them into events on a shared
 * queue, and sends logged contacts and radio state out to other rows. A read thread per Server
 * polls its socket, checks the sender and posts a copy to the Dispatcher, whose threads call
 * Server::handle, which picks a parser by service type and pushes the resulting Event. Manager
 * owns the Dispatcher and the send pool and swaps the set of servers on Reload. Servers must be
 * closed before the Dispatcher is joined, since their loops post to it through a plain pointer.
 */
#include "interchange/udp/manager.h"

#include <ifaddrs.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <condition_variable>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "base/text.h"
#include "interchange/udp/text_links.h"
#include "interchange/udp/wsjt.h"

namespace karvex::udp {

namespace {

// How long a read waits before the loop looks at its stop flag again.
constexpr int kReadDeadlineMs = 500;
// Larger than the biggest UDP payload over IPv4 (65,507 bytes), so a datagram is never cut short
// by the read.
constexpr std::size_t kReadBuffer = 65'536;
// Handler threads shared by all links, and how many datagrams may wait for
// them before the read loops drop what comes.
constexpr std::size_t kHandlerThreads = 2;
constexpr std::size_t kMaxPendingDatagrams = 1024;
// Logged contacts come at the pace of an operator; this room only bounds
// the memory a hostile sender can take.
constexpr std::size_t kMaxPendingContacts = 16'384;
// Refused multicast senders are logged once each, up to this many per link.
constexpr std::size_t kMaxRefusedLogged = 256;

std::string errnoText(int err) { return std::strerror(err); }

std::string addressText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return fmt::format("{}:{}", buf, ntohs(a.sin_port));
}

bool isLoopback(in_addr_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

// A sender that is none of this computer's addresses has them read again at
// most this often, so a stranger's flood does not read them per datagram.
constexpr std::chrono::seconds kOwnAddressesReread{5};

// carriesContact: whether a datagram of a link may be a logged contact,
// told from its first bytes without parsing it: every ADIF datagram, an
// N1MM contact message, a WSJT-X logged-ADIF message (type 12).
bool carriesContact(std::string_view service, std::span<const std::uint8_t> data) {
  if (service == "adif") return true;
  // A plain text search: it may say yes to a message that the parser later finds not loggable,
  // which costs only a place on the contacts' road.
  if (service == "n1mm") {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    return text.find("<contactinfo") != std::string_view::npos ||
           text.find("<contactreplace") != std::string_view::npos;
  }
  if (service == "wsjt") {
    // The two fields read below end at byte 11, so anything shorter than 12 bytes is turned away
    // before it is indexed.
    if (data.size() < 12) return false;
    // Reads four bytes as a big-endian number: 00 00 00 0C at offset 8 gives 12.
    auto u32 = [&](std::size_t at) {
      return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
             std::uint32_t{data[at + 3]};
    };
    return u32(0) == kWSJTMagic && u32(8) == 12;
  }
  return false;
}

}  // namespace

// ---- Workers. ----------------------------------------------------------------------

class Dispatcher {
 public:
  Dispatcher(std::size_t threads, std::size_t maxPending, std::size_t maxPendingContacts)
      : maxPending_(maxPending), maxPendingContacts_(maxPendingContacts) {
    // Threads start in the body, after the mutex, the condition variable and both queues that
    // work() uses have been constructed.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Dispatcher() { Join(); }

  // Post runs fn later; false (and fn dropped) when its road is full. A
  // logged contact takes a road of its own, handled before anything else:
  // a flood of decodes may be dropped, a contact only past that road's room.
  bool Post(std::function<void()> fn, bool contact) {
    {
      std::lock_guard lock(mu_);
      // Tested under the lock the workers hold when they decide to leave, so no job can slip in
      // behind the last of them and stay unrun.
      if (joining_) return false;
      if (contact) {
        if (contacts_.size() >= maxPendingContacts_) return false;
        contacts_.push_back(std::move(fn));
      } else {
        // Counted until done, so handlers busy with one count as full.
        if (others_.size() + othersRunning_ >= maxPending_) return false;
        others_.push_back(std::move(fn));
      }
    }
    // One job needs one thread, and the lock is already released, so the woken thread does not
    // block on it at once.
    ready_.notify_one();
    return true;
  }
  // Pending: the datagrams other than contacts waiting or being handled.
  std::size_t Pending() {
    std::lock_guard lock(mu_);
    return others_.size() + othersRunning_;
  }
  std::size_t MaxPending() const { return maxPending_; }
  // Join runs everything posted, then ends the threads; later posts fail.
  void Join() {
    {
      std::lock_guard lock(mu_);
      joining_ = true;
    }
    // Every worker must wake to see joining_; those that find jobs left keep working until both
    // queues are empty.
    ready_.notify_all();
    for (std::thread& t : threads_) {
      // The joinable test lets Join run twice: Manager's destructor calls it, and the Dispatcher's
      // own destructor calls it again.
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    for (;;) {
      // Declared inside the loop so that the job, and the shared_ptr to its Server, is released at
      // the end of each round and not held while the thread waits for the next one.
      std::function<void()> fn;
      bool other = false;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return joining_ || !contacts_.empty() || !others_.empty(); });
        // Contacts are looked at first on each round, so a waiting contact is delayed by the jobs
        // already running but not by the other datagrams in the queue.
        if (!contacts_.empty()) {
          fn = std::move(contacts_.front());
          contacts_.pop_front();
        } else if (!others_.empty()) {
          fn = std::move(others_.front());
          others_.pop_front();
          other = true;
          ++othersRunning_;
        } else {
          return;  // joining and nothing left
        }
      }
      // Runs without the lock, so the read loops can post and the other worker can take a job
      // meanwhile.
      fn();
      if (other) {
        std::lock_guard lock(mu_);
        --othersRunning_;
      }
    }
  }

  const std::size_t maxPending_;
  const std::size_t maxPendingContacts_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> contacts_;
  std::deque<std::function<void()>> others_;
  // Jobs taken from others_ and not yet finished; running contacts are not counted, here or in
  // Pending().
  std::size_t othersRunning_ = 0;
  bool joining_ = false;
  std::vector<std::thread> threads_;
};

// Two separate pools, so a slow outbound send does not take a thread from the datagram handlers.
struct Manager::Workers {
  Dispatcher handlers{kHandlerThreads, kMaxPendingDatagrams, kMaxPendingContacts};
  boost::asio::thread_pool sends{2};
};

// ---- Server. ------------------------------------------------------------------------

Server::Server(Config cfg, std::shared_ptr<EventQueue> out, Dispatcher* handlers)
    : cfg_(std::move(cfg)), out_(std::move(out)), handlers_(handlers) {
  for (const std::string& s : SplitSenders(cfg_.AllowedSenders)) {
    in_addr a{};
    // Kept in network order, as accepts() compares them with sin_addr directly. An entry that is
    // not a dotted IPv4 address is passed over without a log line.
    if (::inet_pton(AF_INET, s.c_str(), &a) == 1) allowed_.push_back(a.s_addr);
  }
}

// A std::thread destroyed while joinable ends the program, so close() must have joined the loop
// before the members go.
Server::~Server() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

// Gives a bound descriptor that the caller then owns; on each failure the socket is closed here.
Result<int> Server::openBound(in_addr_t address) {
  // Checked before the cast to 16 bits below, which would turn 65536 into 0 and so bind to
  // whatever port is free.
  if (cfg_.Port < 1 || cfg_.Port > 65535) return Fail("port out of range");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(errnoText(errno));
  const int one = 1;
  // Several programs (and several rows) may listen on one port.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    // Saved first, because the close that follows may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(errnoText(err));
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(cfg_.Port));
  at.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(errnoText(err));
  }
  return fd;
}

// Joins the group on each suitable interface through one socket. An interface that refuses is
// logged and skipped, so with three interfaces and one refusal the link runs on two; start fails
// only when none joined. fd_ is set only on success, so a failed start leaves nothing for close()
// to release.
Status Server::startMulticast() {
  const std::string group = Trimmed(cfg_.MulticastGroup);
  if (group.empty()) return Fail("multicast enabled but group address is empty");
  in_addr group4{};
  in6_addr group6{};
  const bool v4 = ::inet_pton(AF_INET, group.c_str(), &group4) == 1;
  // An IPv6 group passes this test, but the socket is IPv4: the loop below logs a failure for each
  // usable interface and the start then fails with none joined.
  if (!v4 && ::inet_pton(AF_INET6, group.c_str(), &group6) != 1) return Failf("bad multicast group {}", Quote(group));

  // Every address, as the senders' group traffic arrives on the host's
  // interfaces; the senders are checked per datagram instead (accepts).
  auto fd = openBound(htonl(INADDR_ANY));
  if (!fd) return Failf("listen :{} for multicast: {}", cfg_.Port, fd.error().text);

  int joined = 0;
  if (struct if_nameindex* list = ::if_nameindex()) {
    // The list ends with an entry whose index is 0.
    for (struct if_nameindex* it = list; it->if_index != 0; ++it) {
      ifreq req{};
      // req is zeroed and the copy stops one byte short, so the name stays terminated.
      std::strncpy(req.ifr_name, it->if_name, IFNAMSIZ - 1);
      if (::ioctl(*fd, SIOCGIFFLAGS, &req) != 0) continue;
      if (!(req.ifr_flags & IFF_UP) || !(req.ifr_flags & IFF_MULTICAST)) continue;
      std::string failure;
      if (!v4) {
        failure = "not an IPv4 group";
      } else {
        ip_mreqn m{};
        m.imr_multiaddr = group4;
        // The interface is named by index, not by address, so the join does not depend on the
        // interface having an IPv4 address of its own.
        m.imr_ifindex = static_cast<int>(it->if_index);
        if (::setsockopt(*fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) failure = errnoText(errno);
      }
      if (failure.empty()) {
        ++joined;
      } else {
        Logf(fmt::format("udp: [{}] join {} on {}: {}", cfg_.Name, group, it->if_name, failure));
      }
    }
    ::if_freenameindex(list);
  }
  if (joined == 0) {
    ::close(*fd);
    return Failf("couldn't join multicast {} on any interface", group);
  }
  fd_ = *fd;
  Logf(fmt::format("udp: [{}] listening on multicast {}:{} on {} interface(s) (service={})", cfg_.Name, group,
                   cfg_.Port, joined, cfg_.ServiceType));
  return {};
}

Status Server::startUnicast() {
  // Only programs on this computer reach a link unless the user opened it to
  // the network.
  const in_addr_t address = cfg_.ListenAll ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
  const std::string shown = cfg_.ListenAll ? fmt::format(":{}", cfg_.Port) : fmt::format("127.0.0.1:{}", cfg_.Port);
  auto fd = openBound(address);
  if (!fd) return Failf("listen udp {}: {}", shown, fd.error().text);
  fd_ = *fd;
  Logf(fmt::format("udp: [{}] listening on unicast {} (service={})", cfg_.Name, shown, cfg_.ServiceType));
  return {};
}

// Opens the socket before the thread starts, as run() reads fd_ without a lock. The Server must be
// owned by a shared_ptr, because run() calls shared_from_this().
Status Server::start() {
  if (auto s = cfg_.Multicast ? startMulticast() : startUnicast(); !s) return s;
  loop_ = std::thread([self = this] { self->run(); });
  return {};
}

// Only the first caller gets past stopped_, so shutdown, join and close happen once. mu_ is
// released before the join, so handlers that need it are not held up. Datagrams already posted are
// not waited for: they hold the Server themselves and may still push events after this returns.
void Server::close() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Set before the shutdown, so that a loop woken by it finds the flag; a loop that is not woken
  // finds it when its poll times out, within half a second.
  stop_ = true;
  // Wakes a read under way; the socket itself is closed once the loop is
  // gone, so its number cannot be reused under the loop's feet.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (loop_.joinable()) loop_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::vector<in_addr_t> OwnAddresses() {
  std::vector<in_addr_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface entry may come without an address, so the pointer is tested before its family
    // is read.
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool SenderIsThisComputerOrAllowed(in_addr_t from, std::span<const in_addr_t> own, std::span<const in_addr_t> allowed) {
  return isLoopback(from) || std::ranges::find(own, from) != own.end() ||
         std::ranges::find(allowed, from) != allowed.end();
}

bool Server::accepts(const sockaddr_in& from) {
  // Who can reach a unicast link is settled by the address it was bound to, so nothing is checked
  // per datagram.
  if (!cfg_.Multicast) return true;
  const in_addr_t a = from.sin_addr.s_addr;
  if (SenderIsThisComputerOrAllowed(a, own_, allowed_)) return true;
  const auto now = std::chrono::steady_clock::now();
  // After a read at second 10, an unknown sender at second 12 is judged by the list in hand, and
  // one at second 15 has it read again. An address this computer has just gained may therefore be
  // refused for up to five seconds.
  if (now - ownReadAt_ >= kOwnAddressesReread) {
    own_ = OwnAddresses();
    ownReadAt_ = now;
    if (SenderIsThisComputerOrAllowed(a, own_, allowed_)) return true;
  }
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, buf, sizeof buf);
  // The size is tested before the insert, so the set stops growing at its limit; further new
  // senders are then refused without a line.
  if (refused_.size() < kMaxRefusedLogged && refused_.insert(buf).second) {
    Logf(fmt::format("udp: [{}] datagrams from {} refused (not this computer and not an allowed sender)", cfg_.Name,
                     buf));
  }
  return false;
}

// The read thread: poll, receive, check the sender, copy, post. It does no parsing, so a slow
// handler costs drops and not a stalled socket. An error other than an interruption or an empty
// read ends the loop, and the descriptor stays open until close().
void Server::run() {
  std::vector<std::uint8_t> buf(kReadBuffer);
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadDeadlineMs);
    if (ready == 0) {
      // A quiet socket ends a burst of drops.
      reportDrops();
      reportLeftOut(datagramLines_.Settle(LineBudget::Clock::now()));
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Shutting the socket down also makes poll report it ready, so the flag is looked at again
    // before reading.
    if (stop_.load()) break;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got =
        ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    if (got == 0 || from.sin_family != AF_INET || !accepts(from)) continue;
    // The handler runs later, when buf may already hold the next datagram, so it gets bytes of its
    // own.
    std::vector<std::uint8_t> copy(buf.begin(), buf.begin() + got);
    const std::string source = addressText(from);
    // Keeps the Server alive until the handler is done, even if Reload has meanwhile taken it out
    // of the table.
    auto self = shared_from_this();
    const bool contact = carriesContact(cfg_.ServiceType, copy);
    const bool posted =
        handlers_->Post([self, copy = std::move(copy), source] { self->handle(copy, source); }, contact);
    if (!posted) {
      ++dropped_;
      if (contact) ++droppedContacts_;
    } else if (dropped_ > 0 && handlers_->Pending() <= handlers_->MaxPending() / 2) {
      // The handlers have caught up: the burst is over.
      reportDrops();
    }
  }
  // Drops counted since the last report would otherwise go unlogged when the loop ends.
  reportDrops();
}

// dropped_ includes the contacts: 40 drops with 3 contacts among them read as "40 datagram(s), 3
// of them logged contacts". Both counts return to zero for the next burst.
void Server::reportDrops() {
  if (dropped_ == 0) return;
  if (droppedContacts_ > 0) {
    Logf(fmt::format("udp: [{}] dropped {} datagram(s), {} of them logged contacts, while the handlers were busy",
                     cfg_.Name, dropped_, droppedContacts_));
  } else {
    Logf(fmt::format("udp: [{}] dropped {} datagram(s) while the handlers were busy", cfg_.Name, dropped_));
  }
  dropped_ = 0;
  droppedContacts_ = 0;
}

// Any count handed back by the budget is reported before the new line, so the note on omitted
// lines stands where the gap is. That note itself is not charged to the budget.
void Server::logDatagram(std::string line) {
  std::size_t leftOut = 0;
  const bool take = datagramLines_.Take(LineBudget::Clock::now(), leftOut);
  reportLeftOut(leftOut);
  if (take) Logf(line);
}

void Server::reportLeftOut(std::size_t leftOut) {
  if (leftOut == 0) return;
  Logf(fmt::format("udp: [{}] {} more line(s) about received datagrams left out of the log (at most {} a second)",
                   cfg_.Name, leftOut, kDatagramLinesPerSecond));
}

// Runs on a handler thread, possibly at the same time as another datagram of this link. The
// service's parser fills ev in place; one that finds nothing usable just returns, and Carries()
// then decides whether the event goes out. An unknown service type ends here without an event.
void Server::handle(std::span<const std::uint8_t> data, const std::string& source) {
  logDatagram(fmt::format("udp: [{}] rx {} bytes from {}", cfg_.Name, data.size(), source));
  Event ev;
  ev.ConfigID = cfg_.ID;
  ev.Service = cfg_.ServiceType;
  ev.Source = source;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (cfg_.ServiceType == "remote_call") {
    CallRequest req = parseCallRequest(text);
    if (req.Call.empty()) return;
    ev.DXCall = std::move(req.Call);
    ev.TuneFreqHz = req.TuneFreqHz;
    ev.TuneMode = std::move(req.TuneMode);
  } else if (cfg_.ServiceType == "adif") {
    handleADIF(text, ev);
  } else if (cfg_.ServiceType == "n1mm") {
    handleN1MM(text, ev);
  } else if (cfg_.ServiceType == "wsjt") {
    handleWSJT(data, ev);
  } else {
    return;
  }
  // A full queue loses the event: the read loop never waits for the consumer.
  if (!ev.Carries()) return;
  // Noted before the push, because ev is moved from in the call.
  const bool contact = !ev.LoggedADIF.empty();
  if (!out_->TryPush(std::move(ev)) && contact) {
    Logf(fmt::format("udp: [{}] logged contact from {} dropped: too many contacts waiting", cfg_.Name, source));
  }
}

// Decodes and other messages take separate ways. A decode reports only an offset, so it needs the
// dial frequency remembered from an earlier message; the others update that memory and the last DX
// call. Both are shared by the handler threads and guarded by mu_.
void Server::handleWSJT(std::span<const std::uint8_t> data, Event& ev) {
  auto parsed = ParseWSJT(data);
  if (!parsed) {
    logDatagram(fmt::format("udp: [{}] WSJT parse error: {}", cfg_.Name, parsed.error().text));
    return;
  }
  if (!parsed->usable) return;
  const wsjtMessage& m = parsed->msg;
  if (m.IsDecode) {
    std::int64_t dial = 0;
    {
      std::lock_guard lock(mu_);
      dial = lastDialHz_;
    }
    // A decode's frequency is only known once a status named the dial.
    if (dial <= 0) return;
    std::int64_t freq = 0;
    // Dial plus audio offset: 14,074,000 + 1,500 gives 14,075,500 Hz. Both numbers come from the
    // network, and signed overflow is undefined in C++, so a sum that does not fit drops the
    // decode.
    if (__builtin_add_overflow(dial, m.DecodeDF, &freq)) return;
    ev.DecodeCall = m.DecodeCall;
    ev.DecodeFreqHz = freq;
    ev.DecodeSNR = m.DecodeSNR;
    ev.DecodeCQ = m.DecodeCQ;
    ev.Mode = m.Mode;
    return;
  }
  logDatagram(fmt::format("udp: [{}] WSJT decoded: prog={} dx_call={} grid={} mode={} freq={} adif_len={}", cfg_.Name,
                   QuotePeer(m.ProgramID), QuotePeer(m.DXCall), QuotePeer(m.DXGrid), QuotePeer(m.Mode), m.DialHz,
                   m.LoggedADIF.size()));
  ev.DXCall = m.DXCall;
  ev.DXGrid = m.DXGrid;
  ev.Mode = m.Mode;
  ev.FreqHz = m.DialHz;
  if (!m.LoggedADIF.empty()) ev.LoggedADIF = utf8ADIF(m.LoggedADIF);
  // Held to the end, so that comparing lastDX_ and replacing it is one step for two handlers at
  // once.
  std::lock_guard lock(mu_);
  // A message without a dial frequency leaves the remembered one, so later decodes still have a
  // base.
  if (m.DialHz > 0) lastDialHz_ = m.DialHz;
  // Signals only the change from a call to none: K1ABC followed by an empty call sets ClearCall,
  // and a second empty one does not, as lastDX_ is empty by then.
  if (m.DXCall.empty() && !lastDX_.empty()) ev.ClearCall = true;
  lastDX_ = m.DXCall;
}

// Leaves ev untouched unless the message parses and is loggable; the other two outcomes each leave
// a line in the log, within the link's budget.
void Server::handleN1MM(std::string_view text, Event& ev) {
  auto parsed = ParseN1MM(text);
  if (!parsed) {
    logDatagram(fmt::format("udp: [{}] N1MM parse error: {}", cfg_.Name, parsed.error().text));
    return;
  }
  if (!parsed->loggable) {
    logDatagram(fmt::format("udp: [{}] N1MM datagram ignored (not a loggable contact)", cfg_.Name));
    return;
  }
  logDatagram(fmt::format("udp: [{}] N1MM contact decoded ({} bytes ADIF)", cfg_.Name, parsed->text.size()));
  ev.LoggedADIF = std::move(parsed->text);
}

void Server::handleADIF(std::string_view text, Event& ev) {
  if (!adifPayload(text)) {
    logDatagram(fmt::format("udp: [{}] ADIF payload ignored (no <call:>/<eor>)", cfg_.Name));
    return;
  }
  // Converted only after the payload check, which looks at the text as it was received.
  ev.LoggedADIF = utf8ADIF(text);
}

// ---- Manager. -----------------------------------------------------------------------

Manager::Manager(std::shared_ptr<Repo> repo) : repo_(std::move(repo)), workers_(std::make_unique<Workers>()) {}

// The order matters: closing the listeners stops new posts, Join then runs the datagrams still
// queued, and the last join waits for sends that hold a plain pointer to this Manager.
Manager::~Manager() {
  StopAll();
  workers_->handlers.Join();
  workers_->sends.join();
}

// Closes each old listener before starting a new one. A row that fails to start adds its text to
// the result and the others go on; if the table cannot be read, no link is left running.
std::vector<std::string> Manager::Reload() {
  std::lock_guard reloading(reloadMu_);
  Logf("udp: Reload() called");
  std::map<std::int64_t, std::shared_ptr<Server>> old;
  {
    std::lock_guard lock(mu_);
    // Swapped out under mu_ but closed after it is released, as each close may wait for its read
    // thread and would hold up Outbound() and Running().
    old.swap(inbound_);
    outbound_.clear();
  }
  for (auto& [id, server] : old) server->close();

  auto rows = repo_->List();
  if (!rows) {
    Logf(fmt::format("udp: Reload list failed: {}", rows.error().text));
    return {fmt::format("load udp configs: {}", rows.error().text)};
  }
  Logf(fmt::format("udp: Reload found {} config(s) in DB", rows->size()));
  std::vector<std::string> errors;
  for (const Config& c : *rows) {
    Logf(fmt::format("udp: cfg id={} name={} dir={} service={} port={} mcast={} group={} enabled={}", c.ID,
                     Quote(c.Name), c.Direction, c.ServiceType, c.Port, c.Multicast, Quote(c.MulticastGroup),
                     c.Enabled));
    if (!c.Enabled) continue;
    if (c.Direction == kOutbound) {
      std::lock_guard lock(mu_);
      outbound_.push_back(c);
      continue;
    }
    // A row with any direction other than kOutbound is started as a listener.
    auto server = std::make_shared<Server>(c, out_, &workers_->handlers);
    if (auto s = server->start(); !s) {
      Logf(fmt::format("udp: start {} failed: {}", Quote(c.Name), s.error().text));
      errors.push_back(fmt::format("{}: {}", c.Name, s.error().text));
      continue;
    }
    std::lock_guard lock(mu_);
    // Entered only after a successful start, so Running() does not count rows that failed.
    inbound_[c.ID] = std::move(server);
  }
  std::size_t running = 0;
  {
    std::lock_guard lock(mu_);
    running = inbound_.size();
  }
  Logf(fmt::format("udp: Reload done — {} server(s) running, {} error(s)", running, errors.size()));
  return errors;
}

void Manager::StopAll() {
  // A StopAll that arrives during a Reload waits for it and then closes what it started.
  std::lock_guard reloading(reloadMu_);
  std::map<std::int64_t, std::shared_ptr<Server>> old;
  {
    std::lock_guard lock(mu_);
    old.swap(inbound_);
    outbound_.clear();
  }
  for (auto& [id, server] : old) server->close();
}

// Copies are returned so the caller can send without holding mu_, and a Reload meanwhile does not
// disturb its list.
std::vector<Config> Manager::Outbound(std::string_view serviceType) {
  std::lock_guard lock(mu_);
  std::vector<Config> out;
  for (const Config& c : outbound_) {
    if (c.ServiceType == serviceType) out.push_back(c);
  }
  return out;
}

std::size_t Manager::Running() {
  std::lock_guard lock(mu_);
  return inbound_.size();
}

void Manager::sendTo(std::string_view payload, const Config& row) {
  std::string host = Trimmed(row.DestinationIP);
  // A row with a blank destination sends to this computer.
  if (host.empty()) host = "127.0.0.1";
  const std::string address = fmt::format("{}:{}", host, row.Port);
  // A failed send is only logged, so the callers' loops go on to the remaining rows.
  if (auto s = SendUDP(address, payload); !s) {
    Logf(fmt::format("udp: [{}] outbound send to {} failed: {}", row.Name, address, s.error().text));
  }
}

// Sends on the caller's thread, unlike EmitRadioStateLater.
void Manager::EmitLoggedADIF(const std::string& adif) {
  if (TrimSpace(adif).empty()) return;
  for (const Config& row : Outbound("db_updated")) sendTo(adif, row);
}

void Manager::EmitRadioState(const RadioState& s) {
  for (const Config& row : Outbound("pstrotator_freq")) sendTo(BuildPstFreq(s.RxFreqHz), row);
  for (const Config& row : Outbound("n1mm_radioinfo")) {
    sendTo(BuildN1MMRadioInfo(s.StationName, s.RxFreqHz, s.TxFreqHz, s.Mode, s.OpCall), row);
  }
}

void Manager::EmitRadioStateLater(RadioState s) {
  // The state is moved into the job, so the caller's copy may go at once. The plain this stays
  // valid because the destructor joins the pool first.
  boost::asio::post(workers_->sends, [this, s = std::move(s)] { EmitRadioState(s); });
}

}  // namespace karvex::udp
