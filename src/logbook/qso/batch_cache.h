// A larger page cache for the connection of one batch write.
#pragma once

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/db/db.h"

namespace karvex::qso::detail {

// BatchPageCache gives a SQLite batch's connection a larger page cache for
// the batch and puts the size it had back afterwards (before the connection
// returns to the pool). A batch inserts into every index of the table at
// scattered places; with the default cache of about 2 MB those pages are
// written out and read back over and over, which cost about a third of a
// large import's time. The memory is given back with the commit; a size that
// cannot be read or set leaves the cache as it was.
class BatchPageCache {
 public:
  explicit BatchPageCache(db::Conn& conn) : conn_(conn) {
    auto stmt = conn_.Prepare("PRAGMA cache_size");
    if (!stmt) return;
    std::optional<std::int64_t> size;
    auto read = (*stmt)->Run({}, [&](const db::Row& row) -> Status {
      size = row.Int(0);
      return {};
    });
    if (!read || !size) return;
    if (conn_.ExecScript(fmt::format("PRAGMA cache_size = {}", kBatchCacheSize))) previous_ = size;
  }
  ~BatchPageCache() {
    if (previous_) (void)conn_.ExecScript(fmt::format("PRAGMA cache_size = {}", *previous_));
  }
  BatchPageCache(const BatchPageCache&) = delete;
  BatchPageCache& operator=(const BatchPageCache&) = delete;

 private:
  // A negative cache size counts KiB rather than pages: 64 MiB.
  static constexpr int kBatchCacheSize = -64 * 1024;

  db::Conn& conn_;
  std::optional<std::int64_t> previous_;
};

}  // namespace karvex::qso::detail
