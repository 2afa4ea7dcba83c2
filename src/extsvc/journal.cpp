/*
 * Keeps the list of upload attempts in memory and mirrors it to a JSON file. The constructor fills
 * the list once; afterwards Add and Remove change it and rewrite the whole file under one hold of
 * the lock, so writes follow the order of the changes. Of answers from memory alone.
 */
#include "extsvc/journal.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "files/files.h"

namespace karvex::extsvc {

AttemptJournal::AttemptJournal(std::string path) : path_(std::move(path)) {
  auto text = files::ReadFile(path_);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which is no array either, so
  // damaged text also ends here.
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
  std::lock_guard lock(mu_);
  if (std::ranges::find(entries_, a) != entries_.end()) return {};
  entries_.push_back(a);
  return save();
}

Status AttemptJournal::Remove(const Attempt& a) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(entries_, a);
  if (it == entries_.end()) return {};
  entries_.erase(it);
  return save();
}

std::vector<Attempt> AttemptJournal::Of(const std::string& logbook) const {
  std::lock_guard lock(mu_);
  // Copies are returned because entries_ may change as soon as the lock is released.
  std::vector<Attempt> out;
  for (const auto& a : entries_) {
    if (a.logbook == logbook) out.push_back(a);
  }
  return out;
}

Status AttemptJournal::save() {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& a : entries_) {
    j.push_back({{"service", ServiceName(a.service)}, {"logbook", a.logbook}, {"qso_id", a.id}});
  }
  return files::WriteFile(path_, j.dump(), 0600);
}

}  // namespace karvex::extsvc
