// The entity half of the worked-before answer, kept between calls. The
// entry strip asks on every keystroke, and while a callsign is typed the
// entity stays the same; reading it anew means going through every contact
// of the entity (tens of thousands on a big log). What is kept is exactly
// what the entity's statements returned, filed under the database handle's
// generation (db::DB::Generation) read before they ran: any change made
// through the handle afterwards (an add, an edit, a delete, a bulk edit, a
// mark) moves the generation on, and the kept answers are no longer used.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qso/qso.h"
#include "qso/worked_before.h"

namespace karvex::qso::detail {

// One band-and-mode group of the entity's contacts that have both, and
// whether any of its contacts is confirmed.
struct EntityGroup {
  std::string band;
  std::string mode;
  bool confirmed = false;
};

// What the entity's statements gave: the answer's entity fields, and the
// groups in the order the database returned them.
struct EntitySummary {
  std::string name;
  std::int64_t count = 0;
  Time first = kZeroTime;
  Time last = kZeroTime;
  std::vector<std::string> bands;  // sorted
  std::vector<std::string> modes;  // sorted
  std::vector<BandMode> band_modes;
  std::vector<EntityGroup> groups;
};

// EntityCache is safe for use from any thread.
class EntityCache {
 public:
  // Find gives the summary kept for the entity under this generation, or
  // null.
  std::shared_ptr<const EntitySummary> Find(std::int64_t entity, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation != generation_) return nullptr;
    auto it = entries_.find(entity);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Store keeps a summary read under `generation`. One read under an older
  // generation than the newest seen is dropped; a newer one drops all kept.
  void Store(std::int64_t entity, std::uint64_t generation, std::shared_ptr<const EntitySummary> summary) {
    std::lock_guard lock(mu_);
    if (generation < generation_) return;
    if (generation > generation_ || entries_.size() >= kMaxEntities) {
      entries_.clear();
      generation_ = generation;
    }
    entries_[entity] = std::move(summary);
  }

 private:
  // A few hundred entities exist; a session types calls of a handful.
  static constexpr std::size_t kMaxEntities = 64;

  std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::int64_t, std::shared_ptr<const EntitySummary>> entries_;
};

}  // namespace karvex::qso::detail
