/*
 * Runs the HTTP client against a stub HTTPS server on the local machine and checks both ends of
 * each exchange: the reply or error the caller gets, and the requests the stub recorded. A test
 * first sets the stub's answer for a path, then sends requests through a client told to trust the
 * stub's CA file, then compares. The stub's list of requests grows through a test, so indexes and
 * counts into it include the earlier requests of that test. Stalled answers are let go with
 * Release once the limit or cancellation under test has struck.
 */
#include "online/logbooks/http.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

#include <fstream>
#include <future>
#include <thread>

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
using std::chrono::milliseconds;

// Stands for the limit that must not strike: paired with one of 300 ms, it leaves no doubt which
// of the two ended the request.
constexpr milliseconds kHour = std::chrono::hours(1);

// A client that trusts the stub's own authority only.
struct Fixture {
  // Declared before the client, so it is destroyed after it: the client drops its kept connection
  // while the stub still exists.
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<Client> client;

  // The default equals that of ClientOptions; tests of the time-out pass a shorter or longer one.
  explicit Fixture(milliseconds timeout = std::chrono::seconds(20)) {
    ClientOptions o;
    o.timeout = timeout;
    o.caFile = stub.CaFile();
    client = std::make_unique<Client>(o);
  }
  // An empty Context has no deadline and a token that can never be stopped, so only the client's
  // time-out bounds the request.
  Result<Reply> Do(const Request& r, Context ctx = {}) { return client->Do(ctx, r); }
};

