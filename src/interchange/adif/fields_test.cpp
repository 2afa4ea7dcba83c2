/*
 * Pins the catalogue's contents and the two name checks. Tables of cases cover normalising,
 * forbidden characters and sample rows, while CatalogueShape walks every row to check order,
 * uniqueness, flags and lookup. Its totals are fixed numbers, so a deliberate change to the
 * catalogue must update them here too.
 */
#include "interchange/adif/fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace karvex::adif {
namespace {

TEST(Fields, IsStandardField) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {" my_fists ", true},   {"CALL", true},       {"hamlogeu_qso_upload_status", true},
      {"APP_KARVEX_SSN", false}, {"", false},      {"   ", false},
      {"CALLSIGN", false},    {"MY_FISTS_X", false},
  };
  // The quotes in the message make a blank or empty name visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(IsStandardField(c.name), c.want) << '"' << c.name << '"';
}

// "EO" and "EORX" sit on either side of the end tags' length and must pass, while EOR and EOH fail
// in any letter case.
TEST(Fields, IsValidFieldName) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"CALL", true},   {"APP_KARVEX_QUEUEID", true}, {"my_fists", true}, {"X-1.2", true}, {"EORX", true},
      {"EO", true},     {"", false},                  {"EOR", false},     {"eoh", false},  {"Eor", false},
      {"A:B", false},   {"A B", false},               {" CALL", false},   {"<X", false},   {"X>", false},
      {"X,Y", false},   {"{X}", false},               {"K\xC3\xB6LN", false}, {"A\tB", false}, {"A\nB", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFieldName(c.name), c.want) << '"' << c.name << '"';
}

TEST(Fields, CatalogueShape) {
  auto fields = ADIFFields();
  ASSERT_EQ(fields.size(), 182u);
  EXPECT_EQ(fields.front().name, "CALL");
  EXPECT_EQ(fields.back().name, "MY_MORSE_KEY_INFO");

  // ordered_json keeps insertion order, so the dump also checks the member order that to_json
  // promises; plain json would sort the keys.
  nlohmann::ordered_json first = fields.front();
  EXPECT_EQ(first.dump(),
            R"({"name":"CALL","kind":"text","category":"Core","promoted":true,"deprecated":false,"intl":false})");

  std::set<std::string> names, deprecated;
  std::vector<std::string> categories;  // in order of first appearance
  int promoted = 0, intl = 0;
  for (const FieldDef& f : fields) {
    EXPECT_TRUE(names.insert(std::string(f.name)).second) << "duplicate " << f.name;
    // A change of category is compared with all earlier ones, so Core, Contacted, Core would fail
    // at the second Core.
    if (categories.empty() || categories.back() != f.category) {
      // A category appears in one block only.
      for (const auto& c : categories) EXPECT_NE(c, f.category) << f.name;
      categories.emplace_back(f.category);
    }
    promoted += f.promoted;
    if (f.deprecated) deprecated.insert(std::string(f.name));
    EXPECT_EQ(f.intl, f.name.ends_with("_INTL")) << f.name;
    intl += f.intl;
    // Compares addresses: the lookup must give the row inside the catalogue itself, which also
    // needs the loop variable to be a reference.
    EXPECT_EQ(FindField(f.name), &f);
  }
  // 182 rows less the 56 names in kNotPromoted.
  EXPECT_EQ(promoted, 126);
  // Ten variants without the MY_ prefix and nine with it.
  EXPECT_EQ(intl, 19);
  EXPECT_EQ(deprecated, (std::set<std::string>{"GUEST_OP", "VE_PROV"}));
  EXPECT_EQ(categories, (std::vector<std::string>{"Core", "Contacted", "Activity", "Propagation",
                                                  "QSL", "Awards", "Contest", "Clubs", "Morse key",
                                                  "Misc", "My station"}));
}

TEST(Fields, KindsAndFlagsOfSomeRows) {
  struct Case {
    std::string name, kind;
    bool promoted;
  } cases[] = {
      {"QSO_DATE", "date", true},     {"TIME_OFF", "time", true},   {"BAND", "enum", true},
      {"FREQ", "number", true},       {"SWL", "boolean", true},     {"LAT", "location", true},
      {"MY_LON", "location", true},   {"QSL_SENT_VIA", "enum", false},
      {"OWNER_CALLSIGN", "text", false}, {"MY_FISTS", "number", false},
  };
  for (const auto& c : cases) {
    const FieldDef* f = FindField(c.name);
    // ASSERT ends the test here, so a missing row is not dereferenced below.
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(KindName(f->kind), c.kind) << c.name;
    EXPECT_EQ(f->promoted, c.promoted) << c.name;
  }
}

}  // namespace
}  // namespace karvex::adif
