// The Yaesu console: what every poll and every eighth poll read of the
// radio's front panel, and the operations that change it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/yaesu.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;

// The largest value that fits the nine digits of a VFO frequency frame. Both split operations
// check against it before they format, because {:09} pads but does not cut: 1'000'000'000 would
// make a frame of ten digits.
constexpr std::int64_t kMaxCATHz = 999'999'999;
// After a setting is written the radio needs a moment before it reports the
// new value.
constexpr auto kSettleDelay = 30ms;
// Meters hold a peak this long before they start to fall.
constexpr auto kPeakHold = 1500ms;
// The settings are read on the first poll and then on every eighth one.
constexpr int kSettingsEvery = 8;
// Enough meter dumps in the CAT log to calibrate a model; more would flood it.
constexpr int kMaxMeterDumps = 40;

// The power meter against watts; one curve serves every model.
constexpr std::array<std::pair<int, double>, 4> kPowerCurve = {{{0, 0}, {62, 10}, {155, 50}, {207, 100}}};

// The index is the band code that goes out in the BS command, so the order is part of the
// protocol: "20m" is at 5 and becomes BS05. A band put in the middle would shift the codes behind
// it.
const std::array<std::string_view, 11> kBands = {"160m", "80m", "60m", "40m", "30m", "20m",
                                                 "17m",  "15m", "12m", "10m", "6m"};

}  // namespace

// Integer division cuts off the fraction: 127 gives 12700 / 255 = 49, and 254 gives 99. Only a raw
// value of 255 or more reads as 100.
int yaesuPercentFromRaw(int v) {
  if (v <= 0) return 0;
  if (v >= 255) return 100;
  return v * 100 / 255;
}

// Clamps first, then cuts the fraction. A round trip can lose a point: 50 % goes out as 127, which
// yaesuPercentFromRaw turns back into 49.
int yaesuRawFromPercent(int p) { return std::clamp(p, 0, 100) * 255 / 100; }

// Straight lines between the points of kPowerCurve. A raw 181 lies between 155 and 207: 50 + 50 *
// 26 / 52 = 75 W. Anything below 1 is 0 W.
double yaesuWatts(int v) {
  if (v < 1) return 0;
  // Starts at 1 so that the point before it exists. The points must stay in rising order, since
  // the first one not below v picks the segment.
  for (std::size_t i = 1; i < kPowerCurve.size(); ++i) {
    const auto [m1, w1] = kPowerCurve[i];
    if (v <= m1) {
      const auto [m0, w0] = kPowerCurve[i - 1];
      return w0 + (w1 - w0) * (v - m0) / (m1 - m0);
    }
  }
  // Beyond the last point, extend the last segment.
  const auto [m0, w0] = kPowerCurve[kPowerCurve.size() - 2];
  const auto [m1, w1] = kPowerCurve.back();
  // A raw 255 is 48 past the last point: 100 + 50 / 52 * 48, about 146 W.
  return w1 + (w1 - w0) / (m1 - m0) * (v - m1);
}

// Case and surrounding spaces do not matter. The error quotes the name as the caller gave it.
Result<int> yaesuBandCode(std::string_view band) {
  const std::string b = ToLowerASCII(TrimSpace(band));
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    if (kBands[i] == b) return static_cast<int>(i);
  }
  return Failf("yaesu: no band code for {}", Quote(band));
}

// Returns a character, not a number, because the upper data mode is 'C'. Several spellings share a
// code, but the sideband must be named: plain "CW" is refused.
Result<char> yaesuRawModeDigit(std::string_view mode) {
  static constexpr std::pair<std::string_view, char> kRaw[] = {
      {"LSB", '1'},    {"USB", '2'},    {"CW-U", '3'},   {"CWU", '3'},    {"FM", '4'},     {"AM", '5'},
      {"RTTY-L", '6'}, {"RTTYL", '6'},  {"CW-L", '7'},   {"CWL", '7'},    {"DATA-L", '8'}, {"DATAL", '8'},
      {"DIGI-L", '8'}, {"RTTY-U", '9'}, {"RTTYU", '9'},  {"DATA-U", 'C'}, {"DATAU", 'C'},  {"DIGI-U", 'C'},
  };
  const std::string m = ToUpperASCII(TrimSpace(mode));
  for (const auto& [name, c] : kRaw) {
    if (name == m) return c;
  }
  return Failf("yaesu: unknown rig mode {}", Quote(mode));
}

