/*
 * Runs one SQL statement over a long id list in pieces: ExecForIDs sorts and de-duplicates the
 * ids, cuts them into chunks and executes each chunk inside a single transaction, adding up the
 * affected rows.
 */
#include "logbook/qso/ids.h"

#include <algorithm>

namespace karvex::qso {

std::vector<std::int64_t> UniqueIDs(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::span<const std::int64_t>> splitIdsIntoChunks(std::span<const std::int64_t> ids, std::size_t size) {
  std::vector<std::span<const std::int64_t>> chunks;
  // A zero step would never advance the loop below.
  if (size == 0) size = kIDChunkSize;
  for (std::size_t at = 0; at < ids.size(); at += size) {
    chunks.push_back(ids.subspan(at, std::min(size, ids.size() - at)));
  }
  return chunks;
}

std::string Placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '?';
  }
  return out;
}

Result<std::int64_t> ExecForIDs(db::DB& db, std::string_view head, const db::Args& leading,
                                std::span<const std::int64_t> ids, std::string_view tail) {
  if (ids.empty()) return 0;
  std::vector<std::int64_t> unique = UniqueIDs(ids);
  std::int64_t affected = 0;
  auto st = db.InTx([&](db::Tx& tx) -> Status {
    // The chunks are views into `unique`, which must outlive this loop; 1,200 distinct ids give
    // chunks of 500, 500 and 200.
    for (auto chunk : splitIdsIntoChunks(unique)) {
      std::string sql = fmt::format("{}({}){}", head, Placeholders(chunk.size()), tail);
      db::Args values = leading;
      values.insert(values.end(), chunk.begin(), chunk.end());
      auto r = tx.Exec(sql, values);
      if (!r) return std::unexpected(r.error());
      affected += r->rows_affected;
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return affected;
}

}  // namespace karvex::qso
