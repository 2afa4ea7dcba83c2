// The country file "cty.dat" and callsign resolution over it. The file is a
// plain-text list of entities, each header followed by the prefixes and the
// single calls that belong to it; Load parses it into a DB that never changes
// afterwards, and Lookup resolves a callsign to the entity, zones, continent
// and position of the longest prefix (or the exact call) that fits it.
//
// Thread rules: a DB is complete when Load returns it and is read-only from
// then on, so any number of threads may call Lookup and Entities on it at
// once without a lock. Reloading means building a new DB and swapping the
// shared pointer to it; a Match keeps its entity alive on its own.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::dxcc {

// Entity is one entity of the file.
struct Entity {
  std::string Name;       // as written, trimmed; aliased when the primary prefix has "*"
  std::string Continent;  // two letters, as written
  int CQZone = 0;
  int ITUZone = 0;
  double Lat = 0;         // north positive
  double Lon = 0;         // east positive (the file writes west positive)
  double TZOffset = 0;    // hours, exactly as written
  std::string Primary;    // primary prefix without its "*"
};

// Match is the result of resolving a callsign: the entity's zones, continent
// and position, each replaced by the matched entry's override where it has
// one. Entity is null when nothing matched.
struct Match {
  std::shared_ptr<const dxcc::Entity> Entity;
  std::string Prefix;  // the matched entry's text; for an exact call, the call
  int CQZone = 0;
  int ITUZone = 0;
  std::string Continent;
  double Lat = 0;
  double Lon = 0;
};

void to_json(nlohmann::ordered_json& j, const Entity& e);
void to_json(nlohmann::ordered_json& j, const Match& m);

namespace detail {

// One prefix or exact call of an entity, with its overrides (0 / empty: none).
struct PrefixEntry {
  std::string prefix;
  std::shared_ptr<const Entity> entity;
  int cqOverride = 0;
  int ituOverride = 0;
  std::string contOverride;
  double latOverride = 0;
  double lonOverride = 0;
  bool hasLatLon = false;
};

// TextTable finds entries by their text: a flat open-addressing table of
// (tag, entry index) pairs, 8 bytes a slot, so one probe is a multiply, a
// shift and usually one cache line. Texts of up to 8 bytes are keyed by their
// bytes packed into a number, which a lookup can extend one character at a
// time for every prefix length of a call; longer texts by a hash of their
// bytes. Where all texts have one length of at most 4 bytes the tag is the
// text itself; elsewhere a matching tag is confirmed against the entry's text.
class TextTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::size_t kPackedMax = 8;

  // Build indexes the entries named by `ids` (in file order) by their text.
  // With `lastWins` a later entry of the same text replaces an earlier one;
  // otherwise the first stays. `sameLength`: every text has this length
  // (0: lengths vary).
  void Build(const std::vector<PrefixEntry>& entries, const std::vector<std::uint32_t>& ids, bool lastWins,
             std::size_t sameLength);

  // Find gives the entry index of `text` (whose key is KeyOf(text)), or kNone.
  std::uint32_t Find(const std::vector<PrefixEntry>& entries, std::string_view text, std::uint64_t key) const {
    if (slots_.empty()) return kNone;
    const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    const std::uint32_t tag = tagOf(key, mixed);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(mixed >> shift_);; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.entry == kNone) return kNone;
      if (slot.tag == tag && (tagIsText_ || entries[slot.entry].prefix == text)) return slot.entry;
    }
  }

  // KeyOf: texts of at most 8 bytes packed, byte i at bits 8i; others hashed.
  static std::uint64_t KeyOf(std::string_view text);

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kNone;
  };
  std::uint32_t tagOf(std::uint64_t key, std::uint64_t mixed) const {
    return static_cast<std::uint32_t>(tagIsText_ ? key : mixed >> 32);
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  bool tagIsText_ = false;
};

// All prefixes of one length, so a lookup probes each length once instead
// of walking every prefix of the file.
struct LengthBucket {
  std::size_t length = 0;
  TextTable table;
};

}  // namespace detail

class DB {
 public:
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Entities in file order.
  const std::vector<std::shared_ptr<const Entity>>& Entities() const { return entities_; }

  // Lookup resolves one callsign (any case, surrounding blanks, portable
  // suffixes and "/digit" allowed); nullopt when nothing matches.
  std::optional<Match> Lookup(std::string_view callsign) const;

 private:
  DB() = default;
  friend Result<std::shared_ptr<const DB>> Load(std::istream& in);
  class Builder;

  std::vector<std::shared_ptr<const Entity>> entities_;
  const detail::PrefixEntry* find(std::string_view call) const;

  std::vector<detail::PrefixEntry> entries_;     // exact calls and prefixes
  detail::TextTable exact_;                      // call -> entry
  std::vector<detail::LengthBucket> byLength_;   // longest length first
};

// Load parses a country file. Malformed content never fails it (bad headers
// are skipped, unreadable numbers are 0, an unclosed prefix list is dropped);
// only a read error of the stream or a line over 1 MiB does.
Result<std::shared_ptr<const DB>> Load(std::istream& in);

// CanonicalEntityName gives the name a few country-file entities are counted
// under ("Sicily" and "African Italy" are "Italy"); other names unchanged.
std::string CanonicalEntityName(std::string_view name);

// normalizeCallsign gives the text Lookup resolves: trimmed, upper case,
// portable suffixes dropped, of a prefix and a call the shorter one, and a
// "/digit" moved into the call-area digit.
std::string normalizeCallsign(std::string_view callsign);

}  // namespace karvex::dxcc
