// The Cabrillo export and the contest view, as the application offers them
// to the page (app_contest.cpp).
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "cabrillo/cabrillo.h"
#include "cabrillo/export.h"

namespace karvex::app {

class App;

// cabrilloHeader: callsign, operators, locator and name of the active
// profile, with `contestID`; the profile's fields stay empty without a
// profile store or when the active profile cannot be read.
cabrillo::Header cabrilloHeader(App& app, const std::string& contestID);

// writeCabrillo writes the contacts of `walk` to `path` (cabrillo::Export,
// with the active profile's header). Errors: "db not initialized" without a
// logbook, and Export's.
Result<cabrillo::CabrilloResult> writeCabrillo(App& app, const std::string& path, const cabrillo::Walk& walk);

// cabrilloFileName: "Karvex_" + the local time as YYYYMMDD_HHMMSS + ".log".
std::string cabrilloFileName(std::chrono::system_clock::time_point now);

}  // namespace karvex::app
