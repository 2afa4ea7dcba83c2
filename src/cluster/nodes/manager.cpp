/*
 * Keeps the running sessions in a map and starts, stops and queries them. lifecycleMu_ is taken
 * first and held for a whole start or stop, mu_ only while the map is touched. Sessions are
 * stopped and callbacks raised outside mu_, so Status can be called from a status callback.
 * Starting or stopping from a callback raised by these methods would deadlock on lifecycleMu_.
 */
#include "cluster/nodes/manager.h"

#include <fmt/format.h>

namespace karvex::cluster {

Manager::Manager(Callbacks callbacks, std::shared_ptr<Clock> clock)
    : callbacks_(std::move(callbacks)), clock_(std::move(clock)) {}

Manager::~Manager() {
  std::lock_guard life(lifecycleMu_);
  std::unordered_map<std::int64_t, std::shared_ptr<Session>> all;
  {
    std::unique_lock lock(mu_);
    all.swap(sessions_);
  }
  for (auto& [id, s] : all) s->Stop();
}

void Manager::notify() {
  if (callbacks_.OnStatus) callbacks_.OnStatus();
}

void Manager::StartServer(const ServerConfig& config, const std::string& login) {
  std::lock_guard life(lifecycleMu_);
  std::shared_ptr<Session> old;
  {
    std::unique_lock lock(mu_);
    if (auto it = sessions_.find(config.ID); it != sessions_.end()) {
      old = std::move(it->second);
      sessions_.erase(it);
    }
  }
  if (old) {
    old->Stop();
    notify();
  }
  // The old session is already gone here, so passing a disabled server works as a stop.
  if (!config.Enabled || config.Host.empty()) return;
  Callbacks cb = callbacks_;
  // The session's notices go through this manager, which must therefore outlive the session's
  // threads; the destructor stops them.
  cb.OnStatus = [this] { notify(); };
  auto session = std::make_shared<Session>(config, login, std::move(cb), clock_);
  {
    std::unique_lock lock(mu_);
    // Listed before Start, so a status callback raised by the new session already finds it in
    // Status.
    sessions_[config.ID] = session;
  }
  notify();
  session->Start();
}

void Manager::StopServer(std::int64_t id) {
  std::lock_guard life(lifecycleMu_);
  std::shared_ptr<Session> old;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    old = std::move(it->second);
    sessions_.erase(it);
  }
  old->Stop();
  notify();
}

void Manager::StopAll() {
  std::lock_guard life(lifecycleMu_);
  std::unordered_map<std::int64_t, std::shared_ptr<Session>> all;
  {
    std::unique_lock lock(mu_);
    all.swap(sessions_);
  }
  for (auto& [id, s] : all) s->Stop();
  notify();
}

karvex::Status Manager::SendCommand(std::int64_t id, std::string_view text) {
  std::shared_ptr<Session> session;
  {
    std::shared_lock lock(mu_);
    // The shared pointer keeps the session alive during Send even if StopServer removes it
    // meanwhile.
    if (auto it = sessions_.find(id); it != sessions_.end()) session = it->second;
  }
  if (!session) return Failf("no active session for server {}", id);
  return session->Send(text);
}

std::vector<ServerStatus> Manager::Status() const {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, s] : sessions_) all.push_back(s);
  }
  std::vector<ServerStatus> out;
  out.reserve(all.size());
  for (const auto& s : all) out.push_back(s->Snapshot());
  return out;
}

}  // namespace karvex::cluster
