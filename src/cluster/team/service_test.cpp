// Team chat and live on-air status between operators of one shared logbook:
// two services on a database of their own on the MariaDB server of the test
// run, each with its own station profile and a clock the test moves.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"
#include "core/profile/profile.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/tasks/tasks.h"
#include "cluster/team/service.h"
#include "testsupport/log_lines.h"
#include "testsupport/tcp_proxy.h"
#include "testsupport/testsupport.h"

namespace karvex::team {
namespace {

using karvex::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// ManualClock: the team clock of one station, moved by the test.
class ManualClock {
 public:
  // Locked because the service's timer thread reads the clock while the test moves it.
  Clock::time_point now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  std::mutex mu_;
  // Starts on a whole second and then moves through advance alone, so ages depend on the test's
  // steps and not on how long it runs.
  Clock::time_point t_ = std::chrono::floor<std::chrono::seconds>(Clock::now());
};

// Events: the page events of one station, from any thread.
class Events {
 public:
  void add(const std::string& name, const Json& payload) {
    std::lock_guard lock(mu_);
    all_.emplace_back(name, payload);
  }
  // Gives copies, so a test can walk the list while another thread adds events.
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (auto& [n, p] : all_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  // Takes no lock itself: payloads does, and locking the same mutex twice would hang.
  std::size_t count(const std::string& name) { return payloads(name).size(); }
  void clear() {
    std::lock_guard lock(mu_);
    all_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> all_;
};

using karvex::testing::WaitUntil;

// Station: one operator's service over the logbook it is given, its
// settings database with one active profile, its page events, its log
// lines and its operation table.
struct Station {
  TempDir tmp;
  ManualClock clock;
  Events events;
  karvex::testing::LogLines log;
  std::shared_ptr<db::DB> settingsDb;
  std::shared_ptr<profile::Repo> profiles;
  // Guards logbook, which use replaces while the service's own threads may be reading it through
  // deps.logbook.
  std::mutex logbookMu;
  Service::Logbook logbook;
  tasks::TaskPool tasks;
  std::unique_ptr<Service> team;
  bridge::OperationTable table;

  // Builds the settings database first, then the callbacks, then the service. No rig callback is
  // set, so published values come from ReportLiveActivity.
  Station(const std::string& callsign, const std::string& op) {
    auto opened = db::Open((tmp / "settings.db").string());
    EXPECT_TRUE(opened) << opened.error().text;
    settingsDb = *opened;
    profiles = std::make_shared<profile::Repo>(settingsDb);
    profile::Profile p;
    p.name = "Club";
    p.callsign = callsign;
    p.operator_call = op;
    // Save comes first because the id that SetActive is given has not been set in this code.
    EXPECT_TRUE(profiles->Save(p));
    EXPECT_TRUE(profiles->SetActive(p.id));
    Service::Deps deps;
    // The callbacks capture this station, so it must stay where it was built; its mutex members
    // already rule out copying and moving.
    deps.logbook = [this] {
      std::lock_guard lock(logbookMu);
      return logbook;
    };
    deps.activeProfile = [this] { return profiles->Active(); };
    deps.emit = [this](const std::string& name, const Json& payload) { events.add(name, payload); };
    deps.log = [this](const std::string& line) { log.Add(line); };
    // Goes through the pool, so a test can wait with tasks.Drain() for the publish that
    // noteLiveQSO starts.
    deps.spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); };
    deps.now = [this] { return clock.now(); };
    deps.version = "0.22.6";
    team = std::make_unique<Service>(std::move(deps));
    team->RegisterOperations(table);
  }
  ~Station() {
    // The order matters: queued work uses the service, so it is finished first; destroying the
    // service then joins its timer thread, and only after that is the settings database, which
    // activeProfile reads, closed.
    tasks.Drain();
    team.reset();
    settingsDb->Close();
  }
  // Replaces the handle and the store in one step, so a reader does not get one logbook's handle
  // with another's store.
  void use(std::shared_ptr<db::DB> handle) {
    std::lock_guard lock(logbookMu);
    logbook = {handle, std::make_shared<qso::Repo>(handle)};
  }
  std::shared_ptr<qso::Repo> repo() {
    std::lock_guard lock(logbookMu);
    return logbook.repo;
  }