// An error text is shown and logged as it is: it must hold neither the
// address nor anything of the query.
void ExpectNoAddress(const Error& e, const HttpStub& stub) {
  // The check for "secret" proves something only if the caller put that word in the address, the
  // form or a redirect target, as the tests calling this do in at least one request.
  EXPECT_THAT(e.text, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(e.text, Not(HasSubstr(std::to_string(stub.port()))));
  EXPECT_THAT(e.text, Not(HasSubstr("secret")));
}

TEST(Client, SendsEachKindOfBodyAsServicesReadIt) {
  Fixture f;
  f.stub.Answer("/form", StubAnswer::Ok("RESULT=OK"));
  f.stub.Answer("/multi", StubAnswer::Ok("ok"));
  f.stub.Answer("/json", StubAnswer::Ok("{}"));
  f.stub.Answer("/get", StubAnswer::Ok("got"));

  // The fields are given out of name order on purpose, so the body compared below shows that the
  // encoder sorts them.
  ASSERT_TRUE(f.Do(Request::PostForm(f.stub.Url("/form"), {{"KEY", "k 1"}, {"ACTION", "INSERT"}, {"ADIF", "<eor>"}})));
  // The password is a single blank: it must arrive as it is, neither trimmed nor left out as
  // empty.
  ASSERT_TRUE(f.Do(Request::PostMultipart(
      f.stub.Url("/multi"),
      {Part::Value("email", "a@b.c"), Part::Value("password", " "),
       Part::File("file", "karvex.adi", "application/octet-stream", "<call:4>W1AW<eor>\n")})));
  ASSERT_TRUE(f.Do(Request::PostJSON(f.stub.Url("/json"), R"({"key":"v"})")));
  ASSERT_TRUE(f.Do(Request::Get(f.stub.Url("/get"), {{"q", "a b&c"}, {"n", "1"}})));

  auto reqs = f.stub.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Sorted, ACTION comes before ADIF and KEY; "<eor>" becomes %3Ceor%3E and the blank in "k 1"
  // becomes a plus sign.
  EXPECT_EQ(reqs[0].body, "ACTION=INSERT&ADIF=%3Ceor%3E&KEY=k+1");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_THAT(reqs[0].form, ElementsAre(Pair("ACTION", "INSERT"), Pair("ADIF", "<eor>"), Pair("KEY", "k 1")));
  EXPECT_EQ(reqs[0].Header("user-agent"), kUserAgent);
  // libcurl may add "Expect: 100-continue" to a POST and hold the body back for the server's
  // go-ahead; the request must come without it.
  EXPECT_EQ(reqs[0].Header("expect"), "");

  // Only the start is compared, since the boundary after it is generated.
  EXPECT_THAT(reqs[1].Header("content-type"), ::testing::StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(reqs[1].parts.size(), 3u);
  EXPECT_EQ(reqs[1].parts[0].name, "email");
  EXPECT_EQ(reqs[1].parts[0].data, "a@b.c");
  EXPECT_EQ(reqs[1].parts[1].data, " ");
  EXPECT_EQ(reqs[1].parts[2].name, "file");
  EXPECT_EQ(reqs[1].parts[2].filename, "karvex.adi");
  EXPECT_EQ(reqs[1].parts[2].contentType, "application/octet-stream");
  EXPECT_EQ(reqs[1].parts[2].data, "<call:4>W1AW<eor>\n");

  EXPECT_EQ(reqs[2].Header("content-type"), "application/json");
  EXPECT_EQ(reqs[2].body, R"({"key":"v"})");

  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_EQ(reqs[3].path, "/get");
  // The "&" inside the value goes out as %26; left bare it would split q into two fields.
  EXPECT_EQ(reqs[3].query, "n=1&q=a+b%26c");
  EXPECT_THAT(reqs[3].queryFields, ElementsAre(Pair("n", "1"), Pair("q", "a b&c")));
}

TEST(Client, GivesStatusHeadersAndBodyOfAnyAnswer) {
  Fixture f;
  // A 403 is a reply, not an error: the caller needs its status and page to tell what the service
  // refused. The header names are written here in one case and asked for below in another.
  f.stub.Answer("/api", StubAnswer::Status(403, "<h1>Forbidden</h1>").With("Server", "edge").With("CF-RAY", "8a1b-CDG"));
  auto got = f.Do(Request::PostForm(f.stub.Url("/api"), {{"a", "1"}}));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 403);
  EXPECT_EQ(got->body, "<h1>Forbidden</h1>");
  EXPECT_EQ(got->Header("server"), "edge");
  EXPECT_EQ(got->Header("Cf-Ray"), "8a1b-CDG");
  EXPECT_EQ(got->Header("x-absent"), "");
  EXPECT_FALSE(got->cut);
  EXPECT_FALSE(got->readError);
}

TEST(Client, CutsALongReplyAtItsCapWithoutError) {
  // 100 bytes at a cap of 100 are whole, while 101 are cut to 100 and marked. The 300,000-byte
  // body is sent both plain and chunked, and the empty one must not count as cut.
  struct Case {
    std::size_t size, cap;
    bool chunked;
  } cases[] = {{100, 100, false}, {101, 100, false}, {300'000, 65'536, false}, {300'000, 65'536, true}, {0, 10, false}};
  for (const auto& c : cases) {
    Fixture f;
    std::string body(c.size, 'x');
    // Replaces the uniform fill with a repeating alphabet, so that lost, doubled or reordered
    // bytes change the text; a run of one letter would hide them.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    f.stub.Answer("/big", c.chunked ? StubAnswer::Chunked(body) : StubAnswer::Ok(body));
    Request r = Request::Get(f.stub.Url("/big"));
    r.maxReply = c.cap;
    auto got = f.Do(r);
    ASSERT_TRUE(got) << c.size << ": " << got.error().text;
    EXPECT_EQ(got->body, body.substr(0, c.cap)) << c.size;
    EXPECT_EQ(got->cut, c.size > c.cap) << c.size;
    // Stopping at the cap is the client's own choice and must not show up as a broken read.
    EXPECT_FALSE(got->readError) << c.size;
  }
}

TEST(Client, TrustsOnlyAVerifiedPeer) {
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/api", StubAnswer::Ok("RESULT=OK"));
  // The word is in the query as well as the form, so an error text quoting the address would be
  // caught.
  Request r = Request::PostForm(stub.Url("/api?KEY=secret"), {{"KEY", "secret"}});

  Client untrusting{ClientOptions{}};  // the system's store knows no test CA
  auto refused = untrusting.Do({}, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(FailureOf(refused.error()), RequestFailure::Transport);
  ExpectNoAddress(refused.error(), stub);

  ClientOptions o;
  o.caFile = stub.CaFile();
  Client trusting(o);
  auto ok = trusting.Do({}, r);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "RESULT=OK");
}

TEST(Client, EndsAStalledExchangeAtTheFirstLimit) {
  // The stub holds its answer (or its body) until the test ends and the
  // other limit is an hour: the request ends only by the limit that struck.
  struct Case {
    const char* name;
    StubAnswer answer;
    milliseconds clientTimeout, callerDeadline;
    bool readError;  // the head had arrived
    std::string want;
  } cases[] = {
      {"caller's deadline, no answer", StubAnswer::Stalled(), kHour, milliseconds(300), false, "deadline exceeded"},
      {"client's time-out, no answer", StubAnswer::Stalled(), milliseconds(300), kHour, false, "timed out"},
      {"caller's deadline, body held", [] {
         StubAnswer a = StubAnswer::Ok("RESULT=OK&ADIF=<call:4>W1AW<eor>");
         // Ten bytes are "RESULT=OK&", which is what the body must hold when the deadline strikes.
         a.stallAfter = 10;
         return a;
       }(), kHour, milliseconds(300), true, "deadline exceeded"},
  };
  for (auto& c : cases) {
    Fixture f(c.clientTimeout);
    f.stub.Answer("/api", c.answer);
    // Runs on its own thread so the test can give up on it. A future from std::async waits in its
    // destructor, so the request must be able to end before this scope is left; being declared
    // after the fixture, it is also gone before the fixture is.
    auto request = std::async(std::launch::async, [&] {
      return f.Do(Request::PostForm(f.stub.Url("/api?KEY=secret"), {{"KEY", "secret"}}),
                  Context::WithTimeout(c.callerDeadline));
    });
    // Far above the 300 ms limits, so a slow machine does not fail the test, and far below the
    // hour.
    if (request.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      f.stub.Release();  // lets the request go, so the failing case does not wait the hour
      ADD_FAILURE() << c.name << ": the request outlived its limit";
      continue;
    }
    auto got = request.get();
    // Once the head has arrived there is a status to report, so the limit is given as readError
    // inside a reply; before that the call itself fails.
    if (c.readError) {
      ASSERT_TRUE(got) << c.name;
      ASSERT_TRUE(got->readError) << c.name;
      EXPECT_EQ(got->readError->text, c.want) << c.name;
      EXPECT_EQ(got->body, "RESULT=OK&") << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text, c.want) << c.name;
      ExpectNoAddress(got.error(), f.stub);
    }
    f.stub.Release();
  }
}

