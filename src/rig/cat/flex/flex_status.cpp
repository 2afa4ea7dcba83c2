// The FlexRadio status lines: what each object's status changes in the
// model, and the value rules they share.
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex.h"

namespace karvex::cat {

namespace flex {

namespace {

// Applies the radio's status lines to the driver's model. handleStatus splits a body into words
// and passes it to a handler chosen by the first word; slice, transmit and cwx words go through
// tables from key to setter, while the other handlers interpret their words themselves. A status
// is a partial update: fields it does not mention keep their values, and a malformed number leaves
// the old one in place. The model is changed under mu_, and handlers that answer with a command
// send it after releasing the lock. This limit caps how much of a peer's text LogText puts into
// one log line.
constexpr std::size_t kLogTextBytes = 2048;

// Only the exact text "1" is true; "0", an empty value and words such as "true" all give false.
bool Flag(std::string_view v) { return v == "1"; }

// std::from_chars refuses a leading plus, so one is dropped here: "+5" becomes "5". "+-5" is left
// whole so that it fails to parse instead of turning into -5, and so is a lone "+".
std::string_view WithoutPlus(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

}  // namespace

std::string LogText(std::string_view s) { return QuotePeer(s, kLogTextBytes); }

// Splits at the first '=', so "a=b=c" gives "a" and "b=c", and "key=" gives an empty value.
// Without '=' or with nothing before it the result is false and key and value still hold the
// previous word's text, so check the result first.
bool SplitKV(std::string_view word, std::string& key, std::string& value) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  key.assign(word.substr(0, eq));
  value.assign(word.substr(eq + 1));
  return true;
}

// Pieces are trimmed and empty ones dropped: "ANT1, ANT2,," gives two names, and an empty text
// gives an empty list.
std::vector<std::string> SplitCSV(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    auto comma = s.find(',');
    // After the last comma, find returns npos and substr then takes the whole rest, so the final
    // piece needs no case of its own.
    std::string_view piece = TrimSpace(s.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// The whole text must be one decimal number within int: "12x", "1.5", "0x10", an empty text and
// "2147483648" all give nothing.
std::optional<int> ParseInt(std::string_view s) {
  s = WithoutPlus(TrimSpace(s));
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Exponents are accepted, and so are "inf" and "nan", so a caller that needs a finite number has
// to check the result itself, as AtoiDefault and ParseMHz do.
double ParseFloatDefault(std::string_view s, double def) {
  s = WithoutPlus(TrimSpace(s));
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return def;
  return v;
}

// Reads an integer, or else a decimal number cut towards zero: "40.0" gives 40, "-2.7" gives -2,
// "1e2" gives 100. The table setters pass the field's present value as def, so an unreadable value
// changes nothing.
int AtoiDefault(std::string_view s, int def) {
  if (auto v = ParseInt(s)) return *v;
  // NaN marks a failed parse, since any ordinary number could be a real value; the isfinite test
  // then refuses it together with "inf" and "nan" from the text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double d = ParseFloatDefault(s, nan);
  if (!std::isfinite(d)) return def;
  d = std::trunc(d);
  // The range is checked before the cast because converting a double outside int's range is
  // undefined behaviour.
  if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return def;
  return static_cast<int>(d);
}

// Converts a frequency in MHz to whole Hz: "14.074" has the whole part 14 and the fraction 074,
// padded to 074000, which makes 14,074,000.
std::optional<std::int64_t> ParseMHz(std::string_view s) {
  s = WithoutPlus(TrimSpace(s));
  // Decimal digits are read exactly, so 7.0000005 MHz is 7,000,001 Hz
  // rather than whatever the nearest binary fraction rounds to.
  bool neg = !s.empty() && s.front() == '-';
  // The sign is taken off first and put back at the end, so rounding goes away from zero on both
  // sides.
  std::string_view d = neg ? s.substr(1) : s;
  auto dot = d.find('.');
  std::string_view whole = d.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : d.substr(dot + 1);
  auto digits = [](std::string_view t) {
    for (char c : t)
      if (!IsDigitASCII(c)) return false;
    return true;
  };
  // Nine whole digits and six decimals stay below 10^15, so the sum cannot overflow 64 bits. A
  // text such as ".5" or "1.4074e1" fails this test and goes to the floating-point path below.
  if (!whole.empty() && whole.size() <= 9 && digits(whole) && digits(frac)) {
    std::int64_t hz = 0;
    for (char c : whole) hz = hz * 10 + (c - '0');
    // Exactly six decimals are taken, with zeros for missing ones: "7.1" gives 7,100,000 and "7."
    // gives 7,000,000.
    for (int i = 0; i < 6; ++i) hz = hz * 10 + (i < static_cast<int>(frac.size()) ? frac[i] - '0' : 0);
    // The seventh decimal alone decides the rounding, and a carry runs through by itself:
    // 7.9999995 becomes 8,000,000.
    if (frac.size() > 6 && frac[6] >= '5') ++hz;
    return neg ? -hz : hz;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double mhz = ParseFloatDefault(s, nan);
  // The bound of 9e6 MHz, or 9e12 Hz, keeps the product well inside what llround can return.
  if (!std::isfinite(mhz) || std::fabs(mhz) > 9e6) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(mhz * 1e6));
}

// Looks for "spot <digits> triggered" anywhere in the line, so text before it does not matter:
// "spot 5 triggered" gives 5 and "spot 5 removed" gives nothing.
std::optional<int> FindSpotTrigger(std::string_view line) {
  constexpr std::string_view kSpot = "spot ";
  constexpr std::string_view kTriggered = " triggered";
  // A candidate that fails does not end the search; it resumes one character further on, so a
  // later match in the same line is still found.
  for (std::size_t at = line.find(kSpot); at != std::string_view::npos; at = line.find(kSpot, at + 1)) {
    std::size_t i = at + kSpot.size();
    std::size_t start = i;
    while (i < line.size() && IsDigitASCII(line[i])) ++i;
    // At least one digit is required. Only the start of what follows is compared, so text after
    // "triggered" is allowed.
    if (i == start || line.substr(i, kTriggered.size()) != kTriggered) continue;
    if (auto n = ParseInt(line.substr(start, i - start))) return n;
  }
  return std::nullopt;
}

}  // namespace flex

namespace {

using SliceSetter = void (*)(flex::Slice&, const std::string&);

// The lambdas capture nothing, which lets them convert to the plain function pointers held in the
// table.
#define FLAG(field) [](flex::Slice& s, const std::string& v) { s.field = flex::Flag(v); }
#define NUM(field) [](flex::Slice& s, const std::string& v) { s.field = flex::AtoiDefault(v, s.field); }
#define TEXT(field) [](flex::Slice& s, const std::string& v) { s.field = v; }
// Any of these keys marks the slice as dspV4, even when its value cannot be read, because the
// key's presence is what counts.
#define V4(body) [](flex::Slice& s, const std::string& v) { s.dspV4 = true; body; }

// Built once on first use and only read afterwards. The string_view keys point at literals, so
// they stay valid. Where two keys share a field, such as mute and audio_mute, the later word of a
// status wins.
const std::unordered_map<std::string_view, SliceSetter>& SliceKeys() {
  static const std::unordered_map<std::string_view, SliceSetter> keys = {
      {"RF_frequency",
       [](flex::Slice& s, const std::string& v) {
         if (auto hz = flex::ParseMHz(v)) s.freqHz = *hz;
       }},
      {"mode", TEXT(mode)},
      {"active", FLAG(active)},
      {"tx", FLAG(tx)},
      {"in_use", FLAG(inUse)},
      {"agc_mode", TEXT(agcMode)},
      {"agc_threshold", NUM(agcThreshold)},
      {"audio_level", NUM(audioLevel)},
      {"mute", FLAG(mute)},
      {"audio_mute", FLAG(mute)},
      {"nb", FLAG(nb)},
      {"nb_level", NUM(nbLevel)},
      {"nr", FLAG(nr)},
      {"nr_level", NUM(nrLevel)},
      {"anf", FLAG(anf)},
      {"anf_level", NUM(anfLevel)},
      {"apf", FLAG(apf)},
      {"apf_level", NUM(apfLevel)},
      {"wnb", FLAG(wnb)},
      {"wnb_level", NUM(wnbLevel)},
      {"lms_nr", V4(s.lmsNR = flex::Flag(v))},
      {"lms_nr_level", V4(s.lmsNRLevel = flex::AtoiDefault(v, s.lmsNRLevel))},
      {"lms_anf", V4(s.lmsANF = flex::Flag(v))},
      {"lms_anf_level", V4(s.lmsANFLevel = flex::AtoiDefault(v, s.lmsANFLevel))},
      {"speex_nr", V4(s.speexNR = flex::Flag(v))},
      {"speex_nr_level", V4(s.speexNRLevel = flex::AtoiDefault(v, s.speexNRLevel))},
      {"rnnoise", V4(s.rnnoise = flex::Flag(v))},
      {"anft", V4(s.anft = flex::Flag(v))},
      {"nrf", V4(s.nrf = flex::Flag(v))},
      {"nrf_level", V4(s.nrfLevel = flex::AtoiDefault(v, s.nrfLevel))},
      {"dax", NUM(daxCh)},
      {"rit_on", FLAG(rit)},
      {"rit_freq", NUM(ritFreq)},
      {"xit_on", FLAG(xit)},
      {"xit_freq", NUM(xitFreq)},
      {"filter_lo", NUM(filterLo)},
      {"filter_hi", NUM(filterHi)},
      {"rxant", TEXT(rxAnt)},
      {"txant", TEXT(txAnt)},
      {"ant_list", [](flex::Slice& s, const std::string& v) { s.antList = flex::SplitCSV(v); }},
      {"tx_ant_list", [](flex::Slice& s, const std::string& v) { s.txAntList = flex::SplitCSV(v); }},
  };
  return keys;
}

#undef FLAG
#undef NUM
#undef TEXT
#undef V4

using TXSetter = void (*)(flex::TX&, const std::string&);

#define FLAG(field) [](flex::TX& t, const std::string& v) { t.field = flex::Flag(v); }
#define NUM(field) [](flex::TX& t, const std::string& v) { t.field = flex::AtoiDefault(v, t.field); }

// Several spellings lead to one field, for example wpm, speed and cw_wpm to cwSpeed. Here dax is a
// flag, whereas the slice key of the same name is a number.
const std::unordered_map<std::string_view, TXSetter>& TransmitKeys() {
  static const std::unordered_map<std::string_view, TXSetter> keys = {
      {"rfpower", NUM(rfPower)},
      {"tunepower", NUM(tunePower)},
      {"tune", FLAG(tune)},
      {"vox_enable", FLAG(voxEnable)},
      {"vox_level", NUM(voxLevel)},
      {"vox_delay", NUM(voxDelay)},
      {"speech_processor_enable", FLAG(procEnable)},
      {"speech_processor_level", NUM(procLevel)},
      {"mon", FLAG(mon)},
      {"sb_monitor", FLAG(mon)},
      {"mon_gain_sb", NUM(monLevel)},
      {"mon_gain_cw", NUM(cwMonLevel)},
      {"miclevel", NUM(micLevel)},
      {"mic_level", NUM(micLevel)},
      {"lo", NUM(filterLow)},
      {"filter_low", NUM(filterLow)},
      {"hi", NUM(filterHigh)},
      {"filter_high", NUM(filterHigh)},
      {"dax", FLAG(dax)},
      {"wpm", NUM(cwSpeed)},
      {"speed", NUM(cwSpeed)},
      {"cw_wpm", NUM(cwSpeed)},
      {"cw_speed", NUM(cwSpeed)},
      {"cwl_speed", NUM(cwSpeed)},
      {"pitch", NUM(cwPitch)},
      {"cw_pitch", NUM(cwPitch)},
      {"cwl_pitch", NUM(cwPitch)},
      {"delay", NUM(cwBreakInDelay)},
      {"cwl_delay", NUM(cwBreakInDelay)},
      {"break_in_delay", NUM(cwBreakInDelay)},
      {"cw_break_in_delay", NUM(cwBreakInDelay)},
      {"sidetone", FLAG(cwSidetone)},
      {"cw_sidetone", FLAG(cwSidetone)},
  };
  return keys;
}

// These setters write the same TX fields as the transmit table, so CW speed, pitch and delay have
// one home whichever status reports them.
const std::unordered_map<std::string_view, TXSetter>& CWXKeys() {
  static const std::unordered_map<std::string_view, TXSetter> keys = {
      {"wpm", NUM(cwSpeed)},
      {"speed", NUM(cwSpeed)},
      {"cw_speed", NUM(cwSpeed)},
      {"pitch", NUM(cwPitch)},
      {"cw_pitch", NUM(cwPitch)},
      {"delay", NUM(cwBreakInDelay)},
      {"break_in_delay", NUM(cwBreakInDelay)},
      {"cw_break_in_delay", NUM(cwBreakInDelay)},
  };
  return keys;
}

#undef FLAG
#undef NUM

// Expects upper-case text, so callers convert first. Receiving or idle counts as operating just as
// transmitting does; a state in neither list keeps the current value rather than guessing.
bool AmpOperateState(std::string_view upper, bool current) {
  for (std::string_view on : {"RX", "TX", "IDLE", "KEYED", "OPERATE", "RECEIVE", "TRANSMIT", "OPERATING"}) {
    if (upper == on) return true;
  }
  for (std::string_view off : {"OFF", "STANDBY", "POWERED_OFF", "DISCONNECTED"}) {
    if (upper == off) return false;
  }
  return current;
}

}  // namespace

// The words are views into body, so body has to stay alive until the handler returns. An empty
// body or an unknown object is ignored.
void Flex::handleStatus(std::string_view body) {
  const std::vector<std::string_view> words = SplitSpaceASCII(body);
  if (words.empty()) return;
  const std::string_view object = words[0];
  if (object == "slice") {
    statusSlice(words, body);
  } else if (object == "radio") {
    std::lock_guard lock(mu_);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with("model=")) model_ = std::string(words[i].substr(6));
    }
  } else if (object == "transmit") {
    statusTransmit(words, body);
  } else if (object == "client") {
    statusClient(words, body);
  } else if (object == "cwx") {
    statusCWX(words, body);
  } else if (object == "atu") {
    statusATU(words, body);
  } else if (object == "profile") {
    statusProfile(words, body);
  } else if (object == "interlock") {
    statusInterlock(words);
  } else if (object == "amplifier") {
    statusAmplifier(words, body);
  } else if (object == "meter") {
    statusMeter(words, body);
  } else if (object == "spot") {
    statusSpot(words, body);
  }
}

void Flex::statusSlice(const std::vector<std::string_view>& words, std::string_view body) {
  if (words.size() < 2) return;
  Printf("Flex: status {}", flex::LogText(body));
  auto index = flex::ParseInt(words[1]);
  if (!index) return;
  const auto& keys = SliceKeys();
  std::string key, value;
  std::lock_guard lock(mu_);
  // A slice reported with in_use=0 is not erased here; only its inUse flag goes false.
  flex::Slice& s = slices_[*index];
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!flex::SplitKV(words[i], key, value)) continue;
    if (auto it = keys.find(key); it != keys.end()) it->second(s, value);
  }
}

