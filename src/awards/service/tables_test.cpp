// The award tables, statistics and cell queries, called as the page calls
// them on the service with a logbook of its own, the country-file manager
// loaded with the test file and the reference store of its settings
// database.
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/engine/catalog.h"
#include "awards/service/awardtest.h"
#include "refdata/dxcc/testdata.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using qso::testdata::At;

// The fixture of these tests: a station with a logbook over its database, pages called through
// ops, and the service itself reachable as svc for what a test sets up directly.
struct Awards : awardtest::Station {
  Awards() {
    logbook.store(std::make_shared<qso::Repo>(db));
    // Made over the data folder but not loaded, so tests that need the file's entities or zones
    // call loadCountryFile first.
    country.store(std::make_shared<dxcc::Manager>(data.string()));
  }

  // The file must lie in the folder the manager was made with, under the name cty.dat, before
  // LoadFromDisk. A failed ASSERT leaves only this helper; the test itself goes on.
  void loadCountryFile() {
    fs::copy_file(dxcc::testdata::TestCtyDat(), data / "cty.dat", fs::copy_options::overwrite_existing);
    auto m = country.load();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->LoadFromDisk());
  }

  // Stores a copy, with mode CW when the contact names none, so a test that counts digital
  // contacts must set the mode itself. Gives 0, and marks the test failed, when the logbook
  // refuses it.
  std::int64_t add(qso::QSO q) {
    if (q.mode.empty()) q.mode = "CW";
    auto id = logbook.load()->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // us: a contact with a US state on a band at a time.
  std::int64_t us(std::string call, std::string state, std::string band, qso::Time at,
                  std::optional<std::int64_t> hz = std::nullopt) {
    qso::QSO q;
    q.callsign = std::move(call);
    q.state = std::move(state);
    q.band = std::move(band);
    q.freq_hz = hz;
    q.qso_date = at;
    // The entity number of the United States, set here so that the contact is in the scope of WAS
    // without a loaded country file.
    q.dxcc = 291;
    return add(q);
  }

  // Replaces the award's whole stored list by n numbered parks; the padding to four digits makes
  // number 7 "K-0007", named "Park 7".
  void storeRefs(std::string award, int n) {
    std::vector<awardref::Ref> refs;
    for (int i = 1; i <= n; ++i) {
      awardref::Ref r;
      r.Code = fmt::format("K-{:04}", i);
      r.Name = fmt::format("Park {}", i);
      refs.push_back(r);
    }
    ASSERT_TRUE(svc->awardRefs()->ReplaceAll(award, refs));
  }

  // closeLog puts a logbook in place whose every read fails.
  void closeLog() {
    // The database is closed but the logbook pointer is not null, so operations get past their "db
    // not initialized" check and fail at the read itself.
    auto scratch = db::OpenSQLiteTemp();
    ASSERT_TRUE(scratch) << scratch.error().text;
    (*scratch)->Close();
    logbook.store(std::make_shared<qso::Repo>(*scratch));
  }
};

// Gives an empty object when no row has the code or the result has no refs, so callers can ask it
// for values without a check.
Json rowOf(const Json& result, std::string_view code) {
  for (const auto& r : result.value("refs", Json::array())) {
    if (r.value("ref", "") == code) return r;
  }
  return Json::object();
}

// nameOf: the name of a result's row, "<no row>" when there is none.
std::string nameOf(const Json& result, std::string_view code) {
  // A row without a name and one with an empty name both give "", which keeps them apart from a
  // row that does not exist.
  Json row = rowOf(result, code);
  return row.empty() ? "<no row>" : row.value("name", "");
}

// Keeps the order of the answer, so comparing the list also checks the sorting.
std::vector<std::string> calls(const Json& qsos) {
  std::vector<std::string> out;
  for (const auto& q : qsos) out.push_back(q["callsign"]);
  return out;
}

