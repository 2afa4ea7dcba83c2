#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/alerts/alerts.h"
#include "testsupport/strict_numbers.h"
#include "testsupport/testsupport.h"

namespace karvex::alerts {
namespace {

using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

struct Opened {
  TempDir tmp;
  fs::path path = tmp / "alerts.json";
  std::vector<std::string> log;
  std::unique_ptr<Store> store;

  explicit Opened(std::optional<std::string> content = std::nullopt) {
    if (content) WriteFile(path, *content);
    auto s = Store::Open(path.string(), [this](const std::string& l) { log.push_back(l); });
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    if (s) store = std::move(*s);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : store->List()) out.push_back(r.ID);
    return out;
  }
  std::vector<std::string> asideFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().filename().string().starts_with("alerts.json.damaged-")) out.push_back(e.path().string());
    }
    return out;
  }
};

Rule named(std::string name, std::string id = "") {
  Rule r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Enabled = true;
  return r;
}

TEST(AlertStore, SaveGivesBlankIdsANewIdAndReplacesOrAppendsByExactId) {
  Opened o;
  auto [first, err1] = o.store->Save(named("first", "  "));
  ASSERT_TRUE(err1) << err1.error().text;
  EXPECT_THAT(first.ID, MatchesRegex("[0-9a-z]{12}"));
  auto [second, err2] = o.store->Save(named("second"));
  ASSERT_TRUE(err2);
  EXPECT_NE(second.ID, first.ID);

  // Saved again under its id: replaced in place, order kept.
  Rule changed = named("first, renamed", first.ID);
  changed.Calls = {"K1*"};
  ASSERT_TRUE(o.store->Save(changed).second);
  // An id no rule has (case counts, nothing trimmed): appended under it.
  ASSERT_TRUE(o.store->Save(named("foreign", first.ID + " ")).second);
  std::string upper = first.ID;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(o.store->Save(named("upper", upper)).second);

  EXPECT_THAT(o.ids(), ElementsAre(first.ID, second.ID, first.ID + " ", upper));
  EXPECT_EQ(o.store->List()[0], changed);

  // The file holds the same list, read back by a new store.
  auto again = Store::Open(o.path.string());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->List(), o.store->List());
}

TEST(AlertStore, FileFormat) {
  Opened o;
  Rule r = named("DX", "abc");
  r.Bands = {"20m"};
  r.AgainAfterMin = -1;
  ASSERT_TRUE(o.store->Save(r).second);
  // Two-space indent, keys in the rule's order, empty lists and an empty
  // spotter pattern left out, no final line break.
  EXPECT_EQ(ReadFile(o.path),
            "[\n"
            "  {\n"
            "    \"id\": \"abc\",\n"
            "    \"name\": \"DX\",\n"
            "    \"enabled\": true,\n"
            "    \"bands\": [\n"
            "      \"20m\"\n"
            "    ],\n"
            "    \"sound\": false,\n"
            "    \"visual\": false,\n"
            "    \"email\": false,\n"
            "    \"again_after_min\": -1,\n"
            "    \"skip_worked\": false\n"
            "  }\n"
            "]");
  ASSERT_TRUE(o.store->Delete("abc"));
  EXPECT_EQ(ReadFile(o.path), "[]");
}

TEST(AlertStore, DeleteUnknownIdWritesNothing) {
  Opened o;
  ASSERT_TRUE(o.store->Save(named("a", "a")).second);
  ASSERT_TRUE(o.store->Save(named("b", "b")).second);
  ASSERT_TRUE(o.store->Save(named("c", "c")).second);
  WriteFile(o.path, "sentinel");
  EXPECT_TRUE(o.store->Delete("B"));
  EXPECT_TRUE(o.store->Delete("zz"));
  EXPECT_EQ(ReadFile(o.path), "sentinel");
  ASSERT_TRUE(o.store->Delete("b"));
  EXPECT_THAT(o.ids(), ElementsAre("a", "c"));
}

