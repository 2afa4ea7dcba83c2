// The award engine: for award definitions, the QSOs of the log and each
// award's reference list, which references every QSO earns, summed up per
// award into worked, confirmed and validated counts, per band, with one row
// per reference (the missing ones of a predefined list included).
//
// A rule reads one QSO field and finds candidates in it (by the rule's
// pattern, by reference names, by codes of the list, or by splitting the
// value); keeping drops what the list does not hold or holds disabled. The
// award's own rule runs first; its fallback rules run only while nothing
// was kept; the references assigned by hand follow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/engine/pattern.h"
#include "logbook/qso/qso.h"

namespace karvex::award {

// RefMeta is one row of an award's reference list as the engine sees it.
struct RefMeta {
  std::string Code;
  std::string Name;
  std::string Group;
  std::string SubGrp;
  std::vector<std::int64_t> DXCCList;  // carried for callers, not read here
  std::string Pattern;                 // recognises the reference inside a value
  bool Valid = false;                  // disabled: never earned, never missing
};

// refList is the index of one reference list (see NewRefList).
struct refList {
  struct Row {
    RefMeta meta;  // Code normalised
    CompiledRE re;  // null when the row has no usable pattern
  };
  struct nameCode {
    std::string name;  // trimmed, upper case
    std::string code;
  };
  std::unordered_map<std::string, Row> byCode;  // the last row of a code wins
  std::vector<std::string> codes;               // distinct, first appearance order
  // Rows whose pattern compiled, in row order, each with its own pattern
  // (a later row of the same code may have none).
  struct patternRef {
    std::string code;
    CompiledRE re;
  };
  std::vector<patternRef> withPattern;
  std::vector<nameCode> names;                  // first named row of each code
};

// NewRefList indexes reference-list rows. Rows without a code are ignored;
// a pattern that does not compile is dropped silently (the row still counts).
refList NewRefList(const std::vector<RefMeta>& rows);

struct BandCount {
  std::string Band;
  std::int64_t Worked = 0;
  std::int64_t Confirmed = 0;
};

// Ref is one row of a result (not a reference-list row). A missing
// reference has no mode lists (null in JSON) and empty band lists.
struct Ref {
  std::string Code;
  std::string Name;
  std::string Group;
  std::string SubGrp;
  bool Worked = false;
  bool Confirmed = false;
  bool Validated = false;
  std::optional<std::vector<std::string>> Modes;
  std::optional<std::vector<std::string>> ConfirmedModes;
  std::vector<std::string> Bands;
  std::vector<std::string> ConfirmedBands;
  std::vector<std::string> ValidatedBands;
};

struct Result {
  std::string Code;
  std::string Name;
  std::string Field;
  std::int64_t Worked = 0;
  std::int64_t Confirmed = 0;
  std::int64_t Validated = 0;
  std::int64_t Total = 0;
  std::vector<BandCount> Bands;
  std::vector<Ref> Refs;
  std::string Error;  // "bad pattern: ..." when the award's pattern does not compile
  bool ListEmpty = false;  // the award needs its reference list, which holds no rows
};

void to_json(nlohmann::ordered_json& j, const BandCount& b);
void to_json(nlohmann::ordered_json& j, const Ref& r);
void to_json(nlohmann::ordered_json& j, const Result& r);

// NameResolver gives a reference's name from elsewhere (an award's field
// name and a code), or empty.
using NameResolver = std::function<std::string(std::string_view field, std::string_view code)>;

// Reference lists by award code (compared trimmed and in upper case). An
// award with an entry is given that list even when it holds no rows (see
// PreparedAward); an award without one is matched without a list.
using RefLists = std::map<std::string, std::vector<RefMeta>>;

// QSOVisit receives one contact of a range; the record belongs to the
// reader and is valid during the call only.
using QSOVisit = std::function<void(const qso::QSO&)>;

// QSORange is a log read in pieces: read(begin, end, visit) gives contacts
// [begin, end) in the log's order. Several threads may read pieces at once.
struct QSORange {
  std::size_t size = 0;
  std::function<void(std::size_t begin, std::size_t end, const QSOVisit& visit)> read;
};

// RunInPieces splits [0, size) into pieces, one per thread up to
// `threads` (none smaller than some tens of thousands), calls start with
// their number, then count for each, the first on the calling thread and
// the others on threads of their own. An exception of a piece (out of
// memory) is thrown here once every piece is done.
void RunInPieces(std::size_t size, unsigned threads, const std::function<void(std::size_t pieces)>& start,
                 const std::function<void(std::size_t piece, std::size_t begin, std::size_t end)>& count);

// RangeOf reads a list of contacts held in memory.
QSORange RangeOf(const std::vector<qso::QSO>& qsos);

// Compute gives one Result per definition, in their order. It cannot fail:
// an award whose pattern does not compile carries the error and earns
// nothing. With more than one thread, the log is split into pieces counted
// at once and summed in the log's order, so the answer is the one a single
// pass gives.
std::vector<Result> Compute(const std::vector<Def>& defs, const QSORange& qsos, const RefLists& lists,
                            const NameResolver& resolver = {}, unsigned threads = 1);
std::vector<Result> Compute(const std::vector<Def>& defs, const std::vector<qso::QSO>& qsos, const RefLists& lists,
                            const NameResolver& resolver = {});

struct Trace;

// PreparedAward is one award with its reference list, patterns compiled and
// list indexed once, for callers that match QSO after QSO.
class PreparedAward {
 public:
  // `rows` count as the award's list when there is at least one.
  // `listGiven`: `rows` are the award's own stored list as read, even when
  // they are none. An award that is not dynamic matches its references
  // against its list; given an empty one, it earns nothing (listEmpty)
  // rather than taking pieces of the field's text for references.
  PreparedAward(Def def, const std::vector<RefMeta>& rows, bool listGiven = false);

