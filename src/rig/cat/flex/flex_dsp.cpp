// The FlexRadio receive settings of the followed slice, its filters, and the
// radio's CW keyer.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/flex/flex.h"

namespace karvex::cat {

// Turns setting calls into the radio's text commands and keeps the local copy in slices_ and tx_
// in step. Slice settings go through sendSlice, which finds the followed slice under mu_, lets
// apply change its copy, and sends the command once the lock is released. Filters follow the same
// order in sendFilter, while the keyer's speed, pitch, delay and sidetone are stored in tx_ before
// they are sent. Levels and offsets are clamped, and antenna names that could split a command line
// are refused before any state changes.
Status Flex::sendSlice(const std::string& key, const std::string& value,
                       const std::function<void(flex::Slice&)>& apply) {
  // Stays -1 when no slice is followed; it lives outside the lock so the command can be built
  // after mu_ is released.
  int index = -1;
  {
    std::lock_guard lock(mu_);
    SliceRef main = mainSliceLocked();
    if (main.slice) {
      index = main.index;
      if (apply) apply(slices_.at(index));
    }
    // Tested before the missing slice, so a caller with neither link nor slice is told about the
    // link.
    if (!conn_) return Fail("flex: not connected");
  }
  if (index < 0) return Fail("flex: no receive slice");
  return command(fmt::format("slice s {} {}={}", index, key, value));
}

namespace {

std::string Bit(bool on) { return on ? "1" : "0"; }

}  // namespace

// The flag is captured by value and used twice, as 1 or 0 in the command and as a bool in the
// slice copy.
#define FLEX_SWITCH(Op, key, field)                                                          \
  Status Flex::Op(bool on) {                                                                 \
    return sendSlice(key, Bit(on), [on](flex::Slice& s) { s.field = on; });                  \
  }
// Clamps once and uses v for both command and copy, so the two agree: SetNRLevel(150) sends
// nr_level=100 and stores 100.
#define FLEX_LEVEL(Op, key, field, lo, hi)                                                   \
  Status Flex::Op(int level) {                                                               \
    const int v = std::clamp(level, lo, hi);                                                 \
    return sendSlice(key, std::to_string(v), [v](flex::Slice& s) { s.field = v; });          \
  }

// The quoted key is the word sent to the radio, the next argument the member of flex::Slice. They
// are often spelled differently, so a new line needs both right.
FLEX_LEVEL(SetAGCThreshold, "agc_threshold", agcThreshold, 0, 100)
FLEX_LEVEL(SetAudioLevel, "audio_level", audioLevel, 0, 100)
FLEX_SWITCH(SetMute, "audio_mute", mute)
FLEX_SWITCH(SetNB, "nb", nb)
FLEX_LEVEL(SetNBLevel, "nb_level", nbLevel, 0, 100)
FLEX_SWITCH(SetNR, "nr", nr)
FLEX_LEVEL(SetNRLevel, "nr_level", nrLevel, 0, 100)
FLEX_SWITCH(SetANF, "anf", anf)
FLEX_LEVEL(SetANFLevel, "anf_level", anfLevel, 0, 100)
FLEX_SWITCH(SetRIT, "rit_on", rit)
FLEX_LEVEL(SetRITFreq, "rit_freq", ritFreq, -99999, 99999)
FLEX_SWITCH(SetXIT, "xit_on", xit)
FLEX_LEVEL(SetXITFreq, "xit_freq", xitFreq, -99999, 99999)
FLEX_SWITCH(SetAPF, "apf", apf)
FLEX_LEVEL(SetAPFLevel, "apf_level", apfLevel, 0, 100)
FLEX_SWITCH(SetLMSNR, "lms_nr", lmsNR)
FLEX_LEVEL(SetLMSNRLevel, "lms_nr_level", lmsNRLevel, 0, 100)
FLEX_SWITCH(SetLMSANF, "lms_anf", lmsANF)
FLEX_LEVEL(SetLMSANFLevel, "lms_anf_level", lmsANFLevel, 0, 100)
FLEX_SWITCH(SetSpeexNR, "speex_nr", speexNR)
FLEX_LEVEL(SetSpeexNRLevel, "speex_nr_level", speexNRLevel, 0, 100)
FLEX_SWITCH(SetRNN, "rnnoise", rnnoise)
FLEX_SWITCH(SetANFT, "anft", anft)
FLEX_SWITCH(SetNRF, "nrf", nrf)
FLEX_LEVEL(SetNRFLevel, "nrf_level", nrfLevel, 0, 100)
FLEX_LEVEL(SetDAX, "dax", daxCh, 0, 8)

#undef FLEX_SWITCH
#undef FLEX_LEVEL

// The wideband blanker changes only with the radio's status.
Status Flex::SetWNB(bool on) { return sendSlice("wnb", Bit(on), {}); }
// Clamped like the other levels, but the empty braces make an empty apply, so the slice copy is
// left alone.
Status Flex::SetWNBLevel(int level) { return sendSlice("wnb_level", std::to_string(std::clamp(level, 0, 100)), {}); }

Status Flex::SetAGCMode(const std::string& mode) {
  // The match is exact and case counts: "Fast" is refused here, before the copy changes or
  // anything is sent.
  if (mode != "off" && mode != "slow" && mode != "med" && mode != "fast") {
    return Failf("flex: invalid agc mode {}", Quote(mode));
  }
  return sendSlice("agc_mode", mode, [mode](flex::Slice& s) { s.agcMode = mode; });
}

namespace {

// An antenna name is one value of a "key=value" word: a blank would start
// a key of its own ("ANT1 tx=1"), and "=", quotes or control bytes have no
// place in a port name.
Status CheckAntenna(const std::string& name) {
  const bool bad = name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as control bytes
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '=' || c == '"' || c == '\'';
  });
  if (bad) return Failf("flex: invalid antenna name {}", QuotePeer(name));
  return {};
}

}  // namespace

