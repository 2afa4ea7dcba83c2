// The FlexRadio slice rules (which slice the logbook follows, when the radio
// works split), the rig state, the mode names both ways, and the operations
// that tune: frequency, mode, PTT, split and the choice of slices.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/bands.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex.h"

namespace karvex::cat {

// Folds the radio's words into log names, and the way back is not exact: DIGL reads as DATA, which
// adifModeToFlex turns into DIGU. ClassOf builds on these results, so a changed mapping here also
// changes which slices can form a split.
std::string flexModeToADIF(std::string_view radioMode) {
  const std::string m = ToUpperASCII(TrimSpace(radioMode));
  if (m == "USB" || m == "LSB") return "SSB";
  if (m == "AM" || m == "SAM") return "AM";
  if (m == "FM" || m == "NFM" || m == "DFM") return "FM";
  if (m == "DIGU" || m == "DIGL") return "DATA";
  if (m == "FDV") return "DIGITALVOICE";
  return m;  // CW, RTTY, the empty mode and any word of the radio's own
}

// The match is on the whole trimmed, upper-cased word. An empty result means the mode has no
// counterpart, and SetMode turns that into an error.
std::string adifModeToFlex(std::string_view logMode, std::int64_t freqHz) {
  const std::string m = ToUpperASCII(TrimSpace(logMode));
  if (m == "AM" || m == "CW" || m == "FM" || m == "USB" || m == "LSB") return m;
  // The log's SSB names no sideband, so the frequency decides: 7'000'000 gives LSB, 10'000'000
  // gives USB. A frequency of zero or less counts as unknown and gives USB.
  if (m == "SSB") return freqHz > 0 && freqHz < 10'000'000 ? "LSB" : "USB";
  if (m == "RTTY" || m == "FSK") return "RTTY";
  for (std::string_view digital :
       {"DATA", "FT8", "FT4", "JS8", "JT9", "JT65", "PSK31", "MFSK", "OLIVIA", "DIGITALVOICE"}) {
    if (m == digital) return "DIGU";
  }
  return {};
}

namespace {

// None covers whatever is neither phone nor CW, such as DIGU or RTTY; a slice of that class takes
// no part in a split.
enum class ModeClass { None, Phone, CW };

// Going through the log name lets different radio modes share a class: USB, LSB, SAM and NFM are
// all Phone, so a USB slice can pair with an AM one.
ModeClass ClassOf(const flex::Slice& s) {
  const std::string m = flexModeToADIF(s.mode);
  if (m == "AM" || m == "FM" || m == "SSB") return ModeClass::Phone;
  if (m == "CW") return ModeClass::CW;
  return ModeClass::None;
}

// Pairs: X may be the receive side of a split whose other side is T.
bool Pairs(int xi, const flex::Slice& x, int ti, const flex::Slice& t) {
  // Only x is tested for being in use, and two unknown bands or two None classes compare equal.
  // Callers therefore pass a t that is in use and has passed CanSplit; without that, two DIGU
  // slices at 14.074 and 14.080 MHz would count as a split.
  return x.inUse && xi != ti && x.freqHz != t.freqHz && BandFromHz(x.freqHz) == BandFromHz(t.freqHz) &&
         ClassOf(x) == ClassOf(t);
}

bool CanSplit(const flex::Slice& s) { return !BandFromHz(s.freqHz).empty() && ClassOf(s) != ModeClass::None; }

// Six decimals of a megahertz are exactly one hertz, so 14'074'001 becomes 14.074001 with nothing
// lost.
std::string MHz(std::int64_t hz) {
  // fmt prints without the locale, so the decimal mark is always a point.
  return fmt::format("{:.6f}", static_cast<double>(hz) / 1e6);
}

}  // namespace

std::vector<int> Flex::sortedSliceIdxLocked() const {
  std::vector<int> out;
  out.reserve(slices_.size());
  for (const auto& [i, s] : slices_) out.push_back(i);
  return out;  // the map keeps its keys in ascending order
}

// If several slices in use claim transmit, the lowest index wins. The returned pointer leads into
// slices_, so it may be used only while mu_ is held.
Flex::SliceRef Flex::txSliceLocked() const {
  for (int i : sortedSliceIdxLocked()) {
    const flex::Slice& s = slices_.at(i);
    if (s.inUse && s.tx) return {&s, i};
  }
  return {};
}

// Finds the receive side for a transmitting slice: the lowest index that pairs with it, or an
// empty reference.
Flex::SliceRef Flex::splitPartnerLocked(SliceRef of) const {
  if (!of.slice || !CanSplit(*of.slice)) return {};
  for (int i : sortedSliceIdxLocked()) {
    const flex::Slice& p = slices_.at(i);
    if (Pairs(i, p, of.index, *of.slice)) return {&p, i};
  }
  return {};
}

// Picks the slice the logbook follows: the pinned one, else the active one with the lowest index,
// else the first in use.
Flex::SliceRef Flex::mainSliceLocked() const {
  if (pinnedSlice_ >= 0) {
    // A pin on a slice that is missing or not in use is passed over but kept, so it takes effect
    // once that slice comes into use. A valid pin returns here and skips the swap to the receive
    // side below.
    if (auto it = slices_.find(pinnedSlice_); it != slices_.end() && it->second.inUse) return {&it->second, it->first};
  }
  SliceRef candidate;
  SliceRef firstInUse;
  for (int i : sortedSliceIdxLocked()) {
    const flex::Slice& s = slices_.at(i);
    if (!s.inUse) continue;
    if (!firstInUse.slice) firstInUse = {&s, i};
    if (s.active) {
      candidate = {&s, i};
      break;
    }
  }
  if (!candidate.slice) candidate = firstInUse;
  if (!candidate.slice) return {};
  SliceRef tx = txSliceLocked();
  // When the active slice is the transmit side of a split, the receive side is followed instead:
  // with 0 on 14.025 and 1 transmitting on 14.030, both CW, the result is 0 even if 1 is active.
  if (tx.index == candidate.index) {
    if (SliceRef partner = splitPartnerLocked(candidate); partner.slice) return partner;
  }
  return candidate;
}

// Sets rx and tx together or leaves both empty, so a caller can read a filled pair as "split is
// on".
Flex::Operating Flex::operatingLocked() const {
  Operating op{mainSliceLocked(), {}, {}};
  SliceRef tx = txSliceLocked();
  if (!tx.slice || !CanSplit(*tx.slice)) return op;
  SliceRef rx;
  // The main slice is preferred as the receive side. The search below serves cases such as a pin
  // on the transmit slice, which cannot pair with itself.
  if (op.main.slice && Pairs(op.main.index, *op.main.slice, tx.index, *tx.slice)) {
    rx = op.main;
  } else {
    for (int i : sortedSliceIdxLocked()) {
      const flex::Slice& x = slices_.at(i);
      if (Pairs(i, x, tx.index, *tx.slice)) {
        rx = {&x, i};
        break;
      }
    }
  }
  if (!rx.slice) return op;
  op.rx = rx;
  op.tx = tx;
  return op;
}

Result<RigState> Flex::ReadState() {
  std::lock_guard lock(mu_);
  if (!conn_) return Fail("flex: not connected");
  RigState s;
  s.Connected = gotHandle_;
  s.Rig = model_;
  // The model can be known before the handle arrives; until then the state carries the rig's name
  // but Connected stays false.
  if (!gotHandle_) return s;
  Operating op = operatingLocked();
  if (!op.main.slice) return s;
  s.FreqHz = op.main.slice->freqHz;
  s.Mode = flexModeToADIF(op.main.slice->mode);
  if (op.rx.slice && op.tx.slice) {
    s.Split = true;
    s.RxFreqHz = op.rx.slice->freqHz;
    // In a split FreqHz becomes the transmit frequency and RxFreqHz the receive one, while Mode
    // stays that of the main slice.
    s.FreqHz = op.tx.slice->freqHz;
  }
  // The signature holds just the values that are logged, so repeated reads of an unchanged state
  // write no further line.
  std::string sig = fmt::format("{}/{}/{}/{}", s.FreqHz, s.RxFreqHz, s.Split, s.Mode);
  if (sig != lastStateSig_) {
    lastStateSig_ = std::move(sig);
    Printf("Flex: state tx={} rx={} split={} mode={}", s.FreqHz, s.RxFreqHz, s.Split, flex::LogText(s.Mode));
  }
  return s;
}

Status Flex::SetFrequency(std::int64_t hz) {
  if (hz <= 0) return Fail("flex: invalid frequency");
  int index = 0;
  {
    std::lock_guard lock(mu_);
    if (SliceRef main = mainSliceLocked(); main.slice) index = main.index;
    // The local copy changes at once, so a read shows the new frequency before the radio reports
    // it. Using find keeps an unknown index from creating a slice; with no main slice the command
    // still goes to slice 0.
    if (auto it = slices_.find(index); it != slices_.end()) it->second.freqHz = hz;
    if (!conn_) return Fail("flex: not connected");
  }
  return command(fmt::format("slice t {} {}", index, MHz(hz)));
}

Status Flex::SetMode(const std::string& mode) {
  int index = 0;
  std::int64_t hz = 0;
  {
    std::lock_guard lock(mu_);
    if (SliceRef main = mainSliceLocked(); main.slice) index = main.index;
    if (auto it = slices_.find(index); it != slices_.end()) hz = it->second.freqHz;
    if (!conn_) return Fail("flex: not connected");
  }
  // Translated before the local copy is touched, so an unsupported mode leaves the slice as it
  // was. The slice is looked up again afterwards because the lock was released in between.
  const std::string radioMode = adifModeToFlex(mode, hz);
  if (radioMode.empty()) return Failf("flex: unsupported mode {}", Quote(mode));
  {
    std::lock_guard lock(mu_);
    if (auto it = slices_.find(index); it != slices_.end()) it->second.mode = radioMode;
  }
  return command(fmt::format("slice s {} mode={}", index, radioMode));
}

Status Flex::SetPTT(bool on) {
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
  }
  return command(on ? "xmit 1" : "xmit 0");
}

