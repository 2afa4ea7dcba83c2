// The Icom console: its state record, one band-scope sweep, and the
// operations an Icom driver offers beyond the common driver interface. The
// rig-control manager reaches them through IcomDo, IcomState and IcomScope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One band-scope sweep assembled from the radio's scope frames, as the page
// draws it: one amplitude (0-255) per point, lowest frequency first.
struct ScopeSweep {
  std::vector<int> Amp;        // "amp"
  std::int64_t Seq = 0;        // "seq": sweeps received since the driver was made
  std::int64_t LowHz = 0;      // "low_hz": frequency of the first point
  std::int64_t HighHz = 0;     // "high_hz": frequency of the last point
  bool Fixed = false;          // "fixed": fixed-edge mode as last set by this program

  bool operator==(const ScopeSweep&) const = default;
};
void to_json(nlohmann::json& j, const ScopeSweep& s);

// The Icom console, band scope and CW keyer. IcomState and ScopeData are read
// on the caller's thread under the driver's own locks; every other operation
// talks to the radio and runs on the rig-control manager's poll thread.
// Integer arguments are passed on as the page sends them: the driver clamps.
class IcomController {
 public:
  virtual ~IcomController() = default;
  virtual IcomTXState IcomState() = 0;
  virtual Status RefreshIcom() = 0;
  virtual ScopeSweep ScopeData() = 0;
  virtual Status SendCW(const std::string& text) = 0;
  virtual Status SetAFGain(int percent) = 0;
  virtual Status SetAGC(const std::string& name) = 0;
  virtual Status SetANF(bool on) = 0;
  virtual Status SetAPF(bool on) = 0;
  virtual Status SetAntenna(int antenna) = 0;
  virtual Status SetAntiVOX(int percent) = 0;
  virtual Status SetAtt(int db) = 0;
  virtual Status SetBreakIn(int mode) = 0;
  virtual Status SetComp(bool on) = 0;
  virtual Status SetCompLevel(int percent) = 0;
  virtual Status SetIcomFilter(int filter) = 0;
  virtual Status SetIcomSplit(bool on) = 0;
  virtual Status SetKeySpeed(int wpm) = 0;
  virtual Status SetManualNotch(bool on) = 0;
  virtual Status SetMicGain(int percent) = 0;
  virtual Status SetMonLevel(int percent) = 0;
  virtual Status SetMonitor(bool on) = 0;
  virtual Status SetNB(bool on) = 0;
  virtual Status SetNBLevel(int percent) = 0;
  virtual Status SetNR(bool on) = 0;
  virtual Status SetNRLevel(int percent) = 0;
  virtual Status SetNotchPos(int position) = 0;
  virtual Status SetPBTInner(int position) = 0;
  virtual Status SetPBTOuter(int position) = 0;
  virtual Status SetPower(bool on) = 0;
  virtual Status SetPreamp(int preamp) = 0;
  virtual Status SetRFGain(int percent) = 0;
  virtual Status SetRFPower(int percent) = 0;
  virtual Status SetRIT(int hz) = 0;
  virtual Status SetRITOn(bool on) = 0;
  virtual Status SetScope(bool on) = 0;
  virtual Status SetScopeEdges(std::int64_t lowHz, std::int64_t highHz) = 0;
  virtual Status SetScopeMode(bool fixed) = 0;
  virtual Status SetSquelch(int percent) = 0;
  virtual Status SetVOX(bool on) = 0;
  virtual Status SetVOXGain(int percent) = 0;
  virtual Status SetXITOn(bool on) = 0;
  virtual Status StopCW() = 0;
  virtual Status TuneATU() = 0;
};

}  // namespace karvex::cat
