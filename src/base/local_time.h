// Instants as the page reads them: RFC 3339 in the machine's local zone.
#pragma once

#include <chrono>
#include <string>

namespace karvex {

// FormatLocalRFC3339 writes an instant as RFC 3339 local time with its
// fraction (up to nine digits, trailing zeros dropped) and zone offset; the
// never-set instant (the zero time_point) reads "0001-01-01T00:00:00Z".
std::string FormatLocalRFC3339(std::chrono::system_clock::time_point t);

// FormatLocalClock writes the local time of day as "HH:MM:SS".
std::string FormatLocalClock(std::chrono::system_clock::time_point t);

}  // namespace karvex
