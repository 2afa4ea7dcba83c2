/*
 * Drives the HRDLog client over real HTTPS requests to a local stub and checks both what is sent
 * and how each reply is judged. A test builds a Fixture, sets the stub's answer, makes the call,
 * then reads the result and the requests the stub recorded. The transport failure test does
 * without the Fixture, as it needs an address whose server is gone. Error texts are compared in
 * full where they are fixed, so rewording one in the client breaks a case here.
 */
#include "online/logbooks/hrdlog.h"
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

// The closing newline matters: the form test expects it back, which shows that the record is not
// trimmed on its way out.
constexpr std::string_view kRecord = "<CALL:4>K1AB<QSO_DATE:8>20240301<EOR>\n";

// HRDLog played by the stub, reached by a client that trusts only its CA.
struct Fixture {
  // Declared before the client, so it is up when the constructor asks for its address and
  // certificate file, and is destroyed after the client.
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;

  Fixture() {
    ClientOptions o;
    // Naming a CA file also makes the client skip the user's extra bundles, so the machine's own
    // settings do not affect the run.
    o.caFile = stub.CaFile();
    o.endpoints.hrdlog = stub.Url("");
    client = std::make_unique<Client>(o);
  }
  void Answer(int status, std::string body) { stub.Answer("/NewEntry.aspx", StubAnswer::Status(status, std::move(body))); }
};

TEST(HRDLogUpload, SendsTheFormHRDLogReads) {
  Fixture f;
  f.Answer(200, "<insert>1");
  ASSERT_TRUE(UploadHRDLog({}, f.client.get(), "  w1aw ", " c0de ", std::string(kRecord)));
  auto reqs = f.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/NewEntry.aspx");
  // The code must not leak into the address; it belongs in the body only.
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
  // Listed in name order because FormEncode sorts the fields, not in the order hrdlogPost gives
  // them.
  EXPECT_THAT(reqs[0].form, ElementsAre(Pair("ADIFData", std::string(kRecord)), Pair("App", "Karvex"),
                                        Pair("Callsign", "W1AW"), Pair("Code", "c0de")));
}

TEST(HRDLogUpload, JudgesEachReply) {
  // Longer than the 256 bytes BoundedText allows, so the error must show 256 of them and an
  // ellipsis.
  const std::string longReply(300, 'x');
  struct Case {
    int status;
    std::string body;
    std::string message;  // ok when set
    std::string error;
  };
  // Several rows pin precedence rather than wording: "<insert>1" wins over a login failure on
  // either side of it, but a status other than 200 wins over "<insert>1".
  const Case cases[] = {
      {200, "<INSERT>1", "uploaded", ""},
      {200, "<insert>1 invalid token", "uploaded", ""},
      {200, "Error: Unknown user <insert>1", "uploaded", ""},
      {200, "<insert>0", "already in logbook", ""},
      {200, "<Insert>0 <error>duplicate</error>", "already in logbook", ""},
      {200, "<error>Invalid Token</error>", "", "hrdlog: upload failed: invalid upload code"},
      {200, "UNKNOWN USER", "", "hrdlog: upload failed: callsign not registered at HRDLog"},
      {200, "", "", "hrdlog: upload failed: upload rejected"},
      {200, "  \n ", "", "hrdlog: upload failed: upload rejected"},
      {200, "  maintenance tonight \n", "", "hrdlog: upload failed: maintenance tonight"},
      {200, longReply, "", "hrdlog: upload failed: " + std::string(256, 'x') + "\u2026"},
      {500, "", "", "hrdlog: http 500: HTTP 500"},
      {503, " busy \n", "", "hrdlog: http 503: busy"},
      {403, "<insert>1", "", "hrdlog: http 403: <insert>1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    // A new stub and client for each row, so no answer or connection carries over.
    Fixture f;
    f.Answer(c.status, c.body);
    auto r = UploadHRDLog({}, f.client.get(), "W1AW", "c", std::string(kRecord));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(r->ok);
      EXPECT_EQ(r->message, c.message);
      EXPECT_EQ(r->log_id, "");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(HRDLogUpload, MissingInputsFailBeforeAnyRequest) {
  struct Case {
    std::string call, code, record, error;
  };
  const Case cases[] = {
      {" ", "c", std::string(kRecord), "hrdlog: station callsign not set"},
      {"W1AW", "  ", std::string(kRecord), "hrdlog: upload code not set"},
      {"", "", "", "hrdlog: station callsign not set"},
      {"W1AW", "c", " \n", "hrdlog: empty adif record"},
  };
  // One fixture serves every row, so the empty request list at the end covers them all. No answer
  // is set because none should be needed.
  Fixture f;
  for (const auto& c : cases) {
    auto r = UploadHRDLog({}, f.client.get(), c.call, c.code, c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_TRUE(f.stub.Requests().empty());
}

TEST(HRDLogUpload, TransportFailureNamesNeitherAddressNorCode) {
  // Kept outside the block so the address outlives its stub; once the block ends the server is
  // gone and connecting should fail.
  std::string url;
  {
    HttpStub gone{HttpStub::Scheme::Https};
    url = gone.Url("");
  }
  ClientOptions o;
  // No CA file is set, as the attempt should fail before certificates matter.
  o.endpoints.hrdlog = url;
  Client client(o);
  auto r = UploadHRDLog({}, &client, "W1AW", "secretcode", std::string(kRecord));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, ::testing::StartsWith("hrdlog: request failed: "));
  // The client reports curl's general text for the kind of failure, which is what keeps the host
  // out of messages shown to users.
  EXPECT_THAT(r.error().text, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(r.error().text, Not(HasSubstr("secretcode")));
}

TEST(HRDLogTest, SendsNoRecordAndJudgesTheLogin) {
  struct Case {
    std::string body, message, error;
  };
  // Only the two login failures may fail the test. "<insert>0" passes because a reply about the
  // record says nothing against the login.
  const Case cases[] = {
      {"<insert>0", "Credentials accepted \u2014 W1AW", ""},
      {"anything at all", "Credentials accepted \u2014 W1AW", ""},
      {"", "Credentials accepted \u2014 W1AW", ""},
      {"Invalid token", "", "hrdlog: invalid upload code"},
      {"unknown user W1AW", "", "hrdlog: callsign not registered at HRDLog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture f;
    f.Answer(200, c.body);
    ServiceConfig cfg;
    cfg.callsign = " w1aw ";
    cfg.code = "c";
    auto r = TestHRDLog({}, f.client.get(), cfg);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.message);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
    // Exactly one post per test, with the callsign already trimmed and upper-cased.
    ASSERT_EQ(f.stub.Requests().size(), 1u);
    EXPECT_EQ(f.stub.Requests()[0].Field("ADIFData"), "");
    EXPECT_EQ(f.stub.Requests()[0].Field("Callsign"), "W1AW");
  }

  // Beyond the table: a server error fails the login test even though its body names no login
  // failure, and a missing code is reported with the same text as for an upload.
  Fixture f;
  f.Answer(500, "down");
  ServiceConfig cfg;
  cfg.callsign = "W1AW";
  cfg.code = "c";
  auto r = TestHRDLog({}, f.client.get(), cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "hrdlog: http 500: down");
  cfg.code = "";
  EXPECT_EQ(TestHRDLog({}, f.client.get(), cfg).error().text, "hrdlog: upload code not set");
}

}  // namespace
}  // namespace karvex::extsvc
