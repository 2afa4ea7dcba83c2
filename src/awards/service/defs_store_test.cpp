/*
 * Checks how the stored list of award definitions is brought up to date at start-up, saved,
 * updated from the catalog and reset. Most tests put a list into a Station's settings, run one
 * service operation, then read the list back together with marker settings, reference row counts
 * and log lines. The markers awards.defs.editflag and awards.defs.fixed decide whether a one-time
 * pass still runs, so a test that is about something else sets them before migrateAwardDefs.
 * Definitions are global settings, while the label mark awards.materialized.v2 is kept per
 * profile.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "awards/service/awardtest.h"
#include "awards/engine/catalog.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
namespace {

using awardtest::Catalog;
using awardtest::Own;
using awardtest::Station;
using Json = nlohmann::json;

bool hasLine(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The two one-time passes already run, so a test sees only the pass it is about.
void markOnceDone(Station& s) {
  // An ASSERT in a void helper leaves only the helper, so the calling test goes on after a failure
  // here.
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs.editflag", "1"));
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs.fixed", "2"));
}

// ---- Start-up migration. ----------------------------------------------------------

TEST(MigrateAwardDefs, WritesNothingForAnUnusableStoredValue) {
  Station s;
  // Empty, blank, an empty list, an object where a list belongs, and text that does not parse.
  // With the markers left unset, the one-time passes are still due once a usable list is stored.
  for (const char* stored : {"", "  \n ", "[]", R"({"code":"WAS"})", "not json"}) {
    ASSERT_TRUE(s.settings->SetGlobal("awards.defs", stored));
    s.svc->migrateAwardDefs();
    EXPECT_EQ(s.stored("awards.defs.editflag"), "<none>") << stored;
    EXPECT_EQ(s.stored("awards.defs.fixed"), "<none>") << stored;
    EXPECT_EQ(s.global("awards.defs"), stored);
  }
}

TEST(MigrateAwardDefs, MarksCatalogCopiesThatDifferOnlyOnce) {
  Station s;
  award::Def was = Catalog("WAS");
  // The new name is the only difference from the catalog, and DDFM is stored unchanged beside it
  // to show that an equal copy stays unmarked.
  was.Name = "States, my way";
  s.storeDefs({Catalog("DDFM"), was});
  awardtest::LogTail log;
  s.svc->migrateAwardDefs();

  auto lines = log.Lines();
  EXPECT_TRUE(hasLine(lines, "awards: WAS differs from the catalog — marked as yours, catalog updates will leave it alone"));
  EXPECT_FALSE(hasLine(lines, "awards: DDFM differs from the catalog — marked as yours, catalog updates will leave it alone"));
  EXPECT_EQ(s.global("awards.defs.editflag"), "1");
  auto stored = s.storedDefs();
  EXPECT_TRUE(award::DefByCode(stored, "WAS").UserEdited);
  EXPECT_FALSE(award::DefByCode(stored, "DDFM").UserEdited);
  EXPECT_EQ(award::DefByCode(stored, "WAS").Name, "States, my way");

  // Once the flag is stored, a copy that differs is no longer marked.
  award::Def waz = Catalog("WAZ");
  // WAZ now differs just as WAS did, but editflag already holds "1", so the comparison is not made
  // again.
  waz.Name = "Zones, my way";
  s.storeDefs({waz});
  s.svc->migrateAwardDefs();
  EXPECT_FALSE(award::DefByCode(s.storedDefs(), "WAZ").UserEdited);
}

TEST(MigrateAwardDefs, RemovesTheLegacyCountyAwardInAnyCase) {
  Station s;
  markOnceDone(s);
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("USCOUNTIES", {awardtest::Row("MD/BALTIMORE", "Baltimore")}));
  // The spaces and mixed case show that the stored code is trimmed and case-folded before it is
  // compared. MINE is there to prove that the rest of the list survives the removal.
  s.storeDefs({Own(" usCounties "), Own("MINE")});
  awardtest::LogTail log;
  s.svc->migrateAwardDefs();

  EXPECT_TRUE(hasLine(log.Lines(), "awards: removed legacy USCOUNTIES award (renamed to USA-CA)"));
  EXPECT_EQ(s.refCount("USCOUNTIES"), 0);
  auto stored = s.storedDefs();
  // DefByCode answers with an empty Code when the list has no such award.
  EXPECT_EQ(award::DefByCode(stored, "USCOUNTIES").Code, "");
  EXPECT_EQ(award::DefByCode(stored, "MINE").Code, "MINE");
}

TEST(MigrateAwardDefs, BringsAnUneditedCopyUpToTheCatalogVersion) {
  Station s;
  markOnceDone(s);
  // One row of an older list. The count of 26 further down means the seed replaces the list;
  // adding to it would give 27.
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("H26", {awardtest::Row("OLD", "old row")}));
  // Set to "1" so that the clearing can be seen. backfillAwardRefsOnce skips a log marked "1", so
  // labels made from the old definition would stay if the update left the mark alone.
  ASSERT_TRUE(s.settings->Set("awards.materialized.v2", "1"));
  award::Def h26 = Catalog("H26");
  h26.Version = 1;
  h26.Valid = false;
  s.storeDefs({h26});
  awardtest::LogTail log;
  s.svc->migrateAwardDefs();

  auto lines = log.Lines();
  EXPECT_TRUE(hasLine(lines, "awards: H26 updated from the catalog (v3)"));
  EXPECT_TRUE(hasLine(lines, "awards: H26 references re-seeded from the catalog — 26"));
  EXPECT_EQ(s.refCount("H26"), 26);
  EXPECT_EQ(s.settings->Get("awards.materialized.v2").value_or("<error>"), "");
  auto stored = award::DefByCode(s.storedDefs(), "H26");
  EXPECT_EQ(stored.Version, 3);
  EXPECT_FALSE(stored.Valid) << "the user's switch is carried over";
}

TEST(MigrateAwardDefs, RestoresConfirmationOfBuiltinAndProtectedAwardsOnce) {
  Station s;
  // Only editflag is set, which leaves the confirmation pass as the one-time pass still due.
  ASSERT_TRUE(s.settings->SetGlobal("awards.defs.editflag", "1"));
  award::Def was = Catalog("WAS");  // built-in
  // Being edited does not exempt a built-in award: its Confirm and Validate both return to the
  // catalog's values.
  was.UserEdited = true;
  was.Confirm = std::vector<std::string>{"eqsl"};
  was.Validate = {};
  award::Def guarded = Catalog("DLD");  // neither: made protected by the user
  guarded.Builtin = false;
  guarded.Protected = true;
  guarded.Confirm = std::vector<std::string>{};
  // The counterpart: with both switches off, the user's "eqsl" stays.
  award::Def plain = Catalog("DME");  // neither built-in nor protected
  plain.Builtin = false;
  plain.Protected = false;
  plain.UserEdited = true;
  plain.Confirm = std::vector<std::string>{"eqsl"};
  s.storeDefs({was, guarded, plain});
  s.svc->migrateAwardDefs();

  auto stored = s.storedDefs();
  EXPECT_EQ(award::DefByCode(stored, "WAS").Confirm, Catalog("WAS").Confirm);
  EXPECT_EQ(award::DefByCode(stored, "WAS").Validate, Catalog("WAS").Validate);
  EXPECT_EQ(award::DefByCode(stored, "DLD").Confirm, Catalog("DLD").Confirm);
  EXPECT_EQ(award::DefByCode(stored, "DME").Confirm, std::vector<std::string>{"eqsl"});
  EXPECT_EQ(s.global("awards.defs.fixed"), "2");

  // Done once: a later change of the user's stays.
  s.storeDefs({was});
  s.svc->migrateAwardDefs();
  EXPECT_EQ(award::DefByCode(s.storedDefs(), "WAS").Confirm, std::vector<std::string>{"eqsl"});
}

TEST(MigrateAwardDefs, RunsAtStartUp) {
  award::Def h26 = Catalog("H26");
  h26.Version = 1;
  std::string list = award::EncodeDefs({h26});
  std::string quoted;
  // Doubles each single quote, because the list becomes part of an SQL string literal: it's turns
  // into it''s. A lone quote would end the literal early.
  for (char c : list) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // The row is in the database before the service starts, and the test does not call
  // migrateAwardDefs itself, so the results below can only come from the start.
  Station s("INSERT INTO settings(key, value) VALUES ('awards.defs', '" + quoted + "');");

  EXPECT_EQ(s.stored("awards.defs.editflag"), "1");
  EXPECT_EQ(award::DefByCode(award::DecodeDefs(s.stored("awards.defs")).value(), "H26").Version, 3);
  EXPECT_EQ(s.refCount("H26"), 26);
}

// ---- Saving. ------------------------------------------------------------------------

// RecordingAwards notes the background recompute that a save starts.
struct RecordingAwards {
  std::atomic<int> recomputes{0};
};

TEST(SaveAwardDefs, MarksOnlyContentChanges) {
  struct Case {
    const char* what;
    std::function<void(award::Def&)> change;
    bool edited;
  };
  // Each change is applied to a fresh catalog copy of WAS. Version and Builtin do not count as
  // content, whereas the Valid switch does.
  const Case cases[] = {
      {"unchanged", [](award::Def&) {}, false},
      {"version only", [](award::Def& d) { d.Version = 9; }, false},
      {"builtin only", [](award::Def& d) { d.Builtin = false; }, false},
      {"name", [](award::Def& d) { d.Name = "Worked all states (mine)"; }, true},
      {"confirmation", [](award::Def& d) { d.Confirm = std::vector<std::string>{"eqsl"}; }, true},
      {"valid switch", [](award::Def& d) { d.Valid = !d.Valid; }, true},
  };
  for (const auto& c : cases) {
    // A new Station for each case, since an edited flag once stored is not cleared by a later save
    // and would leak into the next case.
    Station s;
    award::Def was = Catalog("WAS");
    c.change(was);
    // Goes through the page operation: the outer array holds the arguments, and the single
    // argument is itself a list of one definition.
    ASSERT_EQ(s.ops.callError("SaveAwardDefs", Json::array({Json::parse(award::EncodeDefs({was}))})), "<no error>") << c.what;
    auto stored = award::DefByCode(s.storedDefs(), "WAS");
    EXPECT_EQ(stored.UserEdited, c.edited) << c.what;
    EXPECT_EQ(stored.Version, 0) << c.what << ": the stored version stays";
  }
}

TEST(SaveAwardDefs, NeverClearsTheEditedFlag) {
  Station s;
  award::Def was = Catalog("WAS");
  was.UserEdited = true;  // sent as edited, content unchanged
  ASSERT_TRUE(s.svc->SaveAwardDefs({was}));
  EXPECT_TRUE(award::DefByCode(s.storedDefs(), "WAS").UserEdited);

  was.UserEdited = false;  // sent as not edited over an edited one
  ASSERT_TRUE(s.svc->SaveAwardDefs({was}));
  EXPECT_TRUE(award::DefByCode(s.storedDefs(), "WAS").UserEdited);
}

TEST(SaveAwardDefs, StoresANewAwardAsSentAndStartsTheRecompute) {
  Station s;
  auto recorder = std::make_shared<RecordingAwards>();
  // The callback shares ownership of the counter, so the counter lives as long as the service can
  // call it.
  s.svc->startAwardRecompute = [recorder] { ++recorder->recomputes; };
  award::Def mine = Own("MINE");
  // For an award outside the catalog, the sent version and built-in flag are stored as they come,
  // unlike WAS above, where a sent version 9 is stored as 0.
  mine.Version = 5;
  mine.Builtin = true;
  ASSERT_TRUE(s.svc->SaveAwardDefs({mine}));
  EXPECT_EQ(s.storedDefs(), std::vector<award::Def>{mine});
  // Read without waiting for any task, so the save must have called the hook before it returned.
  EXPECT_EQ(recorder->recomputes.load(), 1);
}

TEST(SaveAwardDefs, FailsWithoutASettingsStore) {
  awardtest::Bare bare;
  EXPECT_EQ(bare.svc.SaveAwardDefs({Own("MINE")}).error().text, "db not initialized");
  EXPECT_EQ(bare.svc.ApplyAwardUpdate("H26").error().text, "db not initialized");
  EXPECT_EQ(bare.svc.DismissAwardUpdate("H26").error().text, "db not initialized");
  EXPECT_EQ(bare.svc.ResetAwardDefs().error().text, "db not initialized");
}

// ---- Catalog updates of edited awards. ---------------------------------------------------

// An edited H26 of version 1 while the catalog has version 3.
void storeEditedOldH26(Station& s) {
  // Valid and Name are both changed so the tests can tell which of the user's choices survive: a
  // dismissal keeps the name, while taking the update keeps only the switch.
  award::Def h26 = Catalog("H26");
  h26.Version = 1;
  h26.UserEdited = true;
  h26.Valid = false;
  h26.Name = "Mine";
  s.storeDefs({h26});
}

TEST(AwardUpdates, OfferedForAnEditedOldCopyAndGoneWhenDismissed) {
  Station s;
  storeEditedOldH26(s);
  Json updates = s.ops.call("GetAwardUpdates");
  // The offer carries the catalog's name, not the user's "Mine".
  EXPECT_EQ(updates, Json::parse(R"([{"code":"H26","name":")" + Catalog("H26").Name + R"(","from":1,"to":3}])"));

  // Dismissing only raises the stored version from 1 to 3. That ends the offer, and the award
  // stays edited with its own name.
  ASSERT_EQ(s.ops.callError("DismissAwardUpdate", {" h26 "}), "<no error>");
  EXPECT_EQ(s.ops.call("GetAwardUpdates"), Json::array());
  auto stored = award::DefByCode(s.storedDefs(), "H26");
  EXPECT_EQ(stored.Version, 3);
  EXPECT_TRUE(stored.UserEdited);
  EXPECT_EQ(stored.Name, "Mine");
}

TEST(AwardUpdates, TakingOneReplacesTheDefinitionAndTheList) {
  Station s;
  storeEditedOldH26(s);
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("H26", {awardtest::Row("MINE", "my row")}));
  ASSERT_EQ(s.ops.callError("ApplyAwardUpdate", {"h26"}), "<no error>");

  // Comparing the whole definition shows that the name and the edited flag are back to the
  // catalog's, with the Valid switch as the one thing carried over.
  award::Def expected = Catalog("H26");
  expected.Valid = false;
  EXPECT_EQ(award::DefByCode(s.storedDefs(), "H26"), expected);
  EXPECT_EQ(s.refCount("H26"), 26);
  EXPECT_EQ(s.ops.call("GetAwardUpdates"), Json::array());
}

TEST(AwardUpdates, CodesTheCatalogLacks) {
  Station s;
  award::Def mine = Own("MINE");
  mine.Version = 4;
  s.storeDefs({mine});
  // The error repeats the code as it was typed, not in upper case.
  EXPECT_EQ(s.ops.callError("ApplyAwardUpdate", {"mine"}), "mine is not an award Karvex ships");
  ASSERT_EQ(s.ops.callError("DismissAwardUpdate", {"mine"}), "<no error>");
  // A code the catalog lacks counts as catalog version 0, so dismissing it takes the stored
  // version from 4 to 0.
  EXPECT_EQ(award::DefByCode(s.storedDefs(), "MINE").Version, 0);
}

// Unlike taking a single update, a reset does not carry over the Valid switch: the result equals
// Defaults() in full. Lists of catalog awards are seeded again, so H26 goes from one row to 26,
// while a list under another code is left alone.
TEST(ResetAwardDefs, GivesTheCatalogBackAndReseedsItsLists) {
  Station s;
  storeEditedOldH26(s);
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("H26", {awardtest::Row("MINE", "my row")}));
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("MINE", {awardtest::Row("X", "kept")}));
  auto defs = s.svc->ResetAwardDefs();
  ASSERT_TRUE(defs);
  EXPECT_EQ(*defs, award::Defaults());
  EXPECT_EQ(defs->size(), 20u);
  EXPECT_EQ(s.storedDefs(), award::Defaults());
  EXPECT_EQ(s.refCount("H26"), 26);
  EXPECT_EQ(s.refCount("MINE"), 1) << "the user's own lists stay in the store";
}

// Two dismissals at once each rewrite the whole list; neither may undo the other.
TEST(AwardUpdates, ConcurrentRewritesKeepEveryChange) {
  Station s;
  std::vector<award::Def> edited;
  for (const char* code : {"H26", "DDFM", "DLD"}) {
    award::Def d = Catalog(code);
    d.Version = 0;
    d.UserEdited = true;
    edited.push_back(d);
  }
  // A lost write depends on timing, so the race is run 20 times, each round starting again from
  // the old versions.
  for (int round = 0; round < 20; ++round) {
    s.storeDefs(edited);
    std::vector<std::jthread> callers;
    for (const char* code : {"H26", "DDFM", "DLD"}) {
      // The code is captured by value because the loop variable changes while the threads run; the
      // station outlives them and is captured by reference.
      callers.emplace_back([&s, code] { EXPECT_TRUE(s.svc->DismissAwardUpdate(code)); });
    }
    // Destroying a jthread joins it, so all three dismissals have ended before the list is read.
    // If one had written back a list read before another's change, that other award would be at
    // version 0 again.
    callers.clear();
    ASSERT_EQ(s.svc->GetAwardUpdates(), std::vector<AwardUpdate>{}) << "round " << round;
  }
}

}  // namespace
}  // namespace karvex::awards
