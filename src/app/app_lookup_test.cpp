// The callsign lookup joined to the program: the providers follow the
// active profile and a passphrase change, and the bulk refresh tells the
// award data and the page. An App started on a data folder of its own, with
// a loopback stand-in of the QRZ service.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "refdata/lookup/testservices.h"
#include "refdata/service/testdata.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lookup::testing::FakeService;

// AwardJournal notes what the award data were told.
class AwardJournal : public AwardRefs {
 public:
  void materializeAwardRefsForIDs(std::span<const std::int64_t> ids) override {
    std::lock_guard lock(mu);
    relabelled.insert(relabelled.end(), ids.begin(), ids.end());
  }
  void dropAwardSnapshot() override {
    std::lock_guard lock(mu);
    ++dropped;
  }
  std::mutex mu;
  std::vector<std::int64_t> relabelled;
  int dropped = 0;
};

struct Station : apptest::PageOps {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  FakeService qrz{FakeService::Kind::QRZ, "quser", "pass;word"};
  std::unique_ptr<App> app;
  std::shared_ptr<AwardJournal> awards = std::make_shared<AwardJournal>();
  std::mutex mu;
  std::vector<Json> progress;

  Station() {
    fs::create_directories(data);
    app = std::make_unique<App>(data.string());
    app->httpCaFile = qrz.CaFile();
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
    app->hooks.awards = awards;
    app->events.Attach([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      if (name == "bulkupdate:progress") progress.push_back(payload);
    });
    app->refdata->SetCountryFile(refdata::testdata::TestCty());
    EXPECT_TRUE(app->settings->SetGlobal(refdata::kQRZBaseURLKey, qrz.BaseURL()));
    qrz.Record("Q1ABC", {{"call", "Q1ABC"}, {"fname", "Ann"}});
  }
  ~Station() {
    app->tasks.Drain();
    app->events.Detach();
  }
};

TEST(LookupInTheProgram, ProvidersFollowTheProfileAndThePassphrase) {
  Station s;
  EXPECT_EQ(s.callError("LookupCallsign", Json::array({"Q1ABC"})), "no lookup provider configured");
  s.call("SaveLookupSettings", Json::array({{{"qrz_user", "quser"}, {"qrz_password", "pass;word"}, {"cache_ttl_days", 30}}}));
  EXPECT_EQ(s.call("LookupCallsignFresh", Json::array({"Q1ABC"}))["name"], "Ann");

  // Another profile has no account: its lookups ask nobody.
  Json other = s.call("SaveProfile", Json::array({{{"id", 0}, {"name", "Portable"}, {"callsign", "Q1ME"}}}));
  s.call("ActivateProfile", Json::array({other["id"]}));
  EXPECT_EQ(s.callError("LookupCallsignFresh", Json::array({"Q1ABC"})), "no lookup provider configured");

  // Back on the first profile, and after a passphrase sealed the password
  // anew: the account is read again and logs in afresh each time.
  s.call("ActivateProfile", Json::array({1}));
  EXPECT_EQ(s.call("LookupCallsignFresh", Json::array({"Q1ABC"}))["name"], "Ann");
  s.call("SetPassphrase", Json::array({"correct horse"}));
  EXPECT_EQ(s.call("LookupCallsignFresh", Json::array({"Q1ABC"}))["name"], "Ann");
  EXPECT_EQ(s.qrz.Logins(), 3);
  EXPECT_EQ(s.call("GetLookupSettings")["qrz_password"], "");
}

TEST(LookupInTheProgram, BulkRefreshTellsTheAwardsAndThePage) {
  Station s;
  s.call("SaveLookupSettings", Json::array({{{"qrz_user", "quser"}, {"qrz_password", "pass;word"}, {"cache_ttl_days", 30}}}));
  std::int64_t id = s.call("AddQSO", Json::array({{{"callsign", "Q1ABC"}, {"qso_date", "2024-05-01T10:00:00Z"},
                                                    {"band", "20m"}, {"mode", "CW"}}}));
  s.app->tasks.Drain();
  {
    std::lock_guard lock(s.awards->mu);
    s.awards->relabelled.clear();
    s.awards->dropped = 0;
  }
  EXPECT_EQ(s.call("UpdateQSOsFromQRZ", Json::array({Json::array({id})})), 1);
  s.app->tasks.Drain();
  EXPECT_EQ(s.call("GetQSO", Json::array({id}))["name"], "Ann");
  {
    std::lock_guard lock(s.awards->mu);
    EXPECT_EQ(s.awards->dropped, 1);
    EXPECT_EQ(s.awards->relabelled, std::vector<std::int64_t>{id});
  }
  std::lock_guard lock(s.mu);
  ASSERT_EQ(s.progress.size(), 4u);
  EXPECT_EQ(s.progress[1].dump(), R"({"call":"Q1ABC","op":"qrz","processed":0,"total":1})");
}

}  // namespace
}  // namespace karvex::app