// Takes what it needs by value under the lock and sends the commands after releasing it, when
// pointers into slices_ may no longer hold.
Status Flex::SetSplit(bool on) {
  bool paired = false;
  bool haveMain = false;
  int rxIndex = -1, txIndex = -1;
  std::int64_t mainHz = 0;
  std::string mainMode, mainAnt;
  bool mainCanSplit = false;
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    Operating op = operatingLocked();
    paired = op.rx.slice && op.tx.slice;
    if (paired) {
      rxIndex = op.rx.index;
      txIndex = op.tx.index;
    }
    if (op.main.slice) {
      haveMain = true;
      mainHz = op.main.slice->freqHz;
      mainMode = op.main.slice->mode;
      mainAnt = op.main.slice->rxAnt;
      mainCanSplit = ClassOf(*op.main.slice) != ModeClass::None;
    }
  }
  if (on) {
    if (paired || !haveMain) return {};
    // A slice in a mode without a class never pairs: each call would make
    // one more slice, and switching split off would remove none of them.
    if (!mainCanSplit) return Fail("flex: split needs a phone or CW slice");
    // CW transmits 1 kHz up and phone 5 kHz up: 7.030 gives 7.031 and 14.200 gives 14.205.
    const std::int64_t offset = ToUpperASCII(mainMode).starts_with("CW") ? 1'000 : 5'000;
    // Above the band's top edge the new slice would never pair: go below.
    std::int64_t at = mainHz + offset;
    // From 14.348 MHz in USB, 14.353 would leave the band, so the new slice goes to 14.343.
    if (BandFromHz(at) != BandFromHz(mainHz)) at = mainHz - offset;
    std::string cmd = fmt::format("slice create freq={} mode={}", MHz(at), mainMode);
    if (!mainAnt.empty()) cmd += " ant=" + mainAnt;
    // The handler receives the new slice's number and marks it as pending; transmit is not moved
    // in this method.
    return command(cmd, [this](int n) { pendingSplit_[n] = true; });
  }
  if (!paired) return {};
  if (txIndex >= 0) {
    // If the removal fails, the method stops here and does not ask for transmit to move back.
    if (auto st = command(fmt::format("slice remove {}", txIndex)); !st) return st;
  }
  if (rxIndex >= 0) return command(fmt::format("slice s {} tx=1", rxIndex));
  return {};
}

Status Flex::SetSplitTX(std::int64_t hz) {
  if (hz <= 0) return Fail("flex: invalid frequency");
  int index = -1;
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    Operating op = operatingLocked();
    if (!op.rx.slice || !op.tx.slice) return Fail("flex: split is off");
    index = op.tx.index;
    // The index was found under this same lock, so at() cannot miss.
    slices_.at(index).freqHz = hz;
  }
  return command(fmt::format("slice t {} {}", index, MHz(hz)));
}

Status Flex::SetActiveSlice(int index) {
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    if (!slices_.contains(index)) return Failf("flex: no slice {}", index);
    // Any known slice may be pinned, in use or not; mainSliceLocked decides when the pin counts.
    pinnedSlice_ = index;
  }
  return command(fmt::format("slice s {} active=1", index));
}

// Leaves the pin alone: choosing where to transmit does not by itself change a pinned main slice.
Status Flex::SetTXSlice(int index) {
  {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail("flex: not connected");
    if (!slices_.contains(index)) return Failf("flex: no slice {}", index);
  }
  return command(fmt::format("slice s {} tx=1", index));
}

}  // namespace karvex::cat
