/*
 * Checks award matching from the pieces of a single value up to the sums over a whole log. Small
 * builders make the reference rows, a baseline contact and a few award definitions; a test changes
 * only the fields it is about and compares codes, counts or JSON with what is expected. Many tests
 * are tables of cases whose label is printed on failure. Tests of the sums go through Compute,
 * mostly by way of computeOne, and the last two feed it logs generated on the fly to compare one
 * thread with several and to pass an exception between threads.
 */
#include "awards/engine/engine.h"

#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"

namespace karvex::award {
namespace {

using Codes = std::vector<std::string>;

// Rows are enabled unless a test says otherwise, while a bare RefMeta starts disabled and would
// earn nothing.
RefMeta row(std::string code, std::string name = "", bool valid = true, std::string pattern = "") {
  RefMeta r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.Valid = valid;
  r.Pattern = std::move(pattern);
  return r;
}

// The baseline is in DXCC 291 and has no state, notes, address or received confirmation. Awards
// filtered to 227 or 248 therefore leave it out until a test changes dxcc.
qso::QSO contact() {
  qso::QSO q;
  q.callsign = "Q1ABC";
  q.band = "20m";
  q.mode = "SSB";
  q.dxcc = 291;
  q.qso_date = qso::testdata::At(2024, 5, 1);
  return q;
}

// A state award with an exact code rule over a list of states, one disabled.
Def wasLike() {
  Def d;
  d.Code = "WAS";
  d.Field = "state";
  d.MatchBy = "code";
  d.ExactMatch = true;
  // Confirming and validating use different sources, so a contact can be confirmed without being
  // validated and the other way round.
  d.Confirm = Codes{"lotw"};
  d.Validate = {"qsl"};
  // Differs from the three rows of kStates on purpose: with that list the result's Total is 3, not
  // 50.
  d.Total = 50;
  return d;
}
const std::vector<RefMeta> kStates = {row("MA", "Massachusetts"), row("NH", "New Hampshire"), row("ME", "Maine", false)};

// A province award: a non-exact code rule with a description fallback.
Def racLike() {
  Def d;
  d.Code = "RAC";
  d.Field = "state";
  d.MatchBy = "code";
  OrRule qth;
  qth.Field = "qth";
  // The blanks and the capital are deliberate: the rule kind must be recognised trimmed and in any
  // case, or the QTH case below finds nothing.
  qth.MatchBy = " Description ";
  d.OrRules = {qth};
  return d;
}
const std::vector<RefMeta> kProvinces = {row("ON", "Ontario"), row("QC", "Quebec"), row("BC", "British Columbia")};

// Departments found in the notes, else by postcode in the address or QTH.
Def ddfmLike() {
  Def d;
  d.Code = "DDFM";
  // The definition's field name is "note", while the contact's member it reads is called notes.
  d.Field = "note";
  d.MatchBy = "code";
  d.Pattern = R"(\b(D\d{1,2}[AB]?)\b)";
  // The group captures the first two digits of a five-digit postcode and the prefix makes a code
  // of them: 74000 gives 74, then D74.
  OrRule address{"address", "code", false, R"(\b(\d{2})\d{3}\b)", "", "", "D"};
  OrRule qth{"qth", "code", false, R"(\b(\d{2})\d{3}\b)", "", "", "D"};
  d.OrRules = {address, qth};
  d.DXCCFilter = std::vector<std::int64_t>{227};
  return d;
}
const std::vector<RefMeta> kDepartments = {row("D2A", "Corse-du-Sud"), row("D74", "Haute-Savoie"),
                                           row("D75", "Paris"), row("D01", "Ain")};

// Without a MatchBy or a pattern, the field is split into references, and being dynamic the award
// takes them without asking the list.
Def dynamicPota() {
  Def d;
  d.Code = "POTA";
  d.Field = "pota_ref";
  d.Dynamic = true;
  return d;
}

TEST(MatchQSO, RuleSequenceOfTheWellKnownAwards) {
  struct Case {
    const char* what;
    Def def;
    std::vector<RefMeta> rows;
    std::function<void(qso::QSO&)> set;
    Codes want;
  };
  // Several cases rest on splitting: an exact rule still earns both codes of "MA, NH", and " ma ;;
  // nh;ma " without a list gives MA and NH, the empty piece and the repeat dropped.
  const Case cases[] = {
      {"exact state", wasLike(), kStates, [](qso::QSO& q) { q.state = "ma"; }, {"MA"}},
      {"two states", wasLike(), kStates, [](qso::QSO& q) { q.state = "MA, NH"; }, {"MA", "NH"}},
      {"unknown state", wasLike(), kStates, [](qso::QSO& q) { q.state = "XX"; }, {}},
      {"disabled state", wasLike(), kStates, [](qso::QSO& q) { q.state = "ME"; }, {}},
      {"province whole value and token kept once", racLike(), kProvinces, [](qso::QSO& q) { q.state = "ON"; },
       {"ON"}},
      {"province by name in the QTH", racLike(), kProvinces,
       [](qso::QSO& q) { q.qth = "Toronto, Ontario"; }, {"ON"}},
      {"departments by pattern", ddfmLike(), kDepartments,
       [](qso::QSO& q) {
         q.dxcc = 227;
         q.notes = "dept D75 and D2A";
       },
       {"D75", "D2A"}},
      {"department by postcode, first fallback wins", ddfmLike(), kDepartments,
       [](qso::QSO& q) {
         // The notes stay empty, so the award's own rule keeps nothing and the fallbacks run. The
         // address yields D74, which the list holds, so the QTH rule never runs and D75 is not
         // added.
         q.dxcc = 227;
         q.address = "1 rue X, 74000 Annecy";
         q.qth = "75001 Paris";
       },
       {"D74"}},
      {"out of scope", ddfmLike(), kDepartments,
       [](qso::QSO& q) { q.notes = "D75"; }, {}},
      {"dynamic list ignores the rows", dynamicPota(), {row("Q-1")},
       [](qso::QSO& q) { q.pota_ref = "K-0001, K-0002"; }, {"K-0001", "K-0002"}},
      {"no list splits the value", wasLike(), {},
       [](qso::QSO& q) { q.state = " ma ;; nh;ma "; }, {"MA", "NH"}},
  };
  for (const auto& c : cases) {
    qso::QSO q = contact();
    c.set(q);
    // The one-shot call and the prepared award must give the same codes in the same order.
    EXPECT_EQ(MatchQSO(c.def, q, c.rows), c.want) << c.what;
    EXPECT_EQ(PreparedAward(c.def, c.rows).Match(q), c.want) << c.what;
  }
}

TEST(MatchQSO, ManualReferencesCountInScopeAndOnlyForEnabledCodes) {
  Def waip;
  waip.Code = "WAIP";
  waip.Field = "state";
  waip.DXCCFilter = std::vector<std::int64_t>{248};
  const std::vector<RefMeta> provinces = {row("RM"), row("MI"), row("TO", "", false)};
  struct Case {
    const char* what;
    const char* refs;
    std::int64_t dxcc;
    Codes want;
  };
  // Groups are separated by semicolons, the award code ends at the first @, and commas separate
  // its references. In "@WAIP@RM" the code before the first @ is empty, so the group belongs to no
  // award. The state is unset, so any code here comes from the manual references alone.
  const Case cases[] = {
      {"own group", "waip@RM, MI;DDFM@D75", 248, {"RM", "MI"}},
      {"out of scope", "WAIP@RM", 291, {}},
      {"disabled and unknown codes dropped", " WAIP @ TO, XX, mi ", 248, {"MI"}},
      {"group starting with @ counts for none", "@WAIP@RM", 248, {}},
      {"other award only", "DDFM@RM", 248, {}},
  };
  for (const auto& c : cases) {
    qso::QSO q = contact();
    q.dxcc = c.dxcc;
    q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", c.refs}};
    EXPECT_EQ(MatchQSO(waip, q, provinces), c.want) << c.what;
  }
  qso::QSO q = contact();
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "POTA@anything"}};
  // With a dynamic award there is no list to check against, so the assigned text counts as it is,
  // in upper case.
  EXPECT_EQ(MatchQSO(dynamicPota(), q, {}), Codes{"ANYTHING"});
}

