// The Icom console: its state record, one band-scope sweep, and the
// operations an Icom driver offers beyond the common driver interface. The
// rig-control manager reaches them through IcomDo, IcomState and IcomScope.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace karvex::cat {

// The Icom console record (meters, levels, switches) as the poll fills it.
// Percentages are 0 to 100, converted from the radio's 0-255 levels.
// JSON members as named beside each field; "model", "mode" and "agc" are
// left out when empty.
struct IcomTXState {
  bool Available = false;    // "available": true in every record the driver writes
  std::string Model;         // "model"
  std::string Mode;          // "mode", as the poll reports it
  bool Transmitting = false; // "transmitting"
  bool Split = false;        // "split"
  int SMeter = 0;            // "s_meter", %
  int PowerMeter = 0;        // "power_meter", %
  int SWRMeter = 0;          // "swr_meter", %
  int RITHz = 0;             // "rit_hz"
  bool RITOn = false;        // "rit_on"
  bool XITOn = false;        // "xit_on"
  int KeySpeedWPM = 0;       // "key_speed_wpm"
  int BreakIn = 0;           // "break_in", 0-2
  int RFPower = 0;           // "rf_power", %
  int MicGain = 0;           // "mic_gain", %
  int AFGain = 0;            // "af_gain", %
  int RFGain = 0;            // "rf_gain", %
  bool NB = false;           // "nb"
  int NBLevel = 0;           // "nb_level", %
  bool NR = false;           // "nr"
  int NRLevel = 0;           // "nr_level", %
  bool ANF = false;          // "anf"
  bool APF = false;          // "apf"
  std::string AGC;           // "agc": "FAST", "MID", "SLOW" or empty
  int Preamp = 0;            // "preamp", 0-2
  int Att = 0;               // "att", dB
  int Filter = 0;            // "filter", 1-3
  int Antenna = 0;           // "antenna", 1-2
  int PBTInner = 0;          // "pbt_inner", %
  int PBTOuter = 0;          // "pbt_outer", %
  bool ManualNotch = false;  // "manual_notch"
  int NotchPos = 0;          // "notch_pos", %
  int Squelch = 0;           // "squelch", %
  bool Comp = false;         // "comp"
  int CompLevel = 0;         // "comp_level", %
  bool Monitor = false;      // "monitor"
  int MonLevel = 0;          // "mon_level", %
  bool VOX = false;          // "vox"
  int VOXGain = 0;           // "vox_gain", %
  int AntiVOX = 0;           // "anti_vox", %

  bool operator==(const IcomTXState&) const = default;
};
void to_json(nlohmann::json& j, const IcomTXState& s);

// One band-scope sweep assembled from the radio's scope frames.
struct ScopeSweep {};

class IcomController {
 public:
  virtual ~IcomController() = default;
  // Read on the caller's thread, under the driver's own lock.
  virtual IcomTXState IcomState() = 0;
  virtual ScopeSweep ScopeData() = 0;
};

}  // namespace karvex::cat
