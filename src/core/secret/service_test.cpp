// The saved passwords' protection over a real settings store: what the
// parts around it are asked to do after each change, and when they are not.
// These run the real key derivation.
#include "core/secret/service.h"

#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "testsupport/testsupport.h"

namespace karvex::secret {
namespace {

using karvex::testing::KeyFolder;
using karvex::testing::TempDir;

// A service over a settings store of its own, noting what it asks of the
// parts around it.
struct Protected {
  TempDir tmp;
  KeyFolder keys{tmp / "config"};
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  std::mutex switchMu;
  std::vector<std::string> asked;
  std::unique_ptr<Service> service;

  Protected() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    open();
  }

  // A store and a service as a new start makes them: locked.
  void open() {
    settings = std::make_shared<settings::Store>(db);
    settings->SetProfile(1);
    service = std::make_unique<Service>(Service::Deps{
        .settings = [this] { return settings; },
        .settingsDB = [this] { return db; },
        .profileScope = [] { return std::string("p1."); },
        .holdSwitch =
            [this] {
              asked.push_back("hold");
              return std::unique_lock(switchMu);
            },
        .outsideSecrets = {[this]() -> Service::Rewrite {
          asked.push_back("gather");
          return [this] { asked.push_back("rewrite"); };
        }},
        .afterChange = {[this] { asked.push_back("reload lookup"); }, [this] { asked.push_back("restart radio"); }},
    });
    service->Open();
  }

  std::vector<std::string> take() { return std::exchange(asked, {}); }
};

// The outside secrets are gathered under the hold on profile switches and
// written again only after a change that took place; the parts follow.
const std::vector<std::string> kChanged{"hold", "gather", "rewrite", "reload lookup", "restart radio"};
const std::vector<std::string> kRefused{"hold", "gather"};

TEST(SecretService, WithoutTheKeyringNothingIsInitializedOrAsked) {
  Protected p;
  Service bare(Service::Deps{.afterChange = {[&p] { p.asked.push_back("reload"); }}});
  EXPECT_FALSE(bare.GetSecretStatus().has_passphrase);
  EXPECT_FALSE(bare.GetSecretStatus().unlocked);
  EXPECT_EQ(bare.UnlockSecrets("horse battery").error().text, "not initialized");
  EXPECT_EQ(bare.SetPassphrase("horse battery").error().text, "not initialized");
  EXPECT_EQ(bare.RemovePassphrase("horse battery").error().text, "not initialized");
  EXPECT_TRUE(p.asked.empty());
}

TEST(SecretService, PartsFollowEveryChangeThatTookPlace) {
  Protected p;
  struct Step {
    const char* name;
    bool restart;  // a new start before the step: the values are locked
    std::function<Status(Service&)> run;
    std::string error;
    std::vector<std::string> asked;
  };
  const Step steps[] = {
      {"too short", false, [](Service& s) { return s.SetPassphrase("abc"); },
       "passphrase too short (min 4 characters)", kRefused},
      {"set", false, [](Service& s) { return s.SetPassphrase("horse battery"); }, "", kChanged},
      {"wrong unlock", true, [](Service& s) { return s.UnlockSecrets("horse batteries"); }, "wrong passphrase",
       kRefused},
      {"unlock", false, [](Service& s) { return s.UnlockSecrets("horse battery"); }, "", kChanged},
      {"wrong removal", false, [](Service& s) { return s.RemovePassphrase("horse batteries"); }, "wrong passphrase",
       kRefused},
      {"removal", false, [](Service& s) { return s.RemovePassphrase("horse battery"); }, "", kChanged},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.restart) p.open();
    Status done = step.run(*p.service);
    EXPECT_EQ(done ? "" : done.error().text, step.error);
    EXPECT_EQ(p.take(), step.asked);
  }
  EXPECT_FALSE(p.service->GetSecretStatus().has_passphrase);
}

}  // namespace
}  // namespace karvex::secret