TEST(AwardTables, WithoutALogbook) {
  Awards a;
  a.logbook.store(nullptr);
  // GetAward looks the definition up before computeAwards asks for the logbook, so an unknown code
  // is reported first. The operations below check the logbook first, which is why GetAwardStats
  // with NOPE gives the other error.
  EXPECT_EQ(a.ops.callError("GetAward", {"NOPE"}), "unknown award \"NOPE\"");
  const std::pair<const char*, Json> failing[] = {
      {"GetAward", {"was"}},
      {"GetAwards", Json::array()},
      {"GetAwardStats", {"WAS"}},
      {"GetAwardStats", {"NOPE"}},
      {"ExplainAward", {"WAS", "K1ABC"}},
      {"AwardCellQSOs", {"WAS", "CA", "20m"}},
      {"AwardMissingQSOs", {"WAS"}},
  };
  for (const auto& [name, args] : failing) EXPECT_EQ(a.ops.callError(name, args), "db not initialized") << name;
}

TEST(AwardTables, CodesFoundWithoutRegardToCaseButNotTrimmed) {
  Awards a;
  a.us("K1ABC", "CA", "20m", At(2024, 5, 1));
  EXPECT_EQ(a.ops.call("GetAward", {"was"})["code"], "WAS");
  EXPECT_EQ(a.ops.callError("GetAward", {" was"}), "unknown award \" was\"");
  // The code is quoted in the message, so the quotation mark inside it comes out escaped.
  EXPECT_EQ(a.ops.callError("GetAwardStats", {"zz\"9"}), "unknown award \"zz\\\"9\"");
  EXPECT_EQ(a.ops.call("GetAwardStats", {"usa-ca"})["code"], "USA-CA");

  Json all = a.ops.call("GetAwards");
  std::vector<std::string> codes;
  for (const auto& r : all) codes.push_back(r["code"]);
  std::vector<std::string> defs;
  for (const auto& d : a.svc->awardDefs()) defs.push_back(d.Code);
  // The table has one result per definition, in the order of the definitions.
  EXPECT_EQ(codes, defs);
}

TEST(AwardTables, AwardsWithoutAListTakeTotalAndNamesFromTheStore) {
  Awards a;
  qso::QSO park;
  park.callsign = "K1ABC";
  park.qso_date = At(2024, 5, 1);
  park.band = "20m";
  park.pota_ref = "K-0007";
  park.sota_ref = "W1/AA-001";
  a.add(park);

  // No list is stored for the award yet: the reference still gets its row, but there is neither a
  // total nor a name to give it.
  Json bare = a.ops.call("GetAward", {"POTA"});
  EXPECT_EQ(bare["total"], 0);
  EXPECT_EQ(nameOf(bare, "K-0007"), "");

  a.storeRefs("POTA", 500);
  Json pota = a.ops.call("GetAward", {"POTA"});
  EXPECT_EQ(pota["total"], 500);
  EXPECT_EQ(nameOf(pota, "K-0007"), "Park 7");
  // The list stored for POTA names nothing in another award, so this row stays without a name.
  Json sota = a.ops.call("GetAward", {"SOTA"});
  EXPECT_EQ(nameOf(sota, "W1/AA-001"), "");
}

// A reference counts from its own column, from the sig and sig_info pair, or from the extras. The
// pair counts only when sig is WWFF, so three of the four contacts below are worked.
TEST(AwardTables, WWFFCountsTheLogbooksOwnColumns) {
  Awards a;
  auto park = [&](std::string call, auto fill) {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = At(2024, 5, 1);
    q.band = "20m";
    fill(q);
    a.add(q);
  };
  park("DL1ABC", [](qso::QSO& q) { q.wwff_ref = "DLFF-0001"; });
  park("ON4ABC", [](qso::QSO& q) {
    q.sig = "WWFF";
    q.sig_info = "ONFF-0002";
  });
  // A row stored while the references lived among the extras.
  park("F4ABC", [](qso::QSO& q) { q.extras = qso::Extras{{"WWFF_REF", "FFF-0003"}}; });
  park("K1ABC", [](qso::QSO& q) {
    q.sig = "POTA";
    q.sig_info = "K-0001";
  });

  Json wwff = a.ops.call("GetAward", {"WWFF"});
  EXPECT_EQ(wwff["worked"], 3);
  std::vector<std::string> refs;
  for (const auto& r : wwff["refs"]) refs.push_back(r["ref"]);
  // The rows come sorted by reference, not in the order logged: FFF-0003 was added after
  // ONFF-0002.
  EXPECT_EQ(refs, (std::vector<std::string>{"DLFF-0001", "FFF-0003", "ONFF-0002"}));
  EXPECT_EQ(calls(a.ops.call("AwardCellQSOs", {"WWFF", "ONFF-0002", "20m"})), std::vector<std::string>{"ON4ABC"});
}

