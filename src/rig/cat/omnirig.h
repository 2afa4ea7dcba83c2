// OmniRig is the driver for a radio reached through OmniRig, a rig-control
// program for Windows that talks to the radio itself and offers it to other
// programs as an automation server ("Omnirig.OmnirigX", its version 1
// interface). The driver picks one of the server's two rig slots and reads
// and writes that slot's members: frequency, VFOs, split, mode and transmit.
//
// Only the rig-control manager calls it, on its single poll thread, which
// owns the automation apartment the driver enters at connect. Calls to the
// server are synchronous and cannot be interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/manager.h"
#include "platform/automation/automation.h"

namespace karvex::cat {

inline constexpr std::string_view kOmniRigProgID = "Omnirig.OmnirigX";

class OmniRig final : public Backend {
 public:
  // A mode set within this long of a frequency follows that frequency.
  static constexpr std::chrono::seconds kRecentFreq{5};
  static constexpr std::chrono::milliseconds kReadbackAfter{1500};
  static constexpr std::chrono::seconds kFlipWindow{30};
  static constexpr std::chrono::seconds kStickyFor{6};
  static constexpr int kFlipsFlaky = 8;

  OmniRig(int rigNum, std::string forceVFO, std::shared_ptr<platform::automation::Runtime> runtime,
          std::shared_ptr<Clock> clock);

  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "omnirig"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;

  int RigNum() const { return RigNum_; }
  const std::string& ForceVFO() const { return ForceVFO_; }

  // The split-flap detector on one read's raw split bits at `now`; gives
  // the sticky flag.
  bool splitFlap(std::int32_t splitBits, std::chrono::system_clock::time_point now);

 private:
  Status createServer();
  void logFailureOnce(const std::string& text);
  Result<std::int32_t> getInt(platform::automation::Object& o, std::string_view member);
  std::int32_t intOr(platform::automation::Object& o, std::string_view member, std::int32_t fallback);
  std::string textOr(platform::automation::Object& o, std::string_view member);

  int RigNum_ = 1;
  std::string ForceVFO_;
  std::shared_ptr<platform::automation::Runtime> runtime_;
  std::shared_ptr<Clock> clock_;
  platform::automation::Ref omnirig_;
  platform::automation::Ref rig_;
  bool apartment_ = false;  // entered by Connect, left by Disconnect
  std::string lastSig_;
  std::string rigType_;
  std::string connLogged_;
  std::int64_t lastSetFreq_ = 0;
  std::chrono::system_clock::time_point lastSetFreqAt_{};
  std::chrono::system_clock::time_point lastSplitOnAt_{};
  bool lastSplitFlag_ = false;
  bool splitFlaky_ = false;
  int splitFlips_ = 0;
  std::chrono::system_clock::time_point splitFlipWindow_{};
  std::chrono::system_clock::time_point pendingReadback_{};
};

// NewOmniRig: slot 1 or 2 (any other gives 1); the VFO to force, trimmed
// and upper-cased, "A" or "B" (any other forces none). The runtime and
// clock default to the platform's.
std::unique_ptr<OmniRig> NewOmniRig(int rigNum, const std::string& forceVFO,
                                    std::shared_ptr<platform::automation::Runtime> runtime = nullptr,
                                    std::shared_ptr<Clock> clock = nullptr);

// The mode a "Mode" value reads as ("CW", "SSB", "DATA", "AM", "FM" or empty).
std::string omnirigModeName(std::int32_t bits);
// The VFO text of the "Vfo" bits ("AA", "AB", "BA", "BB", "A", "B" or empty).
std::string omnirigVFOName(std::int32_t bits);
bool omnirigSplitOn(std::int32_t bits);

// elevationHint: the advice for a creation failure that comes from two
// programs running at different privilege levels; empty otherwise.
std::string elevationHint(const Error& failure);

struct ResolvedVFOs {
  std::int64_t txHz = 0;
  std::int64_t rxHz = 0;
  bool split = false;
};
ResolvedVFOs resolveOmniRigVFOs(const std::string& rigType, std::int64_t freq, std::int64_t freqA, std::int64_t freqB,
                                const std::string& vfo, std::int32_t splitBits, bool sticky);
bool isYaesuRig(const std::string& rigType);

// The 32-bit activation used when the ordinary creation fails.
Result<std::string> omnirigCLSIDFromRegistry(platform::automation::Runtime& rt, std::string_view progID);
Result<std::shared_ptr<platform::automation::Object>> createOmniRig32(platform::automation::Runtime& rt,
                                                                      std::string_view progID);

}  // namespace karvex::cat
