// Small tests of the storage core used by start-up.
#pragma once

#include <string_view>

#include "core/db/db.h"

namespace karvex::app {

// sqliteHasQSOs tells whether table qso of the database has a row; false for
// no handle and on any error.
bool sqliteHasQSOs(db::DB* handle);

}  // namespace karvex::app
