// The running UDP links: one listener (`Server`) per enabled inbound row,
// the enabled outbound rows, and the sends to them.
//
// Threads: each listener reads on a thread of its own and hands every
// datagram to a small pool of handler threads shared by all listeners
// (so two datagrams of one link may be handled at once and their events
// reach the queue in either order). A flood that outruns the handlers is
// dropped at the read loop, which never waits for them and logs each burst
// of drops once, with its count; datagrams that may be logged contacts take
// a road of their own, handled first, so a flood of decodes never drops one. Radio-state sends
// run on a pool of their own. `Reload` and `StopAll` run one at a time, so
// overlapping reloads never leave a row with two listeners or none.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "interchange/udp/config.h"
#include "interchange/udp/line_budget.h"
#include "interchange/udp/outbound.h"
#include "interchange/udp/repo.h"

namespace karvex::udp {

// The room of the event queue: events beyond it wait nowhere and are lost.
inline constexpr std::size_t kEventQueueSize = 64;

// Dispatcher runs datagram handlers on a few threads (manager.cpp).
class Dispatcher;

// OwnAddresses gives the IPv4 addresses of this computer's interfaces
// (getifaddrs); empty when they cannot be read.
std::vector<in_addr_t> OwnAddresses();

// SenderIsThisComputerOrAllowed: whether a multicast link takes a datagram
// from `from` (network order): a loopback sender, an address of one of this
// computer's interfaces (a program on this computer sending from its LAN
// address), or an allowed sender.
bool SenderIsThisComputerOrAllowed(in_addr_t from, std::span<const in_addr_t> own, std::span<const in_addr_t> allowed);

// Server is one running inbound link.
// Lines about single datagrams a link writes per second: enough to follow a
// few programs' traffic in full, under 10 kB a second in a flood.
inline constexpr std::size_t kDatagramLinesPerSecond = 100;

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(Config cfg, std::shared_ptr<EventQueue> out, Dispatcher* handlers);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // start opens and binds the socket (joining the multicast group on every
  // interface that is up and multicast-capable) and starts the read loop.
  Status start();
  // close ends the read loop and closes the socket; a second call, or one
  // after the loop ended by itself, returns at once.
  void close();
  // handle is the common path of one datagram from `source` ("a.b.c.d:port").
  void handle(std::span<const std::uint8_t> data, const std::string& source);

  const Config& config() const { return cfg_; }

 private:
  void run();
  // reportDrops logs the drops of the burst now ended, if any.
  void reportDrops();
  // logDatagram logs a line about one received datagram within the link's
  // budget of such lines; reportLeftOut tells the lines the budget left out.
  void logDatagram(std::string line);
  void reportLeftOut(std::size_t leftOut);
  // accepts: whether a datagram from this sender is taken (a multicast link
  // takes loopback senders and its allowed list only).
  bool accepts(const sockaddr_in& from);
  void handleWSJT(std::span<const std::uint8_t> data, Event& ev);
  void handleN1MM(std::string_view text, Event& ev);
  void handleADIF(std::string_view text, Event& ev);
  Status startMulticast();
  Status startUnicast();
  Result<int> openBound(in_addr_t address);

  const Config cfg_;
  const std::shared_ptr<EventQueue> out_;
  Dispatcher* const handlers_;
  int fd_ = -1;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::vector<in_addr_t> allowed_;
  // This computer's addresses, read when a sender is none of them (the
  // first one, or after a new DHCP lease), at most every five seconds; read
  // loop only.
  std::vector<in_addr_t> own_;
  std::chrono::steady_clock::time_point ownReadAt_{};
  std::set<std::string> refused_;  // senders already logged; read loop only
  // Datagrams dropped in the current burst, and how many of them were
  // contacts; read loop only.
  std::size_t dropped_ = 0;
  std::size_t droppedContacts_ = 0;
  // Lines about single datagrams, per second; the handlers share it.
  LineBudget datagramLines_{kDatagramLinesPerSecond};

  std::mutex mu_;
  bool stopped_ = false;
  std::int64_t lastDialHz_ = 0;
  std::string lastDX_;
};

class Manager {
 public:
  explicit Manager(std::shared_ptr<Repo> repo);
  // Stops every link and waits for the handlers and sends under way.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Reload stops every link and starts the enabled rows of the table; the
  // texts of the links that did not start ("<name>: <error>"), or the one
  // text "load udp configs: …".
  std::vector<std::string> Reload();
  // StopAll closes every listener and forgets the outbound rows.
  void StopAll();
  // Events: the queue every listener reports to.
  EventQueue& Events() { return *out_; }
  // Outbound: copies of the enabled outbound rows of one service type, in
  // stored order.
  std::vector<Config> Outbound(std::string_view serviceType);
  // Running: the number of listeners in the table.
  std::size_t Running();

  // EmitLoggedADIF sends a logged contact's ADIF record to every
  // "db_updated" row; nothing for a blank text.
  void EmitLoggedADIF(const std::string& adif);
  // EmitRadioState sends the rotator frequency to every "pstrotator_freq"
  // row and RadioInfo to every "n1mm_radioinfo" row.
  void EmitRadioState(const RadioState& s);
  // EmitRadioStateLater runs EmitRadioState on the send pool and returns.
  void EmitRadioStateLater(RadioState s);

 private:
  void sendTo(std::string_view payload, const Config& row);

  const std::shared_ptr<Repo> repo_;
  const std::shared_ptr<EventQueue> out_ = std::make_shared<EventQueue>(kEventQueueSize);
  // The datagram handlers and the radio-state sends.
  struct Workers;
  std::unique_ptr<Workers> workers_;
  // One Reload or StopAll at a time, from its start to its end.
  std::mutex reloadMu_;
  std::mutex mu_;  // inbound_ and outbound_
  std::map<std::int64_t, std::shared_ptr<Server>> inbound_;
  std::vector<Config> outbound_;
};

}  // namespace karvex::udp
