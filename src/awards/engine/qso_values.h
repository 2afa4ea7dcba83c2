// What an award reads from a QSO. The matcher never touches a QSO's columns
// itself: it asks for a field's value by the name an award definition uses,
// for the mode's class, for whether the QSO's QSL sources confirm it, and
// whether the QSO lies in the award's scope at all (with the reason when it
// does not, shown by the definitions editor's test view).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "awards/engine/def.h"
#include "logbook/qso/qso.h"

namespace karvex::award {

// fieldRaw gives the value of the field an award names ("dxcc", "state",
// "us_county", "grid4", "wwff", ... and "notes" as a synonym of "note"),
// text fields as stored; an unknown name or a missing value gives "".
std::string fieldRaw(std::string_view name, const qso::QSO& q);

// fieldMembers gives the text fields of the contact that fieldRaw reads
// for the field name (none for the numbers "dxcc", "cqz" and "ituz", nor for
// an unknown name), for a reader that fills only what awards look at.
std::vector<std::string qso::QSO::*> fieldMembers(std::string_view name);

// fieldExtrasKeys gives the keys of the extras that fieldRaw reads for the
// field name: the WWFF ones of rows stored before the logbook kept them in
// columns of their own, none for any other field.
std::vector<std::string_view> fieldExtrasKeys(std::string_view name);

// grid4Refs gives the QSO's grid squares (VUCC grids, else the grid) cut
// to four characters, upper case, without repeats, joined by ",".
std::string grid4Refs(const qso::QSO& q);

// ModeClass: "PHONE", "CW", "DIGI" or "" for an empty mode; the classes a
// result row lists.
std::string ModeClass(std::string_view mode);

// emissionOf: "PHONE", "CW", "DIGITAL" or ""; what an award's emission
// scope compares. C4FM is digital by class but a voice emission, CWR the
// other way round.
std::string emissionOf(std::string_view mode);

// isYes: a QSL-received value that means received ("Y" or "V").
bool isYes(std::string_view value);

// confirmed: whether one of the sources ("qsl", "eqsl", "lotw", exact and
// lower case) says received.
bool confirmed(const qso::QSO& q, const std::vector<std::string>& sources);

// containsFold: whether `s`, trimmed, equals an element of `list`, trimmed,
// without regard to case.
bool containsFold(const std::vector<std::string>& list, std::string_view s);

// inScopeWhy tells whether the QSO is in the award's scope (DXCC filter,
// bands, modes, emission, start and end date, in that order); when it is
// not and `why` is given, the first failed check's reason goes there.
bool inScopeWhy(const Def& def, const qso::QSO& q, std::string* why = nullptr);

}  // namespace karvex::award
