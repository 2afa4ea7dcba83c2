// Writing a Cabrillo log file from any walk over the log (the whole log, a
// filtered view, a selection). The file is written whole or not at all: an
// error of the walk writes nothing, and a failed write leaves any earlier
// file of that name as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "interchange/cabrillo/cabrillo.h"
#include "logbook/qso/repo.h"

namespace karvex::cabrillo {

// CabrilloResult: JSON members count (QSO lines written) and path.
struct CabrilloResult {
  std::int64_t count = 0;
  std::string path;
};
void to_json(nlohmann::ordered_json& j, const CabrilloResult& r);

// Walk hands every contact to export to the visitor, in the order the file
// lists them, and gives the first error.
using Walk = std::function<Status(const qso::Visitor&)>;

// kQSOColumns: the columns of table qso the file is made of, for a walk
// that reads only those (qso::Repo::IterateFilteredColumns).
inline constexpr std::string_view kQSOColumns[] = {"callsign", "qso_date", "band",       "freq_hz", "mode",
                                                   "rst_sent", "rst_rcvd", "stx",        "stx_string",
                                                   "srx",      "srx_string", "contest_id"};

// Export runs the walk, then writes the file at `path` with `header`, whose
// contest becomes the contest id most of the contacts carry (trimmed, as
// stored; with none the CONTEST line says UNKNOWN). Only the text of the
// QSO lines is kept during the walk, in a temporary file beside the target,
// never the contacts. Errors: "empty path"; the walk's error unchanged (no
// file written); "open <path>: …", "write <path>: …", "read <path>: …",
// "rename <path>: …" (the earlier file untouched).
Result<CabrilloResult> Export(const std::string& path, Header header, const Walk& walk);

// MostFrequentContest: of contest ids with their counts, the one counted
// most (of equal counts the first in byte order); empty for none.
std::string MostFrequentContest(const std::map<std::string, std::int64_t>& counts);

}  // namespace karvex::cabrillo
