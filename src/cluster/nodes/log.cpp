/*
 * Passes each line to the current hook or else to the application log.
 */
#include "cluster/nodes/log.h"

#include <memory>
#include <mutex>

#include "core/applog/applog.h"

namespace karvex::cluster {

namespace {
std::mutex hookMu;
std::shared_ptr<const LogHook> hook;
}  // namespace

void SetLogHook(LogHook h) {
  std::lock_guard lock(hookMu);
  hook = h ? std::make_shared<const LogHook>(std::move(h)) : nullptr;
}

void Log(std::string_view line) {
  std::shared_ptr<const LogHook> h;
  {
    std::lock_guard lock(hookMu);
    // The copy keeps a hook alive while it runs, even if replaced, and lets it call Log or
    // SetLogHook without deadlock.
    h = hook;
  }
  if (h) {
    (*h)(line);
  } else {
    applog::Print(line);
  }
}

}  // namespace karvex::cluster
