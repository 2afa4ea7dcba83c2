/*
 * Tests the net store through its public calls and through the bytes it leaves on disk. Each test
 * builds an Opened, which owns a fresh folder and a store on nets.json in it. Checks read back
 * from the running store, from the raw file, or from a second store opened on the same path. The
 * running store answers from memory, so only the file or a new store can prove that a change was
 * written. Reopening needs no closing step, since a change that succeeds has written the whole
 * list before it returns.
 */
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/nets/netctl.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::netctl {
namespace {

using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// Opened: a store on "nets.json" in a folder of its own, optionally with
// the file's content laid down first, and the store's log lines.
struct Opened {
  TempDir tmp;
  fs::path path = tmp / "nets.json";
  // Declared before the store, so it is destroyed after it: the store's callback appends here and
  // must not outlive the vector.
  std::vector<std::string> log;
  std::unique_ptr<Store> store;

  explicit Opened(std::optional<std::string> content = std::nullopt) {
    if (content) WriteFile(path, *content);
    reopen();
  }
  // The callback captures this, so an Opened has to stay where it was built. A failed ASSERT
  // leaves only this function, not the test, which is why a test may still have to check store
  // itself.
  void reopen() {
    auto s = Store::Open(path.string(), [this](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(s) << s.error().text;
    store = std::move(*s);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; on failure the caller
  // goes on with the blank Net that Create hands back.
  Net create(std::string_view name) {
    auto [n, st] = store->Create(name);
    EXPECT_TRUE(st) << st.error().text;
    return n;
  }
  std::string file() { return ReadFile(path); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& n : store->List()) out.push_back(n.Name);
    return out;
  }
  std::vector<std::string> calls(std::string_view id) {
    std::vector<std::string> out;
    auto r = store->Roster(id);
    EXPECT_TRUE(r) << r.error().text;
    // EXPECT does not stop here, so value_or turns a failed lookup into an empty list instead of
    // reading a result that is not there.
    for (const auto& s : r.value_or(std::vector<Station>{})) out.push_back(s.Callsign);
    return out;
  }
  // storedCalls: the roster in the file's order, as a new store reads it.
  std::vector<std::string> storedCalls(std::string_view id) {
    auto again = Store::Open(path.string());
    EXPECT_TRUE(again);
    std::vector<std::string> out;
    for (const auto& s : (*again)->Get(id).first.Stations) out.push_back(s.Callsign);
    return out;
  }
  std::vector<fs::path> asideFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().filename().string().starts_with("nets.json.damaged-")) out.push_back(e.path());
    }
    return out;
  }
};

Station station(std::string call, std::string name = "") {
  Station s;
  s.Callsign = std::move(call);
  s.Name = std::move(name);
  return s;
}

TEST(NetStore, CreateTrimsTheNameRefusesCaseTwinsAndWritesTheNewNetsDefaults) {
  Opened o;
  Net alpha = o.create(" Alpha ");
  EXPECT_EQ(alpha.Name, "Alpha");
  // The id is a nanosecond count in base 36. 36^11 is about 1.3e17 and 36^12 about 4.7e18; present
  // times, near 1.8e18, lie between them, hence twelve digits.
  EXPECT_THAT(alpha.ID, MatchesRegex("[0-9a-z]{12}"));
  EXPECT_EQ(alpha.DefaultRSTSent, "59");
  EXPECT_EQ(alpha.DefaultRSTRcvd, "59");
  // Two spaces per level, no line break after the closing bracket, and no
  // comment or roster keys while they are empty.
  EXPECT_EQ(o.file(), "[\n  {\n    \"id\": \"" + alpha.ID +
                          "\",\n    \"name\": \"Alpha\",\n    \"default_rst_sent\": \"59\",\n    "
                          "\"default_rst_rcvd\": \"59\"\n  }\n]");
  // The mode is 0644, compared over all permission bits so that an extra one fails as well.
  EXPECT_EQ(fs::status(o.path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  struct Case {
    std::string name;
    std::string err;
  };
  Case cases[] = {
      {"alpha", "a net named \"alpha\" already exists"},
      {"\tALPHA\n", "a net named \"ALPHA\" already exists"},
      {" \t ", "net name required"},
      {"", "net name required"},
  };
  // The message quotes the name after trimming but in the caller's own case: "\tALPHA\n" is
  // reported as "ALPHA", not as the stored "Alpha".
  for (const auto& c : cases) {
    auto [n, st] = o.store->Create(c.name);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text, c.err);
  }
  // Case folding beyond ASCII: the long s folds to "s", "Ü" to "ü"; quotes
  // in the name are escaped in the message.
  o.create("ſunday \"Müller\" net");
  auto [dup, st] = o.store->Create("SUNDAY \"MÜLLER\" NET");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "a net named \"SUNDAY \\\"MÜLLER\\\" NET\" already exists");
  // Only Alpha and the long-s net are held; a refused Create returns before anything is added.
  EXPECT_EQ(o.store->List().size(), 2u);
}

TEST(NetStore, RenameAllowsEqualNamesButNeverABlankOne) {
  Opened o;
  Net a = o.create("Alpha");
  Net b = o.create("Bravo");
  // Unlike Create, Rename does not compare with the other nets, so two may share a name and only
  // the id tells them apart.
  ASSERT_TRUE(o.store->Rename(b.ID, "  Alpha "));
  EXPECT_THAT(o.names(), ElementsAre("Alpha", "Alpha"));
  // The blank name is checked before the id is looked up, so it decides the error even when the
  // net does not exist either.
  EXPECT_EQ(o.store->Rename("no-such-id", "   ").error().text, "net name required");
  EXPECT_EQ(o.store->Rename("no-such-id", "Charlie").error().text, "net not found");
  // Ids are compared exactly.
  EXPECT_EQ(o.store->Rename(a.ID + " ", "Charlie").error().text, "net not found");
  o.reopen();
  EXPECT_EQ(o.store->Get(b.ID).first.Name, "Alpha");
}

TEST(NetStore, SetDefaultsStoresTheValuesAsGivenAndEmptyOnesDropTheirKeys) {
  Opened o;
  Net n = o.create("Evening");
  // Nothing is trimmed here, in contrast to net names and callsigns: the blanks around 57 must
  // come back.
  ASSERT_TRUE(o.store->SetDefaults(n.ID, " 57 ", "55", "Evening net"));
  auto [got, found] = o.store->Get(n.ID);
  ASSERT_TRUE(found);
  EXPECT_EQ(got.DefaultRSTSent, " 57 ");
  EXPECT_EQ(got.DefaultComment, "Evening net");

  ASSERT_TRUE(o.store->SetDefaults(n.ID, "", "", ""));
  o.reopen();
  got = o.store->Get(n.ID).first;
  EXPECT_EQ(got.DefaultRSTSent, "");
  EXPECT_EQ(got.DefaultRSTRcvd, "");
  // The "59" pair is set by Create alone. A missing key therefore reads back as an empty value,
  // and cleared defaults stay cleared after a reopen.
  EXPECT_THAT(o.file(), ::testing::Not(HasSubstr("default_")));
  EXPECT_EQ(o.store->SetDefaults("nope", "59", "59", "").error().text, "net not found");
}

TEST(NetStore, ListSortsByLowerCaseNameAndTheFileKeepsTheOrderOfCreation) {
  Opened o;
  // Created in reverse order, so sorted and stored order cannot be mistaken for each other. The
  // mixed case matters too: compared by bytes, "Bravo" would come before "alpha".
  for (const char* name : {"charlie", "Bravo", "alpha"}) o.create(name);
  EXPECT_THAT(o.names(), ElementsAre("alpha", "Bravo", "charlie"));
  auto c = o.file().find("charlie"), b = o.file().find("Bravo"), a = o.file().find("alpha");
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  // The list handed out is a copy.
  auto list = o.store->List();
  list[0].Name = "changed";
  EXPECT_THAT(o.names(), ElementsAre("alpha", "Bravo", "charlie"));
}

TEST(NetStore, RosterUpsertNormalisesTheCallAndReplacesTheSameCallWholeInPlace) {
  Opened o;
  Net n = o.create("Sunday");
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("W1AW", "Hiram")));
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station(" k1abc ", "Ann")));
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("2E0XYZ", "Bob")));
  // Digits sort before letters; the file keeps the order of addition.
  EXPECT_THAT(o.calls(n.ID), ElementsAre("2E0XYZ", "K1ABC", "W1AW"));
  EXPECT_THAT(o.storedCalls(n.ID), ElementsAre("W1AW", "K1ABC", "2E0XYZ"));

  // Again in another case: the whole entry is replaced, at its place.
  Station again = station("K1Abc");
  // Name is left empty on purpose: if the upsert merged fields instead of replacing the entry,
  // "Ann" would survive.
  again.QTH = "Boston";
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, again));
  o.reopen();
  const auto stations = o.store->Get(n.ID).first.Stations;
  ASSERT_EQ(stations.size(), 3u);
  EXPECT_EQ(stations[1].Callsign, "K1ABC");
  EXPECT_EQ(stations[1].QTH, "Boston");
  EXPECT_EQ(stations[1].Name, "");

  // The callsign is checked before the net is looked up, so with both wrong the callsign error
  // wins.
  EXPECT_EQ(o.store->RosterUpsert("nope", station("   ")).error().text, "callsign required");
  EXPECT_EQ(o.store->RosterUpsert("nope", station("K1ABC")).error().text, "net not found");
  EXPECT_EQ(o.store->Roster("nope").error().text, "net not found");
}

