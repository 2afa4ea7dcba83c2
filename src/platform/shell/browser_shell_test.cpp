// The browser shell against a real loopback client: the access rules, the
// page files, POST /api, the WebSocket bridge, the hooks' order, and clients
// that connect and then stall.

#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/shell/shell.h"

namespace karvex::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using bridge::Json;
using namespace std::chrono_literals;

// The page and script bodies are literals with static storage, so the views that Fixture hands out
// stay valid however long the shell keeps them. Tests compare served bodies with them byte for
// byte.
constexpr const char* kIndex = "<!doctype html><html><head><script type=module src=./assets/app.js></script></head></html>";
constexpr const char* kScript = "console.log('karvex')";

// The lookup takes paths without a leading slash and gives nullopt for every name but these two.
// ServesThePageInTheTokensFolder relies on that for its 404.
PageFiles Fixture() {
  return [](std::string_view path) -> std::optional<std::string_view> {
    if (path == "index.html") return kIndex;
    if (path == "assets/app.js") return kScript;
    return std::nullopt;
  };
}

// A gate an operation can wait at, bounded so a broken shell fails the test
// instead of hanging it.
struct Gate {
  // A promise can be set once, so Release may run once per Served; a second set_value would throw.
  // The shared_future lets a dozen Block calls wait on the same opening.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

// Served runs the browser shell on its own thread with a small operation
// table and records the hooks.
class Served {
 public:
  Served() : Served(ServeOptions{}) {}
  explicit Served(ServeOptions serve) : serve_(std::move(serve)) {
    // Takes exactly two values; arguments the caller leaves out arrive as null, so a body of [1]
    // comes back as [1,null].
    ops_.Add("Echo", [](Json a, Json b) { return Json::array({a, b}); });
    ops_.Register("Fail", [](const Json&) -> std::expected<Json, std::string> { return std::unexpected("it failed"); });
    ops_.Add("Block", [this] {
      // The result tells the two ends of the wait apart: "released" proves that Release ran while
      // this call was waiting, "never released" means 20 seconds went by without it.
      return gate_.opened.wait_for(20s) == std::future_status::ready ? "released" : "never released";
    });
    ops_.Add("Release", [this] {
      gate_.open.set_value();
      return "ok";
    });
    // OpenFile holds this call until the page sends a file, cancels or fails, so a test must issue
    // PickFile from a second thread and play the page from its own. The result is the path of the
    // stored upload, or an empty string after a cancel.
    ops_.Register("PickFile", [this](const Json&) -> std::expected<Json, std::string> {
      dialogs::FileDialogOptions o{"Import ADIF", "", "", {{"ADIF", {"*.adi"}}}};
      o.copy_serves = true;
      auto path = files_->OpenFile(o);
      if (!path) return std::unexpected(path.error().text);
      return Json(*path);
    });
    ops_.Register("SaveFile", [this](const Json& args) -> std::expected<Json, std::string> {
      // The suggested name carries a directory step. The page must still be offered plain
      // "log.adi", which the saved-file test checks.
      dialogs::FileDialogOptions o{"Export ADIF", "", "../log.adi", {}};
      o.copy_serves = true;
      auto path = files_->SaveFile(o);
      if (!path) return std::unexpected(path.error().text);
      // The stream is a temporary, closed at the end of this statement, so the whole file is on
      // disk before the operation returns its path.
      std::ofstream(*path) << args.at(0).get<std::string>();
      return Json(*path);
    });
    // The upload limit is 1 << 20 = 1048576 bytes, the "1 MiB" in the expected error texts; the
    // size cases send just past it. The one-minute wait for an answer is longer than the 20
    // seconds WaitStopped allows, so a quit cannot pass its test merely because the dialog ran out
    // of time.
    auto files = dialogs::BrowserFiles::Create(
        {.page_present = {},
         .ask_open = [this](const dialogs::BrowserFiles::OpenAsked& a) { asked_.Push(a.id); },
         .offer = [this](const dialogs::BrowserFiles::Offer& o) { offered_.Push(o.id + " " + o.name); }},
        {.max_upload = 1u << 20, .answer_wait = std::chrono::minutes(1)});
    if (files) files_ = std::move(*files);
    options_.files = files_.get();
    options_.operations = &ops_;
    options_.events = &events_;
    options_.page_files = Fixture();
    // Runs on the shell's side before the listening hook. Since the constructor waits for the
    // latter, window() is already set when a test can first call it.
    options_.startup = [this](Window& w) {
      window_ = &w;
      Note("startup");
    };
    // set_value throws when called twice, so this hook must run at most once per Served, even if
    // several page sockets connect.
    options_.dom_ready = [this](Window&) {
      Note("dom_ready");
      dom_ready_.set_value();
    };
    // Returning true keeps the shell running. The exchange consumes the request: after
    // KeepOpenOnce the first quit is turned down, and the next one finds false and goes through.
    options_.before_close = [this] {
      Note("before_close");
      return keep_open_.exchange(false);
    };
    options_.shutdown = [this] { Note("shutdown"); };
    // Hands the address from the shell's thread to the constructor through a promise, so nothing
    // else about the server needs to be shared to find it.
    serve_.on_listening = [this](const std::string& url, int) {
      Note("listening");
      listening_.set_value(url);
    };
    if (serve_.last_port) {
      // The capture copies the caller's function before the assignment replaces it, so the wrapper
      // calls the original and not itself. Without a last_port from the caller no wrapper is set,
      // and no "last_port" note can appear.
      serve_.last_port = [this, last = serve_.last_port] {
        Note("last_port");
        return last();
      };
    }
    // Started only after every option and hook is in place, because RunBrowserShell reads them on
    // this new thread. Its return value travels to WaitStopped through the promise.
    thread_ = std::jthread([this] { finished_.set_value(RunBrowserShell(options_, serve_)); });
    auto url = listening_.get_future();
    // On a timeout port_ stays 0. A constructor cannot stop the test, so tests check port() before
    // they use the server.
    if (url.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the shell did not start listening";
      return;
    }
    url_ = url.get();
    // http://127.0.0.1:PORT/?token=HEX
    auto colon = url_.find(':', 7);
    port_ = std::stoi(url_.substr(colon + 1));
    // The token is everything after "token=", six characters, up to the end, so it has to be the
    // last thing in the address.
    token_ = url_.substr(url_.find("token=") + 6);
  }