  // call expects success and gives the result (null on failure).
  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // callError gives the error text, "<no error>" when the call succeeded.
  std::string callError(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
};

// TeamLogbook: a database of the test's own on the server and two
// operators, DL1ABC (operator DL1XYZ) and F4AAA, both on it.
class TeamLogbook : public ::testing::Test {
 protected:
  // The fixture's members exist before SetUp runs, so both stations have opened their settings
  // databases before the dialect changes here. TearDown sets it back for the tests that follow.
  void SetUp() override {
    server_ = db::testing::TestServer();
    KARVEX_REQUIRE_PEER(server_.has_value(), "MariaDB server (KARVEX_TEST_MYSQL)");
    db::SetDialect("mysql");
    logbook_ = openDatabase(database_);
    a.use(logbook_);
    b.use(logbook_);
  }
  void TearDown() override { db::SetDialect("sqlite"); }

  // The caller passes the slot that keeps the test database object alive after the return. If
  // opening fails, the test is marked as failed and the handle is null.
  std::shared_ptr<db::DB> openDatabase(std::unique_ptr<db::testing::TestDatabase>& slot) {
    slot = std::make_unique<db::testing::TestDatabase>(*server_);
    auto opened = db::OpenMySQL(slot->config());
    EXPECT_TRUE(opened) << opened.error().text;
    return opened.value_or(nullptr);
  }

  // The assertion leaves this helper only; the calling test is marked as failed but goes on.
  void exec(const std::string& sql, const db::Args& args = {}) {
    auto r = logbook_->Exec(sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // A failed query gives -1, which none of the expected counts equals.
  std::int64_t count(const std::string& sql, const db::Args& args = {}) {
    auto row = logbook_->QueryRow(sql, args);
    EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().text);
    return row ? row->Int(0) : -1;
  }
  std::string serverSecond() {
    auto row = logbook_->QueryRow("SELECT CAST(UTC_TIMESTAMP() AS CHAR)");
    return row ? row->Text(0) : "";
  }
  // withinOneSecond runs a check whose rows are aged by the server's clock
  // until the server's second did not change during it: a row written 119 s
  // ago is 120 s old once the next second begins.
  template <class F>
  void withinOneSecond(F check) {
    // The check does its work and returns its expectations as a function, which is called only if
    // the second held. Since the check may run up to ten times, it has to clear its own rows at
    // the start.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string before = serverSecond();
      auto outcome = check();
      if (serverSecond() == before) {
        outcome();
        return;
      }
    }
    FAIL() << "the server's second changed during every attempt";
  }

