// The award labels of contacts as the service keeps them: written into a
// real SQLite logbook, recomputed for the whole log, and the manual
// references; on a shared MariaDB logbook too.
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "interchange/adif/importer.h"
#include "awards/service/awardtest.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"
#include "core/tasks/tasks.h"
#include "testsupport/test_child.h"
#include "testsupport/testsupport.h"

namespace karvex::awards {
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

// Events: the page events sent, from any thread, in order.
class Events {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The service over a logbook file of its own, without a settings store: the
// catalog's definitions, no reference lists, no country data.
class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    awardtest::LogPath();
    auto opened = db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    repo_ = std::make_shared<qso::Repo>(db_);
    svc_ = std::make_shared<Service>(Service::Deps{
        .logbook = [this] { return repo_; },
        .emit = [this](const std::string& name, const Json& payload) { events_.Add(name + " " + payload.dump()); },
        .spawn = [this](std::function<void()> work) { return pool_.Submit(std::move(work)); },
        .invalidateAwardStats = [this] { ++invalidations_; },
    });
    svc_->RegisterOperations(ops_.table);
  }
  void TearDown() override {
    pool_.Drain();
    svc_.reset();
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
  tasks::TaskPool pool_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<qso::Repo> repo_;
  std::shared_ptr<Service> svc_;
  std::atomic<int> invalidations_{0};
  Events events_;
  awardtest::PageOps ops_;
};

TEST_F(LabelsTest, RecomputeWritesOnlyWhatChangedThenNothing) {
  const auto a = Add(parkContact("JA-0001"));
  const auto b = Add(parkContact("JA-0002"));
  Exec(fmt::format(R"(UPDATE qso SET award_refs = '{{"DXCC":"Japan","POTA":"JA-0002","WPX":"JA1"}}' WHERE id = {})", b));
  // Rows that earn nothing (no callsign, so not even a prefix): one never
  // computed, whose NULL counts as the empty text, one with an old text.
  Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('', '2024-05-01T10:00:00Z', '20m', 'CW')");
  Exec("INSERT INTO qso (callsign, qso_date, band, mode, award_refs) VALUES ('', '2024-05-01T11:00:00Z', '20m', 'CW', '{\"X\":\"1\"}')");

  EXPECT_EQ(ops_.call("RecomputeAllAwardRefs"), 2);
  EXPECT_EQ(Raw(a), R"({"DXCC":"Japan","POTA":"JA-0001","WPX":"JA1"})");
  EXPECT_EQ(Raw(b + 1), "<NULL>");
  EXPECT_EQ(Raw(b + 2), "");  // never "{}"
  EXPECT_EQ(ops_.call("RecomputeAllAwardRefs"), 0);
}

TEST_F(LabelsTest, AFailedRecomputeLeavesEveryRowAsItWas) {
  const auto a = Add(parkContact("JA-0001"));
  const auto b = Add(parkContact("JA-0002"));
  Exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE OF award_refs ON qso WHEN NEW.id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   b));
  EXPECT_THAT(ops_.callError("RecomputeAllAwardRefs"), HasSubstr("refused"));
  EXPECT_EQ(Raw(a), "<NULL>");
  EXPECT_EQ(Raw(b), "<NULL>");

  // The lists each fixture seeds at its start are logged too, folded with
  // those of the tests before when they come within a second of them.
  awardtest::LogTail log{"award-refs: seeded"};
  svc_->materializeAwardRefsForIDs(std::vector<std::int64_t>{a, b});
  EXPECT_EQ(Raw(a), "<NULL>");
  svc_->materializeAwardRefs(*repo_->GetByID(b));
  EXPECT_THAT(log.Lines(), ElementsAre(HasSubstr("award_refs: batch write for ids failed: set award_refs"),
                                       HasSubstr(fmt::format("award_refs: store for qso {} failed: ", b))));

  // In the background the failure is logged and the page is not told.
  Exec("DROP TRIGGER refuse");
  Exec("CREATE TRIGGER refuse BEFORE UPDATE OF award_refs ON qso BEGIN SELECT RAISE(ABORT, 'refused'); END");
  awardtest::LogTail later{"award-refs: seeded"};
  svc_->recomputeAwardRefsAsync();
  pool_.Drain();
  EXPECT_THAT(later.Lines(), ElementsAre(HasSubstr("award_refs: bulk recompute failed: ")));
  EXPECT_EQ(events_.Lines(), std::vector<std::string>{});

  Exec("DROP TRIGGER refuse");
  ASSERT_TRUE(ops_.call("RescanAwards").is_null());
  pool_.Drain();
  EXPECT_THAT(events_.Lines(), ElementsAre("awards:recomputed 2"));
  svc_->recomputeAwardRefsAsync();
  pool_.Drain();
  EXPECT_THAT(events_.Lines(), ElementsAre("awards:recomputed 2", "awards:recomputed 0"));
}

