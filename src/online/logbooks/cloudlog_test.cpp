/*
 * Checks the Cloudlog client against a local HTTP stub that plays the user's server. Fixture ties
 * together the stub, a client that accepts its certificate and a filled-in entry; a test sets the
 * stub's answer, makes the call and compares the result and the recorded requests. The address
 * rules and the missing inputs are tested without a server, since they are settled before a
 * request is made.
 */
#include "online/logbooks/cloudlog.h"
#include "testsupport/http_stub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

constexpr std::string_view kRecord = "<CALL:4>K1AB<QSO_DATE:8>20240301<EOR>\n";
constexpr std::string_view kAPIPath = "/index.php/api/qso";

// The user's server played by the stub; `url` is what the user typed.
struct Fixture {
  // Declared first because the client and the address are made from it, and so that it is
  // destroyed after the client.
  HttpStub stub;
  std::unique_ptr<Client> client;
  ServiceConfig cfg;

  explicit Fixture(HttpStub::Scheme scheme = HttpStub::Scheme::Https) : stub(scheme) {
    ClientOptions o;
    o.caFile = stub.CaFile();
    client = std::make_unique<Client>(o);
    cfg.url = stub.Url("");
    // The blanks around the key and the station id are deliberate: the request bodies expected
    // below hold both trimmed.
    cfg.api_key = " cl-secret-key ";
    cfg.station_id = " 1 ";
  }
  // Sets the answer for the API path, so a request sent to another path does not get it.
  void Answer(int status, std::string body) {
    stub.Answer(std::string(kAPIPath), StubAnswer::Status(status, std::move(body)));
  }
  std::string API() const { return stub.Url(std::string(kAPIPath)); }
};

// The expected address keeps the letter case and any subfolder the user typed; just the known
// endings and the slashes after them are replaced.
TEST(CloudlogEndpoint, EveryFormOfTheAddressGivesTheSameAPI) {
  struct Case {
    std::string typed, api;
  };
  const Case cases[] = {
      {"https://log.example.org", "https://log.example.org/index.php/api/qso"},
      {"  https://log.example.org/// ", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/index.php/api/qso/", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/index.php/api/qso", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/api/qso", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/index.php", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/INDEX.PHP/API/QSO//", "https://log.example.org/index.php/api/qso"},
      {"https://log.example.org/cloudlog/index.php/", "https://log.example.org/cloudlog/index.php/api/qso"},
      // No scheme typed: https, so the key is not sent in the clear.
      {"log.example.org", "https://log.example.org/index.php/api/qso"},
      {"192.168.1.20:8086/api/qso", "https://192.168.1.20:8086/index.php/api/qso"},
      // A scheme the user wrote stays as written.
      {"http://192.168.1.20/", "http://192.168.1.20/index.php/api/qso"},
      {"HTTPS://Log.Example.org", "HTTPS://Log.Example.org/index.php/api/qso"},
      {"HTTP://pi.local/index.php", "HTTP://pi.local/index.php/api/qso"},
  };
  for (const auto& c : cases) {
    auto api = cloudlogEndpoint(c.typed);
    ASSERT_TRUE(api) << c.typed;
    EXPECT_EQ(*api, c.api) << c.typed;
  }
  for (std::string_view blank : {"", "   "}) EXPECT_EQ(cloudlogEndpoint(blank).error().text, "cloudlog: URL not set");
}

// The body is compared as one string rather than parsed, since parsing would hide a change in the
// order of the members. The record's final newline appears there in its JSON escape.
TEST(CloudlogUpload, SendsTheKeysInTheirOrder) {
  Fixture f;
  f.Answer(201, R"({"status":"created","type":"adif","string":""})");
  auto r = UploadCloudlog({}, f.client.get(), std::string(kRecord), f.cfg);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->message, "uploaded to " + f.API() + " (HTTP 201)");
  auto reqs = f.stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"key":"cl-secret-key","station_profile_id":"1","type":"adif","string":"<CALL:4>K1AB<QSO_DATE:8>20240301<EOR>\n"})");
}

TEST(CloudlogUpload, JudgesEachReply) {
  // Longer than the 200 that cloudlogReason keeps of an unexplained error body, so the case with
  // status 500 shows the cut.
  const std::string longText(300, 'e');
  struct Case {
    int status;
    std::string body;
    std::string reason;  // empty: uploaded
  };
  // The body's own "failed" wins over the status, as the two 401 cases show: one gives the fixed
  // text, the other the server's reason. {"status":7} is an object but not a valid answer, so with
  // 500 the raw body becomes the reason, and the array with 200 counts as a success. " bad gateway
  // " arrives trimmed by cloudlogPost.
  const Case cases[] = {
      {200, R"({"status":"created"})", ""},
      {200, "OK, thanks", ""},
      {200, "", ""},
      {200, R"({"status":"FAILED","reason":""})", "rejected"},
      {200, R"({"status":"failed"})", "rejected"},
      {200, R"({"status":"Failed","reason":"station profile not found"})", "station profile not found"},
      {401, "wrong key, try again", "API key refused"},
      {403, "", "API key refused"},
      {401, R"({"status":"failed","reason":"missing api key"})", "missing api key"},
      {404, "<html>not here</html>",
       "API not found at this URL \u2014 check the address of your Cloudlog/Wavelog instance"},
      {500, "", "HTTP 500"},
      {502, " bad gateway ", "bad gateway"},
      {500, longText, std::string(200, 'e')},
      // A reply that is not the API's own answer is judged by its status.
      {500, R"({"status":7})", R"({"status":7})"},
      {200, R"(["failed"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    Fixture f;
    f.Answer(c.status, c.body);
    auto r = UploadCloudlog({}, f.client.get(), std::string(kRecord), f.cfg);
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(r->ok);
      EXPECT_EQ(r->message, "uploaded to " + f.API() + " (HTTP " + std::to_string(c.status) + ")");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, "cloudlog: POST " + f.API() + " \u2192 HTTP " + std::to_string(c.status) + ": " + c.reason);
    }
  }
}