std::string yaesuSplitCommand(std::string_view splitCmd, std::string_view vfo, bool on) {
  if (splitCmd == "ST") return on ? "ST1;" : "ST0;";
  // FT names the transmitting VFO (1 = B): on transmits on the other VFO,
  // off on the current one.
  const bool onB = !vfo.empty() && (vfo[0] == 'B' || vfo[0] == 'b');
  const bool txB = on ? !onB : onB;
  return fmt::format("{}{};", splitCmd, txB ? 1 : 0);
}

// An unknown code gives an empty name, and writeTXState then leaves "agc" out of the JSON.
std::string yaesuAGCName(int code) {
  switch (code) {
    case 0: return "OFF";
    case 1: return "FAST";
    case 2: return "MID";
    case 3: return "SLOW";
    case 4: return "AUTO";
    default: return "";
  }
}

// Never fails: a name it does not know, the empty one included, selects AUTO.
int yaesuAGCCode(std::string_view name) {
  const std::string n = ToUpperASCII(TrimSpace(name));
  if (n == "OFF") return 0;
  if (n == "FAST") return 1;
  if (n == "MID" || n == "MEDIUM") return 2;
  if (n == "SLOW") return 3;
  return 4;  // auto
}

// Returns the value to show for a new reading. A reading equal to the peak also renews the hold,
// so a steady signal never starts to fall.
int meterPeak::update(int v, std::chrono::steady_clock::time_point now) {
  if (v >= val) {
    val = v;
    at = now;
    return val;
  }
  if (now - at < kPeakHold) return val;
  // Fall by a quarter of the gap, at least 1, never below the new value; the
  // time of the peak stays, so the fall goes on every update.
  const int step = std::max(1, (val - v) / 4);
  val = std::max(v, val - step);
  return val;
}

// Sends a query and returns the number after the prefix, or nothing. Callers overwrite their field
// only when there is a number, so a failed or garbled reply keeps the last value. A command the
// radio rejects is remembered and answered with nothing from then on, without using the line;
// other errors are tried again next time.
std::optional<int> Yaesu::askNum(const std::string& command, std::string_view prefix, std::size_t digits) {
  if (unsupported_.contains(command)) return std::nullopt;
  auto reply = ask(command);
  if (!reply) {
    if (isYaesuUnsupported(reply.error())) {
      unsupported_.insert(command);
      Printf("yaesu: this rig does not support {} — not asking again", Quote(command));
    }
    return std::nullopt;
  }
  // Both the prefix and the length are checked before the field is cut out, so a short reply lands
  // in the log below. Characters after the wanted digits are ignored.
  if (reply->starts_with(prefix) && reply->size() >= prefix.size() + digits) {
    std::string_view field = std::string_view(*reply).substr(prefix.size(), digits);
    int v = 0;
    // std::from_chars alone would accept a leading minus sign, so each character is checked as
    // well.
    const bool allDigits = std::all_of(field.begin(), field.end(), IsDigitASCII);
    if (auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        allDigits && ec == std::errc{} && end == field.data() + field.size()) {
      return v;
    }
  }
  Printf("yaesu: unexpected reply {} to {}", QuotePeer(*reply), Quote(command));
  return std::nullopt;
}

// The part of a poll that fills panel_. TX is asked first, because its answer decides whether the
// meters are read or set to zero. While split is on, freqHz is taken as the transmit frequency;
// otherwise the split frequency is 0.
void Yaesu::readPanel(const std::string& mode, bool split, std::int64_t freqHz) {
  panel_.Mode = mode;
  panel_.Split = split;
  panel_.SplitTXHz = split ? freqHz : 0;

  // The state is the character after "TX". If the query fails or the reply is too short, the
  // previous state stands and still decides the branch below.
  if (auto tx = ask("TX;"); tx && tx->size() > 2) panel_.Transmitting = (*tx)[2] != '0';
  if (auto sm = askNum("SM0;", "SM0", 3)) panel_.SMeter = yaesuPercentFromRaw(*sm);

  if (panel_.Transmitting) {
    readMeters();
  } else {
    panel_.PowerMeter = 0;
    panel_.SWRMeter = 0;
    panel_.SWR = 0;
    panel_.PowerW = 0;
    // Without this the next transmission could begin with the held peak of the last one.
    powerPeak_.clear();
    powerWPeak_.clear();
    swrPeak_.clear();
  }

  // The first poll reads the settings because panelLoaded_ is false. The next seven count to 7 and
  // return; the ninth reaches 8 and reads again.
  ++panelCycle_;
  if (panelLoaded_ && panelCycle_ < kSettingsEvery) return;
  panelCycle_ = 0;
  panelLoaded_ = true;
  readPanelSettings();
}

