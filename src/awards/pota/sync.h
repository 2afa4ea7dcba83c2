// Matching the POTA hunter log against the logbook: which logged contact
// each hunted park belongs to, which parks are already there, which
// activators are missing altogether, and why the rest matched nothing.
// Pure work on memory; the service (awards/pota/service.h) fetches, reads the log
// and writes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/pota/pota.h"
#include "logbook/qso/qso.h"

namespace karvex::pota {

inline constexpr std::string_view kPOTATokenKey = "extsvc.pota.token";
inline constexpr std::string_view kPOTAAPIURLKey = "pota.api_url";
inline constexpr std::string_view kPOTAWebHostKey = "pota.web_host";
inline constexpr std::size_t kPOTAUnmatchedListed = 300;
// A second park of one activation is logged within this much of the first.
inline constexpr std::chrono::seconds kPOTASameActivation{900};

struct POTAUnmatched {
  std::string activator;
  std::string date;  // "2024-07-13 18:42" UTC; empty without a usable date
  std::string band;
  std::string reference;
  std::string reason;
  std::int64_t qso_id = 0;
};
void to_json(nlohmann::json& j, const POTAUnmatched& u);

struct POTASyncResult {
  std::int64_t fetched = 0;
  std::int64_t updated = 0;
  std::int64_t already_tagged = 0;
  std::int64_t added = 0;
  std::int64_t unmatched = 0;
  std::vector<POTAUnmatched> unmatched_list;  // the first kPOTAUnmatchedListed
  std::int64_t skipped_other_call = 0;
  std::string my_call;
};
void to_json(nlohmann::json& j, const POTASyncResult& r);

// What the matching needs of a logged contact; the whole record is never
// held, so a log of 100,000 contacts stays small.
struct POTALogged {
  std::int64_t id = 0;
  std::string callsign;
  qso::Time start = qso::kZeroTime;
  std::string band;
  std::string pota_ref;
};

// The log in its order with the two indexes into it.
struct POTALogIndex {
  std::vector<POTALogged> log;  // oldest first
  std::unordered_map<std::string, std::vector<std::size_t>> byKey;   // potaMatchKey
  std::unordered_map<std::string, std::vector<std::size_t>> byCall;  // base callsign

  void add(POTALogged q);
  // reserve makes room for n contacts, so that filing a large log does not
  // grow and rehash the indexes over and over.
  void reserve(std::size_t n);
};

// The outcome of matching before anything is written.
struct POTAPlan {
  POTASyncResult result;             // every count but updated and added
  std::vector<std::size_t> changed;  // positions in the log, each once
  std::vector<HunterQSO> inserts;
};

std::string potaMatchKey(std::string_view callsign, std::string_view band);
bool potaRefHas(std::string_view refs, std::string_view ref);
// roundDur writes a non-negative duration the short way: "42s", "59m",
// "3h26m0s" (whole minutes from an hour on).
std::string roundDur(std::chrono::microseconds d);
std::pair<std::string, std::int64_t> potaUnmatchReason(const POTALogIndex& idx, const HunterQSO& e);

// matchPOTA walks the hunter log in its order; a park written by an earlier
// entry is seen by every later one. `idx.log` is changed in place.
POTAPlan matchPOTA(POTALogIndex& idx, std::span<const HunterQSO> entries, bool addMissing, bool onlyMine,
                   std::string_view myBaseCall);

// potaInsertRecords groups the entries to insert by activator, band and
// minute: one new contact per group, its parks joined.
std::vector<qso::QSO> potaInsertRecords(std::span<const HunterQSO> entries);

}  // namespace karvex::pota