TEST(Client, StopsWhenTheCallerCancels) {
  Fixture f;
  f.stub.Answer("/api", StubAnswer::Stalled());
  std::stop_source stop;
  // Waits until the stub has the request, so the stop hits an exchange under way and not one still
  // to be started.
  std::jthread canceller([&] {
    f.stub.WaitForRequests(1);
    stop.request_stop();
  });
  auto got = f.Do(Request::PostForm(f.stub.Url("/api"), {}), Context{std::nullopt, stop.get_token()});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "cancelled");
  f.stub.Release();

  // The second half covers a token stopped before the call: the request must fail at once, without
  // reaching the stub.
  std::stop_source already;
  already.request_stop();
  auto early = f.Do(Request::Get(f.stub.Url("/api")), Context{std::nullopt, already.get_token()});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text, "cancelled");
  EXPECT_EQ(f.stub.Requests().size(), 1u);  // nothing sent
}

TEST(Client, AReplyThatBreaksOffKeepsWhatArrived) {
  Fixture f;
  // The first 17 bytes are "RESULT=OK&COUNT=5"; the connection drops after them.
  f.stub.Answer("/api", StubAnswer::Dropped("RESULT=OK&COUNT=5&ADIF=...", 17));
  auto got = f.Do(Request::PostForm(f.stub.Url("/api?KEY=secret"), {}));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "RESULT=OK&COUNT=5");
  ASSERT_TRUE(got->readError);
  ExpectNoAddress(*got->readError, f.stub);
}

TEST(Client, FollowsRedirectsOnlyToHttpsAndNotForever) {
  Fixture f;
  f.stub.Answer("/old", StubAnswer::Redirect(f.stub.Url("/new")));
  f.stub.Answer("/new", StubAnswer::Ok("moved"));
  // Written out by hand to get plain http on the same host and port: only the scheme differs, so
  // the rule on hosts cannot be what refuses it.
  f.stub.Answer("/clear", StubAnswer::Redirect("http://127.0.0.1:" + std::to_string(f.stub.port()) + "/new"));
  f.stub.Answer("/loop", StubAnswer::Redirect(f.stub.Url("/loop?secret")));

  auto moved = f.Do(Request::Get(f.stub.Url("/old")));
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "moved");

  for (const char* path : {"/clear", "/loop"}) {
    auto refused = f.Do(Request::Get(f.stub.Url(path)));
    ASSERT_FALSE(refused) << path;
    ExpectNoAddress(refused.error(), f.stub);
  }
  auto reqs = f.stub.Requests();
  // The loop: the first request and ten redirects followed.
  EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/loop"; }), 11);
}

