// The two records the cluster package hands to the rest of the program, and
// the pure functions that read a spot out of one line a cluster node sent.
//
// A node sends spots in two forms: live announcements ("DX de K1ABC: 14025.0
// ...") and the rows of a spot listing it prints for a show-DX command. Both
// parsers expect one line without its line ending and with control characters
// already removed (the session cleans every line that way). They keep no
// state and may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace karvex::cluster {

// Spot is one DX spot, a plain value copied whenever it is handed on. The
// parsers fill Spotter to Historical (Locator from live spots only); the
// session sets SourceID and SourceName; the DXCC, zone, path and park fields
// are left for whoever enriches spots later.
struct Spot {
  std::int64_t SourceID = 0;
  std::string SourceName;
  std::string Spotter;  // upper case; empty when a listing row names none
  std::string DXCall;   // upper case
  double FreqKHz = 0;   // as written on the line
  std::int64_t FreqHz = 0;  // nearest whole hertz
  std::string Band;     // BandFromHz; empty outside the band table
  std::string Comment;  // blanks around it removed
  std::string Locator;  // 4 or 6 characters, upper case
  std::string TimeUTC;  // "HHMM" or "HHMMZ"
  std::string Country;
  std::string Continent;
  int CQZone = 0;
  int ITUZone = 0;
  int DistanceKm = 0;
  int ShortPath = 0;
  int LongPath = 0;
  std::chrono::system_clock::time_point ReceivedAt;  // when the line was parsed
  std::string Raw;          // the line exactly as parsed
  bool Historical = false;  // from a listing row, not a live spot
  std::string POTARef;
  std::string POTAName;

  bool operator==(const Spot&) const = default;
};

// Line is one line of the cluster console: received from the node (or a
// notice of the session itself) or, with Sent, a command sent to it.
struct Line {
  std::int64_t ServerID = 0;
  std::string ServerName;
  std::string Text;  // without its line ending
  bool Sent = false;
  std::string At;  // local time of day, "HH:MM:SS"

  bool operator==(const Line&) const = default;
};

// The JSON the page receives: members in field order; "band" to "pota_name"
// left out when empty (or 0, or false); "received_at" as RFC 3339 local time.
void to_json(nlohmann::ordered_json& j, const Spot& s);
void to_json(nlohmann::ordered_json& j, const Line& l);

// ParseSpot reads a live "DX de" line; nullopt when the line is not one.
std::optional<Spot> ParseSpot(std::string_view line,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// ParseShowDX reads one row of a show-DX listing (Historical set, TimeUTC
// with "Z"); nullopt when the line is not one. A line holding "DX DE" in
// any case is never a row.
std::optional<Spot> ParseShowDX(std::string_view line,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// BandFromHz names the amateur band holding the frequency (limits included),
// or gives the empty text.
std::string BandFromHz(std::int64_t hz);

}  // namespace karvex::cluster
