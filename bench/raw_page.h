// The reference of the log's pages: the statement of a page run through
// SQLite's own interface on the same file by a program that only reads each
// column of each row (text copied into one buffer, numbers into a sum), with
// no record built. The store's pages, and the same pages over the bridge,
// are measured against it in the same run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "loggen.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/row.h"

namespace karvex::bench {

class RawPage {
 public:
  // The page of `limit` rows, newest first, that `filter` selects in the
  // generated log of `n` contacts (made if missing).
  RawPage(std::int64_t n, const qso::QueryFilter& filter, std::int64_t limit) {
    GeneratedLogbook(n);
    auto where = qso::buildWhere(filter, "sqlite");
    if (!where) {
      error_ = where.error().text;
      return;
    }
    values_ = where->values;
    const std::string sql = fmt::format("{} WHERE {} ORDER BY qso_date DESC, id DESC LIMIT {} OFFSET 0",
                                        qso::SelectFull(), where->sql, limit);
    const std::string path = (DataDir() / fmt::format("log-{}.db", n)).string();
    if (sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error_ = "open";
      return;
    }
    // The page cache the store's connections have.
    sqlite3_exec(h_, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(h_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) error_ = sqlite3_errmsg(h_);
  }
  ~RawPage() {
    sqlite3_finalize(st_);
    sqlite3_close(h_);
  }
  RawPage(const RawPage&) = delete;
  RawPage& operator=(const RawPage&) = delete;

  // Empty when the statement is ready.
  const std::string& error() const { return error_; }

  // Read runs the statement once and gives the number of rows.
  std::size_t Read() {
    sqlite3_reset(st_);
    for (int i = 0; i < static_cast<int>(values_.size()); ++i) {
      const auto& t = std::get<std::string>(values_[static_cast<std::size_t>(i)]);
      sqlite3_bind_text(st_, i + 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    std::size_t rows = 0;
    while (sqlite3_step(st_) == SQLITE_ROW) {
      ++rows;
      const int cols = sqlite3_column_count(st_);
      for (int c = 0; c < cols; ++c) {
        switch (sqlite3_column_type(st_, c)) {
          case SQLITE_INTEGER: sum_ += static_cast<double>(sqlite3_column_int64(st_, c)); break;
          case SQLITE_FLOAT: sum_ += sqlite3_column_double(st_, c); break;
          case SQLITE_NULL: break;
          default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
            text_.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, c)));
          }
        }
      }
    }
    benchmark::DoNotOptimize(sum_);
    benchmark::DoNotOptimize(text_.data());
    return rows;
  }

 private:
  sqlite3* h_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  db::Args values_;
  std::string error_;
  std::string text_;
  double sum_ = 0;
};

}  // namespace karvex::bench