  std::optional<db::MySQLConfig> server_;
  // Declared before the handle and the stations, so it is destroyed after them; members go in
  // reverse order.
  std::unique_ptr<db::testing::TestDatabase> database_;
  std::shared_ptr<db::DB> logbook_;
  // Lower case and blanks are deliberate, so the tests see the normalised DL1ABC and DL1XYZ; the
  // other station's blank operator exercises the fallback to the callsign.
  Station a{"dl1abc", " dl1xyz "};
  Station b{"F4AAA", ""};
};

// ---- Chat. -------------------------------------------------------------------------------------

TEST(TeamOnLocalLogbook, ChatAndLiveStatusStayQuiet) {
  Station s("DL1ABC", "");
  auto opened = db::Open((s.tmp / "logbook.db").string());
  ASSERT_TRUE(opened);
  s.use(*opened);
  EXPECT_EQ(s.call("ChatAvailable"), false);
  EXPECT_EQ(s.callError("SendChatMessage", {"hello"}), "chat is only available on a shared MySQL logbook");
  EXPECT_EQ(s.call("GetChatHistory", {80}), Json::array());
  EXPECT_EQ(s.call("GetOnlineOperators"), Json::array());
  EXPECT_EQ(s.call("GetLiveStations"), Json::array());

  // Discards what earlier calls logged, so the check below sees the lines of the four steps that
  // follow.
  s.log.Take();
  s.team->noteLiveQSO();
  s.team->publishLiveStatus();
  s.team->chatTick();
  // Waits for any background publish before counting events, so that a late one would not be
  // missed.
  s.tasks.Drain();
  EXPECT_EQ(s.events.count("livestatus:updated"), 0u);
  EXPECT_THAT(s.log.Lines(), IsEmpty());
  // Quiet also means that no tables appear: the availability check comes before the table
  // statements.
  auto tables = (*opened)->QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('live_status','chat_messages')");
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->Int(0), 0);
  (*opened)->Close();
}

TEST_F(TeamLogbook, SendingTrimsCutsAndChecksTheText) {
  // 500 bytes over the limit; since each character is one byte, the cut lands exactly at 1,000.
  const std::string ascii1500(1500, 'x');
  // 1,001 bytes in all. The limit falls between the two bytes of the last character, so the whole
  // character has to go.
  const std::string cutBeforeE = std::string(999, 'y') + "\xC3\xA9";  // 999 bytes, then "é"
  struct Case {
    std::string name;
    std::string text;
    std::string stored;  // "" : nothing stored
    std::string error;   // "" : success
  } cases[] = {
      {"blanks", " \t\n ", "", ""},
      {"trimmed", "  73 de DL1XYZ  ", "73 de DL1XYZ", ""},
      {"1,500 ASCII bytes", ascii1500, std::string(1000, 'x'), ""},
      {"a character across the cut", cutBeforeE, std::string(999, 'y'), ""},
      {"not UTF-8", "caf\xE9 ok", "", "chat message is not valid UTF-8"},
  };
  // A case ends at the first form that applies: an error, an empty record, or a stored message
  // that is read back from the table by its id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = a.team->SendChatMessage(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().text;
    if (c.stored.empty()) {
      // Compared as JSON, the form the page receives, so all the serialised fields take part.
      EXPECT_EQ(Json(*sent), Json(ChatMessage{}));
      continue;
    }
    EXPECT_EQ(sent->Message, c.stored);
    EXPECT_EQ(sent->Operator, "DL1XYZ");
    EXPECT_EQ(sent->Station, "DL1ABC");
    EXPECT_GT(sent->ID, 0);
    EXPECT_THAT(sent->CreatedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    auto row = logbook_->QueryRow("SELECT message, operator, station FROM chat_messages WHERE id = ?", {sent->ID});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Text(0), c.stored);
  }
  // Blanks and the broken text never reached the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 3);
}

// Both fields are blank after trimming, so neither can stand in for the other.
TEST_F(TeamLogbook, WithoutCallsignOrOperatorNothingIsSentAndNoPresenceWritten) {
  Station nobody("", "  ");
  nobody.use(logbook_);
  EXPECT_EQ(nobody.callError("SendChatMessage", {"hi"}), "set your callsign/operator in Settings → Station first");
  // This pass still creates the tables, which is why the count below can run and find 0 rows.
  nobody.team->chatTick();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_presence"), 0);
  a.team->chatTick();  // the one with a call does write
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_presence WHERE operator = 'DL1XYZ' AND station = 'DL1ABC'"), 1);
}

TEST_F(TeamLogbook, HistoryGivesTheNewestOldestFirstWithinItsLimit) {
  // The rows are inserted directly, so the tables have to exist before any operation has created
  // them.
  ASSERT_TRUE(a.team->ensureChatTables(*logbook_));
  std::string values;
  // 520 rows are more than the largest allowed limit, so an answer of 500 shows the limit and not
  // the size of the table.
  for (int i = 1; i <= 520; ++i) values += fmt::format("{}('OP', 'ST', 'm{}', UTC_TIMESTAMP())", i > 1 ? "," : "", i);
  exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES " + values);
  struct Case {
    std::int64_t asked;
    std::size_t size;
  } cases[] = {{0, 80}, {-1, 80}, {501, 80}, {500, 500}, {1, 1}, {80, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Json got = a.call("GetChatHistory", {c.asked});
    ASSERT_EQ(got.size(), c.size);
    EXPECT_EQ(got.back()["message"], "m520");
    // The last of 520 is m520, so an answer of 80 starts at 521 - 80 = m441, one of 500 at m21,
    // and one of 1 at m520 itself.
    EXPECT_EQ(got.front()["message"], fmt::format("m{}", 521 - c.size));
  }
}

TEST_F(TeamLogbook, PresenceCountsForLessThan120Seconds) {
  ASSERT_TRUE(a.team->ensureChatTables(*logbook_));
  withinOneSecond([&] {
    // Clears the rows of an earlier attempt; operator is the primary key, so inserting the same
    // calls again would fail.
    exec("DELETE FROM chat_presence");
    exec("INSERT INTO chat_presence VALUES ('K1OLD', 'K1OLD', UTC_TIMESTAMP() - INTERVAL 120 SECOND)");
    exec("INSERT INTO chat_presence VALUES ('K1NEW', 'W1AW', UTC_TIMESTAMP() - INTERVAL 119 SECOND)");
    exec("INSERT INTO chat_presence VALUES ('A1ZZZ', 'A1ZZZ', UTC_TIMESTAMP())");
    Json online = a.call("GetOnlineOperators");
    // The result is captured by value, because the expectations run after this function has
    // returned.
    return [online] {
      // K1OLD at exactly 120 s is missing. The order is by operator, so A1ZZZ comes first although
      // it was inserted last.
      EXPECT_EQ(online, (Json{{{"operator", "A1ZZZ"}, {"station", "A1ZZZ"}, {"ago_secs", 0}},
                              {{"operator", "K1NEW"}, {"station", "W1AW"}, {"ago_secs", 119}}}));
    };
  });
}

TEST_F(TeamLogbook, EachOperatorReceivesEveryNewMessageOnce) {
  // Created by hand so that a message is there before the first pass; the service's IF NOT EXISTS
  // then leaves the table as it is.
  exec("CREATE TABLE chat_messages (id BIGINT AUTO_INCREMENT PRIMARY KEY, operator VARCHAR(32), "
       "station VARCHAR(32), message TEXT, created_at DATETIME)");
  exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES ('X', 'X', 'before', "
       "UTC_TIMESTAMP())");
  a.team->chatTick();  // both learn where the messages stand; nothing old is news
  b.team->chatTick();
  // The markup must arrive unchanged: the service stores and sends the text as it was given.
  ASSERT_TRUE(a.team->SendChatMessage("<b>from a</b>"));
  ASSERT_TRUE(b.team->SendChatMessage("from b"));
  // The first round delivers both messages; the second would show a repeat if the position were
  // not moved on.
  for (int round = 0; round < 2; ++round) {
    a.team->chatTick();
    b.team->chatTick();
  }
  for (Station* s : {&a, &b}) {
    std::vector<std::string> seen;
    for (const Json& m : s->events.payloads("chat:message")) seen.push_back(m["message"]);
    // Both stations see both messages, so the sender's own comes back as an event too.
    EXPECT_THAT(seen, ElementsAre("<b>from a</b>", "from b"));
  }
  EXPECT_EQ(b.events.payloads("chat:message")[0]["operator"], "DL1XYZ");
  // Both wrote their presence on the first pass.
  EXPECT_EQ(b.call("GetOnlineOperators").size(), 2u);
}

TEST_F(TeamLogbook, PurgeRemovesMessagesOlderThanSevenDaysHourly) {
  ASSERT_TRUE(a.team->ensureChatTables(*logbook_));
  // One row is a minute past the seven days and the other a day short of them, so the time the
  // test takes does not change the outcome.
  exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES "
       "('X', 'X', 'old', UTC_TIMESTAMP() - INTERVAL 7 DAY - INTERVAL 1 MINUTE), "
       "('X', 'X', 'recent', UTC_TIMESTAMP() - INTERVAL 6 DAY)");
  // A pass that only learns the position returns before the purge, so it takes two passes to get
  // there.
  a.team->chatTick();  // reads the newest id
  a.team->chatTick();  // first pass to reach the purge
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE message = 'old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE message = 'recent'"), 1);

  // The next purge waits for the hour.
  exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES "
       "('X', 'X', 'old2', UTC_TIMESTAMP() - INTERVAL 8 DAY)");
  // The first purge happened at this clock's start. At 59 minutes the next is not due; one minute
  // later it is exactly an hour and runs.
  a.clock.advance(59min);
  a.team->chatTick();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE message = 'old2'"), 1);
  a.clock.advance(1min);
  a.team->chatTick();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE message = 'old2'"), 0);
}

