// The Icom console: the full read of its front panel and one set operation
// per control. A set changes the console record only after the radio has
// acknowledged it, so the page never shows a value the radio refused.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "rig/cat/icom.h"

namespace karvex::cat {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Mode bytes of CW and CW-R: split in CW moves the transmit frequency 1 kHz
// up, in every other mode 5 kHz.
bool isCWMode(std::uint8_t mode) { return mode == 0x03 || mode == 0x07; }

std::string agcName(std::uint8_t v) {
  switch (v) {
    case 1: return "FAST";
    case 2: return "MID";
    case 3: return "SLOW";
    default: return "";
  }
}

// Nothing for a frequency the ten CI-V digits cannot hold.
std::optional<Bytes> withFreq(Bytes head, std::int64_t hz) {
  const auto bcd = civ::EncodeFreq(hz);
  if (!bcd) return std::nullopt;
  head.insert(head.end(), bcd->begin(), bcd->end());
  return head;
}

// The radio's keyer level 0-255 spans 6 to 48 words per minute.
int keySpeedFromLevel(int level) { return (std::clamp(level, 0, 255) * 42 + 127) / 255 + 6; }

}  // namespace

IcomTXState IcomSerial::IcomState() {
  std::lock_guard lock(dspMu_);
  return dsp_;
}

Status IcomSerial::RefreshIcom() {
  if (!port_) return Fail("not connected");
  readDSP();
  return {};
}

// The whole console is read into a new record; a read that fails leaves its
// field zero rather than showing a value of the radio's past. The lock is
// taken only to copy what the poll keeps and to swap the record in: the 32
// exchanges run without it, so the page's reads never wait on the radio.
void IcomSerial::readDSP() {
  IcomTXState next;
  next.Available = true;
  next.Model = model_;
  {
    std::lock_guard lock(dspMu_);
    next.Mode = dsp_.Mode;
    next.Transmitting = dsp_.Transmitting;
    next.Split = dsp_.Split;
    next.SMeter = dsp_.SMeter;
    next.PowerMeter = dsp_.PowerMeter;
    next.SWRMeter = dsp_.SWRMeter;
  }
  auto percent = [&](std::uint8_t sub, int& field) {
    if (auto v = readLevel(sub)) field = civ::LevelToPercent(*v);
  };
  auto flag = [&](std::uint8_t sub, bool& field) {
    if (auto v = readSwitch(sub)) field = *v != 0;
  };
  auto value = [&](std::uint8_t sub, int& field) {
    if (auto v = readSwitch(sub)) field = *v;
  };

  percent(0x01, next.AFGain);
  percent(0x02, next.RFGain);
  percent(0x0A, next.RFPower);
  percent(0x0B, next.MicGain);
  percent(0x06, next.NRLevel);
  percent(0x12, next.NBLevel);
  flag(0x22, next.NB);
  flag(0x40, next.NR);
  flag(0x41, next.ANF);
  flag(0x32, next.APF);
  if (auto v = readSwitch(0x12)) next.AGC = agcName(*v);
  value(0x02, next.Preamp);
  if (auto v = readAtt()) next.Att = *v;
  if (auto v = readModeFilter()) next.Filter = v->second;
  readRIT(next);
  if (auto v = readLevel(0x0C)) next.KeySpeedWPM = keySpeedFromLevel(*v);
  value(0x47, next.BreakIn);
  if (auto v = readAnt()) next.Antenna = *v;
  percent(0x07, next.PBTInner);
  percent(0x08, next.PBTOuter);
  flag(0x48, next.ManualNotch);
  percent(0x0D, next.NotchPos);
  percent(0x03, next.Squelch);
  flag(0x44, next.Comp);
  percent(0x0E, next.CompLevel);
  flag(0x45, next.Monitor);
  percent(0x15, next.MonLevel);
  flag(0x46, next.VOX);
  percent(0x16, next.VOXGain);
  percent(0x17, next.AntiVOX);

  std::lock_guard lock(dspMu_);
  dsp_ = std::move(next);
}

