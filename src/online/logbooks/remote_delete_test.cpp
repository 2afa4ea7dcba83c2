/*
 * Exercises the remote deletes against a local HTTPS stub that plays both services. Services
 * starts the stub, points a client at it and gathers two sets of lines, the diagnostics and those
 * meant for the application log; the tests then compare the requests received and the lines
 * written. The first groups call the helpers and the two delete functions directly, the later ones
 * go through DeleteRemoteCopies, RemoteDeleter and DeleteJournal, and the last fixture reads the
 * switch from a temporary settings database. The diagnostic hook and the default client options
 * are shared by the whole process, so a test that sets them puts them back.
 */
#include "online/logbooks/remote_delete.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "online/logbooks/log.h"
#include "online/logbooks/settings.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

// Each value is distinct and easy to search for, so that expectSecretsOnlyInBodies can look for it
// in lines and addresses.
constexpr std::string_view kQRZKey = "QRZKEY-secret-1";
constexpr std::string_view kClublogPassword = "pw-secret-2";
constexpr std::string_view kClublogKey = "CLKEY-secret-3";

qso::Time At(year_month_day day, hours h, minutes m, seconds s) { return sys_days{day} + h + m + s; }

ServiceConfig ClublogAccount() {
  ServiceConfig c;
  c.email = " op@example.org ";
  c.password = std::string(kClublogPassword);
  c.callsign = " f4abc ";
  c.api_key = std::string(kClublogKey);
  return c;
}

// Every contact starts at 2024-03-07 09:05:00 UTC. An empty log id leaves extras unset, which is
// the case of a contact without a QRZ upload on record.
qso::QSO Contact(std::int64_t id, std::string call, std::string band, std::string qrzLogID = "") {
  qso::QSO q;
  q.id = id;
  q.callsign = std::move(call);
  q.band = std::move(band);
  q.qso_date = At(2024y / March / 7, 9h, 5min, 0s);
  if (!qrzLogID.empty()) q.extras = qso::Extras{{std::string(kQRZLogIDKey), qrzLogID}};
  return q;
}

// QRZ (/api) and Club Log (/delete.php) played by one HTTPS stub; the
// package's diagnostic lines and the application's lines are kept apart.
struct Services {
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;
  std::vector<std::string> diag;
  std::vector<std::string> lines;

  Services() {
    client = std::make_unique<Client>(options());
    // The hook holds this object's address, so the destructor has to clear it before diag goes
    // away.
    SetLogf([this](const std::string& line) { diag.push_back(line); });
    // Default answers for both services; a test that needs another outcome answers the same path
    // again before its call.
    stub.Answer("/api", StubAnswer::Ok("RESULT=OK&COUNT=1"));
    stub.Answer("/delete.php", StubAnswer::Ok("OK\n"));
  }
  ~Services() { SetLogf(nullptr); }

  ClientOptions options() const {
    ClientOptions o;
    // The client has to know the stub's certificate authority, or the HTTPS handshake would fail.
    o.caFile = stub.CaFile();
    // Only the base address is given; the code under test adds /api or /delete.php itself, so the
    // paths are checked too.
    o.endpoints.qrz = stub.Url("");
    o.endpoints.clublog = stub.Url("");
    o.clublogAppKey = "APPKEY-secret-4";
    return o;
  }
  void run(const ExternalServices& e, std::vector<qso::QSO> deleted) {
    DeleteRemoteCopies({}, client.get(), e, deleted, [this](const std::string& line) { lines.push_back(line); });
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : stub.Requests()) out.push_back(r.path);
    return out;
  }
  // No secret in any line, nor in any address.
  void expectSecretsOnlyInBodies() const {
    // Request bodies are left out of the search because that is where the secrets belong; the
    // target covers path and query.
    for (std::string_view secret : {kQRZKey, kClublogPassword, kClublogKey, std::string_view("APPKEY-secret-4")}) {
      for (const auto& l : lines) EXPECT_THAT(l, Not(HasSubstr(std::string(secret))));
      for (const auto& l : diag) EXPECT_THAT(l, Not(HasSubstr(std::string(secret))));
      for (const auto& r : stub.Requests()) EXPECT_THAT(r.target, Not(HasSubstr(std::string(secret))));
    }
  }
};

