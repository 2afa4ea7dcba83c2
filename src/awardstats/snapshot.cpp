#include "awardstats/snapshot.h"

#include <chrono>

#include "applog/applog.h"
#include "db/migrate.h"

namespace karvex::awardstats {

Result<QSOList> Snapshot::Get(const Result<std::string>& rev, const qso::Repo& log,
                              const std::function<void(qso::QSO&)>& enrich) {
  if (rev) {
    std::lock_guard lock(mu_);
    if (list_ && rev_ == *rev) return list_;
  }

  const auto start = std::chrono::steady_clock::now();
  auto list = std::make_shared<std::vector<qso::QSO>>();
  auto st = log.IterateForAwards([&](const qso::QSO& q) -> Status {
    list->push_back(q);
    if (enrich) enrich(list->back());
    return {};
  });
  if (!st) return std::unexpected(st.error());
  applog::Printf("awardSnapshot: pulled {} qsos from logbook in {} (rev={})", list->size(),
                 db::FormatDuration(std::chrono::steady_clock::now() - start), rev ? *rev : std::string());

  QSOList held = std::move(list);
  // An empty log is not kept: reading it again costs nothing.
  if (rev && !held->empty()) {
    std::lock_guard lock(mu_);
    list_ = held;
    rev_ = *rev;
  }
  return held;
}

void Snapshot::Drop() {
  std::lock_guard lock(mu_);
  list_.reset();
  rev_.clear();
}

}  // namespace karvex::awardstats
