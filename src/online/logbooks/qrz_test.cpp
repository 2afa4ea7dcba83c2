/*
 * Runs the QRZ client against a local HTTPS stub that plays the service and checks both
 * directions: what is sent, and how each kind of reply is judged. A fixture ties stub, client and
 * package log together, and most tests are tables that build a fresh fixture per row. The
 * transport test makes its own clients instead, as it needs one that does not trust the stub.
 * Expected texts are mostly compared whole, so a reworded message in the client shows up here.
 */
#include "online/logbooks/qrz.h"
#include "online/logbooks/log.h"
#include "base/text.h"
#include "testsupport/http_stub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

// Ends in a word found nowhere else in the requests, so that a search for "secret" finds the key
// in a log line or an error.
constexpr std::string_view kKey = "ABCD-1234-secret";
const std::string kRecord = "<CALL:4>W1AW<QSO_DATE:8>20240101<EOR>\n";

// The QRZ logbook played by the stub, its lines of the package log kept.
struct QRZ {
  // Declared before the client, so that it outlives it.
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;
  std::vector<std::string> log;

  QRZ() {
    ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = stub.Url("");
    client = std::make_unique<Client>(o);
    // SetLogf takes no object to attach to, so one sink serves the whole package: two of these
    // fixtures alive at once would take the lines from each other. The destructor removes the sink
    // before `log` is gone.
    SetLogf([this](const std::string& line) { log.push_back(line); });
  }
  ~QRZ() { SetLogf(nullptr); }
  void answer(StubAnswer a) { stub.Answer("/api", std::move(a)); }
  Result<UploadReply> upload() { return UploadQRZ({}, client.get(), kKey, kRecord); }
};

// Puts success and failure into one string, so a table row can state either outcome in full, e.g.
// "ok=true logid=77 msg=already in logbook".
std::string Describe(const Result<UploadReply>& r) {
  if (!r) return "error: " + r.error().text;
  return fmt::format("ok={} logid={} msg={}", r->ok, r->log_id, r->message);
}