void Flex::statusTransmit(const std::vector<std::string_view>& words, std::string_view body) {
  // Per-band lines are left out before logging, so their values cannot overwrite the current
  // transmit settings.
  if (words.size() >= 2 && words[1] == "band") return;
  if (!txRawLogged_) {
    txRawLogged_ = true;
    Printf("Flex: FIRST transmit status: {}", flex::LogText(body));
  }
  Printf("Flex: status {}", flex::LogText(body));
  const auto& keys = TransmitKeys();
  std::string key, value;
  std::lock_guard lock(mu_);
  // One reading of the clock serves the whole line, so all its keys are judged against the same
  // moment.
  const auto t = now();
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!flex::SplitKV(words[i], key, value)) continue;
    // An echo of an older value must not undo a setting just made here.
    if (auto at = txSetAt_.find(key); at != txSetAt_.end() && t - at->second < kTxHoldOff) continue;
    if (auto it = keys.find(key); it != keys.end()) it->second(tx_, value);
  }
}

// Binds this connection to the first GUI client that reports an id. The line is read to its end
// before deciding, because program, client_id and "disconnected" may come in any order.
void Flex::statusClient(const std::vector<std::string_view>& words, std::string_view body) {
  Printf("Flex: status {}", flex::LogText(body));
  bool leaving = false;
  std::string program, clientID, key, value;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "disconnected") {
      leaving = true;
    } else if (flex::SplitKV(words[i], key, value)) {
      if (key == "program") program = value;
      if (key == "client_id") clientID = value;
    }
  }
  if (clientID.empty() || leaving) return;
  const std::string lower = ToLowerASCII(program);
  const bool gui = lower.find("smartsdr") != std::string::npos || lower.find("maestro") != std::string::npos;
  // A name with "cat" or "dax" in it is refused even if it also holds "smartsdr": "SmartSDR-Win"
  // passes, "SmartSDR-CAT" does not.
  if (!gui || lower.find("cat") != std::string::npos || lower.find("dax") != std::string::npos) return;
  {
    std::lock_guard lock(mu_);
    if (!boundClientID_.empty()) return;
    // The id is stored in the same locked step that finds it empty and before the command goes
    // out, so a further client status cannot cause a second bind.
    boundClientID_ = clientID;
  }
  send("client bind client_id=" + clientID);
  Printf("Flex: bound to GUI client {} (program={})", flex::LogText(clientID), QuotePeer(program));
}

