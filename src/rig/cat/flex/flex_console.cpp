// The FlexRadio transmitter, tuner and amplifier operations, and the
// console's copy of the model.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/bands.h"
#include "rig/cat/flex/flex.h"

namespace karvex::cat {

// Turns the operator's transmitter, tuner, amplifier and microphone settings into radio commands,
// and copies the driver's model out as console state and JSON. Plain transmitter settings go
// through txSet, which changes `tx_` under `mu_`, lets go of it and then writes the command. The
// inhibit goes the other way round: the radio answers first and the model moves after. FlexState
// copies the model in one hold of `mu_`, and WriteFlexState works on that copy without the lock.
// `mu_` is not recursive, so it must be released before command, confirmed or any helper that
// locks it is called.
bool Flex::connected() const {
  std::lock_guard lock(mu_);
  return conn_ != nullptr;
}

// Checks the link, applies `update` and stamps `holdKey` in one hold of `mu_`, so FlexState sees
// the new value at once. `holdKey` is the key of the radio's transmit status, which can differ
// from the key in `cmd`; an empty one leaves no stamp. The returned Status, not the model, tells
// whether the command was written.
Status Flex::txSet(const std::string& cmd, const std::string& holdKey, const std::function<void(flex::TX&)>& update) {
  {
    std::lock_guard lock(mu_);
    // Tested before `update` runs, so a driver without a link leaves the model as it was.
    if (!conn_) return Fail("flex: not connected");
    if (update) update(tx_);
    // Stamped before the command is written: a status that comes in right behind it with the older
    // value already finds the hold-off in place.
    if (!holdKey.empty()) txSetAt_[holdKey] = now();
  }
  // A command that reached no radio is no success: the antenna follow
  // would record an inhibit the radio never got, and not try again.
  return command(cmd);
}

namespace {

const char* OnOff(bool on) { return on ? "1" : "0"; }

}  // namespace

Status Flex::SetRFPower(int percent) {
  // The command and the model share the clamped value: 150 is sent and shown as 100, -5 as 0.
  const int v = std::clamp(percent, 0, 100);
  return txSet(fmt::format("transmit set rfpower={}", v), "rfpower", [v](flex::TX& t) { t.rfPower = v; });
}

Status Flex::SetTunePower(int percent) {
  const int v = std::clamp(percent, 0, 100);
  return txSet(fmt::format("transmit set tunepower={}", v), "tunepower", [v](flex::TX& t) { t.tunePower = v; });
}

Status Flex::SetTune(bool on) {
  // Tune has a command form of its own, without "set" and "=", but is held off under "tune" like
  // the other settings.
  return txSet(on ? "transmit tune on" : "transmit tune off", "tune", [on](flex::TX& t) { t.tune = on; });
}

// The inhibit protects an antenna whose elements move: it counts once the
// radio has taken it, not once it was sent (a radio may refuse it).
Status Flex::SetTXInhibit(bool on) {
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    // Only the hold-off is stamped here; `tx_.inhibit` waits for the radio's answer.
    txSetAt_["inhibit"] = now();
  }
  // The wait can last up to kConfirmLimit, and the reader task needs `mu_` to take in lines
  // meanwhile, so the lock is free here and taken again afterwards. A refusal or a missing answer
  // returns early and leaves `tx_.inhibit` at its old value.
  if (auto st = confirmed(fmt::format("transmit set inhibit={}", OnOff(on))); !st) return st;
  std::lock_guard lock(mu_);
  tx_.inhibit = on;
  return {};
}

Status Flex::SetVOX(bool on) {
  return txSet(fmt::format("transmit set vox_enable={}", OnOff(on)), "vox_enable",
               [on](flex::TX& t) { t.voxEnable = on; });
}

Status Flex::SetVOXLevel(int level) {
  const int v = std::clamp(level, 0, 100);
  return txSet(fmt::format("transmit set vox_level={}", v), "vox_level", [v](flex::TX& t) { t.voxLevel = v; });
}