  // Asks the shell to quit unless a test has already seen it stop. The join follows when thread_
  // is destroyed, after this body, so a shell that ignores the quit would hold the test there.
  ~Served() {
    if (stopped_ || port_ == 0) return;
    // Through the page's road: the shell may already be gone after a failed
    // check, and then nobody answers.
    keep_open_ = false;
    // Send throws when it cannot connect. A destructor is noexcept by default, so an exception
    // leaving it would end the whole test program.
    try {
      QuitByPage();
    } catch (const std::exception&) {
    }
  }

  void QuitByPage();

  // WaitStopped gives the shell's result once RunBrowserShell has returned.
  std::optional<Status> WaitStopped() {
    // get_future may be taken only once from a promise, so call this at most once per Served.
    // Nullopt means that the shell was still running after 20 seconds; stopped_ then stays false
    // and the destructor tries another quit.
    auto f = finished_.get_future();
    if (f.wait_for(20s) != std::future_status::ready) return std::nullopt;
    stopped_ = true;
    return f.get();
  }

  // Gives a copy taken under the lock, since the shell may add a note from its own thread while
  // the test compares.
  std::vector<std::string> Hooks() {
    std::lock_guard lock(mu_);
    return hooks_;
  }

  // Takes the promise's future as WaitStopped does, so it too can be called only once per Served.
  bool WaitDomReady() { return dom_ready_.get_future().wait_for(20s) == std::future_status::ready; }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  bridge::EventSink& events() { return events_; }
  dialogs::BrowserFiles& files() { return *files_; }
  // NextAsked: the id of the next open dialog shown to the page.
  std::string NextAsked() { return asked_.Pop(); }
  // NextOffered: "<id> <name>" of the next saved file offered to the page.
  std::string NextOffered() { return offered_.Pop(); }
  Window* window() { return window_; }
  // Arms before_close to refuse one quit. The destructor clears it again, or its own quit would be
  // refused and the join would never end.
  void KeepOpenOnce() { keep_open_ = true; }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    hooks_.push_back(std::move(what));
  }

  // Queue hands what the shell's file hooks report to the test thread.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> items;
    void Push(std::string item) {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
      cv.notify_all();
    }
    std::string Pop() {
      std::unique_lock lock(mu);
      // The predicate covers an item pushed before the wait began as well as spurious wakeups.
      // After 20 seconds the result is an empty string, which no real id equals, so callers can
      // test for it.
      if (!cv.wait_for(lock, 20s, [&] { return !items.empty(); })) return "";
      auto item = std::move(items.front());
      items.pop_front();
      return item;
    }
  };

  std::unique_ptr<dialogs::BrowserFiles> files_;
  Queue asked_, offered_;
  bridge::OperationTable ops_;
  bridge::EventSink events_;
  Options options_;
  ServeOptions serve_;
  Gate gate_;
  // These two are atomic because the hooks use them on the shell's side while the test thread
  // reads or sets them. stopped_, port_, url_ and token_ are touched by the test thread alone and
  // need no guard.
  std::atomic<bool> keep_open_{false};
  std::atomic<Window*> window_{nullptr};
  std::promise<std::string> listening_;
  std::promise<void> dom_ready_;
  std::promise<Status> finished_;
  bool stopped_ = false;
  std::mutex mu_;
  std::vector<std::string> hooks_;
  std::string url_, token_;
  int port_ = 0;
  // Declared last so that it is destroyed first: its destructor joins the shell's thread while the
  // options, queues, promises and mutex that the hooks use are still alive. A member added below
  // it would lose that protection.
  std::jthread thread_;
};

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  // Parses without exceptions: a body that is not JSON gives a discarded value, which equals no
  // expected reply, so the comparison fails instead of the test being thrown out.
  Json json() const { return Json::parse(body, nullptr, false); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Left as it is, this asks for the root page with a plain GET, the shell's own host and no token.
struct RequestSpec {
  http::verb verb = http::verb::get;
  std::string target = "/";
  std::string host;  // empty: 127.0.0.1:PORT
  Headers headers;
  std::string body;
};

// Makes one blocking exchange on a fresh connection, which closes on return. A failed connect,
// write or read throws, and there is no time limit, so tests of stalling clients use RawClient
// instead.
Reply Send(int port, const RequestSpec& spec) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  // The number 11 is Beast's way of writing HTTP/1.1.
  http::request<http::string_body> req{spec.verb, spec.target, 11};
  req.set(http::field::host, spec.host.empty() ? "127.0.0.1:" + std::to_string(port) : spec.host);
  // insert adds a line where set would replace one, so a case can send two Origin lines, or a
  // second Host next to the one set above. The duplicate-header cases depend on it.
  for (const auto& [name, value] : spec.headers) req.insert(name, value);
  // Only a POST carries the body and its Content-Length. A body given with any other verb is not
  // sent.
  if (spec.verb == http::verb::post) {
    req.set(http::field::content_type, "application/json");
    req.body() = spec.body;
    req.prepare_payload();
  }
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  Reply reply{static_cast<int>(res.result_int()), {}, res.body()};
  // Names are kept as the server spelled them and the map compares them exactly, so look up
  // "Content-Type", not "content-type". If a field comes twice, the last value stays.
  for (const auto& field : res) reply.headers[std::string(field.name_string())] = std::string(field.value());
  return reply;
}

// Proves itself by the token header and leaves the target outside the token's folder. It sends no
// Origin.
Reply Post(const Served& s, const std::string& op, const std::string& body) {
  return Send(s.port(), RequestSpec{http::verb::post, "/api/" + op, "", {{"X-Karvex-Token", s.token()}}, body});
}

// Defined down here because it needs Post. It goes through the same call as the page's quit, so
// before_close is asked and may refuse.
void Served::QuitByPage() { Post(*this, "WindowQuit", "[]"); }