TEST(AwardTables, AnAwardThatNeedsAListWaitsForIt) {
  Awards a;
  // The DOK award has no list to seed: its list stays empty until the
  // operator fills it.
  ASSERT_EQ(a.refCount("DLD"), 0);
  qso::QSO q;
  q.callsign = "DL1ABC";
  q.qso_date = At(2024, 5, 1);
  q.band = "20m";
  q.dxcc = 230;
  q.address = "Berliner Str 5, 10115 Berlin";
  a.add(q);
  // A contact for an award that has its list, to show that the empty list holds back DLD alone.
  a.us("K1ABC", "CA", "20m", At(2024, 5, 2));

  Json dld = a.ops.call("GetAward", {"DLD"});
  EXPECT_EQ(dld["worked"], 0);
  EXPECT_EQ(dld["refs"], Json::array());
  EXPECT_EQ(dld.value("list_empty", false), true);
  EXPECT_FALSE(a.ops.call("GetAward", {"WAS"}).contains("list_empty"));
  EXPECT_EQ(a.ops.call("GetAward", {"WAS"})["worked"], 1);
  // With the list empty, text from the address must not pass as a reference of its own, neither in
  // a cell nor in the contact's labels.
  EXPECT_EQ(a.ops.call("AwardCellQSOs", {"DLD", "10115 BERLIN", ""}), Json::array());
  EXPECT_THAT(a.ops.call("ComputeQSOAwardRefs", Json::array({q})).dump(),
              ::testing::Not(::testing::HasSubstr("\"DLD\"")));
  Json why = a.ops.call("ExplainAward", {"DLD", "DL1ABC"});
  ASSERT_EQ(why.size(), 1u);
  EXPECT_EQ(why[0]["explanation"].value("list_empty", false), true);
  EXPECT_EQ(why[0]["explanation"]["result"], Json::array());

  awardref::Ref berlin;
  berlin.Code = "D23";
  berlin.Name = "Berlin";
  berlin.DXCC = 230;
  berlin.Valid = true;
  // The list is read again by the next query, so the contact already logged counts at once: its
  // address holds the name Berlin and its entity is 230, which earns D23.
  ASSERT_TRUE(a.svc->awardRefs()->ReplaceAll("DLD", {berlin}));
  dld = a.ops.call("GetAward", {"DLD"});
  EXPECT_EQ(dld["worked"], 1);
  EXPECT_EQ(rowOf(dld, "D23").value("worked", false), true);
  EXPECT_FALSE(dld.contains("list_empty"));
}

TEST(AwardTables, ContinentAndEntityNamesForUnlistedRows) {
  Awards a;
  // Made dynamic, the continents award keeps no list: every row is unlisted.
  auto defs = award::Defaults();
  // Keeps the awards that are dynamic already and adds WAC to them.
  for (auto& d : defs) d.Dynamic = d.Dynamic || d.Code == "WAC";
  a.storeDefs(defs);
  // The lower-case "eu" has to end in the row EU with its name, while XX is no continent and its
  // row stays unnamed.
  for (auto [cont, dxcc] : {std::pair{"eu", 230}, {"XX", 291}}) {
    qso::QSO q;
    q.callsign = "DL1ABC";
    q.qso_date = At(2024, 5, 1);
    q.band = "20m";
    q.cont = cont;
    q.dxcc = dxcc;
    a.add(q);
  }
  Json wac = a.ops.call("GetAward", {"WAC"});
  EXPECT_EQ(nameOf(wac, "EU"), "Europe");
  EXPECT_EQ(nameOf(wac, "XX"), "");
  Json dxcc = a.ops.call("GetAward", {"DXCC"});
  EXPECT_EQ(nameOf(dxcc, "291"), "United States");
}

