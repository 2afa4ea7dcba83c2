/*
 * Exercises the reading of award values from a QSO, mostly through tables of cases whose `what` or
 * input text names the failing row. The field tests pin both the values and the order in which
 * competing sources are tried. One of them checks fieldMembers against fieldRaw by blanking
 * whatever is not named. The remaining tests cover grid squares, mode classes, confirmation, list
 * lookup and the scope check with the exact wording of its reasons.
 */
#include "awards/engine/qso_values.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"

namespace karvex::award {
namespace {

using qso::testdata::At;

// The full contact supplies values such as "v-qth" that show which column was read; the fields
// replaced here need realistic input because they are parsed, derived or chosen between.
TEST(FieldRaw, ReadsEachNamedField) {
  qso::QSO q = qso::testdata::FullQSO();
  q.callsign = "QA12XYZ";
  q.state = "MA";
  q.cnty = "Middlesex";
  q.vucc_grids = "";
  q.grid = "fn42ab";
  q.wwff_ref = "";  // the extras of an older row answer when the column is empty
  // The blanks around the reference check that it is trimmed on the way out.
  q.extras = qso::Extras{{"WWFF_REF", " QFF-0001 "}};
  struct Case {
    const char* name;
    std::string want;
  };
  // " DXCC " covers the folding of field names. "band" is a column of the QSO but not an award
  // field, so it reads as empty, just like the empty name.
  const Case cases[] = {
      {"dxcc", "230"},           {" DXCC ", "230"},        {"cqz", "14"},
      {"ituz", "28"},            {"prefix", "QA12"},       {"callsign", "QA12XYZ"},
      {"state", "MA"},           {"us_county", "MA/MIDDLESEX"}, {"cont", "v-cont"},
      {"country", "v-country"},  {"grid", "fn42ab"},       {"grid4", "FN42"},
      {"iota", "v-iota"},        {"sota_ref", "v-sota_ref"}, {"pota_ref", "v-pota_ref"},
      {"wwff", "QFF-0001"},      {"name", "v-name"},       {"qth", "v-qth"},
      {"address", "v-address"},  {"comment", "v-comment"}, {"note", "v-notes"},
      {"notes", "v-notes"},      {"band", ""},             {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldRaw(c.name, q), c.want) << c.name;
}

// A reader that fills only the members fieldMembers names must give every
// field the value the whole contact gives: each contact below takes a field
// from another of its members (the grid or the VUCC grids, the WWFF column
// or the SIG pair).
TEST(FieldRaw, MembersNamedAreAllItReads) {
  using Q = qso::QSO;
  // These are the members the test can blank. A text member that fieldRaw reads but that is absent
  // from this list would keep its value, and its omission from fieldMembers would go unnoticed.
  const std::vector<std::string Q::*> texts = {
      &Q::callsign, &Q::band,     &Q::mode,     &Q::grid,      &Q::vucc_grids, &Q::country,   &Q::state,
      &Q::cnty,     &Q::cont,     &Q::iota,     &Q::sota_ref,  &Q::pota_ref,   &Q::name,      &Q::qth,
      &Q::address,  &Q::comment,  &Q::notes,    &Q::qsl_rcvd,  &Q::lotw_rcvd,  &Q::eqsl_rcvd, &Q::wwff_ref,
      &Q::sig,      &Q::sig_info};
  qso::QSO vucc = qso::testdata::FullQSO();
  vucc.callsign = "QA12XYZ";
  vucc.state = "MA";
  vucc.cnty = "Middlesex";
  // Two squares here against one in the grid: if fieldMembers left out the VUCC grids, grid4 would
  // fall back to "FN42" and differ from "FN42,FN43".
  vucc.vucc_grids = "FN42,FN43";
  vucc.grid = "FN42ab";
  vucc.wwff_ref = "QFF-0002";
  // The second contact takes the other branch of each choice: grid4 must come from the grid, and
  // WWFF from the SIG columns.
  qso::QSO gridOnly = vucc;
  gridOnly.vucc_grids = "";
  gridOnly.wwff_ref = "";
  gridOnly.sig = "wwff";
  gridOnly.sig_info = "QFF-0003";
  // With no extras, the SIG columns are the only source left for the WWFF reference.
  gridOnly.extras.reset();

  // " State " and "GRID4" check that fieldMembers folds names the way fieldRaw does; otherwise it
  // would return no members and the value would be lost.
  const char* names[] = {"dxcc", "cqz",  "ituz",     "prefix",   "callsign", " State ", "us_county",
                         "cont", "country", "grid",   "GRID4",    "iota",     "sota_ref", "pota_ref",
                         "wwff", "name", "qth",      "address",  "comment",  "note",     "notes", "band"};
  for (const qso::QSO* full : {&vucc, &gridOnly}) {
    for (const char* name : names) {
      const auto kept = fieldMembers(name);
      // Only text members are blanked in the copy; the numbers and the extras stay, since
      // fieldMembers does not speak for them.
      qso::QSO part = *full;
      for (const auto member : texts) {
        if (std::find(kept.begin(), kept.end(), member) == kept.end()) part.*member = "";
      }
      EXPECT_EQ(fieldRaw(name, part), fieldRaw(name, *full)) << name << " of " << full->vucc_grids;
    }
  }
  EXPECT_TRUE(fieldMembers("dxcc").empty());
  EXPECT_TRUE(fieldMembers("band").empty());  // no field of that name
}

TEST(FieldRaw, NumbersAndWWFFWhenAbsent) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> dxcc;
    std::optional<qso::Extras> extras;
    std::string wantDXCC;
    std::string wantWWFF;
  };
  // Entity 0 and a missing entity both give "". The leading blank of " KFF-1234" survives because
  // SIG_INFO is passed on as stored, and a WWFF_REF of blanks counts as absent instead of hiding
  // the SIG pair.
  const Case cases[] = {
      {"no extras", std::nullopt, std::nullopt, "", ""},
      {"entity 0", 0, qso::Extras{}, "", ""},
      {"SIG wwff gives SIG_INFO as stored", 291, qso::Extras{{"SIG", "wwff"}, {"SIG_INFO", " KFF-1234"}}, "291",
       " KFF-1234"},
      {"blank WWFF_REF falls back", 291, qso::Extras{{"WWFF_REF", "  "}, {"SIG", "WWFF"}, {"SIG_INFO", "KFF-1"}},
       "291", "KFF-1"},
      {"other SIG", 291, qso::Extras{{"SIG", "POTA"}, {"SIG_INFO", "K-0001"}}, "291", ""},
  };
  for (const auto& c : cases) {
    qso::QSO q;
    q.dxcc = c.dxcc;
    q.extras = c.extras;
    EXPECT_EQ(fieldRaw("dxcc", q), c.wantDXCC) << c.what;
    EXPECT_EQ(fieldRaw("wwff", q), c.wantWWFF) << c.what;
  }
}

TEST(FieldRaw, WWFFFromTheLogbookColumnsBeforeTheExtras) {
  struct Case {
    const char* what;
    const char* wwffRef;
    const char* sig;
    const char* sigInfo;
    std::optional<qso::Extras> extras;
    const char* want;
  };
  // Each row fills two competing sources or leaves one unusable. The reference in the extras beats
  // the SIG columns, because an explicit WWFF reference ranks above the general pair wherever it
  // is stored. In the last row SIG says WWFF but its info is blank, so the search goes on to the
  // extras.
  const Case cases[] = {
      {"WWFF_REF column", " KFF-0001 ", "", "", std::nullopt, "KFF-0001"},
      {"SIG and SIG_INFO columns", "", "wwff", "DLFF-0002", std::nullopt, "DLFF-0002"},
      {"column before the extras", "KFF-0001", "", "", qso::Extras{{"WWFF_REF", "KFF-9999"}}, "KFF-0001"},
      {"extras WWFF_REF before a SIG column", "", "WWFF", "KFF-0003", qso::Extras{{"WWFF_REF", "KFF-0004"}},
       "KFF-0004"},
      {"SIG column of another program", "", "POTA", "K-0001", std::nullopt, ""},
      {"SIG column without info falls to the extras", "", "WWFF", " ",
       qso::Extras{{"SIG", "WWFF"}, {"SIG_INFO", "KFF-0005"}}, "KFF-0005"},
  };
  for (const auto& c : cases) {
    qso::QSO q;
    q.wwff_ref = c.wwffRef;
    q.sig = c.sig;
    q.sig_info = c.sigInfo;
    q.extras = c.extras;
    EXPECT_EQ(fieldRaw("wwff", q), c.want) << c.what;
  }
}

TEST(Grid4Refs, CutsSplitsAndDropsRepeats) {
  struct Case {
    const char* vucc;
    const char* grid;
    const char* want;
  };
  // The mixed separators in "FN42, fn43;FN42" give one FN43 in upper case and drop the repeated
  // FN42. The double blank before FN44 yields an empty piece that must not reach the result.
  const Case cases[] = {
      {"", "fn42ab", "FN42"},
      {"FN42, fn43;FN42", "JO31", "FN42,FN43"},  // VUCC grids win over the grid
      {"  ", " fn4 ", "FN4"},
      {"FN42 FN43  FN44", "", "FN42,FN43,FN44"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    qso::QSO q;
    q.vucc_grids = c.vucc;
    q.grid = c.grid;
    EXPECT_EQ(grid4Refs(q), c.want) << c.vucc << " | " << c.grid;
  }
}

TEST(ModeClasses, BothClassifications) {
  struct Case {
    const char* mode;
    const char* cls;
    const char* emission;
  };
  // C4FM and CWR are the rows where the two functions disagree beyond the spelling of digital.
  // They keep anyone from merging the functions or reusing one list for both.
  const Case cases[] = {
      {"", "", ""},           {"  ", "", ""},          {"ssb", "PHONE", "PHONE"},
      {" USB ", "PHONE", "PHONE"}, {"DIGITALVOICE", "PHONE", "PHONE"}, {"C4FM", "DIGI", "PHONE"},
      {"CW", "CW", "CW"},     {"CWR", "CW", "DIGITAL"}, {"ft8", "DIGI", "DIGITAL"},
      {"RTTY", "DIGI", "DIGITAL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModeClass(c.mode), c.cls) << c.mode;
    EXPECT_EQ(emissionOf(c.mode), c.emission) << c.mode;
  }
}

TEST(Confirmed, SourcesAndValues) {
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    const char* qsl;
    const char* lotw;
    bool want;
  };
  // Values are matched whole after trimming and folding, so "yes" does not count although "Y"
  // does. Source names are not folded, hence "LOTW" confirms nothing. In the lotw row the card
  // says "N" and the second source still confirms.
  const Case cases[] = {
      {"card v with blanks", {"qsl"}, " v ", "", true},
      {"card Y", {"qsl"}, "Y", "", true},
      {"card R", {"qsl"}, "R", "", false},
      {"card yes", {"qsl"}, "yes", "", false},
      {"lotw", {"qsl", "lotw"}, "N", "Y", true},
      {"upper-case source never confirms", {"LOTW"}, "", "Y", false},
      {"empty list", {}, "Y", "Y", false},
      {"eqsl not received", {"eqsl"}, "Y", "Y", false},
  };
  for (const auto& c : cases) {
    qso::QSO q;
    q.qsl_rcvd = c.qsl;
    q.lotw_rcvd = c.lotw;
    EXPECT_EQ(confirmed(q, c.sources), c.want) << c.what;
  }
}

TEST(InScopeWhy, ChecksInOrderWithReasons) {
  // Passes every limit except those a case sets against it. The upper-case band needs folding to
  // match " 20m ", and the last second of the day shows that the time does not push a QSO past its
  // end date.
  auto base = [] {
    qso::QSO q;
    q.dxcc = 291;
    q.band = "20M";
    q.mode = "SSB";
    q.qso_date = At(2024, 1, 1, 23, 59, 59);
    return q;
  };
  struct Case {
    const char* what;
    Def def;
    qso::QSO q;
    bool want;
    const char* why;
  };
  Def filter;
  filter.DXCCFilter = std::vector<std::int64_t>{291, 110, 6};
  Def bands;
  bands.ValidBands = {" 20m ", "40m"};
  Def otherBands;
  otherBands.ValidBands = {"6m", "4m", "2m"};
  Def modes;
  modes.ValidModes = {"CW"};
  Def emission;
  emission.Emission = {"CW", "DIGITAL"};
  Def from;
  from.ValidFrom = "2024-01-01";
  Def to;
  to.ValidTo = "2024-01-01";
  Def later;
  later.ValidFrom = "2024-01-02";
  Def earlier;
  earlier.ValidTo = "2023-12-31";
  qso::QSO noDXCC = base();
  noDXCC.dxcc.reset();
  qso::QSO noMode = base();
  noMode.mode = "";
  qso::QSO quoted = base();
  // A quote inside the band must come out escaped in the reason, so that the quoted value stays
  // readable.
  quoted.band = "2\"m";
  // The filter is present but holds nothing, which must mean the same as no filter, even for a QSO
  // without an entity.
  Def emptyFilter;
  emptyFilter.DXCCFilter = std::vector<std::int64_t>{};
  // The empty mode leaves two spaces in its reason, because the emission printed between them is
  // empty.
  const Case cases[] = {
      {"no limits", Def{}, base(), true, ""},
      {"empty filter", emptyFilter, noDXCC, true, ""},
      {"entity in filter", filter, base(), true, ""},
      {"no entity", filter, noDXCC, false, "DXCC 0 is not in the award's filter [291 110 6]"},
      {"band folded and trimmed", bands, base(), true, ""},
      {"band outside", otherBands, base(), false, "band \"20M\" is not among the valid bands [6m 4m 2m]"},
      {"band quoted with escapes", otherBands, quoted, false,
       "band \"2\\\"m\" is not among the valid bands [6m 4m 2m]"},
      {"mode outside", modes, base(), false, "mode \"SSB\" is not among the valid modes [CW]"},
      {"emission", emission, base(), false, "mode \"SSB\" is PHONE emission; the award accepts [CW DIGITAL]"},
      {"empty mode", emission, noMode, false, "mode \"\" is  emission; the award accepts [CW DIGITAL]"},
      {"first day", from, base(), true, ""},
      {"last day", to, base(), true, ""},
      {"before start", later, base(), false, "QSO of 2024-01-01 predates the award's start date (2024-01-02)"},
      {"after end", earlier, base(), false, "QSO of 2024-01-01 is after the award's end date (2023-12-31)"},
  };
  for (const auto& c : cases) {
    // Starts empty for each case, so the comparison also proves that a QSO in scope leaves the
    // reason untouched.
    std::string why;
    EXPECT_EQ(inScopeWhy(c.def, c.q, &why), c.want) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    // The answer must be the same when no reason is asked for, which runs the failing checks with
    // a null `why`.
    EXPECT_EQ(inScopeWhy(c.def, c.q), c.want) << c.what;
  }
}

// "2m" is a substring of "20m" only in its letters, so whole elements are compared. The last two
// lines separate an empty list, which holds nothing, from a list with an empty element, which a
// blank value does match.
TEST(ContainsFold, TrimsAndFolds) {
  EXPECT_TRUE(containsFold({" 20m "}, "20M "));
  EXPECT_FALSE(containsFold({"20m"}, "2m"));
  EXPECT_FALSE(containsFold({}, ""));
  EXPECT_TRUE(containsFold({""}, "  "));
}

}  // namespace
}  // namespace karvex::award
