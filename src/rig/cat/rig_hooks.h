// What rig control asks of the subsystems around it: rig sharing, the
// amplifiers' band follow, relay automation and the motorised antenna. Each
// is a method owned here, on the calling side, whose default does nothing —
// the answer of a subsystem that is absent — so each subsystem plugs its own
// implementation in at start-up without rig control changing.
//
// Thread rules: start-up sets the hooks before the page exists and they are
// not replaced afterwards. The methods run on the manager's poll thread (the
// band follow), on background tasks (relay rules, antenna follow, sharing
// reload) and must not throw nor queue commands on the manager and wait.
#pragma once

#include <cstdint>
#include <string>

#include "rig/cat/backend.h"
#include "rig/cat/settings.h"

namespace karvex::cat {

class RigHooks {
 public:
  virtual ~RigHooks() = default;
  // reloadCATShare stops a running rig-sharing server and, when CAT and
  // sharing are both enabled, starts one on the share port; failures are
  // logged inside.
  virtual void reloadCATShare(const CATSettings& /*s*/) {}
  // feedAmpBandFollow gives a connected state's frequency and mode to the
  // amplifiers that follow the band.
  virtual void feedAmpBandFollow(const RigState& /*s*/) {}
  // relayAutoOn: relay automation is on.
  virtual bool relayAutoOn() { return false; }
  // applyRelayAuto applies the relay rules to a frequency and band.
  virtual void applyRelayAuto(std::int64_t /*freqHz*/, const std::string& /*band*/) {}
  // ultrabeamFollowNow re-tunes a motorised antenna that follows the rig.
  virtual void ultrabeamFollowNow(std::int64_t /*freqHz*/) {}
};

}  // namespace karvex::cat
