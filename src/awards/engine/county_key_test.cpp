#include "awards/engine/county_key.h"

#include <gtest/gtest.h>

namespace karvex::award {
namespace {

TEST(USCountyKey, NormalisesTheWaysACountyIsWritten) {
  struct Case {
    const char* state;
    const char* county;
    const char* want;
  };
  const Case cases[] = {
      {"MA", "Middlesex", "MA/MIDDLESEX"},
      {"TX", "ma, Middlesex County", "MA/MIDDLESEX"},  // ADIF form brings its own state
      {"", "ma, Middlesex County", "MA/MIDDLESEX"},
      {"LA", "St. Bernard Parish", "LA/STBERNARD"},
      {"MO", "Sainte Genevieve", "MO/STEGENEVIEVE"},
      {"MO", "Ste. Genevieve County", "MO/STEGENEVIEVE"},
      {"MN", "Saint Louis", "MN/STLOUIS"},
      {"AK", "Juneau City and Borough", "AK/JUNEAUCITYAND"},
      {"AK", "Bethel Census Area", "AK/BETHEL"},
      {"MD", "Baltimore city", "MD/BALTIMORECITY"},
      {"FL", "Miami-Dade", "FL/MIAMIDADE"},
      {"IA", "O'Brien", "IA/OBRIEN"},
      {" ca ", "  Los Angeles  ", "CA/LOSANGELES"},
      {"CA", "Saintly", "CA/SAINTLY"},         // only the whole word SAINT is shortened
      {"WI", "County", "WI/COUNTY"},           // a suffix needs the blank before it
      {"Texas", "Harris", ""},                 // state must have two characters
      {"TX", "", ""},
      {"TX", "0", ""},
      {"TX", " , Harris", ""},                 // ADIF form without a state
      {"TX", "TX, ", ""},
      {"NM", "Do\u00f1a Ana County", "NM/DONAANA"},  // ñ folds to N, as a plain keyboard writes it
      {"NM", "DO\u00d1A ANA", "NM/DONAANA"},
      {"NM", "Dona Ana", "NM/DONAANA"},
      {"NM", "NM,Do\u00f1a Ana", "NM/DONAANA"},
      {"NM", "Do\u00f1\u00f1a", "NM/DONNA"},         // every ñ, not only the first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(USCountyKey(c.state, c.county), c.want) << c.state << " | " << c.county;
  }
}

}  // namespace
}  // namespace karvex::award