void IcomSerial::setCache(const std::function<void(IcomTXState&)>& change) {
  std::lock_guard lock(dspMu_);
  change(dsp_);
}

Status IcomSerial::setLevel(std::uint8_t sub, int percent, int IcomTXState::*field) {
  const auto level = civ::EncodeLevel(civ::PercentToLevel(percent));
  const std::array<std::uint8_t, 4> payload = {0x14, sub, level[0], level[1]};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.*field = std::clamp(percent, 0, 100); });
  return {};
}

Status IcomSerial::setSwitch(std::uint8_t cmd, std::uint8_t sub, bool on, bool IcomTXState::*field) {
  const std::array<std::uint8_t, 3> payload = {cmd, sub, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.*field = on; });
  return {};
}

Status IcomSerial::SetAFGain(int p) { return setLevel(0x01, p, &IcomTXState::AFGain); }
Status IcomSerial::SetRFGain(int p) { return setLevel(0x02, p, &IcomTXState::RFGain); }
Status IcomSerial::SetSquelch(int p) { return setLevel(0x03, p, &IcomTXState::Squelch); }
Status IcomSerial::SetNRLevel(int p) { return setLevel(0x06, p, &IcomTXState::NRLevel); }
Status IcomSerial::SetPBTInner(int p) { return setLevel(0x07, p, &IcomTXState::PBTInner); }
Status IcomSerial::SetPBTOuter(int p) { return setLevel(0x08, p, &IcomTXState::PBTOuter); }
Status IcomSerial::SetRFPower(int p) { return setLevel(0x0A, p, &IcomTXState::RFPower); }
Status IcomSerial::SetMicGain(int p) { return setLevel(0x0B, p, &IcomTXState::MicGain); }
Status IcomSerial::SetNotchPos(int p) { return setLevel(0x0D, p, &IcomTXState::NotchPos); }
Status IcomSerial::SetCompLevel(int p) { return setLevel(0x0E, p, &IcomTXState::CompLevel); }
Status IcomSerial::SetNBLevel(int p) { return setLevel(0x12, p, &IcomTXState::NBLevel); }
Status IcomSerial::SetMonLevel(int p) { return setLevel(0x15, p, &IcomTXState::MonLevel); }
Status IcomSerial::SetVOXGain(int p) { return setLevel(0x16, p, &IcomTXState::VOXGain); }
Status IcomSerial::SetAntiVOX(int p) { return setLevel(0x17, p, &IcomTXState::AntiVOX); }

Status IcomSerial::SetNB(bool on) { return setSwitch(0x16, 0x22, on, &IcomTXState::NB); }
Status IcomSerial::SetAPF(bool on) { return setSwitch(0x16, 0x32, on, &IcomTXState::APF); }
Status IcomSerial::SetNR(bool on) { return setSwitch(0x16, 0x40, on, &IcomTXState::NR); }
Status IcomSerial::SetANF(bool on) { return setSwitch(0x16, 0x41, on, &IcomTXState::ANF); }
Status IcomSerial::SetComp(bool on) { return setSwitch(0x16, 0x44, on, &IcomTXState::Comp); }
Status IcomSerial::SetMonitor(bool on) { return setSwitch(0x16, 0x45, on, &IcomTXState::Monitor); }
Status IcomSerial::SetVOX(bool on) { return setSwitch(0x16, 0x46, on, &IcomTXState::VOX); }
Status IcomSerial::SetManualNotch(bool on) { return setSwitch(0x16, 0x48, on, &IcomTXState::ManualNotch); }
Status IcomSerial::SetRITOn(bool on) { return setSwitch(0x21, 0x01, on, &IcomTXState::RITOn); }
Status IcomSerial::SetXITOn(bool on) { return setSwitch(0x21, 0x02, on, &IcomTXState::XITOn); }