// Switch on and both accounts complete; the tests take away one part at a time from here.
ExternalServices BothServices() {
  ExternalServices e;
  e.delete_remote = true;
  e.qrz.api_key = std::string(kQRZKey);
  e.clublog = ClublogAccount();
  return e;
}

// ---- The band table and the time Club Log matches on.

TEST(ClublogDelete, BandIDs) {
  // Covers case and blanks ("20M", " 160m "), bands that exist but are not in the table ("33cm",
  // "630m"), and parts of a name: "20" and "m" must give none, as the match is on the whole name.
  struct Case {
    std::string band;
    std::optional<int> want;
  } cases[] = {
      {"20M", 20},        {" 160m ", 160},      {"70CM", 70},     {"13cm", 13},  {"23cm", 23},
      {"2m", 2},          {"4m", 4},            {"6m", 6},        {"60m", 60},   {"1.25m", std::nullopt},
      {"2190m", std::nullopt}, {"630m", std::nullopt}, {"33cm", std::nullopt}, {"", std::nullopt},
      {"20", std::nullopt},    {"m", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(clublogBandID(tc.band), tc.want) << '"' << tc.band << '"';
}

// The zone the program runs in must not move the time Club Log is asked to
// match: the form carries the UTC instant whatever TZ says.
class InZone {
 public:
  // The old value is copied into a string, because the pointer from getenv may no longer hold once
  // setenv has changed the variable. tzset makes the C library take up the new zone.
  explicit InZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was not set before is removed again rather than left empty, so later tests see
  // the environment they started with.
  ~InZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ClublogDelete, DateTimeIsUTCWhateverTheZone) {
  // The rows sit on edges: 999 ms past 23:59:59 on 29 February must not round into March, midnight
  // must keep its own day, and year 999 must be padded to "0999".
  struct Case {
    qso::Time t;
    std::string want;
  } cases[] = {
      {At(2024y / March / 7, 9h, 5min, 0s), "2024-03-07 09:05:00"},
      {At(2024y / January / 31, 23h, 59min, 59s), "2024-01-31 23:59:59"},
      {At(2024y / February / 29, 23h, 59min, 59s) + milliseconds(999), "2024-02-29 23:59:59"},
      {At(2023y / December / 31, 0h, 0min, 0s), "2023-12-31 00:00:00"},
      {At(999y / June / 1, 1h, 2min, 3s), "0999-06-01 01:02:03"},
  };
  // The zones lie on both sides of UTC, one with a half-hour offset, so a slip into local time
  // would show in the hour, the minutes or the date.
  for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles", "Asia/Kolkata", "EST5EDT"}) {
    InZone zone(tz);
    for (const auto& tc : cases) EXPECT_EQ(clublogDateTime(tc.t), tc.want) << "TZ=" << tz;

    Services s;
    // Uses 31 January 23:59:59, where a local time would be plain to see: in Kiritimati, 14 hours
    // ahead, it is already 1 February 13:59:59.
    auto done = DeleteClublog({}, s.client.get(), ClublogAccount(), "w1aw", cases[1].t, "20M");
    ASSERT_TRUE(done) << done.error().text;
    ASSERT_EQ(s.stub.Requests().size(), 1u);
    EXPECT_EQ(s.stub.Requests()[0].Field("datetime"), "2024-01-31 23:59:59") << "TZ=" << tz;
  }
}

// ---- The shared form poster.

TEST(PostForm, SendsAFormAndTakesOnlyStatus200) {
  Services s;
  s.stub.Answer("/ok", StubAnswer::Ok("  done \n"));
  s.stub.Answer("/broken", StubAnswer::Status(500, "  oops \n"));
  s.stub.Answer("/missing", StubAnswer::Status(404, ""));
  s.stub.Answer("/moved", StubAnswer::Status(204, ""));

  // The fields are given as b, a and expected as "a=1&b=x+y": the body is ordered by name and a
  // blank is sent as a plus sign.
  auto ok = postForm({}, s.client.get(), s.stub.Url("/ok"), {{"b", "x y"}, {"a", "1"}}, seconds(20));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(*ok, "  done \n") << "the reply as read, untrimmed";
  auto req = s.stub.Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.Header("user-agent"), kUserAgent);
  EXPECT_EQ(req.body, "a=1&b=x+y");

  struct Case {
    // 204 is a success in HTTP, yet it fails here, since postForm takes 200 alone. An empty reply
    // leaves the message ending in "http 404: ".
    std::string path, want;
  } failures[] = {
      {"/broken", "http 500: oops"},
      {"/missing", "http 404: "},
      {"/moved", "http 204: "},
  };
  for (const auto& tc : failures) {
    auto got = postForm({}, s.client.get(), s.stub.Url(tc.path), {}, seconds(20));
    ASSERT_FALSE(got) << tc.path;
    EXPECT_EQ(got.error().text, tc.want);
  }
}

