/*
 * Converts link settings to and from JSON, and passes events and log lines between threads.
 * Listeners push into one of two deques under a shared mutex, and the consumer's waits both end in
 * takeLocked, which picks the next event. The log function is separate state with its own mutex.
 */
#include "interchange/udp/config.h"

#include <memory>
#include <utility>

#include "base/json_members.h"

namespace karvex::udp {

void to_json(nlohmann::ordered_json& j, const Config& c) {
  j = nlohmann::ordered_json{
      {"id", c.ID},
      {"direction", c.Direction},
      {"name", c.Name},
      {"port", c.Port},
      {"service_type", c.ServiceType},
      {"multicast", c.Multicast},
      {"multicast_group", c.MulticastGroup},
      {"destination_ip", c.DestinationIP},
      {"enabled", c.Enabled},
      {"sort_order", c.SortOrder},
      {"listen_all", c.ListenAll},
      {"allowed_senders", c.AllowedSenders},
  };
}

void from_json(const nlohmann::json& j, Config& c) {
  MustBeObject(j, "udp integration");
  // Resets first, so a reused Config keeps no old value for a member the JSON lacks.
  c = Config{};
  ReadMember(j, "id", c.ID);
  ReadMember(j, "direction", c.Direction);
  ReadMember(j, "name", c.Name);
  ReadMember(j, "port", c.Port);
  ReadMember(j, "service_type", c.ServiceType);
  ReadMember(j, "multicast", c.Multicast);
  ReadMember(j, "multicast_group", c.MulticastGroup);
  ReadMember(j, "destination_ip", c.DestinationIP);
  ReadMember(j, "enabled", c.Enabled);
  ReadMember(j, "sort_order", c.SortOrder);
  ReadMember(j, "listen_all", c.ListenAll);
  ReadMember(j, "allowed_senders", c.AllowedSenders);
}

// ---- Event queue. ---------------------------------------------------------------

bool EventQueue::TryPush(Event e) {
  {
    std::lock_guard lock(mu_);
    const bool logged = !e.LoggedADIF.empty();
    std::deque<Event>& room = logged ? logged_ : events_;
    // Each deque is held to its own limit: with capacity 64 and 64 calls waiting, a call is
    // refused but a logged contact still enters.
    if (room.size() >= (logged ? loggedCapacity_ : capacity_)) return false;
    room.push_back(std::move(e));
  }
  ready_.notify_one();
  return true;
}

// The caller must hold mu_. Order is first in, first out within each deque, not across the two.
std::optional<Event> EventQueue::takeLocked() {
  std::deque<Event>& from = logged_.empty() ? events_ : logged_;
  if (from.empty()) return std::nullopt;
  Event e = std::move(from.front());
  from.pop_front();
  return e;
}

std::optional<Event> EventQueue::Pop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait returns the predicate's value even after a stop request, so waiting events are still
  // handed out and nullopt means both deques are empty.
  if (!ready_.wait(lock, stop, [&] { return !events_.empty() || !logged_.empty(); })) return std::nullopt;
  return takeLocked();
}

std::optional<Event> EventQueue::PopFor(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!ready_.wait_for(lock, wait, [&] { return !events_.empty() || !logged_.empty(); })) return std::nullopt;
  return takeLocked();
}

std::size_t EventQueue::Size() const {
  std::lock_guard lock(mu_);
  // Counts both deques, so it can exceed Capacity(): 64 calls plus one logged contact give 65.
  return events_.size() + logged_.size();
}

// ---- Log. -----------------------------------------------------------------------

namespace {
std::mutex logMu;
std::shared_ptr<const LogFunc> logFunc;
}  // namespace

void SetLogf(LogFunc f) {
  std::lock_guard lock(logMu);
  // An empty function is stored as null, which Logf tests before calling.
  logFunc = f ? std::make_shared<const LogFunc>(std::move(f)) : nullptr;
}

void Logf(const std::string& line) {
  // The copied pointer keeps the function alive if SetLogf replaces it meanwhile, and calling it
  // unlocked lets it block or call SetLogf without deadlock.
  std::shared_ptr<const LogFunc> f;
  {
    std::lock_guard lock(logMu);
    f = logFunc;
  }
  if (f) (*f)(line);
}

}  // namespace karvex::udp
