/*
 * Finds contacts logged more than once by giving each a text key and cutting a key's contacts, in
 * start order, into runs that lie close in time. FindDuplicates reads the log twice: the first
 * walk files only id and start under the key, GroupDuplicateRuns turns that map into runs, and the
 * second read fetches full records for the ids in them. Groups are built only once both reads have
 * succeeded.
 */
#include "logbook/qso/duplicates.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "logbook/qso/repo.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

bool sameUTCDay(Time a, Time b) {
  // Rounds both times down to midnight, so 23:59 and 00:01 the next day differ although only two
  // minutes lie between them.
  return std::chrono::floor<std::chrono::days>(a) == std::chrono::floor<std::chrono::days>(b);
}

// joinsRun tells whether `next` continues a run whose first contact started
// at `first` and whose previous one at `previous`.
bool joinsRun(Time first, Time previous, Time next, int windowMinutes) {
  if (windowMinutes <= 0) return sameUTCDay(first, next);
  // Measured from the previous contact and inclusive: with a window of 5, starts at 10:00, 10:04
  // and 10:09 form one run although the last is nine minutes after the first.
  return next - previous <= std::chrono::minutes(windowMinutes);
}

}  // namespace

template <class J>
void to_json(J& j, const DuplicateGroup& g) {
  J list = J::array();
  for (const auto& q : g.qsos) list.push_back(q);
  j = J{{"key", g.key}, {"qsos", std::move(list)}};
}
// The template body is visible only here, so other sources can link against just these two JSON
// types.
template void to_json(nlohmann::json&, const DuplicateGroup&);
template void to_json(nlohmann::ordered_json&, const DuplicateGroup&);

std::string normDupeMode(std::string_view mode) {
  std::string m = detail::ToUpperASCII(detail::TrimSpace(mode));
  if (m == "USB" || m == "LSB") return "SSB";
  return m;
}

std::string DuplicateFilingKey(const QSO& q) {
  std::string call = detail::NormaliseCallsign(q.callsign);
  if (call.empty()) return {};
  return call + "|" + detail::ToLowerASCII(detail::TrimSpace(q.band)) + "|" + normDupeMode(q.mode);
}

std::vector<DupeRun> GroupDuplicateRuns(std::map<std::string, std::vector<DupeCandidate>> byKey, int windowMinutes) {
  std::vector<DupeRun> runs;
  for (auto& [key, contacts] : byKey) {
    if (contacts.size() < 2) continue;
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const DupeCandidate& a, const DupeCandidate& b) { return a.start < b.start; });
    std::size_t run_start = 0;
    // Closes the half-open range from run_start to end. It reads run_start by reference, so it
    // must be called before run_start moves on.
    auto close_run = [&](std::size_t end) {
      if (end - run_start < 2) return;
      DupeRun run{key + "|" + std::to_string(run_start), {}, contacts[run_start].start};
      for (std::size_t i = run_start; i < end; ++i) run.ids.push_back(contacts[i].id);
      runs.push_back(std::move(run));
    };
    for (std::size_t i = 1; i < contacts.size(); ++i) {
      if (joinsRun(contacts[run_start].start, contacts[i - 1].start, contacts[i].start, windowMinutes)) continue;
      close_run(i);
      run_start = i;
    }
    // No later contact closes the last run, so it is closed here.
    close_run(contacts.size());
  }
  // Runs arrive in key order from the map; the stable sort keeps that order for equal starts.
  std::stable_sort(runs.begin(), runs.end(), [](const DupeRun& a, const DupeRun& b) { return a.first < b.first; });
  return runs;
}

Result<std::vector<DuplicateGroup>> FindDuplicates(const Repo& repo, int windowMinutes) {
  // Only the key, id and start of each contact are held while the whole log
  // is read; the full records are read afterwards for the few in a group.
  std::map<std::string, std::vector<DupeCandidate>> byKey;
  auto walked = repo.IterateAll([&](const QSO& q) -> Status {
    std::string key = DuplicateFilingKey(q);
    if (!key.empty()) byKey[std::move(key)].push_back({q.id, q.qso_date});
    return {};
  });
  if (!walked) return std::unexpected(walked.error());

  std::vector<DupeRun> runs = GroupDuplicateRuns(std::move(byKey), windowMinutes);
  std::vector<std::int64_t> ids;
  for (const auto& run : runs) ids.insert(ids.end(), run.ids.begin(), run.ids.end());
  std::unordered_map<std::int64_t, QSO> records;
  records.reserve(ids.size());
  auto read = repo.IterateByIDs(ids, [&](const QSO& q) -> Status {
    records.emplace(q.id, q);
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::vector<DuplicateGroup> groups;
  groups.reserve(runs.size());
  for (auto& run : runs) {
    DuplicateGroup group{std::move(run.key), {}};
    for (std::int64_t id : run.ids) {
      // A contact deleted between the two reads is no longer proposed.
      if (auto it = records.find(id); it != records.end()) group.qsos.push_back(std::move(it->second));
    }
    // Deletions between the reads can leave a single record, which is no longer a duplicate.
    if (group.qsos.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace karvex::qso
