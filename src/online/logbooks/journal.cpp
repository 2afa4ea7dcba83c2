#include "online/logbooks/journal.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "core/files/files.h"

namespace karvex::extsvc {

AttemptJournal::AttemptJournal(std::string path) : path_(std::move(path)) {
  auto text = files::ReadFile(path_);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return;
  for (const auto& item : j) {
    try {
      Attempt a;
      auto service = ParseService(item.at("service").get<std::string>());
      if (!service) continue;
      a.service = *service;
      a.logbook = item.at("logbook").get<std::string>();
      a.id = ReadWholeNumber<std::int64_t>(item.at("qso_id"), JsonPlace{"qso_id"});
      entries_.push_back(std::move(a));
    } catch (const nlohmann::json::exception&) {
      // An entry this version cannot read is left out; the rest stay.
    }
  }
}

Status AttemptJournal::Add(const Attempt& a) {
  std::unique_lock lock(mu_);
  // Already listed: it is on disk once the changes made so far are.
  if (std::ranges::find(entries_, a) != entries_.end()) return written(changes_, lock);
  entries_.push_back(a);
  return written(++changes_, lock);
}

Status AttemptJournal::AddAll(const std::vector<Attempt>& attempts) {
  std::unique_lock lock(mu_);
  bool added = false;
  for (const Attempt& a : attempts) {
    if (std::ranges::find(entries_, a) != entries_.end()) continue;
    entries_.push_back(a);
    added = true;
  }
  if (added) ++changes_;
  return written(changes_, lock);
}

Status AttemptJournal::Remove(const Attempt& a) {
  std::unique_lock lock(mu_);
  auto it = std::ranges::find(entries_, a);
  if (it == entries_.end()) return {};
  entries_.erase(it);
  ++changes_;
  // A write under way is followed by one that holds this change. Nothing
  // waits on a removal: one not yet on disk when the program dies costs one
  // more attempt at the next start, which finds the contact marked.
  if (writing_) return {};
  return written(changes_, lock);
}

std::vector<Attempt> AttemptJournal::Of(const std::string& logbook) const {
  std::lock_guard lock(mu_);
  std::vector<Attempt> out;
  for (const auto& a : entries_) {
    if (a.logbook == logbook) out.push_back(a);
  }
  return out;
}

Status AttemptJournal::written(std::uint64_t change, std::unique_lock<std::mutex>& lock) {
  std::optional<Status> mine;
  while (true) {
    // Every write that starts after a change holds it, so a failed one that
    // held this change is this change's failure.
    if (!mine && written_ >= change) mine = Status{};
    if (!mine && failed_ >= change) mine = failure_;
    // Changes nobody waits for (removals made during a write) are written by
    // the last one to leave; a write of them that failed waits for the next
    // change.
    const bool leftToOthers = writing_ || waiting_ > 0;
    if (mine && (written_ >= changes_ || failed_ >= changes_ || leftToOthers)) return *mine;
    if (writing_) {
      ++waiting_;
      wrote_.wait(lock);
      --waiting_;
      continue;
    }
    writing_ = true;
    const std::uint64_t holds = changes_;
    nlohmann::json j = nlohmann::json::array();
    for (const auto& a : entries_) {
      j.push_back({{"service", ServiceName(a.service)}, {"logbook", a.logbook}, {"qso_id", a.id}});
    }
    lock.unlock();
    Status st = files::WriteFile(path_, j.dump(), 0600);
    lock.lock();
    writing_ = false;
    if (st) {
      written_ = holds;
    } else {
      failed_ = holds;
      failure_ = st;
    }
    wrote_.notify_all();
  }
}

}  // namespace karvex::extsvc
