// The outbox of a shared logbook as the application runs it: parking when
// the link to the MariaDB server of the test run is cut (through a loopback
// proxy), replays from the page, the loop and start-up, and parks racing
// replays while the link comes and goes.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"
#include "core/outbox/offlineq.h"
#include "core/profile/profile.h"
#include "core/settings/store.h"
#include "testsupport/tcp_proxy.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::QuietWindow;
using karvex::testing::ReadFile;
using karvex::testing::TcpProxy;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kHeader =
    "Karvex offline queue \xE2\x80\x94 QSOs logged while the database was unreachable.\n"
    "<ADIF_VER:5>3.1.4 <PROGRAMID:6>Karvex <EOH>\n"
    "\n";

// Events: every page event in the order sent.
class Events {
 public:
  void add(const std::string& name, const Json& payload) {
    std::lock_guard lock(mu_);
    all_.emplace_back(name, payload);
  }
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mu_);
    return all_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [n, p] : all()) out.push_back(n);
    return out;
  }
  std::vector<Json> payloads(const std::string& name) {
    std::vector<Json> out;
    for (auto& [n, p] : all()) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    all_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> all_;
};

// Ticks drives the replay loop by hand: each tick lets it run once and
// returns when it is back waiting for the next.
class Ticks {
 public:
  bool wait(std::stop_token stop, std::chrono::milliseconds every) {
    std::unique_lock lock(mu_);
    intervals_.push_back(every);
    const int mine = ++waits_;
    cv_.notify_all();
    return cv_.wait(lock, stop, [&] { return granted_ >= mine; });
  }
  void tick() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waits_ > granted_; });
    ++granted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waits_ > granted_; });
  }
  std::vector<std::chrono::milliseconds> intervals() {
    std::lock_guard lock(mu_);
    return intervals_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int waits_ = 0;
  int granted_ = 0;
  std::vector<std::chrono::milliseconds> intervals_;
};

qso::QSO contact(const std::string& call, int minute = 0) {
  using namespace std::chrono;
  qso::QSO q;
  q.callsign = call;
  q.qso_date = qso::Time{sys_days{year{2024} / 5 / 1} + hours{10} + minutes{minute}};
  q.band = "20m";
  q.mode = "CW";
  return q;
}

qso::QSO withQueueID(qso::QSO q, const std::string& id) {
  if (!q.extras) q.extras.emplace();
  (*q.extras)[std::string(offlineq::kQueueIDKey)] = id;
  return q;
}

Json pageContact(const std::string& call) {
  return Json{{"callsign", call}, {"qso_date", "2024-05-01T10:00:00Z"}, {"band", "20m"}, {"mode", "SSB"}};
}

bool anyLine(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
}

std::vector<std::string> archivesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != "karvex-pending.adi" && name.starts_with("karvex-pending")) out.push_back(name);
  }
  return out;
}

// ---- Fault injection below the store. ----------------------------------------------------

// CutAfterInserts lets a connection of a real pool run as usual and calls
// `cut` once the given number of inserts has succeeded: the link then goes
// down between two contacts of a replay.
class CutAfterInserts : public std::enable_shared_from_this<CutAfterInserts> {
 public:
  CutAfterInserts(std::shared_ptr<db::DB> inner, int inserts, std::function<void()> cut)
      : inner_(std::move(inner)), left_(inserts), cut_(std::move(cut)) {}

  std::shared_ptr<db::DB> handle() {
    return std::make_shared<db::DB>(
        "mysql",
        [self = shared_from_this()]() -> Result<std::unique_ptr<db::Conn>> {
          auto c = self->inner_->Acquire();
          if (!c) return std::unexpected(c.error());
          return std::unique_ptr<db::Conn>(new Conn(self, std::move(*c)));
        },
        db::PoolLimits{});
  }

 private:
  void inserted() {
    std::lock_guard lock(mu_);
    if (left_ > 0 && --left_ == 0) cut_();
  }

  class Stmt : public db::Stmt {
   public:
    Stmt(CutAfterInserts& owner, std::unique_ptr<db::Stmt> inner, bool insert)
        : owner_(owner), inner_(std::move(inner)), insert_(insert) {}
    Result<db::ExecResult> Run(std::span<const db::Value> args,
                               const std::function<Status(const db::Row&)>& each) override {
      auto r = inner_->Run(args, each);
      if (r && insert_) owner_.inserted();
      return r;
    }