TEST(AwardTables, ABrokenPatternIsReportedInItsResultOnly) {
  Awards a;
  a.us("K1ABC", "CA", "20m", At(2024, 5, 1));
  award::Def broken;
  broken.Code = "BROKEN";
  broken.Valid = true;
  broken.Type = "QSOFIELDS";
  broken.Field = "state";
  // The bracket and the group are left open, so the pattern cannot be compiled.
  broken.Pattern = "([A-Z";
  auto defs = award::Defaults();
  // Placed first so that its result is all[0] below.
  defs.insert(defs.begin(), broken);
  ASSERT_TRUE(a.settings->SetGlobal("awards.defs", award::EncodeDefs(defs)));

  Json all = a.ops.call("GetAwards");
  ASSERT_EQ(all[0]["code"], "BROKEN");
  EXPECT_THAT(all[0].value("error", ""), ::testing::StartsWith("bad pattern"));
  EXPECT_EQ(all[0]["worked"], 0);
  Json was = a.ops.call("GetAward", {"WAS"});
  EXPECT_EQ(was["worked"], 1);
  // A broken pattern is no error of the statistics or the cell query: the rows are all there with
  // zeros, and the cell is empty.
  Json stats = a.ops.call("GetAwardStats", {"broken"});
  EXPECT_EQ(stats["rows"].size(), 12u);
  EXPECT_EQ(stats["rows"][0]["total"], 0);
  EXPECT_EQ(a.ops.call("AwardCellQSOs", {"BROKEN", "CA", ""}), Json::array());
}

TEST(AwardStats, EnrichedContactsCountedPerBandAndClass) {
  Awards a;
  a.loadCountryFile();
  a.us("K1ABC", "CA", "", At(2024, 5, 1), 14074000);   // band from the frequency
  a.us("K1ABC", "NY", "", At(2024, 5, 2), 915000000);  // no band: totals only
  qso::QSO fromCty;  // in scope only once the country file gives its entity
  fromCty.callsign = "W1AW";
  fromCty.state = "CT";
  // Upper case and a trailing space, to show that the band is still counted as 40m.
  fromCty.band = "40M ";
  fromCty.mode = "FT8";
  fromCty.qso_date = At(2024, 5, 3);
  a.add(fromCty);

  Json stats = a.ops.call("GetAwardStats", {"was"});
  EXPECT_EQ(stats["code"], "WAS");
  ASSERT_EQ(stats["bands"].size(), 29u);
  ASSERT_EQ(stats["rows"].size(), 12u);
  const Json& worked = stats["rows"][0];
  EXPECT_EQ(worked["label"], "WORKED");
  EXPECT_EQ(worked["cells"][7], 1);  // 20m
  EXPECT_EQ(worked["cells"][5], 1);  // 40m
  // The total counts the states on any band or none: CA, NY and CT. The grand total adds up the
  // band cells, one on 20m and one on 40m, so NY at 915 MHz is left out.
  EXPECT_EQ(worked["total"], 3);
  EXPECT_EQ(worked["grand_total"], 2);
  EXPECT_EQ(stats["rows"][6]["label"], "WORKED DIGITAL");
  // Only the FT8 contact is digital; the other two were stored as CW by add.
  EXPECT_EQ(stats["rows"][6]["total"], 1);
}

TEST(ExplainAward, NewestTwentyOfTheCallUnenriched) {
  Awards a;
  a.loadCountryFile();
  // The minutes run from 0 to 21 and both spellings contain K1ABC, so the newest twenty are
  // minutes 21 down to 2.
  for (int i = 0; i < 22; ++i) a.us(i % 2 ? "K1ABC/P" : "K1ABC", "CA", "", At(2024, 5, 1, 0, i), 14074000);
  // Newer than the others, so it would come first if the call were not filtered.
  a.us("K2XYZ", "NY", "20m", At(2024, 6, 1));

  Json got = a.ops.call("ExplainAward", {" was ", " k1abc "});
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[0]["qso"]["qso_date"], "2024-05-01T00:21:00Z");
  EXPECT_EQ(got[19]["qso"]["qso_date"], "2024-05-01T00:02:00Z");
  EXPECT_EQ(got[0]["qso"]["band"], "");  // as stored
  EXPECT_EQ(got[0]["explanation"]["code"], "WAS");

  // The empty callsign is reported before the award is looked up, so the unknown code does not
  // show.
  EXPECT_EQ(a.ops.callError("ExplainAward", {"NOPE", "   "}), "enter a callsign to test against");
  // The code is trimmed for the search only; the message quotes it as it was given.
  EXPECT_EQ(a.ops.callError("ExplainAward", {" nope", "K1ABC"}), "unknown award \" nope\"");
  EXPECT_EQ(a.ops.callError("ExplainAward", {"WAS", "n0ne"}), "no QSO with N0NE in the log");
}

