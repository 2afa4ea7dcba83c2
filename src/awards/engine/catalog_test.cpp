/*
 * Checks how catalog files are read, what the built-in catalog holds and how stored definitions
 * without a type are upgraded. The reading tests write small JSON files to a temporary folder and
 * run ReadCatalog and ReadCatalogDefs over it through FolderSource. The later tests use the
 * built-in resources through Catalog, Defaults, CatalogRefs and Migrate, and compare them with
 * tables spelled out here. A change to a built-in award's rules, its list size or its place in
 * code order therefore needs the matching change in these tables.
 */
#include "awards/engine/catalog.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "testsupport/testsupport.h"

namespace karvex::award {
namespace {

using karvex::testing::TempDir;
using karvex::testing::WriteFile;

// Keeps the order of the entries, so one comparison checks both which awards were read and how
// they were sorted.
std::vector<std::string> codes(const std::vector<CatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.def.Code);
  return out;
}

// ---- Reading catalog files ----------------------------------------------------

TEST(ReadCatalog, TellsTheThreeFormsApart) {
  TempDir dir;
  // Bundle form: the blank-coded element alone is dropped; "def" and "code"
  // beside "awards" are not looked at.
  WriteFile(dir / "a.json", R"({"version":1,"awards":[{"def":{"code":"ZB","name":"Bundle"},"references":[{"code":"R1"}]},
                               {"def":{"code":"  "}},{"def":{"code":"ZC"}}],"def":{"code":"IGNORED"},"code":"IGN2"})");
  // "awards": [] beside a "def" reads as the single form.
  WriteFile(dir / "b.json", R"({"awards":[],"def":{"code":"ZS","name":"Single"},"references":[{"code":"X"}]})");
  // Bare form: a definition alone, without references.
  WriteFile(dir / "c.json", R"({"code":"ZA","name":"Bare","dxcc_filter":[1]})");
  // A blank "def" code and no top-level code: nothing.
  WriteFile(dir / "d.json", R"({"def":{"code":" "},"references":[{"code":"X"}]})");
  // Unreadable shapes and text contribute nothing, silently.
  WriteFile(dir / "e.json", R"({"def":{"code":"BAD","total":"many"}})");
  // Text that fails to parse must not end the read with an exception; the other files still count.
  WriteFile(dir / "f.json", "{not json");
  // "awards" holds an object instead of an array, and the definition inside it must not be picked
  // up.
  WriteFile(dir / "g.json", R"({"awards":{"def":{"code":"OBJ"}}})");
  // Valid JSON, but the top level is an array, so there are no keys to tell a form by.
  WriteFile(dir / "h.json", "[]");
  // The text would pass as a bare definition; only the file's ending keeps TXT out of the result.
  WriteFile(dir / "notes.txt", R"({"code":"TXT"})");
  // A folder may itself be named like a catalog file. It must neither break the read nor be
  // descended into, so SUB stays out.
  std::filesystem::create_directory(dir / "sub.json");
  WriteFile(dir / "sub.json" / "x.json", R"({"code":"SUB"})");

  auto got = ReadCatalog(FolderSource(dir.path()));
  // The order is by code, not by file: ZA comes from c.json yet stands before ZB and ZC from
  // a.json.
  ASSERT_EQ(codes(got), (std::vector<std::string>{"ZA", "ZB", "ZC", "ZS"}));
  // None of the files above sets a builtin flag, so it can only come from the reading.
  for (const auto& e : got) EXPECT_TRUE(e.def.Builtin) << e.def.Code;
  EXPECT_EQ(got[0].def.Name, "Bare");
  EXPECT_EQ(got[0].def.DXCCFilter, (std::vector<std::int64_t>{1}));
  // An award without references gives an empty string, not "[]" or "null"; callers can test for a
  // list with empty().
  EXPECT_EQ(got[0].references, "");
  EXPECT_EQ(got[1].references, R"([{"code":"R1"}])");
  EXPECT_EQ(got[2].references, "");
  EXPECT_EQ(got[3].references, R"([{"code":"X"}])");
}

// Drops the reference texts, so that a whole read can be compared with a read of the definitions
// alone.
std::vector<Def> defsOf(const std::vector<CatalogEntry>& entries) {
  std::vector<Def> out;
  for (const auto& e : entries) out.push_back(e.def);
  return out;
}

