// The reference list operations, the start-up seeding and the awards
// folder, against a real settings database and the loopback HTTPS stub.
#include <atomic>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/engine/catalog.h"
#include "awards/service/awardtest.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;

// Keeps the order and the duplicates of the rows, so one comparison with a list of codes also
// checks both of these.
std::vector<std::string> Codes(const std::vector<awardref::Ref>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Code);
  return out;
}

// The expected codes show that parsing upper-cases and trims the first column. The blank first
// line case pins the header rule: the empty line is the very first one, so "ref;name" on the
// second line is read as data and gives the code REF.
TEST(ParseRefLines, ColumnsSeparatorsAndTheHeader) {
  struct Case {
    std::string name, text;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      {"header then a row", "ref;name\nK-0001;Park One", {"K-0001"}},
      {"a blank first line uses up the header", "\nref;name\nK-0001;Park One", {"REF", "K-0001"}},
      {"every header word, any case", "Reference,x\nA", {"A"}},
      {"CR LF and blank lines", "code\r\n\r\n a ,n\r\n\r\nb\r\n", {"A", "B"}},
      {"a hash is no comment", "x\n#1;hash", {"X", "#1"}},
      {"an empty first column is passed over", "x\n;name only\ny", {"X", "Y"}},
      {"duplicates kept in order", "x\nb\nx", {"X", "B", "X"}},
      {"blank lines only", "\n \r\n\t\n", {}},
      {"a header only", "ref;name\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Codes(parseRefLines(c.text)), c.codes) << c.name;

  // The two lines use different separators, so the choice is made line by line. The first has
  // tabs, which win over the comma inside "Name, with comma", and its sixth column is dropped. The
  // second falls through to commas, and its last column, not being a number, gives DXCC 0 while
  // the row is still kept.
  auto rows = parseRefLines("dl-0001\tName, with comma\tG1\tSG\t230\tsixth\nx,y,g,s,notanumber");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Code, "DL-0001");
  EXPECT_EQ(rows[0].Name, "Name, with comma");
  EXPECT_EQ(rows[0].Group, "G1");
  EXPECT_EQ(rows[0].SubGrp, "SG");
  EXPECT_EQ(rows[0].DXCC, 230);
  EXPECT_TRUE(rows[0].Valid);
  EXPECT_EQ(rows[1].DXCC, 0);
}

// The fixture of this file: a station whose label recomputation is replaced by a counter, with
// short ways to call page operations and to read what they left in the settings and the data
// folder.
struct Lists : awardtest::Station {
  std::atomic<int> recomputes{0};

  explicit Lists(const std::string& prepare = {}) : awardtest::Station(prepare) {
    // Replaces the hook that the Service constructor points at recomputeAwardRefsAsync. The base
    // station is already built here, so recomputes counts only what a test causes after the start.
    svc->startAwardRecompute = [this] { ++recomputes; };
  }

  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    return ops.call(name, args);
  }
  std::string callError(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    return ops.callError(name, args);
  }
  std::int64_t Count(const std::string& code) { return refCount(code); }
  std::string Profile(const std::string& key) { return settings->Get(key).value_or("<none>"); }
  // Reads the mark back from the stored definitions, not from the service's memory. The code must
  // be given in its key form, such as "POTA", because only the stored side goes through CodeKey.
  // The answer is also false when the definitions do not decode or hold no such award.
  bool Edited(const std::string& code) {
    auto defs = award::DecodeDefs(settings->GetGlobal("awards.defs").value_or(""));
    if (!defs) return false;
    for (const auto& d : *defs) {
      if (award::CodeKey(d.Code) == code) return d.UserEdited;
    }
    return false;
  }
  fs::path AwardsDir() { return data / "awards"; }
};

// Checks the shape of an update time to the minute, as in "2020-01-01 00:00". Used with
// regex_match, it refuses seconds or any other text after the minutes.
const std::regex kMinute(R"(\d{4}-\d\d-\d\d \d\d:\d\d)");