// Pairs start right after the object word, as there is no index. The transmit hold-off is not
// consulted for these keys.
void Flex::statusCWX(const std::vector<std::string_view>& words, std::string_view body) {
  Printf("Flex: status {}", flex::LogText(body));
  const auto& keys = CWXKeys();
  std::string key, value;
  std::lock_guard lock(mu_);
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!flex::SplitKV(words[i], key, value)) continue;
    if (auto it = keys.find(key); it != keys.end()) it->second(tx_, value);
  }
}

void Flex::statusATU(const std::vector<std::string_view>& words, std::string_view body) {
  Printf("Flex: status {}", flex::LogText(body));
  std::string key, value;
  std::lock_guard lock(mu_);
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!flex::SplitKV(words[i], key, value)) continue;
    // The status text is kept as the radio wrote it, without mapping it to known states.
    if (key == "status") tx_.atuStatus = value;
    if (key == "memories_enabled") tx_.atuMemories = flex::Flag(value);
  }
}

// Handles mic profiles only. "profile mic list=Default^My Voice^" gives the two names "Default"
// and "My Voice"; going by words would have cut the second at its blank.
void Flex::statusProfile(const std::vector<std::string_view>& words, std::string_view body) {
  if (words.size() < 2 || words[1] != "mic") return;
  Printf("Flex: profile status: {}", flex::LogText(body));
  // Profile names hold blanks, so these values run to the end of the body.
  std::lock_guard lock(mu_);
  if (auto at = body.find("list="); at != std::string_view::npos) {
    std::vector<std::string> names;
    std::string_view rest = body.substr(at + 5);
    while (true) {
      auto caret = rest.find('^');
      std::string_view piece = TrimSpace(rest.substr(0, caret));
      if (!piece.empty()) names.emplace_back(piece);
      if (caret == std::string_view::npos) break;
      rest.remove_prefix(caret + 1);
    }
    // The new list replaces the old one whole, so a profile missing from it disappears, and an
    // empty list clears them all.
    micProfiles_ = std::move(names);
  }
  // If both tags are present, "current=" wins because it is tried first.
  for (std::string_view tag : {"current=", "selection="}) {
    if (auto at = body.find(tag); at != std::string_view::npos) {
      micProfile_ = Trimmed(body.substr(at + tag.size()));
      break;
    }
  }
}

