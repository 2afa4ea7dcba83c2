// The Icom band scope: switching the radio's scope stream on and off, its
// centre and fixed-edge modes, and the scope task that joins the radio's
// waveform frames (command 27 00) into sweeps for the page.
//
// Everything in a scope frame comes from the radio and is checked before
// use: a frame too short for its header, a zero sequence or total, or
// frequencies that are not BCD are dropped, never trusted.
#include <array>
#include <bitset>
#include <map>
#include <vector>

#include "rig/cat/catlog.h"
#include "rig/cat/icom.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Waveform frames logged raw at the start of each connection: enough to see
// the layout a new model uses.
constexpr int kRawLogged = 24;
// The feeder keeps at most this much of an unfinished frame.
constexpr std::size_t kFeederPendingLimit = 65536;
// The scope tasks wake this often at the latest to look for the end of the
// connection; the reader's end and Disconnect wake them at once.
constexpr auto kScopeWait = 1s;

struct FreqRange {
  std::uint8_t number;
  std::int64_t from;
  std::int64_t to;  // excluded
};
// The radio keeps one set of fixed edges per frequency range.
constexpr std::array<FreqRange, 12> kScopeRanges = {{
    {1, 30'000, 1'600'000},
    {2, 1'600'000, 2'000'000},
    {3, 2'000'000, 6'000'000},
    {4, 6'000'000, 8'000'000},
    {5, 8'000'000, 11'000'000},
    {6, 11'000'000, 15'000'000},
    {7, 15'000'000, 20'000'000},
    {8, 20'000'000, 22'000'000},
    {9, 22'000'000, 26'000'000},
    {10, 26'000'000, 30'000'000},
    {11, 30'000'000, 45'000'000},
    {12, 45'000'000, 60'000'000},
}};

struct Edges {
  std::int64_t first = 0;  // the two frequencies as sent
  std::int64_t second = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// The head of a sweep's first frame: a mode byte, then two frequencies that
// are either the low and high edge or (the first not below the second) the
// centre and the span.
std::optional<Edges> decodeEdges(std::span<const std::uint8_t> payload) {
  if (payload.size() < 11) return std::nullopt;
  auto a = civ::DecodeFreq(payload.subspan(1, 5));
  auto b = civ::DecodeFreq(payload.subspan(6, 5));
  if (!a || !b) return std::nullopt;
  Edges e{.first = *a, .second = *b};
  if (*a < *b) {
    e.low = *a;
    e.high = *b;
  } else {
    e.low = *a - *b / 2;
    e.high = *a + *b / 2;
  }
  return e;
}

// False, and nothing appended, for a frequency the ten CI-V digits cannot hold.
bool appendFreq(Bytes& out, std::int64_t hz) {
  const auto bcd = civ::EncodeFreq(hz);
  if (!bcd) return false;
  out.insert(out.end(), bcd->begin(), bcd->end());
  return true;
}

}  // namespace

// What the scope task knows of the sweep under way; it starts empty with
// each connection.
struct IcomSerial::ScopeAssembly {
  std::uint8_t expected = 0;  // frames of the current sweep; 0 until a first frame came
  std::map<std::uint8_t, Bytes> parts;  // payloads of frames 2.., by sequence byte
  std::bitset<256> cfgSeen;             // scope sub-commands already logged
  int rawLogged = 0;
};

Bytes IcomSerial::scopeCmd(std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> tail) const {
  Bytes out(head);
  if (dualScope_) out.push_back(0x00);  // the main scope
  out.insert(out.end(), tail);
  return out;
}

Status IcomSerial::SetScope(bool on) {
  if (on) {
    Printf("icom scope: enable on rig={} addr=0x{:02X} dualScope={} (expect {} frame layout)", Quote(model_),
           rigAddr_, dualScope_, dualScope_ ? "27 00 [MS] [seq] [total] …" : "27 00 [seq] [total] …");
    const std::array<std::uint8_t, 3> display = {0x27, 0x10, 0x01};
    if (auto r = exec(display); !r) Printf("icom scope: display on ack: {}", r.error().text);
  }
  const std::array<std::uint8_t, 3> output = {0x27, 0x11, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  if (auto r = exec(output); !r) Printf("icom scope: output on={} ack: {}", on, r.error().text);
  if (!on) {
    // The page shows no picture from here on, whatever the radio answered.
    std::lock_guard lock(scopeMu_);
    scopeAmp_.clear();
  }
  if (on) scopeReadCfg();
  return {};
}

// Asks the radio for its scope mode, span and edge set; the answers travel
// with the scope frames and the scope task logs them.
void IcomSerial::scopeReadCfg() {
  for (std::uint8_t sub : {0x14, 0x15, 0x16}) {
    const std::array<std::uint8_t, 2> plain = {0x27, sub};
    (void)write(plain);
    if (dualScope_) {
      const std::array<std::uint8_t, 3> main = {0x27, sub, 0x00};
      (void)write(main);
    }
  }
}

Status IcomSerial::SetScopeMode(bool fixed) {
  if (auto r = exec(scopeCmd({0x27, 0x14}, {static_cast<std::uint8_t>(fixed ? 0x01 : 0x00)})); !r) {
    Printf("icom scope: set mode fixed={} ack: {}", fixed, r.error().text);
  }
  std::lock_guard lock(scopeMu_);
  scopeFixed_ = fixed;
  return {};
}

Status IcomSerial::SetScopeEdges(std::int64_t lowHz, std::int64_t highHz) {
  if (lowHz <= 0 || lowHz >= highHz) return Failf("icom scope: bad edges {}..{}", lowHz, highHz);
  // Written so that edges near the top of the integer range cannot overflow.
  const std::int64_t centre = lowHz + (highHz - lowHz) / 2;
  const FreqRange* range = nullptr;
  for (const auto& r : kScopeRanges) {
    if (centre >= r.from && centre < r.to) {
      range = &r;
      break;
    }
  }
  if (range == nullptr) return Fail("icom scope: freq out of range");
  Bytes payload = {0x27, 0x1E, civ::EncodeDecibels(range->number), 0x01};
  if (!appendFreq(payload, lowHz) || !appendFreq(payload, highHz)) return Fail("icom scope: freq out of range");

  (void)exec(scopeCmd({0x27, 0x14}, {0x01}));  // fixed mode
  (void)exec(scopeCmd({0x27, 0x16}, {0x01}));  // edge set 1
  {
    std::lock_guard lock(scopeMu_);
    scopeFixed_ = true;
  }
  return exec(payload);
}

ScopeSweep IcomSerial::ScopeData() {
  std::lock_guard lock(scopeMu_);
  ScopeSweep s;
  s.Amp.assign(scopeAmp_.begin(), scopeAmp_.end());
  s.Seq = scopeSeq_;
  s.LowHz = scopeLow_;
  s.HighHz = scopeHigh_;
  s.Fixed = scopeFixed_;
  return s;
}

void IcomSerial::scopeLoop(std::stop_token stop) {
  ScopeAssembly a;
  while (!stop.stop_requested() && !readerDone_.load()) {
    if (auto f = specCh_.PopUntil(std::chrono::steady_clock::now() + kScopeWait, &readerDone_)) scopeFrame(a, *f);
  }
}

void IcomSerial::scopeFrame(ScopeAssembly& a, const civ::Decoded& f) {
  const Bytes& d = f.Data;
  if (d.empty()) return;
  if (d[0] != 0x00) {
    // An answer to a scope setting or request: worth one line per kind.
    if (!a.cfgSeen.test(d[0])) {
      a.cfgSeen.set(d[0]);
      Printf("icom scope cfg 0x{:02X}: data=[{}]", d[0], civ::HexBytes(d));
    }
    return;
  }
  if (a.rawLogged < kRawLogged) {
    ++a.rawLogged;
    Printf("icom scope raw #{}: len={} data=[{}]", a.rawLogged, d.size(), civ::HexBytes(d));
  }

  std::size_t at = 1;  // the sequence byte
  if (d.size() >= 2 && d[1] == 0x00) {
    at = 2;
  } else if (dualScope_) {
    return;  // the sub scope: the page shows the main one only
  }
  if (d.size() < at + 2) return;
  const std::uint8_t seq = d[at];
  const std::uint8_t total = d[at + 1];
  if (seq == 0 || total == 0) return;
  const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(d).subspan(at + 2);

  if (total == 1) {
    auto e = decodeEdges(payload);
    if (!e) return;
    bool first = false;
    std::size_t points = 0;
    {
      std::lock_guard lock(scopeMu_);
      scopeLow_ = e->low;
      scopeHigh_ = e->high;
      scopeAmp_.assign(payload.begin() + 11, payload.end());
      points = scopeAmp_.size();
      first = !scopeSeen_;
      scopeSeen_ = true;
      // The first sweep's line is written before the sweep is counted, so
      // that whoever sees the sweep finds the line in the log.
      if (first) {
        Printf("icom scope (net 1-frame): head=[{}] v1={} v2={} → {}..{} Hz points={}",
               civ::HexBytes(payload.first(std::min<std::size_t>(payload.size(), 16))), e->first, e->second,
               e->low, e->high, points);
      }
      ++scopeSeq_;
    }
    return;
  }

  if (seq == 1) {
    a.expected = total;
    a.parts.clear();
    if (auto e = decodeEdges(payload)) {
      std::lock_guard lock(scopeMu_);
      scopeLow_ = e->low;
      scopeHigh_ = e->high;
    }
    return;
  }

  // A frame whose first frame was lost still belongs to a sweep of the same
  // length: it replaces its part of the previous sweep.
  if (a.expected == 0 || total != a.expected) return;
  a.parts[seq].assign(payload.begin(), payload.end());
  if (seq != a.expected) return;

  Bytes joined;
  for (int s = 2; s <= a.expected; ++s) {
    if (auto it = a.parts.find(static_cast<std::uint8_t>(s)); it != a.parts.end()) {
      joined.insert(joined.end(), it->second.begin(), it->second.end());
    }
  }
  bool first = false;
  std::int64_t low = 0;
  std::int64_t high = 0;
  const std::size_t points = joined.size();
  {
    std::lock_guard lock(scopeMu_);
    scopeAmp_ = std::move(joined);
    ++scopeSeq_;
    first = !scopeSeen_;
    scopeSeen_ = true;
    low = scopeLow_;
    high = scopeHigh_;
  }
  if (first) {
    Printf("icom scope: first sweep — model={} total={} points={} edges={}..{} Hz", model_, total, points, low, high);
  }
}

// Over the network the scope stream arrives apart from the command stream,
// as raw bytes; the feeder cuts it into frames for the same scope task.
void IcomSerial::netScopeFeeder(ByteChunkQueue& chunks, std::stop_token stop) {
  Bytes pending;
  while (!stop.stop_requested() && !readerDone_.load() && !chunks.Closed()) {
    auto chunk = chunks.PopUntil(std::chrono::steady_clock::now() + kScopeWait, &readerDone_);
    if (!chunk) continue;
    pending.insert(pending.end(), chunk->begin(), chunk->end());
    auto scanned = civ::Scan(pending);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scanned.Consumed));
    if (pending.size() > kFeederPendingLimit) pending.clear();
    for (auto& f : scanned.Frames) {
      if (f.From == rigAddr_ && f.Cmd == 0x27) specCh_.Push(std::move(f));
    }
  }
}

}  // namespace karvex::cat
