/*
 * Drives the HTTP client against local stub servers and checks its results, the requests the
 * servers recorded and the files left in the folder. Tests set an answer per path on an HttpStub,
 * send requests, and use Trusting or a joined bundle where an HTTPS stub's authority has to be
 * accepted. Request counts and folder listings show what did not happen, such as a refused
 * redirect reaching its target or a temporary file staying behind. Two tests change process-wide
 * state, the CA settings and the file size limit, and put it back, so they must not run alongside
 * others in one process.
 */
#include "core/httpc/httpc.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::httpc {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using namespace std::chrono_literals;

// The stub's authority takes the place of the system's store, so a request made from this trusts
// that authority alone.
Request Trusting(const HttpStub& stub) {
  Request r;
  r.caFile = stub.CaFile();
  return r;
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// ".name.part-" file would show up.
std::vector<std::string> FolderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Error statuses must come back as results, not errors, and what the stub recorded shows what was
// really sent.
TEST(Httpc, MethodsOverPlainHttpAndAnyStatusIsAResult) {
  HttpStub stub;
  stub.Answer("/ok", StubAnswer::Ok("hello", "text/plain"));
  stub.Answer("/gone", StubAnswer::Status(404, "nope"));
  stub.Answer("/boom", StubAnswer::Status(500));

  Request opts;
  opts.headers = {{"Accept", "application/json"}};
  auto ok = Get(stub.Url("/ok?x=1"), opts);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->Header("Content-Type"), "text/plain");

  auto head = Head(stub.Url("/ok"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");

  auto post = Post(stub.Url("/ok"), "application/json", R"({"a":1})");
  ASSERT_TRUE(post);

  // "/unset" has no answer set, so its 404 is the stub's own.
  for (auto [path, status] : {std::pair{"/gone", 404}, {"/boom", 500}, {"/unset", 404}}) {
    auto r = Get(stub.Url(path));
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, status) << path;
  }

  auto reqs = stub.Requests();
  // Only the first three requests are looked at below; the GETs of the loop come after them.
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/ok?x=1");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
  // Tests the prefix only, since the version after the slash depends on the build.
  EXPECT_EQ(reqs[0].Header("user-agent").rfind("Karvex/", 0), 0u);
  EXPECT_EQ(reqs[1].method, "HEAD");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body, R"({"a":1})");
  EXPECT_EQ(reqs[2].Header("content-type"), "application/json");
}

TEST(Httpc, HttpsPeerIsVerifiedAndErrorsCarryNoAddress) {
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/ok", StubAnswer::Ok("secure"));

  auto trusted = Get(stub.Url("/ok"), Trusting(stub));
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->body, "secure");

  // The system's store does not know the test CA: the peer is refused.
  auto untrusted = Get(stub.Url("/ok?api_key=s3cr3t"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(FailureOf(untrusted.error()), Failure::Transport);
  // Neither the key in the query nor the server's address may appear, because callers log these
  // texts as they are.
  EXPECT_EQ(untrusted.error().text.find("s3cr3t"), std::string::npos) << untrusted.error().text;
  EXPECT_EQ(untrusted.error().text.find("127.0.0.1"), std::string::npos) << untrusted.error().text;
  // The handshake failed before any HTTP was sent, so the key never left the client.
  EXPECT_EQ(stub.Requests().size(), 1u);  // only the trusted one got through

  // Neither another scheme nor a refused connection names the address.
  for (std::string url : std::vector<std::string>{"file:///etc/passwd", "ftp://127.0.0.1/x?key=s3cr3t",
                                                  "http://127.0.0.1:1/x?key=s3cr3t"}) {
    // The first two fail on the scheme; the last has an allowed scheme but meets a port where no
    // server is expected.
    auto r = Get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text.find("s3cr3t"), std::string::npos) << r.error().text;
    EXPECT_EQ(r.error().text.find("passwd"), std::string::npos) << r.error().text;
  }
}

// Restores the process-wide extra CA and SSL_CERT_FILE when a test ends.
struct ExtraCAReset {
  ~ExtraCAReset() {
    // An empty path means no extra bundle.
    SetExtraCAFile({});
    unsetenv("SSL_CERT_FILE");
  }
};

