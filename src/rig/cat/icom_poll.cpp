// The Icom driver's poll and its frequency, mode and transmit commands.
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/icom.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;

// A set frequency decides the sideband of a mode set this soon after it,
// before a poll has read the new frequency back.
constexpr auto kSetFreqFresh = 5s;
// Polls held on a silent serial radio before the failure is reported.
constexpr int kHeldSerialPolls = 6;
constexpr std::chrono::seconds kGraceFirst = 30s;
constexpr std::chrono::seconds kGraceMax = 240s;

bool isDigital(const std::string& n) {
  static constexpr std::array<std::string_view, 10> kDigital = {"FT8",   "FT4",   "JS8",    "JT9",
                                                                "JT65",  "DATA",  "MFSK",   "PSK31",
                                                                "OLIVIA", "DIGITALVOICE"};
  for (auto d : kDigital) {
    if (n == d) return true;
  }
  return false;
}

// goDuration writes whole seconds the way the log has always shown them:
// "45s", "2m5s", "1h0m30s".
std::string goDuration(std::chrono::seconds s) {
  auto n = s.count();
  if (n < 60) return fmt::format("{}s", n);
  if (n < 3600) return fmt::format("{}m{}s", n / 60, n % 60);
  return fmt::format("{}h{}m{}s", n / 3600, (n % 3600) / 60, n % 60);
}

}  // namespace

Result<IcomModeCode> IcomModeCodeFor(const std::string& name, std::int64_t freqHz) {
  const std::string n = ToUpperASCII(TrimSpace(name));
  if (n == "AM") return IcomModeCode{0x02, false};
  if (n == "CW") return IcomModeCode{0x03, false};
  if (n == "FM") return IcomModeCode{0x05, false};
  if (n == "RTTY" || n == "FSK") return IcomModeCode{0x04, false};
  if (n == "SSB") {
    // LSB below 10 MHz by the amateur convention; USB above and when the
    // frequency is not known.
    const bool lower = freqHz >= 1 && freqHz <= 9'999'999;
    return IcomModeCode{static_cast<std::uint8_t>(lower ? 0x00 : 0x01), false};
  }
  if (isDigital(n)) return IcomModeCode{0x01, true};
  return Failf("icom: unsupported mode {}", Quote(name));
}

std::string IcomModeName(std::uint8_t mode, bool data, const std::string& digital) {
  switch (mode) {
    case 0x00:
    case 0x01: return data ? digital : "SSB";
    case 0x02: return "AM";
    case 0x03:
    case 0x07: return "CW";
    case 0x04:
    case 0x08: return "RTTY";
    case 0x05: return "FM";
    default: return "";
  }
}

Result<RigState> IcomSerial::ReadState() {
  if (!port_) return Fail("not connected");
  RigState st;
  st.Backend = "icom";
  st.Connected = true;
  st.Rig = model_;

  auto freq = readFreq();
  if (!freq) return failedPoll(std::move(st), freq.error());

  readFails_ = 0;
  heardRadio_ = true;
  lastGoodAt_ = now_();
  silentGrace_ = kGraceFirst;
  st.FreqHz = curFreq_ = *freq;

  if (auto mode = readMode()) {
    curModeByte_ = *mode;
    const bool data = readDataMode();
    st.Mode = IcomModeName(*mode, data, digital_);
    std::lock_guard lock(dspMu_);
    dsp_.Mode = st.Mode;
  }

  ++pollN_;
  if (pollN_ % 4 == 1) {
    splitOn_ = false;
    splitTXFreq_ = 0;
    if (readSplit().value_or(false)) {
      if (auto tx = readTXFreq(); tx && *tx > 0) {
        splitOn_ = true;
        splitTXFreq_ = *tx;
      }
    }
  }
  if (splitOn_ && splitTXFreq_ > 0 && splitTXFreq_ != st.FreqHz) {
    st.Split = true;
    st.RxFreqHz = st.FreqHz;
    st.FreqHz = splitTXFreq_;
  }

  const bool transmitting = readTX();
  const int sMeter = readMeter(0x02).value_or(0);
  int power = 0;
  int swr = 0;
  if (transmitting) {
    power = readMeter(0x11).value_or(0);
    swr = readMeter(0x12).value_or(0);
  }
  {
    std::lock_guard lock(dspMu_);
    dsp_.Available = true;
    dsp_.Model = model_;
    dsp_.Transmitting = transmitting;
    dsp_.Split = st.Split;
    dsp_.SMeter = sMeter;
    dsp_.PowerMeter = power;
    dsp_.SWRMeter = swr;
  }

  if (!dspLoaded_) {
    readDSP();
    dspLoaded_ = true;
  } else {
    refreshFrontPanel();
  }
  return st;
}

RigState IcomSerial::heldState(RigState st) const {
  st.FreqHz = curFreq_;
  // A held poll knows the mode byte but not the data flag; 0 means none read.
  st.Mode = curModeByte_ == 0 ? "" : IcomModeName(curModeByte_, false, digital_);
  return st;
}

