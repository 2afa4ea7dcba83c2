/*
 * Runs the Club Log client against a local HTTPS stub and checks both what is sent and how replies
 * are judged. A test usually sets the stub's answer for a path, uploads through the fixture's
 * client, then compares the recorded requests or the outcome flattened by Describe. Tables of
 * cases cover the branches, mostly with a new fixture per case so that recorded requests and
 * answers do not mix. The text clean-up is tested directly, without the stub.
 */
#include "online/logbooks/clublog.h"
#include "testsupport/http_stub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

// A dummy application key: the real one is never in the repository.
constexpr std::string_view kAppKey = "0123456789abcdef0123456789abcdef01234567";
// Ends in a line break on purpose: the form test expects the record to arrive untrimmed.
const std::string kRecord = "<CALL:4>W1AW<EOR>\n";

// The blanks around the e-mail and callsign and the lower-case callsign show whether the client
// normalises them; the blank inside the password shows that it is sent as typed.
ServiceConfig Account() {
  ServiceConfig c;
  c.email = " a@b.c ";
  c.password = "pw secret";
  c.callsign = " f4tst ";
  return c;
}

// Joins a stub with a client that accepts its certificate, uses its address as the Club Log base
// and carries the dummy application key. The stub is declared first, so it exists when the
// constructor asks for its address and outlives the client.
struct Clublog {
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;

  Clublog() {
    ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.clublog = stub.Url("");
    o.clublogAppKey = std::string(kAppKey);
    client = std::make_unique<Client>(o);
  }
};

// Puts success and failure into one string, so a table needs a single expected value per case. The
// "error: " prefix keeps the two apart.
std::string Describe(const Result<UploadReply>& r) {
  if (!r) return "error: " + r.error().text;
  return fmt::format("ok={} logid={} msg={}", r->ok, r->log_id, r->message);
}

TEST(Clublog, AccountChecksComeFirstAndInOrder) {
  struct Case {
    std::string email, password, callsign, want;
  } cases[] = {
      {"  ", "", "", "clublog: account email not set"},  // before the password is looked at
      {"a@b.c", "", "", "clublog: password not set"},
      {"a@b.c", "pw", " ", "clublog: logbook callsign not set"},
  };
  Clublog c;
  // The cases share one stub, so the request count after the loop covers all the calls made here.
  for (const auto& k : cases) {
    ServiceConfig cfg;
    cfg.email = k.email;
    cfg.password = k.password;
    cfg.callsign = k.callsign;
    // The three entry points rely on the same account check, so one expected text serves them all.
    auto one = UploadClublog({}, c.client.get(), kRecord, cfg);
    auto batch = UploadClublogADIF({}, c.client.get(), kRecord, cfg);
    auto test = TestClublog(cfg);
    ASSERT_FALSE(one);
    ASSERT_FALSE(batch);
    ASSERT_FALSE(test);
    EXPECT_EQ(one.error().text, k.want);
    EXPECT_EQ(batch.error().text, k.want);
    EXPECT_EQ(test.error().text, k.want);
  }
  // The account has to be complete here, or its check would answer before the one for an empty
  // record.
  auto empty = UploadClublog({}, c.client.get(), " \n", Account());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "clublog: empty adif record");
  auto emptyDoc = UploadClublogADIF({}, c.client.get(), "\n", Account());
  ASSERT_FALSE(emptyDoc);
  EXPECT_EQ(emptyDoc.error().text, "clublog: empty adif document");
  // Shows that the refusals above came from local checks, before anything reached the network.
  EXPECT_TRUE(c.stub.Requests().empty());

  auto ready = TestClublog(Account());
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, "Ready — F4TST via a@b.c");
}

TEST(Clublog, RealTimeFormCarriesTheAccount) {
  struct Case {
    std::string userKey, password, wantAPI;
  } cases[] = {
      {"   ", " ", std::string(kAppKey)},  // blanks: the application key; a one-blank password as it is
      {" my-own-key ", "pw", "my-own-key"},
  };
  for (const auto& k : cases) {
    // A new stub per case, so that exactly one request is expected below.
    Clublog c;
    c.stub.Answer("/realtime.php", StubAnswer::Ok("OK"));
    ServiceConfig cfg = Account();
    cfg.api_key = k.userKey;
    cfg.password = k.password;
    ASSERT_TRUE(UploadClublog({}, c.client.get(), kRecord, cfg));
    auto reqs = c.stub.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].Header("user-agent"), kUserAgent);
    EXPECT_THAT(reqs[0].Header("user-agent"), ::testing::StartsWith("Karvex/1.0 (+"));
    EXPECT_EQ(reqs[0].target, "/realtime.php");
    // The pairs are listed by field name, not in the order AccountFields builds them; the batch
    // test is the one that checks that order.
    EXPECT_THAT(reqs[0].form, ElementsAre(Pair("adif", kRecord), Pair("api", k.wantAPI), Pair("callsign", "F4TST"),
                                          Pair("clientident", "Karvex"), Pair("email", "a@b.c"),
                                          Pair("password", k.password)));
  }
}

TEST(Clublog, RealTimeRepliesJudged) {
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Ok(" QSO OK \n"), "ok=true logid= msg=QSO OK"},
      {StubAnswer::Ok("Duplicate QSO, rejected"), "ok=true logid= msg=Duplicate QSO, rejected"},  // 200: not examined
      {StubAnswer::Ok(""), "ok=true logid= msg="},
      {StubAnswer::Status(403, "Already logged"), "ok=true logid= msg=already in logbook"},
      {StubAnswer::Status(400, "DUPLICATE"), "ok=true logid= msg=already in logbook"},
      {StubAnswer::Status(403, ""), "error: clublog: upload failed: HTTP 403"},
      {StubAnswer::Status(500, " Invalid callsign "), "error: clublog: upload failed: Invalid callsign"},
  };
  for (auto& k : cases) {
    Clublog c;
    c.stub.Answer("/realtime.php", k.answer);
    // The reply body is printed on failure because the cases share this line.
    EXPECT_EQ(Describe(UploadClublog({}, c.client.get(), kRecord, Account())), k.want) << k.answer.body;
  }
}

