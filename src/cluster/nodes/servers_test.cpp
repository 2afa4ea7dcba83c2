#include "cluster/nodes/servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/nodes/config.h"
#include "testsupport/strict_numbers.h"
#include "testsupport/testsupport.h"

namespace karvex::cluster {
namespace {

using ::testing::ElementsAre;

// A settings database with the real schema, and a seal that marks what it
// sealed, so the tests see what reaches the table.
struct Saved {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> db;
  std::unique_ptr<ServerStore> store;

  Saved() {
    auto h = db::Open((tmp / "settings.db").string());
    EXPECT_TRUE(h) << h.error().text;
    db = *h;
    PasswordSeal seal{
        [](std::string_view clear) -> Result<std::string> { return "sealed:" + std::string(clear); },
        [](std::string_view stored) -> Result<std::string> {
          if (stored.starts_with("sealed:")) return std::string(stored.substr(7));
          return std::string(stored);  // stored in the clear by an older version
        }};
    store = std::make_unique<ServerStore>(db, seal, nullptr,
                                          [] { return std::chrono::sys_days{std::chrono::May / 1 / 2024} +
                                                      std::chrono::hours(10) + std::chrono::milliseconds(7); });
  }
  std::string column(std::int64_t id, const std::string& col) {
    auto row = db->QueryRow("SELECT " + col + " FROM cluster_servers WHERE id = ?", {id});
    return row ? row->Text(0) : "<none>";
  }
  std::int64_t count() { return db->QueryRow("SELECT COUNT(*) FROM cluster_servers")->Int(0); }
};

ServerConfig node(std::string name, int port = 7300) {
  ServerConfig c;
  c.Name = std::move(name);
  c.Host = "127.0.0.1";
  c.Port = port;
  c.Enabled = true;
  return c;
}

TEST(ServerStore, PortsOutsideTheRangeBecome7300) {
  Saved s;
  struct Case {
    int given, stored;
  } cases[] = {{0, 7300}, {-1, 7300}, {70000, 7300}, {1, 1}, {65535, 65535}, {8000, 8000}};
  for (auto c : cases) {
    auto saved = s.store->Save(node("N", c.given));
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(saved->Port, c.stored) << c.given;
    EXPECT_EQ(s.column(saved->ID, "port"), std::to_string(c.stored));
  }
}

TEST(ServerStore, NameOfBlanksIsRefusedAndNothingIsStored) {
  Saved s;
  auto saved = s.store->Save(node("  \t "));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "server name required");
  EXPECT_EQ(s.count(), 0);
}

TEST(ServerStore, PasswordIsSealedAtRestAndAnEmptyOneKeepsIt) {
  Saved s;
  ServerConfig c = node("N");
  c.Password = "hunter2";
  auto first = s.store->Save(c);
  ASSERT_TRUE(first);
  EXPECT_EQ(s.column(first->ID, "password"), "sealed:hunter2");
  EXPECT_EQ(first->Password, "hunter2");  // opened for the login

  ServerConfig edit = *first;
  edit.Password.clear();
  edit.Host = "node.example.org";
  auto second = s.store->Save(edit);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Password, "hunter2");
  EXPECT_EQ(s.column(first->ID, "password"), "sealed:hunter2");
  EXPECT_EQ(s.column(first->ID, "created_at"), "2024-05-01T10:00:00.007Z");
  EXPECT_EQ(s.column(first->ID, "updated_at"), "2024-05-01T10:00:00.007Z");

  // A value an older version kept in the clear still opens.
  ASSERT_TRUE(s.db->Exec("UPDATE cluster_servers SET password = 'plain' WHERE id = ?", {first->ID}));
  auto listed = s.store->List();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).Password, "plain");
}

TEST(ServerStore, ClearRemovesTheStoredPassword) {
  Saved s;
  ServerConfig c = node("N");
  c.Password = "hunter2";
  auto first = s.store->Save(c);
  ASSERT_TRUE(first);

  // The page's record of an edit: the password field empty, its Clear pressed.
  auto edit = nlohmann::json::parse(R"({"name": "N", "host": "127.0.0.1", "port": 7300, "password_clear": true})");
  edit["id"] = first->ID;
  auto asked = edit.get<ServerSave>();
  EXPECT_TRUE(asked.clearPassword);
  auto cleared = s.store->Save(asked.server, asked.clearPassword);
  ASSERT_TRUE(cleared) << cleared.error().text;
  EXPECT_EQ(cleared->Password, "");
  EXPECT_EQ(s.column(first->ID, "password"), "");

  // A new password sent beside the flag is the one stored.
  asked.server.Password = "n3w";
  ASSERT_TRUE(s.store->Save(asked.server, true));
  EXPECT_EQ(s.column(first->ID, "password"), "sealed:n3w");
  edit.erase("password_clear");
  EXPECT_FALSE(edit.get<ServerSave>().clearPassword);
}

TEST(ServerStore, SavingAnIdWithoutARowFails) {
  Saved s;
  ServerConfig c = node("Ghost");
  c.ID = 42;
  auto saved = s.store->Save(c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "no saved server with id 42");
  EXPECT_EQ(s.count(), 0);
}

TEST(ServerStore, ListIsBySortOrderThenIdAndDeleteRemovesTheRow) {
  Saved s;
  auto a = s.store->Save(node("A"));
  ServerConfig bc = node("B");
  bc.SortOrder = -1;
  auto b = s.store->Save(bc);
  auto c = s.store->Save(node("C"));
  ASSERT_TRUE(a && b && c);
  auto names = [&] {
    std::vector<std::string> out;
    auto list = s.store->List();
    EXPECT_TRUE(list);
    for (const auto& x : *list) out.push_back(x.Name);
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("B", "A", "C"));
  ASSERT_TRUE(s.store->Delete(a->ID));
  ASSERT_TRUE(s.store->Delete(999));  // no row: no error
  EXPECT_THAT(names(), ElementsAre("B", "C"));
  EXPECT_EQ(s.store->Get(a->ID).error().text, fmt::format("no saved server with id {}", a->ID));
}

// The page's numbers for a server are read strictly: a sort order of 1e30
// was cast to the lowest int (the server then takes typed commands), an id
// of 10.9 edited server 10.
TEST(ServerConfigJson, NumbersAreReadStrictly) {
  karvex::testing::ExpectNumbersReadStrictly<ServerConfig>({{"name", "N"}, {"host", "h"}},
                                                           {"id", "port", "sort_order"});
}

}  // namespace
}  // namespace karvex::cluster