RigState IcomSerial::holdSilent(RigState st) {
  readFails_ = 0;
  {
    std::lock_guard lock(dspMu_);
    dsp_.Available = true;
    dsp_.Model = model_;
    dsp_.Transmitting = false;
    dsp_.SMeter = dsp_.PowerMeter = dsp_.SWRMeter = 0;
  }
  return heldState(std::move(st));
}

Result<RigState> IcomSerial::failedPoll(RigState st, const Error& err) {
  if (auto* alive = dynamic_cast<AliveTransport*>(port_.get())) {
    const bool readerGone = readerDone_.load();
    const auto now = now_();
    const auto silence = lastGoodAt_ ? now - *lastGoodAt_ : std::chrono::steady_clock::duration::zero();
    if (silentGrace_ <= 0s) silentGrace_ = kGraceFirst;
    const bool linkAlive = alive->Alive();
    if (linkAlive && !readerGone && !heardRadio_) {
      // The radio logged us in and keeps the link, yet nothing ever came
      // from its CI-V address: frames to any other address are dropped on
      // both sides, so a wrong address looks exactly like this. Held for one
      // grace after the link came up, then said plainly, and from then on at
      // once rather than held on every reconnection.
      if (!addressReported_ && now - linkUpAt_ < silentGrace_) return holdSilent(std::move(st));
      const std::string text =
          fmt::format("the radio does not answer at CI-V address 0x{:02X}; check the address", rigAddr_);
      if (!addressReported_) Printf("icom net: {}", text);
      addressReported_ = true;
      return Fail(text);
    }
    if (linkAlive && !readerGone && silence < silentGrace_) return holdSilent(std::move(st));
    if (readerGone) {
      Print("icom net: the CI-V reader has exited — the connection is dead however alive the control link looks → "
            "reconnecting");
    } else if (linkAlive) {
      Printf("icom net: control link answers but no CI-V reply for {} → reconnecting. Another program "
             "(WSJT-X/OmniRig, the Remote Utility) has most likely taken the CI-V session.",
             goDuration(std::chrono::round<std::chrono::seconds>(silence)));
    } else {
      Print("icom net: control link went quiet (no rig packets for >6 s) → reconnecting. If this recurs every ~2-3 "
            "min, the rig is invalidating the session (token renewal rejected).");
    }
    lastGoodAt_ = now;
    if (silentGrace_ < kGraceMax) silentGrace_ *= 2;
    return std::unexpected(err);
  }

  ++readFails_;
  if (readFails_ > kHeldSerialPolls || curFreq_ <= 0) return std::unexpected(err);
  return heldState(std::move(st));
}

void IcomSerial::refreshFrontPanel() {
  switch (pollN_ % 8) {
    case 1:
      if (auto agc = readSwitch(0x12)) {
        std::string name = *agc == 1 ? "FAST" : *agc == 2 ? "MID" : *agc == 3 ? "SLOW" : "";
        std::lock_guard lock(dspMu_);
        dsp_.AGC = std::move(name);
      }
      break;
    case 3:
      if (auto att = readAtt()) {
        std::lock_guard lock(dspMu_);
        dsp_.Att = *att;
      }
      break;
    case 5:
      if (auto pre = readSwitch(0x02)) {
        std::lock_guard lock(dspMu_);
        dsp_.Preamp = *pre;
      }
      break;
    case 7:
      if (auto mf = readModeFilter()) {
        std::lock_guard lock(dspMu_);
        dsp_.Filter = mf->second;
      }
      break;
    default: break;
  }
}

Status IcomSerial::SetFrequency(std::int64_t hz) {
  if (hz <= 0) return Fail("invalid frequency");
  const auto bcd = civ::EncodeFreq(hz);
  if (!bcd) return Failf("icom: frequency {} out of the 10-digit CI-V range", hz);
  lastSetFreq_ = hz;
  lastSetFreqAt_ = now_();
  const std::array<std::uint8_t, 6> payload = {0x05, (*bcd)[0], (*bcd)[1], (*bcd)[2], (*bcd)[3], (*bcd)[4]};
  return exec(payload);
}

Status IcomSerial::SetMode(const std::string& mode) {
  const bool freshSet = lastSetFreq_ > 0 && now_() - lastSetFreqAt_ < kSetFreqFresh;
  auto code = IcomModeCodeFor(mode, freshSet ? lastSetFreq_ : curFreq_);
  if (!code) return std::unexpected(code.error());
  const std::array<std::uint8_t, 2> setMode = {0x06, code->mode};
  if (auto r = exec(setMode); !r) return r;
  // Radios without a data mode refuse this; the mode itself is set.
  const std::array<std::uint8_t, 4> setData = {0x1A, 0x06, static_cast<std::uint8_t>(code->data ? 0x01 : 0x00), 0x01};
  (void)exec(setData);
  return {};
}

Status IcomSerial::SetPTT(bool on) {
  const std::array<std::uint8_t, 3> payload = {0x1C, 0x00, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  return exec(payload);
}

}  // namespace karvex::cat