TEST(NetStore, RosterRemoveTakesTheCallInAnyCaseAndWritesNothingForAnAbsentOne) {
  Opened o;
  Net n = o.create("Sunday");
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("W1AW")));
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("K1ABC")));
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("N0CALL")));
  // A file changed behind the store's back shows whether it writes.
  WriteFile(o.path, "sentinel");
  // Removing a call that is not there succeeds, but returns before the save.
  ASSERT_TRUE(o.store->RosterRemove(n.ID, "DL1ABC"));
  EXPECT_EQ(o.file(), "sentinel");

  // The store never rereads its file, so this save replaces the sentinel with the full list from
  // memory.
  ASSERT_TRUE(o.store->RosterRemove(n.ID, " k1abc "));
  EXPECT_THAT(o.storedCalls(n.ID), ElementsAre("W1AW", "N0CALL"));
  EXPECT_EQ(o.store->RosterRemove("nope", "W1AW").error().text, "net not found");
}

TEST(NetStore, StationsTravelUnderTheirKeysAndEmptyValuesAreLeftOut) {
  Opened o;
  Net n = o.create("Sunday");
  // Filled by position, so the values depend on the order of Station's fields; each is non-empty
  // and non-zero so that no key is dropped.
  Station full{"K1ABC", "Ann", "Boston", "United States", 291, 8, 5, "FN42",
               "1 Main St", "MA", "Suffolk", "NA", 42.36, -71.06, "ann@example.org", "club", "POTA", "K-0001"};
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, full));
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("W1AW")));

  // ordered_json keeps keys in the order they were added, which makes the exact text comparable;
  // the plain json type would sort them.
  nlohmann::ordered_json j = full;
  EXPECT_EQ(j.dump(),
            R"({"callsign":"K1ABC","name":"Ann","qth":"Boston","country":"United States","dxcc":291,"itu":8,"cq":5,)"
            R"("grid":"FN42","address":"1 Main St","state":"MA","cnty":"Suffolk","cont":"NA","lat":42.36,)"
            R"("lon":-71.06,"email":"ann@example.org","groups":"club","sig":"POTA","sig_info":"K-0001"})");
  EXPECT_EQ(nlohmann::ordered_json(station("W1AW")).dump(), R"({"callsign":"W1AW"})");

  o.reopen();
  EXPECT_THAT(o.store->Get(n.ID).first.Stations, ElementsAre(full, station("W1AW")));
}