   private:
    CutAfterInserts& owner_;
    std::unique_ptr<db::Stmt> inner_;
    bool insert_;
  };

  class Conn : public db::Conn {
   public:
    Conn(std::shared_ptr<CutAfterInserts> owner, std::unique_ptr<db::Conn> inner)
        : owner_(std::move(owner)), inner_(std::move(inner)) {}
    ~Conn() override { owner_->inner_->Release(std::move(inner_)); }
    Result<std::unique_ptr<db::Stmt>> Prepare(std::string_view sql) override {
      auto st = inner_->Prepare(sql);
      if (!st) return std::unexpected(st.error());
      return std::unique_ptr<db::Stmt>(new Stmt(*owner_, std::move(*st), sql.starts_with("INSERT")));
    }
    Status ExecScript(std::string_view sql) override { return inner_->ExecScript(sql); }
    Status Ping() override { return inner_->Ping(); }
    Status Begin() override { return inner_->Begin(); }
    Status Commit() override { return inner_->Commit(); }
    Status Rollback() override { return inner_->Rollback(); }
    bool Healthy() const override { return inner_->Healthy(); }

   private:
    std::shared_ptr<CutAfterInserts> owner_;
    std::unique_ptr<db::Conn> inner_;
  };

  std::shared_ptr<db::DB> inner_;
  std::mutex mu_;
  int left_;
  std::function<void()> cut_;
};

// ---- An App on a shared logbook reached through a proxy. ------------------------------------

class SharedLogbook : public ::testing::Test, protected apptest::PageOps {
 protected:
  void SetUp() override {
    apptest::LogPath();  // the log stays in a folder of its own
    server_ = db::testing::TestServer();
    KARVEX_REQUIRE_PEER(server_.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
    database_ = std::make_unique<db::testing::TestDatabase>(*server_);
    ASSERT_TRUE(database_->Create());
    auto direct = db::OpenMySQL(database_->config());
    ASSERT_TRUE(direct) << direct.error().text;
    direct_ = *direct;

    proxy_ = std::make_unique<TcpProxy>(server_->host, static_cast<std::uint16_t>(server_->port));
    db::MySQLConfig viaProxy = database_->config();
    viaProxy.host = "127.0.0.1";
    viaProxy.port = proxy_->port();
    auto linked = db::ConnectMySQL(viaProxy);
    ASSERT_TRUE(linked) << linked.error().text;
    linked_ = *linked;
    shared_ = fmt::format("127.0.0.1:{}/{}", proxy_->port(), database_->name());

    fs::create_directories(data_);
    app_ = std::make_unique<App>(data_.string());
    app_->dataDir = data_.string();
    app_->events.Attach([this](const std::string& name, const Json& payload) {
      if (!apptest::Unprompted(name)) events_.add(name, payload);
    });
    app_->ctx.store(&window_);
    app_->RegisterOperations(table);
    app_->outboxSvc->offlineWait = [this](std::stop_token stop, std::chrono::milliseconds every) {
      return ticks_.wait(stop, every);
    };
    useLogbook(linked_);
    db::SetDialect("mysql");
  }

  void TearDown() override {
    if (app_) {
      app_->outboxSvc->Stop();
      app_->tasks.Drain();
      app_.reset();
    }
    db::SetDialect("sqlite");
    if (linked_) linked_->Close();
    if (direct_) direct_->Close();
  }

  void useLogbook(std::shared_ptr<db::DB> handle) { app_->openLogbook->useLogbook({handle, "mysql", shared_}); }

  void cutLink() {
    proxy_->Refuse();
    proxy_->ResetAll();
  }

  std::string outbox() const { return (data_ / "karvex-pending.adi").string(); }

  // storedCalls: each callsign in the logbook with how often it is there.
  std::map<std::string, int> storedCalls() {
    std::map<std::string, int> out;
    auto st = direct_->Query("SELECT callsign, COUNT(*) FROM qso GROUP BY callsign", {},
                             [&](const db::Row& row) -> Status {
                               out[row.Text(0)] = static_cast<int>(row.Int(1));
                               return {};
                             });
    EXPECT_TRUE(st) << st.error().text;
    return out;
  }

  TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  std::optional<db::MySQLConfig> server_;
  std::unique_ptr<db::testing::TestDatabase> database_;
  std::shared_ptr<db::DB> direct_;  // straight to the server, for looking
  std::unique_ptr<TcpProxy> proxy_;
  std::shared_ptr<db::DB> linked_;  // the App's logbook, through the proxy
  std::string shared_;              // its name in parked contacts
  QuietWindow window_;
  Events events_;
  Ticks ticks_;
  std::unique_ptr<App> app_;
};

TEST_F(SharedLogbook, ACutLinkParksTheContactAndThePageIsTold) {
  app_->startOutbox();
  app_->tasks.Drain();
  // While the link holds, a contact is stored as usual.
  Json stored = call("AddQSO", Json::array({pageContact("DL1ABC")}));
  ASSERT_TRUE(stored.is_number() && stored.get<std::int64_t>() > 0) << stored;
  app_->tasks.Drain();
  EXPECT_FALSE(fs::exists(outbox()));
  events_.clear();

  cutLink();
  apptest::LogTail tail;
  EXPECT_EQ(call("AddQSO", Json::array({pageContact("F4XYZ")})), -1);
  EXPECT_TRUE(anyLine(tail.Lines(), "^offline: DB unreachable \\(.+\\) — parked F4XYZ in the outbox \\(id [0-9a-f]{24}\\)$"))
      << ::testing::PrintToString(tail.Lines());
  EXPECT_THAT(events_.names(), ElementsAre("offline:status"));
  EXPECT_EQ(events_.payloads("offline:status")[0],
            (Json{{"offline", true}, {"pending", 1}, {"path", outbox()}, {"error", ""}}));

  std::string file = ReadFile(outbox());
  ASSERT_TRUE(file.starts_with(kHeader)) << file;
  std::string records = file.substr(kHeader.size());
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1);
  EXPECT_TRUE(records.ends_with("<EOR>\n"));

