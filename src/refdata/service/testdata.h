// Reference data for the tests: the hand-written country file of the dxcc
// package as a CountryFile, and a Club Log manager over the exceptions
// fixture in a folder of the test's.
#pragma once

#include <fstream>
#include <memory>

#include "refdata/clublog/manager.h"
#include "refdata/clublog/testdata.h"
#include "refdata/dxcc/cty.h"
#include "refdata/dxcc/testdata.h"
#include "refdata/service/derived.h"
#include "testsupport/testsupport.h"

namespace karvex::refdata::testdata {

inline CountryFile TestCty() {
  static const std::shared_ptr<const dxcc::DB> db = [] {
    std::ifstream in(dxcc::testdata::TestCtyDat());
    return dxcc::Load(in).value();
  }();
  return [](std::string_view call) { return db->Lookup(call); };
}

// LoadedClublog: a manager with the fixture file loaded from `dir`.
inline std::shared_ptr<clublog::Manager> LoadedClublog(const std::filesystem::path& dir) {
  karvex::testing::WriteFile(dir / clublog::kFileName, clublog::testdata::Gzip(clublog::testdata::FixtureXML()));
  auto m = std::make_shared<clublog::Manager>("", dir.string());
  if (!m->LoadFromDisk()) return nullptr;
  return m;
}

}  // namespace karvex::refdata::testdata