// The definitions alone are read with the reference lists skipped: the
// same definitions in the same order as the whole read, wherever a
// "references" member stands and whatever it holds.
TEST(ReadCatalog, DefinitionsAloneAreThoseOfTheWholeRead) {
  TempDir dir;
  // Reference lists stand before the members that matter, both at the top and inside an element,
  // so skipping one must leave the reader ready for what follows.
  WriteFile(dir / "a.json", R"({"references":[{"code":"R0"}],"awards":[{"references":[{"code":"R1"}],
                               "def":{"code":"ZB","name":"Bundle","dxcc_filter":[1,2]}},{"def":{"code":"ZC"}}]})");
  WriteFile(dir / "b.json", R"({"def":{"code":"ZS","or_rules":[{"field":"qth","match_by":"code"}]},
                               "references":{"odd":"shape"}})");
  // A bare definition with a reference list beside its members.
  WriteFile(dir / "c.json", R"({"code":"ZA","references":[{"code":"X"}],"name":"Bare","confirm":["qsl"]})");
  // The reference list broken: the file gives nothing either way.
  WriteFile(dir / "d.json", R"({"def":{"code":"ZD"},"references":[{"code":"X"},]})");
  // A definition whose member has the wrong type still spoils its file.
  WriteFile(dir / "e.json", R"({"def":{"code":"BAD","total":"many"},"references":[]})");
  // The list holds numbers instead of objects. Its contents are not judged here, so ZE is kept.
  WriteFile(dir / "f.json", R"({"def":{"code":"ZE"},"references":[7,8]})");
  // A null list, and a list whose rows carry "code" and "references" of their own: the skip must
  // end at the outer bracket, and A and B must not turn into awards.
  WriteFile(dir / "g.json", R"({"awards":[{"def":{"code":"ZF"},"references":null},
                               {"references":[{"code":"A","references":[1,2]},{"code":"B"}],"def":{"code":"ZG"}}]})");

  const auto folder = FolderSource(dir.path());
  const auto whole = ReadCatalog(folder);
  // Fixes the expected codes first; otherwise the comparison below would also pass if both reads
  // gave nothing. ZD and BAD are missing because their files are spoiled.
  ASSERT_EQ(codes(whole), (std::vector<std::string>{"ZA", "ZB", "ZC", "ZE", "ZF", "ZG", "ZS"}));
  EXPECT_EQ(ReadCatalogDefs(folder), defsOf(whole));

  const auto builtin = BuiltinSource();
  EXPECT_EQ(ReadCatalogDefs(builtin), defsOf(ReadCatalog(builtin)));
  // Both functions of this Source are empty, and calling an empty std::function throws, so the
  // read has to test for that before it lists anything.
  EXPECT_TRUE(ReadCatalogDefs(Source{}).empty());
}

TEST(ReadCatalog, MissingFolderGivesAnEmptyCatalog) {
  TempDir dir;
  // The folder was never created; listing a missing path has to end in an empty catalog, not in a
  // filesystem error.
  EXPECT_TRUE(ReadCatalog(FolderSource(dir / "none")).empty());
  EXPECT_TRUE(ReadCatalog(Source{}).empty());
}

// ---- The built-in catalog -----------------------------------------------------

TEST(Catalog, HoldsTwentyAwardsInCodeOrderAllBuiltin) {
  auto cat = Catalog();
  EXPECT_EQ(codes(cat), (std::vector<std::string>{"DDFM", "DLD", "DME", "DXCC", "FFMA", "H26", "IOTA", "POTA", "RAC",
                                                   "SOTA", "USA-CA", "VUCC", "WAC", "WAIP", "WAJA", "WAPC", "WAS",
                                                   "WAZ", "WPX", "WWFF"}));
  for (const auto& e : cat) {
    EXPECT_TRUE(e.def.Builtin) << e.def.Code;
    // Every file carries this flag as true itself, as FileFormsAndFlagsAsWritten checks, whereas
    // two files lack a true builtin flag.
    EXPECT_TRUE(e.def.Valid) << e.def.Code;
  }
  std::vector<Def> defs;
  for (const auto& e : cat) defs.push_back(e.def);
  EXPECT_EQ(Defaults(), defs);
}

