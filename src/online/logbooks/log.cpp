#include "online/logbooks/log.h"

#include <memory>
#include <mutex>

namespace karvex::extsvc {

namespace {

std::mutex sink_mu;
std::shared_ptr<const LogSink> sink;

std::shared_ptr<const LogSink> CurrentSink() {
  std::lock_guard lock(sink_mu);
  return sink;
}

}  // namespace

void SetLogf(LogSink s) {
  auto next = s ? std::make_shared<const LogSink>(std::move(s)) : nullptr;
  std::lock_guard lock(sink_mu);
  sink = std::move(next);
}

void LogLine(const std::string& line) {
  // Called outside the lock, so a sink may take its own without ordering
  // trouble against SetLogf.
  if (auto s = CurrentSink()) (*s)(line);
}

}  // namespace karvex::extsvc