Status IcomSerial::SetAGC(const std::string& name) {
  const std::string agc = ToUpperASCII(TrimSpace(name));
  std::uint8_t v = 0;
  if (agc == "FAST") {
    v = 0x01;
  } else if (agc == "MID") {
    v = 0x02;
  } else if (agc == "SLOW") {
    v = 0x03;
  } else {
    return Failf("icom: invalid AGC {}", Quote(name));
  }
  const std::array<std::uint8_t, 3> payload = {0x16, 0x12, v};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.AGC = agc; });
  return {};
}

Status IcomSerial::SetPreamp(int preamp) {
  if (preamp < 0 || preamp > 2) return Failf("icom: invalid preamp {}", preamp);
  const std::array<std::uint8_t, 3> payload = {0x16, 0x02, static_cast<std::uint8_t>(preamp)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.Preamp = preamp; });
  return {};
}

// The record keeps the decibels as asked; the next read of the attenuator
// shows what the radio took.
Status IcomSerial::SetAtt(int db) {
  const std::array<std::uint8_t, 2> payload = {0x11, civ::EncodeDecibels(db)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.Att = db; });
  return {};
}

// The filter travels with the mode byte, so the mode must be known; a mode
// byte of 0 (also LSB) is read again rather than trusted.
Status IcomSerial::SetIcomFilter(int filter) {
  if (filter < 1 || filter > 3) return Failf("icom: invalid filter {}", filter);
  std::uint8_t mode = curModeByte_;
  if (mode == 0) {
    if (auto mf = readModeFilter()) mode = mf->first;
  }
  const std::array<std::uint8_t, 3> payload = {0x06, mode, static_cast<std::uint8_t>(filter)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.Filter = filter; });
  return {};
}

Status IcomSerial::SetAntenna(int antenna) {
  const bool second = antenna == 2;
  const std::array<std::uint8_t, 2> payload = {0x12, static_cast<std::uint8_t>(second ? 0x01 : 0x00)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.Antenna = second ? 2 : 1; });
  return {};
}

Status IcomSerial::SetRIT(int hz) {
  const auto offset = civ::EncodeOffset(hz);
  const std::array<std::uint8_t, 5> payload = {0x21, 0x00, offset[0], offset[1], offset[2]};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.RITHz = std::clamp(hz, -9999, 9999); });
  return {};
}

// Split is for working a station that listens up: turning it on first puts
// the transmit frequency 1 kHz (CW) or 5 kHz above the receive one. A radio
// that refuses that command still gets split switched on.
Status IcomSerial::SetIcomSplit(bool on) {
  if (on) {
    std::int64_t rx = curFreq_;
    if (rx <= 0) {
      if (auto f = readFreq()) rx = *f;
    }
    if (rx > 0) {
      const std::int64_t tx = rx + (isCWMode(curModeByte_) ? 1000 : 5000);
      if (auto setTX = withFreq({0x25, 0x01}, tx)) (void)exec(*setTX);
    }
  }
  const std::array<std::uint8_t, 2> payload = {0x0F, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  if (auto r = exec(payload); !r) return r;
  setCache([&](IcomTXState& s) { s.Split = on; });
  return {};
}

Status IcomSerial::TuneATU() {
  const std::array<std::uint8_t, 3> payload = {0x1C, 0x01, 0x02};
  return exec(payload);
}

// A radio in standby listens only after its receiver has woken: the run of
// preamble bytes before the power-on frame gives it that time. Neither frame
// is answered in a way worth waiting for, so both bypass the request/reply
// path (and the wire trace).
Status IcomSerial::SetPower(bool on) {
  if (!port_) return Fail("icom: not connected");
  const std::array<std::uint8_t, 2> payload = {0x18, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  Bytes bytes;
  if (on) bytes.assign(25, civ::kPreamble);
  const Bytes frame = civ::Frame(rigAddr_, civ::kController, payload);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  auto n = port_->Write(bytes);
  if (!n) return std::unexpected(n.error());
  return {};
}

}  // namespace karvex::cat
