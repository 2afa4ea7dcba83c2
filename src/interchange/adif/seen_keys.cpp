#include "interchange/adif/seen_keys.h"

#include <openssl/sha.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <filesystem>
#include <utility>

namespace karvex::adif {

namespace {

// A run's entries are its keys in the order of their hash, each as the
// hash, the key's length (8 bytes each, in this machine's order: the file
// lives and dies with the process) and the key's bytes.
constexpr std::size_t kEntryHead = 16;
// A lookup in a run reads the entries between two samples: a few kilobytes.
constexpr std::size_t kSampleEvery = 64;
// Table entries name the run of their key up to this one; keys of later runs
// share it, and a lookup under it reads each of those runs.
constexpr std::uint32_t kLastTag = 255;
// A table entry: 16 bits of the key's hash, then the tag of its run.
constexpr std::size_t kSlotBytes = 3;
constexpr std::size_t kFirstSlots = std::size_t{1} << 16;
// Linear probing stays short below this load.
constexpr std::size_t kLoadPercent = 85;
// Runs are written, and read whole when the table is rebuilt, in spans of
// about this size.
constexpr std::size_t kSpan = std::size_t{1} << 20;

std::uint64_t sha256Bits(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::uint64_t h;
  std::memcpy(&h, digest, sizeof h);
  return h;
}

// The table keeps the top 16 bits of a hash; the low 32 pick the slot, so
// that keys meeting in a slot still differ here but for one in 65,536, and
// only those few send a lookup to a run.
std::uint32_t fingerprint(std::uint64_t hash) {
  const auto f = static_cast<std::uint32_t>(hash >> 48);
  return f == 0 ? 1 : f;
}

std::uint32_t tagOf(std::size_t run) { return static_cast<std::uint32_t>(std::min<std::size_t>(run, kLastTag)); }

std::size_t slotsFor(std::size_t keys) { return (keys * 100 + kLoadPercent - 1) / kLoadPercent + 1; }

void putWord(std::string& out, std::uint64_t v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

std::uint64_t getWord(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

SeenKeys::SeenKeys(Options options) : options_(std::move(options)) {
  if (options_.hash == nullptr) options_.hash = sha256Bits;
}

std::uint32_t SeenKeys::slot(std::size_t i) const {
  const unsigned char* p = slots_.data() + kSlotBytes * i;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

void SeenKeys::setSlot(std::size_t i, std::uint32_t value) {
  unsigned char* p = slots_.data() + kSlotBytes * i;
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
}

std::size_t SeenKeys::home(std::uint64_t hash) const {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(hash)) * slot_count_) >> 32);
}

std::size_t SeenKeys::next(std::size_t i) const { return i + 1 == slot_count_ ? 0 : i + 1; }

void SeenKeys::place(std::uint64_t hash, std::uint32_t tag) {
  std::size_t i = home(hash);
  while (slot(i) != 0) i = next(i);
  setSlot(i, fingerprint(hash) << 8 | tag);
}

Status SeenKeys::Reserve(std::size_t n) {
  if (broken_) return std::unexpected(*broken_);
  if (slotsFor(n) <= slot_count_) return {};
  return rebuild(slotsFor(n));
}

// The table holds too little of a key to move it to a larger table, so a new
// one is filled from the runs and the latest keys; the old one goes first,
// so that the two are never held together.
Status SeenKeys::rebuild(std::size_t slots) {
  std::vector<unsigned char>().swap(slots_);
  slots_.assign(kSlotBytes * slots, 0);
  slot_count_ = slots;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const std::uint32_t tag = tagOf(r);
    Status read = eachEntry(r, 0, kSpan, [&](std::uint64_t hash, std::string_view) {
      place(hash, tag);
      return true;
    });
    if (!read) {
      // A table missing keys would let duplicates through: every later
      // answer is this error.
      broken_ = read.error();
      return read;
    }
  }
  for (const Latest& e : latest_) place(e.hash, tagOf(runs_.size()));
  return {};
}

Result<bool> SeenKeys::Insert(std::string_view key) {
  if (broken_) return std::unexpected(*broken_);
  if (slot_count_ == 0) {
    if (Status made = rebuild(kFirstSlots); !made) return std::unexpected(made.error());
  }
  const std::uint64_t hash = options_.hash(key);
  const std::uint32_t print = fingerprint(hash);
  std::bitset<kLastTag + 1> asked;  // a run is read once, however many entries point at it
  std::size_t i = home(hash);
  for (std::uint32_t at = slot(i); at != 0; i = next(i), at = slot(i)) {
    if ((at >> 8) != print) continue;
    const std::uint32_t tag = at & 0xff;
    if (asked[tag]) continue;
    asked.set(tag);
    auto held = heldUnder(tag, hash, key);
    if (!held) return std::unexpected(held.error());
    if (*held) return false;
  }
  // The latest keys go to a run before this one joins them, so that a
  // failed write leaves the key out rather than half in.
  if (latest_.capacity() == 0) reserveLatest();
  if (!latest_.empty() &&
      (latest_.size() == latest_.capacity() || latest_bytes_.size() + key.size() > latest_bytes_.capacity())) {
    if (Status out = spill(); !out) return std::unexpected(out.error());
  }
  // Only a key that enters may grow the table: one sized for a file's keys
  // stays so while its repeats are asked.
  if (count_ + 1 > slot_count_ * kLoadPercent / 100) {
    if (Status grown = rebuild(std::max(slot_count_ / 2 * 3, slotsFor(count_ + 1))); !grown) {
      return std::unexpected(grown.error());
    }
    for (i = home(hash); slot(i) != 0;) i = next(i);
  }
  latest_.push_back({hash, latest_bytes_.size(), key.size()});
  latest_bytes_.append(key);
  indexLatest(latest_.size() - 1);
  setSlot(i, print << 8 | tagOf(runs_.size()));
  ++count_;
  return true;
}

Result<bool> SeenKeys::heldUnder(std::uint32_t tag, std::uint64_t hash, std::string_view key) {
  const std::size_t last = tag < kLastTag ? tag : runs_.size();
  for (std::size_t r = tag; r <= last; ++r) {
    if (r == runs_.size()) return latestHolds(hash, key);
    auto held = runHolds(r, hash, key);
    if (!held || *held) return held;
  }
  return false;
}

// The latest keys take their memory once, half of it for their bytes and
// half for their entries and index, and go to a run when either is full:
// grown as they came, each would double past its share.
void SeenKeys::reserveLatest() {
  const std::size_t half = std::max<std::size_t>(options_.memory_bytes / 2, 1);
  latest_bytes_.reserve(half);
  latest_.reserve(std::max<std::size_t>(half / (sizeof(Latest) + 2 * sizeof(std::uint32_t)), 1));
}

bool SeenKeys::latestHolds(std::uint64_t hash, std::string_view key) const {
  if (latest_slots_.empty()) return false;
  const std::size_t mask = latest_slots_.size() - 1;
  for (std::size_t i = hash & mask; latest_slots_[i] != 0; i = (i + 1) & mask) {
    const Latest& e = latest_[latest_slots_[i] - 1];
    if (e.hash == hash && keyOf(e) == key) return true;
  }
  return false;
}

void SeenKeys::indexLatest(std::size_t entry) {
  if (2 * latest_.size() > latest_slots_.size()) {
    latest_slots_.assign(std::max<std::size_t>(1024, 2 * latest_slots_.size()), 0);
    for (std::size_t e = 0; e < entry; ++e) indexLatest(e);
  }
  const std::size_t mask = latest_slots_.size() - 1;
  std::size_t i = latest_[entry].hash & mask;
  while (latest_slots_[i] != 0) i = (i + 1) & mask;
  latest_slots_[i] = static_cast<std::uint32_t>(entry + 1);
}

Result<bool> SeenKeys::runHolds(std::size_t run, std::uint64_t hash, std::string_view key) {
  const std::vector<Sample>& samples = runs_[run].samples;
  // Entries of this hash start after the last sample of a smaller one.
  auto first = std::lower_bound(samples.begin(), samples.end(), hash,
                                [](const Sample& s, std::uint64_t h) { return s.hash < h; });
  const std::size_t from = first == samples.begin() ? 0 : static_cast<std::size_t>(first - samples.begin()) - 1;
  bool held = false;
  Status read = eachEntry(run, from, 0, [&](std::uint64_t h, std::string_view k) {
    if (h == hash && k == key) held = true;
    return !held && h <= hash;
  });
  if (!read) return std::unexpected(read.error());
  return held;
}

// eachEntry hands the run's entries from sample `first_sample` on to `visit`
// until it returns false, reading at least `span` bytes at a time (whole
// sample groups, so that no entry is cut).
template <class Visit>
Status SeenKeys::eachEntry(std::size_t run, std::size_t first_sample, std::size_t span, Visit&& visit) {
  const Run& r = runs_[run];
  std::size_t s = first_sample;
  while (s < r.samples.size()) {
    const std::uint64_t from = r.samples[s].at;
    std::size_t next = s + 1;
    while (next < r.samples.size() && r.samples[next].at - from < span) ++next;
    const std::uint64_t to = next < r.samples.size() ? r.samples[next].at : r.end;
    if (Status got = scratch_->ReadAt(from, static_cast<std::size_t>(to - from), read_buf_); !got) return got;
    for (std::size_t at = 0; at < read_buf_.size();) {
      const std::uint64_t hash = getWord(read_buf_.data() + at);
      const auto size = static_cast<std::size_t>(getWord(read_buf_.data() + at + 8));
      if (!visit(hash, std::string_view(read_buf_.data() + at + kEntryHead, size))) return {};
      at += kEntryHead + size;
    }
    s = next;
  }
  return {};
}

Status SeenKeys::spill() {
  if (latest_.empty()) return {};
  if (!scratch_) {
    std::string dir = options_.dir;
    if (dir.empty()) {
      std::error_code ec;
      dir = std::filesystem::temp_directory_path(ec).string();
      if (ec) dir = "/tmp";
    }
    auto made = files::ScratchFile::Create(dir);
    if (!made) return std::unexpected(made.error());
    scratch_.emplace(std::move(*made));
  }
  // The entries are written in the order of their hash; the latest keys
  // keep theirs, so that they still answer if the writing fails.
  std::vector<std::uint32_t> order(latest_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return latest_[a].hash < latest_[b].hash; });
  Run run;
  run.samples.reserve(latest_.size() / kSampleEvery + 1);
  std::string out;
  out.reserve(kSpan + kEntryHead);
  std::uint64_t at = scratch_->Size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Latest& e = latest_[order[i]];
    if (i % kSampleEvery == 0) run.samples.push_back({e.hash, at + out.size()});
    putWord(out, e.hash);
    putWord(out, e.size);
    out.append(keyOf(e));
    if (out.size() >= kSpan) {
      if (Status w = scratch_->Append(out); !w) return w;
      at += out.size();
      out.clear();
    }
  }
  if (Status w = scratch_->Append(out); !w) return w;
  run.end = scratch_->Size();
  runs_.push_back(std::move(run));
  latest_bytes_.clear();
  latest_.clear();
  std::fill(latest_slots_.begin(), latest_slots_.end(), 0);
  return {};
}

}  // namespace karvex::adif