TEST(AwardListSeeding, AFreshStartFillsTheKnownLists) {
  Lists l;
  EXPECT_EQ(l.Count("DDFM"), 96);
  // (The catalog ships no DOK list for DLD, so it stays empty here.)
  for (std::string code : {"DME", "FFMA", "H26", "RAC", "WAIP", "WAJA", "WAPC"}) {
    EXPECT_GT(l.Count(code), 0) << code << " from the catalog";
  }
  EXPECT_EQ(l.Count("WAC"), 7);
  EXPECT_EQ(l.Count("WAS"), 50);
  EXPECT_EQ(l.Count("WAZ"), 40);
  EXPECT_GT(l.Count("DXCC"), 300);
  EXPECT_EQ(l.Count("USA-CA"), 3102);
  for (std::string code : {"IOTA", "POTA", "SOTA", "WWFF", "VUCC", "WPX"}) EXPECT_EQ(l.Count(code), 0) << code;
  EXPECT_EQ(l.Profile("awards.refs.seeded"), "5");
  // Seeding is neither a download nor a user's edit, so it leaves the update time empty and, as
  // the next check shows, the edited mark unset.
  EXPECT_EQ(l.Profile("awards.refs.updated.DDFM"), "");
  EXPECT_FALSE(l.Edited("DDFM"));
  // The start-up mirror wrote the folder from the seeded lists.
  auto usa = karvex::testing::ReadFile(l.AwardsDir() / "usa-ca.json");
  EXPECT_THAT(usa, HasSubstr("\"code\": \"NM/DONAANA\""));
}

TEST(AwardListSeeding, AnOlderMarkerReseedsEditedLists) {
  Lists l;
  awardref::Ref mine;
  mine.Code = "MINE";
  // Each pass first puts the single row MINE in place of the list. With marker "5", the current
  // one, the seeding leaves that row alone and the count stays 1; with "1" it writes the built-in
  // list over it and the count is 96. Both passes end with marker "5".
  for (auto [marker, want] : {std::pair{"5", 1}, std::pair{"1", 96}}) {
    ASSERT_TRUE(l.svc->awardRefs()->ReplaceAll("DDFM", {mine}));
    ASSERT_TRUE(l.settings->Set("awards.refs.seeded", marker));
    l.svc->seedBuiltinReferences();
    EXPECT_EQ(l.Count("DDFM"), want) << "marker " << marker;
    EXPECT_EQ(l.Profile("awards.refs.seeded"), "5");
  }
}

// The seeding runs beside the rest of the start: a read of a list or an
// edit that comes while it runs waits for it, so the read gets the seeded
// list whole and the edit is not overwritten.
TEST(AwardListSeeding, ReadsAndEditsDuringTheSeedingWaitForIt) {
  Lists l;
  awardref::Ref mine;
  mine.Code = "MINE";
  // These direct writes must come before StartDefinitions. It sets the seeding flag, after which
  // awardRefs() blocks until the seeding ends, and this thread is the one that will run it through
  // runHeld.
  ASSERT_TRUE(l.svc->awardRefs()->ReplaceAll("DDFM", {mine}));
  ASSERT_TRUE(l.svc->awardRefs()->ReplaceAll("WAS", {}));
  ASSERT_TRUE(l.settings->Set("awards.refs.seeded", "1"));  // an older scheme: every list seeded again
  l.holdTasks = true;
  l.svc->StartDefinitions();

  nlohmann::json listed;
  // The two calls need threads of their own: each may block in awardRefs() until the seeding is
  // done, and the main thread has to stay free to run the held task.
  std::thread reader([&] { listed = l.call("ListAwardReferences", {"DDFM"}); });
  std::thread editor([&] { l.call("SaveAwardReference", {"WAS", {{"code", "ZZ"}, {"name", "Mine"}}}); });
  l.runHeld();
  reader.join();
  editor.join();
  // A read that did not wait would have found the one row MINE. In the same way WAS shows 51, the
  // 50 seeded rows and ZZ; an edit made before the seeding wrote the list would have been lost and
  // left 50.
  EXPECT_EQ(listed.size(), 96u);
  EXPECT_EQ(l.Count("WAS"), 51);
  EXPECT_EQ(l.Profile("awards.refs.seeded"), "5");
}