  // A second park adds one line. A queue id the page sent along (copied
  // with another contact's extras) is replaced by a new one; each names the
  // logbook the contact waits for.
  Json carried = pageContact("K1ABC");
  carried["extras"] = {{"APP_KARVEX_QUEUEID", "0123456789abcdef01234567"}};
  EXPECT_EQ(call("AddQSO", Json::array({carried})), -1);
  std::string after = ReadFile(outbox());
  EXPECT_EQ(after.substr(0, file.size()), file);
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(file.size()), after.end(), '\n'), 1);
  EXPECT_THAT(after, Not(::testing::HasSubstr("0123456789abcdef01234567")));
  auto parked = offlineq::Queue(data_.string()).Pending();
  ASSERT_TRUE(parked && parked->size() == 2u);
  for (const auto& q : *parked) {
    EXPECT_THAT(offlineq::QueueID(q), MatchesRegex("[0-9a-f]{24}")) << q.callsign;
    EXPECT_EQ(q.extras->at(std::string(offlineq::kLogbookKey)), shared_) << q.callsign;
  }
  EXPECT_NE(offlineq::QueueID((*parked)[0]), offlineq::QueueID((*parked)[1]));

  // What the page sees, and no "qso:logged" for a parked contact.
  EXPECT_EQ(call("GetOfflineStatus"), (Json{{"offline", true}, {"pending", 2}, {"path", outbox()}, {"error", ""}}));
  Json waiting = call("GetPendingQSOs");
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0]["callsign"], "F4XYZ");
  EXPECT_EQ(waiting[1]["callsign"], "K1ABC");
  EXPECT_THAT(events_.names(), Not(Contains("qso:logged")));
  EXPECT_TRUE(app_->outboxSvc->offlineMode);
}

TEST_F(SharedLogbook, AContactFromAnotherProgramIsParkedWhenTheLinkIsCut) {
  app_->startOutbox();
  app_->tasks.Drain();
  events_.clear();
  cutLink();
  const std::string record =
      "<CALL:5>F4XYZ<QSO_DATE:8>20240501<TIME_ON:4>1000<BAND:3>20m<MODE:3>FT8<EOR>";
  auto id = app_->adifFiles->LogUDPLoggedADIF(record);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, -1);
  app_->tasks.Drain();
  EXPECT_THAT(events_.names(), Not(Contains("qso:logged")));
  auto parked = offlineq::Queue(data_.string()).Pending();
  ASSERT_TRUE(parked && parked->size() == 1u);
  EXPECT_EQ((*parked)[0].callsign, "F4XYZ");
}