TEST(SearchPieces, AffixTokensAndSplits) {
  struct AffixCase {
    const char* value;
    const char* lead;
    const char* trail;
    const char* want;
  };
  // Outer blanks go before the affixes are compared: " REF-K-0001/P " is trimmed, then loses REF-
  // and /P. A value that is nothing but the affix becomes empty.
  const AffixCase affixes[] = {
      {" REF-K-0001/P ", "REF-", "/P", "K-0001"},
      {"ref-K-0001", "REF-", "", "ref-K-0001"},  // case counts
      {"REF-", "REF-", "", ""},
      {"X REF-1", "REF-", "", "X REF-1"},  // only at the start
      {"abc", "", "", "abc"},
  };
  for (const auto& c : affixes) EXPECT_EQ(stripAffix(c.value, c.lead, c.trail), c.want) << c.value;

  // The whole value comes first, so that a code containing blanks can still match, and its pieces
  // follow in order.
  EXPECT_EQ(tokenize("k-0001 near x"), (Codes{"K-0001 NEAR X", "K-0001", "NEAR", "X"}));
  // A slash stays inside a token, while the comma and the accented letter separate. The literal is
  // broken before d because the hex escape would otherwise swallow it as another digit.
  EXPECT_EQ(tokenize("a/b,c\xC3\xA9" "d"), (Codes{"A/B,C\xC3\x89" "D", "A/B", "C", "D"}));
  EXPECT_EQ(splitRefs(" k-1 "), Codes{"K-1"});
  // Empty pieces vanish and the second a is dropped as a repeat.
  EXPECT_EQ(splitRefs("a,;b;a"), (Codes{"A", "B"}));
}