TEST_F(TeamLogbook, PresenceIsWrittenEvery20Seconds) {
  a.team->chatTick();
  // Makes the row old on the server, so that a fresh write shows up as a recent time. The
  // station's clock sets the pace, while the row's time comes from the server.
  exec("UPDATE chat_presence SET updated_at = UTC_TIMESTAMP() - INTERVAL 1 HOUR");
  a.clock.advance(19s);
  a.team->chatTick();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_presence WHERE updated_at > UTC_TIMESTAMP() - INTERVAL 1 MINUTE"), 0);
  // 19 s and then 1 s make the full 20 s, which is the first moment at which a write is due.
  a.clock.advance(1s);
  a.team->chatTick();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_presence WHERE updated_at > UTC_TIMESTAMP() - INTERVAL 1 MINUTE"), 1);
}

TEST_F(TeamLogbook, AfterASwitchOfLogbookOnlyNewerMessagesAreEmitted) {
  // Learns position 0 on the first, empty logbook. If that were kept after the switch, both
  // history rows would have higher ids and be sent as news.
  a.team->chatTick();
  std::unique_ptr<db::testing::TestDatabase> otherDb;
  auto other = openDatabase(otherDb);
  ASSERT_TRUE(a.team->ensureChatTables(*other));
  ASSERT_TRUE(other->Exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES "
                          "('X', 'X', 'history 1', UTC_TIMESTAMP()), ('X', 'X', 'history 2', UTC_TIMESTAMP())"));
  a.use(other);
  // The first pass on the new logbook learns its newest id, the second looks for anything after it
  // and finds nothing.
  a.team->chatTick();
  a.team->chatTick();
  EXPECT_THAT(a.events.payloads("chat:message"), IsEmpty());
  ASSERT_TRUE(other->Exec("INSERT INTO chat_messages (operator, station, message, created_at) VALUES "
                          "('X', 'X', 'news', UTC_TIMESTAMP())"));
  a.team->chatTick();
  auto seen = a.events.payloads("chat:message");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["message"], "news");
  other->Close();
}