// "null" stands for an absent list and "" for one that is present but empty, so the table below
// can tell the two apart.
std::string list(const std::optional<std::vector<std::int64_t>>& v) {
  return v ? fmt::format("{}", fmt::join(*v, ",")) : "null";
}
std::string list(const std::optional<std::vector<std::string>>& v) {
  return v ? fmt::format("{}", fmt::join(*v, ",")) : "null";
}
std::string list(const std::vector<std::string>& v) { return fmt::format("{}", fmt::join(v, ",")); }
// Writes each rule as field/matchBy, then "/exact", the pattern and "+" with the prefix where they
// are set, joined by "; ". A rule on qth by code with pattern X and prefix D gives "qth/code X
// +D"; no rules give "".
std::string orRules(const std::vector<OrRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) {
    out.push_back(fmt::format("{}/{}{}{}{}", r.Field, r.MatchBy, r.ExactMatch ? "/exact" : "",
                              r.Pattern.empty() ? "" : " " + r.Pattern, r.Prefix.empty() ? "" : " +" + r.Prefix));
  }
  return fmt::format("{}", fmt::join(out, "; "));
}

// One award's expected definition, with lists and rules in the text form that list and orRules
// print. The pointers own nothing, so the strings behind them must outlive the table.
struct Row {
  const char* code;
  const char* type;
  const char* field;
  const char* matchBy;
  bool exact;
  const char* pattern;
  const char* orRules;
  const char* dxcc;
  const char* bands;
  const char* emission;
  const char* from;
  const char* to;
  const char* confirm;
  const char* validate;
  std::int64_t total;
  bool dynamic;
  bool isProtected;
  std::int64_t version;
  const char* refDisplay;
  bool userEdited;
};