TEST(NetStore, DeletingTheLastNetLeavesAnEmptyList) {
  Opened o;
  Net a = o.create("Alpha");
  Net b = o.create("Bravo");
  ASSERT_TRUE(o.store->Delete(a.ID));
  EXPECT_EQ(o.store->Delete(a.ID).error().text, "net not found");
  ASSERT_TRUE(o.store->Delete(b.ID));
  // Saving starts from an empty array, so no nets gives "[]" and not "null".
  EXPECT_EQ(o.file(), "[]");
  EXPECT_FALSE(o.store->Get(b.ID).second);
}

TEST(NetStore, OpenGivesAnEmptyStoreForAMissingEmptyNullOrUnreadableFile) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    bool damaged;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"zero bytes", "", false},
      {"null", "null", false},
      {"not JSON", "[{\"id\": \"a\", \"name\": \"Sun", true},
      {"not a list", "{\"id\": \"a\"}", true},
      {"a net of the wrong type", "[\"Sunday\"]", true},
      {"a name of the wrong type", "[{\"id\": \"a\", \"name\": 7}]", true},
      {"a fractional DXCC number", R"([{"id":"a","name":"N","stations":[{"callsign":"K1ABC","dxcc":291.5}]}])", true},
  };
  // One bad value costs the whole list: the fractional DXCC number sits in an otherwise good net,
  // yet no net is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.content);
    ASSERT_TRUE(o.store);
    EXPECT_THAT(o.store->List(), IsEmpty());
    // Damage does not fail Open; it shows as one log line and an empty list. Missing, empty and
    // null files are ordinary starts and log nothing.
    EXPECT_EQ(o.log.size(), c.damaged ? 1u : 0u);

    // The first write keeps a damaged file aside, whole, with a log line.
    o.create("Alpha");
    auto aside = o.asideFiles();
    if (!c.damaged) {
      EXPECT_THAT(aside, IsEmpty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0].filename().string(), MatchesRegex("nets\\.json\\.damaged-[0-9]{8}T[0-9]{6}Z"));
    EXPECT_EQ(ReadFile(aside[0]), *c.content);
    ASSERT_EQ(o.log.size(), 2u);
    EXPECT_EQ(o.log[1], "netctl: damaged " + o.path.string() + " kept as " + aside[0].string());
    // Only once: later writes replace the new file.
    o.create("Bravo");
    // The first save clears the damaged mark, so this second one sets nothing aside.
    EXPECT_EQ(o.asideFiles().size(), 1u);
  }
}

