// The FlexRadio command link: dial, numbered commands, the reader task and
// the matching of replies to the commands that caused them.
#include "rig/cat/flex/flex.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/meter_stream.h"

namespace karvex::cat {

namespace flex {

// The Link owns the descriptor. Threads using it hold a shared_ptr, so the number is given back to
// the system only when none of them can still be in recv or send with it.
Link::~Link() {
  Close();
  ::close(fd_);
}

// Can be called repeatedly and from several threads: exchange lets only the first caller reach
// shutdown. The flag is set before that, so a writer woken by the shutdown finds it in WriteAll.
void Link::Close() {
  // shutdown, not close: a reader blocked in recv wakes with an end of
  // stream, and the descriptor stays ours until the last holder lets go.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

// Sends all bytes or fails. After a failure part of a line may already be out, and a further
// command would be glued to it, which is why post drops the link then. The caller keeps other
// writers out, as post does with wmu_.
Status Link::WriteAll(std::string_view bytes, std::chrono::milliseconds limit) {
  // One deadline for the whole call: a radio taking a byte now and then does not extend it once
  // the socket is full again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    if (closed_) return Fail("connection closed");
    // The socket blocks for the reader; each write here waits in poll
    // instead, so the limit holds however little the radio takes.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only a full send buffer is worth waiting for; other errors end the write.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return Fail(n < 0 ? std::strerror(errno) : "connection closed");
    }
    // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of counting as a time-out. A
    // poll broken off by a signal returns -1, not 0, and leads to another try with the time left.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
      return Failf("the radio took nothing for {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
  }
  return {};
}

bool Link::Writable() const {
  pollfd p{fd_, POLLOUT, 0};
  // A time-out of 0 makes this a look, not a wait. POLLOUT is tested because poll also returns 1
  // for a mere error or hang-up.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

std::size_t Link::Backlog() const {
  int queued = 0;
  // For TCP on Linux this counts the bytes in the send queue, including those sent but not yet
  // acknowledged. If the query fails the backlog reads as 0, and roomForSpot then depends on
  // Writable alone.
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

namespace {

// Gives the bare address without a port; for a family other than IPv4 and IPv6 the zeroed buffer
// yields an empty text.
std::string AddressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

std::string Link::LocalAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return AddressText(ss);
}

std::string Link::PeerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return AddressText(ss);
}

namespace {

// A dial's cancel switch: Interrupt may fire it after the dial ended, so it
// owns its descriptor and lives as long as any holder.
class DialSwitch {
 public:
  // If eventfd fails, fd_ is -1. poll ignores negative descriptors, so the dial still works but
  // cannot be cancelled.
  DialSwitch() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~DialSwitch() {
    if (fd_ >= 0) ::close(fd_);
  }
  DialSwitch(const DialSwitch&) = delete;
  DialSwitch& operator=(const DialSwitch&) = delete;
  int fd() const { return fd_; }
  // Nothing reads the counter back, so once fired the switch stays readable: a Fire that comes
  // before Dial reaches its poll still ends the dial.
  void Fire() const {
    std::uint64_t one = 1;
    if (fd_ >= 0) [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// Dial opens a TCP link to `address` within `limit`; the switch ends the
// wait at once. The error is the bare cause.
Result<int> Dial(const std::string& host, int port, const std::string& address, std::chrono::milliseconds limit,
                 const DialSwitch& cancel) {
  addrinfo hints{};
  // Takes IPv4 and IPv6 addresses alike; they are tried in the order the lookup returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Failf("dial tcp {}: lookup {}: {}", address, host, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  // All addresses share this deadline: time spent on one that does not answer is missing for the
  // next.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each failed address overwrites the cause, so the final error names the last one. The first
  // text remains only if there was nothing to try.
  std::string cause = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the waiting happens in the
    // poll below, where the cancel switch can end it.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      cause = std::strerror(errno);
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      cause = std::strerror(errno);
      ::close(fd);
      continue;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return Failf("dial tcp {}: i/o timeout", address);
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      // Looked at before the socket: if the connection and the cancel arrive together, the cancel
      // wins.
      if (fds[1].revents & POLLIN) {
        ::close(fd);
        return Failf("dial tcp {}: operation was canceled", address);
      }
      if (n > 0 && fds[0].revents) break;
    }
    // A refused connection wakes poll just like an established one; only SO_ERROR tells them
    // apart.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      cause = std::strerror(err);
      ::close(fd);
      continue;
    }
    // The reader blocks on the link; writes are single lines.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor now belongs to the caller; Connect hands it to a Link.
    return fd;
  }
  return Failf("dial tcp {}: {}", address, cause);
}

// 0x7F is no control byte here: the radio reads it as the blank inside a
// spot's texts.
bool HasControlByte(std::string_view s) {
  // Unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and count
  // as control bytes.
  for (unsigned char c : s) {
    if (c < 0x20) return true;
  }
  return false;
}

}  // namespace
}  // namespace flex

Flex::Flex(std::string host, int port, bool spots)
    : host_(Trimmed(host)), port_(port == 0 ? kDefaultPort : port), spotsEnabled_(spots) {}

// Closing the link makes the reader's recv return, so the join can end. mu_ is released first,
// because the reader takes it on its way out.
Flex::~Flex() {
  std::shared_ptr<flex::Link> link;
  std::shared_ptr<MeterStream> meters;
  {
    std::lock_guard lock(mu_);
    link = conn_;
    meters = std::move(udpConn_);
  }
  if (link) link->Close();
  if (meters) stopMeters(meters);
  joinReaders();
}

// The list is swapped out under the lock and joined without it, so tasksMu_ is not held while a
// thread winds down. Not to be called from one of these threads, which would then join itself.
void Flex::joinReaders() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(tasksMu_);
    done.swap(readers_);
  }
  for (auto& t : done) t.join();
}