TEST(PostForm, ReadsAtMost64KiB) {
  Services s;
  // The reply is 200 KiB, well over the limit. Going past it is not an error: the call succeeds
  // with the first 64 * 1024 = 65536 bytes.
  s.stub.Answer("/big", StubAnswer::Ok(std::string(200 * 1024, 'x')));
  auto got = postForm({}, s.client.get(), s.stub.Url("/big"), {}, seconds(20));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->size(), 65536u);
}

TEST(PostForm, WithoutAClientItMakesOneWithTheTimeOutGiven) {
  Services s;
  // With a null client postForm makes its own from the default options, so these have to name the
  // stub's certificate authority.
  SetDefaultClientOptions(s.options());
  s.stub.Answer("/slow", StubAnswer::Slow(seconds(3)));
  // The answer comes after 3 s: only the time-out given makes it fail.
  auto got = postForm({}, nullptr, s.stub.Url("/slow"), {}, milliseconds(300));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, ::testing::StartsWith("request failed: "));

  // The same 3 s answer now fits into 10 s, which shows that the failure above came from the
  // time-out and not from the stub.
  auto ok = postForm({}, nullptr, s.stub.Url("/slow"), {}, seconds(10));
  EXPECT_TRUE(ok) << ok.error().text;
  // The defaults outlive this test, and the next ones must not inherit the address of a stub that
  // is gone.
  SetDefaultClientOptions({});
}

TEST(PostForm, TransportFailure) {
  ClientOptions o;
  o.endpoints = PublicEndpoints();
  Client c(o);
  // A port nothing listens on: the stub is made and gone.
  std::string url;
  {
    HttpStub gone(HttpStub::Scheme::Http);
    url = gone.Url("/x");
  }
  // A refused connection must read "request failed", not "build request": the request itself was
  // well formed.
  auto got = postForm({}, &c, url, {}, seconds(5));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, ::testing::StartsWith("request failed: "));
}

// ---- QRZ.

TEST(QRZDelete, SendsTheKeyAndTheLogIDsInTheBody) {
  Services s;
  s.stub.Answer("/api", StubAnswer::Ok("RESULT=OK&COUNT=2\n"));
  // Blanks around the key and the ids are trimmed and empty ids dropped, so four entries go out as
  // "11,22".
  auto got = DeleteQRZ({}, s.client.get(), "  QRZKEY-secret-1 ", {" 11 ", "", "  ", "22"});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "RESULT=OK COUNT=2");
  auto reqs = s.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api");
  EXPECT_EQ(reqs[0].Header("user-agent"), kUserAgent);
  // The pairs are expected in order of name, not in the order DeleteQRZ lists them.
  EXPECT_THAT(reqs[0].form,
              ElementsAre(Pair("ACTION", "DELETE"), Pair("KEY", std::string(kQRZKey)), Pair("LOGIDS", "11,22")));
  // The diagnostic line quotes the trimmed reply; the newline at its end must not appear.
  EXPECT_THAT(s.diag, ElementsAre("qrz: DELETE raw response: \"RESULT=OK&COUNT=2\""));
  s.expectSecretsOnlyInBodies();
}

TEST(QRZDelete, NothingToSendMakesNoRequest) {
  Services s;
  struct Case {
    std::string key;
    std::vector<std::string> ids;
    std::string want;
  } cases[] = {
      {" \t", {"11"}, "qrz: api key not set"},
      {"K", {}, "qrz: no logid recorded for this QSO — it can only be removed on QRZ.com"},
      {"K", {" ", ""}, "qrz: no logid recorded for this QSO — it can only be removed on QRZ.com"},
  };
  for (const auto& tc : cases) {
    auto got = DeleteQRZ({}, s.client.get(), tc.key, tc.ids);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, tc.want);
  }
  // Checked after all the cases, so a single request from any one of them would fail the test.
  EXPECT_THAT(s.stub.Requests(), IsEmpty());
}