// Reads power and SWR into panel_ through the peak holders. On the first poll it runs before the
// settings are read, so the dump then shows the power setting panel_ started with.
void Yaesu::readMeters() {
  if (metersLogged_ < kMaxMeterDumps) {
    // What the six meter channels read at a known power setting; two such
    // lines at different settings calibrate a new model's power curve.
    ++metersLogged_;
    std::string dump;
    for (int ch = 1; ch <= 6; ++ch) {
      auto v = askNum(fmt::format("RM{};", ch), fmt::format("RM{}", ch), 3);
      if (!dump.empty()) dump += ' ';
      // A channel without a usable answer is shown as "-", so that it cannot be taken for a
      // reading of 0.
      dump += v ? fmt::format("RM{}={}", ch, *v) : fmt::format("RM{}=-", ch);
    }
    Printf("yaesu: meters at PC={}W: {} (compare two different power settings)", panel_.RFPower, dump);
  }
  // One time for all the peaks of this poll, so that they hold and fall in step.
  const auto now = clock_.now();
  if (auto pwr = askNum("RM5;", "RM5", 3)) {
    panel_.PowerMeter = powerPeak_.update(yaesuPercentFromRaw(*pwr), now);
    // The 0.5 rounds to whole watts: a raw 200 is 93.27 W and shows as 93.
    panel_.PowerW = powerWPeak_.update(static_cast<int>(yaesuWatts(*pwr) + 0.5), now);
  }
  if (auto swr = askNum("RM6;", "RM6", 3)) {
    panel_.SWRMeter = swrPeak_.update(yaesuPercentFromRaw(*swr), now);
    // A reading of 0 leaves the last SWR standing, although the bar in SWRMeter goes on falling.
    if (*swr > 0) {
      const double r = *swr / 255.0;
      // The raw value over 255 is used as the reflection coefficient: 130 gives r = 0.51 and an
      // SWR of 3.08. At 255 the divisor would be 0 and above it negative; the test at 0.98 catches
      // both, and the rest is capped at 9.9.
      panel_.SWR = r >= 0.98 ? 9.9 : std::min(9.9, (1 + r) / (1 - r));
    }
  }
}

// Each field stands alone: a query without a usable answer leaves just that field as it was. The
// digit count passed to askNum must match the width of the reply.
void Yaesu::readPanelSettings() {
  auto p = &panel_;
  if (auto v = askNum("PC;", "PC", 3)) p->RFPower = *v;
  if (auto v = askNum("MG;", "MG", 3)) p->MicGain = yaesuPercentFromRaw(*v);
  if (auto v = askNum("AG0;", "AG0", 3)) p->AFGain = yaesuPercentFromRaw(*v);
  if (auto v = askNum("RG0;", "RG0", 3)) p->RFGain = yaesuPercentFromRaw(*v);
  if (auto v = askNum("SQ0;", "SQ0", 3)) p->Squelch = yaesuPercentFromRaw(*v);
  if (auto v = askNum("GT0;", "GT0", 1)) p->AGC = yaesuAGCName(*v);
  if (auto v = askNum("PA0;", "PA0", 1)) p->Preamp = *v;
  // Codes 1 to 3 are steps of 6 dB, so 2 reads as 12 dB. Any other code counts as no attenuation.
  if (auto v = askNum("RA0;", "RA0", 1)) p->Att = *v >= 1 && *v <= 3 ? *v * 6 : 0;
  if (auto v = askNum("NB0;", "NB0", 1)) p->NB = *v != 0;
  if (auto v = askNum("NR0;", "NR0", 1)) p->NR = *v != 0;
  if (auto v = askNum("RL0;", "RL0", 2)) p->NRLevel = *v;
  if (auto v = askNum("NA0;", "NA0", 1)) p->Narrow = *v != 0;
  if (auto v = askNum("VX;", "VX", 1)) p->VOX = *v != 0;
  if (auto v = askNum("KS;", "KS", 3)) p->KeySpeed = *v;
  if (auto v = askNum("BI;", "BI", 1)) p->BreakIn = *v != 0;
}

// Writes a setting, waits, and reads all the settings back, so panel_ shows what the radio
// reports, not what was asked for. The lock is held through the pause, so other operations wait.
// It takes mu_ itself: callers must have released it.
Status Yaesu::setAndRefresh(const std::string& command) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  if (auto w = write(command); !w) return w;
  clock_.sleep(kSettleDelay);
  readPanelSettings();
  return {};
}

// For commands whose effect is in none of the settings, so there is nothing to wait for or read
// back.
Status Yaesu::writeOnly(std::string_view command) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  return write(command);
}