TEST(Httpc, AUsersCABundleIsTrustedBesideTheSystemsStore) {
  // A guard object, so the settings are cleared however the test ends.
  ExtraCAReset reset;
  // A value inherited from the surrounding shell would otherwise add a bundle to the first case.
  unsetenv("SSL_CERT_FILE");
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/ok", StubAnswer::Ok("private"));
  HttpStub other(HttpStub::Scheme::Https);  // an authority nobody added
  other.Answer("/ok", StubAnswer::Ok("other"));
  TempDir dir;

  // The setting and the environment variable each add the stub's authority;
  // a peer under another authority stays refused, and so does a missing bundle.
  struct Case {
    const char* name;
    std::filesystem::path setting;
    // Null leaves the variable unset.
    const char* env;
    // Whether the request to `stub` must succeed; the one to `other` must fail in every case.
    bool trusted;
  };
  const std::filesystem::path missing = dir.path() / "missing.pem";
  for (const Case& c : {Case{"none", {}, nullptr, false}, Case{"setting", stub.CaFile(), nullptr, true},
                        Case{"environment", {}, stub.CaFile().c_str(), true},
                        Case{"unreadable bundle", missing, nullptr, false}}) {
    SetExtraCAFile(c.setting);
    if (c.env != nullptr) {
      setenv("SSL_CERT_FILE", c.env, 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    // Sent without a caFile, because that would leave out the extra bundles this test is about.
    auto r = Get(stub.Url("/ok"));
    EXPECT_EQ(r.has_value(), c.trusted) << c.name << ": " << (r ? r->body : r.error().text);
    if (!r) {
      EXPECT_EQ(FailureOf(r.error()), Failure::Transport) << c.name;
    }
    // Shows that adding one authority does not weaken the check for peers under another.
    auto o = Get(other.Url("/ok"));
    EXPECT_FALSE(o) << c.name;
  }
}

TEST(Httpc, RedirectsGoOnlyToHttpsAndAtMostTen) {
  HttpStub tls(HttpStub::Scheme::Https);
  HttpStub plain;
  tls.Answer("/final", StubAnswer::Ok("landed"));
  // A relative Location, which the client has to resolve against the address that answered.
  tls.Answer("/hop", StubAnswer::Redirect("/final", 301));
  tls.Answer("/to-plain", StubAnswer::Redirect(plain.Url("/final")));
  tls.Answer("/loop", StubAnswer::Redirect("/loop", 307));
  plain.Answer("/up", StubAnswer::Redirect(tls.Url("/final")));
  plain.Answer("/final", StubAnswer::Ok("downgraded"));

  auto hop = Get(tls.Url("/hop"), Trusting(tls));
  ASSERT_TRUE(hop) << hop.error().text;
  EXPECT_EQ(hop->body, "landed");
  // The response names the address that gave the final answer, not the one first asked for.
  EXPECT_EQ(hop->url, tls.Url("/final"));

  // A plain http start is allowed as long as the redirect leads to https.
  auto up = Get(plain.Url("/up"), Trusting(tls));
  ASSERT_TRUE(up) << up.error().text;
  EXPECT_EQ(up->body, "landed");

  auto down = Get(tls.Url("/to-plain"), Trusting(tls));
  ASSERT_FALSE(down);
  EXPECT_EQ(FailureOf(down.error()), Failure::RedirectRefused);
  // The refused downgrade never reached the plain server.
  EXPECT_TRUE(plain.Requests().size() == 1u);  // only /up above

  auto loop = Get(tls.Url("/loop"), Trusting(tls));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text, "too many redirects");
  // The loop makes one first request and ten redirected ones, so 11; with 2, 1 and 1 before it the
  // total is 15.
  EXPECT_EQ(tls.Requests().size(), 2u + 1u + 1u + 11u);  // hop+final, final via plain, to-plain, loop x11

  Request none = Trusting(tls);
  none.redirects = Redirects::None;
  auto kept = Get(tls.Url("/hop"), none);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 301);
  EXPECT_EQ(kept->Header("location"), "/final");

  Request ask = Trusting(tls);
  ask.redirects = Redirects::Ask;
  std::vector<std::pair<std::string, std::string>> asked;
  ask.allowRedirect = [&](const std::string& from, const std::string& to) {
    asked.emplace_back(from, to);
    // A no is not an error: the caller gets the 301 itself, as with Redirects::None.
    return false;
  };
  auto declined = Get(tls.Url("/hop"), ask);
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->status, 301);
  ASSERT_EQ(asked.size(), 1u);
  // The callback sees absolute addresses although the Location header was relative.
  EXPECT_EQ(asked[0], std::pair(tls.Url("/hop"), tls.Url("/final")));
}