TEST_F(SharedLogbook, AParkThatCannotBeWrittenReportsTheInsertError) {
  app_->startOutbox();
  fs::create_directory(outbox());  // the outbox's name is taken
  cutLink();
  apptest::LogTail tail;
  auto r = table.Call("AddQSO", Json::array({pageContact("F4XYZ")}));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("insert qso: "));
  EXPECT_TRUE(anyLine(tail.Lines(), "^offline: FAILED to park F4XYZ in the outbox: offlineq: open .+ \\(original: insert qso: .+\\)$"))
      << ::testing::PrintToString(tail.Lines());
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
}

TEST_F(SharedLogbook, AReplayStoresWhatIsMissingCountsWhatIsThereAndClearsTheOutbox) {
  app_->startOutbox();
  app_->tasks.Drain();
  offlineq::Queue queue(data_.string());
  // The first was stored by a replay that was cut off before its rewrite.
  qso::QSO first = withQueueID(contact("DL1ABC"), "aaaaaaaaaaaaaaaaaaaaaaaa");
  ASSERT_TRUE(qso::Repo(direct_).Add(first));
  ASSERT_TRUE(queue.Append(first));
  ASSERT_TRUE(queue.Append(contact("F4XYZ")));
  const std::string before = ReadFile(outbox());
  app_->outboxSvc->offlineMode = true;
  events_.clear();
  apptest::LogTail tail;

  EXPECT_EQ(call("RetryOfflineSync"), 2);
  EXPECT_EQ(storedCalls(), (std::map<std::string, int>{{"DL1ABC", 1}, {"F4XYZ", 1}}));
  EXPECT_FALSE(fs::exists(outbox()));
  auto archives = archivesIn(data_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_THAT(archives[0], MatchesRegex("karvex-pending-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}\\.adi"));
  EXPECT_EQ(ReadFile(data_ / archives[0]), before);
  EXPECT_TRUE(anyLine(tail.Lines(), "^offline: outbox archived to .+karvex-pending-.+\\.adi$"));
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
  EXPECT_THAT(events_.names(), ElementsAre("offline:status", "logbook:changed", "toast"));
  EXPECT_EQ(events_.payloads("offline:status")[0],
            (Json{{"offline", false}, {"pending", 0}, {"path", outbox()}, {"error", ""}}));
  EXPECT_EQ(events_.payloads("toast")[0], "2 QSO(s) en attente ont été enregistrés");
}

TEST_F(SharedLogbook, ALinkLostAfterTheFirstOfThreeKeepsTheOtherTwo) {
  auto cutter = std::make_shared<CutAfterInserts>(linked_, 1, [this] { cutLink(); });
  useLogbook(cutter->handle());
  app_->startOutbox();
  app_->tasks.Drain();
  offlineq::Queue queue(data_.string());
  for (const char* call : {"A1AAA", "B1BBB", "C1CCC"}) ASSERT_TRUE(queue.Append(contact(call)));
  events_.clear();

  auto done = app_->outboxSvc->replayOfflineQueue();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(*done, 1);
  EXPECT_EQ(storedCalls(), (std::map<std::string, int>{{"A1AAA", 1}}));
  auto left = queue.Pending();
  ASSERT_TRUE(left) << left.error().text;
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].callsign, "B1BBB");
  EXPECT_EQ((*left)[1].callsign, "C1CCC");
  EXPECT_TRUE(app_->outboxSvc->offlineMode);
  EXPECT_EQ(events_.payloads("offline:status").back()["pending"], 2);

  // Once the server answers again the rest follows, each contact once.
  proxy_->Forward();
  done = app_->outboxSvc->replayOfflineQueue();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(*done, 2);
  EXPECT_EQ(storedCalls(), (std::map<std::string, int>{{"A1AAA", 1}, {"B1BBB", 1}, {"C1CCC", 1}}));
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
}