// Returns a copy made under the lock. After a disconnect the last values remain, and Available
// tells that they are no longer live.
YaesuTXState Yaesu::YaesuState() {
  std::lock_guard lock(mu_);
  YaesuTXState s = panel_;
  s.Available = port_ != nullptr;
  s.Model = model_;
  return s;
}

// Reads the settings at once without touching the poll count. It succeeds even if single queries
// got no usable answer.
Status Yaesu::RefreshYaesu() {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  readPanelSettings();
  return {};
}

// The limits keep the number at three digits: 3 W is sent as PC005, 150 W as PC100.
Status Yaesu::SetYaesuPower(int watts) { return setAndRefresh(fmt::format("PC{:03};", std::clamp(watts, 5, 100))); }
Status Yaesu::SetYaesuMicGain(int p) { return setAndRefresh(fmt::format("MG{:03};", yaesuRawFromPercent(p))); }
Status Yaesu::SetYaesuAFGain(int p) { return setAndRefresh(fmt::format("AG0{:03};", yaesuRawFromPercent(p))); }
Status Yaesu::SetYaesuRFGain(int p) { return setAndRefresh(fmt::format("RG0{:03};", yaesuRawFromPercent(p))); }
Status Yaesu::SetYaesuSquelch(int p) { return setAndRefresh(fmt::format("SQ0{:03};", yaesuRawFromPercent(p))); }
Status Yaesu::SetYaesuAGC(const std::string& name) { return setAndRefresh(fmt::format("GT0{};", yaesuAGCCode(name))); }
Status Yaesu::SetYaesuPreamp(int level) { return setAndRefresh(fmt::format("PA0{};", std::clamp(level, 0, 2))); }

// Rounds down to the nearest step: 10 dB sets 6, 30 dB sets 18, and anything under 6 switches the
// attenuator off.
Status Yaesu::SetYaesuAtt(int db) {
  const int code = db >= 18 ? 3 : db >= 12 ? 2 : db >= 6 ? 1 : 0;
  return setAndRefresh(fmt::format("RA0{};", code));
}

Status Yaesu::SetYaesuNB(bool on) { return setAndRefresh(on ? "NB01;" : "NB00;"); }
Status Yaesu::SetYaesuNR(bool on) { return setAndRefresh(on ? "NR01;" : "NR00;"); }
// The lowest level is 1, so a 0 is sent as RL001; switching noise reduction off is left to
// SetYaesuNR.
Status Yaesu::SetYaesuNRLevel(int level) { return setAndRefresh(fmt::format("RL0{:02};", std::clamp(level, 1, 15))); }
Status Yaesu::SetYaesuNarrow(bool on) { return setAndRefresh(on ? "NA01;" : "NA00;"); }
Status Yaesu::SetYaesuVOX(bool on) { return setAndRefresh(on ? "VX1;" : "VX0;"); }
Status Yaesu::SetYaesuKeySpeed(int wpm) { return setAndRefresh(fmt::format("KS{:03};", std::clamp(wpm, 4, 60))); }
Status Yaesu::SetYaesuBreakIn(bool on) { return setAndRefresh(on ? "BI1;" : "BI0;"); }

// The name is checked before the connection, so an unknown band gives its own error even when
// disconnected.
Status Yaesu::SetYaesuBand(const std::string& band) {
  auto code = yaesuBandCode(band);
  if (!code) return std::unexpected(code.error());
  return setAndRefresh(fmt::format("BS{:02};", *code));
}

Status Yaesu::SetYaesuModeRaw(const std::string& mode) {
  auto c = yaesuRawModeDigit(mode);
  if (!c) return std::unexpected(c.error());
  std::string suffix;
  {
    // The lock covers only the look at the VFO state and ends with the block, because
    // setAndRefresh locks mu_ again.
    std::lock_guard lock(mu_);
    suffix = modeVFOSuffix();
  }
  return setAndRefresh(fmt::format("MD{}{};", suffix, *c));
}

// Switching on also chooses a transmit frequency, from an offset that depends on the mode.
// Switching off sends only the split command and leaves the other VFO's frequency alone;
// panel_.Split follows at the next poll.
Status Yaesu::SetYaesuSplit(bool on) {
  if (on) {
    std::int64_t offset = 5000;
    {
      std::lock_guard lock(mu_);
      // The narrow modes want a split of 1 kHz; phone 5 kHz.
      const std::string raw = ToUpperASCII(panel_.RawMode);
      if (raw.starts_with("CW") || raw.starts_with("RTTY") || raw.starts_with("DATA")) offset = 1000;
    }
    return SetYaesuSplitOffset(offset);
  }
  std::string cmd, vfo;
  {
    std::lock_guard lock(mu_);
    cmd = splitCmd_;
    vfo = curVFO_;
  }
  if (cmd.empty()) return Fail("yaesu: this rig answered neither ST; nor FT; — split cannot be set");
  return setAndRefresh(yaesuSplitCommand(cmd, vfo, false));
}

