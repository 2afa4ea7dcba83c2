// The rig as the sharing server sees it: the current frequency, mode and
// split read from a snapshot, and the writes a sharing client may ask for
// (split only where the rig's driver can work split). The program adapts its rig-control manager to this; tests use a
// recording fake.
//
// Thread rules: every operation may be called from several client tasks at
// once. A write may block its caller until the radio has answered.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace karvex::rigctld {

class Rig {
 public:
  virtual ~Rig() = default;
  // Freq: the frequency in Hz (the transmit frequency while split is on).
  virtual std::int64_t Freq() = 0;
  // Mode: the rig's mode as a logbook mode name ("USB", "FT8", "" …).
  virtual std::string Mode() = 0;
  virtual Status SetFreq(std::int64_t hz) = 0;
  // SetMode takes a logbook mode name ("USB", "CW", "DATA" …).
  virtual Status SetMode(const std::string& mode) = 0;
  virtual Status SetPTT(bool on) = 0;
  // Split: whether split is on, and then the transmit frequency in Hz.
  virtual std::pair<bool, std::int64_t> Split() = 0;
  // CanSplit: whether the rig's driver can work split at all.
  virtual bool CanSplit() = 0;
  // SetSplit turns split on or off; SetSplitFreq sets the transmit
  // frequency in Hz while split is on.
  virtual Status SetSplit(bool on) = 0;
  virtual Status SetSplitFreq(std::int64_t hz) = 0;
};

}  // namespace karvex::rigctld
