/*
 * Keeps one Manager behind a mutex and hands out shared copies of it, so that Stop and the
 * destructor call into the manager without holding that lock.
 */
#include "cat/service.h"

#include "cat/catlog.h"

namespace karvex::cat {

Service::Service(Context context) : context_(std::move(context)) {}

Service::~Service() {
  // The poll thread must end before what its callback reaches goes away.
  if (auto m = manager()) m->Stop();
}

void Service::Start() {
  std::lock_guard lock(mu_);
  // A second Start keeps the existing manager, so copies already handed out stay current.
  if (manager_) return;
  manager_ = std::make_shared<Manager>(context_.onState, context_.clock ? context_.clock : SystemClock());
  manager_->SetPollInterval(Manager::kDefaultPoll);
}

void Service::Stop() {
  if (auto m = manager()) m->Stop();
}

std::shared_ptr<Manager> Service::manager() const {
  std::lock_guard lock(mu_);
  return manager_;
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("SetCIVTrace", [](bool on) { SetCIVTrace(on); });
  table.Add("CIVTraceEnabled", [] { return CIVTraceEnabled(); });
}

}  // namespace karvex::cat