// PageClient is the page's side of the WebSocket.
class PageClient {
 public:
  // A failed TCP connect throws, but a refused upgrade does not: the handshake stores its error
  // and the server's response, so that a test can read the status, such as 401 or 403.
  PageClient(int port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {})
      : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // Runs while the upgrade request is being built, so extra headers such as Origin must be given
    // to the constructor. It uses set, so a repeated name keeps only its last value.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), target, error_);
  }

  bool ok() const { return !error_; }
  int status() const { return static_cast<int>(response_.result_int()); }

  // Only sends the call; the answer has to be fetched with Read. Calls may be answered in another
  // order than they were sent, and the id is what pairs them.
  void Call(int id, const std::string& op, Json args) {
    ws_.write(asio::buffer(Json{{"id", id}, {"op", op}, {"args", std::move(args)}}.dump()));
  }
  void SendText(const std::string& text) { ws_.write(asio::buffer(text)); }
  // Blocks without a limit until one whole message has come, be it an answer or an event. A closed
  // socket or text that is not JSON throws.
  Json Read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

 private:
  // Must stay above ws_, which is built on it and has to be destroyed before it. Destruction sends
  // no WebSocket close: the connection just drops, and that is how the tests let a page go away.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type response_;
  beast::error_code error_;
};

// A bare connection that sends what a test gives it, a request or only part
// of one, and then stalls, as a broken or hostile local client does.
class RawClient {
 public:
  // A failed connect leaves fd_ at -1 instead of throwing, so that connected() can report it.
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Leaves -1 behind, so that the moved-from object does not close the descriptor a second time.
  // The tests keep clients in vectors, which move them whenever they grow.
  RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawClient& operator=(RawClient&&) = delete;
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }
  void Write(std::string_view text) {
    // MSG_NOSIGNAL keeps a send to a connection the server has closed from raising SIGPIPE, which
    // would end the test program. The result is ignored because the server may well refuse and
    // close while a client is still sending.
    [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // What the server sent until it closed the connection; nothing when the
  // connection is still open after the bound.
  std::optional<std::string> UntilClosed(std::chrono::milliseconds bound = 20s) {
    std::string got;
    // One deadline covers all rounds, so a server that sends a little now and then cannot stretch
    // the wait past the bound.
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      // A signal interrupted the poll: go round again with the time left worked out anew.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An empty string here means closed without a byte sent, which is not the same as nullopt,
      // still open. Callers test has_value() first and then the text.
      if (n <= 0) return got;  // closed, or reset
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

TEST(BrowserShell, AccessNeedsTokenHostAndOrigin) {
  Served s;
  ASSERT_GT(s.port(), 0);
  const std::string port = std::to_string(s.port());
  // The neighbouring port, except at the top of the range, where 65535 + 1 would be no port at all
  // and 1 is taken instead.
  const std::string other_port = std::to_string(s.port() == 65535 ? 1 : s.port() + 1);
  // As long as the real token, so a refusal cannot rest on the length alone; the short token has a
  // case of its own.
  const std::string wrong(s.token().size(), '0');
  const std::string folder = "/" + s.token() + "/";
  const std::string own_origin = "http://127.0.0.1:" + port;
  struct Case {
    const char* name;
    std::string target;
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "/", "", {}, 401},
      {"wrong token", "/?token=" + wrong, "", {}, 401},
      {"short token", "/?token=" + s.token().substr(1), "", {}, 401},
      {"wrong folder", "/" + wrong + "/", "", {}, 401},
      {"token as part of a folder name", "/" + s.token() + "x/", "", {}, 401},
      {"token in a deeper folder", "/assets/" + s.token() + "/", "", {}, 401},
      {"token in query", "/?token=" + s.token(), "", {}, 303},
      {"token in path", folder, "", {}, 200},
      {"file in the token's folder", folder + "assets/app.js", "", {}, 200},
      {"token in header", "/assets/app.js", "", {{"X-Karvex-Token", s.token()}}, 200},
      {"wrong header", "/assets/app.js", "", {{"X-Karvex-Token", wrong}}, 401},
      // A cookie would reach every other server on 127.0.0.1: it carries nothing.
      {"token in cookie", "/assets/app.js", "", {{"Cookie", "karvex_token_" + port + "=" + s.token()}}, 401},
      {"own origin", folder, "", {{"Origin", own_origin}}, 200},
      {"localhost origin", folder, "localhost:" + port, {{"Origin", "http://localhost:" + port}}, 200},
      {"foreign origin", folder, "", {{"Origin", "http://evil.example"}}, 403},
      {"foreign origin without token", "/", "", {{"Origin", "http://evil.example"}}, 403},
      {"origin on another port", folder, "", {{"Origin", "http://127.0.0.1:" + other_port}}, 403},
      {"https origin", folder, "", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"null origin", folder, "", {{"Origin", "null"}}, 403},
      {"own and foreign origin", folder, "", {{"Origin", own_origin}, {"Origin", "http://evil.example"}}, 403},
      {"own origin twice", folder, "", {{"Origin", own_origin}, {"Origin", own_origin}}, 403},
      {"foreign host", folder, "evil.example:" + port, {}, 403},
      {"host without port", folder, "127.0.0.1", {}, 403},
      {"host on another port", folder, "127.0.0.1:" + other_port, {}, 403},
      {"own and foreign host", folder, "", {{"Host", "evil.example:" + port}}, 403},
      {"own host twice", folder, "", {{"Host", "127.0.0.1:" + port}}, 403},
      {"api without token", "/api/Echo", "", {}, 401},
      {"api in the token's folder", folder + "api/Echo", "", {}, 200},
  };
  for (const auto& c : cases) {
    RequestSpec spec{http::verb::get, c.target, c.host, c.headers, ""};
    // API targets go out as POST, since a GET with a valid token would be answered 405 and say
    // nothing about access. The empty body is good enough for Echo to give 200.
    if (c.target.find("/api/") != std::string::npos) spec.verb = http::verb::post;
    EXPECT_EQ(Send(s.port(), spec).status, c.status) << c.name;
  }

  // The upgrade request must pass the same rules as a page request, and a refusal must arrive as a
  // plain HTTP status.
  PageClient foreign(s.port(), folder + "ws", {{"Origin", "http://evil.example"}});
  EXPECT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.status(), 403);
  PageClient tokenless(s.port(), "/ws");
  EXPECT_FALSE(tokenless.ok());
  EXPECT_EQ(tokenless.status(), 401);
  PageClient wrong_token(s.port(), "/" + wrong + "/ws");
  EXPECT_EQ(wrong_token.status(), 401);
  // The token is right here, so access is granted, but there is no socket at this path: 404 and
  // not 401.
  PageClient elsewhere(s.port(), folder + "assets/ws");
  EXPECT_EQ(elsewhere.status(), 404);
}

TEST(BrowserShell, ServesThePageInTheTokensFolder) {
  Served s;
  ASSERT_GT(s.port(), 0);
  EXPECT_EQ(s.url(), "http://127.0.0.1:" + std::to_string(s.port()) + "/?token=" + s.token());
  EXPECT_EQ(s.token().size(), 64u);
  EXPECT_EQ(s.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string folder = "/" + s.token() + "/";

  // The printed address, and the folder named without its slash, lead into
  // the folder, so that the page's relative addresses carry the token.
  for (const std::string& target : {"/?token=" + s.token(), "/" + s.token()}) {
    auto moved = Send(s.port(), RequestSpec{http::verb::get, target, "", {}, ""});
    EXPECT_EQ(moved.status, 303) << target;
    // Indexing the map adds an empty value for a header that is missing, so an absent header fails
    // the comparison and does not crash.
    EXPECT_EQ(moved.headers["Location"], folder) << target;
    EXPECT_EQ(moved.headers["Referrer-Policy"], "no-referrer") << target;
  }

  auto page = Send(s.port(), RequestSpec{http::verb::get, folder, "", {}, ""});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kIndex);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  // This reference stays good while later lines index the same map, because std::map does not move
  // its elements when it grows.
  const auto& csp = page.headers["Content-Security-Policy"];
  // The semicolon belongs to the match: it shows that 'self' ends the list and no further source
  // follows it.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(s.port())), std::string::npos) << csp;
  // Rules out every keyword of that kind in any directive, such as 'unsafe-inline' or
  // 'unsafe-eval'.
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");
  EXPECT_FALSE(page.headers.contains("Set-Cookie"));
  // The folder itself and index.html inside it give the same page.
  EXPECT_EQ(Send(s.port(), {http::verb::get, folder + "index.html", "", {}, ""}).body, kIndex);

  auto script = Send(s.port(), {http::verb::get, folder + "assets/app.js", "", {}, ""});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, kScript);
  EXPECT_EQ(script.headers["Content-Type"], "text/javascript; charset=utf-8");
  EXPECT_FALSE(script.headers.contains("Set-Cookie"));
  EXPECT_FALSE(script.headers["Content-Security-Policy"].empty());

  EXPECT_EQ(Send(s.port(), {http::verb::get, folder + "missing.js", "", {}, ""}).status, 404);
  EXPECT_EQ(Send(s.port(), {http::verb::post, folder, "", {}, ""}).status, 405);
}

