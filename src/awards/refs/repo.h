// The award reference lists in the settings database (table
// award_references). Every read and write of that table goes through here;
// nothing is cached, so page edits, downloads and start-up seeding made on
// other threads are seen by the next call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "awards/refs/ref.h"
#include "base/error.h"
#include "core/db/db.h"

namespace karvex::awardref {

// NamesFor asks for this many codes per query: SQLite builds of old allow
// 999 bound values, and one more is the award code.
inline constexpr std::size_t kNamesChunk = 400;

// Award and reference codes given to any operation are trimmed and
// upper-cased first, so "pota " and "POTA" name the same list.
class Repo {
 public:
  explicit Repo(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

  // PrepareSearch makes sure the search index of the codes and names exists
  // (a trigram full-text index, kept up to date by triggers on every write
  // of the table, whoever writes), building it from the rows when it is
  // missing: a few seconds for some hundred thousand rows, once. From then
  // on Search answers a text of three characters or more from the index.
  // Without it, or when it cannot be made, Search reads the rows as before:
  // a failure costs speed, not answers. Errors: "create search index: …",
  // "fill search index: …".
  Status PrepareSearch();

  // ReplaceAll swaps the award's whole list in one transaction: readers see
  // the old list or the new one, and any failure keeps the old one. Every row
  // is stored valid. Entries with a blank code are skipped; a code given
  // twice keeps the later entry but counts both. Gives the entries written.
  // Errors: "empty award code", "clear refs: <cause>", "insert ref <CODE>: <cause>",
  // or the database's failure to begin, prepare or commit.
  Result<std::int64_t> ReplaceAll(std::string_view award, const std::vector<Ref>& refs) const;
  struct NamedList {
    std::string award;
    std::vector<Ref> refs;
  };
  // ReplaceLists is ReplaceAll of several lists in one transaction, the
  // search index brought up to date once, after all their rows: any failure
  // keeps every old list. Gives the entries written of each list, in order.
  // Errors as ReplaceAll's.
  Result<std::vector<std::int64_t>> ReplaceLists(const std::vector<NamedList>& lists) const;
  // SeedLists writes lists as ReplaceLists does, but in short transactions
  // of at most `rowsPerWrite` rows, so that no other write of the settings
  // database waits long behind it; the search index is brought up to date
  // once, after the last list. Every list is checked before anything is
  // written, so a bad entry changes nothing. `stop` is asked before each
  // transaction: when it says so, what was written stays, the index is not
  // brought up to date, and the result is "stopped". A list written in
  // part (a stop, a failed write, a killed process) is the caller's to
  // write again. Errors as ReplaceAll's, and "stopped".
  Result<std::vector<std::int64_t>> SeedLists(const std::vector<NamedList>& lists, std::size_t rowsPerWrite,
                                              const std::function<bool()>& stop) const;
  Result<std::int64_t> Count(std::string_view award) const;
  // Counts: rows per award code; awards without rows are absent.
  Result<std::map<std::string, std::int64_t>> Counts() const;
  // NamesFor: code -> name of the given codes that the award has.
  Result<std::map<std::string, std::string>> NamesFor(std::string_view award,
                                                      const std::vector<std::string>& codes) const;
  // Search: rows in code order whose code or name holds the text (SQL LIKE:
  // "%" and "_" are wildcards) and, for dxcc > 0, whose primary entity is
  // dxcc or whose DXCC list text holds its digits. A limit outside 1..200
  // means 50. After PrepareSearch, a text of three characters or more
  // without wildcards finds its candidates in the search index; the same
  // conditions then decide, so the answer is the same.
  Result<std::vector<Ref>> Search(std::string_view award, std::string_view text, std::int64_t dxcc,
                                  std::int64_t limit) const;
  // List: every row of the award in the database's byte order of the codes.
  Result<std::vector<Ref>> List(std::string_view award) const;
  // Upsert writes one row whole (a field left empty becomes empty), with its
  // own valid flag. Error: "empty award or reference code".
  Status Upsert(std::string_view award, const Ref& ref) const;
  // Delete of a row that does not exist is no failure.
  Status Delete(std::string_view award, std::string_view code) const;

  // Revision moves on after each write of the lists through this store has
  // ended, committed or not: what was prepared from the lists under one
  // revision stays good while it stays.
  std::uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

 private:
  // Written moves the revision on when a write operation ends.
  struct Written {
    const Repo& repo;
    ~Written() { repo.revision_.fetch_add(1, std::memory_order_acq_rel); }
  };

  std::shared_ptr<db::DB> db_;
  std::atomic<bool> indexed_{false};  // PrepareSearch succeeded
  mutable std::atomic<std::uint64_t> revision_{0};
};

}  // namespace karvex::awardref