Status Flex::SetVOXDelay(int level) {
  const int v = std::clamp(level, 0, 100);
  return txSet(fmt::format("transmit set vox_delay={}", v), "vox_delay", [v](flex::TX& t) { t.voxDelay = v; });
}

Status Flex::SetProcessor(bool on) {
  return txSet(fmt::format("transmit set speech_processor_enable={}", OnOff(on)), "speech_processor_enable",
               [on](flex::TX& t) { t.procEnable = on; });
}

Status Flex::SetProcessorLevel(int level) {
  const int v = std::clamp(level, 0, 2);  // NOR, DX, DX+
  return txSet(fmt::format("transmit set speech_processor_level={}", v), "speech_processor_level",
               [v](flex::TX& t) { t.procLevel = v; });
}

Status Flex::SetMon(bool on) {
  return txSet(fmt::format("transmit set mon={}", OnOff(on)), "mon", [on](flex::TX& t) { t.mon = on; });
}

Status Flex::SetMonLevel(int level) {
  const int v = std::clamp(level, 0, 100);
  return txSet(fmt::format("transmit set mon_gain_sb={}", v), "mon_gain_sb", [v](flex::TX& t) { t.monLevel = v; });
}

Status Flex::SetMic(int level) {
  const int v = std::clamp(level, 0, 100);
  // The radio takes miclevel and echoes it as mic_level.
  return txSet(fmt::format("transmit set miclevel={}", v), "mic_level", [v](flex::TX& t) { t.micLevel = v; });
}

Status Flex::SetTXFilter(int low, int high) {
  const int lo = std::max(low, 0);
  // The upper edge is raised to the lower one when they cross: 300 and 100 become 300 and 300,
  // while -100 and -200 become 0 and 0.
  const int hi = std::max(high, lo);
  {
    std::lock_guard lock(mu_);
    // One command sets both edges, but txSet stamps a single key, so "hi" is stamped here and "lo"
    // by txSet. The block ends before that call because txSet locks `mu_` itself.
    txSetAt_["hi"] = now();
  }
  return txSet(fmt::format("transmit set filter_low={} filter_high={}", lo, hi), "lo", [lo, hi](flex::TX& t) {
    t.filterLow = lo;
    t.filterHigh = hi;
  });
}

Status Flex::SetATUMemories(bool on) {
  // The tuner setting changes the model at once but passes no hold key, so nothing is stamped for
  // it.
  return txSet(fmt::format("atu set memories_enabled={}", OnOff(on)), "", [on](flex::TX& t) { t.atuMemories = on; });
}

// Leaves `tx_.atuStatus` alone: the tuner's state is shown as the radio reports it, not as it was
// asked for.
Status Flex::ATUStart() {
  if (!connected()) return Fail("flex: not connected");
  return command("atu start");
}

Status Flex::ATUBypass() {
  if (!connected()) return Fail("flex: not connected");
  return command("atu bypass");
}

// The name is checked before the link, so an empty or invalid name gets its own error even when no
// radio is connected.
Status Flex::SetMicProfile(const std::string& name) {
  const std::string trimmed = Trimmed(name);
  if (trimmed.empty()) return Fail("flex: empty mic profile");
  // The name goes between quotes: a quote would end it early and a
  // control byte would end the line; blanks are the quotes' job.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, would count
        // as below 0x20, and every name with UTF-8 letters would be refused.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '"' || c == '\\';
      })) {
    return Failf("flex: invalid mic profile name {}", QuotePeer(trimmed));
  }
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    // Shown at once as the loaded profile, in its trimmed form, which is also the form sent.
    micProfile_ = trimmed;
  }
  return command(fmt::format("profile mic load \"{}\"", trimmed));
}

Status Flex::SetAmpOperate(bool on) {
  std::string handle;
  bool linked;
  {
    std::lock_guard lock(mu_);
    handle = amp_.handle;
    linked = conn_ != nullptr;
    // The model follows as soon as a handle is known, even with the link down; without a handle
    // there is no amplifier to show.
    if (!handle.empty()) amp_.operate = on;
  }
  // A lost link is reported ahead of a missing amplifier, so "no amplifier detected" is only said
  // of a connected radio.
  if (!linked) return Fail("flex: not connected");
  if (handle.empty()) return Fail("flex: no amplifier detected");
  return command(fmt::format("amplifier set {} operate={}", handle, OnOff(on)));
}

