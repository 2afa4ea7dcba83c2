/*
 * Works a radio through the OmniRig automation server: it creates the server object, takes one of
 * its two rig slots and reads and writes that slot's properties. Connect enters a COM apartment on
 * the calling thread, and Disconnect or a failed Connect leaves it, so these calls belong on one
 * thread. ReadState turns raw frequencies, VFO and split bits into a transmit and a receive
 * frequency, with splitFlap bridging a split bit that flickers. SetFrequency leaves its target and
 * time behind, from which SetMode picks a sideband, and arms a later readback that ReadState logs.
 */
#include "rig/cat/omnirig.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "rig/cat/bands.h"
#include "rig/cat/catlog.h"

namespace karvex::cat {

namespace automation = platform::automation;
namespace rp = automation::rigparam;
using automation::Object;
using automation::Ref;
using automation::Value;

namespace {

// Put straight after the system's error text by createServer, hence the leading space and dash.
constexpr std::string_view kNotReachableTail =
    " — Karvex needs OmniRig v1.19/v1.20, the OmniRig interface every logger uses. OmniRig 2.1 is a separate, "
    "incompatible product that cannot serve Karvex; the two may be installed side by side, but OmniRig v1 must be "
    "installed and running";

// A text of the server (a model name, a status) is kept and shown at most
// this long, cut on a character boundary.
std::string Bounded(std::string s) {
  if (s.size() <= kPeerTextLogBytes) return s;
  // s[cut] is the first byte to be dropped, and exists because the text is longer than the limit.
  // While it is a UTF-8 continuation byte (10xxxxxx) the cut moves back, so a character that
  // straddles the limit goes as a whole: one whose first byte is the last within the limit moves
  // the cut back by one.
  std::size_t cut = kPeerTextLogBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

const char* TxName(bool on) { return on ? "PM_TX" : "PM_RX"; }

// A default one has a null name, by which SetMode knows that no mode matched.
struct ModeCode {
  std::int32_t code;
  const char* name;
};

}  // namespace

// The first group that matches wins, so a value with both CW and SSB bits reads as CW. The
// sideband is not kept, and a value without a known bit gives an empty name.
std::string omnirigModeName(std::int32_t bits) {
  if (bits & (rp::kCwU | rp::kCwL)) return "CW";
  if (bits & (rp::kSsbU | rp::kSsbL)) return "SSB";
  if (bits & (rp::kDigU | rp::kDigL)) return "DATA";
  if (bits & rp::kAm) return "AM";
  if (bits & rp::kFm) return "FM";
  return "";
}

// Empty when no known bit is set; resolveOmniRigVFOs then goes by the frequencies alone.
std::string omnirigVFOName(std::int32_t bits) {
  // Table order: a pair wins over the single VFO it shares a bit pattern with.
  static constexpr std::pair<std::int32_t, const char*> table[] = {
      {rp::kVfoAA, "AA"}, {rp::kVfoAB, "AB"}, {rp::kVfoBA, "BA"},
      {rp::kVfoBB, "BB"}, {rp::kVfoA, "A"},   {rp::kVfoB, "B"},
  };
  for (auto [bit, name] : table)
    if (bits & bit) return name;
  return "";
}

// With both bits set the off bit wins, so an ambiguous value does not count as split.
bool omnirigSplitOn(std::int32_t bits) { return (bits & rp::kSplitOn) && !(bits & rp::kSplitOff); }

bool isYaesuRig(const std::string& rigType) { return ToUpperASCII(TrimSpace(rigType)).starts_with("FT"); }

// An empty answer means the failure has nothing to do with privileges, and createServer then goes
// on to its second way in.
std::string elevationHint(const Error& failure) {
  // The English and French system texts of the errors two programs get when
  // they run at different privilege levels. Lower-casing is ASCII only, so
  // the French word that may open a sentence is listed with its capital.
  std::string text = ToLowerASCII(failure.text);
  // The text searched has been lowered, so the ASCII letters of a new needle must be lower case or
  // it will never match.
  static constexpr std::string_view needles[] = {"elevation",     "élévation",    "Élévation",
                                                 "0x800702e4",    "access denied", "accès refusé"};
  bool privileges = false;
  for (auto needle : needles) privileges = privileges || text.find(needle) != std::string::npos;
  if (!privileges) return "";
  return "OmniRig and Karvex are running at different privilege levels — Windows keeps them apart, so Karvex cannot "
         "reach OmniRig even though it is running. Start BOTH the same way: either un-tick \"Run as administrator\" "
         "on the OmniRig shortcut (and its Compatibility tab), or run Karvex as administrator too";
}

// Returns transmit frequency, receive frequency and split, in that order. A frequency of 0 means
// that it could not be read or is not offered, so it is passed over wherever another one can
// serve.
ResolvedVFOs resolveOmniRigVFOs(const std::string& rigType, std::int64_t freq, std::int64_t freqA, std::int64_t freqB,
                                const std::string& vfo, std::int32_t splitBits, bool sticky) {
  // A split bit alone is not enough: both VFOs must be known, differ and lie in one band.
  // 14,025,000 and 14,030,000 Hz can be a split; 7,025,000 and 14,030,000 Hz are taken as two
  // unrelated VFOs, even with the bit on.
  bool split = (omnirigSplitOn(splitBits) || sticky) && freqA != 0 && freqB != 0 && freqA != freqB &&
               BandFromHz(freqA) == BandFromHz(freqB);
  if (split) {
    // Freq is taken as the receive side, so the other VFO transmits: Freq and FreqA at 14,025,000
    // with FreqB at 14,030,000 give transmit 14,030,000 and receive 14,025,000. This comes before
    // the VFO name, which decides only when Freq matches neither.
    if (freq != 0 && freq == freqA) return {freqB, freqA, true};
    if (freq != 0 && freq == freqB) return {freqA, freqB, true};
    if (vfo == "BA") return {freqA, freqB, true};
    return {freqB, freqA, true};
  }
  // The order of these checks is the order of trust: a pair name first, then the Yaesu exception,
  // then a single B, then whatever is not 0. The result is 0 only when all three frequencies are.
  auto shown = [&]() -> std::int64_t {
    if ((vfo == "BA" || vfo == "BB") && freqB != 0) return freqB;
    if ((vfo == "AA" || vfo == "AB") && freqA != 0) return freqA;
    // Some Yaesu descriptions report VFO A while the radio shows B; Freq
    // follows the radio, so it tells which VFO is really on screen.
    if (isYaesuRig(rigType) && freq != 0 && freq == freqB && freq != freqA) return freqB;
    if ((vfo == "B" || vfo == "BB") && freqB != 0) return freqB;
    if (freqA != 0) return freqA;
    if (freq != 0) return freq;
    return freqB;
  };
  // Without split there is one frequency, and the receive side is left at 0.
  return {shown(), 0, false};
}

// A null runtime or clock is replaced by the system's. The slot and the VFO are taken as given;
// NewOmniRig is where they are brought into range.
OmniRig::OmniRig(int rigNum, std::string forceVFO, std::shared_ptr<automation::Runtime> runtime,
                 std::shared_ptr<Clock> clock)
    : RigNum_(rigNum),
      ForceVFO_(std::move(forceVFO)),
      runtime_(runtime ? std::move(runtime) : automation::CurrentRuntime()),
      clock_(clock ? std::move(clock) : SystemClock()) {}

// Never refuses its input: a slot other than 1 or 2 becomes 1, " b " becomes "B", and any other
// VFO text, "AB" included, becomes empty, which leaves the choice to the VFO the server reports.
std::unique_ptr<OmniRig> NewOmniRig(int rigNum, const std::string& forceVFO,
                                    std::shared_ptr<automation::Runtime> runtime, std::shared_ptr<Clock> clock) {
  int slot = rigNum == 1 || rigNum == 2 ? rigNum : 1;
  std::string vfo = ToUpperASCII(TrimSpace(forceVFO));
  if (vfo != "A" && vfo != "B") vfo.clear();
  return std::make_unique<OmniRig>(slot, std::move(vfo), std::move(runtime), std::move(clock));
}

// Only a text that differs from the last one logged gets through, so failures A, A, B, A give
// three lines. Connect empties connLogged_ once the server is reached, and the same failure is
// then logged afresh.
void OmniRig::logFailureOnce(const std::string& text) {
  if (text == connLogged_) return;
  connLogged_ = text;
  Printf("OmniRig Rig{}: {}", RigNum_, text);
}

Result<std::int32_t> OmniRig::getInt(Object& o, std::string_view member) {
  auto v = o.Get(member);
  if (!v) return std::unexpected(v.error());
  if (auto* i = v->Int()) return *i;
  return Failf("{}: not an integer", member);
}

// A failed read and a value of another type both give the fallback. Callers pass 0 for frequencies
// and split bits, where it means unknown or none, and -1 where the value should stand out as
// unread.
std::int32_t OmniRig::intOr(Object& o, std::string_view member, std::int32_t fallback) {
  auto v = getInt(o, member);
  return v ? *v : fallback;
}

// Empty stands for a failed read, a value that is no text and an empty text alike.
std::string OmniRig::textOr(Object& o, std::string_view member) {
  auto v = o.Get(member);
  if (!v) return "";
  auto* s = v->Text();
  return s ? Bounded(*s) : "";
}

// Tries the normal activation first and explicit 32-bit activation second, and sets omnirig_ only
// on success.
Status OmniRig::createServer() {
  auto made = runtime_->CreateByProgID(kOmniRigProgID);
  if (made) {
    Ref basic(std::move(*made));
    auto dispatch = basic->QueryDispatch();
    // The 32-bit way is for a failed creation only: a server that was created but does not give
    // this interface ends the attempt here.
    if (!dispatch) return FailWrap("query interface", dispatch.error());
    omnirig_ = Ref(std::move(*dispatch));
    return {};
  }
  const Error& failure = made.error();
  if (std::string advice = elevationHint(failure); !advice.empty()) {
    // Another way in would meet the same wall: the advice is the answer.
    logFailureOnce(advice);
    return Failf("{} (Windows said: {})", advice, failure.text);
  }
  auto via32 = createOmniRig32(*runtime_, kOmniRigProgID);
  if (!via32) {
    logFailureOnce(fmt::format("CreateObject({}) failed: {}; 32-bit activation also failed: {}", kOmniRigProgID,
                               failure.text, via32.error().text));
    // The copy keeps whatever the error holds besides its text. The new text names the first
    // failure only; that of the 32-bit way is found in the log.
    Error e = failure;
    e.text = fmt::format("OmniRig (v1) not reachable: {}{}", failure.text, kNotReachableTail);
    return std::unexpected(std::move(e));
  }
  Printf("OmniRig: reached via explicit 32-bit activation after CreateObject failed ({})", failure.text);
  omnirig_ = Ref(std::move(*via32));
  return {};
}

Status OmniRig::Connect() {
  // Not repeated while a logged failure stands, so the manager's retries every 5 s do not fill the
  // log with it.
  if (connLogged_.empty()) Printf("OmniRig.Connect Rig{}", RigNum_);
  // Returns directly and not through fail below: no apartment was entered, so there is none to
  // leave.
  if (auto init = runtime_->InitApartment(); !init) return FailWrap("CoInitializeEx", init.error());
  apartment_ = true;
  // The rig goes before the server and both before the apartment: COM objects must be released
  // while COM is still initialised on the thread.
  auto fail = [&](Error e) -> Status {
    // A failed connect leaves nothing behind, the apartment included, so the
    // retries every few seconds do not pile entries up on the thread.
    rig_.Reset();
    omnirig_.Reset();
    runtime_->UninitApartment();
    apartment_ = false;
    return std::unexpected(std::move(e));
  };
  if (auto st = createServer(); !st) return fail(st.error());
  // The server is reached, so a later failure is news again, even with the same text.
  connLogged_.clear();

  auto slot = omnirig_->Get(fmt::format("Rig{}", RigNum_));
  if (!slot) return fail(Wrap(fmt::format("get Rig{}", RigNum_), slot.error()));
  auto rigObj = slot->Obj();
  if (!rigObj) return fail(Error{fmt::format("get Rig{}: the rig slot is not an object", RigNum_)});
  rig_ = Ref(std::move(rigObj));

  // Both versions are for the log line only; -1 says that one could not be read, which does not
  // fail the connect.
  std::int32_t iface = intOr(*omnirig_, "InterfaceVersion", -1);
  std::int32_t software = intOr(*omnirig_, "SoftwareVersion", -1);
  // Read once per connect and kept for the Yaesu rule in ReadState, which reads the type anew for
  // the state it returns. A failed read leaves the earlier value.
  if (auto type = rig_->Get("RigType")) {
    auto* s = type->Text();
    rigType_ = s ? Bounded(*s) : "";
  }
  Printf("OmniRig connected: Rig{} type={} (OmniRig interface={} software={})", RigNum_, QuotePeer(rigType_), iface,
         software);
  return {};
}

// May be called twice or without a connection: apartment_ sees to it that each InitApartment that
// succeeded is undone once.
void OmniRig::Disconnect() {
  rig_.Reset();
  omnirig_.Reset();
  if (apartment_) runtime_->UninitApartment();
  apartment_ = false;
}

// Tells whether split is to be held on although the bit may be off just now. Changes of the bit
// are counted within a window; kFlipsFlaky of them mark it as flaky, and until then an off bit
// counts at once.
bool OmniRig::splitFlap(std::int32_t splitBits, std::chrono::system_clock::time_point now) {
  using Time = std::chrono::system_clock::time_point;
  bool on = omnirigSplitOn(splitBits);
  // Renewed by every read that shows the bit on, not just by the change, so the holding time runs
  // from the last sight of it.
  if (on) lastSplitOnAt_ = now;
  if (on != lastSplitFlag_) {
    lastSplitFlag_ = on;
    // The window starts at its first flip and is not moved by later ones. A flip that comes after
    // it opens a new window, and the increment below counts it as number one.
    if (now - splitFlipWindow_ > kFlipWindow) {
      splitFlipWindow_ = now;
      splitFlips_ = 0;
      splitFlaky_ = false;
    }
    if (++splitFlips_ >= kFlipsFlaky) splitFlaky_ = true;
  } else if (splitFlaky_ && now - splitFlipWindow_ > kFlipWindow) {
    // Reached on a read without a change after the window has run out: the bit is steady again and
    // is taken at its word.
    splitFlaky_ = false;
    splitFlips_ = 0;
  }
  // Holding ends by itself: when the bit has been off for kStickyFor, a flaky bit too is believed.
  return splitFlaky_ && lastSplitOnAt_ != Time{} && now - lastSplitOnAt_ < kStickyFor;
}

Result<RigState> OmniRig::ReadState() {
  if (!rig_) return Fail("not connected");
  RigState s;
  s.Backend = "omnirig";
  s.RigNum = RigNum_;
  // A status that cannot be read (-1) counts as offline.
  s.Connected = intOr(*rig_, "Status", -1) == rp::kStatusOnline;
  if (auto type = rig_->Get("RigType")) {
    auto* t = type->Text();
    s.Rig = t ? Bounded(*t) : "";
  }
  // Offline is a successful read with Connected false, not an error. The manager disconnects on a
  // read error, whereas a radio that is merely switched off keeps the server connection and is
  // seen again at a later poll.
  if (!s.Connected) {
    if (auto status = rig_->Get("StatusStr")) {
      auto* t = status->Text();
      s.Error = t ? Bounded(*t) : "";
    }
    return s;
  }
  // From here on a property that fails leaves its field empty or 0 and the read goes on, as not
  // every rig description offers all of them.
  if (auto mode = getInt(*rig_, "Mode")) s.Mode = omnirigModeName(*mode);
  std::int32_t vfoBits = 0;
  if (auto vfo = getInt(*rig_, "Vfo")) {
    vfoBits = *vfo;
    s.Vfo = omnirigVFOName(vfoBits);
  }
  std::int64_t freq = intOr(*rig_, "Freq", 0);
  std::int64_t freqA = intOr(*rig_, "FreqA", 0);
  std::int64_t freqB = intOr(*rig_, "FreqB", 0);
  std::int32_t splitBits = intOr(*rig_, "Split", 0);

  auto now = clock_->Now();
  bool sticky = splitFlap(splitBits, now);
  // A forced VFO only steers which frequency is chosen; s.Vfo still shows what the server reports.
  auto r = resolveOmniRigVFOs(rigType_, freq, freqA, freqB, ForceVFO_.empty() ? s.Vfo : ForceVFO_, splitBits, sticky);
  s.FreqHz = r.txHz;
  s.RxFreqHz = r.rxHz;
  s.Split = r.split;

  // The zero time point means that no readback is waiting. The line comes with the first online
  // read after the due time and just once, since the time is cleared first.
  if (pendingReadback_ != std::chrono::system_clock::time_point{} && now > pendingReadback_) {
    pendingReadback_ = {};
    Printf("OmniRig.SetFrequency: readback +1.5s FreqA={} FreqB={} Freq={} → shown {}", freqA, freqB, freq, s.FreqHz);
  }
  // Only the split and VFO bits make up the signature. Turning the dial changes the frequencies at
  // every poll and would otherwise log a line each time.
  if (std::string sig = fmt::format("{:x}:{:x}", splitBits, vfoBits); sig != lastSig_) {
    lastSig_ = sig;
    Printf("OmniRig Rig{} raw: rig={} Freq={} FreqA={} FreqB={} Vfo={}(raw=0x{:X}) Split=0x{:X} sticky={} → tx={} "
           "rx={} split={}",
           RigNum_, QuotePeer(rigType_), freq, freqA, freqB, Quote(s.Vfo), vfoBits, splitBits, sticky, s.FreqHz,
           s.RxFreqHz, s.Split);
  }
  return s;
}

Status OmniRig::SetFrequency(std::int64_t hz) {
  if (!rig_) {
    Printf("OmniRig.SetFrequency({}): NOT CONNECTED", hz);
    return Fail("not connected");
  }
  // The server takes 32-bit integers, so the highest frequency is 2,147,483,647 Hz. 2,400,000,000
  // Hz is refused here, as the cast below would turn it into another number.
  if (hz < 0 || hz > std::numeric_limits<std::int32_t>::max()) {
    Printf("OmniRig.SetFrequency({}): out of int32 range", hz);
    return Fail("frequency out of OmniRig int32 range");
  }
  // Stored before anything is written, so that a SetMode that follows can go by the frequency
  // asked for, without depending on how soon the server's Freq shows it.
  lastSetFreq_ = hz;
  lastSetFreqAt_ = clock_->Now();
  auto target = static_cast<std::int32_t>(hz);

  // Of the reads up to the log line only the rig type and the VFO steer what follows. None of them
  // stops the tuning when it fails; an unread VFO leaves the name empty and is treated as main.
  std::int32_t status = intOr(*rig_, "Status", -1);
  std::string statusStr = textOr(*rig_, "StatusStr");
  std::string rigType = textOr(*rig_, "RigType");
  std::int32_t vfoBits = -1;
  std::string vfo;
  if (auto v = getInt(*rig_, "Vfo")) {
    vfoBits = *v;
    vfo = omnirigVFOName(vfoBits);
  } else {
    Printf("OmniRig.SetFrequency: Vfo read error: {}", v.error().text);
  }
  std::int32_t splitBits = intOr(*rig_, "Split", 0);
  std::int32_t writeable = intOr(*rig_, "WriteableParams", -1);
  Printf("OmniRig.SetFrequency({} Hz / {:.6f} MHz): rig={} status={}({}) vfo={}(raw={}) split={} "
         "writeableParams=0x{:X}",
         hz, static_cast<double>(hz) / 1e6, QuotePeer(rigType), status, statusStr, Quote(vfo), vfoBits, splitBits,
         static_cast<std::uint32_t>(writeable));

  // On the sub VFO a simplex command would pull the radio back to main.
  bool onSub = vfo == "B" || vfo == "BB" || vfo == "BA";
  bool simplex = false;
  if (onSub) {
    Printf("OmniRig.SetFrequency: on VFO {} — skipping SetSimplexMode so the rig stays on SUB", Quote(vfo));
  } else if (auto done = rig_->Call("SetSimplexMode", {Value(target)}); !done) {
    // Not an error yet: the property writes below can still set the frequency.
    Printf("OmniRig.SetFrequency: SetSimplexMode unavailable ({})", done.error().text);
  } else {
    Printf("OmniRig.SetFrequency: SetSimplexMode({}) OK", hz);
    simplex = true;
  }

  // An Icom description sets the frequency in its simplex command already;
  // writing the properties as well would send the radio a second tune.
  bool icomDone = simplex && ToUpperASCII(TrimSpace(rigType)).starts_with("IC");
  if (!icomDone) {
    bool wrote = false;
    // On the sub VFO only FreqB is written, so main stays where it is. Otherwise both members are
    // tried, the second also when the first fails, since descriptions differ in which one they
    // accept.
    std::vector<const char*> members = onSub ? std::vector<const char*>{"FreqB"} : std::vector<const char*>{"FreqA", "Freq"};
    for (const char* m : members) {
      if (auto put = rig_->Put(m, Value(target)); !put) {
        Printf("OmniRig.SetFrequency: PutProperty({}) error: {}", m, put.error().text);
      } else {
        Printf("OmniRig.SetFrequency: PutProperty({}, {}) OK", m, hz);
        wrote = true;
      }
    }
    // One success is enough. With the simplex call and FreqA refused but Freq accepted, the tuning
    // counts as done; it fails only when nothing got through.
    if (!simplex && !wrote) return Fail("OmniRig: no writable frequency property for this rig");
  }
  Printf("OmniRig.SetFrequency: readback {} FreqA={} FreqB={} Freq={} (target {})", "now", intOr(*rig_, "FreqA", -1),
         intOr(*rig_, "FreqB", -1), intOr(*rig_, "Freq", -1), hz);
  // ReadState logs the frequencies once this time has passed. Another tune before then moves it
  // on, so a quick run of tunes ends in one such line.
  pendingReadback_ = clock_->Now() + kReadbackAfter;
  return {};
}

// Maps the name to one mode bit and writes it. Case and outer spaces do not matter, and a name
// that is not known fails before anything is written.
Status OmniRig::SetMode(const std::string& mode) {
  if (!rig_) return Fail("not connected");
  std::string m = ToUpperASCII(TrimSpace(mode));
  ModeCode code{};
  if (m == "CW") {
    code = {rp::kCwU, "PM_CW_U"};
  } else if (m == "AM") {
    code = {rp::kAm, "PM_AM"};
  } else if (m == "FM") {
    code = {rp::kFm, "PM_FM"};
  } else if (m == "SSB") {
    // Sideband by the band plan: lower below 10 MHz.
    std::int64_t hz = 0;
    // Within kRecentFreq of a SetFrequency its target decides, otherwise the server's Freq. After
    // SetFrequency(7,074,000) SSB becomes the lower sideband, after 14,200,000 the upper one; a
    // frequency that cannot be read is 0 and falls to the upper one as well.
    if (lastSetFreq_ > 0 && clock_->Now() - lastSetFreqAt_ < kRecentFreq) {
      hz = lastSetFreq_;
    } else {
      hz = intOr(*rig_, "Freq", 0);
    }
    code = hz >= 1 && hz <= 9'999'999 ? ModeCode{rp::kSsbL, "PM_SSB_L"} : ModeCode{rp::kSsbU, "PM_SSB_U"};
  } else {
    // All of these become the upper data mode, whatever the band; the server has no finer choice
    // among the modes used here.
    static constexpr std::string_view digital[] = {"FT8",  "FT4",  "FSK",   "JS8",    "JT9",   "JT65",
                                                   "DATA", "RTTY", "MFSK", "PSK31", "OLIVIA", "DIGITALVOICE"};
    for (auto d : digital)
      if (m == d) code = {rp::kDigU, "PM_DIG_U"};
    if (!code.name) return Failf("OmniRig: unsupported mode {}", Quote(mode));
  }
  Printf("OmniRig.SetMode({}) → {} = 0x{:08X} ({})", Quote(mode), code.name, code.code, code.code);
  if (auto put = rig_->Put("Mode", Value(code.code)); !put) {
    Printf("OmniRig.SetMode error: {}", put.error().text);
    return FailWrap(fmt::format("SetMode({}) → {}", mode, code.name), put.error());
  }
  // Only for the log: a mode that reads back differently does not fail the call.
  if (auto back = getInt(*rig_, "Mode")) {
    Printf("OmniRig.Mode immediately after Put = 0x{:08X} ({}) → {}", static_cast<std::uint32_t>(*back), *back,
           omnirigModeName(*back));
  }
  return {};
}

Status OmniRig::SetPTT(bool on) {
  if (!rig_) {
    Printf("OmniRig.SetPTT({}): NOT CONNECTED", on);
    return Fail("not connected");
  }
  std::int32_t status = intOr(*rig_, "Status", -1);
  std::string statusStr = textOr(*rig_, "StatusStr");
  // Read with getInt to keep an unreadable mask apart from one without the TX bit. Only the latter
  // refuses keying on; with an unreadable mask the write is tried and its own result counts. The
  // -1 is for the log alone.
  auto writeable = getInt(*rig_, "WriteableParams");
  std::int32_t bits = writeable ? *writeable : -1;
  bool txWriteable = writeable && (*writeable & rp::kTx);
  Printf("OmniRig.SetPTT({}): status={}({}) writeableParams=0x{:X} PM_TX-writeable={} → Tx={}", on, status, statusStr,
         static_cast<std::uint32_t>(bits), txWriteable, TxName(on));
  // Keying off is always tried: a radio left transmitting is worse than a
  // write the description may refuse.
  if (on && writeable && !txWriteable) {
    Printf("OmniRig.SetPTT: ⚠ PM_TX not writeable for this rig profile (writeableParams=0x{:X})",
           static_cast<std::uint32_t>(bits));
    return Fail(
        "this rig's OmniRig profile doesn't expose CAT TX keying (PM_TX not writeable) — use RTS/DTR or VOX for PTT");
  }
  // Keying off writes the receive bit to the same property; it does not clear the transmit bit.
  if (auto put = rig_->Put("Tx", Value(on ? rp::kTx : rp::kRx)); !put) {
    Printf("OmniRig.SetPTT error: {}", put.error().text);
    return FailWrap(fmt::format("set Tx={}", TxName(on)), put.error());
  }
  if (auto back = getInt(*rig_, "Tx")) {
    Printf("OmniRig.SetPTT: Tx readback = 0x{:X} ({})", static_cast<std::uint32_t>(*back), TxName(*back & rp::kTx));
  }
  return {};
}

}  // namespace karvex::cat