TEST(BrowserShell, StalledClientsDoNotStarveThePage) {
  // With max_waiting at 16, each batch of ten uploads fits, while the 40 idle connections do not.
  // The 120-second timeout lies beyond UntilClosed's 20 seconds, so a close seen here cannot come
  // from it.
  ServeOptions serve;
  // More than one batch of uploads below may wait, so that only the idle
  // connections, the oldest, are the ones closed.
  serve.limits.max_waiting = 16;
  serve.limits.request_timeout = 120s;  // only the cap closes connections here
  Served s(serve);
  ASSERT_GT(s.port(), 0);
  const std::string host = "Host: " + s.host() + "\r\n";

  // Connections that never send a byte, far more than may wait: the oldest
  // make room for newer ones.
  std::vector<RawClient> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(s.port());
    ASSERT_TRUE(idle.back().connected());
  }
  // Uploads that announce a huge body and stall: judged on their header,
  // their bodies are neither waited for nor held.
  struct Upload {
    const char* name;
    std::string token_header;
    const char* length;
    const char* reply;
  };
  // A missing or wrong token gives 401 however large the announced body is; only a client with the
  // token learns that its 70000000 bytes are too many.
  const Upload uploads[] = {
      {"without the token", "", "60000000", "HTTP/1.1 401"},
      {"with a wrong token", "X-Karvex-Token: " + std::string(64, '0') + "\r\n", "60000000", "HTTP/1.1 401"},
      {"with the token, above the limit", "X-Karvex-Token: " + s.token() + "\r\n", "70000000", "HTTP/1.1 413"},
  };
  for (const auto& u : uploads) {
    std::vector<RawClient> stalled;
    for (int i = 0; i < 10; ++i) {
      stalled.emplace_back(s.port());
      stalled.back().Write("POST /api/Echo HTTP/1.1\r\n" + host + u.token_header +
                           "Content-Type: application/json\r\nContent-Length: " + u.length + "\r\n\r\n[1,");
    }
    for (auto& c : stalled) {
      // Returns text only once the server has closed, so this demands both an answer and a close
      // although the announced body never comes.
      auto reply = c.UntilClosed();
      ASSERT_TRUE(reply.has_value()) << u.name << ": no answer while the body is missing";
      EXPECT_TRUE(reply->starts_with(u.reply)) << u.name << ": " << *reply;
    }
  }

  // The page's own request is served meanwhile.
  auto echo = Post(s, "Echo", "[1,2]");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.json(), Json::parse(R"({"result":[1,2]})"));
  // The 16 newest idle connections may still be held, so the loop checks 0 to 23, the 24 oldest of
  // 40. Adding on the left avoids subtracting unsigned sizes.
  for (size_t i = 0; i + serve.limits.max_waiting < idle.size(); ++i) {
    EXPECT_TRUE(idle[i].UntilClosed().has_value()) << "idle connection " << i << " is still held";
  }
}

TEST(BrowserShell, ClientsThatStallAreTimedOut) {
  ServeOptions serve;
  // Both limits are far below UntilClosed's 20 seconds, so a slow machine still sees the close in
  // time.
  serve.limits.request_timeout = 200ms;
  serve.limits.transfer_timeout = 200ms;
  Served s(serve);
  ASSERT_GT(s.port(), 0);
  const std::string host = "Host: " + s.host() + "\r\n";
  const std::string token = "X-Karvex-Token: " + s.token() + "\r\n";
  struct Case {
    const char* name;
    std::string sent;
    // An empty string is a prefix of any text, so for those cases only the close itself is
    // checked. The last case must first get its 200 and then be closed for staying idle.
    const char* reply;  // how what the server sent before closing begins
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"a header that never ends", "GET /" + s.token() + "/ HTTP/1.1\r\n" + host, ""},
      {"a body that never ends", "POST /api/Echo HTTP/1.1\r\n" + host + token + "Content-Length: 100\r\n\r\n[1,", ""},
      {"idle after an answer", "POST /api/Echo HTTP/1.1\r\n" + host + token + "Content-Length: 2\r\n\r\n[]",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.Write(c.sent);
    auto got = client.UntilClosed();
    ASSERT_TRUE(got.has_value()) << c.name << ": still open";
    EXPECT_TRUE(got->starts_with(c.reply)) << c.name << ": " << *got;
  }
}

