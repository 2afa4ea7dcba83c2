/*
 * Holds the link store and the link manager behind one mutex and forwards calls to them. Callers
 * take their own shared_ptr copy under the lock and work on it after the lock is released, so a
 * slow reload holds up nobody else and an object replaced by Open lives until its last user is
 * done. A row is saved or deleted first and the manager reloaded after, so that the links follow
 * the table. Rig-state changes pass a second lock, which drops repeats before anything is sent.
 */
#include "interchange/udp/service.h"

#include <utility>

#include <fmt/format.h>

#include "interchange/udp/manager.h"
#include "interchange/udp/repo.h"

namespace karvex::udp {

namespace {

std::unexpected<Error> noStore() { return Fail("db not initialized"); }

// {"a", "b"} with "; " gives "a; b"; empty texts at the front add no separator.
std::string joined(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

}  // namespace

void Service::Open(ServiceContext ctx) {
  auto repo = std::make_shared<Repo>(ctx.settingsDB, ctx.settings);
  auto manager = std::make_shared<Manager>(repo);
  // Both objects are built before the lock is taken, and the three members change together under
  // it.
  std::lock_guard lock(mu_);
  repo_ = std::move(repo);
  manager_ = std::move(manager);
  operatorCall_ = std::move(ctx.operatorCall);
}

std::shared_ptr<Repo> Service::repo() {
  std::lock_guard lock(mu_);
  return repo_;
}

std::shared_ptr<Manager> Service::manager() {
  std::lock_guard lock(mu_);
  return manager_;
}

std::vector<std::string> Service::Reload() {
  auto m = manager();
  return m ? m->Reload() : std::vector<std::string>{};
}

void Service::StopAll() {
  if (auto m = manager()) m->StopAll();
}

// The handlers capture this, so the service must outlive the table.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("ListUDPIntegrations", [this] { return ListUDPIntegrations(); });
  table.Add(
      "SaveUDPIntegration", [this](Config c) { return SaveUDPIntegration(std::move(c)); }, bridge::Absent::Refused);
  table.Add("DeleteUDPIntegration", [this](std::int64_t id) { return DeleteUDPIntegration(id); });
  table.Add("ReloadUDPIntegrations", [this] { return ReloadUDPIntegrations(); });
}

Result<std::vector<Config>> Service::ListUDPIntegrations() {
  auto r = repo();
  if (!r) return noStore();
  return r->List();
}

Result<Config> Service::SaveUDPIntegration(Config c) {
  auto r = repo();
  if (!r) return noStore();
  // Save writes a new row's id into c, which is how the returned Config carries it.
  if (auto s = r->Save(c); !s) return std::unexpected(s.error());
  if (auto m = manager()) {
    if (auto texts = m->Reload(); !texts.empty()) return Failf("listener errors: {}", joined(texts, "; "));
  }
  return c;
}

Status Service::DeleteUDPIntegration(std::int64_t id) {
  auto r = repo();
  if (!r) return noStore();
  if (auto s = r->Delete(id); !s) return s;
  if (auto m = manager()) (void)m->Reload();
  return {};
}

std::vector<std::string> Service::ReloadUDPIntegrations() { return Reload(); }

void Service::EmitLoggedADIF(const std::string& adif) {
  if (auto m = manager()) m->EmitLoggedADIF(adif);
}

void Service::emitRadioUDP(const cat::RigState& s) {
  std::shared_ptr<Manager> m;
  std::function<std::string()> opCall;
  {
    std::lock_guard lock(mu_);
    m = manager_;
    opCall = operatorCall_;
  }
  if (!m) return;
  // A receive frequency of 0 counts as not given, and FreqHz stands in for it.
  const std::int64_t f = s.RxFreqHz != 0 ? s.RxFreqHz : s.FreqHz;
  if (f <= 0) return;
  {
    // Comparing and storing under one lock lets only one of two threads with the same state go on
    // to send.
    std::lock_guard lock(radioMu_);
    // A change of split, band or connection alone is no news to the peers.
    if (f == udpLastFreqHz_ && s.Mode == udpLastMode_) return;
    udpLastFreqHz_ = f;
    udpLastMode_ = s.Mode;
  }
  // Called with neither lock held, so the callback may use this service without a deadlock.
  const std::string call = opCall ? opCall() : std::string();
  m->EmitRadioStateLater(RadioState{call, call, f, s.FreqHz, s.Mode});
}

}  // namespace karvex::udp
