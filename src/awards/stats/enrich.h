// Award enrichment: what a contact lacks for matching (band, zones,
// continent, DXCC number) filled in from its frequency and the country file
// before any award looks at it. The stored record is never changed by this;
// it works on the copy an award view holds.
#pragma once

#include "refdata/dxcc/manager.h"
#include "logbook/qso/qso.h"

namespace karvex::awardstats {

// EnrichForAwards fills, in place, only what is missing. Without a country
// file manager nothing changes. A contact that has all four of CQ zone, ITU
// zone, continent and DXCC number is not looked up, so its zones keep what
// was logged; one that is looked up and found gets the call-district zones
// of the entities that have them.
void EnrichForAwards(qso::QSO& q, const dxcc::Manager* countryFile);

// BandForAwards is the band enrichment gives the contact: the band logged
// when there is one, else that of its frequency ("" when none).
std::string BandForAwards(const qso::QSO& q, const dxcc::Manager* countryFile);

}  // namespace karvex::awardstats
