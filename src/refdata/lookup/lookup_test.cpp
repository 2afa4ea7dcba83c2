/*
 * Checks the building blocks of a lookup one at a time, without a Manager, a cache or a network.
 * The call and text routines run over tables of input and expected output. The country-file step
 * runs against a resolver filled by hand, and the JSON form is compared as exact text. The last
 * test fixes that an error counts as not-found by its kind, not its words.
 */
#include "refdata/lookup/lookup.h"

#include <gtest/gtest.h>

#include "refdata/lookup/testproviders.h"
#include "logbook/qso/qso.h"

namespace karvex::lookup {
namespace {

TEST(LookupRoutines, StripOpSuffix) {
  struct Case {
    std::string call, base;
    bool only;
  };
  // The rejected calls fail for different reasons: "7" and "B" are no operating suffixes, in
  // "DL/Q1ABC" the base is "DL", "Q1" is too short, and "ABCD" has no digit.
  const Case cases[] = {
      {"Q1ABC", "Q1ABC", false},       {"Q1ABC/P", "Q1ABC", true},     {"Q1ABC/p/QRP", "Q1ABC", true},
      {"Q1ABC/MM", "Q1ABC", true},     {"Q1ABC/AM", "Q1ABC", true},    {"Q1ABC/M", "Q1ABC", true},
      {"Q1ABC/7", "Q1ABC/7", false},   {"Q1ABC/B", "Q1ABC/B", false},  {"DL/Q1ABC", "DL/Q1ABC", false},
      {"Q1ABC/", "Q1ABC/", false},     {"Q1/P", "Q1/P", false},        {"ABCD/P", "ABCD/P", false},
      {"Q1ABC/P/7", "Q1ABC/P/7", false},
  };
  for (const Case& c : cases) {
    auto [base, only] = stripOpSuffix(c.call);
    EXPECT_EQ(only, c.only) << c.call;
    // The base matters only with the flag set; otherwise the Manager ignores it.
    if (c.only) {
      EXPECT_EQ(base, c.base) << c.call;
    }
  }
}

TEST(LookupRoutines, HomeCall) {
  // "Q1AB/W1XY" is a tie, which the first piece wins; in "DL/P" no piece is long enough or has a
  // digit, so the home call is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"Q1ABC", "Q1ABC"},       {"DL/Q1ABC", "Q1ABC"},    {"Q1ABC/P", "Q1ABC"},  {"VP2E/Q1ABC/P", "Q1ABC"},
      {"Q1AB/W1XY", "Q1AB"},    {"DL/P", ""},             {" DL / Q1ABC ", "Q1ABC"},
  };
  for (const auto& [call, home] : cases) EXPECT_EQ(homeCall(call), home) << call;
}

TEST(LookupRoutines, TitleCase) {
  // Only the outer spaces go; the two between the names stay.
  const std::pair<std::string, std::string> cases[] = {
      {"  JOHN  SMITH ", "John  Smith"},
      {"o'neil-smith", "O'Neil-Smith"},
      {"4TH AVE, apt.3b", "4th Ave, Apt.3b"},
      {"MÜLLER ÉMILE", "Müller Émile"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(titleCase(in), out) << in;
}

TEST(LookupRoutines, FillFromDXCC) {
  testing::TableResolver resolver;
  resolver.table["Q1ABC"] = {291, "United States", "NA", 5, 8, 37.5, -91.7};
  // Resolves, but to an entity with nothing set, which differs from a call absent from the table.
  resolver.table["Q1ABC/MM"] = {0, "", "", 0, 0, 0, 0};
  resolver.table["Q1NUM"] = {291, "", "", 0, 0, 0, 0};

  Result empty{.Callsign = "Q1ABC"};
  EXPECT_FALSE(fillFromDXCC(empty, nullptr));
  // An unresolved call keeps the number the service gave.
  Result unknown{.Callsign = "Q9ZZZ", .DXCC = 7};
  EXPECT_FALSE(fillFromDXCC(unknown, &resolver));
  EXPECT_EQ(unknown.DXCC, 7);

  // Entity, continent, zones and number always; the position only where
  // the service gave none.
  Result r{.Callsign = "Q1ABC", .Country = "USA", .Lat = 40.1, .DXCC = 1, .CQZ = 3, .Continent = "EU"};
  EXPECT_TRUE(fillFromDXCC(r, &resolver));
  EXPECT_EQ(r.Country, "United States");
  EXPECT_EQ(r.Continent, "NA");
  EXPECT_EQ(r.CQZ, 5);
  EXPECT_EQ(r.ITUZ, 8);
  EXPECT_EQ(r.DXCC, 291);
  // The latitude was given and stays; the longitude was 0 and is taken from the table.
  EXPECT_DOUBLE_EQ(r.Lat, 40.1);
  EXPECT_DOUBLE_EQ(r.Lon, -91.7);

  // Only the number, already right: no change.
  Result same{.Callsign = "Q1NUM", .DXCC = 291};
  // Q1NUM has neither entity nor zones, so the comparison of the numbers alone decides. With an
  // entity name in the table the answer would be true.
  EXPECT_FALSE(fillFromDXCC(same, &resolver));

  // A portable call in an entity without a number loses the service's.
  Result mm{.Callsign = "Q1ABC/MM", .DXCC = 291};
  // The slash in the call is what lets a resolved 0 wipe the 291.
  EXPECT_TRUE(fillFromDXCC(mm, &resolver));
  EXPECT_EQ(mm.DXCC, 0);
}

TEST(LookupRoutines, NormalizeNames) {
  Result r{.Name = "JOHN SMITH", .QTH = "springfield", .Address = "1 MAIN ST", .Lat = 48.1458333, .Lon = -122.0004};
  normalizeNames(r);
  EXPECT_EQ(r.Name, "John Smith");
  EXPECT_EQ(r.QTH, "Springfield");
  EXPECT_EQ(r.Address, "1 Main St");
  // 48145.8333 rounds up to 48146, and -122000.4 rounds to -122000.
  EXPECT_DOUBLE_EQ(r.Lat, 48.146);
  EXPECT_DOUBLE_EQ(r.Lon, -122.0);
  // Half a thousandth either side of zero shows that halves move away from zero.
  EXPECT_DOUBLE_EQ(round3(0.0005), 0.001);
  EXPECT_DOUBLE_EQ(round3(-0.0005), -0.001);
}

TEST(LookupResult, JSONLeavesOutEmptyMembers) {
  // FetchedAt keeps its default, year 1, and is written all the same.
  Result bare{.Callsign = "Q1ABC", .Source = "cty.dat"};
  EXPECT_EQ(nlohmann::ordered_json(bare).dump(),
            R"({"callsign":"Q1ABC","source":"cty.dat","fetched_at":"0001-01-01T00:00:00Z"})");

  // The values follow the declaration order of Result, so a member added in the middle shifts
  // those after it.
  Result full{"Q1ABC", "N", "Q", "A", "ST", "ST,County", "C", "FN31", 1.5, -2.25, 291, 5, 8, "NA",
              "e@x",   "V", "http://i", "qrz", qso::ParseRFC3339("2024-05-01T13:07:09.25Z").value()};
  // Comparing text works because ordered_json keeps insertion order; plain json would sort the
  // keys.
  EXPECT_EQ(nlohmann::ordered_json(full).dump(),
            R"({"callsign":"Q1ABC","name":"N","qth":"Q","address":"A","state":"ST","cnty":"ST,County",)"
            R"("country":"C","grid":"FN31","lat":1.5,"lon":-2.25,"dxcc":291,"cqz":5,"ituz":8,"cont":"NA",)"
            R"("email":"e@x","qsl_via":"V","image_url":"http://i","source":"qrz","fetched_at":"2024-05-01T13:07:09.25Z"})");
}

TEST(LookupErrors, NotFoundByIdentity) {
  EXPECT_EQ(ErrNotFound().text, "callsign not found");
  EXPECT_TRUE(IsNotFound(ErrNotFound()));
  // Wrapping adds a prefix to the text but must keep the kind.
  EXPECT_TRUE(IsNotFound(Wrap("qrz", ErrNotFound())));
  // The same words from elsewhere are not the lookup's not-found.
  EXPECT_FALSE(IsNotFound(Error{"callsign not found"}));
  // The general NotFound kind is a different one and must not match.
  EXPECT_FALSE(IsNotFound(Error{"x", ErrorKind::NotFound}));
}

}  // namespace
}  // namespace karvex::lookup