// A request that carries a key or password keeps it on its own server: a
// redirect to another server (another port is another server) fails naming
// it, before that server hears anything; one on the same server is taken.
TEST(Httpc, ARequestCarryingACredentialIsNotRedirectedToAnotherHost) {
  HttpStub home(HttpStub::Scheme::Https), other(HttpStub::Scheme::Https);
  karvex::testing::TempDir tmp;
  const auto both = tmp / "authorities.pem";
  {
    // With both authorities trusted, a refusal can only come from the redirect rule and not from a
    // failed handshake. The enclosing block closes the file, and so flushes it, before it is used.
    std::ofstream out(both);
    for (const HttpStub* s : {&home, &other}) out << std::ifstream(s->CaFile()).rdbuf();
  }
  other.Answer("/take", StubAnswer::Ok("taken"));
  // 307 repeats the request as it was, so following it with the POST would hand the key in the
  // body to the other server.
  home.Answer("/away", StubAnswer::Redirect(other.Url("/take?key=secret"), 307));
  home.Answer("/here", StubAnswer::Redirect("/final", 307));
  home.Answer("/final", StubAnswer::Ok("landed"));
  // The message holds host and port only; the exact comparison below also shows that the query
  // with the key is left out.
  const std::string refusal = "redirect to another host \"127.0.0.1:" + std::to_string(other.port()) +
                              "\" refused: the request carries a credential";
  Request keyed;
  keyed.caFile = both;
  keyed.carriesCredential = true;

  const struct {
    const char* name;
    std::function<Result<Response>()> send;
  } away[] = {
      {"GET", [&] { return Get(home.Url("/away?key=secret"), keyed); }},
      {"POST", [&] { return Post(home.Url("/away"), "application/x-www-form-urlencoded", "key=secret", keyed); }},
  };
  for (const auto& c : away) {
    auto refused = c.send();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, refusal) << c.name;
    EXPECT_EQ(FailureOf(refused.error()), Failure::RedirectRefused) << c.name;
  }
  // Refused before a request was sent, not after the other server had answered.
  EXPECT_TRUE(other.Requests().empty());

  auto kept = Post(home.Url("/here"), "application/x-www-form-urlencoded", "key=secret", keyed);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->body, "landed");
  // On the same server a 307 repeats the POST with its body intact.
  EXPECT_EQ(home.Requests().back().body, "key=secret");

  // A request without a credential may move to another server.
  Request plain;
  // The same redirect, but without carriesCredential, is followed.
  plain.caFile = both;
  auto moved = Get(home.Url("/away"), plain);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->body, "taken");
}

TEST(Httpc, PostTurnsIntoGetAfterSeeOther) {
  HttpStub tls(HttpStub::Scheme::Https);
  tls.Answer("/form", StubAnswer::Redirect("/done", 303));
  tls.Answer("/done", StubAnswer::Ok("thanks"));
  // The space, "&" and "=" inside the values must be escaped, or the form would read as other
  // fields.
  auto r = Post(tls.Url("/form"), "application/x-www-form-urlencoded", FormEncode({{"call", "K1 ABC"}, {"q", "a&b=c"}}),
                Trusting(tls));
  ASSERT_TRUE(r) << r.error().text;
  auto reqs = tls.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "call=K1%20ABC&q=a%26b%3Dc");
  // The method changes and the body is dropped, as a 303 asks for.
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
}