// A close stops the seeding before its next transaction: the lists it
// would have written are kept for the next start, which writes them again
// whole, a list it had written in part included, and leaves the others.
TEST(AwardListSeeding, WhatAStoppedOrKilledSeedingLeftIsTheNextStartsToWrite) {
  Lists l;
  awardref::Ref mine;
  mine.Code = "MINE";
  ASSERT_TRUE(l.svc->awardRefs()->ReplaceAll("DDFM", {mine}));
  ASSERT_TRUE(l.settings->Set("awards.refs.seeded", "1"));  // an older scheme: every list seeded again
  awardtest::LogTail log;
  // Stopping first makes the seeding give up before it writes any list. DDFM keeps its one row and
  // the marker stays at "1", while "awards.refs.seeding" holds a JSON array of the codes still to
  // be written.
  l.svc->Stop();
  l.svc->seedBuiltinReferences();
  EXPECT_EQ(l.Count("DDFM"), 1);
  EXPECT_EQ(l.Profile("awards.refs.seeded"), "1");
  const auto pending = nlohmann::json::parse(l.Profile("awards.refs.seeding"));
  EXPECT_THAT(pending, ::testing::Contains("DDFM"));
  EXPECT_THAT(pending, ::testing::Contains("WAS"));
  EXPECT_THAT(log.Lines(), ::testing::Contains(HasSubstr("seeding stopped by the close")));

  // The next start, after a seeding that was killed having written part of
  // DDFM; WAS the user has edited since the lists were seeded.
  Lists next;
  // The killed seeding is set up by hand: two stale rows stand for the part already written, and
  // the pending array names DDFM alone. This station's own start has left the marker at "5", so
  // only that array can cause a list to be written, which is why the edited WAS keeps its single
  // row.
  ASSERT_TRUE(next.svc->awardRefs()->ReplaceAll("DDFM", {awardtest::Row("D01", "Stale"), awardtest::Row("D02", "Stale")}));
  ASSERT_TRUE(next.svc->awardRefs()->ReplaceAll("WAS", {mine}));
  ASSERT_TRUE(next.settings->Set("awards.refs.seeding", R"(["DDFM"])"));
  next.svc->seedBuiltinReferences();
  EXPECT_EQ(next.Count("DDFM"), 96);
  EXPECT_EQ(next.Count("WAS"), 1);
  EXPECT_EQ(next.Profile("awards.refs.seeding"), "");
  EXPECT_EQ(next.Profile("awards.refs.seeded"), "5");
  // The search index holds the list written again, not what was there.
  EXPECT_EQ(next.call("SearchAwardReferences", {"DDFM", "Stale", 0, 10}).size(), 0u);
  // Finding the seeded name shows that the index was filled again; an index that had merely been
  // emptied would pass the search for "Stale" as well.
  EXPECT_EQ(next.call("SearchAwardReferences", {"DDFM", "Aisne", 0, 10}).size(), 1u);
}

