// Targeted writes that change a few columns of many or of single contacts
// without rewriting whole rows: the bulk edits of the log grid, single extras
// keys and the award-reference labels.
#pragma once

#include <string_view>

namespace karvex::qso {

// IsBulkEditableColumn: whether BulkSetField may write `column`, one of 64
// text columns (QSL and upload states and dates, my-station fields, contest,
// propagation and contacted-station fields, comment, notes, rig, ant).
bool IsBulkEditableColumn(std::string_view column);

// IsExtrasKey: whether `key` may name an extras key in a targeted write: an
// ADIF field name (IsADIFFieldName, so not EOH or EOR) in upper case, the form
// the extras are kept in, the program's own APP_KARVEX_ keys included.
bool IsExtrasKey(std::string_view key);

}  // namespace karvex::qso
