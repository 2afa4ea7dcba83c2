#include "awardstats/snapshot.h"

#include <charconv>
#include <chrono>
#include <string_view>

#include "applog/applog.h"
#include "db/migrate.h"

namespace karvex::awardstats {

namespace {

// countOf reads the contact count in front of a revision text ("<count>:<id>");
// 0 when there is none.
std::size_t countOf(std::string_view rev) {
  std::size_t n = 0;
  std::from_chars(rev.data(), rev.data() + rev.size(), n);
  return n;
}

}  // namespace

Result<QSOList> Snapshot::Get(const Result<std::string>& rev, const qso::Repo& log,
                              const std::function<void(qso::QSO&)>& enrich) {
  if (rev) {
    std::lock_guard lock(mu_);
    if (list_ && rev_ == *rev) return list_;
  }

  const auto start = std::chrono::steady_clock::now();
  auto list = std::make_shared<std::vector<qso::QSO>>();
  // The revision starts with the number of contacts: room for all of them
  // at once, so a large log is never moved while it is read.
  if (rev) list->reserve(countOf(*rev));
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