TEST(BrowserShell, ApiCallsGiveResultsAndErrors) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // The status speaks of the request and the body of the operation: an operation that fails still
  // gives 200 with an "error" member, while an unknown name, a body that is no array or a wrong
  // verb gives 404, 400 or 405.
  struct Case {
    const char* name;
    http::verb verb;
    std::string op;
    std::string body;
    int status;
    Json reply;
  };
  const Case cases[] = {
      {"result", http::verb::post, "Echo", R"(["a", {"n": 1}])", 200, Json::parse(R"({"result":["a",{"n":1}]})")},
      {"missing arguments", http::verb::post, "Echo", "", 200, Json::parse(R"({"result":[null,null]})")},
      {"error", http::verb::post, "Fail", "[]", 200, Json::parse(R"({"error":"it failed"})")},
      {"window operation", http::verb::post, "WindowIsMaximised", "[]", 200, Json::parse(R"({"result":false})")},
      {"refused address", http::verb::post, "BrowserOpenURL", R"(["file:///etc/passwd"])", 200,
       Json::parse(R"({"error":"only http and https addresses can be opened"})")},
      {"web address", http::verb::post, "BrowserOpenURL", R"(["https://example.org/"])", 200,
       Json::parse(R"({"result":null})")},
      {"unknown", http::verb::post, "Nope", "[]", 404, Json::parse(R"({"error":"unknown operation \"Nope\""})")},
      {"object body", http::verb::post, "Echo", R"({"a":1})", 400, Json::parse(R"({"error":"the body must be a JSON array"})")},
      {"broken body", http::verb::post, "Echo", "[1,", 400, Json::parse(R"({"error":"the body must be a JSON array"})")},
      {"get", http::verb::get, "Echo", "", 405, Json::parse(R"({"error":"use POST"})")},
  };
  for (const auto& c : cases) {
    auto reply = Send(s.port(), {c.verb, "/api/" + c.op, "", {{"X-Karvex-Token", s.token()}}, c.body});
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.json(), c.reply) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.headers["Content-Type"], "application/json") << c.name;
  }
}

TEST(BrowserShell, WebSocketCarriesCallsAndEvents) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // The socket outside the token's folder takes the token from the query. The folder form is tried
  // at the end of this test.
  PageClient page(s.port(), "/ws?token=" + s.token(), {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())}});
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(s.WaitDomReady());

  page.Call(1, "Echo", Json::array({"hi", 73}));
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":1,"result":["hi",73]})"));
  page.Call(2, "Fail", Json::array());
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":2,"error":"it failed"})"));
  page.Call(3, "Nope", Json::array());
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":3,"error":"unknown operation \"Nope\""})"));
  // A call without "op" is answered under its own id, so the page can still match the failure. The
  // socket must outlive each of these bad messages, since the same one is used throughout.
  page.SendText(R"({"id":4,"args":[]})");
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":4,"error":"bad request: \"op\" must be an operation name"})"));
  // Text that is not JSON has no id to give back, so only the error is compared.
  page.SendText("not json");
  EXPECT_EQ(page.Read()["error"], "bad request: a call must be a JSON object");

  // Events share the socket with answers and are told apart by "event" and "payload" in place of
  // an id.
  s.events().Emit("toast", Json{{"text", "73"}});
  EXPECT_EQ(page.Read(), Json::parse(R"({"event":"toast","payload":{"text":"73"}})"));

  // A call that waits does not hold up the next one: the first waits until
  // the second has run.
  page.Call(5, "Block", Json::array());
  page.Call(6, "Release", Json::array());
  // The two answers may come in either order, so they are collected by id before being compared.
  std::map<int, Json> answers;
  for (int i = 0; i < 2; ++i) {
    auto frame = page.Read();
    answers[frame["id"].get<int>()] = frame["result"];
  }
  EXPECT_EQ(answers[5], "released");
  EXPECT_EQ(answers[6], "ok");

  // The page's socket beside it in the token's folder, as a reloaded page
  // opens it.
  PageClient reloaded(s.port(), "/" + s.token() + "/ws");
  ASSERT_TRUE(reloaded.ok());
  // Ids belong to one connection: 1 was used on the first socket and is free again here.
  reloaded.Call(1, "Echo", Json::array({1}));
  EXPECT_EQ(reloaded.Read(), Json::parse(R"({"id":1,"result":[1,null]})"));
}

TEST(BrowserShell, CallsWaitingOnAFrozenPeerDoNotHoldUpTheOthers) {
  // A dozen calls each waiting on a shared server that stopped answering
  // (more than the threads the shell starts with) leave a call that needs
  // no server answered at once.
  Served s;
  ASSERT_GT(s.port(), 0);
  PageClient page(s.port(), "/ws?token=" + s.token(), {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())}});
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(s.WaitDomReady());
  constexpr int kWaiting = 12;
  for (int id = 1; id <= kWaiting; ++id) page.Call(id, "Block", Json::array());
  // The waiting calls are answered only once released below: the first
  // frame to come is the quick call's, or it was held up behind them.
  page.Call(100, "Echo", Json::array({"quick"}));
  // If Echo were stuck behind the Block calls, the first frame would be one of theirs, saying
  // "never released" after its 20 seconds, and the comparison would fail.
  Json quick = page.Read();
  EXPECT_EQ(quick, Json::parse(R"({"id":100,"result":["quick",null]})"));

  page.Call(101, "Release", Json::array());
  std::map<int, Json> answers;
  // Thirteen frames are due: twelve from Block and one from Release, in any order.
  for (int i = 0; i < kWaiting + 1; ++i) {
    auto frame = page.Read();
    answers[frame["id"].get<int>()] = frame["result"];
  }
  for (int id = 1; id <= kWaiting; ++id) EXPECT_EQ(answers[id], "released") << id;
  EXPECT_EQ(answers[101], "ok");
}