  // Match gives the references the QSO earns, in the order found, without
  // repeats; nothing when the QSO is out of scope or the pattern is bad.
  std::vector<std::string> Match(const qso::QSO& q) const;

  const Def& def() const { return def_; }
  const refList& list() const { return list_; }
  bool hasList() const { return hasList_; }
  // The list is predefined: given, and the award is not dynamic.
  bool predefined() const { return hasList_ && !def_.Dynamic; }
  // The award needs a list and the one given holds no rows: nothing counts.
  bool listEmpty() const { return listEmpty_; }
  // The award pattern's compiler message, empty when it compiled.
  const std::string& patternError() const { return patternError_; }

  // candidatesTrace runs the rule sequence for an in-scope QSO, filling
  // `trace` when one is given.
  std::vector<std::string> candidatesTrace(const qso::QSO& q, Trace* trace) const;

 private:
  // A rule as it runs: the award's own (no prefix) or a fallback rule,
  // its pattern compiled once.
  struct Rule {
    std::string name;  // "primary", "OR 1", ...
    std::string field;
    std::string matchBy;
    bool exact = false;
    std::string pattern;  // as written
    std::string leading;
    std::string trailing;
    std::string prefix;
    CompiledRE re;
    std::string error;  // compiler message of a bad pattern
  };
  static Rule makeRule(std::string name, const OrRule& r);
  std::vector<std::string> searchOne(const Rule& rule, std::string_view value) const;
  std::vector<std::string> keepRefs(const std::vector<std::string>& candidates) const;

  Def def_;
  refList list_;
  bool hasList_ = false;
  bool listEmpty_ = false;
  std::string patternError_;
  std::vector<Rule> rules_;  // primary first, then the fallback rules
};

// MatchQSO is PreparedAward(def, rows).Match(q) for a single QSO.
std::vector<std::string> MatchQSO(const Def& def, const qso::QSO& q, const std::vector<RefMeta>& rows);

// normalizeRef: trimmed, upper case.
std::string normalizeRef(std::string_view s);

// natLess orders codes naturally: runs of digits by value (D2 < D10,
// D01 = D1), everything else by bytes.
bool natLess(std::string_view a, std::string_view b);

// kBandOrder: the bands awards know, in frequency order.
inline constexpr std::array<std::string_view, 29> kBandOrder = {
    "2190m", "630m", "160m", "80m",  "60m",  "40m",   "30m", "20m", "17m", "15m",
    "12m",   "10m",  "6m",   "4m",   "2m",   "1.25m", "70cm", "33cm", "23cm", "13cm",
    "9cm",   "6cm",  "3cm",  "1.25cm", "6mm", "4mm",  "2.5mm", "2mm", "1mm"};

// sortedBands puts bands in frequency order (2190m ... 1mm); bands outside
// that table follow in byte order.
std::vector<std::string> sortedBands(std::vector<std::string> bands);

// The pieces of a value, for the rules.
std::string stripAffix(std::string_view value, std::string_view leading, std::string_view trailing);
std::vector<std::string> tokenize(std::string_view value);
std::vector<std::string> splitRefs(std::string_view value);
// The key of the extras that holds the references assigned by hand.
inline constexpr std::string_view kManualRefsKey = "APP_KARVEX_AWARDREFS";
std::vector<std::string> manualRefs(const qso::QSO& q, std::string_view awardCode);

}  // namespace karvex::award
