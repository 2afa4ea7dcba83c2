// Club Log's exceptions file: the operations that the country file's prefix
// rules get wrong (a call active from another entity for a known period, a
// prefix that belonged elsewhere before a given date), published as
// gzip-compressed XML of date-ranged exception and prefix records. DB holds
// one parsed file and answers which record applies to a call at a moment.
//
// Thread rules: a DB is never changed after it is built; any number of
// threads may read one at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace karvex::clublog {

// Time is a UTC instant; kZeroTime (year 1) means "unbounded" for the ends
// of a period. The same form as a contact's times.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
inline constexpr Time kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// Exception is one kept record of the file (an exception or a prefix record).
struct Exception {
  std::string Call;    // the record's call or prefix, trimmed, upper case
  std::string Entity;  // the entity name exactly as in the file
  std::int64_t ADIF = 0;
  std::int64_t CQZ = 0;  // 0 when absent
  std::string Cont;      // trimmed, upper case
  double Lat = 0;        // as written in the file (no sign change)
  double Lon = 0;
  Time Start = kZeroTime;  // kZeroTime: unbounded on that side
  Time End = kZeroTime;

  // covers: whether the period contains the moment; both ends inclusive.
  bool covers(Time moment) const;
};

// candidates gives the call keys tried for exceptions: the call, then the
// call without an operating suffix ("/P", "/M", "/A", "/AM", "/MM", "/QRP")
// when it has one. The call is taken as given (already upper case).
std::vector<std::string> candidates(std::string_view call);

class DB {
 public:
  // Resolve: the first exception record, in file order, of the first call
  // key that has one valid at the moment.
  std::optional<Exception> Resolve(std::string_view callsign, Time moment) const;
  // ResolvePrefix: the prefix record valid at the moment, longest prefix
  // first. A call written prefix first ("XX/Q1ABCD") is looked up by the
  // part before the "/".
  std::optional<Exception> ResolvePrefix(std::string_view callsign, Time moment) const;
  // HasException: whether the call or its base call has any exception
  // record at any date.
  bool HasException(std::string_view callsign) const;

  std::int64_t Count() const { return count_; }
  std::int64_t PrefixCount() const { return prefixCount_; }
  const std::string& Date() const { return date_; }

 private:
  friend Result<std::shared_ptr<const DB>> Load(std::string_view xml);

  std::unordered_map<std::string, std::vector<Exception>> exceptions_;
  std::unordered_map<std::string, std::vector<Exception>> prefixes_;
  std::string date_;
  std::int64_t count_ = 0;
  std::int64_t prefixCount_ = 0;
};

// LoadGzip decompresses and parses a whole file. Errors: "gunzip: <cause>"
// for data that is not gzip (or is damaged), and Load's.
Result<std::shared_ptr<const DB>> LoadGzip(std::string_view gz);

// Load parses the XML text. Elements are matched by their local name (the
// published file declares a namespace): the root "clublog" gives the date,
// and every "exception" and "prefix" element, at any depth, one record. A
// record that cannot be decoded (a number that is not a whole number) is
// skipped, and one without a call or with ADIF number 0 is dropped; every
// other element is passed over. Error: "xml: <cause>" for a text that is not
// well-formed XML.
Result<std::shared_ptr<const DB>> Load(std::string_view xml);

}  // namespace karvex::clublog
