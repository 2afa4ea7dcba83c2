// Streaming the rows of a select through one record: the full walks of the
// store and its narrow reads of a few columns share this loop.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/db/db.h"
#include "logbook/qso/qso.h"

namespace karvex::qso::detail {

// WalkRows reads each row of `sql` into one record with `scan` and hands it
// to `visit`. The record's texts keep their room from row to row; a visitor
// that takes the record over leaves it empty. The query's own failure
// (before any row arrived) is "<failPrefix>: …"; a scan or visitor error
// comes back unchanged, as does a cursor error after rows were read.
template <class Scan, class Visit>
Status WalkRows(db::DB& db, std::string_view sql, const db::Args& values, std::string_view failPrefix, Scan&& scan,
                Visit&& visit) {
  bool any_row = false;
  std::optional<Error> stopped;
  QSO q;
  auto st = db.Query(sql, values, [&](const db::Row& row) -> Status {
    any_row = true;
    if (auto s = scan(row, q); !s) {
      stopped = s.error();
      return s;
    }
    if (auto s = visit(q); !s) {
      stopped = s.error();
      return s;
    }
    return {};
  });
  if (stopped) return std::unexpected(*stopped);
  if (!st) return any_row ? st : FailWrap(failPrefix, st.error());
  return {};
}

}  // namespace karvex::qso::detail