// The stub is set to answer OK, so a request sent by mistake would succeed; the empty request list
// at the end is what proves that none left. The keys cover blanks, a blank with a tab, and the
// empty string.
TEST(QRZ, AKeyOfBlanksSendsNothing) {
  QRZ q;
  q.answer(StubAnswer::Ok("RESULT=OK"));
  auto up = UploadQRZ({}, q.client.get(), "   ", kRecord);
  auto fetch = FetchQRZ({}, q.client.get(), " \t", "ALL");
  auto test = TestQRZ({}, q.client.get(), "");
  ASSERT_FALSE(up);
  ASSERT_FALSE(fetch);
  ASSERT_FALSE(test);
  EXPECT_EQ(up.error().text, "qrz: api key not set");
  EXPECT_EQ(fetch.error().text, "qrz: api key not set");
  EXPECT_EQ(test.error().text, "qrz: api key not set");
  // Here the key is good and the record blank, so this error can only come from the check on the
  // ADIF.
  auto empty = UploadQRZ({}, q.client.get(), kKey, " \n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "qrz: empty adif record");
  EXPECT_TRUE(q.stub.Requests().empty());
}

TEST(QRZ, InsertSendsTheKeyOnlyInTheBody) {
  QRZ q;
  q.answer(StubAnswer::Ok("RESULT=OK&LOGID=123"));
  // The blanks around the key must be gone in the body below.
  auto got = UploadQRZ({}, q.client.get(), "  ABCD-1234-secret ", kRecord);
  ASSERT_TRUE(got) << got.error().text;
  auto reqs = q.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
  // The fields arrive sorted by name, although the client lists KEY first. The record's closing
  // line feed is sent too, as %0A.
  EXPECT_EQ(reqs[0].body, "ACTION=INSERT&ADIF=%3CCALL%3A4%3EW1AW%3CQSO_DATE%3A8%3E20240101%3CEOR%3E%0A&KEY=ABCD-1234-secret");
  EXPECT_THAT(reqs[0].form, ElementsAre(Pair("ACTION", "INSERT"), Pair("ADIF", kRecord), Pair("KEY", std::string(kKey))));
  for (const auto& line : q.log) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

// Covers each branch of the judgement and the order of its checks: a 503 with RESULT=OK fails on
// the status, and a duplicate keeps its LOGID of 77. Values are read in any case, so "fail" is
// FAIL, but "result" is not RESULT. A semicolon spoils the reply in a field's name (RE;ASON) and
// is kept in a value (a;b).
TEST(QRZ, InsertRepliesJudged) {
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Ok("RESULT=OK&LOGID=123"), "ok=true logid=123 msg="},
      {StubAnswer::Ok("RESULT=FAIL&REASON=Duplicate QSO&LOGID=77"), "ok=true logid=77 msg=already in logbook"},
      {StubAnswer::Ok("RESULT=FAIL&REASON=duplicate+qso"), "ok=true logid= msg=already in logbook"},
      {StubAnswer::Ok("RESULT=FAIL&REASON=Unable to add QSO to database: already exists"),
       "ok=true logid= msg=already in logbook"},
      {StubAnswer::Ok("  STATUS=OK&LOGID=9\r\n"), "ok=true logid=9 msg="},
      {StubAnswer::Ok("result=ok&LOGID=5"), "error: qrz: unexpected status \"\" ()"},  // names are case-sensitive
      {StubAnswer::Ok("RESULT=fail&REASON=Unable to add QSO to database"),
       "error: qrz: upload failed: Unable to add QSO to database"},
      {StubAnswer::Status(503, "  RESULT=OK&LOGID=1  "), "error: qrz: http 503: RESULT=OK&LOGID=1"},
      {StubAnswer::Ok(""), "error: qrz: unexpected status \"\" ()"},
      {StubAnswer::Ok("RESULT=PARTIAL&REASON=half"), "error: qrz: unexpected status \"PARTIAL\" (half)"},
      {StubAnswer::Ok("RESULT=AUTH&REASON=x"), "error: qrz: auth error: x"},
      {StubAnswer::Ok("RESULT=OK&RE;ASON=x"), "error: qrz: bad response \"RESULT=OK&RE;ASON=x\": invalid semicolon separator in query"},
      {StubAnswer::Ok("RESULT=OK&REASON=%zz"), "error: qrz: bad response \"RESULT=OK&REASON=%zz\": invalid URL escape \"%zz\""},
      {StubAnswer::Ok("RESULT=OK&REASON=a;b&LOGID=3"), "ok=true logid=3 msg=a;b"},
  };
  for (auto& c : cases) {
    // A new stub and log for every row, so no answer carries over to the next.
    QRZ q;
    q.answer(c.answer);
    EXPECT_EQ(Describe(q.upload()), c.want) << c.answer.body;
  }
}

TEST(QRZ, TheRawInsertReplyReachesTheLog) {
  QRZ q;
  q.answer(StubAnswer::Ok(" RESULT=OK&LOGID=123\n"));
  ASSERT_TRUE(q.upload());
  // The blank in front and the line feed behind are trimmed before quoting, so neither shows up in
  // the logged text.
  EXPECT_THAT(q.log, Contains("qrz: INSERT raw response: \"RESULT=OK&LOGID=123\""));
}

// Goes through three ways a request can fail: the connection is refused, the reply never comes,
// the reply breaks off. The first two are "request failed", the last is "read response", because
// by then a reply had begun.
TEST(QRZ, TransportFailuresNameNeitherAddressNorKey) {
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/api", StubAnswer::Ok("RESULT=OK&LOGID=1"));
  ClientOptions o;
  o.endpoints.qrz = stub.Url("");
  Client untrusting(o);  // the system's store does not know the test CA
  auto refused = UploadQRZ({}, &untrusting, kKey, kRecord);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, ::testing::StartsWith("qrz: request failed: "));
  EXPECT_THAT(refused.error().text, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(refused.error().text, Not(HasSubstr("secret")));

  // Only the CA file changes, so the success that follows shows that the refusal above was about
  // the certificate and not the address or the stub.
  o.caFile = stub.CaFile();
  Client trusting(o);
  auto ok = UploadQRZ({}, &trusting, kKey, kRecord);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->log_id, "1");

  // A reply held back ends at the caller's deadline.
  stub.Answer("/api", StubAnswer::Stalled());
  // The context's 300 ms end the wait long before a client's usual time-out would, and the error
  // names the deadline as the cause.
  auto late = UploadQRZ(Context::WithTimeout(std::chrono::milliseconds(300)), &trusting, kKey, kRecord);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "qrz: request failed: deadline exceeded");
  // One that breaks off while it is read.
  stub.Answer("/api", StubAnswer::Dropped("RESULT=OK&LOGID=123", 5));
  // The text meant to be sent says RESULT=OK, yet a reply cut short must not count as an upload.
  auto broken = UploadQRZ({}, &trusting, kKey, kRecord);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().text, ::testing::StartsWith("qrz: read response: "));
  stub.Release();
}