Status Flex::SetRXAntenna(const std::string& name) {
  // A refused name returns before sendSlice, so the copy keeps the antenna it had.
  if (auto ok = CheckAntenna(name); !ok) return ok;
  return sendSlice("rxant", name, [name](flex::Slice& s) { s.rxAnt = name; });
}

Status Flex::SetTXAntenna(const std::string& name) {
  if (auto ok = CheckAntenna(name); !ok) return ok;
  return sendSlice("txant", name, [name](flex::Slice& s) { s.txAnt = name; });
}

// Sends the given edges, or without them a passband of cwWidth around a centre; cwWidth is ignored
// when edges are set.
Status Flex::sendFilter(std::optional<std::pair<int, int>> edges, int cwWidth) {
  int index = -1;
  int lo = 0, hi = 0;
  {
    std::lock_guard lock(mu_);
    SliceRef main = mainSliceLocked();
    if (edges) {
      std::tie(lo, hi) = *edges;
    } else {
      // The slice's own passband decides the centre. The pitch, or 600 when that is 0, serves only
      // if there is no slice or both its edges are 0.
      int centre = tx_.cwPitch != 0 ? tx_.cwPitch : 600;
      if (main.slice && (main.slice->filterLo != 0 || main.slice->filterHi != 0)) {
        centre = (main.slice->filterLo + main.slice->filterHi) / 2;  // toward zero
      }
      // The width is at least 50 and halved as an integer. Around 600, a width of 30 becomes 50
      // and gives 575 to 625; 401 gives a half of 200, so 400 to 800.
      const int half = std::max(cwWidth, 50) / 2;
      lo = centre - half;
      hi = centre + half;
    }
    if (main.slice) {
      index = main.index;
      slices_.at(index).filterLo = lo;
      slices_.at(index).filterHi = hi;
    }
    if (!conn_) return Fail("flex: not connected");
  }
  if (index < 0) return Fail("flex: no receive slice");
  return command(fmt::format("filt {} {} {}", index, lo, hi));
}

Status Flex::SetFilter(int low, int high) { return sendFilter(std::pair{low, high}, 0); }
Status Flex::SetCWFilter(int width) { return sendFilter(std::nullopt, width); }

Status Flex::SetCWSpeed(int wpm) {
  const int v = std::clamp(wpm, 5, 100);
  {
    std::lock_guard lock(mu_);
    tx_.cwSpeed = v;
  }
  // The result of send is not passed on: the speed is kept in tx_ and the call succeeds even
  // without a link.
  send(fmt::format("cw wpm {}", v));
  return {};
}

Status Flex::SetCWPitch(int hz) {
  const int v = std::clamp(hz, 100, 6000);
  {
    std::lock_guard lock(mu_);
    // sendFilter reads this as a possible centre, so a new pitch affects later CW filters and does
    // not move the present one.
    tx_.cwPitch = v;
  }
  send(fmt::format("cw pitch {}", v));
  return {};
}

Status Flex::SetCWBreakInDelay(int ms) {
  const int v = std::clamp(ms, 0, 2000);
  {
    std::lock_guard lock(mu_);
    tx_.cwBreakInDelay = v;
  }
  send(fmt::format("cw break_in_delay {}", v));
  return {};
}

Status Flex::SetCWSidetone(bool on) {
  {
    std::lock_guard lock(mu_);
    tx_.cwSidetone = on;
  }
  send(on ? "cw sidetone on" : "cw sidetone off");
  return {};
}

Status Flex::SetSidetoneLevel(int level) {
  const int v = std::clamp(level, 0, 100);
  // This goes through txSet, so unlike the speed or pitch it reports an error when there is no
  // link.
  return txSet(fmt::format("transmit set mon_gain_cw={}", v), "mon_gain_cw", [v](flex::TX& t) { t.cwMonLevel = v; });
}

Status Flex::SetTXDAX(bool on) {
  return txSet(fmt::format("transmit set dax={}", Bit(on)), "dax", [on](flex::TX& t) { t.dax = on; });
}

Status Flex::SendCW(const std::string& text) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
  // Blanks alone succeed with nothing sent, even without a link. The trimmed text serves this test
  // only; other text keeps its outer blanks.
  if (TrimSpace(t).empty()) return {};
  std::string escaped;
  escaped.reserve(t.size() + 8);
  for (char c : t) {
    // One pass over the input keeps the added backslashes from being escaped again: a quote
    // becomes backslash and quote, a backslash becomes two.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // A line break (or tab, or other control byte) inside the text
      // would end or break the command line: the keyer gets a blank.
      escaped += ' ';
    } else {
      escaped += c;
    }
  }
  return command(fmt::format("cwx send \"{}\"", escaped));
}

Status Flex::StopCW() {
  return command("cwx clear");
}

Status Flex::BackspaceCW(int count) {
  // Zero or a negative count still erases one character.
  return command(fmt::format("cwx erase {}", std::max(count, 1)));
}

}  // namespace karvex::cat