// The server runs before and after any page: the core asks whether a page
// is there to take its events, which holds only while a page socket is open.
TEST(BrowserShell, EventsHaveAListenerOnlyWhileAPageIsOpen) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // Attached and Listening differ: the first holds while the shell runs, the second needs an open
  // page socket.
  EXPECT_TRUE(s.events().Attached());
  EXPECT_FALSE(s.events().Listening());
  {
    PageClient page(s.port(), "/ws?token=" + s.token(), {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())}});
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(s.WaitDomReady());
    // The round trip makes sure that the server is serving this socket before Listening is asked.
    page.Call(1, "Echo", Json::array({1}));
    page.Read();
    EXPECT_TRUE(s.events().Listening());
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (s.events().Listening() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The server notices the dropped connection in its own time, which is why the loop above polls
  // for up to ten seconds before this final check.
  EXPECT_FALSE(s.events().Listening());
}

TEST(BrowserShell, DeeplyNestedCallsAreRefusedAndServingGoesOn) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // A hundred thousand levels against a limit of 64, deep enough that a parser recursing once per
  // level could exhaust its stack. The text is itself valid JSON, so only the depth is at fault.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string too_deep = "bad request: arrays and objects nest deeper than 64 levels";

  PageClient page(s.port(), "/ws?token=" + s.token());
  ASSERT_TRUE(page.ok());
  page.SendText(R"({"id":8,"op":"Echo","args":[)" + deep + "]}");
  // The id is still given back although the arguments are refused. The extra parentheses keep the
  // preprocessor from splitting the macro's arguments at the commas inside the braces.
  EXPECT_EQ(page.Read(), (Json{{"id", 8}, {"error", too_deep}}));
  page.Call(9, "Echo", Json::array({"still here"}));
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":9,"result":["still here",null]})"));

  auto reply = Post(s, "Echo", deep);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), (Json{{"error", too_deep}}));
  // An ordinary call afterwards shows that the refusal cost the server nothing but that one
  // request.
  EXPECT_EQ(Post(s, "Echo", "[1]").json(), Json::parse(R"({"result":[1,null]})"));
}

TEST(BrowserShell, QuitAsksBeforeCloseAndHooksRunInOrder) {
  Served s;
  ASSERT_GT(s.port(), 0);
  {
    PageClient page(s.port(), "/ws?token=" + s.token());
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(s.WaitDomReady());
    PageClient second(s.port(), "/ws?token=" + s.token());
    ASSERT_TRUE(second.ok());
    second.Call(1, "Echo", Json::array());  // a round trip: the second socket is served
    second.Read();
  }

  // Must come before the quit, whose before_close then answers true. The caller gets null either
  // way, so only the Echo that follows shows that the shell stayed up.
  s.KeepOpenOnce();
  EXPECT_EQ(Post(s, "WindowQuit", "[]").json(), Json::parse(R"({"result":null})"));
  EXPECT_EQ(Post(s, "Echo", "[1,2]").json(), Json::parse(R"({"result":[1,2]})"));  // still serving

  // The page's quit over its socket gets its answer before the server stops.
  PageClient page(s.port(), "/ws?token=" + s.token());
  ASSERT_TRUE(page.ok());
  page.Call(9, "WindowQuit", Json::array());
  EXPECT_EQ(page.Read(), Json::parse(R"({"id":9,"result":null})"));
  auto result = s.WaitStopped();
  ASSERT_TRUE(result.has_value()) << "the shell did not stop";
  EXPECT_TRUE(result->has_value());
  // Three page sockets were opened but dom_ready appears once. before_close appears twice, for the
  // refused quit and the accepted one, and shutdown comes last.
  EXPECT_EQ(s.Hooks(), (std::vector<std::string>{"startup", "listening", "dom_ready", "before_close",
                                                 "before_close", "shutdown"}));
  EXPECT_FALSE(s.events().Attached());
  s.events().Emit("toast", "after the end");  // goes nowhere, harmlessly

  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // Passing ec turns the expected refusal into a value; without it, connect would throw.
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port())), ec);
  EXPECT_TRUE(ec) << "still accepting after quit";
}

TEST(BrowserShell, CoreQuitAndSignalsStopTheServer) {
  {
    Served s;
    ASSERT_NE(s.window(), nullptr);
    // Quits through the window given to startup, from the test's thread and with no page ever
    // connected.
    s.window()->Quit();
    ASSERT_TRUE(s.WaitStopped().has_value());
    EXPECT_EQ(s.Hooks().back(), "shutdown");
  }
  {
    Served s;
    ASSERT_GT(s.port(), 0);
    // The first signal asks like a quit; the core keeps running, so a second
    // one stops it.
    s.KeepOpenOnce();
    // raise signals the test process itself, where SIGTERM would by default end it, so this works
    // only while the shell has taken over the signal. The hook may run after raise returns, hence
    // the polling that follows.
    std::raise(SIGTERM);
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         s.Hooks().back() != "before_close" && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(s.Hooks().back(), "before_close");
    EXPECT_EQ(Post(s, "Echo", "[]").status, 200);
    // The hook list below holds a single before_close: the second signal stops the shell without
    // asking again. There is no dom_ready because no page connected.
    std::raise(SIGINT);
    ASSERT_TRUE(s.WaitStopped().has_value());
    EXPECT_EQ(s.Hooks(), (std::vector<std::string>{"startup", "listening", "before_close", "shutdown"}));
  }
}

// Binding to port 0 lets the system pick an unused port. The probe closes on return, which leaves
// that port for the caller to bind.
int FreePort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

