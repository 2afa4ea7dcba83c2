// The Yaesu console: its state record and the operations a Yaesu driver
// offers beyond the common driver interface. The rig-control manager reaches
// them through YaesuDo and YaesuState.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::cat {

// The Yaesu console record: what the polls read of the radio's front panel.
// Levels and meters are percent of full scale; values keep their last
// reading when a query fails.
struct YaesuTXState {
  bool Available = false;  // the driver has an open port
  std::string Model;
  std::string Mode;     // as in RigState
  std::string RawMode;  // the radio's own name: "USB", "CW-U", "DATA-L", ...
  bool Transmitting = false;
  bool Split = false;
  std::int64_t SplitTXHz = 0;  // the transmit frequency in split, else 0
  int SMeter = 0;
  int PowerMeter = 0;  // peak-held; 0 while receiving
  int SWRMeter = 0;    // peak-held; 0 while receiving
  int RFPower = 0;     // watts
  int MicGain = 0;
  int AFGain = 0;
  int RFGain = 0;
  int Squelch = 0;
  std::string AGC;  // "OFF", "FAST", "MID", "SLOW", "AUTO" or empty
  int Preamp = 0;   // 0 IPO, 1 AMP1, 2 AMP2
  int Att = 0;      // dB: 0, 6, 12 or 18
  bool NB = false;
  bool NR = false;
  int NRLevel = 0;  // 1..15
  bool Narrow = false;
  double SWR = 0;     // 1.0..9.9 while transmitting; 0 while receiving
  double PowerW = 0;  // whole watts, peak-held; 0 while receiving
  bool VOX = false;
  int KeySpeed = 0;  // words per minute
  bool BreakIn = false;

  bool operator==(const YaesuTXState&) const = default;
};

void to_json(nlohmann::json& j, const YaesuTXState& s);
void to_json(nlohmann::ordered_json& j, const YaesuTXState& s);

// The 25 console and CW operations of a Yaesu driver. All but YaesuState run
// on the manager's poll thread; YaesuState is read on any thread under the
// driver's own lock and never talks to the radio.
class YaesuController {
 public:
  virtual ~YaesuController() = default;
  virtual Status RefreshYaesu() = 0;
  virtual Status SendCW(const std::string& text) = 0;
  virtual Status SetYaesuAFGain(int percent) = 0;
  virtual Status SetYaesuAGC(const std::string& name) = 0;
  virtual Status SetYaesuAtt(int db) = 0;
  virtual Status SetYaesuBand(const std::string& band) = 0;
  virtual Status SetYaesuBreakIn(bool on) = 0;
  virtual Status SetYaesuKeySpeed(int wpm) = 0;
  virtual Status SetYaesuMicGain(int percent) = 0;
  virtual Status SetYaesuModeRaw(const std::string& mode) = 0;
  virtual Status SetYaesuNB(bool on) = 0;
  virtual Status SetYaesuNR(bool on) = 0;
  virtual Status SetYaesuNRLevel(int level) = 0;
  virtual Status SetYaesuNarrow(bool on) = 0;
  virtual Status SetYaesuPower(int watts) = 0;
  virtual Status SetYaesuPreamp(int level) = 0;
  virtual Status SetYaesuRFGain(int percent) = 0;
  virtual Status SetYaesuSplit(bool on) = 0;
  virtual Status SetYaesuSplitOffset(std::int64_t offsetHz) = 0;
  virtual Status SetYaesuSquelch(int percent) = 0;
  virtual Status SetYaesuVOX(bool on) = 0;
  virtual Status StopCW() = 0;
  virtual Status TuneYaesuATU() = 0;
  virtual YaesuTXState YaesuState() = 0;
  virtual Status YaesuZeroIn() = 0;
};

}  // namespace karvex::cat
