// The UDP consumer's memory of decode spots: a call decoded again within
// 20 s of its last spot is not spotted again. The table is bounded by
// replacement: past 4,000 calls it starts empty again.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace karvex::adiffiles {

class DecodeSpots {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRespot = std::chrono::seconds(20);
  static constexpr std::size_t kMaxCalls = 4000;

  // Admit tells whether a decode of `call` at `now` makes a spot, and notes it
  // when it does.
  bool Admit(const std::string& call, Clock::time_point now) {
    if (auto it = last_.find(call); it != last_.end() && now - it->second < kRespot) return false;
    if (last_.size() > kMaxCalls) last_.clear();
    last_[call] = now;
    return true;
  }
  std::size_t Size() const { return last_.size(); }

 private:
  std::unordered_map<std::string, Clock::time_point> last_;
};

}  // namespace karvex::adiffiles
