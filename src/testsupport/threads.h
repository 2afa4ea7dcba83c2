// The threads of the test's own process, for tests that wait until a
// service's task has ended rather than for a while.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace karvex::testing {

// ThreadCount: the threads of this process now. A task that has ended is no
// longer counted, whether or not its thread was joined yet.
inline std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Ended: none of the threads `tids` (kernel ids) of this process runs now.
inline bool Ended(const std::set<pid_t>& tids) {
  for (pid_t tid : tids) {
    if (std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) return false;
  }
  return true;
}

}  // namespace karvex::testing