TEST(Patterns, CompileAndFindAll) {
  struct Case {
    const char* pattern;
    const char* value;
    Codes want;
  };
  // Empty matches count, including one right after a longer match: a* on "baab" matches at 0, from
  // 1 to 3, at 3 and at 4. In the last case the accented letter is two bytes stepped over as one,
  // then the stray byte alone, so the matches lie at 0, 2 and 3.
  const Case cases[] = {
      {R"(\b(D\d{1,2}[AB]?)\b)", "d75 and D2A", {"d75", "D2A"}},  // case ignored by default
      {R"((?-i)\bD\d+)", "d75 D2", {"D2"}},                        // a leading (? keeps its own flags
      {R"(\d{2}(x)?)", "12 34x", {"12", "x"}},                     // an unset group falls back to the match
      {"a*", "baab", {"", "aa", "", ""}},                          // empty matches move on
      {"x*", "\xC3\xA9\xFF", {"", "", ""}},                        // by whole characters, stray bytes one by one
  };
  for (const auto& c : cases) {
    auto re = compileAwardRE(c.pattern);
    ASSERT_TRUE(re.has_value()) << c.pattern;
    // The first star unwraps the expected value, the second the compiled pattern it holds. Tokens
    // keep the case of the value; upper-casing is not done here.
    EXPECT_EQ(regexTokens(**re, c.value), c.want) << c.pattern;
  }
  // Besides an unclosed group, a backreference, a lookahead and an oversized repeat must be
  // refused with a message instead of compiling.
  for (const char* bad : {"(", R"((a)\1)", "(?=a)", "a{2000}{2000}"}) {
    auto re = compileAwardRE(bad);
    ASSERT_FALSE(re.has_value()) << bad;
    EXPECT_FALSE(re.error().text.empty()) << bad;
  }
}

