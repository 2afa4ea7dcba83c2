// The FlexRadio console: its state record and the operations a FlexRadio
// driver offers beyond the common driver interface. The rig-control manager
// reaches them through FlexDo and FlexState.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::cat {

// One slice in use on the radio.
struct FlexSliceInfo {
  int Index = 0;
  std::string Letter;  // "A" for slice 0 … "Z" for 25, else the index
  std::int64_t FreqHz = 0;
  std::string Mode;  // the logbook's name of the slice's mode
  std::string Band;
  bool Active = false;  // the slice the logbook follows
  bool TX = false;
};

// One meter with a value.
struct FlexMeter {
  int ID = 0;
  std::string Src;
  std::string Name;
  std::string Unit;
  int Slice = -1;
  double Value = 0;
  double Lo = 0;
  double Hi = 0;
};

// FlexTXState: what the console shows, copied from the driver's model. The
// receive settings are those of the slice the logbook follows.
struct FlexTXState {
  bool Available = false;  // linked and the radio's handle received
  std::string Model;
  std::vector<FlexSliceInfo> Slices;
  int RFPower = 0;
  int TunePower = 0;
  bool Tune = false;
  bool Transmitting = false;
  bool VoxEnable = false;
  int VoxLevel = 0;
  int VoxDelay = 0;
  bool ProcEnable = false;
  int ProcLevel = 0;
  bool Mon = false;
  int MonLevel = 0;
  int MicLevel = 0;
  int TXFilterLow = 0;
  int TXFilterHigh = 0;
  std::string MicProfile;
  std::vector<std::string> MicProfiles;
  std::string ATUStatus;
  bool ATUMemories = false;
  bool RXAvail = false;
  bool Split = false;
  std::int64_t RXFreqHz = 0;
  std::int64_t TXFreqHz = 0;
  std::string AGCMode;
  int AGCThreshold = 0;
  int AudioLevel = 0;
  bool Mute = false;
  std::string RXAnt;
  std::string TXAnt;
  std::vector<std::string> AntList;
  std::vector<std::string> TXAntList;
  bool NB = false;
  int NBLevel = 0;
  bool NR = false;
  int NRLevel = 0;
  bool ANF = false;
  int ANFLevel = 0;
  bool WNB = false;
  int WNBLevel = 0;
  bool LMSNR = false;
  int LMSNRLevel = 0;
  bool LMSANF = false;
  int LMSANFLevel = 0;
  bool SpeexNR = false;
  int SpeexNRLevel = 0;
  bool RNN = false;
  bool ANFT = false;
  bool NRF = false;
  int NRFLevel = 0;
  bool DSPV4 = false;
  int DAXCh = 0;
  bool TXDAX = false;
  bool RIT = false;
  int RITFreq = 0;
  bool XIT = false;
  int XITFreq = 0;
  std::string Mode;  // the radio's own word, upper case
  int CWSpeed = 0;
  int CWPitch = 0;
  int CWBreakInDelay = 0;
  bool CWSidetone = false;
  int CWMonLevel = 0;
  bool APF = false;
  int APFLevel = 0;
  int FilterLo = 0;
  int FilterHi = 0;
  bool AmpAvailable = false;
  std::string AmpModel;
  bool AmpOperate = false;
  std::string AmpFault;
  std::vector<FlexMeter> Meters;
};

// The page's form: members in field order; texts, lists and the two
// split frequencies are left out while empty.
void to_json(nlohmann::json& j, const FlexTXState& s);
void to_json(nlohmann::ordered_json& j, const FlexTXState& s);

// The console operations of a FlexRadio driver. All but FlexState run on
// the manager's poll thread; FlexState is read on any thread and never
// talks to the radio.
class FlexController {
 public:
  virtual ~FlexController() = default;
  virtual Status ATUBypass() = 0;
  virtual Status ATUStart() = 0;
  virtual Status BackspaceCW(int count) = 0;
  virtual FlexTXState FlexState() = 0;
  virtual Status SendCW(const std::string& text) = 0;
  virtual Status SetAGCMode(const std::string& mode) = 0;
  virtual Status SetAGCThreshold(int level) = 0;
  virtual Status SetANF(bool on) = 0;
  virtual Status SetANFLevel(int level) = 0;
  virtual Status SetANFT(bool on) = 0;
  virtual Status SetAPF(bool on) = 0;
  virtual Status SetAPFLevel(int level) = 0;
  virtual Status SetATUMemories(bool on) = 0;
  virtual Status SetActiveSlice(int index) = 0;
  virtual Status SetAmpOperate(bool on) = 0;
  virtual Status SetAudioLevel(int level) = 0;
  virtual Status SetCWBreakInDelay(int ms) = 0;
  virtual Status SetCWFilter(int width) = 0;
  virtual Status SetCWPitch(int hz) = 0;
  virtual Status SetCWSidetone(bool on) = 0;
  virtual Status SetCWSpeed(int wpm) = 0;
  virtual Status SetDAX(int channel) = 0;
  virtual Status SetFilter(int low, int high) = 0;
  virtual Status SetLMSANF(bool on) = 0;
  virtual Status SetLMSANFLevel(int level) = 0;
  virtual Status SetLMSNR(bool on) = 0;
  virtual Status SetLMSNRLevel(int level) = 0;
  virtual Status SetMic(int level) = 0;
  virtual Status SetMicProfile(const std::string& name) = 0;
  virtual Status SetMon(bool on) = 0;
  virtual Status SetMonLevel(int level) = 0;
  virtual Status SetMute(bool on) = 0;
  virtual Status SetNB(bool on) = 0;
  virtual Status SetNBLevel(int level) = 0;
  virtual Status SetNR(bool on) = 0;
  virtual Status SetNRF(bool on) = 0;
  virtual Status SetNRFLevel(int level) = 0;
  virtual Status SetNRLevel(int level) = 0;
  virtual Status SetProcessor(bool on) = 0;
  virtual Status SetProcessorLevel(int level) = 0;
  virtual Status SetRFPower(int percent) = 0;
  virtual Status SetRIT(bool on) = 0;
  virtual Status SetRITFreq(int hz) = 0;
  virtual Status SetRNN(bool on) = 0;
  virtual Status SetRXAntenna(const std::string& name) = 0;
  virtual Status SetSidetoneLevel(int level) = 0;
  virtual Status SetSpeexNR(bool on) = 0;
  virtual Status SetSpeexNRLevel(int level) = 0;
  virtual Status SetSplit(bool on) = 0;
  virtual Status SetTXAntenna(const std::string& name) = 0;
  virtual Status SetTXDAX(bool on) = 0;
  virtual Status SetTXFilter(int low, int high) = 0;
  virtual Status SetTXInhibit(bool on) = 0;
  virtual Status SetTXSlice(int index) = 0;
  virtual Status SetTune(bool on) = 0;
  virtual Status SetTunePower(int percent) = 0;
  virtual Status SetVOX(bool on) = 0;
  virtual Status SetVOXDelay(int level) = 0;
  virtual Status SetVOXLevel(int level) = 0;
  virtual Status SetWNB(bool on) = 0;
  virtual Status SetWNBLevel(int level) = 0;
  virtual Status SetXIT(bool on) = 0;
  virtual Status SetXITFreq(int hz) = 0;
  virtual Status StopCW() = 0;
};

}  // namespace karvex::cat