void Flex::statusInterlock(const std::vector<std::string_view>& words) {
  std::string key, value;
  std::lock_guard lock(mu_);
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (flex::SplitKV(words[i], key, value) && key == "state") {
      // Any state other than TRANSMITTING, in whatever letter case, clears the flag, so
      // "state=READY" ends a transmission in the model.
      tx_.transmitting = ToUpperASCII(value) == "TRANSMITTING";
    }
  }
}

// The caller must hold mu_. The three meter maps are cleared together, so a meter described again
// later counts as new and is subscribed again.
void Flex::dropMetersLocked(const std::function<bool(int, const flex::MeterInfo&)>& which) {
  for (auto it = meterMeta_.begin(); it != meterMeta_.end();) {
    if (which(it->first, it->second)) {
      // The other two maps go first, because it->first belongs to the meterMeta_ entry that is
      // erased last.
      meterVal_.erase(it->first);
      meterSub_.erase(it->first);
      it = meterMeta_.erase(it);
    } else {
      ++it;
    }
  }
}

void Flex::statusAmplifier(const std::vector<std::string_view>& words, std::string_view body) {
  if (words.size() < 2) return;
  Printf("Flex: status {}", flex::LogText(body));
  std::string key, value;
  std::lock_guard lock(mu_);
  // The handle may come by position as the second word; a later handle= on the same line replaces
  // it.
  if (words[1].size() > 1 && words[1].starts_with("0x")) amp_.handle = std::string(words[1]);
  bool removed = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "removed" || words[i] == "in_use=0") {
      // Removal is only noted here and carried out after the loop, so that other keys on the same
      // line cannot fill the cleared amplifier again.
      removed = true;
      continue;
    }
    if (!flex::SplitKV(words[i], key, value)) continue;
    if (key == "mode") {
      amp_.operate = ToUpperASCII(value) == "OPERATE";
    } else if (key == "fault") {
      amp_.fault = value;
    } else if (key == "model") {
      amp_.model = value;
    } else if (key == "handle") {
      amp_.handle = value;
    } else if (key == "operate") {
      amp_.operate = value == "1" || ToUpperASCII(value) == "OPERATE";
    } else if (key == "state") {
      amp_.operate = AmpOperateState(ToUpperASCII(value), amp_.operate);
    }
  }
  if (!removed) return;
  amp_ = {};
  // The amplifier's meters go with it: those whose source contains "AMP" in any letter case.
  dropMetersLocked([](int, const flex::MeterInfo& m) { return ToUpperASCII(m.src).find("AMP") != std::string::npos; });
}