// The server stores a contact and the link breaks before its answer gets
// back: the App cannot tell this from an insert that never arrived, so it
// parks the contact. The replays (the follow-up of each contact logged
// after it, and the last one here) must find the row that arrived rather
// than store a second one.
TEST_F(SharedLogbook, AContactWhoseAnswerWasLostAfterTheServerStoredItIsThereOnce) {
  app_->startOutbox();
  app_->tasks.Drain();
  const std::vector<std::string> calls = {"A1AAA", "B1BBB", "C1CCC", "D1DDD", "E1EEE", "F1FFF", "G1GGG"};
  std::map<std::string, int> once;
  int lost = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    once[calls[i]] = 1;
    const bool loseAnswer = i % 2 == 0;
    if (loseAnswer) {
      proxy_->LoseAnswerTo(calls[i]);
      ++lost;
    }
    Json id = call("AddQSO", Json::array({pageContact(calls[i])}));
    if (loseAnswer) {
      EXPECT_EQ(id, -1) << calls[i];
    } else {
      EXPECT_TRUE(id.is_number() && id.get<std::int64_t>() > 0) << calls[i] << " " << id;
    }
    app_->tasks.Drain();
  }
  EXPECT_EQ(proxy_->AnswersLost(), lost);

  for (int round = 0; round < 3 && fs::exists(outbox()); ++round) {
    auto done = app_->outboxSvc->replayOfflineQueue();
    EXPECT_TRUE(done) << done.error().text;
  }
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_EQ(storedCalls(), once);
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
}

TEST_F(SharedLogbook, AReplayWithNothingWaitingTurnsOfflineModeOffAndArchivesNothing) {
  app_->startOutbox();
  app_->tasks.Drain();
  for (bool headerOnly : {false, true}) {
    if (headerOnly) WriteFile(outbox(), kHeader);
    app_->outboxSvc->offlineMode = true;
    events_.clear();
    EXPECT_EQ(call("RetryOfflineSync"), 0);
    EXPECT_FALSE(app_->outboxSvc->offlineMode);
    EXPECT_THAT(events_.names(), ElementsAre("offline:status"));
    EXPECT_THAT(archivesIn(data_), IsEmpty());
  }
}

TEST_F(SharedLogbook, ADamagedOutboxIsAnErrorAndIsLeftForTheUser) {
  app_->startOutbox();
  app_->tasks.Drain();
  offlineq::Queue queue(data_.string());
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  WriteFile(outbox(), ReadFile(outbox()) + "<CALL:40>B1BBB <EOR>\n");
  const std::string damaged = ReadFile(outbox());
  app_->outboxSvc->offlineMode = true;

  Json status = call("GetOfflineStatus");
  EXPECT_EQ(status["pending"], 1);
  EXPECT_THAT(status["error"].get<std::string>(), ::testing::StartsWith("offlineq: parse " + outbox() + ": "));
  for (const char* op : {"GetPendingQSOs", "RetryOfflineSync"}) {
    auto r = table.Call(op, Json::array());
    ASSERT_FALSE(r) << op;
    EXPECT_THAT(r.error(), ::testing::StartsWith("offlineq: parse " + outbox() + ": ")) << op;
  }
  EXPECT_EQ(ReadFile(outbox()), damaged);
  EXPECT_THAT(storedCalls(), IsEmpty());
}

TEST_F(SharedLogbook, TheLoopReplaysOnlyWhenContactsWaitAndTheLogbookAnswers) {
  app_->startOutbox();
  app_->tasks.Drain();
  EXPECT_EQ(app_->outboxSvc->offlinePingTimeout, 5s);
  apptest::LogTail tail;

  ticks_.tick();  // nothing waits: nothing happens
  EXPECT_THAT(events_.names(), IsEmpty());

  offlineq::Queue queue(data_.string());
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  ASSERT_TRUE(queue.Append(contact("B1BBB")));
  cutLink();
  ticks_.tick();  // no answer to the ping: nothing is tried
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_THAT(events_.names(), IsEmpty());

  proxy_->Forward();
  ticks_.tick();
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_EQ(storedCalls(), (std::map<std::string, int>{{"A1AAA", 1}, {"B1BBB", 1}}));
  EXPECT_THAT(tail.Lines(), Contains("offline: replayed 2 QSO(s) into the logbook"));

  // A server that takes the connection and never answers: the ping gives up.
  ASSERT_TRUE(queue.Append(contact("C1CCC")));
  app_->outboxSvc->offlinePingTimeout = 200ms;
  proxy_->Stall();
  proxy_->ResetAll();
  ticks_.tick();
  EXPECT_EQ(queue.Count(), 1u);

  for (auto every : ticks_.intervals()) EXPECT_EQ(every, 15s);
}

