// The store of the links on a migrated scratch settings database.
#include "interchange/udp/repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"

namespace karvex::udp {
namespace {

using ::testing::StartsWith;

// Each test makes its own, so rows and ids do not carry over from one test to the next. The
// settings store and the repo share the one database handle, which lets a test reach past the repo
// with plain SQL.
struct Store {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  std::unique_ptr<Repo> repo;

  Store() {
    auto opened = db::OpenSQLiteTemp();
    // GoogleTest's ASSERT macros return from the function and cannot stand in a constructor, hence
    // EXPECT.
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    settings = std::make_shared<settings::Store>(db);
    repo = std::make_unique<Repo>(db, settings);
  }
};

// The ID keeps its default, so the first Save of such a row inserts it and writes the new id back.
Config row(std::string direction, std::string name, int port, std::string service, int sort = 0) {
  Config c;
  c.Direction = std::move(direction);
  c.Name = std::move(name);
  c.Port = port;
  c.ServiceType = std::move(service);
  c.Enabled = true;
  c.SortOrder = sort;
  return c;
}

// The direction is compared with case, so "Inbound" is refused where "inbound" passes.
TEST(Repo, SaveChecksDirectionAndNameOnly) {
  Store s;
  Config inbound = row("Inbound", "WSJT-X", 2237, "wsjt");
  auto bad = s.repo->Save(inbound);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid direction \"Inbound\"");

  Config unnamed = row("inbound", "", 2237, "wsjt");
  auto noName = s.repo->Save(unnamed);
  ASSERT_FALSE(noName);
  EXPECT_EQ(noName.error().text, "name required");

  // One blank is a name; any service type and port are stored as given.
  Config blank = row("inbound", " ", 0, "anything");
  ASSERT_TRUE(s.repo->Save(blank));
  EXPECT_GT(blank.ID, 0);
  auto listed = s.repo->List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Comparing the whole Config also shows that the id written back is the one stored.
  EXPECT_EQ(listed->front(), blank);
}

TEST(Repo, InsertUpdateDeleteAndOrder) {
  Store s;
  Config out = row("outbound", "Rotator", 12040, "pstrotator_freq", 0);
  out.DestinationIP = "192.0.2.7";
  Config b = row("inbound", "B", 2333, "adif", 1);
  Config a = row("inbound", "A", 2237, "wsjt", 1);
  a.Multicast = true;
  a.MulticastGroup = "224.0.0.1";
  Config first = row("inbound", "First", 12060, "n1mm", 0);
  // Pointers let Save write the new ids into the named variables; Delete(b.ID) and the comparisons
  // below rely on them.
  for (Config* c : {&out, &b, &a, &first}) ASSERT_TRUE(s.repo->Save(*c));
  // B was saved before A, so finding B first in the list shows that the id breaks the tie and not
  // the name.
  EXPECT_LT(b.ID, a.ID);

  auto listed = s.repo->List();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const Config& c : *listed) names.push_back(c.Name);
  // By direction, then sort order, then id.
  EXPECT_THAT(names, ::testing::ElementsAre("First", "B", "A", "Rotator"));
  EXPECT_EQ((*listed)[2], a);
  EXPECT_EQ((*listed)[3], out);

  a.Enabled = false;
  a.Port = 2238;
  ASSERT_TRUE(s.repo->Save(a));
  Config ghost = row("inbound", "Ghost", 1, "wsjt");
  ghost.ID = 9999;
  ASSERT_TRUE(s.repo->Save(ghost));  // no such row: nothing stored, no error
  ASSERT_TRUE(s.repo->Delete(b.ID));
  ASSERT_TRUE(s.repo->Delete(424242));

  listed = s.repo->List();
  ASSERT_TRUE(listed);
  // Four rows less B; neither the ghost nor the second Delete changes the count. A moves up to
  // index 1.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1], a);
  EXPECT_EQ(s.db->QueryRow("SELECT COUNT(*) FROM integrations_udp WHERE id = 9999")->Int(0), 0);
}

TEST(Repo, ListeningOptionsLiveBesideTheRowAndGoWithIt) {
  Store s;
  Config wsjt = row("inbound", "WSJT-X", 2237, "wsjt");
  wsjt.Multicast = true;
  wsjt.MulticastGroup = "224.0.0.1";
  wsjt.AllowedSenders = "192.0.2.10, 192.0.2.11";
  Config adif = row("inbound", "ADIF", 2333, "adif");
  adif.ListenAll = true;
  ASSERT_TRUE(s.repo->Save(wsjt));
  ASSERT_TRUE(s.repo->Save(adif));

  // A fresh store over the same database reads them back.
  Repo again(s.db, std::make_shared<settings::Store>(s.db));
  auto listed = again.List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].AllowedSenders, "192.0.2.10, 192.0.2.11");
  EXPECT_TRUE((*listed)[1].ListenAll);

  // The copy keeps the id of the saved row, so this would be an update.
  Config bad = wsjt;
  bad.AllowedSenders = "192.0.2.10 example.org";
  auto refused = s.repo->Save(bad);
  ASSERT_FALSE(refused);
  // Only the offending entry is named: the blank separates entries just as a comma does.
  EXPECT_EQ(refused.error().text, "allowed senders: \"example.org\" is not an IPv4 address");

  ASSERT_TRUE(s.repo->Delete(adif.ID));
  // Were the id ever used again, its row would start without the old options.
  ASSERT_TRUE(s.db->Exec("INSERT INTO integrations_udp (id, direction, name, port, service_type) VALUES (?, "
                         "'inbound', 'Other', 2334, 'adif')",
                         {adif.ID}));
  // A new settings store makes the options come from the database and not from anything the first
  // one may hold.
  listed = Repo(s.db, std::make_shared<settings::Store>(s.db)).List();
  ASSERT_TRUE(listed);
  // The reused id is higher than that of the WSJT-X row, so the row is again at index 1.
  EXPECT_FALSE((*listed)[1].ListenAll);
}

TEST(Repo, FailuresOfTheDatabaseAreWrapped) {
  Store s;
  ASSERT_TRUE(s.db->ExecScript("DROP TABLE integrations_udp"));
  auto listed = s.repo->List();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().text, StartsWith("list udp: "));
  // ID 0 leads Save to the insert; the ID 3 set below leads it to the update.
  Config c = row("inbound", "X", 1, "wsjt");
  auto inserted = s.repo->Save(c);
  ASSERT_FALSE(inserted);
  EXPECT_THAT(inserted.error().text, StartsWith("insert udp: "));
  c.ID = 3;
  auto updated = s.repo->Save(c);
  ASSERT_FALSE(updated);
  EXPECT_THAT(updated.error().text, StartsWith("update udp: "));
}

}  // namespace
}  // namespace karvex::udp
