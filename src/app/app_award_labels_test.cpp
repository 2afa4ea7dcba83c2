// The award labels of contacts as the program keeps them: written into a
// real SQLite logbook by the logging and editing paths, recomputed for the
// whole log, filled once at start-up, and the manual references.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/apptest.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using Json = nlohmann::json;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A contact in Japan on 20m that earns the park it was logged with.
qso::QSO parkContact(std::string park = "JA-0001") {
  qso::QSO q;
  q.callsign = "JA1ABC";
  q.qso_date = qso::testdata::At(2024, 5, 1, 10);
  q.band = "20m";
  q.mode = "CW";
  q.dxcc = 339;
  q.pota_ref = std::move(park);
  return q;
}

// An App over a logbook file of its own, not started: the catalog's
// definitions, no reference lists, no country data. Page events go to
// `events` once the window context is set.
class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>((dir_ / "data").string());
    auto opened = db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    repo_ = std::make_shared<qso::Repo>(db_);
    app_->openLogbook->qso.store(repo_);
    app_->events.Attach([this](const std::string& name, const Json& payload) {
      if (!apptest::Unprompted(name)) events_.Add(name + " " + payload.dump());
    });
    app_->ctx = &window_;
    app_->RegisterOperations(ops_.table);
  }
  void TearDown() override {
    app_->tasks.Drain();
    app_.reset();
    db_->Close();
  }

  std::int64_t Add(const qso::QSO& q) {
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
  std::string Raw(std::int64_t id) {
    auto row = db_->QueryRow("SELECT COALESCE(award_refs, '<NULL>') FROM qso WHERE id = ?", {id});
    EXPECT_TRUE(row) << row.error().text;
    return row ? row->Text(0) : "";
  }
  void Exec(const std::string& sql) {
    auto r = db_->Exec(sql, {});
    ASSERT_TRUE(r) << r.error().text;
  }

  TempDir dir_;
  apptest::QuietWindow window_;
  std::unique_ptr<App> app_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<qso::Repo> repo_;
  apptest::Journal events_;
  apptest::PageOps ops_;
};

TEST_F(LabelsTest, LoggingAndEditingWriteTheLabels) {
  auto id = app_->logbook->AddQSO(parkContact());
  ASSERT_TRUE(id) << id.error().text;
  app_->tasks.Drain();
  EXPECT_EQ(Raw(*id), R"({"DXCC":"Japan","POTA":"JA-0001","WPX":"JA1"})");

  auto stored = repo_->GetByID(*id);
  ASSERT_TRUE(stored);
  stored->pota_ref = "JA-0002,JA-0001";
  ASSERT_TRUE(app_->logbook->UpdateQSO(*stored));
  EXPECT_EQ(Raw(*id), R"({"DXCC":"Japan","POTA":"JA-0001, JA-0002","WPX":"JA1"})");

  stored->pota_ref.clear();
  stored->dxcc.reset();
  ASSERT_TRUE(app_->logbook->UpdateQSO(*stored));
  EXPECT_EQ(Raw(*id), R"({"WPX":"JA1"})");

  qso::QSO unsaved = parkContact();
  app_->awards->materializeAwardRefs(unsaved);  // id 0: nothing to write to
  EXPECT_EQ(Raw(*id), R"({"WPX":"JA1"})");
}

// The entity part of worked-before is kept between questions; logging a
// contact of the entity, and the labels its follow-up writes after it, keep
// it current without reading the entity again.
TEST_F(LabelsTest, WorkedBeforeKeepsItsEntityThroughLoggingAndTheLabels) {
  ASSERT_TRUE(app_->logbook->AddQSO(parkContact()));
  app_->tasks.Drain();
  auto asked = [&](const qso::Repo& repo) {
    qso::WorkedBefore w;
    auto st = repo.WorkedBefore("JA9NEW", 339, w);
    EXPECT_TRUE(st) << st.error().text;
    return Json(w).dump();
  };
  asked(*repo_);
  const std::uint64_t reads = repo_->EntitySummaryReads();
  for (const char* band : {"40m", "20m", "15m"}) {
    SCOPED_TRACE(band);
    qso::QSO q = parkContact("JA-0002");
    q.band = band;
    auto id = app_->logbook->AddQSO(q);
    ASSERT_TRUE(id) << id.error().text;
    app_->tasks.Drain();
    ASSERT_EQ(Raw(*id), R"({"DXCC":"Japan","POTA":"JA-0002","WPX":"JA1"})");
    EXPECT_EQ(asked(*repo_), asked(qso::Repo(db_)));
  }
  EXPECT_EQ(repo_->EntitySummaryReads(), reads);
}

