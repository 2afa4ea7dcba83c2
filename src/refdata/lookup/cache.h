// Cache keeps lookup answers in table callsign_cache of the settings
// database, so a call looked up in the last 30 days (or the set lifetime)
// costs no network request.
//
// Thread rules: every operation may be called from any thread; the
// database does its own locking. Two lookups of the same call may both miss
// and both write; the later write wins.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/db/db.h"
#include "refdata/lookup/lookup.h"

namespace karvex::lookup {

class Cache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The handle is the settings database, shared with the rest of the program.
  Cache(std::shared_ptr<db::DB> db, std::chrono::system_clock::duration ttl);

  // SetTTL sets the lifetime of a row; zero or less is ignored.
  void SetTTL(std::chrono::system_clock::duration ttl);
  std::chrono::system_clock::duration TTL() const { return ttl_.load(); }
  // SetClock replaces the clock that ages rows and stamps writes (tests).
  void SetClock(Clock now) { now_ = std::move(now); }

  // Get: the row of the call, as given, when it is at most the lifetime old
  // (Source as stored, FetchedAt the time it was written). A missing row, a
  // database error and a write time that does not read are misses.
  std::optional<Result> Get(std::string_view callsign) const;
  // Put writes a result under its Callsign, replacing any row; empty texts
  // and zero numbers are stored as NULL, and the write time is now.
  Status Put(const Result& r);
  // Clear deletes every row.
  Status Clear();

 private:
  std::shared_ptr<db::DB> db_;
  std::atomic<std::chrono::system_clock::duration> ttl_;
  Clock now_;
};

}  // namespace karvex::lookup