TEST(QRZ, FetchDecodesTheADIFItCarries) {
  struct Case {
    StubAnswer answer;
    std::string adif, result, count, error;
  } cases[] = {
      {StubAnswer::Ok("RESULT=OK&COUNT=1&ADIF=%3Ccall%3A4%3EW1AW+%3Ceor%3E"), "<call:4>W1AW <eor>", "OK", "1", ""},
      {StubAnswer::Ok("RESULT=OK&COUNT=1&ADIF=&lt;call:4&gt;W1AW &amp; &lt;eor&gt;"), "<call:4>W1AW & <eor>", "OK", "1", ""},
      // Both: percent escapes first, then the references they revealed.
      {StubAnswer::Ok("RESULT=OK&COUNT=1&ADIF=%3Cnotes%3A5%3E%26lt%3Bb%26gt%3B"), "<notes:5><b>", "OK", "1", ""},
      // A bad escape: the text as it came (no "%3C", so not decoded at all).
      {StubAnswer::Ok("RESULT=OK&COUNT=1&ADIF=%3C100%+%3E"), "%3C100%+%3E", "OK", "1", ""},
      {StubAnswer::Ok("RESULT=OK&COUNT=1&ADIF=<call:4>W1AW+1<eor>"), "<call:4>W1AW+1<eor>", "OK", "1", ""},
      {StubAnswer::Ok("RESULT=OK&COUNT=0"), "", "OK", "0", ""},
      {StubAnswer::Ok("result=ok&&&ADIF=x"), "x", "", "", ""},
      {StubAnswer::Ok("RESULT=AUTH"), "", "", "", "qrz: fetch rejected"},
      {StubAnswer::Ok("RESULT=FAIL&REASON=no records"), "", "", "", "qrz: no records"},
      // The status does not matter: the fields do.
      {StubAnswer::Status(500, "RESULT=OK&COUNT=2&ADIF=<eor>"), "<eor>", "OK", "2", ""},
      {StubAnswer::Status(403, "RESULT=AUTH&COUNT=0"), "", "", "", "qrz: fetch rejected"},
  };
  for (auto& c : cases) {
    QRZ q;
    q.answer(c.answer);
    // The option is the same for every row, as the stub's answer does not depend on it.
    auto got = FetchQRZ({}, q.client.get(), kKey, "MODSINCE:2024-01-01");
    // Rows with an error text expect no result at all, so their other columns stay empty and are
    // not compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.answer.body;
      EXPECT_EQ(got.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.answer.body << ": " << got.error().text;
    EXPECT_EQ(got->adif, c.adif) << c.answer.body;
    EXPECT_EQ(got->result, c.result) << c.answer.body;
    EXPECT_EQ(got->count, c.count) << c.answer.body;
  }
  // A separate fixture for the requests themselves: both fetches go to one stub and are told apart
  // by their order.
  QRZ q;
  q.answer(StubAnswer::Ok("RESULT=OK&COUNT=0"));
  ASSERT_TRUE(FetchQRZ({}, q.client.get(), kKey, ""));
  ASSERT_TRUE(FetchQRZ({}, q.client.get(), kKey, "BETWEEN:2024-01-01+2024-02-01"));
  auto reqs = q.stub.Requests();
  EXPECT_EQ(reqs[0].body, "ACTION=FETCH&KEY=ABCD-1234-secret");  // no empty OPTION
  // The "+" between the dates must arrive as "+". Sent bare in a form it would be read as a blank,
  // so this also checks that it was escaped.
  EXPECT_THAT(reqs[1].form, Contains(Pair("OPTION", "BETWEEN:2024-01-01+2024-02-01")));
}

TEST(QRZ, FetchKeepsTheFirst64MiBOfALargerReply) {
  QRZ q;
  std::string head = "RESULT=OK&COUNT=9&ADIF=";
  std::string body = head;
  // Holds neither "%3C" nor a reference such as "&lt;", so no decoding changes the length and the
  // sizes below can be compared exactly.
  const std::string record = "<CALL:4>W1AW<EOR>\n";
  while (body.size() < kQRZFetchReplyMax + 1000) body += record;
  q.answer(StubAnswer::Ok(body));
  auto got = FetchQRZ({}, q.client.get(), kKey, "ALL");
  ASSERT_TRUE(got) << got.error().text;
  // The limit applies to the whole reply, head included: 67108864 bytes less the 23 of
  // "RESULT=OK&COUNT=9&ADIF=" leave 67108841 for the ADIF.
  EXPECT_EQ(got->adif.size(), kQRZFetchReplyMax - head.size());
  // The size alone would not show which part was kept; this shows it is the beginning.
  EXPECT_TRUE(std::string_view(body).substr(head.size()).starts_with(got->adif));
}

// The rows step down from call sign and count to call sign alone to neither. A status of 500
// changes nothing, and a refusal without REASON gets the client's own wording.
TEST(QRZ, StatusTellsWhatTheKeyOpens) {
  struct Case {
    StubAnswer answer;
    std::string want;
  } cases[] = {
      {StubAnswer::Ok("RESULT=OK&CALLSIGN=W1AW&COUNT=1234"), "Connected — W1AW logbook, 1234 QSOs"},
      {StubAnswer::Ok("RESULT=OK&CALLSIGN= W1AW "), "Connected — W1AW logbook"},
      {StubAnswer::Ok("RESULT=OK&COUNT=12"), "Connected — key OK"},
      {StubAnswer::Ok(""), "Connected — key OK"},
      {StubAnswer::Status(500, "STATUS=OK&CALLSIGN=W1AW"), "Connected — W1AW logbook"},
      {StubAnswer::Ok("RESULT=AUTH"), "error: qrz: invalid API key"},
      {StubAnswer::Ok("RESULT=FAIL&REASON=invalid api key"), "error: qrz: invalid api key"},
      {StubAnswer::Ok("RESULT=OK&A;B=1"), "error: qrz: bad response: invalid semicolon separator in query"},
  };
  for (auto& c : cases) {
    QRZ q;
    q.answer(c.answer);
    auto got = TestQRZ({}, q.client.get(), kKey);
    EXPECT_EQ(got ? *got : "error: " + got.error().text, c.want) << c.answer.body;
    // Checked for the failing rows too, because the reply is logged before it is judged. The
    // expected text is built with the same quoting as the client's, so this checks that the line
    // is there, not how quoting works.
    EXPECT_THAT(q.log, Contains("qrz: STATUS raw response: " + QuotePeer(TrimSpace(c.answer.body))));
    auto reqs = q.stub.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "ACTION=STATUS&KEY=ABCD-1234-secret");
  }
}

