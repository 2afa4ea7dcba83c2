// What the worked sets of the cluster take from each contact, and the
// single-contact changes the store made, kept for a short while so that a
// holder of those sets can follow them in place instead of reading a whole
// log again after each logged, edited or deleted contact.
//
// A change is filed under the step of the database handle's generation
// (db::DB::Generation) it made: from `before` to `after` = before + 1. Only
// a write that moved the generation by exactly one step is filed; any other
// change (another program's commit, a bulk edit, two writes combined into
// one commit) leaves a gap, and a holder that meets a gap reads the log
// again. Kept only for a SQLite logbook, whose handle sees every commit;
// a shared MySQL logbook changes under other clients, which no step shows.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace karvex::qso {

// WorkedFacts is one contact as the worked sets read it, each text exactly
// as the log's statement gives it: callsign as stored and upper case, band
// lower case, mode and country as the statement folds them, NULL as "".
struct WorkedFacts {
  std::string callsign;        // as stored (the entity resolver's input)
  std::string upper_callsign;  // upper(callsign)
  std::int64_t dxcc = 0;       // 0 when none
  std::string country;         // lower case
  std::string band;            // lower case
  std::string mode;            // upper case
  std::string state;
  std::string cnty;
  std::string pota_ref;

  bool operator==(const WorkedFacts&) const = default;
};

// WorkedChange is one write of one contact: `removed` as it was before (an
// edit or a delete), `added` as it is after (an add or an edit). A write
// that touched no column the facts hold (the award labels) has neither.
struct WorkedChange {
  std::optional<WorkedFacts> removed;
  std::optional<WorkedFacts> added;
};

// WorkedChanges: the changes since a generation, oldest first, and the
// generation they lead to.
struct WorkedChanges {
  std::uint64_t generation = 0;
  std::vector<WorkedChange> steps;
};

namespace detail {

// ChangeJournal keeps the last few hundred steps. Safe for use from any thread.
class ChangeJournal {
 public:
  // Watched: someone follows the changes, so writers read the facts they
  // need for them. Off until the first Watch.
  void Watch() {
    std::lock_guard lock(mu_);
    watched_ = true;
  }
  bool Watched() {
    std::lock_guard lock(mu_);
    return watched_;
  }

  // Record files the change of the step before -> before + 1.
  void Record(std::uint64_t before, WorkedChange change) {
    std::lock_guard lock(mu_);
    steps_.insert_or_assign(before, std::move(change));
    while (steps_.size() > kMaxSteps) steps_.erase(steps_.begin());
  }

  // Since gives the steps from `from` up to `to`, or nullopt when one of
  // them is not filed.
  std::optional<std::vector<WorkedChange>> Since(std::uint64_t from, std::uint64_t to) {
    std::lock_guard lock(mu_);
    if (to < from || to - from > steps_.size()) return std::nullopt;
    std::vector<WorkedChange> out;
    out.reserve(to - from);
    for (std::uint64_t g = from; g < to; ++g) {
      auto it = steps_.find(g);
      if (it == steps_.end()) return std::nullopt;
      out.push_back(it->second);
    }
    return out;
  }

 private:
  // Far more than a burst of logging between two batches of spots.
  static constexpr std::size_t kMaxSteps = 512;

  std::mutex mu_;
  bool watched_ = false;
  std::map<std::uint64_t, WorkedChange> steps_;
};

}  // namespace detail
}  // namespace karvex::qso