// A list whose writes fail (a disk full midway, played by a trigger) is
// left to the next start; the others are seeded, one by one.
TEST(AwardListSeeding, AListThatCannotBeWrittenIsTriedAgainAtTheNextStart) {
  // Must be opened before the station, whose construction already runs the seeding that logs the
  // failure.
  awardtest::LogTail log;
  // The script is handed to the station so that the trigger exists before the first seeding. It
  // aborts inserts for WAS only, which lets the same run show one list failing and the others,
  // such as WAZ and DDFM, arriving in full.
  Lists l(
      "CREATE TRIGGER full_disk BEFORE INSERT ON award_references WHEN new.award_code = 'WAS' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  EXPECT_EQ(l.Count("WAS"), 0);
  EXPECT_EQ(l.Count("WAZ"), 40);
  EXPECT_EQ(l.Count("DDFM"), 96);
  EXPECT_EQ(l.Profile("awards.refs.seeding"), R"(["WAS"])");
  EXPECT_THAT(log.Lines(), ::testing::Contains(HasSubstr("award-refs: seeding WAS failed: ")));

  ASSERT_TRUE(l.db->ExecScript("DROP TRIGGER full_disk"));
  // With the trigger gone, the second run finds WAS in the pending array, writes its 50 rows and
  // empties the array.
  l.svc->seedBuiltinReferences();
  EXPECT_EQ(l.Count("WAS"), 50);
  EXPECT_EQ(l.Profile("awards.refs.seeding"), "");
}

TEST(AwardListOperations, WholeListReplacementsKeepTheBooks) {
  Lists l;
  // The code is given in lower case and the list is then read as "POTA", so the operation works on
  // the code's key form. The result counts stored rows, hence 1: the header line is not among
  // them.
  auto n = l.call("ImportAwardReferencesText", {"pota", "ref;name\nK-0001;Park One"});
  EXPECT_EQ(n, 1);
  auto list = l.call("ListAwardReferences", {"POTA"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["code"], "K-0001");
  EXPECT_EQ(list[0]["name"], "Park One");
  EXPECT_TRUE(std::regex_match(l.Profile("awards.refs.updated.POTA"), kMinute)) << l.Profile("awards.refs.updated.POTA");
  EXPECT_TRUE(l.Edited("POTA"));
  EXPECT_EQ(l.recomputes, 1);
  // The mirror runs as a pool task, so the file may be read only once the pool has drained.
  l.pool.Drain();
  EXPECT_THAT(karvex::testing::ReadFile(l.AwardsDir() / "pota.json"), HasSubstr("\"code\": \"K-0001\""));

  EXPECT_EQ(l.call("ApplyAwardPreset", {"RAC", "ca_provinces"}), l.Count("RAC"));
  EXPECT_TRUE(l.Edited("RAC"));
  EXPECT_EQ(l.call("PopulateBuiltinReferences", {" was "}), 50);
  EXPECT_TRUE(l.call("HasBuiltinReferences", {"usa-ca"}).get<bool>());
  EXPECT_FALSE(l.call("HasBuiltinReferences", {"VUCC"}).get<bool>());
  // Three replacements, the import, the preset and the built-in list, ask for one recomputation
  // each; the two HasBuiltinReferences calls ask for none.
  EXPECT_EQ(l.recomputes, 3);

  struct Refused {
    std::string op;
    nlohmann::json args;
    std::string error;
  };
  // Award codes are matched in any case, but preset keys are matched exactly: "ca_provinces" was
  // accepted above and "CA_PROVINCES" is refused. The messages are compared whole, so a change of
  // wording has to be made here too.
  const std::vector<Refused> refused = {
      {"ImportAwardReferencesText", {"POTA", "\n  \n"}, "no references found in input"},
      {"ImportAwardReferencesText", {"POTA", "reference;name"}, "no references found in input"},
      {"ApplyAwardPreset", {"RAC", "CA_PROVINCES"}, "unknown preset \"CA_PROVINCES\""},
      {"PopulateBuiltinReferences", {"VUCC"}, "no built-in reference list for \"VUCC\""},
  };
  for (const auto& r : refused) EXPECT_EQ(l.callError(r.op, r.args), r.error) << r.op;
  EXPECT_EQ(l.Count("POTA"), 1) << "a refused replacement keeps the list";
  EXPECT_EQ(l.recomputes, 3);
}

TEST(AwardListOperations, SingleRowEditsMarkAndMirrorWithoutAnUpdateTime) {
  Lists l;
  // An old, recognisable time is planted so that any stamp written by the single-row save would
  // show as a difference.
  ASSERT_TRUE(l.settings->Set("awards.refs.updated.WAS", "2020-01-01 00:00"));
  l.call("SaveAwardReference", {"was", {{"code", "zz"}, {"name", "Zed"}, {"valid", true}}});
  EXPECT_EQ(l.Profile("awards.refs.updated.WAS"), "2020-01-01 00:00");
  EXPECT_TRUE(l.Edited("WAS"));
  // Saving one row starts no recomputation, whereas the deletion further down starts one, which
  // brings the counter to 1.
  EXPECT_EQ(l.recomputes, 0);
  l.pool.Drain();
  EXPECT_THAT(karvex::testing::ReadFile(l.AwardsDir() / "was.json"), HasSubstr("\"name\": \"Zed\""));

  EXPECT_EQ(l.callError("SaveAwardReference", {"WAS", {{"code", " "}}}), "empty award or reference code");
  l.call("DeleteAwardReference", {"WAS", "ZZ"});
  EXPECT_EQ(l.Count("WAS"), 50);
  EXPECT_EQ(l.recomputes, 1);
  // The arguments are code, text, dxcc and limit. The code "CA" does not contain "cal", so the hit
  // has to come from another column of the row.
  auto found = l.call("SearchAwardReferences", {"WAS", "cal", 0, 200});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["code"], "CA");
}

// The edited marks of all awards sit in the one setting "awards.defs", so marking is a read, a
// change and a write of the whole. Were two callers to interleave, the later write would drop the
// earlier mark.
TEST(AwardListOperations, EditMarksFromManyCallersAtOnceAllSurvive) {
  Lists l;
  const std::vector<std::string> codes = {"WAS", "WAC", "WAZ", "DXCC", "DDFM", "RAC", "WAJA", "H26"};
  std::vector<std::jthread> callers;
  for (const auto& code : codes) callers.emplace_back([&l, code] { l.svc->markAwardEdited(code); });
  // Destroying the jthreads joins them, so every mark has been made before the checks start.
  callers.clear();
  for (const auto& code : codes) EXPECT_TRUE(l.Edited(code)) << code;
  EXPECT_FALSE(l.Edited("POTA"));
}

// Adds an HTTPS stub in place of the four online sources, each answering with a very small list:
// two rows for POTA and one each for SOTA, WWFF and IOTA. The tests' expected counts come from
// these answers.
struct Online : Lists {
  HttpStub stub{HttpStub::Scheme::Https};
  Online() {
    for (std::string code : {"POTA", "SOTA", "WWFF", "IOTA"}) {
      EXPECT_TRUE(settings->SetGlobal("awards.refs.source." + code, stub.Url("/")));
    }
    caFile = stub.CaFile();
    stub.Answer("/all_parks.csv", StubAnswer::Ok("reference,name,active\nK-0001,One,1\nK-0002,Two,1\n"));
    // The SOTA answer has a title line above its header, and its one reference counts as 1 in the
    // summary, so neither of these lines becomes a row.
    stub.Answer("/summitslist.csv", StubAnswer::Ok("title\nSummitCode,SummitName\nW6/CT-001,Peak\n"));
    stub.Answer("/wwff-data/wwff_directory.csv", StubAnswer::Ok("reference,status\nKFF-0001,active\n"));
    stub.Answer("/islands-on-the-air/downloads/download-file.html", StubAnswer::Ok(R"([{"refno":"eu-005"}])"));
  }
};

TEST(AwardListDownloads, OneListIsStoredTimedAndRecomputed) {
  Online l;
  // Lets the start-up mirror finish first, so that the copy read next is final and a later
  // difference could only come from the download.
  l.pool.Drain();
  const auto mirrored = karvex::testing::ReadFile(l.AwardsDir() / "pota.json");
  awardtest::LogTail log;

  EXPECT_EQ(l.callError("UpdateAwardReferenceList", {"was"}), "no online reference list for \"was\"");
  auto meta = l.call("UpdateAwardReferenceList", {"pota"});
  EXPECT_EQ(meta["code"], "POTA");
  EXPECT_EQ(meta["count"], 2);
  EXPECT_TRUE(meta["can_update"].get<bool>());
  EXPECT_EQ(meta["updated_at"], l.Profile("awards.refs.updated.POTA"));
  EXPECT_TRUE(std::regex_match(meta["updated_at"].get<std::string>(), kMinute));
  EXPECT_EQ(l.Count("POTA"), 2);
  EXPECT_EQ(l.recomputes, 1);
  EXPECT_FALSE(l.Edited("POTA"));
  EXPECT_THAT(log.Lines(), Contains("award-refs: POTA updated — 2 references"));
  l.pool.Drain();
  EXPECT_EQ(karvex::testing::ReadFile(l.AwardsDir() / "pota.json"), mirrored) << "a download mirrors nothing";

  auto overview = l.call("GetAwardReferenceMeta");
  // Without this flag the loop would pass unnoticed if the overview held no POTA entry at all.
  bool seen = false;
  for (const auto& m : overview) {
    if (m["code"] != "POTA") continue;
    seen = true;
    EXPECT_EQ(m["count"], 2);
    EXPECT_EQ(m["updated_at"], meta["updated_at"]);
    EXPECT_TRUE(m["can_update"].get<bool>());
  }
  EXPECT_TRUE(seen);
}

TEST(AwardListDownloads, AllListsGoOnPastAFailureAndKeepTheOldList) {
  Online l;
  // Stores the two-row list that the failing download must leave in place. The counter is then set
  // back to 0, so the later check sees only the bulk run, which recomputes once although three
  // lists were replaced.
  l.call("UpdateAwardReferenceList", {"POTA"});
  l.recomputes = 0;
  // The second POTA answer breaks off after its header: the stored list stays.
  l.stub.Answer("/all_parks.csv", StubAnswer::Dropped("reference,name,active\nK-0009,Nine,1\nK-0010,Ten,1\n", 30));
  auto got = l.svc->downloadAllReferenceLists();
  EXPECT_EQ(got.summary, "IOTA 1 \u00b7 POTA \u2717 \u00b7 WWFF 1 \u00b7 SOTA 1");
  ASSERT_TRUE(got.error);
  EXPECT_THAT(*got.error, StartsWith("POTA: download "));
  EXPECT_EQ(l.recomputes, 1);
  EXPECT_THAT(Codes(l.svc->ListAwardReferences("POTA").value()), ElementsAre("K-0001", "K-0002"));
  // The page operation reports the first failure as its error, even though the other lists were
  // downloaded.
  EXPECT_THAT(l.callError("DownloadAllReferenceLists"), StartsWith("POTA: "));

  l.stub.Answer("/all_parks.csv", StubAnswer::Status(500));
  EXPECT_THAT(l.svc->downloadAllReferenceLists().error.value_or(""), HasSubstr(": http 500"));
}

TEST(AwardMirror, FilesFollowTheDefinitionsAndStayInTheFolder) {
  Lists l;
  const fs::path dir = l.AwardsDir();
  // Each planted entry meets a different rule of the clean-up. Only Gone.JSON goes: its
  // lower-cased name ends in ".json" and belongs to no current award. "left.json.tmp" has another
  // ending, and the folder and the link are not plain files.
  karvex::testing::WriteFile(dir / "notes.txt", "mine");
  karvex::testing::WriteFile(dir / "left.json.tmp", "partial");
  karvex::testing::WriteFile(dir / "Gone.JSON", "{}");
  karvex::testing::WriteFile(l.tmp / "outside.json", "outside");
  fs::create_directory(dir / "folder.json");
  fs::create_symlink(l.tmp / "outside.json", dir / "link.json");

  std::vector<award::Def> defs;
  // Only the first two codes give files. The others hold a slash, a backslash, a colon or a
  // control character, or are a dot name or empty, and fileNameFor answers each of them with an
  // empty name, which the mirror skips.
  for (std::string code : {"usa-ca", " my-award ", "../x", "a/b", "a\\b", "c:d", ".", "..", "bell\x07", ""}) {
    award::Def d;
    d.Code = code;
    d.Name = code;
    defs.push_back(d);
  }
  awardtest::LogTail log;
  l.svc->mirrorAwardsToFolder(defs);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  // A folder or a link under a ".json" name is not the mirror's to delete.
  EXPECT_EQ(names, (std::set<std::string>{"usa-ca.json", "my-award.json", "notes.txt", "left.json.tmp", "folder.json",
                                          "link.json"}));
  EXPECT_EQ(karvex::testing::ReadFile(l.tmp / "outside.json"), "outside");
  EXPECT_FALSE(fs::exists(l.tmp / "x.json"));
  EXPECT_THAT(log.Lines(), Contains("awards: removed Gone.JSON (award no longer exists)"));

  auto bundle = nlohmann::json::parse(karvex::testing::ReadFile(dir / "my-award.json"));
  EXPECT_TRUE(bundle["awards"][0]["references"].is_null());
  EXPECT_THAT(bundle["exported_at"].get<std::string>(), ::testing::EndsWith("Z"));
  // The file name comes from the trimmed key, but the definition inside the bundle keeps its code
  // as it was given, spaces included.
  EXPECT_EQ(bundle["awards"][0]["def"]["code"], " my-award ");
  auto usa = nlohmann::json::parse(karvex::testing::ReadFile(dir / "usa-ca.json"));
  EXPECT_EQ(usa["awards"][0]["references"].size(), 3102u);

  // A list that cannot be read keeps its award's file as it was.
  const std::string before = karvex::testing::ReadFile(dir / "usa-ca.json");
  // Renaming the table makes List fail. The mirror puts the file name in its keep set before it
  // reads the list, so the award is skipped for writing and its file also escapes the clean-up.
  ASSERT_TRUE(l.db->Exec("ALTER TABLE award_references RENAME TO award_references_away"));
  awardtest::LogTail failing;
  l.svc->mirrorAwardsToFolder(defs);
  EXPECT_EQ(karvex::testing::ReadFile(dir / "usa-ca.json"), before);
  auto lines = failing.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& s) { return s.starts_with("awards: mirror USA-CA: "); }));
  ASSERT_TRUE(l.db->Exec("ALTER TABLE award_references_away RENAME TO award_references"));
}