// Every request of these clients carries a key or a password: a redirect
// keeps it on its own server, and one to another server (another port is
// another server) fails naming it, before that server hears anything.
TEST(Client, ARedirectNeverTakesTheCredentialToAnotherHost) {
  HttpStub home{HttpStub::Scheme::Https}, other{HttpStub::Scheme::Https};
  karvex::testing::TempDir tmp;
  const auto both = tmp / "authorities.pem";
  {
    // The inner block closes the stream, and so flushes the file, before the client is given its
    // path.
    std::ofstream out(both);
    // A client takes one CA file, so both authorities go into it. With the other stub trusted, a
    // refusal can come only from the redirect rule and not from a failed certificate check.
    for (const HttpStub* s : {&home, &other}) out << std::ifstream(s->CaFile()).rdbuf();
  }
  ClientOptions o;
  o.caFile = both;
  Client client(o);
  other.Answer("/take", StubAnswer::Ok("RESULT=OK"));
  // Status 307 keeps the method and body, so a redirect wrongly followed would hand the form with
  // its key to the other stub.
  home.Answer("/away", StubAnswer::Redirect(other.Url("/take?secret"), 307));
  home.Answer("/here", StubAnswer::Redirect("/done", 307));
  home.Answer("/done", StubAnswer::Ok("RESULT=OK"));
  // This error names the host and port on purpose, so ExpectNoAddress does not fit here; comparing
  // the whole text shows that path, query and key stay out.
  const std::string refusal = "redirect to another host \"127.0.0.1:" + std::to_string(other.port()) +
                              "\" refused: the request carries a credential";

  // The credential travels once in the body and once in the query, since both kinds of request
  // must be refused.
  const Request away[] = {Request::PostForm(home.Url("/away"), {{"KEY", "secret-key"}}),
                          Request::Get(home.Url("/away"), {{"password", "secret-pw"}})};
  for (const Request& r : away) {
    auto refused = client.Do({}, r);
    ASSERT_FALSE(refused) << r.method;
    EXPECT_EQ(refused.error().text, refusal) << r.method;
  }
  EXPECT_TRUE(other.Requests().empty());

  auto kept = client.Do({}, Request::PostForm(home.Url("/here"), {{"KEY", "secret-key"}}));
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->body, "RESULT=OK");
  EXPECT_EQ(home.Requests().back().path, "/done");
  // The key arrives again after the redirect, which shows the POST was repeated with its body and
  // not turned into a GET.
  EXPECT_EQ(home.Requests().back().body, "KEY=secret-key");
}

TEST(Client, RequestsOfOneRunShareAConnection) {
  Fixture f;
  f.stub.Answer("/api", StubAnswer::Ok("RESULT=OK"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Do(Request::PostForm(f.stub.Url("/api"), {{"n", std::to_string(i)}})));
  // A second client for the same stub has its own transfer handle, so it must open a new
  // connection.
  ClientOptions o;
  o.caFile = f.stub.CaFile();
  Client other(o);
  ASSERT_TRUE(other.Do({}, Request::Get(f.stub.Url("/api"))));
  auto reqs = f.stub.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
  EXPECT_EQ(reqs[2].connection, reqs[0].connection);
  EXPECT_NE(reqs[3].connection, reqs[0].connection);
}

// A peer that ends each connection after its answer, saying so or not: the
// next request of the run dials again and is answered, never failed on the
// connection the peer has let go.
TEST(Client, DialsAgainWhenThePeerClosedTheKeptConnection) {
  struct Case {
    const char* name;
    StubAnswer answer;
  };
  Case cases[] = {
      {"announced", StubAnswer::Ok("RESULT=OK").With("Connection", "close")},
      {"unannounced", StubAnswer::Ok("RESULT=OK").ThenClosed()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stub for each case, so its connection numbers start again from 1.
    Fixture f;
    f.stub.Answer("/api", std::move(c.answer));
    for (int i = 0; i < 3; ++i) {
      auto got = f.Do(Request::PostForm(f.stub.Url("/api"), {{"n", std::to_string(i)}}));
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, "RESULT=OK");
    }
    auto reqs = f.stub.Requests();
    // Exactly three: a request that met a closed connection must not be recorded twice.
    ASSERT_EQ(reqs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reqs[i].Field("n"), std::to_string(i));
      // Each request comes on a new connection: requests 0, 1 and 2 on connections 1, 2 and 3.
      EXPECT_EQ(reqs[i].connection, i + 1);
    }
  }
}

TEST(Client, RefusesWhatItCannotSend) {
  Fixture f;
  Request r = Request::Get(f.stub.Url("/api"));
  // Only GET and POST can be built, so this fails as Build, before any transfer.
  r.method = "DELETE";
  auto bad = f.Do(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(FailureOf(bad.error()), RequestFailure::Build);
  // A deadline already past is reported as the caller's, without contacting the stub.
  auto past = f.Do(Request::Get(f.stub.Url("/api")), Context{Clock::now() - milliseconds(1), {}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text, "deadline exceeded");
  EXPECT_TRUE(f.stub.Requests().empty());
}

}  // namespace
}  // namespace karvex::extsvc
