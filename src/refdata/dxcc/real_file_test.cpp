// The country file and its CSV twin as Debian ships them: every entity of
// the real file must reach its ADIF number through the built-in tables.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "refdata/dxcc/cty.h"
#include "refdata/dxcc/entities.h"
#include "refdata/dxcc/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::dxcc {
namespace {

// Each test gets its own freshly loaded database, since GoogleTest builds a new fixture object and
// runs SetUp before every test body.
class RealCtyDat : public ::testing::Test {
 protected:
  void SetUp() override {
    KARVEX_REQUIRE_PEER(std::filesystem::exists(testdata::kDebianCtyDat) &&
                            std::filesystem::exists(testdata::kDebianCtyCsv),
                        "Debian's hamradio-files (cty.dat, cty.csv)");
    std::ifstream in(testdata::kDebianCtyDat);
    auto db = Load(in);
    // A fatal failure here keeps the test body from running, so the tests dereference db_ without
    // a check.
    ASSERT_TRUE(db.has_value()) << db.error().text;
    db_ = *db;
  }
  std::shared_ptr<const DB> db_;
};

// The primary prefixes of the file's headers as written, "*" included.
std::vector<std::string> RawPrimaries() {
  std::vector<std::string> out;
  std::ifstream in(testdata::kDebianCtyDat);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines starting in the first column are headers. The '\r' case skips blank lines with a
    // CRLF ending, where getline leaves the '\r' behind.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '\r') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string piece; std::getline(s, piece, ':');) f.push_back(piece);
    // The eighth colon-separated field; at() throws on a header with fewer fields instead of
    // reading past the end.
    std::string p = f.at(7);
    p.erase(0, p.find_first_not_of(" \t"));
    out.push_back(p);
  }
  return out;
}

// cty.csv: primary prefix -> ADIF number.
std::map<std::string, int> CsvNumbers() {
  std::map<std::string, int> out;
  std::ifstream in(testdata::kDebianCtyCsv);
  std::string line;
  while (std::getline(in, line)) {
    auto a = line.find(',');
    auto b = line.find(',', a + 1);
    auto c = line.find(',', b + 1);
    // The key is the first field and the number the third: "K,United States,291,..." has commas at
    // 1, 15 and 19, so substr(16, 3) yields "291".
    out[line.substr(0, a)] = std::stoi(line.substr(b + 1, c - b - 1));
  }
  return out;
}

TEST_F(RealCtyDat, EveryEntityGetsTheNumberOfCtyCsv) {
  const auto& entities = db_->Entities();
  ASSERT_EQ(entities.size(), 346u);
  auto primaries = RawPrimaries();
  // Entities and headers are paired by position below, so equal counts keep primaries[i] in range;
  // the pairing also relies on Entities() keeping the file's order.
  ASSERT_EQ(primaries.size(), entities.size());
  auto numbers = CsvNumbers();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    auto it = numbers.find(primaries[i]);
    ASSERT_NE(it, numbers.end()) << primaries[i];
    EXPECT_EQ(EntityDXCC(entities[i]->Name), it->second) << entities[i]->Name << " " << primaries[i];
  }
}

TEST_F(RealCtyDat, DistinctNamesFoldTheItalianAliases) {
  std::set<std::string> names;
  int italy = 0;
  for (const auto& e : db_->Entities()) {
    names.insert(e->Name);
    if (e->Name == "Italy") ++italy;
  }
  // Three entities share one name, which leaves 346 - 2 = 344; every other name must therefore be
  // unique.
  EXPECT_EQ(names.size(), 344u);
  EXPECT_EQ(italy, 3);  // Italy, Sicily and African Italy
}

TEST_F(RealCtyDat, ResolvesEverydayCalls) {
  struct Case {
    const char* call;
    int dxcc;
  };
  // Pairs that differ little are deliberate: KG4AB gives 105 but KG4ABC 291, and DL1ABC gives 230
  // but 29 behind "EA8/", while a trailing "/P" changes nothing.
  const Case cases[] = {
      {"W1AW", 291},   {"K6ABC/P", 291}, {"KG4AB", 105}, {"KG4ABC", 291}, {"DL1ABC", 230},
      {"IT9ABC", 248}, {"EA8/DL1ABC", 29}, {"VK2ABC", 150}, {"JA1XYZ", 339}, {"G4ABC", 223},
      {"GM4ABC", 279}, {"4U1ITU", 117},  {"KH6ABC", 110},
  };
  for (const auto& c : cases) {
    auto m = db_->Lookup(c.call);
    ASSERT_TRUE(m.has_value()) << c.call;
    EXPECT_EQ(EntityDXCC(m->Entity->Name), c.dxcc) << c.call << " " << m->Entity->Name;
  }
}

}  // namespace
}  // namespace karvex::dxcc
