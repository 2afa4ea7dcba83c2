/*
 * Drives the eQSL client against a local stub web server and checks, by table, the text functions
 * it is built on. A test registers the page or file for a path, makes the call, then compares the
 * result or the exact error text, often along with the requests the stub recorded. Answers must be
 * registered before the call that needs them. The upload tests cover the import form and the
 * judging of its reply, and the download tests cover the two-step way from inbox page to linked
 * file. The last test gathers errors and log lines from several failures and searches them for the
 * login and the address.
 */
#include "online/logbooks/eqsl.h"
#include "online/logbooks/log.h"
#include "testsupport/http_stub.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

constexpr std::string_view kRecord = "<CALL:4>K1AB<QSO_DATE:8>20240301<EOR>\n";
constexpr std::string_view kImport = "/qslcard/ImportADIF.cfm";
constexpr std::string_view kInbox = "/qslcard/DownloadInBox.cfm";
constexpr std::string_view kFile = "<ADIF_VER:5>3.1.0<EOH>\n<CALL:4>W1AW<QSL_RCVD:1>Y<EOR>\n";

// eQSL played by the stub, reached by a client that trusts only its CA.
struct Fixture {
  // Declared before the client so that it is destroyed after it: the server outlives the client
  // that talks to it.
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;
  ServiceConfig cfg;

  Fixture() {
    ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.eqsl = stub.Url("");
    client = std::make_unique<Client>(o);
    // Lower case with blanks around it on purpose: the requests must carry W1AW, trimmed and in
    // capitals.
    cfg.username = " w1aw ";
    // The blank and the "!" make escaping visible: in a query this password reads Pa55+word%21.
    cfg.password = "Pa55 word!";
  }
  void Import(int status, std::string body) { stub.Answer(std::string(kImport), StubAnswer::Status(status, std::move(body))); }
  void Inbox(std::string page) { stub.Answer(std::string(kInbox), StubAnswer::Ok(std::move(page), "text/html")); }
  Result<std::string> Download(std::string_view since = "") {
    return DownloadEQSLConfirmations({}, client.get(), since, cfg);
  }
};

// The application log as the package writes it, for the length of a test.
struct LogCapture {
  // Guards `lines`, as the log function may be called from more than one thread.
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    SetLogf([this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    });
  }
  // The log function holds `this`, so it must be taken out before the members it writes to are
  // gone.
  ~LogCapture() { SetLogf(nullptr); }
};

// The stub lists the form fields sorted by name, as FormEncode writes them, so ADIFData comes
// first whatever order the client adds them in.
TEST(EQSLUpload, SendsTheImportForm) {
  struct Case {
    std::string nickname, adif;
  };
  const std::string rec(kRecord);
  // A nickname of blanks counts as none. The ADIF length counts bytes after trimming: " Home "
  // gives 4, and "Gîte 2" gives 7 for its six characters because "î" takes two bytes in UTF-8.
  const Case cases[] = {
      {"", rec},
      {"   ", rec},
      {" Home ", "<APP_EQSL_QTH_NICKNAME:4>Home" + rec},
      {"Gîte 2", "<APP_EQSL_QTH_NICKNAME:7>Gîte 2" + rec},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.Import(200, "Result: 1 out of 1 records added");
    ASSERT_TRUE(UploadEQSL({}, f.client.get(), " w1aw ", " pw ", c.nickname, rec));
    auto reqs = f.stub.Requests();
    // Exactly one request also shows that the call does not retry; it must hold before reqs[0] is
    // read.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, kImport);
    // The import carries the login in the body, so its address stays without a query.
    EXPECT_EQ(reqs[0].query, "");
    EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
    // The password goes as typed: a blank may be part of it.
    EXPECT_THAT(reqs[0].form, ElementsAre(Pair("ADIFData", c.adif), Pair("EQSL_PSWD", " pw "), Pair("EQSL_USER", "W1AW")));
  }
  // The tag goes right before the first "<", not at the start of the text, so a leading line break
  // stays in front.
  EXPECT_EQ(eqslRecordWithNickname("\n<CALL:4>K1AB<EOR>", "Home"), "\n<APP_EQSL_QTH_NICKNAME:4>Home<CALL:4>K1AB<EOR>");
}