// Pins the order of the checks: address, key, station id, record. With everything but the record
// blank, the address is what gets reported. Blanks and line breaks alone count as missing.
TEST(CloudlogUpload, MissingInputsFailBeforeAnyRequest) {
  struct Case {
    std::string url, key, station, record, error;
  };
  const std::string rec(kRecord);
  const Case cases[] = {
      {"", "", "", rec, "cloudlog: URL not set"},
      {" ", "k", "1", rec, "cloudlog: URL not set"},
      {"https://x.example", " ", "1", rec, "cloudlog: API key not set"},
      {"https://x.example", "k", " ", rec, "cloudlog: station ID not set"},
      {"https://x.example", "k", "1", "\n ", "cloudlog: empty adif record"},
  };
  for (const auto& c : cases) {
    ServiceConfig cfg;
    cfg.url = c.url;
    cfg.api_key = c.key;
    cfg.station_id = c.station;
    auto r = UploadCloudlog({}, nullptr, c.record, cfg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(CloudlogUpload, ReachesTheServerBySchemeAsTyped) {
  // Typed without a scheme: the server is reached over https.
  Fixture secure;
  secure.Answer(200, R"({"status":"created"})");
  // Cuts the scheme off the stub's address, which leaves host and port as a user might type them.
  secure.cfg.url = secure.stub.Url("").substr(std::string_view("https://").size());
  auto r = UploadCloudlog({}, secure.client.get(), std::string(kRecord), secure.cfg);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(secure.stub.Requests().size(), 1u);

  // Typed with "http://" for a server on the local network: kept.
  Fixture plain(HttpStub::Scheme::Http);
  plain.Answer(200, R"({"status":"created"})");
  // The typed address ends in the front page, so the path checked below also shows that
  // "/index.php" is not doubled.
  plain.cfg.url = plain.stub.Url("/index.php");
  ASSERT_EQ(plain.cfg.url.substr(0, 7), "http://");
  // No client is passed, which also covers the one cloudlogPost makes itself; plain http needs no
  // CA file.
  r = UploadCloudlog({}, nullptr, std::string(kRecord), plain.cfg);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->message, "uploaded to " + plain.API() + " (HTTP 200)");
  ASSERT_EQ(plain.stub.Requests().size(), 1u);
  EXPECT_EQ(plain.stub.Requests()[0].path, kAPIPath);
}

TEST(CloudlogUpload, TransportFailureKeepsTheKeyOut) {
  std::string url;
  {
    // The stub is destroyed at the end of this block, which leaves an address where nothing
    // answers.
    HttpStub gone{HttpStub::Scheme::Https};
    url = gone.Url("");
  }
  ServiceConfig cfg;
  cfg.url = url;
  cfg.api_key = "cl-secret-key";
  cfg.station_id = "1";
  auto r = UploadCloudlog({}, nullptr, std::string(kRecord), cfg);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, ::testing::StartsWith("cloudlog: request failed: "));
  EXPECT_THAT(r.error().text, Not(HasSubstr("cl-secret-key")));
}

// The test post must equal an upload in all but the empty "string" member, so that it tries the
// same address, key and profile.
TEST(CloudlogTest, SendsAnEmptyRecordAndNamesTheProfile) {
  Fixture f;
  f.Answer(200, R"({"status":"created"})");
  auto r = TestCloudlog({}, f.client.get(), f.cfg);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "Connected \u2014 station profile 1");
  ASSERT_EQ(f.stub.Requests().size(), 1u);
  EXPECT_EQ(f.stub.Requests()[0].body, R"({"key":"cl-secret-key","station_profile_id":"1","type":"adif","string":""})");

  struct Case {
    int status;
    std::string body, error;
  };
  // The reasons come from the same cloudlogReason as for uploads, but the error leaves out the API
  // address and the HTTP status.
  const Case cases[] = {
      {401, "nope", "cloudlog: API key refused"},
      {200, R"({"status":"failed","reason":"station id 1 not yours"})", "cloudlog: station id 1 not yours"},
      {404, "", "cloudlog: API not found at this URL \u2014 check the address of your Cloudlog/Wavelog instance"},
  };
  for (const auto& c : cases) {
    Fixture g;
    g.Answer(c.status, c.body);
    auto t = TestCloudlog({}, g.client.get(), g.cfg);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text, c.error);
  }
  // The key is set and the station id is missing too, yet the address is reported because it is
  // judged first.
  ServiceConfig none;
  none.api_key = "k";
  EXPECT_EQ(TestCloudlog({}, nullptr, none).error().text, "cloudlog: URL not set");
}

}  // namespace
}  // namespace karvex::extsvc