TEST(Catalog, DefinitionsAreThoseOfTheAwardTables) {
  // Takes the first two digits of a five-digit number standing alone: 21000 gives 21. The rules
  // below pair it with the prefix D, the letter that DDFM reference codes such as D21 begin with.
  const std::string addr = R"(\b(\d{2})\d{3}\b)";
  // Kept in a named string because the DDFM row stores its c_str(); a temporary would be gone
  // before the comparison.
  const std::string ddfmOr = "address/code " + addr + " +D; qth/code " + addr + " +D";
  const char* hfBands = "2190m,630m,160m,80m,40m,30m,20m,17m,15m,12m,10m";
  const char* em = "CW,PHONE,DIGITAL";
  const Row rows[] = {
      {"DDFM", "QSOFIELDS", "note", "code", false, R"((?i)\b(D\d{1,2}[AB]?)\b)", ddfmOr.c_str(), "227,214", "", "",
       "", "", "lotw,qsl", "lotw", 96, false, true, 2, "name", false},
      {"DLD", "QSOFIELDS", "address", "description", false, "", "qth/description", "230", "", "", "1930-01-01",
       "9999-12-31", "lotw,qsl,eqsl", "lotw,qsl,eqsl", 0, false, false, 1, "name", false},
      {"DME", "REFERENCE", "qth", "description", false, "", "address/description", "281,21,29", "", "", "1999-01-01",
       "9999-12-31", "lotw,qsl", "lotw,qsl", 0, false, false, 0, "", true},
      {"DXCC", "DXCC", "dxcc", "", false, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 340, false, true, 0, "",
       false},
      {"FFMA", "QSOFIELDS", "grid4", "code", true, "", "", "null", "6m", "", "1983-01-01", "9999-01-30", "lotw,qsl",
       "lotw,qsl", 488, false, true, 0, "both", false},
      {"H26", "QSOFIELDS", "address", "description", false, "", "qth/description", "287", hfBands, "", "1980-01-01",
       "9999-12-01", "lotw,qsl", "lotw,qsl", 0, false, false, 3, "name", false},
      {"IOTA", "REFERENCE", "iota", "", false, "", "", "null", "", "", "", "", "qsl", "lotw", 0, true, true, 0, "",
       false},
      {"POTA", "REFERENCE", "pota_ref", "", false, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 0, true, true,
       0, "", false},
      {"RAC", "QSOFIELDS", "state", "code", false, "", "qth/description; address/description", "1", "", em,
       "1977-01-07", "", "lotw,qsl", "lotw,qsl", 0, false, true, 0, "name", false},
      {"SOTA", "REFERENCE", "sota_ref", "", false, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 0, true, true,
       0, "", false},
      {"USA-CA", "QSOFIELDS", "us_county", "code", true, "", "", "291,110,6", "", "", "", "", "lotw,qsl", "lotw", 3077,
       false, true, 0, "name", false},
      {"VUCC", "QSOFIELDS", "grid4", "code", true, "", "", "null", "6m,4m,2m,70cm,23cm,13cm,1.25m", em, "1970-01-01",
       "9999-01-30", "lotw,qsl", "lotw,qsl", 0, true, true, 0, "", false},
      {"WAC", "QSOFIELDS", "cont", "code", true, "", "", "null", "", "", "", "", "lotw,qsl,eqsl", "lotw", 6, false,
       true, 0, "", false},
      {"WAIP", "REFERENCE", "qth", "code", true, "",
       "qth/description; address/code; address/description", "248", "", "", "", "", "lotw,qsl", "lotw,qsl", 0, false,
       false, 0, "", false},
      {"WAJA", "QSOFIELDS", "qth", "description", false, "", "qth/pattern", "339", "80m,40m,20m,15m,10m,160m", em,
       "1970-01-01", "", "lotw,qsl", "lotw,qsl", 0, false, true, 0, "name", false},
      {"WAPC", "QSOFIELDS", "address", "description", false, "", "qth/description; qth/pattern", "318,152,321",
       "80m,40m,20m,15m,10m", em, "2012-04-21", "9999-01-31", "lotw,qsl", "lotw,qsl", 0, false, true, 0, "", false},
      {"WAS", "QSOFIELDS", "state", "code", true, "", "", "291,110,6", "", "", "", "", "lotw,qsl", "lotw", 50, false,
       true, 0, "", false},
      {"WAZ", "QSOFIELDS", "cqz", "code", true, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 40, false, true, 0,
       "", false},
      {"WPX", "QSOFIELDS", "prefix", "", false, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 0, true, true, 0,
       "", false},
      {"WWFF", "REFERENCE", "wwff", "", false, "", "", "null", "", "", "", "", "lotw,qsl", "lotw", 0, true, true, 0,
       "", false},
  };
  auto defs = Defaults();
  // Rows and definitions are paired by index, so the loop may only run when the counts agree. A
  // new award's row belongs at its place in code order, or every row after it is compared with the
  // wrong award.
  ASSERT_EQ(defs.size(), std::size(rows));
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const Def& d = defs[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.code);
    EXPECT_EQ(d.Code, r.code);
    EXPECT_FALSE(d.Name.empty());
    EXPECT_EQ(d.Type, r.type);
    EXPECT_EQ(d.Field, r.field);
    EXPECT_EQ(d.MatchBy, r.matchBy);
    EXPECT_EQ(d.ExactMatch, r.exact);
    EXPECT_EQ(d.Pattern, r.pattern);
    EXPECT_EQ(orRules(d.OrRules), r.orRules);
    EXPECT_EQ(list(d.DXCCFilter), r.dxcc);
    EXPECT_EQ(list(d.ValidBands), r.bands);
    // Empty for all twenty awards, hence no column in Row; the same goes for the three texts
    // checked at the end of the loop.
    EXPECT_TRUE(d.ValidModes.empty());
    EXPECT_EQ(list(d.Emission), r.emission);
    EXPECT_EQ(d.ValidFrom, r.from);
    EXPECT_EQ(d.ValidTo, r.to);
    EXPECT_EQ(list(d.Confirm), r.confirm);
    EXPECT_EQ(list(d.Validate), r.validate);
    EXPECT_EQ(d.Total, r.total);
    EXPECT_EQ(d.Dynamic, r.dynamic);
    EXPECT_EQ(d.Protected, r.isProtected);
    EXPECT_EQ(d.Version, r.version);
    EXPECT_EQ(d.RefDisplay, r.refDisplay);
    EXPECT_EQ(d.UserEdited, r.userEdited);
    EXPECT_TRUE(d.LeadingStr.empty() && d.TrailingStr.empty() && d.Alias.empty());
  }
  // An unknown code gives a blank Def, so the checks below fail on the text.
  auto byCode = [&](const char* c) {
    for (const auto& d : defs)
      if (d.Code == c) return d;
    return Def{};
  };
  // The loop only asks that names are not empty; this one also shows that accented letters survive
  // the reading.
  EXPECT_EQ(byCode("DDFM").Name, "Départements Français Métropolitains");
  EXPECT_EQ(byCode("WPX").Name, "Worked All Prefixes (CQ WPX)");
  EXPECT_EQ(byCode("DLD").Description, "DARC DLD Deutschland-Diplom");
  EXPECT_EQ(byCode("H26").Description, "26 Cantons of Switzerland");
}