TEST_F(LabelsTest, AssigningAReferenceReplacesThatAwardsEntryOnly) {
  qso::QSO q = parkContact("");
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "WAJA@01; DLD@A01 ; loose"}, {"MY_FISTS", "7"}};
  const auto id = Add(q);
  const auto plain = Add(parkContact(""));

  EXPECT_EQ(ops_.callError("AssignAwardRefToQSOs", Json::array({" ", "12", {id}})),
            "award code and reference are required");
  EXPECT_EQ(ops_.callError("AssignAwardRefToQSOs", Json::array({"waja", "", {id}})),
            "award code and reference are required");

  EXPECT_EQ(ops_.call("AssignAwardRefToQSOs", Json::array({" waja ", "12 ", {id, plain + 100, plain}})), 2);
  EXPECT_EQ(invalidations_, 1) << "the edit drops the award statistics";
  auto got = repo_->GetByID(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->extras, (qso::Extras{{"APP_KARVEX_AWARDREFS", "DLD@A01;loose;WAJA@12"}, {"MY_FISTS", "7"}}));
  EXPECT_EQ(repo_->GetByID(plain)->extras, (qso::Extras{{"APP_KARVEX_AWARDREFS", "WAJA@12"}}));
  EXPECT_THAT(Raw(id), HasSubstr(R"("WAJA":"12")"));
  EXPECT_THAT(Raw(plain), HasSubstr(R"("WAJA":"12")"));

  EXPECT_EQ(ops_.call("AwardRefsForQSOs", Json::array({{plain, id + 1000}})),
            (Json{{std::to_string(plain), {{"DXCC", "Japan"}, {"WAJA", "12"}, {"WPX", "JA1"}}}}));
}

TEST_F(LabelsTest, AnUnsavedContactsReferencesTellWhatMayBePicked) {
  qso::QSO q = parkContact("JA-0001");
  q.cont = "AS";
  q.cqz = 25;
  Json refs = ops_.call("ComputeQSOAwardRefs", Json::array({q}));
  EXPECT_THAT(refs.dump(), HasSubstr(R"({"code":"POTA","pickable":true,"ref":"JA-0001"})"));
  EXPECT_THAT(refs.dump(), HasSubstr(R"({"code":"DXCC","name":"Japan","pickable":false,"ref":"339"})"));
  EXPECT_THAT(refs.dump(), HasSubstr(R"({"code":"WAC","name":"Asia","pickable":false,"ref":"AS"})"));
  EXPECT_EQ(ops_.call("ComputeQSOAwardRefs", Json::array({qso::QSO{}})), Json::array());
}

