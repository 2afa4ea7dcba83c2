// Team chat on a shared logbook: two tables in the logbook's MySQL database,
// the page operations over them and the loop that writes this station's
// presence, brings new messages to the page and purges old ones. Every
// station on the logbook runs the same loop, so each sees every message once.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "logbook/qso/qso.h"
#include "cluster/team/service.h"

namespace karvex::team {

namespace {

using std::chrono::system_clock;

// SendChatMessage returns both texts as errors and the tests compare them word for word, so a
// change here has to be made there too.
constexpr const char* kNotAvailable = "chat is only available on a shared MySQL logbook";
constexpr const char* kNoIdentity = "set your callsign/operator in Settings → Station first";
// With a write every 20 s, an operator can miss the five writes at 20, 40, 60, 80 and 100 s and
// still be listed; at 120 s the entry drops out.
constexpr std::int64_t kOnlineSecs = 120;
constexpr std::int64_t kKeepDays = 7;
constexpr auto kPresenceEvery = std::chrono::seconds(20);
constexpr auto kPurgeEvery = std::chrono::hours(1);

// The column order is a contract with readMessage, which reads by index: 0 is the id, 4 the time.
// Callers append their own WHERE, ORDER BY or LIMIT.
constexpr const char* kSelectMessages = "SELECT id, operator, station, message, created_at FROM chat_messages";

// FormatSecond writes an instant as RFC 3339 UTC to the whole second.
std::string FormatSecond(system_clock::time_point t) {
  // Rounds down, so 12:00:00.9 is written as 12:00:00 and no fraction reaches the page.
  return qso::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

// readMessage reads a row of kSelectMessages; the server's DATETIME is UTC.
Result<ChatMessage> readMessage(const db::Row& row) {
  // A row without an id is refused because chatTick uses the id as its mark of what has been
  // delivered.
  if (row.size() < 5 || row.IsNull(0)) return Fail("chat: unreadable message row");
  ChatMessage m;
  m.ID = row.Int(0);
  m.Operator = row.Text(1);
  m.Station = row.Text(2);
  m.Message = row.Text(3);
  qso::Time at = qso::parseTimeLoose(row.Text(4));
  m.CreatedAt = qso::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(at));
  return m;
}

}  // namespace

// With callsign "dl1abc" and operator " dl1xyz " this gives DL1XYZ at DL1ABC; with a blank
// operator the callsign stands for both. The reverse does not hold: an operator without a callsign
// leaves the station empty.
Identity IdentityOf(const profile::Profile& active) {
  Identity id;
  id.station = ToUpperASCII(TrimSpace(active.callsign));
  id.op = ToUpperASCII(TrimSpace(active.operator_call));
  if (id.op.empty()) id.op = id.station;
  return id;
}

Service::Service(Deps deps) : deps_(std::move(deps)) {}

Service::~Service() { Stop(); }

// Moves the thread out under the lock and lets the local jthread's destructor request the stop and
// join. A second call finds an empty thread and has nothing to join.
void Service::Stop() {
  // Declared outside the block so that it is destroyed after the lock is released. The loop must
  // take liveActMu_ again to leave its wait, so joining under the lock would hang.
  std::jthread timer;
  {
    std::lock_guard lock(liveActMu_);
    timer = std::move(liveTimer_);
  }
  // Joined here, outside the lock the loop takes.
}

system_clock::time_point Service::teamNow() const { return deps_.now ? deps_.now() : system_clock::now(); }

Service::Logbook Service::logbook() const { return deps_.logbook ? deps_.logbook() : Logbook{}; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Service::emit(const std::string& name, const nlohmann::json& payload) const {
  if (deps_.emit) deps_.emit(name, payload);
}

Identity Service::liveStatusOperator() {
  if (!deps_.activeProfile) return {};
  auto active = deps_.activeProfile();
  if (!active) return {};
  return IdentityOf(*active);
}

// Asks for the logbook afresh on each call, so a switch or a close shows at the next operation.
bool Service::ChatAvailable() {
  std::shared_ptr<db::DB> handle = logbook().handle;
  return handle && !handle->Closed() && handle->Backend() == "mysql";
}

// Runs before each use of the tables without remembering the result; IF NOT EXISTS makes the
// repeats harmless. The primary key on chat_presence.operator is what turns chatTick's insert into
// an update of the one row per operator.
Status Service::ensureChatTables(db::DB& handle) {
  for (const char* ddl :
       {"CREATE TABLE IF NOT EXISTS chat_messages (id BIGINT AUTO_INCREMENT PRIMARY KEY, operator VARCHAR(32), "
        "station VARCHAR(32), message TEXT, created_at DATETIME)",
        "CREATE TABLE IF NOT EXISTS chat_presence (operator VARCHAR(32) PRIMARY KEY, station VARCHAR(32), "
        "updated_at DATETIME)"}) {
    auto done = handle.Exec(ddl);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

// Checks go from cheap to costly: the text, the logbook, the identity, and then the server. A
// refused message therefore leaves the database untouched.
Result<ChatMessage> Service::SendChatMessage(const std::string& text) {
  // Trimmed before the cut, so leading blanks do not use up the limit. 999 ASCII bytes followed by
  // a two-byte character make 1,001 bytes and are cut to 999, not through the character.
  std::string message = CutUTF8(TrimSpace(text), kChatMaxBytes);
  if (message.empty()) return ChatMessage{};
  // Other stations show the text as it is stored; a broken one would reach
  // every one of them (and the server may refuse it half-way).
  if (!IsUTF8(message)) return Fail("chat message is not valid UTF-8");
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle) return Fail(kNotAvailable);
  Identity id = liveStatusOperator();
  if (id.op.empty()) return Fail(kNoIdentity);
  if (auto ok = ensureChatTables(*handle); !ok) return std::unexpected(ok.error());
  auto inserted = handle->Exec(
      "INSERT INTO chat_messages (operator, station, message, created_at) VALUES (?, ?, ?, UTC_TIMESTAMP())",
      {id.op, id.station, message});
  if (!inserted) return std::unexpected(inserted.error());
  // The time returned comes from this station's clock while the row holds the server's, so the two
  // can differ; the id is the one the server gave.
  return ChatMessage{inserted->last_insert_id, id.op, id.station, message, FormatSecond(teamNow())};
}

Result<std::vector<ChatMessage>> Service::GetChatHistory(std::int64_t n) {
  std::vector<ChatMessage> out;
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle) return out;
  if (auto ok = ensureChatTables(*handle); !ok) return std::unexpected(ok.error());
  // A value out of range falls back to 80 and is not clamped: 500 gives 500, but 501, 0 and -1
  // give 80.
  const std::int64_t limit = n >= 1 && n <= 500 ? n : 80;
  // Sorting downwards makes LIMIT keep the newest rows; the reverse below restores reading order.
  // With ids 1 to 520 and a limit of 80, rows 520 to 441 arrive and 441 to 520 are returned.
  auto st = handle->Query(std::string(kSelectMessages) + " ORDER BY id DESC LIMIT ?", {limit},
                          [&](const db::Row& row) -> Status {
                            auto m = readMessage(row);
                            if (!m) return std::unexpected(m.error());
                            out.push_back(std::move(*m));
                            return {};
                          });
  if (!st) return std::unexpected(st.error());
  std::reverse(out.begin(), out.end());
  return out;
}

// The server computes both the cut-off and the age from its own clock, so differing station clocks
// do not matter. An entry exactly 120 s old is left out.
Result<std::vector<ChatPresence>> Service::GetOnlineOperators() {
  std::vector<ChatPresence> out;
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle) return out;
  if (auto ok = ensureChatTables(*handle); !ok) return std::unexpected(ok.error());
  auto st = handle->Query(
      "SELECT operator, station, TIMESTAMPDIFF(SECOND, updated_at, UTC_TIMESTAMP()) AS ago FROM chat_presence "
      "WHERE updated_at > UTC_TIMESTAMP() - INTERVAL ? SECOND ORDER BY operator",
      {kOnlineSecs}, [&](const db::Row& row) -> Status {
        if (row.size() < 3) return Fail("chat: unreadable presence row");
        out.push_back(ChatPresence{row.Text(0), row.Text(1), row.Int(2)});
        return {};
      });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The first pass on a logbook writes presence and notes the newest id; later passes deliver what
// came after it, then purge when due. A failed statement is left to a later pass and is not
// reported to the caller.
void Service::chatTick() {
  ChatLoopState& s = chatLoop_;
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle) {
    // Forgetting the position means that a logbook coming back is treated as new, and what was
    // stored meanwhile is not announced.
    s.lastID = -1;
    s.handle.reset();
    return;
  }
  // A switch to another logbook starts again from that database's newest
  // message: the older ones are its history, not news.
  if (s.handle.lock() != handle) {
    s.lastID = -1;
    // Held weakly, so the loop does not keep an old database alive. An expired pointer locks to
    // null, which differs from the live handle and leads to the reset.
    s.handle = handle;
  }
  if (!ensureChatTables(*handle)) return;

  const auto now = teamNow();
  if (!s.lastPresence || now - *s.lastPresence >= kPresenceEvery) {
    // Set before the write, so a failed write, or a pass without an operator, waits the full 20 s
    // as well.
    s.lastPresence = now;
    Identity id = liveStatusOperator();
    if (!id.op.empty()) {
      (void)handle->Exec(
          "INSERT INTO chat_presence (operator, station, updated_at) VALUES (?, ?, UTC_TIMESTAMP()) "
          "ON DUPLICATE KEY UPDATE station=VALUES(station), updated_at=UTC_TIMESTAMP()",
          {id.op, id.station});
    }
  }

  if (s.lastID == -1) {
    // An empty table gives 0, so its first message counts as new. If the query fails, lastID stays
    // -1 and the next pass asks again.
    auto top = handle->QueryRow("SELECT COALESCE(MAX(id),0) FROM chat_messages");
    if (top) s.lastID = top->Int(0);
    return;
  }

  // Rows are gathered first and sent once the query has succeeded. A failed query sends nothing
  // and leaves lastID alone, so the next pass reads the same messages.
  std::vector<ChatMessage> fresh;
  auto st = handle->Query(std::string(kSelectMessages) + " WHERE id > ? ORDER BY id", {s.lastID},
                          [&](const db::Row& row) -> Status {
                            // An unreadable row is passed over here, whereas GetChatHistory hands
                            // the error back.
                            if (auto m = readMessage(row)) fresh.push_back(std::move(*m));
                            return {};
                          });
  if (!st) return;
  for (const ChatMessage& m : fresh) {
    s.lastID = std::max(s.lastID, m.ID);
    emit("chat:message", m);
  }

  // Placed after delivery, so this pass has read the new messages before it deletes old ones.
  if (!s.lastPurge || now - *s.lastPurge >= kPurgeEvery) {
    s.lastPurge = now;
    auto purged = handle->Exec("DELETE FROM chat_messages WHERE created_at < UTC_TIMESTAMP() - INTERVAL ? DAY",
                               {kKeepDays});
    if (!purged) log(fmt::format("chat: purge failed: {}", purged.error().text));
  }
}

}  // namespace karvex::team
