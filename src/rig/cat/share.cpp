/*
 * Puts the rig-control manager behind a rigctld server and replaces that server whenever the CAT
 * settings are reloaded. Client requests reach catShareRig, which asks the manager source anew on
 * each call, so the manager may be missing or exchanged while a server runs. RigSharing takes
 * reloadMu_ first and holds it through the stop and start; mu_ guards only the moments when
 * catShare_ is copied or moved.
 */
#include "rig/cat/share.h"

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::cat {

RigState catShareRig::state() const {
  auto m = manager_();
  return m ? m->State() : RigState{};
}

std::int64_t catShareRig::Freq() { return state().FreqHz; }

std::string catShareRig::Mode() { return state().Mode; }

// With split on, FreqHz is given as the transmit frequency. Both values come from one copy of the
// state, so they belong together.
std::pair<bool, std::int64_t> catShareRig::Split() {
  RigState s = state();
  if (s.Split) return {true, s.FreqHz};
  return {false, 0};
}

Status catShareRig::SetFreq(std::int64_t hz) {
  auto m = manager_();
  if (!m) return Fail("cat not initialized");
  return m->SetFrequency(hz);
}

Status catShareRig::SetMode(const std::string& mode) {
  auto m = manager_();
  if (!m) return Fail("cat not initialized");
  return m->SetMode(mode);
}

Status catShareRig::SetPTT(bool on) {
  auto m = manager_();
  if (!m) return Fail("cat not initialized");
  return m->SetPTT(on);
}

bool catShareRig::CanSplit() {
  auto m = manager_();
  return m && m->CanSplit();
}

Status catShareRig::SetSplit(bool on) {
  auto m = manager_();
  if (!m) return Fail("cat not initialized");
  return m->SplitDo([on](SplitControl& c) { return c.SetSplitOn(on); });
}

Status catShareRig::SetSplitFreq(std::int64_t hz) {
  auto m = manager_();
  if (!m) return Fail("cat not initialized");
  return m->SplitDo([hz](SplitControl& c) { return c.SetSplitTX(hz); });
}

// Runs of separators give no empty entries, and text of separators alone gives an empty list.
std::vector<std::string> ShareAllowList(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ',' || IsSpaceASCII(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is emptied before the next word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

RigSharing::RigSharing(Deps deps) : deps_(std::move(deps)) {}

RigSharing::~RigSharing() { Stop(); }

void RigSharing::Stop() {
  std::lock_guard reload(reloadMu_);
  std::shared_ptr<rigctld::Server> running;
  {
    std::lock_guard lock(mu_);
    // The pointer leaves under the lock but the stop runs outside it, so catShare() never waits
    // for a stopping server.
    running = std::move(catShare_);
  }
  if (running) running->Stop();
}

std::shared_ptr<rigctld::Server> RigSharing::catShare() const {
  std::lock_guard lock(mu_);
  return catShare_;
}

void RigSharing::reloadCATShare(const CATSettings& s) {
  std::lock_guard reload(reloadMu_);
  std::shared_ptr<rigctld::Server> running;
  {
    std::lock_guard lock(mu_);
    running = std::move(catShare_);
  }
  // Every reload disconnects the clients, changed settings or not.
  if (running) running->Stop();
  if (!s.Enabled || !s.ShareEnabled) return;

  const int port = s.SharePort >= 1 && s.SharePort <= 65535 ? s.SharePort : deps_.defaultPort;
  rigctld::Options options = deps_.options;
  // Other machines reach the rig only when the owner said so.
  options.bind = s.ShareNetwork ? "0.0.0.0" : "127.0.0.1";
  // On loopback the list is dropped, so a leftover entry cannot shut out local clients.
  options.allow = s.ShareNetwork ? ShareAllowList(s.ShareAllow) : std::vector<std::string>{};
  auto server = std::make_shared<rigctld::Server>(port, std::make_shared<catShareRig>(deps_.manager), deps_.log,
                                                  std::move(options));
  if (auto st = server->Start(); !st) {
    if (deps_.log) deps_.log(fmt::format("cat share: {}", st.error().text));
    return;
  }
  // Published only once it listens; after a failed start catShare_ stays null from the move above.
  std::lock_guard lock(mu_);
  catShare_ = std::move(server);
}

}  // namespace karvex::cat