TEST(BrowserShell, TakesTheLastPortAgainWhenItIsFree) {
  const int last = FreePort();
  ServeOptions serve;
  serve.last_port = [last] { return last; };
  {
    // Served takes a copy of serve, so the same options start the next shell too. The block's end
    // joins this shell, so its port is free for the holder that follows.
    Served s(serve);
    EXPECT_EQ(s.port(), last);
    // Asked once the core has started: it keeps the port in its settings.
    EXPECT_EQ(s.Hooks(), (std::vector<std::string>{"startup", "last_port", "listening"}));
  }
  {
    // Another program holds it now: any free port will do.
    asio::io_context io;
    // Stays open until after the shell in this block is destroyed, so the remembered port is taken
    // the whole time and the shell must fall back to another.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(last)));
    holder.listen();
    Served s(serve);
    ASSERT_GT(s.port(), 0);
    EXPECT_NE(s.port(), last);
    EXPECT_EQ(Post(s, "Echo", "[1]").status, 200);
  }
  {
    // A port the user gave wins, and the last one is not even asked for.
    ServeOptions given = serve;
    // last_port is still set in this copy; its absence from the hooks proves that it was not
    // called.
    given.port = FreePort();
    Served s(given);
    EXPECT_EQ(s.port(), given.port);
    EXPECT_EQ(s.Hooks(), (std::vector<std::string>{"startup", "listening"}));
  }
}

TEST(BrowserShell, ListensOnLoopbackOnlyAndOnTheAskedPort) {
  const int free_port = FreePort();
  ServeOptions serve;
  serve.port = free_port;
  Served s(serve);
  ASSERT_EQ(s.port(), free_port);
  EXPECT_EQ(s.url().substr(0, 17), "http://127.0.0.1:");

  // Another loopback address on the same port finds nobody: the socket is
  // bound to 127.0.0.1 alone, not to every interface.
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), static_cast<unsigned short>(free_port)), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);

  // A second server cannot take the same port, and runs no hook.
  bool hook_ran = false;
  Options options;
  options.startup = [&](Window&) { hook_ran = true; };
  // Called on the test's own thread, which works only because it must fail at once; on success it
  // would go on serving. A port the user gave therefore has to be claimed before startup runs,
  // unlike the last port, which is asked for after it.
  auto busy = RunBrowserShell(options, serve);
  ASSERT_FALSE(busy.has_value());
  EXPECT_NE(busy.error().text.find("cannot listen on 127.0.0.1:" + std::to_string(free_port)), std::string::npos);
  EXPECT_FALSE(hook_ran);
}

// FilesTarget: the address of one file of the file dialogs.
std::string FilesTarget(const Served& s, const std::string& id) { return "/" + s.token() + "/files/" + id; }

// The token travels in the target's folder, so no token header is sent. The name is expected in
// percent-encoded form.
Reply SendFile(const Served& s, const std::string& target, const std::string& name, const std::string& body,
               Headers extra = {}) {
  Headers headers{{"X-Karvex-File-Name", name}};
  for (auto& h : extra) headers.push_back(h);
  return Send(s.port(), {http::verb::post, target, "", headers, body});
}

TEST(BrowserShell, ChosenFileTravelsToTheOperationAndSavedFileToThePage) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // The request does not return before the dialog is answered, so it runs on another thread while
  // this one acts as the page.
  auto picked = std::async(std::launch::async, [&] { return Post(s, "PickFile", "[]"); });
  std::string id = s.NextAsked();
  ASSERT_EQ(id.size(), 32u);

  // Wrong roads to the waiting dialog are refused, and it keeps waiting.
  const std::string wrong_token(64, '0');
  struct Case {
    const char* name;
    std::string target;
    std::string host;  // empty: the shell's own
    int status;
  };
  // The access rules come first, giving 401 or 403; past them, a target that is not exactly a
  // waiting dialog's id is 404.
  const Case refused[] = {
      {"no token", "/files/" + id, "", 401},
      {"wrong token", "/" + wrong_token + "/files/" + id, "", 401},
      {"unknown id", FilesTarget(s, std::string(32, 'a')), "", 404},
      {"path trick", FilesTarget(s, "../" + id), "", 404},
      {"folder below", FilesTarget(s, id + "/x"), "", 404},
      {"other host", FilesTarget(s, id), "evil.example:80", 403},
  };
  for (const auto& c : refused) {
    auto reply = Send(s.port(), {http::verb::post, c.target, c.host, {{"X-Karvex-File-Name", "x.adi"}}, "<eoh>"});
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
  }
  // Still pending after 100 ms: none of the refused requests answered the dialog or ended it.
  EXPECT_EQ(picked.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(Send(s.port(), {http::verb::get, FilesTarget(s, id), "", {}, ""}).status, 404);  // not a saved file

  const std::string adif = "<call:5>DL1AA<eor>\n\xff not UTF-8 \x00 kept as sent";
  // Decoded, the name is "../../.profile", a line feed and ".adi". The file must be stored as
  // "profile.adi": the directories, the leading dot and the control character are gone.
  auto sent = SendFile(s, FilesTarget(s, id), "..%2F..%2F.profile%0A.adi", adif);
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(SendFile(s, FilesTarget(s, id), "again.adi", adif).status, 404);  // answered already

  auto got = picked.get().json();
  ASSERT_TRUE(got.contains("result")) << got;
  std::filesystem::path path = got["result"].get<std::string>();
  EXPECT_EQ(path.filename(), "profile.adi");
  // The upload lies one level down, in a directory of its own under Folder(), so equal names from
  // two dialogs do not meet.
  EXPECT_EQ(path.parent_path().parent_path(), s.files().Folder());
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), adif);

  // Saved: offered once the operation has returned, fetched once, removed.
  auto saved = Post(s, "SaveFile", R"(["<eoh>\n"])").json();
  ASSERT_TRUE(saved.contains("result")) << saved;
  std::filesystem::path written = saved["result"].get<std::string>();
  std::string offer = s.NextOffered();
  // The directory a saved file was written to is named after its id, which ties the operation's
  // path to the offer made to the page.
  std::string save_id = written.parent_path().filename().string();
  EXPECT_EQ(offer, save_id + " log.adi");
  // A refused fetch must not use up the one download: the next request, with the right token,
  // still gets the file.
  EXPECT_EQ(Send(s.port(), {http::verb::get, "/" + wrong_token + "/files/" + save_id, "", {}, ""}).status, 401);
  auto fetched = Send(s.port(), {http::verb::get, FilesTarget(s, save_id), "", {}, ""});
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "<eoh>\n");
  EXPECT_EQ(fetched.headers["Content-Disposition"], "attachment; filename=\"log.adi\"; filename*=UTF-8''log.adi");
  EXPECT_EQ(fetched.headers["Content-Type"], "application/octet-stream");
  // The file has to be gone by the time the client has read the whole reply, since nothing waits
  // between the two.
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_EQ(Send(s.port(), {http::verb::get, FilesTarget(s, save_id), "", {}, ""}).status, 404);
}