namespace {

// Indexes 0 to 25 become "A" to "Z"; anything outside that is written as a number, so 30 gives
// "30".
std::string SliceLetter(int index) {
  if (index >= 0 && index < 26) return std::string(1, static_cast<char>('A' + index));
  return std::to_string(index);
}

}  // namespace

// Everything is copied in one hold of `mu_`, so the parts of the state belong to the same moment.
// Nothing is sent and nothing is cleared after a lost link: the last values stay, with Available
// false.
FlexTXState Flex::FlexState() {
  std::lock_guard lock(mu_);
  FlexTXState s;
  // An open link is not enough; the radio must also have sent its handle.
  s.Available = conn_ && gotHandle_;
  s.Model = model_;
  s.RFPower = tx_.rfPower;
  s.TunePower = tx_.tunePower;
  s.Tune = tx_.tune;
  s.Transmitting = tx_.transmitting;
  s.VoxEnable = tx_.voxEnable;
  s.VoxLevel = tx_.voxLevel;
  s.VoxDelay = tx_.voxDelay;
  s.ProcEnable = tx_.procEnable;
  s.ProcLevel = tx_.procLevel;
  s.Mon = tx_.mon;
  s.MonLevel = tx_.monLevel;
  s.MicLevel = tx_.micLevel;
  s.TXFilterLow = tx_.filterLow;
  s.TXFilterHigh = tx_.filterHigh;
  s.TXDAX = tx_.dax;
  s.ATUStatus = tx_.atuStatus;
  s.ATUMemories = tx_.atuMemories;
  s.CWSidetone = tx_.cwSidetone;
  s.CWMonLevel = tx_.cwMonLevel;
  // Zero means no value is known yet, so the console gets a usable starting point: 25 wpm here,
  // then 600 Hz pitch and 30 ms break-in delay.
  s.CWSpeed = tx_.cwSpeed != 0 ? tx_.cwSpeed : 25;
  s.CWPitch = tx_.cwPitch != 0 ? tx_.cwPitch : 600;
  s.CWBreakInDelay = tx_.cwBreakInDelay != 0 ? tx_.cwBreakInDelay : 30;
  s.MicProfile = micProfile_;
  s.MicProfiles = micProfiles_;

  // The slice pointers in `op` point into `slices_`, so they hold only while `mu_` does and must
  // not leave this method.
  Operating op = operatingLocked();
  if (op.rx.slice && op.tx.slice) {
    s.Split = true;
    s.RXFreqHz = op.rx.slice->freqHz;
    s.TXFreqHz = op.tx.slice->freqHz;
  }
  for (const auto& [i, sl] : slices_) {
    if (!sl.inUse) continue;
    // The active mark follows the slice operatingLocked chose as main, not the slice's own
    // `active` flag, so at most one entry carries it. `slices_` is a map, so the list runs by
    // rising index.
    s.Slices.push_back({i, SliceLetter(i), sl.freqHz, flexModeToADIF(sl.mode), BandFromHz(sl.freqHz),
                        i == op.main.index, sl.tx});
  }
  if (const flex::Slice* m = op.main.slice) {
    s.RXAvail = true;
    // The radio's own word, such as USB, while the slice list above carries the logbook's mode,
    // SSB.
    s.Mode = ToUpperASCII(m->mode);
    s.AGCMode = m->agcMode;
    s.AGCThreshold = m->agcThreshold;
    s.AudioLevel = m->audioLevel;
    s.Mute = m->mute;
    s.NB = m->nb;
    s.NBLevel = m->nbLevel;
    s.NR = m->nr;
    s.NRLevel = m->nrLevel;
    s.ANF = m->anf;
    s.ANFLevel = m->anfLevel;
    s.WNB = m->wnb;
    s.WNBLevel = m->wnbLevel;
    s.LMSNR = m->lmsNR;
    s.LMSNRLevel = m->lmsNRLevel;
    s.LMSANF = m->lmsANF;
    s.LMSANFLevel = m->lmsANFLevel;
    s.SpeexNR = m->speexNR;
    s.SpeexNRLevel = m->speexNRLevel;
    s.RNN = m->rnnoise;
    s.ANFT = m->anft;
    s.NRF = m->nrf;
    s.NRFLevel = m->nrfLevel;
    s.DSPV4 = m->dspV4;
    s.DAXCh = m->daxCh;
    s.RIT = m->rit;
    s.RITFreq = m->ritFreq;
    s.XIT = m->xit;
    s.XITFreq = m->xitFreq;
    s.APF = m->apf;
    s.APFLevel = m->apfLevel;
    s.FilterLo = m->filterLo;
    s.FilterHi = m->filterHi;
    s.RXAnt = m->rxAnt;
    s.TXAnt = m->txAnt;
    s.AntList = m->antList;
    // A slice that names no transmit antennas is offered its receive list instead.
    s.TXAntList = m->txAntList.empty() ? m->antList : m->txAntList;
  }
  if (!amp_.handle.empty()) {
    s.AmpAvailable = true;
    s.AmpModel = amp_.model;
    s.AmpOperate = amp_.operate;
    s.AmpFault = amp_.fault;
  }
  // Driven by the values, so a meter that is described but has no reading yet is left out, and a
  // reading without a description still appears, with the default fields of FlexMeter.
  for (const auto& [id, value] : meterVal_) {
    FlexMeter m;
    m.ID = id;
    m.Value = value;
    if (auto it = meterMeta_.find(id); it != meterMeta_.end()) {
      m.Src = it->second.src;
      m.Name = it->second.name;
      m.Unit = it->second.unit;
      m.Slice = it->second.slc;
      m.Lo = it->second.lo;
      m.Hi = it->second.hi;
    }
    s.Meters.push_back(std::move(m));
  }
  return s;
}

