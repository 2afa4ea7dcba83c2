// The change-log service of version 0.22.6 over a settings store of its own.
#include "core/changelog/service.h"

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "testsupport/testsupport.h"

namespace karvex::changelog {
namespace {

using Json = nlohmann::json;

std::vector<std::string> Versions(const Json& entries) {
  std::vector<std::string> v;
  for (const auto& e : entries) v.push_back(e["version"]);
  return v;
}

TEST(ChangelogService, WhatsNewShowsOnlyUnseenVersionsOnce) {
  // Declared first so that it is destroyed last, after the handle and the store whose database
  // file lies in it.
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  auto store = std::make_shared<settings::Store>(handle);
  // The empty log function is allowed because the service tests it before calling.
  Service service({
      .version = "0.22.6",
      .settings = [&] { return store; },
      .setGlobal = [&](const std::string& key, const std::string& value) { ASSERT_TRUE(store->SetGlobal(key, value)); },
      .log = {},
  });
  bridge::OperationTable table;
  service.RegisterOperations(table);
  auto call = [&](const std::string& name) {
    auto r = table.Call(name, Json::array());
    EXPECT_TRUE(r) << name << ": " << r.error();
    // A failed call gives a null value, which iterates as empty, so the expectation above is what
    // reports the failure.
    return r ? *r : Json();
  };
  // Reads the table directly, past the store, to see what was really written.
  auto stored = [&] {
    auto row = handle->QueryRow("SELECT value FROM settings WHERE key = ?", {std::string("changelog.last_seen_version")});
    return row ? row->Text(0) : "<none>";
  };

  struct Case {
    std::optional<std::string> lastSeen;
    std::vector<std::string> shown;
  };
  // The built-in log has no 0.22.6 entry, so a first run shows nothing and 0.22.4 yields just
  // 0.22.5.
  for (const Case& c : std::vector<Case>{{std::nullopt, {}}, {"0.22.4", {"0.22.5"}}, {"0.22.6", {}}, {"0.23.0", {}}}) {
    // A setting never written reads as the empty text, as on a first run.
    ASSERT_TRUE(store->SetGlobal("changelog.last_seen_version", c.lastSeen.value_or("")));
    EXPECT_EQ(Versions(call("GetWhatsNew")), c.shown) << c.lastSeen.value_or("<none>");
    // The running version is stored even over the higher 0.23.0, and that makes the second call
    // empty.
    EXPECT_EQ(stored(), "0.22.6");
    EXPECT_EQ(Versions(call("GetWhatsNew")), std::vector<std::string>{});
  }
  // The whole log ignores the version last seen, so the calls above do not shorten it.
  Json all = call("GetChangelog");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0]["version"], "0.22.5");
  EXPECT_EQ(all[0]["en"].size(), all[0]["fr"].size());
}

}  // namespace
}  // namespace karvex::changelog