TEST_F(SharedLogbook, ALocalLogbookNeverParks) {
  // A logbook file whose every connection reports the link gone.
  auto gone = std::make_shared<db::DB>(
      "sqlite", []() -> Result<std::unique_ptr<db::Conn>> { return Fail("connection refused", ErrorKind::ConnLost); },
      db::PoolLimits{});
  app_->openLogbook->useLogbook({gone, "sqlite", ""});
  db::SetDialect("sqlite");
  app_->startOutbox();
  auto r = table.Call("AddQSO", Json::array({pageContact("F4XYZ")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "insert qso: connection refused");
  EXPECT_FALSE(app_->outboxSvc->queueOffline(Error{"connection refused", ErrorKind::ConnLost}, contact("F4XYZ"), ""));
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
}

// Contacts are parked from several threads while replays run from the loop,
// from "Retry now" and from start-up, and the link comes and goes. In the
// end every contact is in the logbook exactly once and the outbox is gone.
TEST_F(SharedLogbook, ParksRacingReplaysLoseNothingAndStoreNothingTwice) {
  constexpr int kLeftovers = 10;
  constexpr int kParkers = 4;
  constexpr int kEach = 25;
  {
    offlineq::Queue queue(data_.string());
    for (int i = 0; i < kLeftovers; ++i) ASSERT_TRUE(queue.Append(contact(fmt::format("L{}", i), i)));
  }
  app_->outboxSvc->offlinePingTimeout = 2s;
  app_->startOutbox();  // the start-up replay begins at once

  std::atomic<int> parkersLeft{kParkers};
  std::atomic<int> notParked{0};
  std::vector<std::jthread> threads;
  for (int p = 0; p < kParkers; ++p) {
    threads.emplace_back([&, p] {
      const Error lost{"connection reset by peer", ErrorKind::ConnLost};
      for (int i = 0; i < kEach; ++i) {
        if (!app_->outboxSvc->queueOffline(lost, contact(fmt::format("P{}X{}", p, i), i), shared_)) ++notParked;
        std::this_thread::sleep_for(1ms);
      }
      --parkersLeft;
    });
  }
  threads.emplace_back([&] {  // the link comes and goes
    for (int i = 0; parkersLeft.load() > 0 && i < 10'000; ++i) {
      if (i % 2 == 0) {
        cutLink();
      } else {
        proxy_->Forward();
      }
      std::this_thread::sleep_for(3ms);
    }
    proxy_->Forward();
  });
  threads.emplace_back([&] {  // "Retry now"
    while (parkersLeft.load() > 0) (void)table.Call("RetryOfflineSync", Json::array());
  });
  threads.emplace_back([&] {  // the loop
    while (parkersLeft.load() > 0) ticks_.tick();
  });
  threads.clear();  // joins
  app_->tasks.Drain();

  for (int round = 0; round < 20 && fs::exists(outbox()); ++round) {
    auto done = app_->outboxSvc->replayOfflineQueue();
    EXPECT_TRUE(done) << done.error().text;
  }

  EXPECT_EQ(notParked.load(), 0);
  EXPECT_FALSE(fs::exists(outbox()));
  auto stored = storedCalls();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kLeftovers + kParkers * kEach));
  for (const auto& [call, times] : stored) EXPECT_EQ(times, 1) << call;
  EXPECT_FALSE(app_->outboxSvc->offlineMode);
  EXPECT_EQ(call("GetOfflineStatus"), (Json{{"offline", false}, {"pending", 0}, {"path", outbox()}, {"error", ""}}));
}

// ---- Start-up. -------------------------------------------------------------------------------

