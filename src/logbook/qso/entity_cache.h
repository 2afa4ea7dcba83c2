// The entity half of the worked-before answer, kept between calls. The
// entry strip asks on every keystroke, and while a callsign is typed the
// entity stays the same; reading it anew means going through every contact
// of the entity (tens of thousands on a big log). What is kept is exactly
// what the entity's statements returned, filed under the database handle's
// generation (db::DB::Generation) read before they ran: any change made
// through the handle afterwards (a bulk edit, a mark, a write by another
// process) moves the generation on, and the kept answers are no longer used.
// The store's own adds, edits and deletes of single contacts, the writes a
// logging session makes, update the kept answer in place instead, so that the
// first question after logging a contact does not read the entity again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/worked_before.h"

namespace karvex::qso::detail {

// One band-and-mode group of the entity's contacts that have both, and
// whether any of its contacts is confirmed.
struct EntityGroup {
  std::string band;
  std::string mode;
  bool confirmed = false;
};

// EntityContact is what an entity's answer takes from one contact, as stored.
struct EntityContact {
  std::int64_t dxcc = 0;
  std::string band;
  std::string mode;
  std::string qso_date;  // the stored text
  std::string country;
  bool confirmed = false;  // lotw_rcvd, qsl_rcvd or eqsl_rcvd is 'Y'
};

// EntitySummary is the entity's answer, with the counts behind it so that a
// contact can be added to it or taken out of it in place: per band, per mode
// and per band-and-mode group (with its confirmed contacts).
struct EntitySummary {
  std::string name;
  std::string name_date;  // start (stored text) of the contact the name is from
  std::int64_t count = 0;
  std::string first;  // oldest and newest start, stored text ("" when none)
  std::string last;
  struct Group {
    std::int64_t count = 0;
    std::int64_t confirmed = 0;
  };
  std::map<std::string, std::int64_t> bands;  // contacts with a band
  std::map<std::string, std::int64_t> modes;  // contacts with a mode
  std::map<std::pair<std::string, std::string>, Group> groups;  // band and mode both set

  // Add counts one contact in; Remove takes one out and tells whether the
  // start or name texts may have to be read again (the contact held one of them).
  void Add(const EntityContact& c);
  bool Remove(const EntityContact& c);
};

// EntityCache keeps entity summaries under a generation of the database
// handle. It is safe for use from any thread.
class EntityCache {
 public:
  // Find gives a copy of the summary kept for the entity under this
  // generation, or nullopt.
  std::optional<EntitySummary> Find(std::int64_t entity, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation != generation_) return std::nullopt;
    auto it = entries_.find(entity);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Store keeps a summary read under `generation`. One read under an older
  // generation than the newest seen is dropped; a newer one drops all kept.
  void Store(std::int64_t entity, std::uint64_t generation, EntitySummary summary) {
    std::lock_guard lock(mu_);
    if (generation < generation_) return;
    if (generation > generation_ || entries_.size() >= kMaxEntities) {
      entries_.clear();
      generation_ = generation;
    }
    entries_[entity] = std::move(summary);
  }

  // NoteRead counts an entity read from the log for want of a kept summary.
  void NoteRead() { reads_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Reads() const { return reads_.load(std::memory_order_relaxed); }

  // Holds tells whether any summary is kept for the generation, so that a
  // writer knows whether its change is worth noting.
  bool Holds(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    return generation == generation_ && !entries_.empty();
  }

  // Change notes a write that moved the handle from generation `before` to
  // `after`: when that was this one write (one step) and the kept summaries
  // were current before it, `apply` updates the summary of each entity it
  // touched (given as a pointer, null when that entity is not kept) and they
  // stay current at `after`. Otherwise another change came in between and
  // everything kept is dropped. `apply` returns false to drop everything too.
  template <class F>
  void Change(std::uint64_t before, std::uint64_t after, F&& apply) {
    std::lock_guard lock(mu_);
    if (after == before) return;
    if (generation_ != before || after != before + 1 || !apply([&](std::int64_t entity) -> EntitySummary* {
          auto it = entries_.find(entity);
          return it == entries_.end() ? nullptr : &it->second;
        })) {
      entries_.clear();
      return;
    }
    generation_ = after;
  }

 private:
  // A few hundred entities exist; a session types calls of a handful.
  static constexpr std::size_t kMaxEntities = 64;

  std::mutex mu_;
  std::atomic<std::uint64_t> reads_{0};
  std::uint64_t generation_ = 0;
  std::unordered_map<std::int64_t, EntitySummary> entries_;
};

// ContactOf gives what the summary takes from a record about to be stored,
// its start as the text stored for it.
EntityContact ContactOf(const QSO& q, std::string stored_date);

// ReadContact reads that of a stored contact before it is changed; nullopt
// when there is no such contact or it cannot be read.
std::optional<EntityContact> ReadContact(db::DB& db, std::int64_t id);

// NoteChange tells the cache of one contact written through the store:
// `removed` as it was before the write (an edit or a delete), `added` as it
// is after it (an add or an edit). `before` is the handle's generation read
// before the write.
void NoteChange(db::DB& db, EntityCache& cache, std::uint64_t before, const std::optional<EntityContact>& removed,
                const std::optional<EntityContact>& added);

}  // namespace karvex::qso::detail