TEST(Httpc, DeadlineAndCancelEndASlowAnswer) {
  // The stub holds its answer until the test ends: each request ends only
  // by its own time-out or by its cancel.
  HttpStub stub;
  stub.Answer("/slow", StubAnswer::Stalled());
  // Waits with a limit, so a client that ignores its deadline fails the test rather than hanging
  // it. The future of std::async waits for its task when destroyed, hence the release before
  // returning false.
  auto ended = [&](auto& request) {
    if (request.wait_for(60s) == std::future_status::ready) return true;
    stub.Release();  // lets the request go, so the failing test does not wait on it
    return false;
  };

  Request timed;
  timed.timeout = 300ms;
  auto t = std::async(std::launch::async, [&] { return Get(stub.Url("/slow"), timed); });
  ASSERT_TRUE(ended(t)) << "the time-out left the request waiting";
  auto r = t.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(FailureOf(r.error()), Failure::Timeout);
  EXPECT_EQ(r.error().text, "timed out");

  std::stop_source stop;
  Request cancellable;
  // Far longer than the 60 s wait, so only the cancel can end this request in time.
  cancellable.timeout = std::chrono::hours(1);
  cancellable.cancel = stop.get_token();
  auto k = std::async(std::launch::async, [&] { return Get(stub.Url("/slow"), cancellable); });
  // Counts the timed request as the first. Waiting for the second makes sure that the cancel meets
  // a transfer already under way.
  EXPECT_TRUE(stub.WaitForRequests(2, 20s));  // held at the stub; cancelled all the same
  stop.request_stop();
  ASSERT_TRUE(ended(k)) << "the cancel left the request waiting";
  auto c = k.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(FailureOf(c.error()), Failure::Cancelled);
}

// The two paths hit different checks: "/sized" is refused on its announced length in HeadersDone,
// "/chunked" on the bytes counted in OnBody.
TEST(Httpc, BodyCapHoldsWithAndWithoutLength) {
  HttpStub stub;
  stub.Answer("/sized", StubAnswer::Ok(std::string(5000, 'x')));
  stub.Answer("/chunked", StubAnswer::Chunked(std::string(5000, 'x')));
  for (const char* path : {"/sized", "/chunked"}) {
    Request capped;
    // One byte under the body's size; 5000 below shows that a body of exactly maxBody still fits.
    capped.maxBody = 4999;
    auto r = Get(stub.Url(path), capped);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(FailureOf(r.error()), Failure::TooLarge) << path;
    capped.maxBody = 5000;
    auto fits = Get(stub.Url(path), capped);
    ASSERT_TRUE(fits) << path;
    EXPECT_EQ(fits->body.size(), 5000u) << path;
  }
}

TEST(Httpc, DownloadStreamsIntoFileWithProgress) {
  HttpStub stub(HttpStub::Scheme::Https);
  std::string payload(200000, '\0');
  // A running pattern that includes NUL and high bytes, so text handling or a lost piece would
  // show. Byte 37, for example, is 259 cut to 3.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  stub.Answer("/sized", StubAnswer::Ok(payload));
  stub.Answer("/chunked", StubAnswer::Chunked(payload));

  struct Case {
    const char* path;
    bool lengthKnown;
  };
  for (Case c : {Case{"/sized", true}, Case{"/chunked", false}}) {
    TempDir dir;
    Request req = Trusting(stub);
    req.url = stub.Url(c.path);
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    req.progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) { seen.emplace_back(got, total); };
    auto r = Download(req, dir / "asset.bin");
    ASSERT_TRUE(r) << c.path << ": " << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(karvex::testing::ReadFile(dir / "asset.bin"), payload) << c.path;
    // The temporary file was renamed, not copied, so only the destination remains.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"asset.bin"}) << c.path;
    // At least the opening call with 0 and one for the body.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().first, 0u);
    EXPECT_EQ(seen.back().first, payload.size());
    for (const auto& [got, total] : seen) {
      // A chunked answer announces no length, so the total must be absent in every call and not
      // turn up later.
      EXPECT_EQ(total.has_value(), c.lengthKnown) << c.path;
      if (total) {
        EXPECT_EQ(*total, payload.size());
      }
    }
  }
}

