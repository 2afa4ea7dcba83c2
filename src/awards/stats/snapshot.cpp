#include "awards/stats/snapshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>
#include <chrono>
#include <string_view>

#include "core/applog/applog.h"
#include "awards/engine/qso_values.h"
#include "awards/stats/read_log.h"
#include "core/db/migrate.h"

namespace karvex::awardstats {

namespace {

// How long a merge waits for callers still reading the held snapshot
// before it reads the log into a new one instead. The longest reader is a
// table of every award, a second or two on the largest logs.
constexpr auto kMergeWait = std::chrono::seconds(3);

// countOf reads the contact count in front of a revision text ("<count>:<id>");
// 0 when there is none.
std::size_t countOf(std::string_view rev) {
  std::size_t n = 0;
  std::from_chars(rev.data(), rev.data() + rev.size(), n);
  return n;
}

// covers: `held` holds every column of `wanted`.
bool covers(const qso::AwardColumns& held, const qso::AwardColumns& wanted) { return (wanted & ~held).none(); }

// eachFieldName calls `use` with the field name of each award and of each
// of its rules.
template <class Use>
void eachFieldName(const std::vector<award::Def>& defs, Use&& use) {
  for (const auto& def : defs) {
    use(def.Field);
    for (const auto& rule : def.OrRules) use(rule.Field);
  }
}

// eachFieldMatched calls `use` with each text field that matching `defs`
// reads: those every award reads (scope, tally, confirmation) and those
// their rules name.
template <class Use>
void eachFieldMatched(const std::vector<award::Def>& defs, Use&& use) {
  static constexpr std::array kAlways = {&qso::QSO::band, &qso::QSO::mode, &qso::QSO::qsl_rcvd,
                                         &qso::QSO::lotw_rcvd, &qso::QSO::eqsl_rcvd};
  for (const auto member : kAlways) use(member);
  eachFieldName(defs, [&](const std::string& field) {
    for (const auto member : award::fieldMembers(field)) use(member);
  });
}

}  // namespace

qso::AwardColumns ColumnsFor(const std::vector<award::Def>& defs) {
  qso::AwardColumns columns;
  // Every column that is no text field of the walk (id, date, frequency,
  // zones, entity, extras).
  columns.set();
  for (const auto member : kRecordTexts) {
    if (auto bit = qso::AwardColumnOf(member)) columns.reset(*bit);
  }
  const auto add = [&](std::string qso::QSO::*member) {
    if (auto bit = qso::AwardColumnOf(member)) columns.set(*bit);
  };
  // The enrichment looks the call up and fills the continent.
  add(&qso::QSO::callsign);
  add(&qso::QSO::cont);
  eachFieldMatched(defs, add);
  return columns;
}

FieldsRead FieldsMatched(const std::vector<award::Def>& defs) {
  FieldsRead fields;
  eachFieldMatched(defs, [&](std::string qso::QSO::*member) {
    for (std::size_t t = 0; t < kRecordTexts.size(); ++t) {
      if (kRecordTexts[t] == member) fields.texts.set(t);
    }
  });
  fields.extrasKeys.emplace_back(award::kManualRefsKey);
  const auto addKey = [&](std::string_view key) {
    if (std::ranges::find(fields.extrasKeys, key) == fields.extrasKeys.end()) fields.extrasKeys.emplace_back(key);
  };
  eachFieldName(defs, [&](const std::string& field) {
    for (const auto key : award::fieldExtrasKeys(field)) addKey(key);
  });
  return fields;
}

award::QSORange Contacts::Range() const {
  FieldsRead every;
  every.texts.set();
  return Range(every);
}

award::QSORange Contacts::Range(const FieldsRead& fields) const {
  const Records* records = &held_->records;
  return {records->size(), [records, fields](std::size_t begin, std::size_t end, const award::QSOVisit& visit) {
            // The visitor sees the record as const, so it holds what the
            // fill before left in it.
            qso::QSO q;
            Records::Held held;
            held.skipped = ~fields.texts;
            held.extrasKeys = fields.extrasKeys;
            for (std::size_t i = begin; i < end; ++i) {
              records->Fill(i, q, &held);
              visit(q);
            }
          }};
}

Result<QSOList> Snapshot::Get(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich,
                              const qso::AwardColumns& columns) {
  if (rev) {
    std::shared_ptr<Held> held;
    {
      std::lock_guard lock(mu_);
      held = held_;
    }
    if (held && !covers(held->columns, columns)) {
      // Read for awards that look at fewer fields: read again with all of
      // them, once, rather than once for each set of fields asked for.
      dropIf(held);
      return readWhole(rev, log, enrich, qso::kEveryAwardColumn);
    }
    if (held) {
      {
        std::shared_lock read(held->mu);
        if (held->rev == *rev) return std::make_shared<const Contacts>(held, std::move(read));
      }
      auto merged = merge(held, *rev, log, enrich);
      if (!merged) return std::unexpected(merged.error());
      if (*merged) {
        std::shared_lock read(held->mu);
        if (held->rev == *rev) return std::make_shared<const Contacts>(held, std::move(read));
      }
      // Stale for good: forgotten before the log is read again, so that its
      // memory is given back as soon as its last reader is done.
      dropIf(held);
    }
  }
  return readWhole(rev, log, enrich, columns);
}

Result<bool> Snapshot::merge(const std::shared_ptr<Held>& held, const std::string& rev, const qso::Repo& log,
                             const Enrich& enrich) {
  std::unique_lock write(held->mu, std::defer_lock);
  if (!write.try_lock_for(kMergeWait)) return false;
  if (held->rev == rev) return true;  // another caller merged meanwhile
  const std::size_t want = countOf(rev);
  Records& records = held->records;
  // Fewer contacts, or as many under another revision: some were deleted.
  if (held->rev.empty() || want <= records.size()) return false;

  const auto start = std::chrono::steady_clock::now();
  const std::size_t before = records.size();
  Status st;
  try {
    st = log.IterateForAwards(
        [&](qso::QSO& q) -> Status {
          if (enrich) enrich(q);
          records.Append(q);
          return {};
        },
        records.MaxID(), held->columns);
  } catch (...) {
    // Out of memory part way: what was added is ordered, and the snapshot
    // is of no revision any more, so the next call drops it.
    records.OrderFrom(before);
    held->rev.clear();
    throw;
  }
  // Ordered even after a failed read: the contacts added are in the log, and
  // the next call reads on after the greatest id held.
  records.OrderFrom(before);
  if (!st) return std::unexpected(st.error());
  if (records.size() != want) {
    // Contacts were deleted, or logged after the revision was read.
    held->rev.clear();
    return false;
  }
  held->rev = rev;
  applog::Printf("awardSnapshot: added {} qsos from logbook in {} (rev={})", records.size() - before,
                 db::FormatDuration(std::chrono::steady_clock::now() - start), rev);
  return true;
}

Result<QSOList> Snapshot::readWhole(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich,
                                    const qso::AwardColumns& columns) {
  const auto start = std::chrono::steady_clock::now();
  auto held = std::make_shared<Held>();
  held->columns = columns;
  // The revision starts with the number of contacts: room for all of them
  // at once, so a large log is never moved while it is read.
  if (rev) held->records.Reserve(countOf(*rev));
  if (auto st = ReadLog(log, enrich, held->records, columns); !st) return std::unexpected(st.error());
  held->records.Seal();
  applog::Printf("awardSnapshot: pulled {} qsos from logbook in {} (rev={})", held->records.size(),
                 db::FormatDuration(std::chrono::steady_clock::now() - start), rev ? *rev : std::string());

  // An empty log is not kept: reading it again costs nothing.
  if (rev && !held->records.empty()) {
    held->rev = *rev;
    std::lock_guard lock(mu_);
    held_ = held;
  }
  std::shared_lock read(held->mu);
  return std::make_shared<const Contacts>(std::move(held), std::move(read));
}

void Snapshot::dropIf(const std::shared_ptr<Held>& held) {
  std::lock_guard lock(mu_);
  if (held_ == held) held_.reset();
}

void Snapshot::Drop() {
  std::lock_guard lock(mu_);
  held_.reset();
}

}  // namespace karvex::awardstats