TEST(AwardMirror, RunsNeverOverlapAndALaterRunWins) {
  std::vector<std::function<void()>> submitted;
  std::vector<std::string> ran;
  // This submit only stores the worker and answers true for accepted, so the test decides when it
  // runs. An answer of false would make Start drop the pending run and go back to idle.
  MirrorQueue q([&](std::function<void()> f) { submitted.push_back(std::move(f)); return true; },
                [&](const std::vector<award::Def>& defs) { ran.push_back(defs.front().Code); });
  auto defs = [](std::string code) {
    award::Def d;
    d.Code = std::move(code);
    return std::vector<award::Def>{d};
  };
  q.Start(defs("A"));
  q.Start(defs("B"));  // waits: gives way to C
  q.Start(defs("C"));
  ASSERT_EQ(submitted.size(), 1u) << "one worker at a time";
  // A, B and C all came before the worker ran, and each Start overwrote the single pending slot,
  // so drain finds only C. It then finds the slot empty and clears running_, which is why D needs
  // a second worker.
  submitted[0]();
  EXPECT_EQ(ran, (std::vector<std::string>{"C"}));
  q.Start(defs("D"));
  ASSERT_EQ(submitted.size(), 2u) << "an idle queue starts a new worker";
  submitted[1]();
  EXPECT_EQ(ran, (std::vector<std::string>{"C", "D"}));
}

}  // namespace
}  // namespace karvex::awards