TEST(QRZDelete, RepliesJudged) {
  // The wanted text is either the result or, after "error: ", the failure, so one column covers
  // both. RESULT=FAIL without a count still succeeds, with the count left empty, and of two RESULT
  // pairs the first one counts.
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Ok("RESULT=OK&COUNT=1"), "RESULT=OK COUNT=1"},
      {StubAnswer::Ok("  RESULT= partial &COUNT= 1 \r\n"), "RESULT=PARTIAL COUNT=1"},
      {StubAnswer::Ok("RESULT=FAIL&COUNT=0&REASON=not found"), "RESULT=FAIL COUNT=0"},
      {StubAnswer::Ok("RESULT=FAIL"), "RESULT=FAIL COUNT="},
      // A pair that does not decode is passed over, not a failure.
      {StubAnswer::Ok("X=%zz&RESULT=OK&COUNT=3&RESULT=FAIL"), "RESULT=OK COUNT=3"},
      {StubAnswer::Ok("RESULT=AUTH&REASON=invalid api key"), "error: qrz: the logbook key was refused"},
      {StubAnswer::Ok(" STATUS=OK "), "error: qrz: unexpected reply \"STATUS=OK\""},
      {StubAnswer::Ok(""), "error: qrz: unexpected reply \"\""},
      {StubAnswer::Ok("RESULT=MAYBE"), "error: qrz: unexpected reply \"RESULT=MAYBE\""},
      {StubAnswer::Status(503, " down \n"), "error: qrz: http 503: down"},
  };
  // A new Services for each case, so that each starts with its own stub and log.
  for (auto& tc : cases) {
    Services s;
    s.stub.Answer("/api", tc.answer);
    auto got = DeleteQRZ({}, s.client.get(), kQRZKey, {"5"});
    EXPECT_EQ(got ? *got : "error: " + got.error().text, tc.want) << tc.answer.body;
  }
}

// ---- Club Log.

TEST(ClublogDelete, FormFields) {
  Services s;
  s.stub.Answer("/delete.php", StubAnswer::Ok("  Deleted 1 QSO \n"));
  // The call and band come in as " w1aw " and "20M" and must leave as W1AW and 20.
  auto got = DeleteClublog({}, s.client.get(), ClublogAccount(), " w1aw ", At(2024y / March / 7, 9h, 5min, 0s), "20M");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "Deleted 1 QSO");
  auto reqs = s.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/delete.php");
  EXPECT_EQ(reqs[0].Header("user-agent"), kUserAgent);
  EXPECT_THAT(reqs[0].form, ElementsAre(Pair("api", std::string(kClublogKey)), Pair("bandid", "20"),
                                        Pair("callsign", "F4ABC"), Pair("datetime", "2024-03-07 09:05:00"),
                                        Pair("dxcall", "W1AW"), Pair("email", "op@example.org"),
                                        Pair("password", std::string(kClublogPassword))));
  EXPECT_THAT(s.diag, ElementsAre("clublog: DELETE raw response: \"Deleted 1 QSO\""));

  // Without a key of the user's, the program's own application key.
  ServiceConfig noKey = ClublogAccount();
  // A key of blanks has to count as no key; otherwise the form would carry the blanks instead of
  // the application's key.
  noKey.api_key = "  ";
  ASSERT_TRUE(DeleteClublog({}, s.client.get(), noKey, "W1AW", At(2024y / March / 7, 9h, 5min, 0s), "70cm"));
  EXPECT_EQ(s.stub.Requests().at(1).Field("api"), "APPKEY-secret-4");
  // 70cm has the id 70, its number without the unit, just as 20m has 20; the unit plays no part in
  // the id.
  EXPECT_EQ(s.stub.Requests().at(1).Field("bandid"), "70");
  s.expectSecretsOnlyInBodies();
}

