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
#include <unordered_map>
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

// Callsigns and prefixes are short ASCII texts; FNV-1a over their bytes is
// cheaper than the library's hash and spreads them just as well.
struct ShortTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

using TextIndex = std::unordered_map<std::string, std::uint32_t, ShortTextHash, std::equal_to<>>;

// All prefixes of one length, so a lookup probes each length once instead
// of walking every prefix of the file.
struct LengthBucket {
  std::size_t length = 0;
  TextIndex byText;  // first entry in file order for each text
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
  std::vector<detail::PrefixEntry> entries_;     // exact calls and prefixes
  detail::TextIndex exact_;                      // call -> entry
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
