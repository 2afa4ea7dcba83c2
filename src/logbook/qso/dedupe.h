// Contacts that arrive from outside (imports, other programs, confirmation
// downloads) are tested against the log in memory: duplicate keys say whether
// the same contact is already stored, and a MatchIndex finds the stored
// contact a downloaded confirmation belongs to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logbook/qso/cells.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

// DedupeKey joins with "|" the call upper-cased, the start minute text as
// given (the first 16 characters of a stored start: 2024-05-01T12:34), the
// band lower-cased and the mode upper-cased. Nothing is trimmed and modes are
// not grouped: USB and SSB at the same minute are two keys.
std::string DedupeKey(std::string_view call, std::string_view start_minute, std::string_view band,
                      std::string_view mode);

// canonMode: the mode trimmed and upper-cased, with LSB, USB and SSB all "SSB".
std::string canonMode(std::string_view mode);
// matchKeyMode: the call upper-cased, "|", the band lower-cased, "|", canonMode.
std::string matchKeyMode(std::string_view call, std::string_view band, std::string_view mode);
// parseQSODate reads the first 16 characters of a stored start
// (YYYY-MM-DDTHH:MM) as a UTC instant, ignoring seconds and anything after
// them; a shorter text or one not in that form gives the zero instant.
Time parseQSODate(std::string_view stored);

// MatchIndex files stored contacts under their call, band and canonical mode
// and finds, for a confirmation, the filed contact of the same key whose start
// is nearest within a tolerance. One caller builds it, adds to it while it
// matches and drops it: it has no lock and must not be shared between threads.
class MatchIndex {
 public:
  using Tolerance = std::chrono::microseconds;

  // Add files one contact; a zero start is filed but never found.
  void Add(std::string_view call, std::string_view band, std::string_view mode, Time start, std::int64_t id);

  // Match gives the id of the filed contact of the same call, band and mode
  // (LSB, USB and SSB alike) whose start is nearest to `start` and at most
  // `tolerance` from it; of equal distances the one filed first. nullopt
  // when there is none.
  std::optional<std::int64_t> Match(std::string_view call, std::string_view band, std::string_view mode, Time start,
                                    Tolerance tolerance) const;

  // Number of contacts filed.
  std::size_t Size() const { return size_; }

 private:
  struct matchRef {
    Time when;
    std::int64_t id;
  };
  static std::optional<std::int64_t> closestRef(const std::vector<matchRef>& refs, Time start, Tolerance tolerance);

  std::unordered_map<std::string, std::vector<matchRef>, detail::StringHash, std::equal_to<>> byMode;
  std::size_t size_ = 0;
};

}  // namespace karvex::qso