Status Yaesu::SetYaesuSplitOffset(std::int64_t offsetHz) {
  std::lock_guard lock(mu_);
  return splitWithOffsetLocked(offsetHz);
}

// Sets the transmit frequency without switching split. The frequency goes to the VFO that is not
// receiving: FA when receiving on B, otherwise FB.
Status Yaesu::SetSplitTX(std::int64_t hz) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("yaesu: not connected");
  if (hz <= 0 || hz > kMaxCATHz) return Failf("yaesu: split frequency {} out of the CAT range", hz);
  if (auto w = write(fmt::format("{}{:09};", curVFO_ == "B" ? "FA" : "FB", hz)); !w) return w;
  // With split off the field stays 0, as readPanel sets it.
  if (panel_.Split) panel_.SplitTXHz = hz;
  return {};
}

// The caller must hold mu_. The frequency is written before the split command, so split does not
// come on over the other VFO's old frequency.
Status Yaesu::splitWithOffsetLocked(std::int64_t offsetHz) {
  if (!port_) return Fail("yaesu: not connected");
  const std::int64_t rx = curRXFreq_;
  if (rx <= 0) return Fail("yaesu: no receive frequency read yet");
  // The offset comes from the page: an absurd one must be refused, not
  // wrapped around into a plausible frequency.
  std::int64_t tx = 0;
  if (__builtin_add_overflow(rx, offsetHz, &tx)) {
    // On overflow tx holds the wrapped sum. The limit takes its place, which fails the range check
    // below and gives the error a number of the right sign.
    tx = offsetHz > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  if (tx <= 0 || tx > kMaxCATHz) return Failf("yaesu: split frequency {} out of the CAT range", tx);
  if (auto w = write(fmt::format("{}{:09};", curVFO_ == "B" ? "FA" : "FB", tx)); !w) return w;
  // Checked only after the write: on a radio without a split command the other VFO is tuned all
  // the same, and the caller is told that split itself is not set.
  if (splitCmd_.empty()) return Fail("yaesu: this rig answered neither ST; nor FT; — split cannot be set");
  clock_.sleep(kSettleDelay);
  if (auto w = write(yaesuSplitCommand(splitCmd_, curVFO_, true)); !w) return w;
  // Set directly, with no re-read of the settings; the next poll overwrites both fields through
  // readPanel.
  panel_.Split = true;
  panel_.SplitTXHz = tx;
  return {};
}

Status Yaesu::TuneYaesuATU() { return writeOnly("AC002;"); }
Status Yaesu::YaesuZeroIn() { return writeOnly("ZI;"); }

// One body for both JSON types. Names that are empty are left out, while numbers and flags are
// written even when 0 or false, so a reader can count on them.
template <class J>
static void writeTXState(J& j, const YaesuTXState& s) {
  j = J::object();
  j["available"] = s.Available;
  if (!s.Model.empty()) j["model"] = s.Model;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  if (!s.RawMode.empty()) j["raw_mode"] = s.RawMode;
  j["transmitting"] = s.Transmitting;
  j["split"] = s.Split;
  j["split_tx_hz"] = s.SplitTXHz;
  j["s_meter"] = s.SMeter;
  j["power_meter"] = s.PowerMeter;
  j["swr_meter"] = s.SWRMeter;
  j["rf_power"] = s.RFPower;
  j["mic_gain"] = s.MicGain;
  j["af_gain"] = s.AFGain;
  j["rf_gain"] = s.RFGain;
  j["squelch"] = s.Squelch;
  if (!s.AGC.empty()) j["agc"] = s.AGC;
  j["preamp"] = s.Preamp;
  j["att"] = s.Att;
  j["nb"] = s.NB;
  j["nr"] = s.NR;
  j["nr_level"] = s.NRLevel;
  j["narrow"] = s.Narrow;
  j["swr"] = s.SWR;
  j["power_w"] = s.PowerW;
  j["vox"] = s.VOX;
  j["key_speed"] = s.KeySpeed;
  j["break_in"] = s.BreakIn;
}

void to_json(nlohmann::json& j, const YaesuTXState& s) { writeTXState(j, s); }
void to_json(nlohmann::ordered_json& j, const YaesuTXState& s) { writeTXState(j, s); }

}  // namespace karvex::cat