TEST_F(LabelsTest, AContactFromAnotherProgramGetsItsLabels) {
  auto id = app_->adifFiles->LogUDPLoggedADIF(
      "<CALL:6>JA1XYZ<QSO_DATE:8>20240501<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW<DXCC:3>339<POTA_REF:7>JA-0003<EOR>");
  ASSERT_TRUE(id) << id.error().text;
  app_->tasks.Drain();
  EXPECT_EQ(Raw(*id), R"({"DXCC":"Japan","POTA":"JA-0003","WPX":"JA1"})");
}

TEST_F(LabelsTest, AnImportEndsWithOneRecompute) {
  const auto file = dir_ / "two.adi";
  karvex::testing::WriteFile(file,
                             "<EOH>\n"
                             "<CALL:6>JA1AAA<QSO_DATE:8>20240501<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW<DXCC:3>339<EOR>\n"
                             "<CALL:6>JA1BBB<QSO_DATE:8>20240501<TIME_ON:4>1100<BAND:3>20m<MODE:2>CW<POTA_REF:7>JA-0005<EOR>\n");
  auto imported = app_->adifFiles->ImportADIF(file.string(), "all", false, false, {});
  ASSERT_TRUE(imported) << imported.error().text;
  app_->tasks.Drain();
  EXPECT_THAT(events_.Matching("awards:"), ElementsAre("awards:recomputed 2"));
  auto row = db_->QueryRow("SELECT award_refs FROM qso WHERE callsign = 'JA1BBB'", {});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0), R"({"POTA":"JA-0005","WPX":"JA1"})");
}

TEST_F(LabelsTest, BulkEditOfManyContactsRecomputesThemAll) {
  std::vector<qso::QSO> batch(5000, parkContact(""));
  ASSERT_TRUE(repo_->AddBatch(batch));
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(repo_->IterateAll([&](const qso::QSO& q) -> Status {
    ids.push_back(q.id);
    return {};
  }));
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ops_.call("BulkUpdateField", Json::array({ids, "pota_ref", "JA-0009"})), 5000);
  auto labelled = db_->QueryRow(R"(SELECT COUNT(*) FROM qso WHERE award_refs = '{"DXCC":"Japan","POTA":"JA-0009","WPX":"JA1"}')", {});
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->Int(0), 5000);
}

// ---- The backfill at start-up, on a data folder kept between two starts. ----

struct StartedApp {
  apptest::QuietWindow window;
  apptest::Journal events;
  App app;
  explicit StartedApp(const std::filesystem::path& data) : app(data.string()) {
    app.events.Attach([this](const std::string& name, const Json& payload) {
      if (!apptest::Unprompted(name)) events.Add(name + " " + payload.dump());
    });
    apptest::StartQuietly(app, window);
    app.tasks.Drain();
  }
  ~StartedApp() { app.tasks.Drain(); }
  std::string refsOf(std::int64_t id) {
    auto q = app.openLogbook->qso.load()->GetByID(id);
    return q ? q->award_refs : "<missing>";
  }
};