TEST(Catalog, FileFormsAndFlagsAsWritten) {
  // The files themselves: which are bundles, and the builtin flags that
  // reading then forces on.
  const std::set<std::string> bundles = {"dme.json", "rac.json", "vucc.json", "waip.json", "waja.json", "wapc.json"};
  // Goes to the raw bytes of each file, because after ReadCatalog the builtin flag no longer shows
  // what the file said.
  auto src = BuiltinSource();
  auto names = src.list();
  ASSERT_EQ(names.size(), 20u);
  for (const auto& name : names) {
    auto j = nlohmann::json::parse(*src.read(name));
    EXPECT_EQ(j.contains("awards"), bundles.contains(name)) << name;
    const auto& def = j.contains("awards") ? j["awards"][0]["def"] : j["def"];
    // These two files have the flag false or absent, which value() reads alike. They are what
    // makes the Builtin check on Catalog meaningful.
    bool builtinInFile = !(name == "dme.json" || name == "waip.json");
    EXPECT_EQ(def.value("builtin", false), builtinInFile) << name;
    EXPECT_EQ(def.value("valid", false), true) << name;
  }
}

TEST(Catalog, ReferenceRows) {
  struct Want {
    const char* code;
    std::size_t rows;
    std::size_t withPattern;
  };
  const Want wants[] = {
      {"DDFM", 96, 0},   {"H26", 26, 26},  {"RAC", 13, 0},   {"WAIP", 110, 0},
      {"WAJA", 47, 1},   {"WAPC", 34, 2},  {"DME", 8131, 1}, {"FFMA", 488, 0},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.code);
    auto refs = CatalogRefs(w.code);
    // Stops this test when a list is missing, since the next line dereferences it.
    ASSERT_TRUE(refs);
    auto rows = nlohmann::json::parse(*refs);
    ASSERT_TRUE(rows.is_array());
    EXPECT_EQ(rows.size(), w.rows);
    std::set<std::string> seen;
    std::size_t patterns = 0;
    for (const auto& r : rows) {
      std::string code = r.at("code").get<std::string>();
      // insert() reports false in second when the code was already there, which would mean two
      // rows for one reference.
      EXPECT_TRUE(seen.insert(code).second) << "duplicate " << code;
      // Codes must already be in the form CodeKey gives, so that applying it changes nothing.
      EXPECT_EQ(code, CodeKey(code));
      EXPECT_FALSE(r.at("name").get<std::string>().empty()) << code;
      EXPECT_EQ(r.value("valid", false), true) << code;
      // The default lets a row without a pattern member count the same as one with an empty
      // pattern.
      if (!r.value("pattern", std::string()).empty()) ++patterns;
    }
    EXPECT_EQ(patterns, w.withPattern);
  }

  auto ddfm = nlohmann::json::parse(*CatalogRefs("DDFM"));
  // Corsica's two departments take the place of number 20: nineteen rows come before D2A at index
  // 19, then D2B, and D21 follows at index 21.
  EXPECT_EQ(ddfm[19]["code"], "D2A");
  EXPECT_EQ(ddfm[20]["code"], "D2B");
  EXPECT_EQ(ddfm[21]["code"], "D21");
  EXPECT_EQ(ddfm[21]["name"], "Côte-d'Or");
  for (const auto& r : ddfm) {
    EXPECT_NE(r["code"], "D20");
    EXPECT_EQ(r["dxcc"], 227);
  }
  // The island provinces of Spain count for their own entities.
  for (const auto& r : nlohmann::json::parse(*CatalogRefs("DME"))) {
    std::string prov = r["subgrp"];
    int want = prov == "07" ? 21 : (prov == "35" || prov == "38") ? 29 : (prov == "51" || prov == "52") ? 32 : 281;
    // ASSERT leaves the test at the first bad row, so one systematic mistake does not print
    // thousands of failures.
    ASSERT_EQ(r["dxcc"], want) << r["code"];
    ASSERT_TRUE(r["code"].get<std::string>().starts_with(prov)) << r["code"];
  }
  for (const auto& r : nlohmann::json::parse(*CatalogRefs("FFMA"))) {
    ASSERT_EQ(r["gridsquare"], r["code"]);
    // The group is the two-letter field of the grid square: EM12 belongs to EM.
    ASSERT_EQ(r["group"], r["code"].get<std::string>().substr(0, 2));
  }
}