TEST(ClublogDelete, RefusedBeforeAnyRequest) {
  Services s;
  const auto when = At(2024y / March / 7, 9h, 5min, 0s);
  // Starts from a complete account and spoils one field, so a row shows exactly what is wrong with
  // it.
  auto with = [](auto change) {
    ServiceConfig c = ClublogAccount();
    change(c);
    return c;
  };
  // Some rows are wrong in several ways to fix the order of the checks: the one without a logbook
  // callsign also has no call, no time and an unknown band, and must name the account first. The
  // band is quoted as given, so " 33CM" keeps its blank and its capitals.
  struct Case {
    ServiceConfig cfg;
    std::string call;
    qso::Time t;
    std::string band;
    std::string want;
  } cases[] = {
      {with([](ServiceConfig& c) { c.email = " "; }), "W1AW", when, "20m", "clublog: account email not set"},
      {with([](ServiceConfig& c) { c.password.clear(); }), "W1AW", when, "20m", "clublog: password not set"},
      {with([](ServiceConfig& c) { c.callsign = "\t"; }), "", qso::kZeroTime, "1.25m",
       "clublog: logbook callsign not set"},
      {ClublogAccount(), "  ", qso::kZeroTime, "1.25m", "clublog: no callsign to delete"},
      {ClublogAccount(), "W1AW", qso::kZeroTime, "1.25m", "clublog: the QSO has no time — Club Log matches on it exactly"},
      {ClublogAccount(), "W1AW", when, "1.25m", "clublog: band \"1.25m\" is not one Club Log accepts for deletion"},
      {ClublogAccount(), "W1AW", when, " 33CM", "clublog: band \" 33CM\" is not one Club Log accepts for deletion"},
  };
  for (const auto& tc : cases) {
    auto got = DeleteClublog({}, s.client.get(), tc.cfg, tc.call, tc.t, tc.band);
    ASSERT_FALSE(got) << tc.want;
    EXPECT_EQ(got.error().text, tc.want);
  }
  EXPECT_THAT(s.stub.Requests(), IsEmpty());
}

TEST(ClublogDelete, AnyReplyWith200IsDoneAnyOtherStatusFails) {
  // "QSO not found" and an empty reply both count as done, since the status alone decides; the
  // text is passed on for the user to read.
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Ok("QSO not found"), "QSO not found"},
      {StubAnswer::Ok(""), ""},
      {StubAnswer::Status(500, " <b>Internal error</b>\n"), "error: clublog: http 500: <b>Internal error</b>"},
      {StubAnswer::Status(403, "Invalid password"), "error: clublog: http 403: Invalid password"},
  };
  for (auto& tc : cases) {
    Services s;
    s.stub.Answer("/delete.php", tc.answer);
    auto got = DeleteClublog({}, s.client.get(), ClublogAccount(), "W1AW", At(2024y / March / 7, 9h, 5min, 0s), "20m");
    EXPECT_EQ(got ? *got : "error: " + got.error().text, tc.want) << tc.answer.body;
  }
}

// ---- Withdrawing deleted contacts.

TEST(RemoteCopies, EachContactAtQRZThenClublog) {
  Services s;
  // FAIL with status 200 is an answer, so the lines below must show the result and not the word
  // "failed".
  s.stub.Answer("/api", StubAnswer::Ok("RESULT=FAIL&COUNT=0"));
  // Four contacts, four different paths: 5 goes to both services, 6 has no log id and reaches Club
  // Log alone, 7 has no callsign and is skipped without a line although it has a log id, 8 reaches
  // QRZ but its band stops the Club Log request.
  s.run(BothServices(), {Contact(5, "W1AW", "20M", " 777 "), Contact(6, "K1ABC", "40m"), Contact(7, "", "20m", "9"),
                         Contact(8, "DL1XYZ", "1.25m", "888")});
  EXPECT_THAT(s.lines, ElementsAre("extsvc: QRZ delete of QSO 5 (W1AW): RESULT=FAIL COUNT=0",
                                   "extsvc: Club Log delete of QSO 5 (W1AW): OK",
                                   "extsvc: QSO 6 (K1ABC) has no QRZ logid — remove it on QRZ.com by hand",
                                   "extsvc: Club Log delete of QSO 6 (K1ABC): OK",
                                   "extsvc: QRZ delete of QSO 8 (DL1XYZ): RESULT=FAIL COUNT=0",
                                   "extsvc: Club Log delete of QSO 8 (DL1XYZ) failed: clublog: band \"1.25m\" is not "
                                   "one Club Log accepts for deletion"));
  // Six lines but four requests: the missing log id of 6 and the band of 8 each give a line
  // without any traffic.
  EXPECT_THAT(s.paths(), ElementsAre("/api", "/delete.php", "/delete.php", "/api"));
  auto reqs = s.stub.Requests();
  EXPECT_EQ(reqs[0].Field("LOGIDS"), "777");
  EXPECT_EQ(reqs[1].Field("dxcall"), "W1AW");
  EXPECT_EQ(reqs[1].Field("bandid"), "20");
  EXPECT_EQ(reqs[2].Field("dxcall"), "K1ABC");
  EXPECT_EQ(reqs[2].Field("bandid"), "40");
  EXPECT_EQ(reqs[3].Field("LOGIDS"), "888");
  s.expectSecretsOnlyInBodies();
}