TEST(NewRefList, IndexesCodesNamesAndPatterns) {
  // The rows cover a code needing normalising, a row without a code, a pattern that does not
  // compile, and a code given twice with different name, pattern and validity.
  const std::vector<RefMeta> rows = {row(" a1 ", "Alpha", true, "alp"), row(""), row("B1", "", true, "("),
                                     row("A1", "Other", false, "zzz"), row("C1", " Gamma ")};
  const refList list = NewRefList(rows);
  EXPECT_EQ(list.codes, (Codes{"A1", "B1", "C1"}));
  ASSERT_EQ(list.withPattern.size(), 2u);  // both rows of A1, each with its own pattern
  // Lower-case "alp" finds "ALP", so reference patterns ignore case too. The second entry comes
  // from a disabled row: the index holds it all the same, and disabled codes are dropped only when
  // candidates are kept.
  EXPECT_TRUE(matchesAnywhere(*list.withPattern[0].re, "ALP"));
  EXPECT_TRUE(matchesAnywhere(*list.withPattern[1].re, "zzz"));
  // B1 has no name and the second row of A1 comes after a named one, so only Alpha and Gamma
  // remain.
  ASSERT_EQ(list.names.size(), 2u);
  EXPECT_EQ(list.names[0].name, "ALPHA");
  EXPECT_EQ(list.names[1].name, "GAMMA");
  EXPECT_FALSE(list.byCode.at("A1").meta.Valid);  // the last row of a code wins
  EXPECT_EQ(list.byCode.at("B1").re, nullptr);
}

TEST(MatchQSO, ReferencePatternOfAnEarlierRowOfTheSameCode) {
  // The last row of a code has no pattern; the earlier row's still finds it.
  const std::vector<RefMeta> rows = {row("HK", "", true, R"(\bhokkaido\b)"), row("HK", "Hokkaido-ken"), row("OS")};
  Def d;
  d.Code = "JP";
  d.Field = "address";
  d.MatchBy = "description";
  qso::QSO q = contact();
  // The address contains neither the code HK nor the name Hokkaido-ken, so only the first row's
  // pattern can find HK, by description and by code alike.
  q.address = "Sapporo, Hokkaido";
  EXPECT_EQ(MatchQSO(d, q, rows), Codes{"HK"});
  d.MatchBy = "code";
  EXPECT_EQ(MatchQSO(d, q, rows), Codes{"HK"});
}

TEST(Ordering, NaturalCodesAndBands) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
    bool greater;
  };
  // Each pair is compared in both directions, because equal codes such as D01 and D1 must be less
  // in neither.
  const Case cases[] = {
      {"D2", "D10", true, false}, {"A9", "A10", true, false}, {"D2A", "D2B", true, false},
      {"D01", "D1", false, false}, {"D1", "D1A", true, false}, {"", "A", true, false},
      {"B", "A1", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(natLess(c.b, c.a), c.greater) << c.b << " < " << c.a;
  }
  // 11m and 5m are not in kBandOrder, so they go last in byte order, where "11m" comes before
  // "5m".
  EXPECT_EQ(sortedBands({"20m", "2m", "11m", "160m", "1mm", "70cm", "5m"}),
            (Codes{"160m", "20m", "2m", "70cm", "1mm", "11m", "5m"}));
}

Result computeOne(const Def& def, const std::vector<qso::QSO>& qsos, const std::vector<RefMeta>& rows,
                  const NameResolver& resolver = {}) {
  RefLists lists;
  // The padded key checks that list codes are compared trimmed. Empty rows add no entry at all,
  // which means "no list", not "an empty list".
  if (!rows.empty()) lists[" " + def.Code + " "] = rows;
  auto results = Compute({def}, qsos, lists, resolver);
  EXPECT_EQ(results.size(), 1u);
  return results.front();
}