TEST(CatalogRefs, FindsByCodeKeyAndPassesOverAwardsWithoutRows) {
  // The code does match WAS once trimmed and in upper case, but that award has no rows, which
  // gives the same answer as an unknown code.
  EXPECT_FALSE(CatalogRefs(" was "));
  EXPECT_FALSE(CatalogRefs("DLD"));
  EXPECT_FALSE(CatalogRefs("NOPE"));
  EXPECT_FALSE(CatalogRefs(""));
  auto ddfm = CatalogRefs("ddfm");
  ASSERT_TRUE(ddfm);
  EXPECT_EQ(nlohmann::json::parse(*ddfm).size(), 96u);
}

// Whether an award has a list is told without the lists read whole: the
// answer is the whole catalog's for every award, however the code is asked.
TEST(CatalogRefs, AgreesWithTheWholeCatalogForEveryAward) {
  const auto whole = Catalog();
  for (const auto& e : whole) {
    for (const std::string& asked : {e.def.Code, ToLowerASCII(e.def.Code), " " + e.def.Code + " "}) {
      SCOPED_TRACE(asked);
      auto refs = CatalogRefs(asked);
      // An award without rows must give nothing at all, not an optional holding an empty string.
      ASSERT_EQ(refs.has_value(), !e.references.empty());
      if (refs) EXPECT_EQ(*refs, e.references);
    }
  }
}

TEST(Catalog, EachCallHandsOutItsOwnCopy) {
  auto a = Catalog();
  // Spoils the first copy in two ways, a changed member and a lost entry; neither may reach the
  // parsed catalog that later calls copy from.
  a[0].def.Name = "changed";
  a.pop_back();
  auto b = Catalog();
  EXPECT_EQ(b.size(), 20u);
  EXPECT_NE(b[0].def.Name, "changed");
}

// ---- Migrate --------------------------------------------------------------------

TEST(Migrate, UpgradesOnlyDefinitionsWithoutType) {
  // Type and pattern both differ from the catalog's DDFM, so any overwriting of a typed definition
  // would show.
  Def typed;
  typed.Code = "DDFM";
  typed.Type = "REFERENCE";
  typed.Pattern = "mine";

  Def oldDDFM;
  // Lower case on purpose: the catalog award must still be found, and the stored spelling must
  // stay as it is.
  oldDDFM.Code = "ddfm";
  // Here the D stands outside the group, so "D21" yields only "21". The migration swaps exactly
  // this pattern for the catalog's, whose group takes in the D and yields "D21".
  oldDDFM.Pattern = R"((?i)\bD(\d{1,2}[AB]?)\b)";
  oldDDFM.Validate = {"qsl"};
  oldDDFM.Name = "kept";

  // Differs from the definition above in its pattern alone, to show that a pattern of the
  // operator's own is kept.
  Def ownPattern = oldDDFM;
  ownPattern.Pattern = "(?i)mine";

  Def unknown;
  unknown.Code = "MYAWARD";
  unknown.Field = "qth";

  // Has no validating sources, so it should take the catalog's "lotw", while the "qsl" set on
  // oldDDFM stays.
  Def sota;
  sota.Code = "SOTA";

  auto [out, changed] = Migrate({typed, oldDDFM, ownPattern, unknown, sota});
  EXPECT_TRUE(changed);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], typed);

  EXPECT_EQ(out[1].Type, "QSOFIELDS");
  EXPECT_EQ(out[1].Pattern, R"((?i)\b(D\d{1,2}[AB]?)\b)");
  EXPECT_TRUE(out[1].Protected);
  EXPECT_TRUE(out[1].Valid);
  EXPECT_EQ(out[1].Validate, (std::vector<std::string>{"qsl"}));
  EXPECT_EQ(out[1].Name, "kept");
  EXPECT_EQ(out[1].Code, "ddfm");

  EXPECT_EQ(out[2].Pattern, "(?i)mine");

  // Built from the input and compared whole, so that any change beyond Type and Valid fails.
  Def wantUnknown = unknown;
  wantUnknown.Type = "QSOFIELDS";
  wantUnknown.Valid = true;
  EXPECT_EQ(out[3], wantUnknown);

  EXPECT_EQ(out[4].Type, "REFERENCE");
  EXPECT_TRUE(out[4].Dynamic);
  EXPECT_EQ(out[4].Validate, (std::vector<std::string>{"lotw"}));

  // Every definition has a type after the first pass, so a second pass must change nothing and
  // report that.
  auto [again, changedAgain] = Migrate(out);
  EXPECT_FALSE(changedAgain);
  EXPECT_EQ(again, out);
}

}  // namespace
}  // namespace karvex::award
