// Turning a record read from ADIF into a contact: the one place where ADIF
// field names meet the contact's fields on the way in. Its counterpart on the
// way out is the record writer (writer.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interchange/adif/reader.h"
#include "logbook/qso/qso.h"

namespace karvex::adif {

// RecordToQSO gives the contact a record holds, or std::nullopt when the
// record is not usable as a contact: it needs CALL, BAND, MODE and a QSO_DATE
// (with TIME_ON) that reads as a date and time.
//
// Only what the record holds is filled; derived fields (entity, zones,
// station defaults) are the caller's. Values that do not read (a number that
// is not one) are dropped, never an error. Fields the contact has no member
// for go into `extras` under their upper-case names, trimmed, when not blank.
// A SUBMODE that names a digital mode of its own (FT4, PSK31, ...) becomes the
// mode. Never fails; any thread.
//
// A field whose name is not an ADIF field name (qso::IsADIFFieldName: a
// blank, a "<" or a letter outside ASCII in it) cannot be carried as an
// extra, as it could not be written back as read: it is left out, the rest of
// the contact is kept, and its name is added to `unusable` when given, for
// the caller to report (the importer puts it in the import's errors).
//
// `Require::Nothing` takes every record as a contact, whatever it lacks: for
// records this program wrote itself from contacts it had accepted.
enum class Require { CallBandModeDate, Nothing };
std::optional<qso::QSO> RecordToQSO(const Record& record, std::vector<std::string>* unusable = nullptr,
                                    Require require = Require::CallBandModeDate);

}  // namespace karvex::adif