TEST(AlertStore, FailedWriteReturnsTheErrorAndKeepsTheChangeInMemory) {
  TempDir tmp;
  fs::path folder = tmp / "data";
  fs::create_directory(folder);
  auto opened = Store::Open((folder / "alerts.json").string());
  ASSERT_TRUE(opened);
  Store& s = **opened;
  ASSERT_TRUE(s.Save(named("first", "1")).second);

  // The folder replaced by a plain file: every write fails, even as root.
  fs::rename(folder, tmp / "aside");
  WriteFile(folder, "");
  auto [stored, err] = s.Save(named("second", "2"));
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text, HasSubstr("alerts.json"));
  EXPECT_EQ(stored.Name, "second");
  EXPECT_EQ(s.List().size(), 2u);
  EXPECT_FALSE(s.Delete("1"));
  EXPECT_EQ(s.List().size(), 1u);

  // The next write that succeeds carries every change made meanwhile.
  fs::remove(folder);
  fs::rename(tmp / "aside", folder);
  ASSERT_TRUE(s.Save(named("third", "3")).second);
  auto again = Store::Open((folder / "alerts.json").string());
  ASSERT_TRUE(again);
  std::vector<std::string> names;
  for (const auto& r : (*again)->List()) names.push_back(r.Name);
  EXPECT_THAT(names, ElementsAre("second", "third"));
}

TEST(AlertStore, OpenMissingEmptyAndUnreadable) {
  for (const char* content : {"", "  \n", "null", "[]"}) {
    Opened o{std::string(content)};
    ASSERT_TRUE(o.store);
    EXPECT_TRUE(o.store->List().empty()) << content;
    EXPECT_TRUE(o.log.empty()) << content;
  }
  Opened missing;
  EXPECT_TRUE(missing.store->List().empty());
  EXPECT_FALSE(fs::exists(missing.path));

  TempDir tmp;
  fs::create_directory(tmp / "alerts.json");
  EXPECT_FALSE(Store::Open((tmp / "alerts.json").string()));
}

// A damaged file keeps the rules read before the damage, and the file is
// set aside (not overwritten) by the next save, with a log line each time.
TEST(AlertStore, DamagedFileIsSetAsideBeforeTheNextSave) {
  const std::string good = R"({"id":"a","name":"kept","enabled":true,"calls":["K1*"]})";
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"truncated", "[" + good + ",{\"id\":\"b\",\"na", {}},
      {"not JSON", "this is not json", {}},
      {"object", R"({"id":"a"})", {}},
      {"wrong type in second rule", "[" + good + R"(,{"id":"b","calls":"K2*"}])", {"a"}},
      {"non-UTF-8 bytes", "[{\"id\":\"a\",\"name\":\"\xff\xfe\"}]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o{c.content};
    ASSERT_TRUE(o.store);
    std::vector<std::string> ids = o.ids();
    EXPECT_EQ(ids, c.kept);
    ASSERT_EQ(o.log.size(), 1u);
    EXPECT_THAT(o.log[0], HasSubstr("damaged"));
    EXPECT_EQ(ReadFile(o.path), c.content);  // opening alone changes nothing

    ASSERT_TRUE(o.store->Save(named("new", "n")).second);
    auto aside = o.asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), c.content);
    ASSERT_EQ(o.log.size(), 2u);
    EXPECT_THAT(o.log[1], HasSubstr(aside[0]));
    // Set aside once: later saves just write.
    ASSERT_TRUE(o.store->Save(named("newer", "m")).second);
    EXPECT_EQ(o.asideFiles().size(), 1u);
    EXPECT_EQ(o.log.size(), 2u);
  }
}

// The page's and the file's numbers of a rule are read strictly: 1e30 and
// 99,999,999,999 were cast to negative or unrelated intervals. The store
// treats a file holding such a value as damaged.
TEST(AlertRuleJson, NumbersAreReadStrictly) {
  karvex::testing::ExpectNumbersReadStrictly<Rule>({{"name", "N"}}, {"again_after_min"});
  EXPECT_THROW((void)nlohmann::json::parse(R"({"again_after_min":99999999999})").get<Rule>(),
               nlohmann::json::type_error);
  EXPECT_EQ(nlohmann::json::parse(R"({"again_after_min":-1})").get<Rule>().AgainAfterMin, -1);
}

}  // namespace
}  // namespace karvex::alerts