TEST(AwardCellQSOs, OneReferenceOnOneBandOrEvery) {
  Awards a;
  a.loadCountryFile();
  a.us("K1AAA", "CA", "20m", At(2024, 5, 3));
  a.us("K1BBB", "CA", "", At(2024, 5, 1), 14074000);  // no band logged
  a.us("K1CCC", "ca", "40m", At(2024, 5, 2));
  a.us("K1DDD", "NY", "20m", At(2024, 5, 4));
  qso::QSO odd;
  odd.callsign = "K1EEE";
  odd.state = "CA";
  odd.band = "20M";
  odd.dxcc = 291;
  odd.qth = "\xff\xfe town";  // not UTF-8: replaced, never a failure
  odd.qso_date = At(2024, 5, 5);
  a.add(odd);

  // The contact logged without a band counts on 20m in the table, so its
  // cell lists it as well.
  Json cell = a.ops.call("AwardCellQSOs", {"was", " ca ", "20M"});
  // Oldest first by contact date, not in the order added. K1CCC has the state too but was worked
  // on 40m.
  EXPECT_THAT(calls(cell), ElementsAre("K1BBB", "K1AAA", "K1EEE"));
  EXPECT_EQ(cell[2]["qth"], "\xEF\xBF\xBD\xEF\xBF\xBD town");
  Json table = a.ops.call("GetAward", {"WAS"});
  EXPECT_THAT(rowOf(table, "CA")["bands"], ::testing::UnorderedElementsAre("20m", "40m"));

  Json every = a.ops.call("AwardCellQSOs", {"WAS", "CA", ""});
  EXPECT_THAT(calls(every), ElementsAre("K1BBB", "K1CCC", "K1AAA", "K1EEE"));
  EXPECT_EQ(every[0]["band"], "20m");  // enriched
  // No zone was stored; it comes from the country file.
  EXPECT_EQ(every[0]["cqz"], 5);

  // A reference that is blank once normalized gives an empty list without reading the log.
  EXPECT_EQ(a.ops.call("AwardCellQSOs", {"WAS", " ", "20m"}), Json::array());
  EXPECT_EQ(a.ops.callError("AwardCellQSOs", {"nope", "CA", "20m"}), "unknown award \"nope\"");
  a.closeLog();
  EXPECT_THAT(a.ops.callError("AwardCellQSOs", {"WAS", "CA", "20m"}), ::testing::HasSubstr("database is closed"));
}

TEST(AwardMissingQSOs, InScopeContactsThatEarnNothing) {
  Awards a;
  a.us("K1AAA", "", "20m", At(2024, 5, 3));   // no state: missing
  a.us("K1BBB", "CA", "20m", At(2024, 5, 2));  // earns CA
  a.us("K1CCC", "", "40m", At(2024, 5, 1));    // missing, older
  qso::QSO dl;                                  // out of scope
  dl.callsign = "DL1ABC";
  dl.dxcc = 230;
  dl.band = "20m";
  dl.rst_sent = "599";
  dl.qso_date = At(2024, 5, 1);
  a.add(dl);

  Json missing = a.ops.call("AwardMissingQSOs", {"WAS"});
  // Ordered by date, so K1CCC comes first although it was added last of the two.
  EXPECT_THAT(calls(missing), ElementsAre("K1CCC", "K1AAA"));
  EXPECT_FALSE(missing[0].contains("rst_sent"));  // snapshot records: award fields only
  EXPECT_EQ(a.ops.callError("AwardMissingQSOs", {"nope"}), "unknown award \"nope\"");

  a.closeLog();
  // WAC has no DXCC filter, so the answer is given before the snapshot is asked for. WAS has one,
  // and its read fails even though a snapshot of the earlier logbook was taken above.
  EXPECT_EQ(a.ops.call("AwardMissingQSOs", {"WAC"}), Json::array());  // the log is not read
  EXPECT_THAT(a.ops.callError("AwardMissingQSOs", {"WAS"}), ::testing::HasSubstr("database is closed"));
}

}  // namespace
}  // namespace karvex::awards