TEST(Httpc, DownloadWithANamedTemporaryFile) {
  HttpStub stub;
  stub.Answer("/file", StubAnswer::Ok(std::string(100000, 'c')));
  TempDir dir;
  Request req;
  req.url = stub.Url("/file");
  std::vector<std::string> during;
  req.progress = [&](std::uint64_t got, std::optional<std::uint64_t>) {
    // Lists the folder at the first piece of the body, when the temporary file exists and has not
    // been renamed yet.
    if (got > 0 && during.empty()) during = FolderNames(dir.path());
  };
  auto r = Download(req, dir / "cty.dat", "cty-", ".tmp");
  ASSERT_TRUE(r) << r.error().text;
  // One entry only: "cty.dat" must not exist before the download is complete.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with("cty-") && during[0].ends_with(".tmp")) << during[0];
  // Longer than prefix and suffix together, so there is a random part between them.
  EXPECT_GT(during[0].size(), std::string("cty-.tmp").size());
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"cty.dat"});

  // An empty prefix, a slash in the prefix and a slash in the suffix are each refused.
  for (auto [prefix, suffix] : {std::pair{"", ".tmp"}, std::pair{"../x-", ".tmp"}, std::pair{"x-", "/.tmp"}}) {
    auto bad = Download(req, dir / "cty.dat", prefix, suffix);
    ASSERT_FALSE(bad) << prefix << suffix;
    EXPECT_EQ(FailureOf(bad.error()), Failure::BadRequest);
  }
}

TEST(Httpc, FailedDownloadLeavesDestinationAsItWas) {
  HttpStub stub;
  stub.Answer("/gone", StubAnswer::Status(404, "missing"));
  // Chunked, so the cap is noticed only once the temporary file is open; this covers the removal
  // of a partial file.
  stub.Answer("/big", StubAnswer::Chunked(std::string(50000, 'b')));
  stub.Answer("/slow", StubAnswer::Slow(20s));

  TempDir dir;
  // Old contents that each failure below must leave in place.
  karvex::testing::WriteFile(dir / "keep.bin", "old");

  Request req;
  req.url = stub.Url("/gone");
  auto gone = Download(req, dir / "keep.bin");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "HTTP 404");
  EXPECT_EQ(StatusOf(gone.error()), 404);

  req.url = stub.Url("/big");
  // req is reused, so this cap also holds for the "/slow" download.
  req.maxBody = 10000;
  auto big = Download(req, dir / "keep.bin");
  ASSERT_FALSE(big);
  EXPECT_EQ(FailureOf(big.error()), Failure::TooLarge);

  req.url = stub.Url("/slow");
  req.timeout = 200ms;
  EXPECT_FALSE(Download(req, dir / "keep.bin"));

  // Checked once after all three failures: the status, the cap and the time-out.
  EXPECT_EQ(karvex::testing::ReadFile(dir / "keep.bin"), "old");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"keep.bin"});
}

// SIGXFSZ is ignored during the download because its default action would end the process before
// write could report the error.
TEST(Httpc, WriteFailureIsAnErrorNotAShortFile) {
  HttpStub stub;
  stub.Answer("/big", StubAnswer::Ok(std::string(64 * 1024, 'w')));
  TempDir dir;

  // A file size limit makes write() fail with EFBIG part-way, as a full disk would.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, since an ordinary process could not raise the hard one again.
  // The 65536-byte body passes 4096 bytes part-way.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  Request req;
  req.url = stub.Url("/big");
  auto r = Download(req, dir / "out.bin");
  // Restored before the assertions, so that a failing one cannot leave the limit in force for
  // later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(r);
  EXPECT_EQ(FailureOf(r.error()), Failure::File);
  // The prefix shows that the write itself failed, not the later flush or rename.
  EXPECT_EQ(r.error().text.rfind("write: ", 0), 0u) << r.error().text;
  // Neither a partial file nor the destination may be left behind.
  EXPECT_TRUE(FolderNames(dir.path()).empty());
}

}  // namespace
}  // namespace karvex::httpc
