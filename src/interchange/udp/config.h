// The UDP links to other station programs: one row of table integrations_udp
// per link (`Config`), what an inbound link reports (`Event`) and the queue
// that carries those reports to the one consumer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace karvex::udp {

inline constexpr std::string_view kInbound = "inbound";
inline constexpr std::string_view kOutbound = "outbound";

// Config is one link. The last two fields are not columns of the table: the
// store keeps them beside the row (see Repo).
struct Config {
  std::int64_t ID = 0;
  std::string Direction;  // "inbound" or "outbound"
  std::string Name;
  int Port = 0;
  std::string ServiceType;  // "wsjt", "adif", "n1mm", "remote_call", "db_updated", ...
  bool Multicast = false;
  std::string MulticastGroup;
  std::string DestinationIP;
  bool Enabled = false;
  int SortOrder = 0;
  // ListenAll: a unicast inbound link listens on every local address instead
  // of the loopback address only.
  bool ListenAll = false;
  // AllowedSenders: IPv4 addresses, separated by commas or blanks, from which
  // a multicast link takes datagrams besides the loopback addresses.
  std::string AllowedSenders;

  bool operator==(const Config&) const = default;
};

// Page form: the column names, plus "listen_all" and "allowed_senders".
// Missing or null members keep their empty value.
void to_json(nlohmann::ordered_json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);

// Event is one report of an inbound link; what a service does not set stays
// zero or empty.
struct Event {
  std::int64_t ConfigID = 0;
  std::string Service;
  std::string Source;  // "address:port" of the sender

  std::string DXCall;
  std::string DXGrid;
  std::int64_t FreqHz = 0;
  std::string Mode;

  std::string LoggedADIF;

  std::string DecodeCall;
  std::int64_t DecodeFreqHz = 0;
  int DecodeSNR = 0;
  bool DecodeCQ = false;

  bool ClearCall = false;

  std::int64_t TuneFreqHz = 0;
  std::string TuneMode;

  // Worth sending: the application does something with it.
  bool Carries() const {
    return !DXCall.empty() || !LoggedADIF.empty() || !DecodeCall.empty() || ClearCall || TuneFreqHz != 0;
  }
};

// EventQueue: room for a fixed number of events, shared by every listener
// (which never waits: a full queue drops the event) and the one consumer.
// It is never closed.
class EventQueue {
 public:
  // A logged contact has room of its own (`loggedCapacity`), so a flood of
  // decodes and calls never takes its place; it is handed out first.
  explicit EventQueue(std::size_t capacity, std::size_t loggedCapacity = 4096)
      : capacity_(capacity), loggedCapacity_(loggedCapacity) {}

  // TryPush adds the event unless its room is full; false when dropped.
  bool TryPush(Event e);
  // Pop waits for the next event; nullopt once `stop` is requested.
  std::optional<Event> Pop(std::stop_token stop);
  // PopFor waits at most `wait` for the next event.
  std::optional<Event> PopFor(std::chrono::milliseconds wait);
  std::size_t Size() const;
  std::size_t Capacity() const { return capacity_; }

 private:
  std::optional<Event> takeLocked();

  const std::size_t capacity_;
  const std::size_t loggedCapacity_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Event> events_;
  std::deque<Event> logged_;
};

// The package's log lines ("udp: …") go through Logf; start-up points it at
// the application log. While unset nothing is logged.
using LogFunc = std::function<void(const std::string& line)>;
void SetLogf(LogFunc f);
void Logf(const std::string& line);

}  // namespace karvex::udp
