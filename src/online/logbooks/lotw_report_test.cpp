/*
 * Runs the download of the LoTW confirmation report against a loopback HTTPS stub and checks the
 * query sent, the text or error returned and the log line written. Each Website object ties
 * together a stub, a client pointed at it and a collector for log lines, so a test sets an answer,
 * calls download and then looks at all three. The log function is set for the whole package, so
 * only one Website may be in use at a time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/logbooks/log.h"
#include "online/logbooks/lotw.h"
#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"

namespace karvex::extsvc {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// Spelled out again rather than taken from the code under test, so a changed path makes the tests
// fail.
constexpr std::string_view kReport = "/lotwuser/lotwreport.adi";

// The LoTW website played by a loopback stub, and the package's log lines.
struct Website {
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;
  karvex::testing::LogLines log;

  Website() {
    ClientOptions o;
    // Gives the client the stub's own certificate authority, which the HTTPS connection to the
    // loopback address is checked against.
    o.caFile = stub.CaFile();
    o.endpoints.lotw = stub.Url("");
    client = std::make_unique<Client>(o);
    SetLogf([this](const std::string& line) { log.Add(line); });
  }
  // The log function captures this object, so it has to be taken away before the object is gone.
  ~Website() { SetLogf(nullptr); }
  std::string host() const { return "127.0.0.1:" + std::to_string(stub.port()); }

  Result<std::string> download(const std::string& since = "", const std::string& own = "") {
    ServiceConfig cfg;
    // The spaces are deliberate: the query must show the username without them and the password
    // with them. The "&" shows whether the value is escaped on its way into the query.
    cfg.username = " w1aw-web ";
    cfg.password = " p&ss word ";
    return DownloadLoTWConfirmations(Context{}, client.get(), since, own, cfg);
  }
};

TEST(LoTWReport, AsksForTheConfirmationsOfTheLogin) {
  Website w;
  w.stub.Answer(std::string(kReport), StubAnswer::Ok("<EOH>\n"));
  ASSERT_TRUE(w.download());
  ASSERT_TRUE(w.download(" 2024-01-31 ", " w1aw/p "));
  auto reqs = w.stub.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  // Lists the full set of fields, so with blank arguments neither the call nor the date may
  // appear, not even as an empty field.
  EXPECT_THAT(reqs[0].queryFields, ::testing::UnorderedElementsAre(Pair("login", "w1aw-web"), Pair("password", " p&ss word "),
                                                                    Pair("qso_query", "1"), Pair("qso_qsl", "yes"),
                                                                    Pair("qso_qsldetail", "yes")));
  EXPECT_THAT(reqs[1].queryFields, ::testing::IsSupersetOf({Pair("qso_owncall", "w1aw/p"),
                                                            Pair("qso_qslsince", "2024-01-31")}));
  // The five fields of every request plus the two optional ones.
  EXPECT_EQ(reqs[1].queryFields.size(), 7u);
}

TEST(LoTWReport, GivesADIFUnchangedAndTellsWhatElseCameBack) {
  // 13 characters and 300 more make 313 bytes, above the 200 shown in the error but below the 2000
  // quoted in the log.
  const std::string longText = "Service busy " + std::string(300, 'x');
  // The line feeds at both ends check that the page is trimmed before it is recognised and logged;
  // the expected log line counts them in the size but leaves them out of the quoted text.
  const std::string loginPage = "\n<!DOCTYPE html><html><head><title>Logbook of the World</title></head></html>\n";
  struct Case {
    std::string name;
    StubAnswer answer;
    std::string adif;   // the report, or
    std::string error;  // the error
    std::string logged;  // the diagnostic line, when one is written
  } cases[] = {
      {"header end", StubAnswer::Ok("ARRL report\n<EOH>\n<CALL:4>DL1A<EOR>\n"), "ARRL report\n<EOH>\n<CALL:4>DL1A<EOR>\n",
       "", ""},
      {"lower case", StubAnswer::Ok(" <eoh>\n"), " <eoh>\n", "", ""},
      {"records only", StubAnswer::Ok("<CALL:4>DL1A<EOR>"), "<CALL:4>DL1A<EOR>", "", ""},
      {"login page", StubAnswer::Ok(loginPage, "text/html"), "",
       "LoTW returned its web page instead of a log, which is how it answers a login it did not accept. Check the "
       "username and password in Settings \u2192 External services: LoTW wants your HOST WEBSITE login, not your "
       "callsign certificate or your ARRL member number",
       fmt::format("lotw: expected ADIF, got {} bytes of non-ADIF; first 2000: {}", loginPage.size(),
                   QuotePeer(loginPage.substr(1, loginPage.size() - 2), 2000))},
      {"empty", StubAnswer::Ok(""), "", "lotw: unexpected response: ",
       "lotw: expected ADIF, got 0 bytes of non-ADIF; first 2000: \"\""},
      {"long text", StubAnswer::Ok(longText), "", "lotw: unexpected response: " + longText.substr(0, 200) + "\u2026",
       fmt::format("lotw: expected ADIF, got {} bytes of non-ADIF; first 2000: {}", longText.size(), QuotePeer(longText, 2000))},
      {"status", StubAnswer::Status(503, "<EOH>"), "", "lotw: http 503", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stub and log for each case, so a log line can only come from the case at hand.
    Website w;
    w.stub.Answer(std::string(kReport), c.answer);
    auto got = w.download();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.adif);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.error;
      // The stub's port is known only at run time, so the table writes HOST and the real host and
      // port are put in here.
      if (auto at = want.find("HOST"); at != std::string::npos) want.replace(at, 4, w.host());
      EXPECT_EQ(got.error().text, want);
    }
    if (c.logged.empty()) {
      EXPECT_THAT(w.log.Lines(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(w.log.Lines(), ElementsAre(c.logged));
    }
  }
}

TEST(LoTWReport, FailuresNeverShowTheAddressOrTheLogin) {
  Website w;
  ServiceConfig blank;
  blank.username = "  ";
  // With a password present, the blank username alone must cause the refusal.
  blank.password = "pw";
  auto noLogin = DownloadLoTWConfirmations(Context{}, w.client.get(), "", "", blank);
  ASSERT_FALSE(noLogin);
  EXPECT_EQ(noLogin.error().text, "lotw: website login (username/password) not set");

  // The text given to the stub holds "<EOH>", so only the test for a read error can keep this
  // broken-off reply from being taken as a report.
  w.stub.Answer(std::string(kReport), StubAnswer::Dropped("<EOH>\n<CALL:4>DL1A<EOR>\n", 6));
  auto dropped = w.download();
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().text, ::testing::StartsWith("lotw: read response: "));

  std::string url;
  {
    // The stub ends with this block, and its address is then one where nothing answers.
    HttpStub gone(HttpStub::Scheme::Https);
    url = gone.Url("");
  }
  ClientOptions o;
  o.caFile = w.stub.CaFile();
  o.endpoints.lotw = url;
  Client nowhere(o);
  ServiceConfig cfg;
  cfg.username = "w1aw-web";
  cfg.password = "secret-pw";
  auto down = DownloadLoTWConfirmations(Context{}, &nowhere, "2024-01-01", "W1AW", cfg);
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().text, ::testing::StartsWith("lotw: request failed: "));
  // Both errors are checked, one from a reply that broke off and one from a connection that never
  // came about, as each is worded on a different path.
  for (const std::string& text : {dropped.error().text, down.error().text}) {
    EXPECT_THAT(text, Not(HasSubstr("127.0.0.1")));
    EXPECT_THAT(text, Not(HasSubstr("secret")));
    EXPECT_THAT(text, Not(HasSubstr("w1aw-web")));
    EXPECT_THAT(text, Not(HasSubstr("lotwreport")));
  }
}

}  // namespace
}  // namespace karvex::extsvc