// Update imports that run while the whole log is relabelled: both are
// writers of the program on one logbook file. The relabelling writes in
// short turns and the imports' merges are written between them, so none of
// them waits behind all of its writes (on a log of 200,000 contacts that wait
// outlasted the writers' patience and merges failed, "database is locked").
// The file records the order in which the writes reached it.
TEST_F(LabelsTest, UpdateImportsBesideTheRelabellingApplyEveryMerge) {
  constexpr int kContacts = 4000;
  constexpr int kImported = 40;
  std::vector<qso::QSO> contacts;
  for (int i = 0; i < kContacts; ++i) {
    qso::QSO q = parkContact(fmt::format("JA-{:04}", i % 900));
    q.callsign = fmt::format("JA{}A{}", i % 10, i);
    q.qso_date = qso::testdata::At(2024, 5, 1) + std::chrono::minutes(i);
    contacts.push_back(std::move(q));
  }
  ASSERT_EQ(repo_->AddBatch(contacts).value_or(-1), kContacts);
  Exec("CREATE TABLE write_order (n INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT NOT NULL)");
  Exec("CREATE TRIGGER label_order AFTER UPDATE OF award_refs ON qso "
       "BEGIN INSERT INTO write_order (what) VALUES ('label'); END");
  Exec("CREATE TRIGGER merge_order AFTER UPDATE OF name ON qso "
       "BEGIN INSERT INTO write_order (what) VALUES ('merge'); END");

  // Each round merges a name of its own into the first contacts.
  auto adifOfRound = [&](int round) {
    std::string text = "<adif_ver:5>3.1.4<eoh>\n";
    for (int i = 0; i < kImported; ++i) {
      const std::string& call = contacts[i].callsign;
      const std::string name = fmt::format("r{}-{}", round, i);
      text += fmt::format("<call:{}>{}<qso_date:8>20240501<time_on:4>{:02}{:02}<band:3>20m<mode:2>CW<name:{}>{}<eor>\n",
                          call.size(), call, i / 60, i % 60, name.size(), name);
    }
    return text;
  };
  adif::Importer im;
  im.Repo = repo_.get();
  im.UpdateExisting = true;
  std::atomic<bool> relabelling{true};
  int rounds = 0;
  std::jthread importer([&] {
    while (relabelling) {
      auto out = im.ImportBytes(adifOfRound(++rounds));
      ASSERT_TRUE(out.error) << out.error.error().text;
      EXPECT_EQ(out.result.updated, kImported) << "round " << rounds;
      EXPECT_THAT(out.result.errors, ElementsAre()) << "round " << rounds;
    }
  });
  auto relabelled = svc_->RecomputeAllAwardRefs();
  relabelling = false;
  importer.join();
  ASSERT_TRUE(relabelled) << relabelled.error().text;
  EXPECT_EQ(*relabelled, kContacts);

  auto merged = db_->QueryRow("SELECT COUNT(*) FROM qso WHERE name = 'r' || ? || '-' || (id - 1)", {rounds});
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(merged->Int(0), kImported);
  auto labelled = db_->QueryRow(R"(SELECT COUNT(*) FROM qso WHERE award_refs LIKE '%"POTA":"JA-%')");
  ASSERT_TRUE(labelled) << labelled.error().text;
  EXPECT_EQ(labelled->Int(0), kContacts);
  auto between = db_->QueryRow(
      "SELECT COUNT(*) FROM write_order WHERE what = 'merge' "
      "AND n > (SELECT MIN(n) FROM write_order WHERE what = 'label') "
      "AND n < (SELECT MAX(n) FROM write_order WHERE what = 'label')");
  ASSERT_TRUE(between) << between.error().text;
  EXPECT_GT(between->Int(0), 0) << "no merge was written while the relabelling wrote";
}

// The same writes on a shared MariaDB logbook, whose JSON functions and
// transactions are its own.
class LabelsOnBothEngines : public qso::testbackend::LogbookTest {};

TEST_P(LabelsOnBothEngines, RecomputeAndAssignment) {
  tasks::TaskPool pool;
  auto repo = std::make_shared<qso::Repo>(db_);
  Service svc{Service::Deps{
      .logbook = [repo] { return repo; },
      .spawn = [&pool](std::function<void()> work) { return pool.Submit(std::move(work)); },
  }};
  qso::QSO q = parkContact("JA-0001");
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "DLD@A01"}};
  const auto a = repo->Add(q).value_or(0);
  const auto b = repo->Add(parkContact("JA-0002")).value_or(0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);

  EXPECT_EQ(svc.RecomputeAllAwardRefs().value_or(-1), 2);
  EXPECT_EQ(svc.RecomputeAllAwardRefs().value_or(-1), 0);
  EXPECT_EQ(Raw("award_refs", b), R"({"DXCC":"Japan","POTA":"JA-0002","WPX":"JA1"})");

  EXPECT_EQ(svc.AssignAwardRefToQSOs("waja", "12", {a, b}).value_or(-1), 2);
  EXPECT_EQ(repo->GetByID(a)->extras, (qso::Extras{{"APP_KARVEX_AWARDREFS", "DLD@A01;WAJA@12"}}));
  EXPECT_EQ(Raw("award_refs", a), R"({"DXCC":"Japan","POTA":"JA-0001","WAJA":"12","WPX":"JA1"})");
  pool.Drain();
}