TEST(BrowserShell, FileDialogCancelledOrFedTooMuch) {
  Served s;
  ASSERT_GT(s.port(), 0);
  struct Case {
    const char* name;
    // Plays the page for one dialog, while answer is what the waiting PickFile call must then
    // return.
    std::function<void(const std::string& id)> page;
    Json answer;
  };
  const std::string big(1536 * 1024, 'x');
  const Case cases[] = {
      {"cancelled",
       [&](const std::string& id) {
         // Cancelling gives 204 and ends the dialog, so a second cancel finds nothing. The
         // operation sees an empty path, not an error.
         EXPECT_EQ(Send(s.port(), {http::verb::delete_, FilesTarget(s, id), "", {}, ""}).status, 204);
         EXPECT_EQ(Send(s.port(), {http::verb::delete_, FilesTarget(s, id), "", {}, ""}).status, 404);
       },
       Json{{"result", ""}}},
      {"declared too large",
       [&](const std::string& id) {
         // Refused on the header alone: the body is never sent.
         RawClient raw(s.port());
         // Announces 2 << 20 = 2097152 bytes, twice the limit.
         raw.Write(fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\n\r\n", FilesTarget(s, id),
                               s.host(), 2u << 20));
         auto answer = raw.UntilClosed();
         // An ASSERT inside the lambda leaves only the lambda; the loop below still goes on to
         // check the operation's answer.
         ASSERT_TRUE(answer);
         EXPECT_TRUE(answer->starts_with("HTTP/1.1 413")) << *answer;
       },
       Json{{"error", "file too large (at most 1 MiB)"}}},
      {"chunked past the limit",
       [&](const std::string& id) {
         RawClient raw(s.port());
         // A chunked body announces no total, so the server has to count as it receives: 16 chunks
         // of 65536 bytes make exactly 1048576, and the single byte after them goes over.
         raw.Write(fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nTransfer-Encoding: chunked\r\n\r\n",
                               FilesTarget(s, id), s.host()));
         // One byte past the limit, and the body never ends.
         for (int i = 0; i < 16; ++i) raw.Write(fmt::format("{:x}\r\n{}\r\n", 64 * 1024, std::string(64 * 1024, 'x')));
         raw.Write("1\r\nx\r\n");
         auto answer = raw.UntilClosed();
         ASSERT_TRUE(answer);
         EXPECT_TRUE(answer->starts_with("HTTP/1.1 413")) << *answer;
       },
       Json{{"error", "file too large (at most 1 MiB)"}}},
      {"sender vanished",
       [&](const std::string& id) {
         // Sends 8 of the 1000 announced bytes. The connection drops when raw goes out of scope at
         // the end of the lambda, and that is what makes the file incomplete.
         RawClient raw(s.port());
         raw.Write(fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nContent-Length: 1000\r\n\r\n<call:4>", FilesTarget(s, id),
                               s.host()));
         // A second sender for the same dialog while the first one's file
         // arrives (its temporary file shows that it does).
         for (int i = 0; i < 500 && std::filesystem::is_empty(s.files().Folder() / id); ++i) std::this_thread::sleep_for(10ms);
         // 409 and not 404: the dialog still exists but is busy with the first sender. The refusal
         // must not disturb that upload.
         EXPECT_EQ(SendFile(s, FilesTarget(s, id), "b.adi", "<eoh>").status, 409);
       },
       Json{{"error", "the file did not arrive whole"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = std::async(std::launch::async, [&] { return Post(s, "PickFile", "[]"); });
    std::string id = s.NextAsked();
    c.page(id);
    ASSERT_EQ(picked.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(picked.get().json(), c.answer);
    // The dialog's directory remains, but whatever arrived of the file must have been removed.
    EXPECT_TRUE(std::filesystem::is_empty(s.files().Folder() / id));
  }
}

TEST(BrowserShell, FloodOfFileRequestsLeavesThePageServed) {
  Served s;
  ASSERT_GT(s.port(), 0);
  // Many local clients at once, each announcing a large file for a dialog
  // that does not exist: each is answered on its header, nothing is stored.
  // (In waves below the shell's bound on connections waiting for a header.)
  int answered = 0;
  for (int wave = 0; wave < 5; ++wave) {
    std::vector<RawClient> flood;
    for (int i = 0; i < 40; ++i) {
      flood.emplace_back(s.port());
      // Each id has the right form, 32 hexadecimal digits padded with zeros, so 10 becomes 31
      // zeros and an "a". The refusal is thus for an unknown dialog, not for a malformed name.
      flood.back().Write(fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\nContent-Length: 600000000\r\n\r\n",
                                     FilesTarget(s, fmt::format("{:032x}", i)), s.host()));
    }
    for (auto& raw : flood) {
      auto answer = raw.UntilClosed();
      if (answer && answer->starts_with("HTTP/1.1 404")) ++answered;
    }
  }
  // Five waves of forty: every single client must have got its 404 and been closed.
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(Post(s, "Echo", "[1, 2]").json(), Json::parse(R"({"result":[1,2]})"));
  EXPECT_TRUE(std::filesystem::is_empty(s.files().Folder()));
}

TEST(BrowserShell, QuitWhileAFileDialogWaitsEndsTheDialog) {
  Served s;
  ASSERT_GT(s.port(), 0);
  auto picked = std::async(std::launch::async, [&] { return Post(s, "PickFile", "[]"); });
  // Waiting for the id makes sure that the dialog is open before the quit; otherwise the quit
  // could come first and the test would prove nothing.
  ASSERT_FALSE(s.NextAsked().empty());
  s.QuitByPage();
  auto stopped = s.WaitStopped();
  ASSERT_TRUE(stopped) << "the shell waited for the page's file";
  // The first check is that the shell stopped in time, this one that it ended without an error.
  // What PickFile itself got is not looked at, but the future's destructor still waits for that
  // request to end.
  EXPECT_TRUE(*stopped);
}

}  // namespace
}  // namespace karvex::shell