TEST(RemoteCopies, FailuresAreLinesWithTheIdAndCallsign) {
  Services s;
  s.stub.Answer("/api", StubAnswer::Ok("RESULT=AUTH"));
  s.stub.Answer("/delete.php", StubAnswer::Status(500, " server error \n"));
  // The QRZ failure must not keep Club Log from being asked, hence two lines for one contact.
  s.run(BothServices(), {Contact(5, "W1AW", "20m", "777")});
  EXPECT_THAT(s.lines,
              ElementsAre("extsvc: QRZ delete of QSO 5 (W1AW) failed: qrz: the logbook key was refused",
                          "extsvc: Club Log delete of QSO 5 (W1AW) failed: clublog: http 500: server error"));
  s.expectSecretsOnlyInBodies();
}

TEST(RemoteCopies, WithoutAClientOneIsMadeForTheWholeRun) {
  Services s;
  // The null client below makes DeleteRemoteCopies build its own from these defaults, which lead
  // to the stub.
  SetDefaultClientOptions(s.options());
  DeleteRemoteCopies({}, nullptr, BothServices(),
                     std::vector<qso::QSO>{Contact(5, "W1AW", "20m", "777"), Contact(6, "K1ABC", "40m", "778")},
                     [&](const std::string& line) { s.lines.push_back(line); });
  SetDefaultClientOptions({});
  EXPECT_EQ(s.lines.size(), 4u);
  auto reqs = s.stub.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Two contacts at two services make four requests, and all must share one connection; a client
  // made per request would show up here as differing connections.
  for (const auto& r : reqs) EXPECT_EQ(r.connection, reqs[0].connection) << r.path << " on a connection of its own";
}

// Closing with deletes still waiting: the request under way is cancelled,
// not waited out, and the contacts not reached are counted in one line.
TEST(RemoteCopies, AStoppedDeleterCancelsAndCountsWhatIsLeft) {
  Services s;
  // RemoteDeleter takes no client, so its worker can be led to the stub only through the defaults.
  SetDefaultClientOptions(s.options());
  // The answer does not come, so the first request is sure to be under way when the deleter is
  // destroyed.
  s.stub.Answer("/api", StubAnswer::Stalled());
  std::mutex mu;
  std::vector<std::string> lines;
  {
    RemoteDeleter deleter([&](const std::string& line) {
      // The sink is called from the worker thread while the test may still be submitting. After
      // the block the worker has been joined, so the lines are read without the lock.
      std::lock_guard lock(mu);
      lines.push_back(line);
    });
    deleter.Submit(BothServices(), {Contact(5, "W1AW", "20m", "777"), Contact(6, "K1ABC", "40m", "778")});
    deleter.Submit(BothServices(), {Contact(7, "DL1XYZ", "20m", "779")});
    // Without this wait the deleter could be destroyed before its worker had sent anything, and
    // all three contacts would be counted as left.
    ASSERT_TRUE(s.stub.WaitForRequests(1));
  }  // the stub still holds the first request
  SetDefaultClientOptions({});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines.front(), HasSubstr("QRZ delete of QSO 5 (W1AW) failed"));
  // Contact 5 was under way and has failure lines of its own; 6 is put back from the first job and
  // 7 is still queued, which makes 2. No journal was given, so the user is told to remove them by
  // hand.
  EXPECT_EQ(lines.back(),
            "extsvc: 2 deleted QSO(s) not withdrawn from the online logbooks before the program closed — remove them "
            "there by hand");
}