KARVEX_ON_BOTH_BACKENDS(LabelsOnBothEngines);

TEST(LabelsWithoutALogbook, AnswerAsTheirCallersExpect) {
  tasks::TaskPool pool;
  Service svc{Service::Deps{.spawn = [&pool](std::function<void()> work) { return pool.Submit(std::move(work)); }}};
  awardtest::PageOps ops;
  svc.RegisterOperations(ops.table);
  EXPECT_EQ(ops.callError("RecomputeAllAwardRefs"), "db not initialized");
  EXPECT_EQ(ops.callError("AssignAwardRefToQSOs", Json::array({"WAJA", "12", {1}})), "db not initialized");
  EXPECT_EQ(ops.call("AwardRefsForQSOs", Json::array({{1}})), Json::object());
  svc.materializeAwardRefs(parkContact());
  svc.backfillAwardRefsOnce();
  pool.Drain();
}

// The matching context is prepared once and kept while the definitions and
// the reference lists stay as they were; a change of either is matched by
// the very next call.
TEST(LabelContext, KeptUntilTheDefinitionsOrAListChange) {
  awardtest::Station s;
  award::Def places;
  places.Code = "PLACES";
  places.Valid = true;
  places.Type = "QSOFIELDS";
  places.Field = "qth";
  auto defs = award::Defaults();
  defs.insert(defs.begin(), places);
  s.storeDefs(defs);
  qso::QSO q = parkContact("");
  q.qth = "Alpha";
  q.name = "Beta";
  auto earned = [&] {
    std::vector<std::string> refs;
    for (const auto& r : s.svc->ComputeQSOAwardRefs(q)) {
      if (r.Code == "PLACES") refs.push_back(r.Ref);
    }
    return refs;
  };

  auto first = s.svc->labelContext();
  EXPECT_EQ(s.svc->labelContext(), first) << "nothing changed: the same context";
  EXPECT_THAT(earned(), ::testing::IsEmpty()) << "the award waits for its list";

  awardref::Ref alpha;
  alpha.Code = "ALPHA";
  alpha.Valid = true;
  awardref::Ref beta;
  beta.Code = "BETA";
  beta.Valid = true;
  ASSERT_TRUE(s.svc->awardRefs()->Upsert("PLACES", alpha));
  ASSERT_TRUE(s.svc->awardRefs()->Upsert("PLACES", beta));
  EXPECT_THAT(earned(), ElementsAre("ALPHA"));
  auto second = s.svc->labelContext();
  EXPECT_NE(second, first);
  EXPECT_EQ(s.svc->labelContext(), second);

  defs.front().Field = "name";
  s.storeDefs(defs);
  EXPECT_THAT(earned(), ElementsAre("BETA"));

  ASSERT_TRUE(s.svc->awardRefs()->Delete("PLACES", "BETA"));
  EXPECT_THAT(earned(), ::testing::IsEmpty());
  ASSERT_TRUE(s.svc->awardRefs()->ReplaceAll("PLACES", {alpha, beta}));
  EXPECT_THAT(earned(), ElementsAre("BETA"));
}

// ---- A whole-log recompute whose process is killed between two write turns.

// LabelledStation: the service as a start makes it, over a settings
// database and a logbook kept in a folder between starts, on connections
// of its own. `afterTurn` hears the recompute's write turns.
struct LabelledStation {
  std::shared_ptr<db::DB> settingsDB;
  std::shared_ptr<db::DB> logDB;
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<qso::Repo> repo;
  tasks::TaskPool pool;
  std::shared_ptr<Service> svc;

