// Upload selection and upload marks: what the online logbook services read to
// decide what to upload, and the marks that record a finished upload. Each
// service has a status column ("Y" means uploaded) and a date column:
//
//   service   status column                date column                single mark
//   QRZ       qrzcom_qso_upload_status     qrzcom_qso_upload_date     MarkQRZUploaded
//   Club Log  clublog_qso_upload_status    clublog_qso_upload_date    MarkClublogUploaded
//   HRDLog    hrdlog_qso_upload_status     hrdlog_qso_upload_date     MarkHRDLogUploaded
//   LoTW      lotw_sent                    lotw_sent_date             MarkLoTWUploaded
//   eQSL      eqsl_sent                    eqsl_sent_date             MarkEQSLSent
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logbook/qso/qso.h"

namespace karvex::qso {

// UploadRow is one contact of a short upload list. qso_date is the stored
// start text unchanged; NULL band, mode, country and status read as "".
struct UploadRow {
  std::int64_t id = 0;
  std::string qso_date;
  std::string callsign;
  std::string band;
  std::string mode;
  std::string country;
  std::string status;

  bool operator==(const UploadRow&) const = default;
};
// JSON: id, qso_date, callsign, band, mode, country, status; none left out.
template <class J>
void to_json(J& j, const UploadRow& r);

// UploadCandidate is a contact still waiting for an upload.
struct UploadCandidate {
  std::int64_t id = 0;
  std::string station_callsign;  // "" when NULL

  bool operator==(const UploadCandidate&) const = default;
};

// UploadCursor: where a page of ListForUploadPage ended, the stored start
// text (unchanged) and the id of its last contact; the next page begins
// after it.
// UploadMark: one contact a service took, with the log id it gave (may be
// empty).
struct UploadMark {
  std::int64_t id = 0;
  std::string log_id;
};

struct UploadCursor {
  std::string qso_date;
  std::int64_t id = 0;

  bool operator==(const UploadCursor&) const = default;
};

// UploadPage: one page of candidates and, when more may follow, the cursor
// of the next.
struct UploadPage {
  std::vector<QSO> rows;
  std::optional<UploadCursor> next;
};

// IsUploadStatusColumn: whether `column` is one of the five status columns.
bool IsUploadStatusColumn(std::string_view column);
// UploadDateColumn gives the date column of a status column, "" for any other text.
std::string_view UploadDateColumn(std::string_view status_column);

}  // namespace karvex::qso