TEST(Compute, SumsBandsFlagsAndMissingRows) {
  qso::QSO on20 = contact();
  on20.state = "MA";
  on20.lotw_rcvd = "Y";
  qso::QSO on40 = contact();
  on40.state = "ma";
  // Must be folded to "40m", or the contact would open a band of its own.
  on40.band = " 40M ";
  on40.mode = "CW";
  on40.qsl_rcvd = "Y";
  qso::QSO other = contact();
  other.state = "ME";  // disabled: neither earned nor missing

  const Result r = computeOne(wasLike(), {on20, on40, other}, kStates);
  // Both contacts earn MA, and a reference counts once however many contacts hold it. Its
  // confirmation and validation come from different contacts.
  EXPECT_EQ(r.Worked, 1);
  EXPECT_EQ(r.Confirmed, 1);
  EXPECT_EQ(r.Validated, 1);
  EXPECT_EQ(r.Total, 3);  // the list's codes, the disabled one included
  ASSERT_EQ(r.Refs.size(), 2u);
  const Ref& ma = r.Refs[0];
  EXPECT_EQ(ma.Code, "MA");
  EXPECT_EQ(ma.Name, "Massachusetts");
  // The reference lists 20m before 40m, while the award's band counts below put 40m first.
  EXPECT_EQ(ma.Bands, (Codes{"20m", "40m"}));
  EXPECT_EQ(ma.ConfirmedBands, Codes{"20m"});
  EXPECT_EQ(ma.ValidatedBands, Codes{"40m"});
  // SSB is reported under the mode class PHONE, not under its own name.
  EXPECT_EQ(ma.Modes, (Codes{"CW", "PHONE"}));
  EXPECT_EQ(ma.ConfirmedModes, Codes{"PHONE"});
  // NH was never contacted but is listed as missing; ME is absent because its row is disabled.
  EXPECT_EQ(r.Refs[1].Code, "NH");
  EXPECT_FALSE(r.Refs[1].Worked);
  ASSERT_EQ(r.Bands.size(), 2u);
  EXPECT_EQ(r.Bands[0].Band, "40m");  // band order, longest wave first
  EXPECT_EQ(r.Bands[0].Worked, 1);
  EXPECT_EQ(r.Bands[0].Confirmed, 0);
  EXPECT_EQ(r.Bands[1].Band, "20m");
  EXPECT_EQ(r.Bands[1].Confirmed, 1);

  nlohmann::ordered_json j = r;
  // The dump fixes the key order as well as the values. The missing NH has null mode lists but
  // empty band arrays, and neither error nor list_empty is written.
  EXPECT_EQ(j.dump(),
            R"({"code":"WAS","name":"","field":"state","worked":1,"confirmed":1,"validated":1,"total":3,)"
            R"("bands":[{"band":"40m","worked":1,"confirmed":0},{"band":"20m","worked":1,"confirmed":1}],)"
            R"("refs":[{"ref":"MA","name":"Massachusetts","worked":true,"confirmed":true,"validated":true,)"
            R"("modes":["CW","PHONE"],"confirmed_modes":["PHONE"],"bands":["20m","40m"],"confirmed_bands":["20m"],)"
            R"("validated_bands":["40m"]},{"ref":"NH","name":"New Hampshire","worked":false,"confirmed":false,)"
            R"("validated":false,"modes":null,"confirmed_modes":null,"bands":[],"confirmed_bands":[],)"
            R"("validated_bands":[]}]})");
}

TEST(Compute, SortsRowsConfirmedWorkedMissing) {
  std::vector<qso::QSO> qsos;
  // The last contact earns two references. Only the D10 contact gets a confirmation below.
  for (const char* notes : {"D10", "D2", "D9 D1A"}) {
    qso::QSO q = contact();
    q.dxcc = 227;
    q.notes = notes;
    q.lotw_rcvd = std::string(notes) == "D10" ? "Y" : "";
    qsos.push_back(q);
  }
  Def d = ddfmLike();
  d.Confirm = Codes{"lotw"};
  const std::vector<RefMeta> rows = {row("D1A"), row("D2"), row("D9"), row("D10"), row("D3"), row("D20")};
  const Result r = computeOne(d, qsos, rows);
  Codes order;
  for (const auto& ref : r.Refs) order.push_back(ref.Code);
  // Confirmed D10 leads, then the worked codes, then the missing ones, each group in natural
  // order: D3 comes before D20, which byte order would reverse.
  EXPECT_EQ(order, (Codes{"D10", "D1A", "D2", "D9", "D3", "D20"}));
}