TEST(NetStore, OpenIgnoresUnknownKeysAndFailsOnAFileItCannotRead) {
  Opened o(R"([{"id":"a1","name":"Sunday","colour":"red","stations":[{"callsign":"K1ABC","cqz":5,"cq":4}]}])");
  auto [n, found] = o.store->Get("a1");
  ASSERT_TRUE(found);
  ASSERT_EQ(n.Stations.size(), 1u);
  // The 4 comes from "cq"; the similar "cqz" with 5 is unknown and must not reach the field.
  EXPECT_EQ(n.Stations[0].CQ, 4);
  EXPECT_EQ(n.DefaultRSTSent, "");
  EXPECT_THAT(o.log, IsEmpty());

  // A folder where the file should be is no missing file.
  TempDir tmp;
  fs::create_directory(tmp / "nets.json");
  // Only a not-found error gives an empty store; other read errors are returned, so that a later
  // save cannot write over nets that were merely unreadable.
  auto failed = Store::Open((tmp / "nets.json").string());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text, HasSubstr("nets.json"));
}

TEST(NetStore, AFailedWriteKeepsTheFileWholeAndTheChangeForTheNextWrite) {
  Opened o;
  Net n = o.create("Sunday");
  ASSERT_TRUE(o.store->RosterUpsert(n.ID, station("W1AW", "Hiram")));
  const std::string before = o.file();
  {
    // A full disk: nothing past the size of the present file can be written.
    karvex::testing::FileSizeLimit full(before.size());
    // The 4096-character name makes the new text certain to outgrow the limit, which equals the
    // old file's size.
    Station big = station("K1ABC", std::string(4096, 'x'));
    Status st = o.store->RosterUpsert(n.ID, big);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text, HasSubstr("nets.json"));
  }
  EXPECT_EQ(o.file(), before);
  // The new text goes to a temporary file first, and a failed write must not leave that behind.
  for (const auto& e : fs::directory_iterator(o.tmp.path())) {
    EXPECT_EQ(e.path().filename(), "nets.json") << "left behind: " << e.path();
  }
  // The change waited in memory and the next write stores it.
  EXPECT_THAT(o.calls(n.ID), ElementsAre("K1ABC", "W1AW"));
  // These defaults equal the present ones; the call serves only to trigger a save, which writes
  // all nets and with them the waiting station.
  ASSERT_TRUE(o.store->SetDefaults(n.ID, "59", "59", ""));
  EXPECT_THAT(o.storedCalls(n.ID), ElementsAre("W1AW", "K1ABC"));
}

TEST(NetStore, ChangesFromManyThreadsAllReachTheFile) {
  Opened o;
  Net n = o.create("Sunday");
  std::vector<std::jthread> threads;
  // Eight threads with ten calls each, T0X0 to T7X9, give 80 distinct callsigns, so none replaces
  // another and a lost update shows as a lower count.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(o.store->RosterUpsert(n.ID, station(fmt::format("T{}X{}", t, i))));
    });
  }
  // Destroying a jthread joins it, so all the writes are done before the file is read.
  threads.clear();
  EXPECT_EQ(o.storedCalls(n.ID).size(), 80u);
}

TEST(NetStore, NewIDIsTheTimeInBase36) {
  // 35 is the highest single digit, z; 36 is one times 36 plus zero, hence "10".
  EXPECT_EQ(newID(35), "z");
  EXPECT_EQ(newID(36), "10");
  EXPECT_EQ(newID(1767225600000000000), "dfct6ww35s00");
  Opened o;
  // Holds even if the clock has not moved: after an id from 1000, a clock still at 1000 gives
  // 1001.
  EXPECT_NE(o.create("Alpha").ID, o.create("Bravo").ID);
}

}  // namespace
}  // namespace karvex::netctl
