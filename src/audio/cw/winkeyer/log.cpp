/*
 * Passes the keyer's log lines to a replaceable hook, which prints to the application log until
 * SetLogf is called.
 */
#include "audio/cw/winkeyer/log.h"

#include <memory>
#include <mutex>

#include "core/applog/applog.h"

namespace karvex::winkeyer {

namespace {

std::mutex mu;
std::shared_ptr<const Logf> hook = std::make_shared<const Logf>([](const std::string& line) { applog::Print(line); });

}  // namespace

void SetLogf(Logf logf) {
  auto next = std::make_shared<const Logf>(std::move(logf));
  std::lock_guard lock(mu);
  hook = std::move(next);
}

void Log(const std::string& line) {
  std::shared_ptr<const Logf> h;
  {
    std::lock_guard lock(mu);
    // The copy lets the hook run unlocked, so it may itself call SetLogf.
    h = hook;
  }
  if (h && *h) (*h)(line);
}

}  // namespace karvex::winkeyer