std::shared_ptr<Flex> NewFlex(const std::string& host, int port, bool spots) {
  return std::make_shared<Flex>(host, port, spots);
}

// The trigger handler copies the callback under mu_ and calls it later, so the old one can still
// run shortly after it was replaced.
void Flex::SetOnSpotClick(SpotClick fn) {
  std::lock_guard lock(mu_);
  onSpotClick_ = std::move(fn);
}

void Flex::SetTimeSource(TimeSource now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

std::chrono::steady_clock::time_point Flex::now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

// Returns success at once if a link exists. Otherwise it dials without holding mu_, so Interrupt
// can get at the cancel switch, then publishes the link, starts its reader and only then
// subscribes.
Status Flex::Connect() {
  {
    std::lock_guard lock(mu_);
    if (conn_) return {};
  }
  if (host_.empty()) return Fail("flex: no radio IP configured");
  auto cancel = std::make_shared<flex::DialSwitch>();
  {
    std::lock_guard lock(mu_);
    // The callback shares ownership of the switch. Interrupt may have copied it just before the
    // dial ended and can still fire it.
    dialCancel_ = [cancel] { cancel->Fire(); };
  }
  // For the messages only; Dial looks up host_ itself. Brackets keep the port apart from the
  // colons of an IPv6 address, as in [::1]:80.
  const std::string address =
      host_.find(':') != std::string::npos ? fmt::format("[{}]:{}", host_, port_) : fmt::format("{}:{}", host_, port_);
  Result<int> fd = flex::Dial(host_, port_, address, kDialLimit, *cancel);
  {
    std::lock_guard lock(mu_);
    dialCancel_ = nullptr;
  }
  if (!fd) return Failf("flex: connect {}:{}: {}", host_, port_, fd.error().text);

  auto link = std::make_shared<flex::Link>(*fd);
  {
    std::lock_guard lock(mu_);
    conn_ = link;
    // What was learned from an earlier link is dropped. seq_ is not reset here, so command numbers
    // go on counting and a new reply does not hit an entry left from the old link.
    gotHandle_ = false;
    slices_.clear();
    meterVal_.clear();
    meterSub_.clear();
    boundClientID_.clear();
  }
  Printf("Flex: connected to {}:{}", host_, port_);
  // The readers of earlier links have ended or are ending: their links are
  // closed or gone.
  joinReaders();
  {
    std::lock_guard lock(tasksMu_);
    // The thread holds its own share of the link but only a bare this, so the destructor has to
    // join it before the members go.
    readers_.emplace_back([this, link] { reader(link); });
  }

  // The reader already runs, so the replies and the status lines these commands set off are picked
  // up while the rest are still being sent.
  for (const char* cmd : {"client program Karvex", "sub slice all", "sub tx all", "sub atu all",
                          "sub amplifier all", "sub radio all", "sub cwx all", "sub profile all",
                          "profile mic info", "sub client all"}) {
    send(cmd);
  }
  startMeters(link);
  if (spotsEnabled_) {
    send("sub spot all");
    std::lock_guard lock(tasksMu_);
    // Kept in readers_ like the reader, so the next joinReaders waits for this task too.
    readers_.emplace_back([this, link] { clearSpotsOnConnect(link); });
  }
  return {};
}

// Takes both connections out under mu_ and stops them outside it. The reader is not joined here:
// it ends by itself, finds that conn_ is no longer its link and changes nothing; the next Connect
// or the destructor joins it.
void Flex::Disconnect() {
  std::shared_ptr<flex::Link> link;
  std::shared_ptr<MeterStream> meters;
  {
    std::lock_guard lock(mu_);
    link = std::move(conn_);
    conn_.reset();
    meters = std::move(udpConn_);
    udpConn_.reset();
    gotHandle_ = false;
  }
  if (meters) stopMeters(meters);
  if (link) {
    link->Close();
    Printf("Flex: disconnected");
  }
}

// Breaks off whatever is under way, a dial or a link. Unlike Disconnect it leaves conn_ set; the
// reader clears it when its recv returns.
void Flex::Interrupt() {
  std::function<void()> cancel;
  std::shared_ptr<flex::Link> link;
  {
    std::lock_guard lock(mu_);
    cancel = dialCancel_;
    link = conn_;
  }
  if (cancel) cancel();
  if (link) link->Close();
}

void Flex::forgetOldRepliesLocked() {
  // With a window of 100, say, command 150 removes the entries numbered 50 and below. The caller
  // holds mu_. The loop relies on the maps being ordered, with the oldest number first.
  const int oldest = seq_ - kReplyWindow;
  auto trim = [oldest](auto& m) {
    while (!m.empty() && m.begin()->first <= oldest) m.erase(m.begin());
  };
  trim(sentCmds_);
  trim(pendingSpot_);
  trim(pendingSplit_);
  trim(awaited_);
}

// Sends a command and blocks until its reply or kConfirmLimit. The reply is delivered by the
// reader thread, so calling this from there would only run into the time-out.
Status Flex::confirmed(const std::string& cmd) {
  // Shared with awaited_, so the reader can still finish its notify if this side gives up at the
  // same moment.
  auto wait = std::make_shared<Awaited>();
  int number = 0;
  if (send(cmd, [&](int n) {
        number = n;
        awaited_[n] = wait;
      }) == 0) {
    return Fail("flex: not connected");
  }
  std::optional<std::pair<std::string, std::string>> reply;
  {
    std::unique_lock lock(wait->mu);
    // The predicate is tested before the first wait, so a reply that came ahead of it is not
    // missed.
    wait->cv.wait_for(lock, kConfirmLimit, [&] { return wait->reply.has_value(); });
    reply = wait->reply;
  }
  {
    std::lock_guard lock(mu_);
    // Needed after a time-out; if the reply came, handleReply has already removed the entry and
    // this does nothing.
    awaited_.erase(number);
  }
  if (!reply) return Failf("flex: no answer to {}", Quote(cmd));
  if (reply->first != "0" && reply->first != "00000000") {
    return Failf("flex: {} refused (code {}: {})", Quote(cmd), flex::LogText(reply->first), flex::LogText(reply->second));
  }
  return {};
}

// The way out for commands: check the text, for the spot lane check the room, draw a number and
// record what waits for it, then write the line. The result is the number, by which handleReply
// finds the command again.
Result<int> Flex::post(const std::string& cmd, const std::function<void(int)>& numberedLocked, Lane lane) {
  // One command is one line: a line break or other control byte from the
  // page or the network would start a second command of its own.
  if (flex::HasControlByte(cmd)) {
    Printf("Flex: command refused (control byte): {}", QuotePeer(cmd));
    return Fail("flex: command refused (control byte)");
  }
  if (lane == Lane::Spot) {
    // The link is copied so that mu_ is free during the room check, which can wait long for wmu_
    // behind a stuck writer. A dropped spot uses up no number.
    std::shared_ptr<flex::Link> link;
    {
      std::lock_guard lock(mu_);
      link = conn_;
    }
    if (link && !roomForSpot(*link)) return Fail("flex: spot dropped (the radio is behind)");
  }
  int n = 0;
  std::shared_ptr<flex::Link> link;
  {
    std::lock_guard lock(mu_);
    n = ++seq_;
    // Kept so that handleReply can name the command if the radio refuses it.
    sentCmds_[n] = cmd;
    forgetOldRepliesLocked();
    link = conn_;
    // A reply can come before this thread runs again: whatever waits for
    // it is recorded before the line is written.
    if (link && numberedLocked) numberedLocked(n);
  }
  if (!link) return Fail("flex: not connected");
  const std::string line = fmt::format("C{}|{}\n", n, cmd);
  Status written;
  {
    // A separate lock from mu_: while one writer waits for a slow radio, the reader can go on
    // matching replies. Two threads may write in another order than they drew their numbers, which
    // does no harm because replies are matched by number.
    std::lock_guard lock(wmu_);
    written = link->WriteAll(line);
  }
  if (!written) {
    Printf("Flex: send {} failed: {}", QuotePeer(cmd), written.error().text);
    dropLink(link, written.error().text);
    return Fail("flex: not connected");
  }
  Printf("Flex: → {}", flex::LogText(cmd));
  return n;
}

// For callers that need only the number; every failure becomes 0, and post has the reason.
int Flex::send(const std::string& cmd, const std::function<void(int)>& numberedLocked) {
  auto n = post(cmd, numberedLocked);
  return n ? *n : 0;
}

Status Flex::command(const std::string& cmd, const std::function<void(int)>& numberedLocked) {
  if (auto n = post(cmd, numberedLocked); !n) return std::unexpected(n.error());
  return {};
}

// Decides whether a spot may be sent now, without waiting for the radio. wmu_ also guards
// spotsDropped_, the count that marks a run of drops.
bool Flex::roomForSpot(const flex::Link& link) {
  std::lock_guard lock(wmu_);
  // Once behind, spots wait for half the backlog to go: a radio that takes
  // a few bytes now and then must not start a new run of drops each time.
  const std::size_t bound = spotsDropped_ > 0 ? kSpotBacklog / 2 : kSpotBacklog;
  if (link.Backlog() < bound && link.Writable()) {
    if (spotsDropped_ > 0) Printf("Flex: the radio takes lines again; {} spot(s) were dropped", spotsDropped_);
    spotsDropped_ = 0;
    return true;
  }
  // Only the first drop of a run is logged; the line at its end gives the total.
  if (spotsDropped_++ == 0) Printf("Flex: the radio is behind; spots are dropped until it catches up");
  return false;
}

void Flex::dropLink(const std::shared_ptr<flex::Link>& link, const std::string& cause) {
  bool current;
  {
    std::lock_guard lock(mu_);
    // Several writers can fail on one link, and a new Connect may already have replaced it. Only
    // the caller that still finds it in conn_ clears the state and logs the cause.
    current = conn_ == link;
    if (current) {
      conn_.reset();
      gotHandle_ = false;
    }
  }
  // Writers waiting behind this one fail at once; the reader ends.
  link->Close();
  if (current) Printf("Flex: link dropped: {}", cause);
}

// Runs until the link ends. The unfinished tail of a chunk stays in line: "S1|sl" and then "ice
// 0\n" in the next chunk give the one line "S1|slice 0".
void Flex::reader(std::shared_ptr<flex::Link> link) {
  std::vector<char> chunk(kReadChunk);
  std::string line;
  for (;;) {
    ssize_t got = ::recv(link->fd(), chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the stream, caused by the radio or by our own Close.
    if (got <= 0) break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(got));
    bool tooLong = false;
    while (!data.empty()) {
      auto lf = data.find('\n');
      if (lf == std::string_view::npos) {
        line.append(data);
        data = {};
      } else {
        line.append(data.substr(0, lf));
        data.remove_prefix(lf + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // An overlong line ends the link. As the length is checked after each append, line never
        // grows beyond kMaxLine plus one chunk, even if no line feed comes.
        if (line.size() > kMaxLine) {
          tooLong = true;
          break;
        }
        if (!line.empty()) handleLine(line);
        line.clear();
        continue;
      }
      if (line.size() > kMaxLine) tooLong = true;
    }
    if (tooLong) break;
  }
  link->Close();
  std::lock_guard lock(mu_);
  if (conn_ == link) {
    conn_.reset();
    gotHandle_ = false;
  }
}

// The line must not be empty, since front is read; reader passes on no empty ones. Spot triggers
// are looked for in each line, whatever its first letter.
void Flex::handleLine(std::string_view line) {
  handleSpotTrigger(line);
  switch (line.front()) {
    case 'H': {
      // Said before the handle is taken: what the handle lets go (the
      // clearing of the radio's spots) is then logged after it.
      Printf("Flex: handshake ok, handle={}", flex::LogText(line.substr(1)));
      std::lock_guard lock(mu_);
      gotHandle_ = true;
      break;
    }
    case 'R':
      handleReply(line.substr(1));
      break;
    case 'S': {
      auto bar = line.find('|');
      // Only the text after the first bar is passed on: "S1|slice 0" becomes "slice 0".
      if (bar != std::string_view::npos) handleStatus(line.substr(bar + 1));
      break;
    }
    case 'V':
      Printf("Flex: radio {}", flex::LogText(line));
      break;
    case 'M':
      Printf("Flex: msg {}", flex::LogText(line));
      break;
    default:
      break;
  }
}

void Flex::handleSpotTrigger(std::string_view line) {
  auto index = flex::FindSpotTrigger(line);
  if (!index) return;
  std::string call;
  SpotClick click;
  {
    std::lock_guard lock(mu_);
    auto it = spotCall_.find(*index);
    // Only spots whose index came back in a reply to this program are known here; a click on
    // another is ignored.
    if (it == spotCall_.end() || !onSpotClick_) return;
    call = it->second;
    click = onSpotClick_;
  }
  Printf("Flex: spot {} triggered → {}", *index, flex::LogText(call));
  // The application's side may take its time; the reader must not wait.
  std::thread([click = std::move(click), call = std::move(call)] { click(call, 0); }).detach();
}

// Settles everything that waits for one command number. The leading R is already cut: "12|0|7" is
// command 12, code 0 for success, data 7.
void Flex::handleReply(std::string_view rest) {
  auto bar1 = rest.find('|');
  if (bar1 == std::string_view::npos) return;
  std::string_view numText = rest.substr(0, bar1);
  std::string_view tail = rest.substr(bar1 + 1);
  auto bar2 = tail.find('|');
  // Without a second bar bar2 is npos, so the code takes the whole tail and data stays empty.
  std::string_view code = tail.substr(0, bar2);
  std::string_view data = bar2 == std::string_view::npos ? std::string_view{} : tail.substr(bar2 + 1);
  const int n = flex::ParseInt(numText).value_or(0);
  const bool ok = code == "0" || code == "00000000";
  // Read only on success, so the data of a refusal is not taken for a spot or slice index.
  const std::optional<int> dataInt = ok ? flex::ParseInt(data) : std::nullopt;

  std::optional<int> splitSlice;
  {
    std::lock_guard lock(mu_);
    std::string cmd;
    if (auto it = sentCmds_.find(n); it != sentCmds_.end()) {
      cmd = std::move(it->second);
      sentCmds_.erase(it);
    }
    if (!ok) Printf("Flex: cmd error R{} code={} cmd={}", n, flex::LogText(code), QuotePeer(cmd));
    if (auto it = awaited_.find(n); it != awaited_.end()) {
      {
        // Set under the waiter's own lock, so confirmed cannot test for the reply, miss it and
        // then sleep through the notify. confirmed never holds this lock together with mu_, so the
        // order taken here meets no opposite one.
        std::lock_guard w(it->second->mu);
        it->second->reply.emplace(std::string(code), std::string(data));
      }
      it->second->cv.notify_all();
      awaited_.erase(it);
    }
    if (auto it = pendingSpot_.find(n); it != pendingSpot_.end()) {
      // If the spot was refused or no index came back, only the pending entry goes.
      if (dataInt) {
        spotCall_[*dataInt] = it->second;
        // Upper case and trimmed, to find a spot by call in any spelling. A second spot for the
        // same call replaces the index here, while spotCall_ keeps both.
        spotByCall_[ToUpperASCII(Trimmed(it->second))] = *dataInt;
      }
      pendingSpot_.erase(it);
    }
    if (auto it = pendingSplit_.find(n); it != pendingSplit_.end()) {
      pendingSplit_.erase(it);
      splitSlice = dataInt;
    }
  }
  // Sent after the block because post takes mu_ itself and the write may wait. Data 1 gives "slice
  // s 1 tx=1"; after a refusal splitSlice is empty and nothing is sent.
  if (splitSlice) send(fmt::format("slice s {} tx=1", *splitSlice));
}

}  // namespace karvex::cat
