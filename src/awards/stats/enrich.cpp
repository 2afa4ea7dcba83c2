/*
 * Fills a contact's blank band from its frequency, then its missing zones, continent and DXCC
 * number from one country-file lookup by callsign. The band is set first, so a contact that is
 * complete or whose call is not found still gets it.
 */
#include "awards/stats/enrich.h"

#include "awards/stats/bands.h"
#include "base/text.h"
#include "refdata/dxcc/entities.h"
#include "refdata/service/derived.h"

namespace karvex::awardstats {

namespace {

bool missing(const std::optional<std::int64_t>& v) { return !v || *v == 0; }

}  // namespace

std::string BandForAwards(const qso::QSO& q, const dxcc::Manager* countryFile) {
  // A band of only spaces comes back unchanged when there is no positive frequency, but becomes
  // empty when the frequency lies in no row.
  if (countryFile == nullptr || !TrimSpace(q.band).empty() || !q.freq_hz || *q.freq_hz <= 0) return q.band;
  return std::string(BandOfFrequency(*q.freq_hz));
}

void EnrichForAwards(qso::QSO& q, const dxcc::Manager* countryFile) {
  if (countryFile == nullptr) return;
  q.band = BandForAwards(q, countryFile);

  const bool noCQ = missing(q.cqz);
  const bool noITU = missing(q.ituz);
  const bool noCont = TrimSpace(q.cont).empty();
  const bool noDXCC = missing(q.dxcc);
  if (!noCQ && !noITU && !noCont && !noDXCC) return;

  auto found = countryFile->Lookup(q.callsign);
  if (!found || !found->Entity) return;
  if (noCQ && found->CQZone > 0) q.cqz = found->CQZone;
  if (noITU && found->ITUZone > 0) q.ituz = found->ITUZone;
  if (noCont && !found->Continent.empty()) q.cont = found->Continent;
  if (noDXCC) {
    if (int n = dxcc::EntityDXCC(found->Entity->Name); n > 0) q.dxcc = n;
  }
  refdata::refineDistrictZones(q);
}

}  // namespace karvex::awardstats