namespace {

// An empty text leaves its key out, so a reader must treat a missing key as "not known".
template <class J>
void PutText(J& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

template <class J>
void PutList(J& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}

// `J` appears only in the return type, so callers must name it: SliceJSON<J>(sl).
template <class J>
J SliceJSON(const FlexSliceInfo& s) {
  J j = J::object();
  j["index"] = s.Index;
  j["letter"] = s.Letter;
  j["freq_hz"] = s.FreqHz;
  PutText(j, "mode", s.Mode);
  PutText(j, "band", s.Band);
  j["active"] = s.Active;
  j["tx"] = s.TX;
  return j;
}

template <class J>
J MeterJSON(const FlexMeter& m) {
  J j = J::object();
  j["id"] = m.ID;
  PutText(j, "src", m.Src);
  PutText(j, "name", m.Name);
  PutText(j, "unit", m.Unit);
  j["slice"] = m.Slice;
  j["value"] = m.Value;
  j["lo"] = m.Lo;
  j["hi"] = m.Hi;
  return j;
}

// One body serves both JSON types. nlohmann::json sorts its keys, while ordered_json keeps the
// order of the assignments below, so moving a line changes that output. Numbers and flags are
// written even when zero; "rx_avail" tells whether the receive fields mean anything.
template <class J>
void WriteFlexState(J& j, const FlexTXState& s) {
  j = J::object();
  j["available"] = s.Available;
  PutText(j, "model", s.Model);
  if (!s.Slices.empty()) {
    J list = J::array();
    for (const auto& sl : s.Slices) list.push_back(SliceJSON<J>(sl));
    j["slices"] = std::move(list);
  }
  j["rf_power"] = s.RFPower;
  j["tune_power"] = s.TunePower;
  j["tune"] = s.Tune;
  j["transmitting"] = s.Transmitting;
  j["vox_enable"] = s.VoxEnable;
  j["vox_level"] = s.VoxLevel;
  j["vox_delay"] = s.VoxDelay;
  j["proc_enable"] = s.ProcEnable;
  j["proc_level"] = s.ProcLevel;
  j["mon"] = s.Mon;
  j["mon_level"] = s.MonLevel;
  j["mic_level"] = s.MicLevel;
  j["tx_filter_low"] = s.TXFilterLow;
  j["tx_filter_high"] = s.TXFilterHigh;
  PutText(j, "mic_profile", s.MicProfile);
  PutList(j, "mic_profiles", s.MicProfiles);
  PutText(j, "atu_status", s.ATUStatus);
  j["atu_memories"] = s.ATUMemories;
  j["rx_avail"] = s.RXAvail;
  j["split"] = s.Split;
  // Zero stands for "not split": FlexState fills both frequencies only while the radio works
  // split.
  if (s.RXFreqHz != 0) j["rx_freq_hz"] = s.RXFreqHz;
  if (s.TXFreqHz != 0) j["tx_freq_hz"] = s.TXFreqHz;
  PutText(j, "agc_mode", s.AGCMode);
  j["agc_threshold"] = s.AGCThreshold;
  j["audio_level"] = s.AudioLevel;
  j["mute"] = s.Mute;
  PutText(j, "rx_ant", s.RXAnt);
  PutText(j, "tx_ant", s.TXAnt);
  PutList(j, "ant_list", s.AntList);
  PutList(j, "tx_ant_list", s.TXAntList);
  j["nb"] = s.NB;
  j["nb_level"] = s.NBLevel;
  j["nr"] = s.NR;
  j["nr_level"] = s.NRLevel;
  j["anf"] = s.ANF;
  j["anf_level"] = s.ANFLevel;
  j["wnb"] = s.WNB;
  j["wnb_level"] = s.WNBLevel;
  j["lms_nr"] = s.LMSNR;
  j["lms_nr_level"] = s.LMSNRLevel;
  j["lms_anf"] = s.LMSANF;
  j["lms_anf_level"] = s.LMSANFLevel;
  j["speex_nr"] = s.SpeexNR;
  j["speex_nr_level"] = s.SpeexNRLevel;
  j["rnn"] = s.RNN;
  j["anft"] = s.ANFT;
  j["nrf"] = s.NRF;
  j["nrf_level"] = s.NRFLevel;
  j["dsp_v4"] = s.DSPV4;
  j["dax_ch"] = s.DAXCh;
  j["tx_dax"] = s.TXDAX;
  j["rit"] = s.RIT;
  j["rit_freq"] = s.RITFreq;
  j["xit"] = s.XIT;
  j["xit_freq"] = s.XITFreq;
  PutText(j, "mode", s.Mode);
  j["cw_speed"] = s.CWSpeed;
  j["cw_pitch"] = s.CWPitch;
  j["cw_break_in_delay"] = s.CWBreakInDelay;
  j["cw_sidetone"] = s.CWSidetone;
  j["cw_mon_level"] = s.CWMonLevel;
  j["apf"] = s.APF;
  j["apf_level"] = s.APFLevel;
  j["filter_lo"] = s.FilterLo;
  j["filter_hi"] = s.FilterHi;
  j["amp_available"] = s.AmpAvailable;
  PutText(j, "amp_model", s.AmpModel);
  j["amp_operate"] = s.AmpOperate;
  PutText(j, "amp_fault", s.AmpFault);
  if (!s.Meters.empty()) {
    J list = J::array();
    for (const auto& m : s.Meters) list.push_back(MeterJSON<J>(m));
    j["meters"] = std::move(list);
  }
}

}  // namespace

// The library finds these overloads by argument type, which is what lets a FlexTXState be assigned
// straight to a JSON value.
void to_json(nlohmann::json& j, const FlexTXState& s) { WriteFlexState(j, s); }
void to_json(nlohmann::ordered_json& j, const FlexTXState& s) { WriteFlexState(j, s); }

}  // namespace karvex::cat
