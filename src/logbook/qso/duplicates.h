// Finding duplicate contacts: the same call, band and mode (USB and LSB
// counting as SSB) logged more than once within a few minutes, or on the same
// UTC day. The find-duplicates dialog proposes every contact of a group but
// the first for deletion.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

class Repo;

// DuplicateGroup: "key" is the filing key (see DuplicateFilingKey) + "|" +
// the position, counted from 0, of the group's first contact among that
// key's contacts in start order; "qsos" holds the complete records, oldest
// first.
struct DuplicateGroup {
  std::string key;
  std::vector<QSO> qsos;
};
template <class J>
void to_json(J& j, const DuplicateGroup& g);

// normDupeMode: the mode trimmed and upper-cased, with USB and LSB both SSB.
std::string normDupeMode(std::string_view mode);

// DuplicateFilingKey: callsign trimmed and upper-cased + "|" + band trimmed
// and lower-cased + "|" + normDupeMode; empty for a blank callsign, which
// files nowhere.
std::string DuplicateFilingKey(const QSO& q);

// DupeCandidate is what grouping needs of a contact.
struct DupeCandidate {
  std::int64_t id = 0;
  Time start = kZeroTime;
};

// DupeRun is a group found by GroupDuplicateRuns: its key and its contacts'
// ids in start order.
struct DupeRun {
  std::string key;
  std::vector<std::int64_t> ids;
  Time first = kZeroTime;
};

// GroupDuplicateRuns splits each key's contacts (sorted here by start, ties
// kept in the order given) into runs: with a window above 0 a contact joins
// the run when it started at most `windowMinutes` after the previous one;
// with 0 or less when it started on the UTC day of the run's first contact.
// Runs of two or more come back ordered by their first contact's start.
std::vector<DupeRun> GroupDuplicateRuns(std::map<std::string, std::vector<DupeCandidate>> byKey, int windowMinutes);

// FindDuplicates reads the whole log once, groups it, then reads the full
// records of the contacts that are in a group. A failed read is returned as
// the error, never a proposal built from part of the log.
Result<std::vector<DuplicateGroup>> FindDuplicates(const Repo& repo, int windowMinutes);

}  // namespace karvex::qso
