// The page events of the online logbooks' runs as a test sees them: every
// event recorded in order, from whichever thread sent it, and the lines of
// the QSL manager's log among them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::extsvc::testing {

class PageEvents {
 public:
  void record(const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    events_.emplace_back(name, payload);
  }
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  // lines: the "qslmgr:log" lines; linesFrom: those beginning with `prefix`.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& p : payloads("qslmgr:log")) out.push_back(p.get<std::string>());
    return out;
  }
  std::vector<std::string> linesFrom(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(std::move(l));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace karvex::extsvc::testing