TEST_F(TeamLogbook, ADroppedLinkGivesErrorsAndLogLinesOnly) {
  // A's logbook goes through a loopback proxy that the test cuts.
  karvex::testing::TcpProxy proxy(server_->host, static_cast<std::uint16_t>(server_->port));
  db::MySQLConfig viaProxy = database_->config();
  viaProxy.host = "127.0.0.1";
  viaProxy.port = proxy.port();
  auto linked = db::ConnectMySQL(viaProxy);
  ASSERT_TRUE(linked) << linked.error().text;
  a.use(*linked);
  a.team->chatTick();
  // Publishes once while the link holds, so the table is known for this handle. After the cut,
  // publishLiveStatus then goes straight to the INSERT, whose log line is checked below.
  a.team->noteLiveQSO();
  a.tasks.Drain();
  ASSERT_TRUE(a.team->SendChatMessage("while the link holds"));

  proxy.Refuse();
  proxy.ResetAll();
  a.log.Take();
  // The handle is still open and of the MySQL kind, so the availability check passes and the error
  // comes from the first statement that is sent.
  auto sent = a.team->SendChatMessage("after the cut");
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().text, Not(IsEmpty()));
  EXPECT_FALSE(a.team->GetChatHistory(80));
  a.team->chatTick();  // costs only the tick
  // One second later the contact is still inside the 300 s window, so the publish takes the INSERT
  // path and not the DELETE.
  a.clock.advance(1s);
  a.team->publishLiveStatus();
  EXPECT_EQ(a.call("GetLiveStations"), Json::array());
  auto lines = a.log.Lines();
  // Either line is enough: the failed publish and the failed list both report that the server
  // cannot be reached.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("livestatus: INSERT failed: ") || l.starts_with("livestatus: list failed: ");
  })) << ::testing::PrintToString(lines);

  // Back on the air once the link returns.
  proxy.Forward();
  // Tried repeatedly, because the link may need a moment before a statement gets through again.
  ASSERT_TRUE(WaitUntil([&] { return a.team->SendChatMessage("back again").has_value(); }));
  (*linked)->Close();
}

// ---- Live status. -----------------------------------------------------------------------------------

struct LiveRow {
  std::string station, band, mode, version;
  std::int64_t freq = 0, online = 0;
};

class LiveStatusTest : public TeamLogbook {
 protected:
  // Gives nothing both for a missing row and for a failed query, such as one on a table that does
  // not exist yet.
  std::optional<LiveRow> row(const std::string& op) {
    auto r = logbook_->QueryRow(
        "SELECT station, freq_hz, band, mode, online, version FROM live_status WHERE operator = ?", {op});
    if (!r) return std::nullopt;
    // The fields are filled in their declared order, texts first, which differs from the SELECT:
    // column 1 is the frequency and column 4 the online flag.
    return LiveRow{r->Text(0), r->Text(2), r->Text(3), r->Text(5), r->Int(1), r->Int(4)};
  }
};

