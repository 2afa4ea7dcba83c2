/*
 * Turns the console record and a band-scope sweep into JSON objects. The JSON library finds both
 * functions through the namespace of their argument when a json value is built from such a record,
 * so they must stay in the namespace of the types.
 */
#include "rig/cat/icom_console.h"

#include <nlohmann/json.hpp>

namespace karvex::cat {

void to_json(nlohmann::json& j, const IcomTXState& s) {
  // Starting from a new object drops whatever j held before.
  j = nlohmann::json::object();
  j["available"] = s.Available;
  // An empty string leaves its member out instead of writing "". A record with model, mode and agc
  // all set has 40 members, one with none of them 37.
  if (!s.Model.empty()) j["model"] = s.Model;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  j["transmitting"] = s.Transmitting;
  j["split"] = s.Split;
  j["s_meter"] = s.SMeter;
  j["power_meter"] = s.PowerMeter;
  j["swr_meter"] = s.SWRMeter;
  j["rit_hz"] = s.RITHz;
  j["rit_on"] = s.RITOn;
  j["xit_on"] = s.XITOn;
  j["key_speed_wpm"] = s.KeySpeedWPM;
  j["break_in"] = s.BreakIn;
  j["rf_power"] = s.RFPower;
  j["mic_gain"] = s.MicGain;
  j["af_gain"] = s.AFGain;
  j["rf_gain"] = s.RFGain;
  j["nb"] = s.NB;
  j["nb_level"] = s.NBLevel;
  j["nr"] = s.NR;
  j["nr_level"] = s.NRLevel;
  j["anf"] = s.ANF;
  j["apf"] = s.APF;
  if (!s.AGC.empty()) j["agc"] = s.AGC;
  j["preamp"] = s.Preamp;
  j["att"] = s.Att;
  j["filter"] = s.Filter;
  j["antenna"] = s.Antenna;
  j["pbt_inner"] = s.PBTInner;
  j["pbt_outer"] = s.PBTOuter;
  j["manual_notch"] = s.ManualNotch;
  j["notch_pos"] = s.NotchPos;
  j["squelch"] = s.Squelch;
  j["comp"] = s.Comp;
  j["comp_level"] = s.CompLevel;
  j["monitor"] = s.Monitor;
  j["mon_level"] = s.MonLevel;
  j["vox"] = s.VOX;
  j["vox_gain"] = s.VOXGain;
  j["anti_vox"] = s.AntiVOX;
}

void to_json(nlohmann::json& j, const ScopeSweep& s) {
  j = nlohmann::json::object();
  j["amp"] = s.Amp;
  j["seq"] = s.Seq;
  j["low_hz"] = s.LowHz;
  j["high_hz"] = s.HighHz;
  j["fixed"] = s.Fixed;
}

}  // namespace karvex::cat