// The record of pending deletes keeps what the services find their copies
// by, per logbook, across a reopening; a damaged file reads as empty.
TEST(DeleteJournal, KeepsEachLogbooksContactsUntilStruckOff) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "remote-deletes-pending.json").string();
  // One contact with a log id and one without, so that both forms of extras go through the file.
  const std::vector<qso::QSO> home{Contact(5, "W1AW", "20m", "777"), Contact(6, "K1ABC", "40m")};
  {
    DeleteJournal journal(path);
    ASSERT_TRUE(journal.Add("p1||/home.db", home));
    // Id 5 again, under another logbook: the journal has to keep the two apart when one is struck
    // off.
    ASSERT_TRUE(journal.Add("p2||/portable.db", std::vector<qso::QSO>{Contact(5, "DL1XYZ", "20m", "900")}));
  }
  // A second object on the same path reads what the first one wrote, as a restart would.
  DeleteJournal reopened(path);
  auto kept = reopened.Of("p1||/home.db");
  ASSERT_EQ(kept.size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].id, home[i].id);
    EXPECT_EQ(kept[i].callsign, home[i].callsign);
    EXPECT_EQ(kept[i].band, home[i].band);
    EXPECT_EQ(kept[i].qso_date, home[i].qso_date);
    // For contact 6 this means extras still unset after the reading, not present with an empty log
    // id.
    EXPECT_EQ(kept[i].extras, home[i].extras);
  }
  const std::int64_t five = 5;
  ASSERT_TRUE(reopened.Remove("p1||/home.db", std::span(&five, 1)));
  // Opened afresh, so the count comes from the file and shows that Remove wrote its change out.
  EXPECT_EQ(DeleteJournal(path).Of("p1||/home.db").size(), 1u);
  ASSERT_EQ(DeleteJournal(path).Of("p2||/portable.db").size(), 1u) << "the same number in another logbook stays";
  EXPECT_EQ(DeleteJournal(path).Of("p2||/portable.db")[0].callsign, "DL1XYZ");

  // The closing bracket is missing, so the text does not parse at all and the whole list is empty;
  // the skipping of single unreadable entries is not what is tested here.
  karvex::testing::WriteFile(path, "[{\"logbook\":\"p1||/home.db\",\"qso_id\":\"x\"}");
  EXPECT_THAT(DeleteJournal(path).Of("p1||/home.db"), IsEmpty());
}

TEST(RemoteCopies, OnlyTheUsableServicesAreAsked) {
  struct Case {
    std::string name;
    ExternalServices e;
    std::vector<std::string> paths;
  };
  // Begins with both services usable and changes one thing, so the expected paths follow from that
  // change alone.
  auto with = [](auto change) {
    ExternalServices e = BothServices();
    change(e);
    return e;
  };
  std::vector<Case> cases = {
      {"both", BothServices(), {"/api", "/delete.php"}},
      {"switch off", with([](ExternalServices& e) { e.delete_remote = false; }), {}},
      {"QRZ key of blanks", with([](ExternalServices& e) { e.qrz.api_key = "  "; }), {"/delete.php"}},
      {"Club Log without password", with([](ExternalServices& e) { e.clublog.password.clear(); }), {"/api"}},
      {"Club Log without e-mail", with([](ExternalServices& e) { e.clublog.email = " "; }), {"/api"}},
      {"neither", with([](ExternalServices& e) {
         e.qrz.api_key.clear();
         e.clublog.password.clear();
       }),
       {}},
  };
  for (const auto& tc : cases) {
    Services s;
    // The wanted paths serve three checks: an empty list means no deletion is wanted, and
    // otherwise each service asked gives one request and one line.
    EXPECT_EQ(RemoteDeletionWanted(tc.e), !tc.paths.empty()) << tc.name;
    s.run(tc.e, {Contact(5, "W1AW", "20m", "777")});
    EXPECT_EQ(s.paths(), tc.paths) << tc.name;
    EXPECT_EQ(s.lines.size(), tc.paths.size()) << tc.name;
  }
}

// ---- The switch as the settings store holds it.

class RemoteDeleteSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::OpenSQLiteTemp();
    ASSERT_TRUE(db) << db.error().text;
    db_ = *db;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    // The scope has to agree with the profile number set in load, and with the "p3." at the start
    // of the keys the tests put.
    src_.scope = [] { return std::string("p3."); };
    src_.tqslPaths = {};
  }
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value}));
  }
  void drop(const std::string& key) { ASSERT_TRUE(db_->Exec("DELETE FROM settings WHERE key = ?", {key})); }
  // The group as a fresh store reads it (a store keeps the table it loaded).
  ExternalServices load() {
    // The source holds a plain pointer to the store, so it is set again each time the store is
    // replaced.
    store_ = std::make_unique<settings::Store>(db_);
    store_->SetProfile(3);
    src_.store = store_.get();
    return LoadExternalServices(src_);
  }

  std::shared_ptr<db::DB> db_;
  std::unique_ptr<settings::Store> store_;
  SettingsSource src_;
};

// Just the text "1" turns the switch on: "true", " 1" with a blank and a missing key all leave it
// off, so no remote copy is deleted on a doubtful value.
TEST_F(RemoteDeleteSwitch, OnOnlyForExactlyOne) {
  // Both accounts are complete, so the switch is the only thing that can change the outcome.
  put("p3.extsvc.qrz.api_key", std::string(kQRZKey));
  put("p3.extsvc.clublog.email", "op@example.org");
  put("p3.extsvc.clublog.password", std::string(kClublogPassword));
  put("p3.extsvc.clublog.callsign", "F4ABC");
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {
      {std::nullopt, false}, {"0", false}, {"true", false}, {" 1", false}, {"", false}, {"1", true},
  };
  for (const auto& tc : cases) {
    if (tc.value) {
      put("p3.extsvc.delete_remote", *tc.value);
    } else {
      // Removes the value the row before may have left, so that "missing" is really missing.
      drop("p3.extsvc.delete_remote");
    }
    const std::string name = tc.value ? '"' + *tc.value + '"' : "missing";
    Services s;
    auto e = load();
    EXPECT_EQ(RemoteDeletionWanted(e), tc.want) << name;
    s.run(e, {Contact(5, "W1AW", "20m", "777")});
    // Two requests when on, one per service; when off there must be no request and no line either.
    EXPECT_EQ(s.stub.Requests().size(), tc.want ? 2u : 0u) << name;
    EXPECT_EQ(s.lines.size(), tc.want ? 2u : 0u) << name;
  }
}

TEST_F(RemoteDeleteSwitch, ClublogEmailWithoutPasswordIsNotUsed) {
  put("p3.extsvc.delete_remote", "1");
  put("p3.extsvc.clublog.email", "op@example.org");
  put("p3.extsvc.clublog.callsign", "F4ABC");
  Services s;
  // The switch is on, but an e-mail without a password does not make Club Log usable and there is
  // no QRZ key yet, so nothing is wanted.
  EXPECT_FALSE(RemoteDeletionWanted(load()));

  put("p3.extsvc.qrz.api_key", std::string(kQRZKey));
  auto e = load();
  ASSERT_TRUE(RemoteDeletionWanted(e));
  // With the QRZ key added deletion is wanted, but the half-filled Club Log account must still be
  // left out, without even a failure line's worth of traffic.
  s.run(e, {Contact(5, "W1AW", "20m", "777")});
  EXPECT_THAT(s.paths(), ElementsAre("/api"));
}

TEST_F(RemoteDeleteSwitch, ASavedProfileReadsItsOwnSwitch) {
  // At first only the keys with a single prefix exist, and these decide.
  put("p3.extsvc.qrz.api_key", std::string(kQRZKey));
  put("p3.extsvc.delete_remote", "1");
  ASSERT_TRUE(RemoteDeletionWanted(load()));
  // Once the profile's group is saved, its own doubled keys hold the switch.
  put("p3.p3.extsvc._set", "1");
  put("p3.p3.extsvc.qrz.api_key", std::string(kQRZKey));
  // The older key still says "1" at this point, so the result below shows which of the two is
  // read.
  put("p3.p3.extsvc.delete_remote", "0");
  EXPECT_FALSE(RemoteDeletionWanted(load()));
  put("p3.p3.extsvc.delete_remote", "1");
  EXPECT_TRUE(RemoteDeletionWanted(load()));
}

}  // namespace
}  // namespace karvex::extsvc