TEST_F(LiveStatusTest, APublishAfterAContactWritesThePagesValuesUpperCased) {
  // This sets a deadline 1.5 s ahead on a clock that does not move here, so the delayed publish
  // stays pending. The event awaited below comes from noteLiveQSO.
  a.team->ReportLiveActivity(14074000, " 20m ", "ft8");
  a.team->noteLiveQSO();  // publishes in the background
  ASSERT_TRUE(WaitUntil([&] { return a.events.count("livestatus:updated") >= 1; }));
  a.tasks.Drain();
  auto r = row("DL1XYZ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->station, "DL1ABC");
  EXPECT_EQ(r->freq, 14074000);
  EXPECT_EQ(r->band, "20M");
  EXPECT_EQ(r->mode, "FT8");
  EXPECT_EQ(r->online, 1);
  EXPECT_EQ(r->version, "0.22.6");
  // Read through the other station, which shows that the row is shared and not a local answer.
  Json listed = b.call("GetLiveStations");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["operator"], "DL1XYZ");
  EXPECT_EQ(listed[0]["online"], true);
}

TEST_F(LiveStatusTest, TheRowStaysFor299SecondsAndGoesAt300) {
  a.team->noteLiveQSO();
  a.tasks.Drain();
  // The contact was noted at the clock's start: at 299 s the publish refreshes the row, and one
  // second later it removes it.
  a.clock.advance(299s);
  a.team->publishLiveStatus();
  EXPECT_TRUE(row("DL1XYZ"));
  // Drops the events of the first two publishes, so the count below belongs to the removal.
  a.events.clear();
  a.clock.advance(1s);
  a.team->publishLiveStatus();
  EXPECT_FALSE(row("DL1XYZ"));
  EXPECT_EQ(a.events.count("livestatus:updated"), 1u);
}

TEST_F(LiveStatusTest, ABurstOfReportsPublishesOnceAfterTheLast) {
  // Puts the operator on the air first; without a recent contact the publish would remove the row
  // that is checked below.
  a.team->noteLiveQSO();
  a.tasks.Drain();
  a.events.clear();
  // With this report at 0 s the deadline is 1.5 s. The second at 1 s moves it to 2.5 s, the check
  // at 2.4 s finds nothing and the step to 2.5 s lets it go.
  a.team->ReportLiveActivity(7074000, "40m", "FT8");
  a.clock.advance(1s);
  a.team->ReportLiveActivity(7076000, "40m", "FT8");
  a.clock.advance(1400ms);  // 1.4 s after the second: nothing yet
  // Real time, enough for several of the timer's 50 ms looks at the clock, so a publish that came
  // too early would be seen.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.events.count("livestatus:updated"), 0u);
  a.clock.advance(100ms);
  ASSERT_TRUE(WaitUntil([&] { return a.events.count("livestatus:updated") == 1; }));
  EXPECT_EQ(row("DL1XYZ")->freq, 7076000);

  // The same values again and again are no change.
  for (int i = 0; i < 10; ++i) a.team->ReportLiveActivity(7076000, "40M", " ft8 ");
  a.clock.advance(10s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.events.count("livestatus:updated"), 1u);
}

TEST_F(LiveStatusTest, TheListHidesRowsOlderThan180Seconds) {
  ASSERT_TRUE(a.team->ensureLiveStatusTable());
  withinOneSecond([&] {
    exec("DELETE FROM live_status");
    // The rows cover both sides of the limit, an operator who is offline without a station, and a
    // row without a time.
    exec("INSERT INTO live_status (operator, station, online, updated_at) VALUES "
         "('K1OLD', 'K1OLD', 1, UTC_TIMESTAMP() - INTERVAL 181 SECOND), "
         "('K1EDGE', 'K1EDGE', 1, UTC_TIMESTAMP() - INTERVAL 180 SECOND), "
         "('A1OFF', NULL, 0, UTC_TIMESTAMP()), "
         "('W1ON', 'W1AW', 1, UTC_TIMESTAMP()), "
         "('N1NOW', 'N1NOW', 1, NULL)");
    Json listed = a.call("GetLiveStations");
    return [listed] {
      std::vector<std::string> ops;
      for (const Json& s : listed) ops.push_back(s["operator"]);
      // Online rows come first, by operator, then the offline one; K1OLD at 181 s is hidden, while
      // 180 s is still listed.
      EXPECT_THAT(ops, ElementsAre("K1EDGE", "N1NOW", "W1ON", "A1OFF"));
      EXPECT_EQ(listed[0]["age_sec"], 180);
      // N1NOW has no updated_at, so there is no age to judge it by and it is reported as 0.
      EXPECT_EQ(listed[1]["age_sec"], 0);
      // The columns left NULL arrive as empty texts and zeros, so the page gets the same fields
      // for each station.
      EXPECT_EQ(listed[3], (Json{{"operator", "A1OFF"}, {"station", ""}, {"freq_hz", 0}, {"band", ""}, {"mode", ""},
                                 {"online", false}, {"version", ""}, {"age_sec", 0}}));
    };
  });
}