  LabelledStation(const std::filesystem::path& dir, std::function<void(std::size_t)> afterTurn = {}) {
    auto s = db::Open((dir / "settings.db").string());
    auto l = db::Open((dir / "logbook.db").string());
    if (!s || !l) return;
    settingsDB = *s;
    logDB = *l;
    store = std::make_shared<settings::Store>(settingsDB);
    store->SetProfile(1);
    repo = std::make_shared<qso::Repo>(logDB);
    svc = std::make_shared<Service>(Service::Deps{
        .settings = [this] { return store; },
        .logbook = [this] { return repo; },
        .spawn = [this](std::function<void()> work) { return pool.Submit(std::move(work)); },
        .afterRecomputeTurn = std::move(afterTurn),
    });
  }
  ~LabelledStation() {
    pool.Drain();
    svc.reset();
    if (logDB) logDB->Close();
    if (settingsDB) settingsDB->Close();
  }
  bool ready() const { return svc != nullptr; }
  std::string mark() {
    auto row = settingsDB->QueryRow("SELECT value FROM settings WHERE key = 'p1.awards.materialized.v2'", {});
    return row ? row->Text(0) : "<none>";
  }
  std::int64_t countWhere(const std::string& condition) {
    auto row = logDB->QueryRow("SELECT COUNT(*) FROM qso WHERE " + condition, {});
    return row ? row->Int(0) : -1;
  }
};

// The log's labels come from older definitions and are marked done, as
// they stand when the definitions change; the recompute is killed once it
// has written three turns of a hundred contacts, then the program starts
// again. Its backfill writes the rest and says so, and leaves what a full
// recompute would write.
TEST(RecomputeKilled, TheNextStartsBackfillFinishesTheRelabelling) {
  TempDir dir;
  constexpr int kContacts = 1000;
  constexpr std::size_t kTurnsBeforeTheKill = 3;
  const std::string kOld = R"({"POTA":"OLD"})";
  if (karvex::testing::IsTestChild()) {
    LabelledStation killed(karvex::testing::TestChildParam("DIR"), [](std::size_t turns) {
      if (turns < kTurnsBeforeTheKill) return;
      karvex::testing::TellParent("turns done");
      karvex::testing::AwaitKill();
    });
    if (!killed.ready()) ::_exit(2);
    (void)killed.svc->RecomputeAllAwardRefs();
    ::_exit(3);  // the hook never returns
  }
  {
    LabelledStation before(dir.path());
    ASSERT_TRUE(before.ready());
    std::vector<qso::QSO> log;
    for (int i = 0; i < kContacts; ++i) log.push_back(parkContact(fmt::format("JA-{:04}", i % 50 + 1)));
    ASSERT_TRUE(before.repo->AddBatch(log));
    ASSERT_TRUE(before.logDB->Exec("UPDATE qso SET award_refs = ?", {kOld}));
    ASSERT_TRUE(before.store->Set("awards.materialized.v2", "1"));
  }

  // The recompute runs in a TestChild, not a fork: the databases' pools
  // run threads here.
  {
    karvex::testing::TestChild child(dir, {{"DIR", dir.path().string()}});
    ASSERT_EQ(child.Heard(), "turns done") << "the recompute never reached its fourth turn:\n" << child.Output();
    ASSERT_TRUE(child.Killed()) << child.Output();
  }

  awardtest::LogTail lines;
  LabelledStation after(dir.path());
  ASSERT_TRUE(after.ready());
  EXPECT_EQ(after.countWhere(fmt::format("award_refs <> '{}'", kOld)), 300) << "killed after three turns";
  EXPECT_EQ(after.mark(), "") << "a half-written relabelling is not marked done";

  after.svc->backfillAwardRefsOnce();
  after.pool.Drain();
  EXPECT_THAT(lines.Lines(), ::testing::Contains("award_refs: backfilled 700 QSO(s)"));
  EXPECT_EQ(after.mark(), "1");
  EXPECT_EQ(after.countWhere(R"(award_refs LIKE '{"DXCC":"Japan","POTA":"JA-____","WPX":"JA1"}')"), kContacts);
  auto again = after.svc->RecomputeAllAwardRefs();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, 0) << "a full recompute finds nothing left to write";
}

}  // namespace
}  // namespace karvex::awards