TEST(Compute, WithoutPredefinedListKeepsTheDefinitionTotal) {
  qso::QSO q = contact();
  q.pota_ref = "K-0001, K-0002";
  // K-9999 must not show up as missing, since a dynamic award has no predefined list.
  const Result r = computeOne(dynamicPota(), {q}, {row("K-9999")},
                              [](std::string_view field, std::string_view code) {
                                return std::string(field) + ":" + std::string(code);
                              });
  EXPECT_EQ(r.Worked, 2);
  EXPECT_EQ(r.Total, 0);
  ASSERT_EQ(r.Refs.size(), 2u);
  EXPECT_EQ(r.Refs[0].Name, "pota_ref:K-0001");  // names from the resolver
  // Without contacts both lists must still be written as [], not null.
  nlohmann::ordered_json j = computeOne(dynamicPota(), {}, {});
  EXPECT_EQ(j["bands"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["refs"], nlohmann::ordered_json::array());
  EXPECT_FALSE(j.contains("error"));
}

// A DOK-like award: references found by their names in the address.
Def dldLike(bool dynamic = false) {
  Def d;
  d.Code = "DLD";
  d.Field = "address";
  d.MatchBy = "description";
  d.Dynamic = dynamic;
  return d;
}

TEST(Compute, AnAwardGivenItsEmptyListEarnsNothingUntilTheListIsFilled) {
  qso::QSO q = contact();
  q.address = "Berliner Str 5, 10115 Berlin";
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "DLD@D23"}};
  // Without a usable list, the address is cut at its comma into two codes and the manually
  // assigned D23 follows.
  const Codes split{"BERLINER STR 5", "10115 BERLIN", "D23"};
  struct Case {
    const char* what;
    bool dynamic;
    std::optional<std::vector<RefMeta>> list;  // nullopt: none given
    Codes want;
    bool listEmpty;
  };
  // With a list given but empty, even the manual DLD@D23 earns nothing. Once Berlin is listed, the
  // name in the address and the manual reference give the same D23, kept once.
  const Case cases[] = {
      {"list given and empty", false, std::vector<RefMeta>{}, {}, true},
      {"list filled", false, std::vector<RefMeta>{row("D23", "Berlin")}, {"D23"}, false},
      {"no list given at all", false, std::nullopt, split, false},
      {"dynamic award, empty list", true, std::vector<RefMeta>{}, split, false},
  };
  for (const auto& c : cases) {
    const Def def = dldLike(c.dynamic);
    // The flag tells an empty stored list from none at all; the rows look the same in both cases.
    const PreparedAward award = c.list ? PreparedAward(def, *c.list, true) : PreparedAward(def, {});
    EXPECT_EQ(award.Match(q), c.want) << c.what;
    EXPECT_EQ(award.listEmpty(), c.listEmpty) << c.what;

    RefLists lists;
    if (c.list) lists["dld"] = *c.list;
    const auto results = Compute({def}, {q}, lists);
    ASSERT_EQ(results.size(), 1u);
    // There is one contact, so the number of worked references equals the number of codes Match
    // returns.
    EXPECT_EQ(results[0].Worked, static_cast<std::int64_t>(c.want.size())) << c.what;
    EXPECT_EQ(results[0].ListEmpty, c.listEmpty) << c.what;
    const nlohmann::ordered_json j = results[0];
    EXPECT_EQ(j.value("list_empty", false), c.listEmpty) << c.what;
    EXPECT_EQ(j.contains("list_empty"), c.listEmpty) << c.what;  // left out unless so
  }
}

TEST(Compute, BadPatternMatchesNothingAndListsEveryEnabledReference) {
  Def d = wasLike();
  d.Pattern = " ( ";
  qso::QSO q = contact();
  q.state = "MA";
  const Result r = computeOne(d, {q}, kStates);
  EXPECT_TRUE(r.Error.starts_with("bad pattern: ")) << r.Error;
  EXPECT_EQ(r.Worked, 0);
  // MA is listed as missing although the contact's state is MA, because a bad pattern stops the
  // matching but not the listing of enabled rows.
  ASSERT_EQ(r.Refs.size(), 2u);
  EXPECT_FALSE(r.Refs[0].Worked);
  EXPECT_TRUE(MatchQSO(d, q, kStates).empty());
}