// The pairs show where the line runs: "Unable to add QSO to database" needs "exists" to count, and
// "record exists" needs "unable to add".
TEST(QRZ, DuplicateReasons) {
  struct Case {
    std::string reason;
    bool dup;
  } cases[] = {
      {"Duplicate QSO", true}, {"DUPLICATE", true}, {"QSO already in log", true},
      {"Unable to add QSO to database: exists", true}, {"Unable to add QSO to database", false},
      {"record exists", false}, {"", false}, {"invalid callsign", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDuplicateReason(c.reason), c.dup) << c.reason;
}

TEST(QRZ, TheManagersCallUsesTheEntrysKeyAndTheDeadline) {
  QRZ q;
  q.answer(StubAnswer::Ok("RESULT=OK&LOGID=42"));
  ServiceConfig entry;
  entry.api_key = std::string(kKey);
  // The call gets the fixture's client options, which carry the stub's address and CA file. The
  // deadline is a point in time, 30 s ahead, so it does not end this call.
  auto got = UploadQRZCall(UploadCall{Clock::now() + std::chrono::seconds(30), q.client->options(), kRecord, entry});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->log_id, "42");
  // The key was given only in the entry, so finding it in the request shows where the call took it
  // from.
  EXPECT_EQ(q.stub.Requests().at(0).Field("KEY"), kKey);
}

}  // namespace
}  // namespace karvex::extsvc
