// Records of the page operations on contacts, and the pieces of the
// statistics and bulk-edit operations that stand on their own: the bounds of
// the statistics view, the page's bulk-edit field names and the frequency the
// bulk-edit dialog sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::logbook {

// QSORate: contacts of the active profile's operator in the last 10 and 60
// minutes, and of every operator ("team_").
struct QSORate {
  std::int64_t last10 = 0;
  std::int64_t last60 = 0;
  std::int64_t team_last10 = 0;
  std::int64_t team_last60 = 0;

  bool operator==(const QSORate&) const = default;
};
void to_json(nlohmann::json& j, const QSORate& r);
void to_json(nlohmann::ordered_json& j, const QSORate& r);


// QSLBulkUpdate is the QSL manager's edit of a callsign's contacts; an empty
// text leaves that field as it is. JSON: sent_status, rcvd_status,
// sent_date, rcvd_date, via, notes, comment.
struct QSLBulkUpdate {
  std::string sent_status;
  std::string rcvd_status;
  std::string sent_date;
  std::string rcvd_date;
  std::string via;
  std::string notes;
  std::string comment;
};
void from_json(const nlohmann::json& j, QSLBulkUpdate& u);

// parseStatsBound reads a bound of the statistics view: blank or unreadable
// text gives kZeroTime (no bound); a date YYYY-MM-DD its first instant as a
// start bound and its last instant as an end bound (the whole day, up to
// 23:59:59.999999); an RFC 3339 time ("Z" or an offset) that instant.
qso::Time parseStatsBound(std::string_view text, bool end);

// bulkFieldColumn maps a field name of the bulk-edit dialog (exactly as
// sent) to the column it writes; nullopt for any other name. The names of
// the QRZ, Club Log and HRDLog upload fields differ from their columns
// (qrz_sent → qrzcom_qso_upload_status); every other name is its column.
std::optional<std::string_view> bulkFieldColumn(std::string_view field);

// BulkFrequency is a frequency typed in MHz, with the band it lies in.
struct BulkFrequency {
  std::int64_t hz = 0;
  std::string band;
};

// parseBulkFrequency reads the MHz text of the bulk-edit dialog (trimmed, a
// decimal comma accepted). Errors: "enter a frequency in MHz (e.g. 7.155)"
// for an empty text; "invalid frequency \"<text as sent>\" — enter MHz, e.g.
// 7.155" for a text that is not a number above 0; "<MHz to 4 places> MHz is
// not in a ham band".
Result<BulkFrequency> parseBulkFrequency(std::string_view text);

}  // namespace karvex::logbook