// The program starts while the server of its shared logbook is down and
// runs on the local fallback logbook: contacts left in the outbox stay there
// (a replay into the fallback would delete the outbox, and they would never
// reach the shared logbook). Once the profile's server is back, those that
// wait for it go there, once each; one parked for another server stays.
TEST(OutboxStartup, LeftoversWaitThroughAFallbackStartForTheirOwnServer) {
  apptest::LogPath();
  auto server = db::testing::TestServer();
  KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
  // The switch to the server sets the process-wide dialect; the tests after
  // this one run on local logbooks.
  struct DialectBack {
    ~DialectBack() { db::SetDialect("sqlite"); }
  } dialectBack;
  db::testing::TestDatabase database(*server);
  ASSERT_TRUE(database.Create());
  {
    auto schema = db::OpenMySQL(database.config());  // the logbook exists with its tables
    ASSERT_TRUE(schema) << schema.error().text;
    (*schema)->Close();
  }
  TcpProxy proxy(server->host, static_cast<std::uint16_t>(server->port));
  proxy.Refuse();  // the server is down

  TempDir tmp;
  TempDir keys;
  karvex::testing::KeyFolder keyFolder(keys.path());
  fs::path data = tmp / "data";
  fs::create_directories(data);
  const std::string shared = fmt::format("127.0.0.1:{}/{}", proxy.port(), database.name());
  {
    auto settingsDb = db::Open((data / "settings.db").string());
    ASSERT_TRUE(settingsDb) << settingsDb.error().text;
    profile::Repo profiles(*settingsDb);
    profile::Profile club;
    club.name = "Club";
    club.is_active = true;
    ASSERT_TRUE(profiles.Save(club));
    ASSERT_TRUE(profiles.SetDB(club.id, {"mysql", "127.0.0.1", proxy.port(), server->user, server->password,
                                         database.name(), ""}));
    (*settingsDb)->Close();
  }
  offlineq::Queue leftovers(data.string());
  ASSERT_TRUE(leftovers.Append(offlineq::ForLogbook(contact("A1AAA"), shared)));
  ASSERT_TRUE(leftovers.Append(contact("B1BBB")));  // parked by an older version: any shared logbook
  ASSERT_TRUE(leftovers.Append(offlineq::ForLogbook(contact("C1CCC"), "db9.example:3306/other")));
  const std::string parked = ReadFile(leftovers.Path());

  App app(data.string());
  QuietWindow window;
  Ticks ticks;  // the loop stays idle: the one-time replay is the one looked at
  app.outboxSvc->offlineWait = [&](std::stop_token stop, std::chrono::milliseconds every) { return ticks.wait(stop, every); };
  apptest::LogTail tail;
  apptest::StartQuietly(app, window);
  ASSERT_EQ(app.startupErr, "");
  app.tasks.Drain();

  ASSERT_EQ(app.databaseSvc->GetDBBackendStatus().active, "sqlite");
  auto lines = tail.Lines();
  EXPECT_THAT(lines, Contains(fmt::format("offline: 3 QSO(s) waiting in {}", leftovers.Path())));
  EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("left over from a previous session"))));
  EXPECT_EQ(ReadFile(leftovers.Path()), parked);
  EXPECT_THAT(archivesIn(data), IsEmpty());
  EXPECT_EQ(app.logbook->CountQSO().value_or(-1), 0);
  EXPECT_TRUE(app.outboxSvc->offlineMode);
  // Neither the page's "Retry now" nor a contact logged on the fallback
  // moves them.
  EXPECT_EQ(app.outboxSvc->RetryOfflineSync().value_or(-1), 0);
  EXPECT_GT(app.logbook->AddQSO(contact("D1DDD")).value_or(0), 0);
  app.tasks.Drain();
  EXPECT_EQ(ReadFile(leftovers.Path()), parked);
  EXPECT_EQ(app.logbook->CountQSO().value_or(-1), 1);

  // The server is back and the profile's logbook connected again.
  proxy.Forward();
  ASSERT_TRUE(app.profileSvc->ActivateProfile(app.profiles->Active().value().id));
  ASSERT_EQ(app.databaseSvc->GetDBBackendStatus().active, "mysql");
  auto done = app.outboxSvc->RetryOfflineSync();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(*done, 2);
  std::map<std::string, int> stored;
  auto direct = db::OpenMySQL(database.config());
  ASSERT_TRUE(direct) << direct.error().text;
  ASSERT_TRUE((*direct)->Query("SELECT callsign, extras_json FROM qso", {}, [&](const db::Row& row) -> Status {
    ++stored[row.Text(0)];
    EXPECT_THAT(row.Text(1), Not(::testing::HasSubstr(std::string(offlineq::kLogbookKey))));
    return {};
  }));
  (*direct)->Close();
  EXPECT_EQ(stored, (std::map<std::string, int>{{"A1AAA", 1}, {"B1BBB", 1}}));
  auto left = leftovers.Pending();
  ASSERT_TRUE(left) << left.error().text;
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].callsign, "C1CCC");
  EXPECT_TRUE(app.outboxSvc->offlineMode);
  app.Shutdown();
}

