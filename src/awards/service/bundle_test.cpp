/*
 * Checks what an export writes, which bundle files are read or refused, and how the choices of an
 * import change the stored awards. Most tests build a fresh Station, write a file made by
 * bundleText into its temporary folder, and call the operation by name through s.ops or directly
 * on s.svc. A dialog's answer must be queued before the call that asks for it, and a call that
 * finds no answer queued counts as cancelled. Outcomes are read back through the definitions, the
 * reference lists and the stored "awards.defs" text.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "awards/service/awardtest.h"
#include "awards/engine/catalog.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
namespace {

namespace fs = std::filesystem;
using awardtest::Catalog;
using awardtest::Own;
using awardtest::Station;
using Json = nlohmann::json;

// Binary mode puts the bytes on disk unchanged, which the size limit test and the invalid UTF-8
// case depend on. The stream closes when the function returns, so the file is complete before the
// service opens it, and an earlier file at the same path is cut to nothing first.
void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A bundle file of the given awards, each with `refs` reference rows.
struct FileAward {
  // Goes into the file exactly as given, so spaces, lower case or a blank code can be used to test
  // how the import normalises it.
  std::string code;
  std::string name;
  int refs = 0;
};
// Writes the bundle's JSON without going through the exporter, so import tests do not depend on
// it. Every award is marked builtin and protected, which lets the copy test see that both flags
// are cleared.
std::string bundleText(const std::vector<FileAward>& awards) {
  Json list = Json::array();
  for (const auto& a : awards) {
    Json refs = nullptr;
    for (int i = 1; i <= a.refs; ++i) {
      // The list stays null until there is a first row, so refs = 0 gives "references": null, the
      // form the export also uses for an award without a list.
      if (refs.is_null()) refs = Json::array();
      // The row takes the award code in its given spelling: "was" with two rows gives "was/1" and
      // "was/2", which the import tests expect back as "WAS/1" and "WAS/2".
      refs.push_back({{"code", a.code + "/" + std::to_string(i)}, {"name", a.name}, {"valid", true}});
    }
    Json def = {{"code", a.code}, {"name", a.name}, {"valid", true}, {"type", "QSOFIELDS"}, {"field", "qth"},
                {"builtin", true}, {"protected", true}};
    list.push_back({{"def", def}, {"references", refs}});
  }
  return Json{{"version", 1}, {"exported_at", "2025-06-01T14:03:22Z"}, {"awards", list}}.dump(2);
}

// A list that cannot be read comes back empty here, so a test that expects no rows cannot tell
// that from an error.
std::vector<std::string> refCodes(Station& s, const std::string& award) {
  std::vector<std::string> out;
  for (const auto& r : s.svc->awardRefs()->List(award).value_or(std::vector<awardref::Ref>{})) out.push_back(r.Code);
  return out;
}

// ---- Export. ------------------------------------------------------------------------------

// 2025-06-01 14:03:22 UTC, the time of every export here.
std::chrono::system_clock::time_point exportTime() {
  // sys_days counts from midnight UTC, so the moment is the same in whatever time zone the tests
  // run.
  return std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + std::chrono::hours{14} + std::chrono::minutes{3} +
         std::chrono::seconds{22};
}

// Compared as part of the whole dialog options, so the wording, the patterns and their order all
// count.
std::vector<dialogs::FileFilter> bundleFilters() {
  return {{"Award bundle (*.json)", {"*.json"}}, {"All files (*.*)", {"*.*"}}};
}

// Text that is not JSON makes parse throw, which GoogleTest reports as a failure of the running
// test.
Json readJson(const fs::path& p) { return Json::parse(karvex::testing::ReadFile(p)); }

TEST(ExportAwards, OneEntryPerDefinitionWithItsList) {
  Station s;
  // The clock must be set before the call, because both the proposed file name and "exported_at"
  // are checked against it.
  s.exportClock = exportTime;
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", {awardtest::Row("MA", "M"), awardtest::Row("ME", "M")}));
  fs::path out = s.tmp / "all.json";
  s.dialogs->Push(out.string());
  EXPECT_EQ(s.ops.call("ExportAwards"), out.string());

  auto asked = s.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::Save);
  // The proposed name carries the time of exportClock: 2025-06-01 14:03:22 becomes
  // 20250601_140322.
  EXPECT_EQ(asked[0].options, (dialogs::FileDialogOptions{"Export awards", "", "Karvex_awards_20250601_140322.json",
                                                          bundleFilters(), true}));
  Json file = readJson(out);
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["exported_at"], "2025-06-01T14:03:22Z");
  auto defs = s.svc->awardDefs();
  ASSERT_EQ(file["awards"].size(), defs.size());
  // Entries are compared by position, so the file must keep the order of awardDefs as well as its
  // length.
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const Json& entry = file["awards"][i];
    EXPECT_EQ(entry["def"]["code"], defs[i].Code);
    if (defs[i].Code == "WAS") {
      EXPECT_EQ(entry["references"].size(), 2u);
    } else if (s.refCount(defs[i].Code) == 0) {
      // An award without rows still has the "references" key, with null as its value; a missing
      // key would fail here.
      EXPECT_TRUE(entry.contains("references") && entry["references"].is_null()) << defs[i].Code;
    }
  }
  // What is exported reads back.
  auto back = s.svc->readAwardBundle(out.string());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->Awards.size(), defs.size());
}

TEST(ExportAward, OneAwardByItsCode) {
  Station s;
  fs::path out = s.tmp / "was.json";
  s.dialogs->Push(out.string());
  // The code arrives with spaces and in lower case, yet the title, the proposed name and the file
  // all carry WAS.
  EXPECT_EQ(s.ops.call("ExportAward", {" was "}), out.string());
  auto asked = s.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].options.title, "Export award WAS");
  EXPECT_EQ(asked[0].options.proposed_name, "Karvex_award_WAS.json");
  Json file = readJson(out);
  ASSERT_EQ(file["awards"].size(), 1u);
  EXPECT_EQ(file["awards"][0]["def"]["code"], "WAS");

  // Both failures come before a dialog is opened, which is why the count of dialogs asked is still
  // 1 afterwards.
  EXPECT_EQ(s.ops.callError("ExportAward", {"NOSUCH"}), "nothing to export");
  EXPECT_EQ(s.ops.callError("ExportAward", {"  "}), "no award selected");
  EXPECT_EQ(s.dialogs->AskedSoFar().size(), 1u) << "no dialog for an award that is not there";

  // The first export's file has to go, or the check below could not tell that the cancelled call
  // wrote nothing. The only queued path is used up by now, so the next dialog counts as cancelled.
  fs::remove(out);
  EXPECT_EQ(s.ops.call("ExportAward", {"WAS"}), "");  // cancelled
  EXPECT_FALSE(fs::exists(out));
}

TEST(ExportAwardForCatalog, TheSingleFormWithTheGivenVersion) {
  Station s;
  award::Def was = Catalog("WAS");
  // Starts from the catalog's WAS and makes it look like a copy the user has changed. The export
  // must keep the new name but turn the flags back: builtin is true again and "user_edited" is
  // left out.
  was.UserEdited = true;
  was.Builtin = false;
  was.Name = "States (new edition)";
  s.storeDefs({was});
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", {awardtest::Row("MA", "M")}));
  fs::path out = s.tmp / "was.json";
  s.dialogs->Push(out.string());
  EXPECT_EQ(s.ops.call("ExportAwardForCatalog", {"was", 4}), out.string());

  auto asked = s.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].options, (dialogs::FileDialogOptions{"Export WAS for the catalog", "", "was.json",
                                                          {{"JSON (*.json)", {"*.json"}}}, true}));
  Json file = readJson(out);
  // The single form has "def" and "references" at the top and no "awards" list, so an import would
  // refuse such a file with "no awards in file".
  EXPECT_FALSE(file.contains("awards"));
  EXPECT_EQ(file["def"]["name"], "States (new edition)");
  // The version is the argument 4 of the call, not the one the stored definition carries.
  EXPECT_EQ(file["def"]["version"], 4);
  EXPECT_EQ(file["def"]["builtin"], true);
  EXPECT_FALSE(file["def"].contains("user_edited"));
  EXPECT_EQ(file["references"].size(), 1u);
  // The catalog reads it as one of its own files.
  auto entries = award::ReadCatalog(award::FolderSource(s.tmp.path()));
  auto inCatalog = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.def.Code == "WAS"; });
  // Has to stop the test when the award is not found, because the next line dereferences the
  // iterator.
  ASSERT_NE(inCatalog, entries.end());
  EXPECT_EQ(inCatalog->def.Version, 4);

  // The message shows the normalised code: "nosuch" was asked for and "NOSUCH" is reported.
  EXPECT_EQ(s.ops.callError("ExportAwardForCatalog", {"nosuch", 2}), "unknown award \"NOSUCH\"");
}

TEST(AwardExports, AFailedWriteLeavesNoFile) {
  Station s;
  // A folder of its own holds nothing else, so finding it empty at the end proves that neither a
  // partial nor a temporary file was left.
  fs::path folder = s.tmp / "out";
  fs::create_directories(folder);
  fs::path out = folder / "all.json";
  std::vector<awardref::Ref> many;
  // The 11 characters of "a reference" in 100 rows already make 1100 bytes, more than the 1024
  // allowed below, so both kinds of export must fail in mid-write.
  for (int i = 0; i < 100; ++i) many.push_back(awardtest::Row("R" + std::to_string(i), "a reference"));
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", many));
  {
    karvex::testing::FileSizeLimit full(1024);  // the bundle is far larger
    s.dialogs->Push(out.string());
    auto written = s.svc->ExportAwards();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("write " + out.string() + ": ")) << written.error().text;
    // The first export has used up its answer, so the second one needs the path queued again.
    s.dialogs->Push(out.string());
    EXPECT_FALSE(s.svc->ExportAwardForCatalog("WAS", 1)) << "reported as written";
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "neither the file nor a temporary one stays";

  // The parent folder is never created, so this write fails for another reason than the size
  // limit, yet the error begins in the same way with "write" and the path.
  fs::path nowhere = s.tmp / "missing" / "all.json";
  s.dialogs->Push(nowhere.string());
  EXPECT_TRUE(s.svc->ExportAwards().error().text.starts_with("write " + nowhere.string() + ": "));
}

// ---- Reading a bundle. -----------------------------------------------------------------

TEST(ReadAwardBundle, MatchesKeysInAnyCaseAndIgnoresTheVersion) {
  Station s;
  fs::path file = s.tmp / "mixed.json";
  // Key names are in mixed case, the version is 7, the time is no time and "Extra" is unknown;
  // none of this may keep the award from being read.
  writeFile(file, R"({"VERSION": 7, "Exported_At": "whenever", "Extra": 1, "Awards": [
    {"DEF": {"Code": "was", "NAME": "States", "Valid": true},
     "References": [{"CODE": "MA", "Name": "Massachusetts", "VALID": true}]}]})");
  auto bundle = s.svc->readAwardBundle(file.string());
  ASSERT_TRUE(bundle) << bundle.error().text;
  ASSERT_EQ(bundle->Awards.size(), 1u);
  // Reading keeps the code as the file has it. Trimming and upper-casing happen later, when the
  // import is previewed or applied.
  EXPECT_EQ(bundle->Awards[0].def.Code, "was");
  EXPECT_EQ(bundle->Awards[0].def.Name, "States");
  EXPECT_TRUE(bundle->Awards[0].def.Valid);
  ASSERT_EQ(bundle->Awards[0].references.size(), 1u);
  EXPECT_EQ(bundle->Awards[0].references[0].Name, "Massachusetts");
  EXPECT_TRUE(bundle->Awards[0].references[0].Valid);
}

TEST(ReadAwardBundle, RefusesFilesThatAreNoBundle) {
  Station s;
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // A reader that recurses once for each bracket could exhaust the stack on 100000 nested lists,
  // so the depth has to be limited and reported with a message of its own.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string whole = bundleText({{"WAS", "States", 2}});
  // The cases fall into two groups. Valid JSON that yields no awards gives "no awards in file",
  // even when it is one of the catalog's own forms, while broken text, wrong types and excessive
  // nesting give "parse award bundle: " and a cause.
  const Case cases[] = {
      {"the catalog's single form", R"({"def": {"code": "WAS"}, "references": []})", "no awards in file"},
      {"the catalog's bare form", R"({"code": "WAS", "name": "States"})", "no awards in file"},
      {"an empty list", R"({"version": 1, "awards": []})", "no awards in file"},
      {"a null list", R"({"awards": null})", "no awards in file"},
      {"not JSON", "this is not a bundle", "parse award bundle: …"},
      {"a truncated file", whole.substr(0, whole.size() / 2), "parse award bundle: …"},
      {"a list at the top", R"([{"def": {"code": "WAS"}}])", "parse award bundle: not a JSON object"},
      {"awards not a list", R"({"awards": "WAS"})", "parse award bundle: \"awards\" is not a list"},
      {"a member of the wrong type", R"({"awards": [{"def": {"code": 5}}]})", "parse award bundle: …"},
      {"bytes that are not UTF-8", "{\"awards\": [{\"def\": {\"code\": \"W\xff\xfeS\"}}]}", "parse award bundle: …"},
      {"nesting without end", "{\"awards\": " + deep + "}", "parse award bundle: nesting too deep"},
  };
  fs::path file = s.tmp / "bad.json";
  for (const auto& c : cases) {
    writeFile(file, c.bytes);
    auto bundle = s.svc->readAwardBundle(file.string());
    // Stops at the first file that is accepted, because the checks below read error(), which may
    // only be used on a failed result.
    ASSERT_FALSE(bundle) << c.what;
    if (c.error.ends_with("…")) {
      // The mark "…" takes three bytes in UTF-8, so cutting three bytes leaves the fixed start of
      // the message. What follows it is the parser's own wording and is not compared.
      EXPECT_TRUE(bundle.error().text.starts_with(c.error.substr(0, c.error.size() - 3))) << c.what << ": " << bundle.error().text;
    } else {
      EXPECT_EQ(bundle.error().text, c.error) << c.what;
    }
  }

  std::string missing = (s.tmp / "missing.json").string();
  EXPECT_EQ(s.svc->readAwardBundle(missing).error().text, "read " + missing + ": No such file or directory");
}

TEST(ReadAwardBundle, ReadsUpTo32MiBAndNoMore) {
  Station s;
  std::string body = bundleText({{"WAS", "States", 1}});
  // Spaces after the closing brace keep the JSON valid while filling the file to exactly 32 * 1024
  // * 1024 = 33554432 bytes, the largest size still read.
  std::string exact = body + std::string(kMaxAwardBundleBytes - body.size(), ' ');
  fs::path file = s.tmp / "big.json";
  writeFile(file, exact);
  EXPECT_TRUE(s.svc->readAwardBundle(file.string()));

  // One more space makes 33554433 bytes, the first size refused; the message names that number.
  writeFile(file, exact + " ");
  EXPECT_EQ(s.svc->readAwardBundle(file.string()).error().text,
            file.string() + " is too large for an award bundle (33554433 bytes)");
}

TEST(FreeAwardCode, FirstFreeNumberThenCopyThenFurther) {
  std::set<std::string> all;
  // Fills all 98 numbered codes from WAS-2 to WAS-99, so that only the COPY forms remain.
  for (int n = 2; n <= 99; ++n) all.insert("WAS-" + std::to_string(n));
  std::set<std::string> allAndCopy = all;
  allAndCopy.insert("WAS-COPY");
  struct Case {
    std::set<std::string> inUse;
    std::string want;
  };
  // The third case shows that the lowest gap is taken rather than the number after the highest:
  // with WAS-3 in use the answer is still WAS-2. The last two step past the numbers, first to
  // WAS-COPY and then to WAS-COPY-2.
  const Case cases[] = {
      {{"WAS"}, "WAS-2"},
      {{"WAS", "WAS-2"}, "WAS-3"},
      {{"WAS", "WAS-3"}, "WAS-2"},
      {all, "WAS-COPY"},
      {allAndCopy, "WAS-COPY-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(freeAwardCode("WAS", c.inUse), c.want) << c.inUse.size();
}

// ---- Preview. ----------------------------------------------------------------------------

TEST(InspectAwardImport, SetsEachAwardBesideTheUsersOwn) {
  Station s;
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", {awardtest::Row("MA", "M"), awardtest::Row("ME", "M")}));
  fs::path file = s.tmp / "in.json";
  // Three awards go in and two come out: " was " is matched to the user's WAS, NEW1 is unknown to
  // the user, and the one whose code is only spaces is dropped.
  writeFile(file, bundleText({{" was ", "States from a friend", 3}, {"NEW1", "New one", 0}, {"  ", "no code", 1}}));
  s.dialogs->Push(file.string());
  Json preview = s.ops.call("InspectAwardImport");

  // "references" counts the file's rows (3) and "mine_refs" the user's own (MA and ME, so 2).
  // "protected" describes the user's award: the file marks NEW1 as protected too, but the user has
  // no such award, so it is false.
  Json want = {{"path", file.string()},
               {"awards",
                {{{"code", "WAS"}, {"name", "States from a friend"}, {"references", 3}, {"exists", true},
                  {"mine_name", Catalog("WAS").Name}, {"mine_refs", 2}, {"protected", Catalog("WAS").Protected}},
                 {{"code", "NEW1"}, {"name", "New one"}, {"references", 0}, {"exists", false},
                  {"mine_name", ""}, {"mine_refs", 0}, {"protected", false}}}}};
  EXPECT_EQ(preview, want);
  auto asked = s.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::Open);
  EXPECT_EQ(asked[0].options.title, "Import award(s)");
  EXPECT_EQ(asked[0].options.filters, (std::vector<dialogs::FileFilter>{{"Award bundle (*.json)", {"*.json"}},
                                                                        {"All files (*.*)", {"*.*"}}}));
}

TEST(InspectAwardImport, CancelAndErrors) {
  Station s;
  // A cancel is no error; the empty path is what tells the page that nothing was chosen.
  EXPECT_EQ(s.ops.call("InspectAwardImport"), Json::parse(R"({"path": "", "awards": []})"));  // cancelled
  s.dialogs->Push(std::unexpected(Error{"dialog broke"}));
  EXPECT_EQ(s.ops.callError("InspectAwardImport"), "dialog broke");
  fs::path file = s.tmp / "nocode.json";
  // The only award has a blank code, so after dropping it the list is empty and the error is the
  // same as for a bundle without awards.
  writeFile(file, bundleText({{"", "no code", 0}}));
  s.dialogs->Push(file.string());
  EXPECT_EQ(s.ops.callError("InspectAwardImport"), "no awards in file");

  awardtest::Bare bare;
  EXPECT_EQ(bare.svc.InspectAwardImport().error().text, "db not initialized");
  EXPECT_EQ(bare.svc.ApplyAwardImport(file.string(), {}).error().text, "db not initialized");
}

// ---- Import. -----------------------------------------------------------------------------

TEST(ApplyAwardImport, ChoicesForAnExistingAward) {
  struct Case {
    std::optional<std::string> choice;  // none: the map lacks the code
    bool replaced;
  };
  // The choice is trimmed and compared without regard to case, and a blank or absent one counts as
  // skip. The last case shows that a word such as "keep" replaces the award just as "replace"
  // does.
  const Case cases[] = {
      {"skip", false}, {" SKIP ", false}, {"", false}, {std::nullopt, false}, {"replace", true}, {"keep", true},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh station, or an award replaced by one case would still be there for
    // the next.
    Station s;
    std::string label = c.choice.value_or("<none>");
    ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", {awardtest::Row("MA", "mine")}));
    fs::path file = s.tmp / "in.json";
    writeFile(file, bundleText({{"was", "From the file", 2}}));
    std::map<std::string, std::string> choices;
    // Choices are keyed by the normalised code, WAS, although the file spells it "was".
    if (c.choice) choices["WAS"] = *c.choice;
    auto result = s.svc->ApplyAwardImport(file.string(), choices);
    ASSERT_TRUE(result) << label << ": " << result.error().text;

    EXPECT_EQ(result->Awards, c.replaced ? 1 : 0) << label;
    EXPECT_EQ(result->References, c.replaced ? 2 : 0) << label;
    award::Def was = award::DefByCode(s.svc->awardDefs(), "WAS");
    EXPECT_EQ(was.Name, c.replaced ? "From the file" : Catalog("WAS").Name) << label;
    // A replaced list is exchanged whole and not merged: the user's MA is gone and only the file's
    // two rows remain.
    EXPECT_EQ(refCodes(s, "WAS"), (c.replaced ? std::vector<std::string>{"WAS/1", "WAS/2"}
                                                  : std::vector<std::string>{"MA"}))
        << label;
    if (!c.replaced) {
      // Skipping must not even store the unchanged list, so the setting is still absent after the
      // import.
      EXPECT_EQ(s.stored("awards.defs"), "<none>") << label << ": nothing stored";
    }
  }
}

TEST(ApplyAwardImport, CopyTakesTheNextFreeCode) {
  Station s;
  // WAS and WAS-2 are both taken, so the copy has to become WAS-3.
  s.storeDefs({Catalog("WAS"), Own("WAS-2")});
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("WAS", {awardtest::Row("MA", "mine")}));
  fs::path file = s.tmp / "in.json";
  writeFile(file, bundleText({{"WAS", "From the file", 2}}));
  auto result = s.svc->ApplyAwardImport(file.string(), {{"WAS", "copy"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->Awards, 1);
  EXPECT_EQ(result->References, 2);

  auto defs = s.svc->awardDefs();
  award::Def copy = award::DefByCode(defs, "WAS-3");
  EXPECT_EQ(copy.Name, "From the file");
  // The file marks the award as builtin and protected; as a copy it belongs to the user, so both
  // flags must be cleared.
  EXPECT_FALSE(copy.Builtin);
  EXPECT_FALSE(copy.Protected);
  // Only the award gets a new code. Its rows keep the codes they have in the file, and the user's
  // own WAS list stays as it was.
  EXPECT_EQ(refCodes(s, "WAS-3"), (std::vector<std::string>{"WAS/1", "WAS/2"}));
  EXPECT_EQ(award::DefByCode(defs, "WAS").Name, Catalog("WAS").Name);
  EXPECT_EQ(refCodes(s, "WAS"), std::vector<std::string>{"MA"});
}

TEST(ApplyAwardImport, NewAwardsAreAddedWhateverTheChoice) {
  Station s;
  // Reference rows exist for NEW1 although no definition does, to show that a file without rows
  // does not clear them.
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("NEW1", {awardtest::Row("KEEP", "left alone")}));
  fs::path file = s.tmp / "in.json";
  writeFile(file, bundleText({{"new1", "First", 0}, {"NEW2", "Second", 0}}));
  // A choice matters only for an award the user already has, so "skip" for the new NEW1 has no
  // effect and both awards are counted.
  auto result = s.svc->ApplyAwardImport(file.string(), {{"NEW1", "skip"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->Awards, 2);
  EXPECT_EQ(result->References, 0);
  auto defs = s.svc->awardDefs();
  EXPECT_EQ(award::DefByCode(defs, "NEW1").Name, "First");
  EXPECT_EQ(award::DefByCode(defs, "NEW1").Code, "NEW1") << "the code is stored normalised";
  EXPECT_EQ(award::DefByCode(defs, "NEW2").Name, "Second");
  EXPECT_EQ(refCodes(s, "NEW1"), std::vector<std::string>{"KEEP"}) << "a file without rows keeps the list";
}

TEST(ApplyAwardImport, TheSameNewCodeTwiceReplacesInPlace) {
  Station s;
  fs::path file = s.tmp / "in.json";
  writeFile(file, bundleText({{"NEW1", "First", 1}, {"NEW1", "Second", 3}}));
  // The first entry adds NEW1, so the second one finds it existing and follows "replace". The
  // result counts what was imported, 1 + 1 awards and 1 + 3 rows, while one definition and the
  // last 3 rows remain stored.
  auto result = s.svc->ApplyAwardImport(file.string(), {{"NEW1", "replace"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->Awards, 2);
  EXPECT_EQ(result->References, 4);
  auto stored = s.storedDefs();
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const award::Def& d) { return d.Code == "NEW1"; }), 1);
  EXPECT_EQ(award::DefByCode(stored, "NEW1").Name, "Second");
  EXPECT_EQ(s.refCount("NEW1"), 3);
}

TEST(ApplyAwardImport, ABrokenFileStoresNothing) {
  Station s;
  fs::path file = s.tmp / "in.json";
  std::string whole = bundleText({{"NEW1", "First", 2}, {"NEW2", "Second", 2}});
  // The library writes the keys in alphabetical order, so the missing 40 characters come after the
  // "awards" list. Both awards are complete in the text, and still neither may be stored.
  writeFile(file, whole.substr(0, whole.size() - 40));
  auto result = s.svc->ApplyAwardImport(file.string(), {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("parse award bundle: ")) << result.error().text;
  EXPECT_EQ(s.stored("awards.defs"), "<none>");
  EXPECT_EQ(s.refCount("NEW1"), 0);
}

TEST(ImportAwards, AddsNewAwardsAndSkipsExistingOnes) {
  Station s;
  fs::path file = s.tmp / "in.json";
  writeFile(file, bundleText({{"WAS", "From the file", 1}, {"NEW1", "First", 1}}));
  s.dialogs->Push(file.string());
  // This one-step import takes no choices, so WAS is skipped as existing and only NEW1 with its
  // single row is counted.
  EXPECT_EQ(s.ops.call("ImportAwards"), Json::parse(R"({"awards": 1, "references": 1})"));
  auto defs = s.svc->awardDefs();
  EXPECT_EQ(award::DefByCode(defs, "WAS").Name, Catalog("WAS").Name);
  EXPECT_EQ(award::DefByCode(defs, "NEW1").Name, "First");
  // With no path left in the queue the dialog is cancelled, which gives zero counts and no error.
  EXPECT_EQ(s.ops.call("ImportAwards"), Json::parse(R"({"awards": 0, "references": 0})"));  // cancelled
}

// ---- The awards folder and the catalog codes. ------------------------------------------------

TEST(AwardsFolder, CreatedAndHandedToTheFileManager) {
  Station s;
  std::string folder = (s.tmp / "data" / "awards").string();
  EXPECT_EQ(s.ops.call("AwardsFolder"), folder);
  // The test's callError answers "<no error>" for a call that succeeded. The folder's existence is
  // checked only after this call, since AwardsFolder merely has to name it.
  ASSERT_EQ(s.ops.callError("OpenAwardsFolder"), "<no error>");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(s.shownFolders, std::vector<std::string>{folder});

  awardtest::Bare bare;
  // Without a data directory there is no path to give: AwardsFolder answers with an empty text,
  // while opening the folder is an error.
  EXPECT_EQ(bare.svc.AwardsFolder(), "");
  EXPECT_EQ(bare.svc.OpenAwardsFolder().error().text, "data dir not initialized");
}

TEST(GetCatalogCodes, TheTwentyCodesInCatalogOrder) {
  Station s;
  Json want = Json::array();
  // The expected list is built from the catalog itself, so order and codes follow it; the size
  // check below pins the number at 20.
  for (const auto& d : award::Defaults()) want.push_back(d.Code);
  EXPECT_EQ(s.ops.call("GetCatalogCodes"), want);
  EXPECT_EQ(want.size(), 20u);
}

}  // namespace
}  // namespace karvex::awards