TEST(AwardBackfill, RunsOncePerProfileUntilItSucceeds) {
  TempDir tmp;
  const auto data = tmp / "data";
  std::int64_t id = 0;
  {
    StartedApp first(data);
    ASSERT_EQ(first.app.startupErr, "");
    // An empty log is filled at once: nothing to tell the page.
    EXPECT_EQ(apptest::StoredSetting(first.app, "p1.awards.materialized.v2"), "1");
    EXPECT_EQ(first.events.Matching("awards:"), std::vector<std::string>{});
    id = first.app.openLogbook->qso.load()->Add(parkContact()).value_or(0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(first.app.settings->Set("awards.materialized.v2", ""));
  }
  {
    // A failing write leaves the setting alone, so the next start tries again.
    auto log = db::Open((data / "logbook.db").string());
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->Exec("CREATE TRIGGER refuse BEFORE UPDATE OF award_refs ON qso "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                             {}));
    (*log)->Close();
    apptest::LogTail lines;
    StartedApp failing(data);
    EXPECT_THAT(lines.Lines(), ::testing::Contains(HasSubstr("award_refs: initial backfill failed: ")));
    EXPECT_EQ(apptest::StoredSetting(failing.app, "p1.awards.materialized.v2"), "");
    EXPECT_EQ(failing.events.Matching("awards:"), std::vector<std::string>{});
    ASSERT_TRUE(failing.app.openLogbook->qso.load() && (*failing.app.openLogbook->logDb.load()).Exec("DROP TRIGGER refuse", {}));
  }
  {
    apptest::LogTail lines;
    StartedApp second(data);
    EXPECT_THAT(lines.Lines(), ::testing::Contains("award_refs: backfilled 1 QSO(s)"));
    EXPECT_EQ(second.refsOf(id), R"({"DXCC":"Japan","POTA":"JA-0001","WPX":"JA1"})");
    EXPECT_THAT(second.events.Matching("awards:"), ElementsAre("awards:recomputed 1"));
    EXPECT_EQ(apptest::StoredSetting(second.app, "p1.awards.materialized.v2"), "1");
    ASSERT_TRUE(second.app.openLogbook->qso.load()->SetAwardRefs(id, "stale"));
  }
  {
    apptest::LogTail lines;
    StartedApp third(data);
    EXPECT_THAT(lines.Lines(), ::testing::Not(::testing::Contains(HasSubstr("award_refs:"))));
    EXPECT_EQ(third.refsOf(id), "stale");
  }
}

// A burst of logging leaves its label work queued behind other work; the
// close drops it rather than waiting on it, and the next start's backfill
// labels those contacts. A recompute stopped at close writes nothing.
TEST(AwardLabelsAtClose, QueuedLabelWorkIsLeftToTheNextStartsBackfill) {
  TempDir tmp;
  const auto data = tmp / "data";
  std::vector<std::int64_t> ids;
  {
    StartedApp first(data);
    ASSERT_EQ(first.app.startupErr, "");
    // Every thread of the pool is held until the close has begun, so the
    // follow-ups of the burst wait in its queue.
    std::promise<void> closing;
    std::shared_future<void> begun = closing.get_future().share();
    for (int i = 0; i < 8; ++i) first.app.tasks.Submit([begun] { begun.wait(); });
    first.app.subsystems.FillStop(lifecycle::StopSlot::UDPLinks, [&closing] { closing.set_value(); });
    for (int i = 0; i < 20; ++i) {
      auto id = first.app.logbook->AddQSO(parkContact());
      ASSERT_TRUE(id) << id.error().text;
      ids.push_back(*id);
    }
    first.app.Shutdown();
    auto settingsDB = db::Open(first.app.dbPath).value();
    auto marker = settingsDB->QueryRow("SELECT value FROM settings WHERE key = 'p1.awards.materialized.v2'", {});
    EXPECT_EQ(marker ? marker->Text(0) : "<none>", "");
    settingsDB->Close();
    auto logDB = db::Open((data / "logbook.db").string()).value();
    auto labelled = logDB->QueryRow("SELECT COUNT(*) FROM qso WHERE COALESCE(award_refs, '') <> ''", {});
    ASSERT_TRUE(labelled) << labelled.error().text;
    EXPECT_EQ(labelled->Int(0), 0);
    logDB->Close();
  }
  {
    StartedApp second(data);
    for (std::int64_t id : ids) EXPECT_EQ(second.refsOf(id), R"({"DXCC":"Japan","POTA":"JA-0001","WPX":"JA1"})") << id;
    EXPECT_EQ(apptest::StoredSetting(second.app, "p1.awards.materialized.v2"), "1");
    ASSERT_TRUE(second.app.openLogbook->qso.load()->SetAwardRefs(ids[0], "stale"));
    second.app.awards->Stop();
    auto stopped = second.app.awards->RecomputeAllAwardRefs();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text, "stopped: the program is closing");
    EXPECT_EQ(second.refsOf(ids[0]), "stale");
  }
}

}  // namespace
}  // namespace karvex::app