TEST(OutboxStartup, AFallbackStartReturnsToTheSharedLogbookWhenItAnswers) {
  // Started while the server was down, the program runs on the local
  // logbook; once the server answers, the next pass of the outbox loop puts
  // the profile's shared logbook back in use, and team chat and live status,
  // which run on it, are available again.
  apptest::LogPath();
  auto server = db::testing::TestServer();
  KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
  struct DialectBack {
    ~DialectBack() { db::SetDialect("sqlite"); }
  } dialectBack;
  db::testing::TestDatabase database(*server);
  ASSERT_TRUE(database.Create());
  TcpProxy proxy(server->host, static_cast<std::uint16_t>(server->port));
  proxy.Refuse();

  TempDir tmp;
  TempDir keys;
  karvex::testing::KeyFolder keyFolder(keys.path());
  fs::path data = tmp / "data";
  fs::create_directories(data);
  {
    auto settingsDb = db::Open((data / "settings.db").string());
    ASSERT_TRUE(settingsDb) << settingsDb.error().text;
    profile::Repo profiles(*settingsDb);
    profile::Profile club;
    club.name = "Club";
    club.callsign = "K1XX";
    club.is_active = true;
    ASSERT_TRUE(profiles.Save(club));
    ASSERT_TRUE(profiles.SetDB(club.id, {"mysql", "127.0.0.1", proxy.port(), server->user, server->password,
                                         database.name(), ""}));
    // Short time-outs, as a user on a quick network might set them.
    settings::Store store(*settingsDb);
    for (auto key : {db::kConnectTimeoutKey, db::kReadTimeoutKey, db::kWriteTimeoutKey}) {
      ASSERT_TRUE(store.SetGlobal(key, "1"));
    }
    (*settingsDb)->Close();
  }

  App app(data.string());
  QuietWindow window;
  Ticks ticks;
  app.outboxSvc->offlineWait = [&](std::stop_token stop, std::chrono::milliseconds every) { return ticks.wait(stop, every); };
  apptest::StartQuietly(app, window);
  ASSERT_EQ(app.startupErr, "");
  ASSERT_EQ(app.databaseSvc->GetDBBackendStatus().active, "sqlite");
  EXPECT_FALSE(app.team->ChatAvailable());

  // Still down: a pass changes nothing.
  ticks.tick();
  EXPECT_EQ(app.databaseSvc->GetDBBackendStatus().active, "sqlite");

  proxy.Forward();
  ticks.tick();
  auto status = app.databaseSvc->GetDBBackendStatus();
  EXPECT_EQ(status.active, "mysql");
  EXPECT_FALSE(status.fallback) << status.error;
  EXPECT_TRUE(app.team->ChatAvailable());
  app.team->chatTick();  // makes the chat's tables on the shared logbook
  auto direct = db::OpenMySQL(database.config());
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_TRUE((*direct)->QueryRow("SELECT COUNT(*) FROM chat_messages")) << "chat tables on the shared logbook";
  (*direct)->Close();

  // The server freezes (connections open, no answers): a contact goes to
  // the outbox once the set time-outs pass, not minutes later, and the
  // shared logbook stays in use.
  proxy.Stall();
  auto added = std::async(std::launch::async, [&] { return app.logbook->AddQSO(contact("F4XYZ")).value_or(0); });
  // Without the time-outs the call would wait for the server for ever.
  const bool answered = added.wait_for(120s) == std::future_status::ready;
  if (!answered) proxy.Forward();  // lets the waiting call end
  ASSERT_TRUE(answered) << "the contact waited for the frozen server past the set time-outs";
  EXPECT_EQ(added.get(), -1);
  EXPECT_TRUE(app.outboxSvc->offlineMode);
  ticks.tick();
  EXPECT_EQ(app.databaseSvc->GetDBBackendStatus().active, "mysql");
  proxy.Forward();
  app.Shutdown();
}

TEST(OutboxStartup, WithoutAQueueThePageGetsEmptyAnswers) {
  App app;
  EXPECT_EQ(nlohmann::json(app.outboxSvc->GetOfflineStatus()),
            (Json{{"offline", false}, {"pending", 0}, {"path", ""}, {"error", ""}}));
  auto waiting = app.outboxSvc->GetPendingQSOs();
  ASSERT_TRUE(waiting);
  EXPECT_THAT(*waiting, IsEmpty());
  auto done = app.outboxSvc->RetryOfflineSync();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 0);
  EXPECT_FALSE(app.outboxSvc->queueOffline(Error{"connection refused", ErrorKind::ConnLost}, contact("F4XYZ"), "db1:3306/club"));
}

}  // namespace
}  // namespace karvex::app