// Either removes meters or takes in descriptions. Descriptions are parsed without the lock, merged
// under it, and the new meters are subscribed once it is released.
void Flex::statusMeter(const std::vector<std::string_view>& words, std::string_view body) {
  if (words.size() < 2) return;
  if (!meterRawLogged_) {
    meterRawLogged_ = true;
    Printf("Flex: meter status raw: {}", flex::LogText(body));
  }
  bool removal = false;
  // All words are checked before any is acted on, since the mark follows the number, as in "meter
  // 7 removed".
  for (std::size_t i = 1; i < words.size(); ++i) removal = removal || words[i] == "removed" || words[i] == "in_use=0";
  if (removal) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 1; i < words.size(); ++i) {
      // Each whole number on the line is taken as a meter to drop; "removed" and "in_use=0" do not
      // parse as numbers and fall through.
      if (auto id = flex::ParseInt(words[i])) {
        meterMeta_.erase(*id);
        meterVal_.erase(*id);
        meterSub_.erase(*id);
      }
    }
    return;
  }

  // The defaults mean "not given": in the merge below, empty texts, a slc of -1 and limits of 0
  // leave the stored values alone.
  struct Described {
    int id = 0;
    std::string src, name, unit;
    int slc = -1;
    double lo = 0, hi = 0;
  };
  std::vector<Described> described;
  std::string key, value;
  for (std::size_t i = 1; i < words.size(); ++i) {
    Described d;
    bool found = false;
    std::string_view word = words[i];
    // One word describes one meter, with its parts separated by '#':
    // "7.nam=LEVEL#7.low=-150#7.hi=10" gives id 7 with a name and two limits.
    while (true) {
      auto hash = word.find('#');
      std::string_view part = word.substr(0, hash);
      if (flex::SplitKV(part, key, value)) {
        auto dot = key.find('.');
        // The key must have a number before its dot: "7.nam" splits into id 7 and field "nam",
        // while "nam" or ".nam" is skipped.
        if (dot != std::string::npos && dot > 0) {
          if (auto id = flex::ParseInt(std::string_view(key).substr(0, dot))) {
            d.id = *id;
            found = true;
            const std::string field = key.substr(dot + 1);
            if (field == "hi") {
              d.hi = flex::ParseFloatDefault(value, d.hi);
            } else if (field == "lo" || field == "low") {
              d.lo = flex::ParseFloatDefault(value, d.lo);
            } else if (field == "num") {
              if (auto n = flex::ParseInt(value)) d.slc = *n;
            } else if (field == "src") {
              d.src = value;
            } else if (field == "nam") {
              d.name = value;
            } else if (field == "unit" || field == "units") {
              d.unit = value;
            }
          }
        }
      }
      if (hash == std::string_view::npos) break;
      word.remove_prefix(hash + 1);
    }
    if (found) described.push_back(std::move(d));
  }

  std::vector<std::pair<int, std::string>> fresh;
  {
    std::lock_guard lock(mu_);
    for (const Described& d : described) {
      // try_emplace leaves an existing entry as it is and reports whether the id is new, so a
      // repeated description updates the meter without subscribing twice.
      auto [it, isNew] = meterMeta_.try_emplace(d.id);
      flex::MeterInfo& m = it->second;
      if (!d.src.empty()) m.src = d.src;
      if (!d.name.empty()) m.name = d.name;
      if (!d.unit.empty()) m.unit = d.unit;
      if (d.slc >= 0) m.slc = d.slc;
      if (d.lo != 0) m.lo = d.lo;
      if (d.hi != 0) m.hi = d.hi;
      if (isNew) fresh.emplace_back(d.id, m.name.empty() ? std::to_string(d.id) : m.name);
    }
  }
  if (fresh.empty()) return;
  std::string names;
  for (const auto& [id, name] : fresh) {
    // subscribeMeter locks mu_ itself, which is why the new ids were gathered first and are
    // handled outside the locked block.
    subscribeMeter(id);
    if (!names.empty()) names += ' ';
    names += name;
  }
  Printf("Flex: subscribed to {} meter(s): {}", fresh.size(), flex::LogText(names));
}

void Flex::subscribeMeter(int id) {
  {
    std::lock_guard lock(mu_);
    if (!conn_ || meterSub_[id]) return;
    // Marked under the lock before sending, so two callers cannot both subscribe the same meter.
    // Without a connection nothing is marked or sent.
    meterSub_[id] = true;
  }
  send(fmt::format("sub meter {}", id));
}

// Only a removal changes anything here. It erases the number's callsign but leaves spotByCall_
// alone, so the next SendSpot for that station still sends "spot remove" with the old number
// before adding the new spot.
void Flex::statusSpot(const std::vector<std::string_view>& words, std::string_view body) {
  if (words.size() < 2) return;
  Printf("Flex: status {}", flex::LogText(body));
  auto index = flex::ParseInt(words[1]);
  if (!index) return;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "removed" || words[i] == "in_use=0") {
      std::lock_guard lock(mu_);
      spotCall_.erase(*index);
      return;
    }
  }
}

}  // namespace karvex::cat
