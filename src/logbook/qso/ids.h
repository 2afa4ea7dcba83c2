// Statements over a caller's list of ids ("... WHERE id IN (?,?,...)").
//
// A list of ids can be longer than the database accepts parameters in one
// statement (SQLite's limit, MySQL's 65,535 placeholders), so every such
// statement runs in chunks. Writes run all chunks in one transaction, so a
// failing chunk leaves none of them applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::qso {

// Ids per statement: far below every engine's parameter limit, leaving room
// for the other values a statement binds.
inline constexpr std::size_t kIDChunkSize = 500;

// UniqueIDs gives the ids sorted ascending with duplicates removed.
std::vector<std::int64_t> UniqueIDs(std::span<const std::int64_t> ids);

// splitIdsIntoChunks cuts `ids` into consecutive pieces of at most `size` ids
// (the last holds the rest); an empty list gives no pieces.
std::vector<std::span<const std::int64_t>> splitIdsIntoChunks(std::span<const std::int64_t> ids,
                                                              std::size_t size = kIDChunkSize);

// Placeholders gives n "?" joined by ",".
std::string Placeholders(std::size_t n);

// ExecForIDs runs `head + "(" + placeholders + ")" + tail` once per chunk of
// the (de-duplicated) ids, binding `leading` and then the chunk's ids, all in
// one transaction. The result is the number of rows affected in all chunks.
// An empty list runs nothing and gives 0. A database error comes back
// unwrapped, and then no chunk's change stays.
//   ExecForIDs(db, "DELETE FROM qso WHERE id IN ", {}, ids)
//   ExecForIDs(db, "UPDATE qso SET band = ?, updated_at = ? WHERE id IN ", {band, now}, ids)
Result<std::int64_t> ExecForIDs(db::DB& db, std::string_view head, const db::Args& leading,
                                std::span<const std::int64_t> ids, std::string_view tail = {});

}  // namespace karvex::qso