TEST(EQSLUpload, JudgesEachReply) {
  // 307 bytes with its tags, so a reason cut at 200 bytes is "<p>" and 197 times "z".
  const std::string longReply = "<p>" + std::string(300, 'z') + "</p>";
  struct Case {
    int status;
    std::string body;
    std::string message;  // ok when set
    std::string error;
  };
  // The order of the checks matters: a wrong login wins over a duplicate in the same reply, and a
  // duplicate wins over "0 out of 1". Of several result sentences the first counts, in any case
  // and with its inner blanks kept. A count of 0, or one too large for a 64-bit integer, is no
  // success. The reason is then the first error, warning or bad record line, trimmed but with its
  // tags, and without such a line the start of the reply.
  const Case cases[] = {
      {200, "Error: No match on eQSL_User/eQSL_Pswd\nWarning: duplicate", "", "eqsl: invalid username or password"},
      {200, "Warning: Duplicate\nResult: 0 out of 1 records added", "already in logbook", ""},
      {200, "<HTML>Result: 1 out of 1 records added</HTML>", "Result: 1 out of 1 records added", ""},
      {200, "RESULT:\n 2  out of  3 Records Added; Result: 9 out of 9 records added",
       "RESULT:\n 2  out of  3 Records Added", ""},
      {200, "Result: 0 out of 1 records added\n  Warning: Bad QSO date  \n", "",
       "eqsl: upload failed: Warning: Bad QSO date"},
      {200, "Result: 0 out of 1 records added\nERROR: missing call\nwarning: later", "",
       "eqsl: upload failed: ERROR: missing call"},
      {200, "Result: 0 out of 1 records added\n<b>Bad record: no band</b>", "",
       "eqsl: upload failed: <b>Bad record: no band</b>"},
      {200, "Result: 99999999999999999999999 out of 1 records added", "",
       "eqsl: upload failed: Result: 99999999999999999999999 out of 1 records added"},
      {200, longReply, "", "eqsl: upload failed: " + longReply.substr(0, 200)},
      {200, "", "", "eqsl: upload failed: upload rejected"},
      {500, "Server Error", "", "eqsl: http 500: Server Error"},
      {500, "", "", "eqsl: http 500: HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 50));
    // A new stub and client for each case, so no answer or request carries over from the one
    // before.
    Fixture f;
    f.Import(c.status, c.body);
    auto r = UploadEQSL({}, f.client.get(), "W1AW", "pw", "", std::string(kRecord));
    // An empty `error` marks a case that must succeed; `message` is compared only then.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(r->ok);
      EXPECT_EQ(r->message, c.message);
      // The import reply names no identifier for the added record, so there is none to hand on.
      EXPECT_EQ(r->log_id, "");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(EQSLUpload, MissingInputsFailBeforeAnyRequest) {
  struct Case {
    std::string user, password, record, error;
  };
  const std::string rec(kRecord);
  // Blanks alone count as missing in all three inputs, even though a password with other
  // characters is sent with its blanks.
  const Case cases[] = {
      {"  ", "pw", rec, "eqsl: username (callsign) not set"},
      {"W1AW", " \t", rec, "eqsl: password not set"},
      {"W1AW", "pw", " \n", "eqsl: empty adif record"},
  };
  Fixture f;
  for (const auto& c : cases) {
    auto r = UploadEQSL({}, f.client.get(), c.user, c.password, "Home", c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
  // Only the password is missing here. The login test names the missing part, while the download
  // has one text for both.
  ServiceConfig none;
  none.username = "W1AW";
  EXPECT_EQ(TestEQSL({}, f.client.get(), none).error().text, "eqsl: password not set");
  EXPECT_EQ(DownloadEQSLConfirmations({}, f.client.get(), "", none).error().text, "eqsl: username/password not set");
  // All calls above share this one stub, so an empty list covers each of them.
  EXPECT_TRUE(f.stub.Requests().empty());
}

TEST(EQSLTest, PostsNoRecordAndJudgesTheLogin) {
  Fixture f;
  // As an upload this reply would be a failure, since nothing was added. The login test asks only
  // whether the login was refused.
  f.Import(200, "Result: 0 out of 0 records added");
  auto r = TestEQSL({}, f.client.get(), f.cfg);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "Credentials accepted \u2014 W1AW");
  ASSERT_EQ(f.stub.Requests().size(), 1u);
  EXPECT_EQ(f.stub.Requests()[0].Field("ADIFData"), "");
  EXPECT_EQ(f.stub.Requests()[0].Field("EQSL_PSWD"), "Pa55 word!");

  Fixture bad;
  // The refusal is found inside a longer line, so text before and after it does not matter.
  bad.Import(200, "Error: No match on eQSL_User/eQSL_Pswd for date 2024");
  EXPECT_EQ(TestEQSL({}, bad.client.get(), bad.cfg).error().text, "eqsl: invalid username or password");
  Fixture down;
  // The status is judged before the page. With an empty body, "HTTP 503" takes the place of the
  // reply.
  down.Import(503, "");
  EXPECT_EQ(TestEQSL({}, down.client.get(), down.cfg).error().text, "eqsl: http 503: HTTP 503");
}

TEST(EQSLText, ConvertsTheSinceDate) {
  // Outer blanks and dashes go first. If a full date of eight digits is left, "0000" is added as
  // the time, so 2024-03-01 becomes 202403010000. "2024-3-1" leaves only six digits and goes out
  // as 202431.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-01", "202403010000"}, {"20240301", "202403010000"}, {" 2024-03-01 ", "202403010000"},
      {"2024-3-1", "202431"},         {"", ""},                     {"2024-03-01 12", "20240301 12"},
  };
  for (const auto& [since, sent] : cases) EXPECT_EQ(eqslRcvdSince(since), sent) << since;
}

TEST(EQSLText, StripsTagsAndTellsWhyAPageHasNoLink) {
  // Nested "<" are counted: in "a <<nested> tag> b" the text resumes after the second ">", leaving
  // both blanks. A ">" with no open tag is dropped as well, and an unclosed "<" swallows the rest.
  const std::pair<std::string, std::string> tags[] = {
      {"<b>bold</b> text", "bold text"},
      {"a <<nested> tag> b", "a  b"},
      {"stray > kept? <open", "stray  kept? "},
      {"", ""},
  };
  for (const auto& [in, out] : tags) EXPECT_EQ(stripTags(in), out) << in;

  const std::string longTail(400, 'q');
  // The reason starts at a known phrase, in any case, so a heading such as "Sorry" before it is
  // left out, and runs of white space become one blank. Such a phrase is cut at 160 bytes: the 12
  // of "You have no " and 148 of the tail. Without one, the page's text is cut at 200.
  const std::pair<std::string, std::string> pages[] = {
      {"<html><body><h2>Sorry</h2><p>You have no\n  QSLs in your  <b>Inbox</b> since then</p></body></html>",
       "You have no QSLs in your Inbox since then"},
      {"<p>YOU HAVE NO entries</p>", "YOU HAVE NO entries"},
      {"<p>Your Inbox is empty: no inbox</p>", "no inbox"},
      {"Title<br>Error: the server is busy", "Error: the server is busy"},
      {"You have no " + longTail, "You have no " + longTail.substr(0, 148)},
      {"<p>Nothing to see</p>\n<p>here</p>", "Nothing to see here"},
      {"<p>" + longTail + "</p>", longTail.substr(0, 200)},
      {"<html></html>", "empty response"},
      {"", "empty response"},
  };
  for (const auto& [page, reason] : pages) EXPECT_EQ(eqslNoLinkReason(page), reason) << page.substr(0, 40);
}

TEST(EQSLText, ResolvesTheDownloadLinkOnTheSiteOnly) {
  const std::string root = "https://www.eqsl.cc";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(<A HREF="../downloadedfiles/w1aw.adi">here</A>)", root + "/downloadedfiles/w1aw.adi"},
      {"<a href='w1aw.adi'>", root + "/w1aw.adi"},
      {"<a href = /files/w1aw.ADI>", root + "/files/w1aw.ADI"},
      {R"(<a href="..\downloadedfiles\w1aw.adi">)", root + "/downloadedfiles/w1aw.adi"},
      {R"(<a href="https://www.eqsl.cc/downloadedfiles/w1aw.adi">)", "https://www.eqsl.cc/downloadedfiles/w1aw.adi"},
      {R"(<a href="HTTPS://WWW.EQSL.CC/x.adi">)", "HTTPS://WWW.EQSL.CC/x.adi"},
      {R"(<a href="x.adi">one</a><a href="y.adi">two</a>)", root + "/x.adi"},
      // Elsewhere or in the clear: as if there were no link.
      {R"(<a href="http://www.eqsl.cc/x.adi">)", std::nullopt},
      {R"(<a href="https://files.example.net/x.adi">)", std::nullopt},
      {R"(<a href="https://www.eqsl.cc.example.net/x.adi">)", std::nullopt},
      {R"(<a href="https://www.eqsl.cc@example.net/x.adi">)", std::nullopt},
      {R"(<a href="https://www.eqsl.cc:8443/x.adi">)", std::nullopt},
      {R"(<a href="w1aw.txt">)", std::nullopt},
      {"You have no QSLs", std::nullopt},
  };
  for (const auto& [page, address] : cases) EXPECT_EQ(eqslDownloadAddress(page, root), address) << page;
}

TEST(EQSLDownload, AsksForTheInboxThenFetchesTheLinkedFile) {
  struct Case {
    std::string since, nickname, query;
  };
  // An empty date or nickname leaves its parameter out altogether instead of sending it empty.
  const Case queries[] = {
      {"", "", "Password=Pa55+word%21&UserName=W1AW"},
      {"2024-03-01", " Home ", "Password=Pa55+word%21&QTHNickname=Home&RcvdSince=202403010000&UserName=W1AW"},
      {"20240301", "", "Password=Pa55+word%21&RcvdSince=202403010000&UserName=W1AW"},
      {"2024-3-1", "", "Password=Pa55+word%21&RcvdSince=202431&UserName=W1AW"},
  };
  for (const auto& c : queries) {
    Fixture f;
    f.cfg.qth_nickname = c.nickname;
    f.Inbox(R"(<li><a href="../downloadedfiles/W1AW.adi">.ADI file</a>)");
    f.stub.Answer("/downloadedfiles/W1AW.adi", StubAnswer::Ok(std::string(kFile)));
    auto adif = f.Download(c.since);
    ASSERT_TRUE(adif) << adif.error().text;
    EXPECT_EQ(*adif, kFile);
    auto reqs = f.stub.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, kInbox);
    EXPECT_EQ(reqs[0].query, c.query);
    EXPECT_EQ(reqs[1].path, "/downloadedfiles/W1AW.adi");
  }

  // Every way the page writes its link reaches the same file.
  Fixture f;
  f.stub.Answer("/downloadedfiles/W1AW.adi", StubAnswer::Ok(std::string(kFile)));
  // The last link is absolute and holds the stub's own host and port, which match the site root in
  // the client's options.
  for (const std::string& link : {std::string("../downloadedfiles/W1AW.adi"), std::string("downloadedfiles/W1AW.adi"),
                                  std::string("/downloadedfiles/W1AW.adi"), std::string("..\\downloadedfiles\\W1AW.adi"),
                                  f.stub.Url("/downloadedfiles/W1AW.adi")}) {
    f.Inbox("<a href='" + link + "'>download</a>");
    auto adif = f.Download();
    ASSERT_TRUE(adif) << link << ": " << adif.error().text;
    EXPECT_EQ(*adif, kFile) << link;
  }
}

TEST(EQSLDownload, FailsOnEachKindOfBadInbox) {
  // This server and the plain one below both offer the file, so a followed link would have
  // something to fetch. Their request lists must still be empty at the end.
  HttpStub elsewhere{HttpStub::Scheme::Https};
  elsewhere.Answer("/x.adi", StubAnswer::Ok(std::string(kFile)));
  HttpStub plain{HttpStub::Scheme::Http};
  plain.Answer("/x.adi", StubAnswer::Ok(std::string(kFile)));
  struct Case {
    std::string page;
    StubAnswer file;
    std::string error;
  };
  std::vector<Case> cases;
  // Cases that fail on the page itself never reach the file, so their file answer is a mere
  // filler.
  cases.push_back({"<p>You have no QSLs in your <b>Inbox</b></p>", StubAnswer::Ok(""),
                   "eqsl: no download link in response: You have no QSLs in your Inbox"});
  cases.push_back({"Error: No match on eQSL_User/eQSL_Pswd", StubAnswer::Ok(""), "eqsl: invalid username or password"});
  cases.push_back({"<a href=\"" + elsewhere.Url("/x.adi") + "\">x</a> not here", StubAnswer::Ok(""),
                   "eqsl: no download link in response: x not here"});
  cases.push_back({"<a href=\"" + plain.Url("/x.adi") + "\">x</a>", StubAnswer::Ok(""),
                   "eqsl: no download link in response: x"});
  // The error of the second request is kept whole behind "fetch adif", hence "eqsl:" twice.
  cases.push_back({"<a href=\"/x.adi\">x</a>", StubAnswer::Status(404, "gone"), "eqsl: fetch adif: eqsl: http 404"});
  cases.push_back({"<a href=\"/x.adi\">x</a>", StubAnswer::Dropped(std::string(kFile), 20),
                   "eqsl: fetch adif: eqsl: read response: "});
  for (auto& c : cases) {
    SCOPED_TRACE(c.page);
    Fixture f;
    f.Inbox(c.page);
    f.stub.Answer("/x.adi", std::move(c.file));
    auto r = f.Download();
    ASSERT_FALSE(r);
    // Only the beginning is compared, because the text after "read response: " comes from the
    // transport.
    EXPECT_THAT(r.error().text, StartsWith(c.error));
  }
  EXPECT_TRUE(elsewhere.Requests().empty());
  EXPECT_TRUE(plain.Requests().empty());

  Fixture f;
  // The body repeats the password on purpose: a failed GET reports the status alone, whereas a
  // failed import quotes the reply.
  f.stub.Answer(std::string(kInbox), StubAnswer::Status(500, "Password=Pa55 word! rejected"));
  EXPECT_EQ(f.Download().error().text, "eqsl: http 500");
}

// The inbox query carries the password: whatever fails, no error and no log
// line shows the address, its query or the password.
TEST(EQSLDownload, NoFailureShowsThePassword) {
  // Set before the first call and destroyed last, so it sees the log lines of every block below.
  LogCapture log;
  std::vector<std::string> errors;
  {
    std::string url;
    {
      // The stub lives only to the end of this block. Its address is kept, so the calls below go
      // to a port where the stub no longer listens.
      HttpStub gone{HttpStub::Scheme::Https};
      url = gone.Url("");
    }
    ClientOptions o;
    o.endpoints.eqsl = url;
    Client client(o);
    ServiceConfig cfg;
    cfg.username = "W1AW";
    cfg.password = "Pa55 word!";
    auto r = DownloadEQSLConfirmations({}, &client, "2024-03-01", cfg);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, StartsWith("eqsl: request failed: "));
    errors.push_back(r.error().text);
    auto u = UploadEQSL({}, &client, "W1AW", cfg.password, "", std::string(kRecord));
    ASSERT_FALSE(u);
    errors.push_back(u.error().text);
  }
  {
    Fixture f;
    f.stub.Answer(std::string(kInbox), StubAnswer::Status(500, ""));
    errors.push_back(f.Download().error().text);
  }
  {
    Fixture f;
    f.Inbox("<a href=\"/x.adi\">x</a>");
    f.stub.Answer("/x.adi", StubAnswer::Status(403, "Forbidden"));
    errors.push_back(f.Download().error().text);
    // A successful upload adds no error, but the log lines it may cause are searched too.
    f.Import(200, "Result: 1 out of 1 records added");
    ASSERT_TRUE(UploadEQSL({}, f.client.get(), "W1AW", f.cfg.password, "", std::string(kRecord)));
  }
  std::vector<std::string> all = errors;
  all.insert(all.end(), log.lines.begin(), log.lines.end());
  for (const std::string& text : all) {
    // The first part of the password is enough and finds more than the whole: it also occurs in
    // the escaped form Pa55+word%21.
    EXPECT_THAT(text, Not(HasSubstr("Pa55"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("127.0.0.1"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("DownloadInBox"))) << text;
  }
  // Two errors from the stopped server, one from status 500 and one from 403. The count shows that
  // the search above had all of them to look at.
  EXPECT_EQ(errors.size(), 4u);
}

}  // namespace
}  // namespace karvex::extsvc
