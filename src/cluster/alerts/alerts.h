// The operator's spot-alert rules: which cluster spots deserve attention (a
// wanted call or entity, a band and mode, spots heard from a continent), the
// store that keeps them in "alerts.json" in the data folder, and the test of
// one spot against every rule with a memory of when each rule last fired for
// each call. What a fired rule does (page event, e-mail) is the caller's.
//
// Thread rules: every Store operation may be called from any thread; one
// lock guards the rules, their compiled patterns and the re-fire memory,
// held for the whole of each operation (the file write and the worked test
// included), so the worked test must not call back into the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::alerts {

// Rule is one alert rule. Every criterion left empty accepts every spot.
struct Rule {
  std::string ID;    // made by the store for a new rule; never changed afterwards
  std::string Name;  // shown in the alert and in the e-mail
  bool Enabled = false;
  std::vector<std::string> Calls;       // wildcard patterns for the DX call
  std::vector<std::string> Countries;   // entity names as the country file spells them
  std::vector<std::string> Continents;  // "AF", "AN", "AS", "EU", "NA", "OC", "SA"
  std::vector<std::string> Bands;       // "20m", ...
  std::vector<std::string> Modes;       // as InferMode gives them
  std::string SpotterCall;              // one wildcard pattern for the spotter
  std::vector<std::string> SpotterContinents;
  std::vector<std::string> SpotterCountries;
  bool Sound = false;
  bool Visual = false;
  bool Email = false;
  // Negative: every matching spot; 0: once per program run and call;
  // positive: again after that many minutes.
  int AgainAfterMin = 0;
  // Do not fire for a call already worked on the spot's band and mode.
  bool SkipWorked = false;

  bool operator==(const Rule&) const = default;
};

// The file's and the page's form: booleans, name, id and "again_after_min"
// always written; the lists and "spotter_call" left out when empty.
void to_json(nlohmann::json& j, const Rule& r);
void to_json(nlohmann::ordered_json& j, const Rule& r);
// Missing keys keep their zero value; a key of the wrong type, or an
// interval that is fractional or beyond an int, throws (nlohmann's
// type_error), which the store catches.
void from_json(const nlohmann::json& j, Rule& r);

// Spot is the alert view of one cluster spot; a missing value is empty.
struct Spot {
  std::string DXCall;
  std::string Band;
  std::string Mode;
  std::string Country;
  std::string Continent;
  std::string Spotter;
  std::string SpotterCountry;
  std::string SpotterContinent;
};

// Match is one fired rule (a copy) with the spot that fired it.
struct Match {
  Rule rule;
  Spot spot;
};

// WorkedTest answers whether a DX call was already worked on a band and
// mode; it may be empty (no test: skip worked has no effect).
using WorkedTest = std::function<bool(std::string_view call, std::string_view band, std::string_view mode)>;

// Log receives the store's own notices (a damaged file set aside).
using Log = std::function<void(const std::string& line)>;

class Store {
 public:
  // Open reads the rules file. A missing file gives an empty store; any
  // other read failure is the error. Content that does not decode keeps the
  // rules decoded before the damage (none for text that is not JSON): the
  // damaged file is set aside, with a log line, before the next save
  // replaces it.
  static Result<std::unique_ptr<Store>> Open(const std::string& path, Log log = {});

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // List: a copy of all rules in order.
  std::vector<Rule> List() const;
  // Save stores a rule: a blank id gets a new one and the rule is appended;
  // otherwise the rule with exactly that id is replaced in place, or the
  // rule appended under that id when none has it. Gives the rule as stored
  // and the write's error; the change stays in memory when the write fails
  // and reaches the file with the next successful write.
  std::pair<Rule, Status> Save(Rule r);
  // Delete removes the rule with exactly that id and writes the file; an
  // unknown id is no error and writes nothing.
  Status Delete(std::string_view id);
  // Evaluate gives the rules that fire for a spot, in rule order, and notes
  // the time of each firing. `now` is on the steady clock, so that setting
  // the system time moves no re-fire interval.
  std::vector<Match> Evaluate(const Spot& spot, std::chrono::steady_clock::time_point now,
                              const WorkedTest& worked);

  struct Compiled;

 private:
  Store(std::string path, Log log);
  Status save();
  // asksWorked: whether an enabled rule that skips worked stations matches.
  bool asksWorked(const struct FoldedSpot& folded) const;

  mutable std::mutex mu_;
  const std::string path_;
  const Log log_;
  std::vector<Rule> rules_;
  // One per rule, in the same order: its patterns compiled once, its lists
  // folded once, remade only when the rule changes.
  std::vector<std::unique_ptr<Compiled>> compiled_;
  // Re-fire memory: rule id + "|" + upper-case DX call → last firing.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastFired_;
  // The file on disk did not decode; it is set aside before it is replaced.
  bool damaged_ = false;
  std::int64_t lastIDNanos_ = 0;
};

// InferMode takes a spot's mode from its comment, else from its frequency
// (the FT8 windows, then the CW segments, else "SSB"): cluster spots carry
// no mode of their own.
std::string InferMode(std::string_view comment, std::int64_t freqHz);

// The two comparisons of a rule, for the rule tests.
namespace detail {
// newID: the Unix time in nanoseconds in base 36 (0-9, a-z).
std::string newID(std::int64_t unixNanos);
// containsFold: some trimmed entry equals the trimmed value under Unicode
// simple case folding; an empty value is never contained.
bool containsFold(const std::vector<std::string>& list, std::string_view value);
// matchWildcard: "*" any run, "?" one character, everything else itself;
// both sides trimmed, the whole text, case-insensitive. An empty pattern
// matches every text.
bool matchWildcard(std::string_view pattern, std::string_view text);
}  // namespace detail

}  // namespace karvex::alerts
