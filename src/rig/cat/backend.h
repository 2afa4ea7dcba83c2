// What every radio driver offers the rig-control manager, and the rig
// snapshot it fills. The manager alone calls Connect, ReadState, Disconnect
// and the queued commands, one at a time on its poll thread; the optional
// interfaces below are found on the active driver with dynamic_cast.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::cat {

// The rig snapshot the page receives in "cat:state" and from GetCATState.
struct RigState {
  bool Enabled = false;    // a driver is installed
  bool Connected = false;  // the driver's last read succeeded
  std::string Backend;     // the driver's Name()
  int RigNum = 0;          // the OmniRig slot; other drivers leave it 0
  std::string Rig;         // the radio model as the driver names it
  std::int64_t FreqHz = 0;    // in split, the transmit frequency
  std::int64_t RxFreqHz = 0;  // set only in split
  bool Split = false;
  std::string Mode;
  std::string Band;
  std::string Vfo;  // "A" or "B" where the driver knows it
  std::string Error;
  // When the manager last stored the state; the zero instant when never.
  std::chrono::system_clock::time_point UpdatedAt{};

  // The fields whose change is news to the page (all but UpdatedAt).
  bool SameFields(const RigState& o) const;
};

// The page's form of the snapshot, members in field order; empty and zero
// members are left out except "enabled", "connected" and "updated_at".
void to_json(nlohmann::ordered_json& j, const RigState& s);
void to_json(nlohmann::json& j, const RigState& s);

// FormatUpdatedAt writes an instant as RFC 3339 local time with its
// fraction (trailing zeros dropped) and zone offset; the never-set instant
// reads "0001-01-01T00:00:00Z".
std::string FormatUpdatedAt(std::chrono::system_clock::time_point t);

// A spot for a radio's panadapter.
struct SpotInfo {
  std::int64_t FreqHz = 0;
  std::string Callsign;
  std::string Mode;
  std::string Color;
  std::string Comment;
  int LifetimeSec = 0;
};

// Backend is one radio driver.
class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the link and identifies the radio; may block.
  virtual Status Connect() = 0;
  // Closes the link; safe when not connected.
  virtual void Disconnect() = 0;
  // The driver's fixed name: "kenwood", "xiegu", "icom", "yaesu", ...
  virtual std::string Name() const = 0;
  // Reads the radio once. Fills Connected, Backend, Rig, FreqHz, RxFreqHz,
  // Split, Mode, Vfo and optionally Band and RigNum.
  virtual Result<RigState> ReadState() = 0;
  virtual Status SetFrequency(std::int64_t hz) = 0;
  virtual Status SetMode(const std::string& mode) = 0;
  virtual Status SetPTT(bool on) = 0;
};

// A driver whose Connect or ReadState can block for long offers Interrupt,
// which the manager calls from another thread before waiting for its poll
// thread to end.
class Interruptible {
 public:
  virtual ~Interruptible() = default;
  virtual void Interrupt() = 0;
};

// A driver that can work split for the programs that share the rig: split
// on or off, and the transmit frequency while it is on.
class SplitControl {
 public:
  virtual ~SplitControl() = default;
  virtual Status SetSplitOn(bool on) = 0;
  virtual Status SetSplitTX(std::int64_t hz) = 0;
};

// A driver that can show spots on the radio's display.
class Spotter {
 public:
  virtual ~Spotter() = default;
  virtual Status SendSpot(const SpotInfo& spot) = 0;
};

}  // namespace karvex::cat