TEST_F(LiveStatusTest, LastQSOAgeCountsWholeSecondsFromTheLogbook) {
  EXPECT_EQ(a.call("LiveLastQSOAgeSec"), -1);
  // A contact by the same operator logged at another station counts.
  qso::QSO q;
  q.callsign = "K1ABC";
  q.band = "20m";
  q.mode = "CW";
  q.operator_ = "DL1XYZ";
  // 12.9 s before the clock's time, so 12 shows that the fraction is dropped and not rounded up to
  // 13.
  q.qso_date = std::chrono::time_point_cast<std::chrono::microseconds>(a.clock.now() - 12900ms);
  // Stored through the other station's store on the same database; what counts is the operator on
  // the contact.
  ASSERT_TRUE(b.repo()->Add(q));
  EXPECT_EQ(a.call("LiveLastQSOAgeSec"), 12);
  EXPECT_EQ(b.call("LiveLastQSOAgeSec"), -1);  // F4AAA has none
  a.team->noteLiveQSO();
  // The contact just noted is later than the stored one and wins.
  EXPECT_EQ(a.call("LiveLastQSOAgeSec"), 0);
}

TEST_F(LiveStatusTest, SeedingTakesTheOperatorsLastContact) {
  qso::QSO q;
  q.callsign = "K1ABC";
  // Lower case here while the service asks for DL1XYZ, so the contact has to be found regardless
  // of case.
  q.operator_ = "dl1xyz";
  // 100 s is well inside the 300 s window, so the publish writes a row without noteLiveQSO having
  // been called.
  q.qso_date = std::chrono::time_point_cast<std::chrono::microseconds>(a.clock.now() - 100s);
  ASSERT_TRUE(a.repo()->Add(q));
  a.team->seedLiveLastQSO();
  a.team->publishLiveStatus();
  EXPECT_TRUE(row("DL1XYZ"));
}

TEST_F(LiveStatusTest, TableStatementsLogOnlyRealFailures) {
  // An older table without the three later columns gets them, silently.
  exec("CREATE TABLE live_status (operator VARCHAR(32) PRIMARY KEY, station VARCHAR(32), freq_hz BIGINT, "
       "band VARCHAR(16), mode VARCHAR(16), updated_at DATETIME)");
  // The lines are discarded once, before the first run, so the check at the end covers both the
  // run that adds the columns and the run that finds them.
  a.log.Take();
  ASSERT_TRUE(a.team->ensureLiveStatusTableDDL(*logbook_));
  // Limited to the current database, since the server may hold a table of the same name in another
  // one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                  "table_name = 'live_status' AND column_name IN ('online', 'version', 'last_qso_at')"),
            3);
  // On a current table each ALTER fails as a duplicate column: no line.
  ASSERT_TRUE(a.team->ensureLiveStatusTableDDL(*logbook_));
  EXPECT_THAT(a.log.Lines(), IsEmpty());
}

TEST_F(LiveStatusTest, WithoutOperatorEachPublishIsLogged) {
  Station nobody("", "");
  nobody.use(logbook_);
  nobody.team->noteLiveQSO();
  // Lets the background publish write its own line first, so that it can be discarded and two
  // lines remain for the two direct calls.
  nobody.tasks.Drain();
  nobody.log.Take();
  nobody.team->publishLiveStatus();
  nobody.team->publishLiveStatus();
  const std::string line = "livestatus: nothing published — no operator/callsign set (Settings → Station)";
  EXPECT_THAT(nobody.log.Lines(), ElementsAre(line, line));
  // The operator is checked before the table statements, so a station without one does not even
  // create the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                  "table_name = 'live_status'"),
            0);
}

}  // namespace
}  // namespace karvex::team