TEST(Compute, ManyAwardsKeepTheirOrderAndLists) {
  qso::QSO q = contact();
  q.state = "ON";
  // ON is a province but not a listed state, so swapped lists or results would change the counts.
  // The key "rac" also checks that case is ignored.
  const auto results = Compute({racLike(), wasLike()}, {q}, {{"rac", kProvinces}, {"WAS", kStates}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Code, "RAC");
  EXPECT_EQ(results[0].Worked, 1);
  EXPECT_EQ(results[1].Code, "WAS");
  EXPECT_EQ(results[1].Worked, 0);
}

TEST(Compute, HostileFieldValuesGiveResultsNotCrashes) {
  qso::QSO q = contact();
  q.dxcc = 227;
  // About a million letters, two bytes that are not valid UTF-8 and a run of parentheses surround
  // one real code, which must still be found.
  q.notes = std::string(1 << 20, 'D') + "\xFF\xFE D75 " + std::string(1000, '(');
  q.address = std::string(200000, '7');
  const Result r = computeOne(ddfmLike(), {q}, kDepartments);
  EXPECT_EQ(r.Worked, 1);
  EXPECT_EQ(r.Refs[0].Code, "D75");
}

}  // namespace
}  // namespace karvex::award

namespace karvex::award {
namespace {

// rangeOf: a log of n contacts made on the fly, contact i by `make`.
QSORange rangeOf(std::size_t n, std::function<qso::QSO(std::size_t)> make) {
  // The index is the position in the whole log, so a contact is the same however the log is cut.
  // Pieces may be read at once, so `make` must not change shared state. The contact is a temporary
  // that lives only for the visit.
  return {n, [make = std::move(make)](std::size_t begin, std::size_t end, const QSOVisit& visit) {
            for (std::size_t i = begin; i < end; ++i) visit(make(i));
          }};
}

TEST(ComputeOnThreads, PiecesSumUpAsOnePassInTheLogsOrder) {
  // "K-01" and "K-1" are one code to the natural order: the row found
  // first stays first, so the first half of the log must come first.
  const auto log = rangeOf(60'000, [](std::size_t i) {
    qso::QSO q = contact();
    q.pota_ref = i < 30'000 ? "K-1" : "K-01";
    // The periods 3 and 5 spread both bands and both modes over the whole log, so the pieces
    // overlap in them and must be merged, not just appended.
    q.band = i % 3 == 0 ? "40m" : "20m";
    q.mode = i % 5 == 0 ? "CW" : "FT8";
    return q;
  });
  const auto one = Compute({dynamicPota()}, log, {}, {}, 1);
  const auto many = Compute({dynamicPota()}, log, {}, {}, 8);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].Refs.size(), 2u);
  EXPECT_EQ(one[0].Refs[0].Code, "K-1");
  // Comparing the dumps covers counts, band lists, modes and row order at once.
  EXPECT_EQ(nlohmann::ordered_json(many).dump(), nlohmann::ordered_json(one).dump());
}

TEST(ComputeOnThreads, AFailureOnAnotherThreadReachesTheCaller) {
  // Out of memory in a piece counted on a thread of its own is thrown to
  // the caller, whose page call answers it as its error.
  QSORange log{100'000, [](std::size_t begin, std::size_t, const QSOVisit& visit) {
                 // Only a piece starting past the first contact throws, and the first piece runs
                 // on the calling thread, so the exception has to cross threads. A single pass
                 // would start at 0 and not throw.
                 if (begin > 0) throw std::bad_alloc();
                 visit(contact());
               }};
  EXPECT_THROW(Compute({dynamicPota()}, log, {}, {}, 4), std::bad_alloc);
}

}  // namespace
}  // namespace karvex::award
