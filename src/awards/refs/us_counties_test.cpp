/*
 * Checks the county reference rows that usCounties builds from the compiled-in table. One test
 * walks the rows for size, order, codes and default fields; another counts them per state and per
 * kind; a third pins chosen names and codes that fix which edition of the county list is in use.
 * The last goes the other way, from the state and county text of a contact through
 * award::USCountyKey to a code that must have a row. Each test builds its own list, so no state
 * passes between them and their order does not matter.
 */
#include <map>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/engine/county_key.h"
#include "awards/refs/builtin.h"

namespace karvex::awardref {
namespace {

// Relies on the code's shape, two state letters before the slash: "AK/ALEUTIANSEAST" gives "AK".
std::string stateOf(const Ref& r) { return r.Code.substr(0, 2); }

// "Aleutians East Borough, AK" -> "Aleutians East Borough"
std::string countyOf(const Ref& r) { return r.Name.substr(0, r.Name.size() - 4); }

TEST(USCounties, SizeOrderAndCodes) {
  auto rows = usCounties();
  // An assertion rather than an expectation, because front() and back() below need a list that is
  // not empty.
  ASSERT_EQ(rows.size(), 3102u);
  EXPECT_EQ(rows.capacity(), 3102u);
  EXPECT_EQ(rows.front().Code, "AK/ALEUTIANSEAST");
  EXPECT_EQ(rows.back().Code, "WY/WESTON");
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Ref& r = rows[i];
    // A strict comparison of neighbours proves ascending order and unique codes in one pass. The
    // first row has no neighbour before it, and i - 1 would wrap round.
    if (i > 0) {
      EXPECT_LT(rows[i - 1].Code, r.Code) << "codes unique and ascending";
    }
    EXPECT_TRUE(names.insert(r.Name).second) << "name twice: " << r.Name;
    // Stops the test on a mismatch, since countyOf blindly cuts the last four characters and is
    // only right when the name ends in a comma, a space and the two state letters.
    ASSERT_EQ(r.Name.substr(r.Name.size() - 4), ", " + stateOf(r)) << r.Name;
    // The table's codes must be what the matcher builds from a contact's
    // state and county, or the row can never be earned.
    EXPECT_EQ(award::USCountyKey(stateOf(r), countyOf(r)), r.Code) << r.Name;
    EXPECT_EQ(r.DXCC, stateOf(r) == "AK" ? 6 : stateOf(r) == "HI" ? 110 : 291) << r.Code;
    EXPECT_TRUE(r.Valid);
    // usCounties fills in only the code, name, DXCC and validity, so the other fields checked here
    // must still hold their defaults.
    EXPECT_TRUE(r.Group.empty() && r.SubGrp.empty() && r.DXCCList.empty() && r.Pattern.empty() &&
                r.ValidFrom.empty() && r.ValidTo.empty() && r.Score == 0 && r.Bonus == 0 &&
                r.GridSquare.empty() && r.Alias.empty())
        << r.Code;
  }
}

TEST(USCounties, RowsPerStateAndKinds) {
  // The counts add up to 3102, the size of the whole table. As the maps are compared whole, a row
  // under a state not listed here fails the test too.
  const std::map<std::string, int> wantPerState = {
      {"AK", 29},  {"AL", 67}, {"AR", 75},  {"AZ", 15}, {"CA", 58}, {"CO", 64}, {"CT", 8},  {"DE", 3},
      {"FL", 67},  {"GA", 159}, {"HI", 5},  {"IA", 99}, {"ID", 44}, {"IL", 102}, {"IN", 92}, {"KS", 105},
      {"KY", 120}, {"LA", 64}, {"MA", 14},  {"MD", 24}, {"ME", 16}, {"MI", 83}, {"MN", 87}, {"MO", 115},
      {"MS", 82},  {"MT", 56}, {"NC", 100}, {"ND", 53}, {"NE", 93}, {"NH", 10}, {"NJ", 21}, {"NM", 33},
      {"NV", 16},  {"NY", 62}, {"OH", 88},  {"OK", 77}, {"OR", 36}, {"PA", 67}, {"RI", 5},  {"SC", 46},
      {"SD", 66},  {"TN", 95}, {"TX", 254}, {"UT", 29}, {"VA", 95}, {"VT", 14}, {"WA", 39}, {"WI", 72},
      {"WV", 55},  {"WY", 23},
  };
  // Longest kinds first, so "City and Borough" is not taken for "Borough".
  const char* kinds[] = {" City and Borough", " Census Area", " Municipality", " Borough", " County", " Parish",
                         " city"};
  std::map<std::string, int> perState, perKind;
  for (const Ref& r : usCounties()) {
    ++perState[stateOf(r)];
    const std::string county = countyOf(r);
    const char* kind = "";
    for (const char* k : kinds) {
      if (county.ends_with(k)) {
        // Skips the leading space, which is in the pattern so that only a whole word matches. A
        // name with none of these endings is counted under the empty kind, which wantKinds lacks,
        // so the comparison at the end fails.
        kind = k + 1;
        break;
      }
    }
    ++perKind[kind];
    if (std::string_view(kind) == "Parish") {
      EXPECT_EQ(stateOf(r), "LA") << r.Name;
    }
    if (stateOf(r) == "VA") {
      EXPECT_FALSE(county.ends_with("city")) << r.Name;
    }
  }
  EXPECT_EQ(perState, wantPerState);
  const std::map<std::string, int> wantKinds = {{"County", 3007},         {"Parish", 64},      {"Borough", 13},
                                               {"Census Area", 10},      {"City and Borough", 4},
                                               {"Municipality", 2},      {"city", 2}};
  EXPECT_EQ(perKind, wantKinds);
}

TEST(USCounties, ExamplesAndVintage) {
  std::map<std::string, Ref> byCode;
  std::set<std::string> names;
  for (Ref& r : usCounties()) {
    names.insert(r.Name);
    // The key is copied from r.Code before the row is moved from, because a pair builds its first
    // member before its second. The name above has to be taken before this line.
    byCode.emplace(r.Code, std::move(r));
  }
  struct Example {
    const char* code;
    const char* name;
    std::int64_t dxcc;
  };
  // The codes show what the key drops and keeps: "Aleutians East Borough" loses its kind, "Juneau
  // City and Borough" loses only the last word, and "Baltimore city" keeps "city", which sets it
  // apart from Baltimore County.
  const Example examples[] = {
      {"AK/ALEUTIANSEAST", "Aleutians East Borough, AK", 6},
      {"AK/JUNEAUCITYAND", "Juneau City and Borough, AK", 6},
      {"AK/VALDEZCORDOVA", "Valdez-Cordova Census Area, AK", 6},
      {"FL/MIAMIDADE", "Miami-Dade County, FL", 291},
      {"HI/HAWAII", "Hawaii County, HI", 110},
      {"LA/STJOHNTHEBAPTIST", "St. John the Baptist Parish, LA", 291},
      {"MD/BALTIMORECITY", "Baltimore city, MD", 291},
      {"MD/PRINCEGEORGES", "Prince George's County, MD", 291},
      {"MO/STEGENEVIEVE", "Ste. Genevieve County, MO", 291},
      {"MO/STLOUIS", "St. Louis County, MO", 291},
      {"MO/STLOUISCITY", "St. Louis city, MO", 291},
      {"TX/ANDERSON", "Anderson County, TX", 291},
      {"WY/WESTON", "Weston County, WY", 291},
      // Written with its ñ; the key folds it so "Dona Ana" in a log finds it.
      {"NM/DONAANA", "Do\u00f1a Ana County, NM", 291},
  };
  for (const auto& e : examples) {
    auto it = byCode.find(e.code);
    ASSERT_NE(it, byCode.end()) << e.code;
    EXPECT_EQ(it->second.Name, e.name);
    EXPECT_EQ(it->second.DXCC, e.dxcc);
  }
  for (const char* name : {"Wade Hampton Census Area, AK", "Valdez-Cordova Census Area, AK",
                           "Petersburg Borough, AK", "Shannon County, SD", "Broomfield County, CO",
                           "Baltimore County, MD"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // Wade Hampton and Shannon were later renamed Kusilvak and Oglala Lakota, so the old names must
  // be present and the new ones absent. "Dona Ana" is absent as a name because the row keeps its
  // ñ; only the code is folded.
  for (const char* name : {"Petersburg Census Area, AK", "Carson City, NV", "Dona Ana County, NM",
                           "Kusilvak Census Area, AK", "Oglala Lakota County, SD"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
  EXPECT_EQ(std::ranges::count_if(byCode, [](const auto& kv) { return kv.first.starts_with("DC/"); }), 0);
  // Together with the count of 8 for CT in the test above, this leaves no room for any other
  // Connecticut row.
  EXPECT_THAT(std::vector<std::string>({"CT/FAIRFIELD", "CT/HARTFORD", "CT/LITCHFIELD", "CT/MIDDLESEX",
                                        "CT/NEWHAVEN", "CT/NEWLONDON", "CT/TOLLAND", "CT/WINDHAM"}),
              ::testing::Each(::testing::Truly([&](const std::string& c) { return byCode.contains(c); })));
}

TEST(USCounties, ContactCountiesFindTheirRows) {
  std::set<std::string> codes;
  for (const Ref& r : usCounties()) codes.insert(r.Code);
  struct Case {
    const char* state;
    const char* county;
    const char* want;
  };
  // With an empty state the county text carries it, as in "MO,Ste. Genevieve". The key must come
  // out the same with or without "County" and with or without the ñ.
  const Case cases[] = {
      {"MD", "Baltimore city", "MD/BALTIMORECITY"},
      {"MD", "Baltimore", "MD/BALTIMORE"},
      {"", "MO,Ste. Genevieve", "MO/STEGENEVIEVE"},
      {"MO", "Ste. Genevieve County", "MO/STEGENEVIEVE"},
      {"NM", "Do\u00f1a Ana", "NM/DONAANA"},
      {"NM", "Dona Ana", "NM/DONAANA"},
      {"", "NM,Dona Ana County", "NM/DONAANA"},
  };
  for (const auto& c : cases) {
    std::string key = award::USCountyKey(c.state, c.county);
    EXPECT_EQ(key, c.want) << c.county;
    // Matching the wanted text is not enough: a key without a row would never count for the award.
    EXPECT_TRUE(codes.contains(key)) << c.county;
  }
}

}  // namespace
}  // namespace karvex::awardref