TEST(Clublog, BatchSendsTheDocumentAsAFile) {
  Clublog c;
  c.stub.Answer("/putlogs.php", StubAnswer::Ok("Upload OK: 2 QSOs"));
  // One header and two records. The last expectation compares the received file with this string
  // as a whole, so any trimming or rewriting on the way would show.
  const std::string doc = "<ADIF_VER:5>3.1.4<EOH>\n" + kRecord + kRecord;
  auto got = UploadClublogADIF({}, c.client.get(), doc, Account());
  EXPECT_EQ(Describe(got), "ok=true logid= msg=Upload OK: 2 QSOs");
  auto reqs = c.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].Header("content-type"), ::testing::StartsWith("multipart/form-data; boundary="));
  EXPECT_EQ(reqs[0].Header("user-agent"), kUserAgent);
  // Five account fields and the file.
  ASSERT_EQ(reqs[0].parts.size(), 6u);
  std::vector<std::string> names;
  for (const auto& p : reqs[0].parts) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("email", "password", "callsign", "api", "clientident", "file"));
  EXPECT_EQ(reqs[0].parts[1].data, "pw secret");
  EXPECT_EQ(reqs[0].parts[2].data, "F4TST");
  EXPECT_EQ(reqs[0].parts[3].data, kAppKey);
  EXPECT_EQ(reqs[0].parts[5].filename, "karvex.adi");
  EXPECT_EQ(reqs[0].parts[5].contentType, "application/octet-stream");
  EXPECT_EQ(reqs[0].parts[5].data, doc);
}

TEST(Clublog, ABatchRefusedByAnIntermediaryIsExplained) {
  // Tags vanish without leaving a blank, so the line break after the head is what separates
  // "Required!" from "Sorry". The double blank and the tab each shrink to one blank.
  const std::string page =
      "<html><head><title>Attention Required!</title></head>\n<body><h1>Sorry,  you have\tbeen blocked</h1></body></html>";
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Status(403, page).With("Server", " cloudflare ").With("CF-RAY", "8a1b2c-CDG").With("Via", "1.1 x"),
       "clublog: batch upload failed: HTTP 403 — Attention Required! Sorry, you have been blocked [server=cloudflare] "
       "[CF-RAY=8a1b2c-CDG Via=1.1 x]"},
      {StubAnswer::Status(502, ""), "clublog: batch upload failed: HTTP 502 — HTTP 502"},
      // Duplicates are not recognised in a batch.
      {StubAnswer::Status(403, "Already uploaded").With("Retry-After", "60"),
       "clublog: batch upload failed: HTTP 403 — Already uploaded [Retry-After=60]"},
  };
  // Describe adds "error: " in front, so the table holds the bare error text.
  for (auto& k : cases) {
    Clublog c;
    c.stub.Answer("/putlogs.php", k.answer);
    EXPECT_EQ(Describe(UploadClublogADIF({}, c.client.get(), kRecord, Account())), "error: " + k.want);
  }
}

TEST(Clublog, StripHTMLBrief) {
  // One byte over the limit: the smallest input that is cut and gets the "…".
  const std::string long161 = std::string(161, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"text <unclosed and more", "text"},
      {"a > b", "a b"},  // a stray ">" is dropped, nothing else changes
      {"<<nested> still in> out", "out"},
      {"  many\n\n\t spaces\u00a0here  ", "many spaces here"},
      {long161, std::string(160, 'a') + "…"},
      {std::string(160, 'a'), std::string(160, 'a')},
      // A cut that would split "é" backs off to the character before it.
      {std::string(158, 'a') + "é", std::string(158, 'a') + "é"},
      {std::string(159, 'a') + "é", std::string(159, 'a') + "…"},
      // A page in another encoding: its bytes pass as they are.
      {"caf\xe9 <b>cr\xe8me</b>\xff", "caf\xe9 cr\xe8me\xff"},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(stripHTMLBrief(k.in), k.want) << k.in;
}

TEST(Clublog, TransportFailuresNameNoAddress) {
  Clublog c;
  c.stub.Answer("/realtime.php", StubAnswer::Stalled());
  // The stub never answers in time, so the 300 ms of the context end the call long before the
  // client's own time-out could.
  auto late = UploadClublog(Context::WithTimeout(std::chrono::milliseconds(300)), c.client.get(), kRecord, Account());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "clublog: request failed: deadline exceeded");
  // Lets go of the stalled answer before another client turns to the same stub.
  c.stub.Release();

  // No caFile this time, so the stub's certificate is not trusted and the call should fail before
  // a reply is read.
  ClientOptions o;
  o.endpoints.clublog = c.stub.Url("");
  Client untrusting(o);
  auto refused = UploadClublog({}, &untrusting, kRecord, Account());
  ASSERT_FALSE(refused);
  // Only the prefix is fixed, since the rest is the wording of the transport layer. The next two
  // checks make sure that this wording reveals neither the stub's address nor the password, which
  // contains "secret".
  EXPECT_THAT(refused.error().text, ::testing::StartsWith("clublog: request failed: "));
  EXPECT_THAT(refused.error().text, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(refused.error().text, Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace karvex::extsvc
