// The browser shell: the page and its bridge served over HTTP and one
// WebSocket on 127.0.0.1, for a machine without a desktop and for headless
// tests (`karvex --serve [--port N]`).
//
// What the page sees (docs/bridge.md has the full text):
//   - Every request carries the per-run token (64 hex characters): as the
//     first folder of its path ("/TOKEN/…", where the page lives), as the
//     query parameter "token" or as the header "X-Karvex-Token"; otherwise
//     401. No cookie: browsers send a cookie of 127.0.0.1 to every port of
//     that address, so it would hand the token to any other local server.
//   - Exactly one Host, "127.0.0.1:PORT" or "localhost:PORT", and at most one
//     Origin, "http://127.0.0.1:PORT" or "http://localhost:PORT"; otherwise
//     403. Both are checked before the token, on the WebSocket upgrade too.
//   - All of this is decided on the request's header: a body is read only
//     for a request that passed, and one above the size limit gets 413.
//   - GET /TOKEN/<file>: the page's files, with the Content-Security-Policy
//     header. The page's own document asked for elsewhere ("/?token=…", the
//     address printed at start) is a redirect to "/TOKEN/", so that the page's
//     relative addresses carry the token.
//   - GET /TOKEN/ws (or /ws): the WebSocket. Text frames, one JSON object each:
//       page -> core  {"id": n, "op": "Name", "args": [...]}
//       core -> page  {"id": n, "result": ...} or {"id": n, "error": "text"}
//       core -> page  {"event": "name", "payload": ...}
//   - POST /api/<Operation> with a JSON array body: 200 {"result": ...} or
//     {"error": "text"}; 400 when the body is not an array; 404 for an unknown
//     operation; 405 for another method.
//   - /TOKEN/files/<id>: the files of the file dialogs (BrowserFiles).
//       POST   the file chosen for a waiting open dialog, as the raw body,
//              its name in the header "X-Karvex-File-Name" (percent-encoded);
//              200, 404 when no such dialog waits, 409 while a file for it
//              is arriving, 413 above the size limit.
//       DELETE the open dialog was cancelled: 204, or 404.
//       GET    a saved file once it has been offered (event "files:download"),
//              once: 200 with the file as an attachment, then it is removed;
//              404 otherwise.
//   - The window operations (WindowMinimise, WindowToggleMaximise,
//     WindowIsMaximised, WindowStartDrag, WindowQuit, BrowserOpenURL) are
//     answered here: there is no window, so they do nothing, IsMaximised is
//     false, BrowserOpenURL only checks the address, and WindowQuit, once its
//     answer is written, asks the before-close hook and then stops the server.
//
// A connection that has not sent a whole request header within its time is
// closed, and so is the oldest one waiting when too many wait: any local
// process can connect, and must not be able to starve the page that way.
// When no connection can be accepted (out of descriptors), the shell waits a
// little between tries instead of spinning, and says so in the log rarely.
//
// One I/O thread carries the sockets; operations run on a worker pool.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>

#include "platform/shell/calls.h"
#include "platform/shell/page_files.h"
#include "platform/shell/shell.h"
#include "platform/shell/worker_pool.h"

namespace karvex::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t kWorkers = 8;
// Calls waiting on a frozen shared server hold a thread each for up to its
// time-outs; the pool grows to this so the other calls still answer.
constexpr std::size_t kMaxWorkers = 64;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;  // an imported log travels as one argument

// Pauses between tries while connections cannot be accepted, and how often
// that is said again in the log while it lasts.
constexpr std::chrono::milliseconds kAcceptRetryFirst{10};
constexpr std::chrono::milliseconds kAcceptRetryLongest{1000};
constexpr std::chrono::minutes kAcceptLogEvery{1};

Result<std::string> RandomToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("cannot make the access token: no random bytes");
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool SameSecret(std::string_view given, std::string_view token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameter finds one name=value pair in a list split by sep ("&" for a
// query).
std::optional<std::string_view> Parameter(std::string_view list, char sep, std::string_view name) {
  while (!list.empty()) {
    auto end = list.find(sep);
    auto item = Trim(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
  }
  return std::nullopt;
}

struct Target {
  std::string_view path;
  std::string_view query;
};

Target SplitTarget(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

// FilesID: the id of a "/files/<id>" path; any other path under /files/
// gives an id no dialog has, and is answered 404.
std::optional<std::string> FilesID(std::string_view path) {
  constexpr std::string_view kFiles = "/files/";
  if (!path.starts_with(kFiles)) return std::nullopt;
  return std::string(path.substr(kFiles.size()));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PercentDecoded undoes encodeURIComponent; a broken escape stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// AttachmentHeader names the file for the browser: a plain ASCII form and
// the exact UTF-8 one.
std::string AttachmentHeader(std::string_view name) {
  std::string ascii, encoded;
  for (unsigned char c : name) {
    ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

class BrowserShell;

// One page's WebSocket. Reads run in a coroutine; writes are queued so that
// answers and events never interleave inside a frame.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  explicit PageSocket(tcp::socket socket) : ws_(std::move(socket)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  // Send is called on the I/O thread only; then runs once the frame is
  // written (or cannot be).
  void Send(std::string text, std::function<void()> then = {}) {
    out_.push_back({std::move(text), std::move(then)});
    if (out_.size() == 1) WriteNext();
  }

 private:
  struct Outgoing {
    std::string text;
    std::function<void()> then;
  };

  void WriteNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front().text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      auto done = std::move(self->out_.front().then);
      const std::size_t sent = self->out_.front().text.size();
      self->out_.pop_front();
      AfterFrameSent(sent);
      if (done) done();
      if (ec) {
        for (auto& rest : self->out_) {
          if (rest.then) rest.then();
        }
        self->out_.clear();
        return;
      }
      if (!self->out_.empty()) self->WriteNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<Outgoing> out_;
};

// EmitGate lets the event emitter outlive the server safely: the sink may
// still hold a copy of the emitter while the shell stops.
struct EmitGate {
  std::mutex mu;
  BrowserShell* shell = nullptr;
};

class BrowserShell final : public Window {
 public:
  BrowserShell(const Options& options, const ServeOptions& serve)
      : options_(options), serve_(serve), acceptor_(io_), signals_(io_, SIGINT, SIGTERM) {}

  ~BrowserShell() override {
    // Sockets and pending coroutines go before anything they refer to.
    signals_.cancel();
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

  Status Run();

  // Window: no real window behind this shell.
  void Show() override {}
  void Minimise() override {}
  void Maximise() override {}
  void Unmaximise() override {}
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  std::pair<int, int> Position() override { return {0, 0}; }
  std::pair<int, int> Size() override {
    std::lock_guard lock(size_mu_);
    return size_;
  }
  void SetPosition(int, int) override {}
  void SetSize(int width, int height) override {
    std::lock_guard lock(size_mu_);
    size_ = {width, height};
  }
  void SetMinSize(int, int) override {}
  void SetMaxSize(int, int) override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override { RequestQuit(); }
  Status OpenURL(const std::string& url) override {
    // The page opens the address itself in the browser it runs in.
    if (!IsWebAddress(url)) return Fail(std::string(kOnlyWebAddresses));
    return {};
  }
  void StartDrag() override {}

  void Broadcast(std::string text);
  // PagesConnected: the pages whose event socket is open.
  int PagesConnected() const { return pages_connected_.load(); }

 private:
  Status Bind(int port);
  Status BindLastOrAny();
  void RequestQuit();
  void Stop();
  asio::awaitable<void> Accept();
  asio::awaitable<void> ServeConnection(tcp::socket socket);
  asio::awaitable<void> ServePage(std::shared_ptr<PageSocket> page);
  asio::awaitable<void> AnswerCall(std::shared_ptr<PageSocket> page, CallFrame call);
  asio::awaitable<Response> Answer(const Request& req, bool& quit_after);
  asio::awaitable<void> ServeFiles(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, std::string id);
  asio::awaitable<Response> ReceiveUpload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          http::request_parser<http::string_body>& parser, const std::string& id);
  void QuitAfterAnswer();
  asio::awaitable<CallResult> RunOperation(std::string op, Json args);
  void WatchSignals();
  void AttachEvents();
  void DetachEvents();

  enum class Check { Ok, Forbidden, Unauthorised };
  struct Access {
    Check check = Check::Unauthorised;
    // The path below the token's folder when the token came in the path,
    // else the whole path.
    std::string path;
    bool token_in_path = false;
  };
  Access CheckRequest(const Request& req) const;
  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;
  std::optional<Response> Refusal(const http::request_parser<http::string_body>& parser, const Access& access) const;
  Response Plain(const Request& req, http::status status, std::string_view text) const;
  Response JsonReply(const Request& req, http::status status, const Json& body) const;
  Response JsonReply(const Request& req, http::status status, std::string body) const;
  Response PageFile(const Request& req, const Access& access) const;
  asio::awaitable<bool> Write(beast::tcp_stream& stream, Response& res);

  // Waiting registers a connection among those waiting for a request header
  // for as long as it lives, closing the oldest ones past the limit.
  class Waiting {
   public:
    Waiting(BrowserShell& shell, beast::tcp_stream& stream);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    BrowserShell& shell_;
    std::uint64_t id_;
  };
  void DropOldestWaiting(std::size_t count);

  const Options& options_;
  const ServeOptions& serve_;
  std::string token_;
  int port_ = 0;
  std::pair<int, int> size_;
  std::mutex size_mu_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> page_seen_{false};
  std::atomic<int> quit_signals_{0};
  std::shared_ptr<EmitGate> gate_ = std::make_shared<EmitGate>();
  std::map<PageSocket*, std::weak_ptr<PageSocket>> pages_;  // I/O thread only
  std::atomic<int> pages_connected_{0};
  // Connections waiting for a request header, oldest first; I/O thread only.
  // Declared before the I/O context, whose end destroys the coroutines that
  // take themselves off this list.
  std::map<std::uint64_t, beast::tcp_stream*> waiting_;
  std::uint64_t next_waiting_ = 0;

  // Declared so that the pool is destroyed (drained) before the I/O objects,
  // and the I/O objects before their context.
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  WorkerPool pool_{kWorkers, kMaxWorkers};
};

Status BrowserShell::Bind(int port) {
  beast::error_code ec;
  // Loopback only: the bridge gives full control of the program.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), ec);
  // Reuse lets a port in TIME_WAIT be taken again, never one that another
  // socket listens on.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return Failf("cannot listen on 127.0.0.1:{}: {}", port, ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  return {};
}

Status BrowserShell::BindLastOrAny() {
  int last = serve_.last_port ? serve_.last_port() : 0;
  if (last > 0 && last <= 65535 && Bind(last)) return {};
  return Bind(0);
}

Status BrowserShell::Run() {
  auto token = RandomToken();
  if (!token) return std::unexpected(token.error());
  token_ = std::move(*token);
  size_ = {options_.width, options_.height};
  if (serve_.port < 0 || serve_.port > 65535) return Failf("invalid port {}", serve_.port);
  // A port the user gave must be had before anything starts. The last run's
  // port is known to the core only once it has started.
  if (serve_.port != 0) {
    if (auto bound = Bind(serve_.port); !bound) return bound;
  }

  AttachEvents();
  if (options_.startup) options_.startup(*this);

  Status listening = serve_.port != 0 ? Status{} : BindLastOrAny();
  if (listening) {
    beast::error_code ec;
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) listening = Failf("cannot listen on 127.0.0.1:{}: {}", port_, ec.message());
  }
  if (!listening) {
    DetachEvents();
    if (options_.shutdown) options_.shutdown();
    return listening;
  }
  WatchSignals();
  asio::co_spawn(io_, Accept(), asio::detached);
  if (serve_.on_listening) serve_.on_listening(fmt::format("http://127.0.0.1:{}/?token={}", port_, token_), port_);

  io_.run();

  stopping_ = true;
  DetachEvents();
  // A file dialog waiting for the page would hold its worker for good.
  if (options_.files) options_.files->Close();
  // Operations still running finish; their answers have nowhere to go.
  pool_.Stop();
  if (options_.shutdown) options_.shutdown();
  return {};
}

void BrowserShell::AttachEvents() {
  if (!options_.events) return;
  {
    std::lock_guard lock(gate_->mu);
    gate_->shell = this;
  }
  options_.events->Attach(
      [gate = gate_](const std::string& name, const Json& payload) {
        std::lock_guard lock(gate->mu);
        if (gate->shell) gate->shell->Broadcast(EventFrame(name, payload));
      },
      // The server runs with no page open as well: only an open page
      // socket takes the events.
      [gate = gate_] {
        std::lock_guard lock(gate->mu);
        return gate->shell != nullptr && gate->shell->PagesConnected() > 0;
      });
}

void BrowserShell::DetachEvents() {
  if (options_.events) options_.events->Detach();
  std::lock_guard lock(gate_->mu);
  gate_->shell = nullptr;
}

void BrowserShell::WatchSignals() {
  signals_.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    // The first signal asks as the page's quit does (the core may keep
    // running while it closes down); a second one stops at once.
    if (quit_signals_.fetch_add(1) == 0) {
      pool_.Submit([this] { RequestQuit(); });
    } else {
      Stop();
    }
    WatchSignals();
  });
}

void BrowserShell::RequestQuit() {
  if (stopping_) return;
  if (options_.before_close && options_.before_close()) return;
  Stop();
}

void BrowserShell::QuitAfterAnswer() {
  // The before-close hook may take its time: not on the I/O thread.
  pool_.Submit([this] { RequestQuit(); });
}

void BrowserShell::Stop() {
  if (stopping_.exchange(true)) return;
  asio::post(io_, [this] { io_.stop(); });
}

void BrowserShell::Broadcast(std::string text) {
  asio::post(io_, [this, text = std::move(text)] {
    for (auto it = pages_.begin(); it != pages_.end();) {
      if (auto page = it->second.lock()) {
        page->Send(text);
        ++it;
      } else {
        it = pages_.erase(it);
      }
    }
  });
}

asio::awaitable<void> BrowserShell::Accept() {
  asio::steady_timer pause(io_);
  auto retry = kAcceptRetryFirst;
  std::uint64_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> logged;
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      retry = kAcceptRetryFirst;
      asio::co_spawn(io_, ServeConnection(std::move(socket)), asio::detached);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    // Mostly out of descriptors. The listening socket stays ready, so trying
    // again at once would spin, and logging each try would fill the disk.
    ++failures;
    auto now = std::chrono::steady_clock::now();
    if (!logged || now - *logged >= kAcceptLogEvery) {
      LogLine(options_, fmt::format("serve: cannot accept connections: {} ({} failed tries so far); retrying",
                                    ec.message(), failures));
      logged = now;
    }
    // Connections that have sent no request yet give descriptors back for
    // ones that may carry a real one.
    DropOldestWaiting(std::max<std::size_t>(1, waiting_.size() / 4));
    pause.expires_after(retry);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    retry = std::min(retry * 2, kAcceptRetryLongest);
  }
}

BrowserShell::Waiting::Waiting(BrowserShell& shell, beast::tcp_stream& stream)
    : shell_(shell), id_(shell.next_waiting_++) {
  shell_.waiting_.emplace(id_, &stream);
  auto limit = std::max<std::size_t>(1, shell_.serve_.limits.max_waiting);
  if (shell_.waiting_.size() > limit) shell_.DropOldestWaiting(shell_.waiting_.size() - limit);
}

BrowserShell::Waiting::~Waiting() { shell_.waiting_.erase(id_); }

void BrowserShell::DropOldestWaiting(std::size_t count) {
  while (count-- > 0 && !waiting_.empty()) {
    auto oldest = waiting_.begin();
    beast::tcp_stream* stream = oldest->second;
    waiting_.erase(oldest);
    // Its read ends with an error, and its coroutine with it.
    stream->close();
  }
}

bool BrowserShell::HostAllowed(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool BrowserShell::OriginAllowed(std::string_view origin) const {
  return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
}

BrowserShell::Access BrowserShell::CheckRequest(const Request& req) const {
  auto [path, query] = SplitTarget(req.target());
  Access access{Check::Forbidden, std::string(path), false};
  // Host and Origin first: a page of another site (or a rebound name) must be
  // refused whatever else it sends. Two of either leave it open which one a
  // checker and a reader would each take: refused too.
  if (req.count(http::field::host) != 1 || !HostAllowed(req[http::field::host])) return access;
  auto origins = req.count(http::field::origin);
  if (origins > 1 || (origins == 1 && !OriginAllowed(req[http::field::origin]))) return access;

  access.check = Check::Ok;
  // "/TOKEN" or "/TOKEN/…": the page's folder.
  if (path.starts_with('/')) {
    auto rest = path.substr(1);
    auto slash = rest.find('/');
    if (SameSecret(rest.substr(0, slash), token_)) {
      access.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
      access.token_in_path = true;
      return access;
    }
  }
  if (auto header = req.find("X-Karvex-Token"); header != req.end() && SameSecret(header->value(), token_)) {
    return access;
  }
  if (auto given = Parameter(query, '&', "token"); given && SameSecret(*given, token_)) return access;
  access.check = Check::Unauthorised;
  return access;
}

std::optional<Response> BrowserShell::Refusal(const http::request_parser<http::string_body>& parser,
                                              const Access& access) const {
  const Request& req = parser.get();
  std::optional<Response> res;
  if (access.check == Check::Forbidden) {
    res = Plain(req, http::status::forbidden, "forbidden");
  } else if (access.check == Check::Unauthorised) {
    res = Plain(req, http::status::unauthorized, "unauthorised");
  } else if (auto length = parser.content_length(); length && *length > kMaxBody && !FilesID(access.path)) {
    // A file for a dialog has its own limit, and the dialog must hear of it.
    res = Plain(req, http::status::payload_too_large, "request body too large");
  }
  // The body, if any, stays unread: the connection cannot carry another
  // request after this answer.
  if (res) res->keep_alive(false);
  return res;
}

Response BrowserShell::Plain(const Request& req, http::status status, std::string_view text) const {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

Response BrowserShell::JsonReply(const Request& req, http::status status, const Json& body) const {
  return JsonReply(req, status, bridge::EncodeJSON(body));
}

Response BrowserShell::JsonReply(const Request& req, http::status status, std::string body) const {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response BrowserShell::PageFile(const Request& req, const Access& access) const {
  if (req.method() != http::verb::get) return Plain(req, http::status::method_not_allowed, "method not allowed");
  std::string_view path = access.path;
  bool document = path.empty() || path == "/" || path == "/index.html";
  // The page's relative addresses (its scripts, styles, socket) carry the
  // token only when the page itself lives in the token's folder.
  if (document && (!access.token_in_path || path.empty())) {
    Response res{http::status::see_other, req.version()};
    res.set(http::field::location, fmt::format("/{}/", token_));
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  auto file = FindPageFile(options_.page_files, path);
  if (!file) return Plain(req, http::status::not_found, "not found");
  std::string_view name = path == "/" ? std::string_view("index.html") : path;
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, ContentType(name));
  res.set("Content-Security-Policy",
          ContentSecurityPolicy(fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", port_)));
  res.set("X-Content-Type-Options", "nosniff");
  // The token is in the page's address: it must not leave in a Referer.
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(*file);
  res.prepare_payload();
  return res;
}

// RunOperation is deliberately not a coroutine itself: it hands the call to
// the pool and gives back an awaitable of the answer (g++ 12 mis-moves the
// captures of a lambda written inside a coroutine body).
asio::awaitable<CallResult> BrowserShell::RunOperation(std::string op, Json args) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(CallResult)>(
      [this](auto handler, std::string op, Json args) {
        // The work guard keeps the I/O loop alive while the operation runs.
        auto task = [this, op = std::move(op), args = std::move(args), work = asio::make_work_guard(io_),
                     handler = std::move(handler)]() mutable {
          // The page's own quit is carried out once its answer is written
          // (QuitAfterAnswer), so that the answer is not cut off.
          auto result = op == "WindowQuit" ? CallResult(Json(nullptr)) : Dispatch(*this, options_.operations, op, args);
          // Encoded here, on the worker: a large answer must not hold up the
          // I/O thread, which serves every page and event.
          if (result) result = bridge::Reply(bridge::Encoded{std::move(*result).Text()});
          // A file the operation has saved is now whole: the page may fetch it.
          if (options_.files) options_.files->OfferWritten();
          auto ex = asio::get_associated_executor(handler, io_.get_executor());
          asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        };
        // Submit fails only once the I/O loop has stopped, when no coroutine
        // runs; the dropped handler then ends its coroutine.
        pool_.Submit(std::move(task));
      },
      asio::use_awaitable, std::move(op), std::move(args));
}

asio::awaitable<Response> BrowserShell::Answer(const Request& req, bool& quit_after) {
  auto access = CheckRequest(req);
  std::string_view path = access.path;
  if (!path.starts_with("/api/")) co_return PageFile(req, access);

  std::string op(path.substr(5));
  if (req.method() != http::verb::post) {
    co_return JsonReply(req, http::status::method_not_allowed, Json{{"error", "use POST"}});
  }
  if (!IsWindowOperation(op) && (options_.operations == nullptr || !options_.operations->Has(op))) {
    co_return JsonReply(req, http::status::not_found, Json{{"error", "unknown operation " + Quote(op)}});
  }
  auto args = ReadArguments(req.body());
  if (!args) co_return JsonReply(req, http::status::bad_request, Json{{"error", args.error()}});
  quit_after = op == "WindowQuit";
  auto result = co_await RunOperation(std::move(op), std::move(*args));
  co_return JsonReply(req, http::status::ok, HTTPReplyBody(std::move(result)));
}

asio::awaitable<bool> BrowserShell::Write(beast::tcp_stream& stream, Response& res) {
  stream.expires_after(serve_.limits.transfer_timeout);
  auto [ec, written] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> BrowserShell::ServeConnection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Nothing of a body is read before the header has passed the checks.
    parser.body_limit(boost::none);
    beast::error_code ec;
    {
      Waiting waiting(*this, stream);
      stream.expires_after(serve_.limits.request_timeout);
      std::tie(ec, std::ignore) =
          co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    }
    if (ec) co_return;  // closed, timed out, dropped for a newer one, or not HTTP

    if (auto refused = Refusal(parser, CheckRequest(parser.get()))) {
      co_await Write(stream, *refused);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (auto id = FilesID(CheckRequest(parser.get()).path)) {
      // The files' bodies are streamed, and the connection ends after each.
      co_await ServeFiles(stream, buffer, parser, std::move(*id));
      co_return;
    }
    if (!parser.is_done()) {
      parser.body_limit(kMaxBody);  // a chunked body has no length to check first
      while (!parser.is_done()) {
        stream.expires_after(serve_.limits.transfer_timeout);
        auto [rec, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (rec == http::error::body_limit) {
          auto res = Plain(parser.get(), http::status::payload_too_large, "request body too large");
          res.keep_alive(false);
          co_await Write(stream, res);
          co_return;
        }
        if (rec) co_return;
      }
    }
    Request req = parser.release();

    Response res;
    bool quit_after = false;
    if (websocket::is_upgrade(req)) {
      if (CheckRequest(req).path != "/ws") {
        res = Plain(req, http::status::not_found, "not found");
      } else {
        stream.expires_never();
        auto page = std::make_shared<PageSocket>(stream.release_socket());
        page->ws().set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        page->ws().read_message_max(kMaxBody);
        auto [aec] = co_await page->ws().async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        co_await ServePage(std::move(page));
        co_return;
      }
    } else {
      res = co_await Answer(req, quit_after);
    }
    bool keep = res.keep_alive();
    bool written = co_await Write(stream, res);
    const std::size_t sent = res.body().size();
    res.body() = std::string();
    AfterFrameSent(sent);
    if (quit_after) QuitAfterAnswer();
    if (!written || !keep) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> BrowserShell::ServeFiles(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser, std::string id) {
  const Request& head = parser.get();
  Response res;
  if (options_.files == nullptr) {
    res = Plain(head, http::status::not_found, "not found");
  } else if (head.method() == http::verb::post) {
    res = co_await ReceiveUpload(stream, buffer, parser, id);
  } else if (head.method() == http::verb::delete_) {
    res = options_.files->Cancel(id) ? Plain(head, http::status::no_content, "")
                                     : Plain(head, http::status::not_found, "not found");
  } else if (head.method() == http::verb::get) {
    auto download = options_.files->TakeDownload(id);
    if (download) {
      http::response<http::file_body> file{http::status::ok, head.version()};
      beast::error_code ec;
      file.body().open(download->Path().c_str(), beast::file_mode::scan, ec);
      // Open, the file can go: what is sent comes from the open file.
      std::string name = download->Name();
      download.reset();
      if (!ec) {
        file.set(http::field::content_type, "application/octet-stream");
        file.set(http::field::content_disposition, AttachmentHeader(name));
        file.set(http::field::cache_control, "no-store");
        file.set("X-Content-Type-Options", "nosniff");
        file.keep_alive(false);
        file.prepare_payload();
        stream.expires_after(serve_.limits.transfer_timeout);
        co_await http::async_write(stream, file, asio::as_tuple(asio::use_awaitable));
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      res = Plain(head, http::status::internal_server_error, "cannot read the file");
    } else {
      res = Plain(head, http::status::not_found, "not found");
    }
  } else {
    res = Plain(head, http::status::method_not_allowed, "method not allowed");
  }
  res.keep_alive(false);
  co_await Write(stream, res);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<Response> BrowserShell::ReceiveUpload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                      http::request_parser<http::string_body>& parser,
                                                      const std::string& id) {
  // The parser's message moves on to the body reader below: the answers
  // take the version from a copy.
  Request head;
  head.version(parser.get().version());
  head.keep_alive(false);
  std::string name;
  const Request& sent = parser.get();
  if (auto given = sent.find("X-Karvex-File-Name"); given != sent.end()) name = PercentDecoded(given->value());
  std::optional<std::uint64_t> length;
  if (auto declared = parser.content_length()) length = *declared;
  // A choice of several files: each comes on its own, saying how many there are.
  std::optional<std::uint64_t> count;
  if (auto given = sent.find("X-Karvex-File-Count"); given != sent.end()) {
    const std::string_view text(given->value().data(), given->value().size());
    std::uint64_t n = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (err == std::errc() && end == text.data() + text.size()) count = n;
  }
  auto upload = options_.files->BeginUpload(id, name, length, count);
  if (!upload) {
    using R = dialogs::BrowserFiles::Refusal;
    auto status = upload.error().kind == R::Unknown    ? http::status::not_found
                  : upload.error().kind == R::Busy     ? http::status::conflict
                  : upload.error().kind == R::TooLarge ? http::status::payload_too_large
                                                       : http::status::internal_server_error;
    co_return Plain(head, status, upload.error().text);
  }
  if (!parser.is_done()) {
    // The body goes to the file in pieces, never whole into memory.
    // No body limit here: the upload counts the bytes against its own.
    http::request_parser<http::buffer_body> raw(std::move(parser));
    std::vector<char> chunk(64 * 1024);
    while (!raw.is_done()) {
      raw.get().body().data = chunk.data();
      raw.get().body().size = chunk.size();
      stream.expires_after(serve_.limits.transfer_timeout);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, raw, asio::as_tuple(asio::use_awaitable));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return Plain(head, http::status::bad_request, "the file did not arrive whole");
      std::size_t got = chunk.size() - raw.get().body().size;
      if (auto written = upload->Write(std::string_view(chunk.data(), got)); !written) {
        co_return Plain(head, upload->TooLarge() ? http::status::payload_too_large : http::status::internal_server_error,
                        written.error().text);
      }
    }
  }
  if (auto done = upload->Finish(); !done) {
    co_return Plain(head, http::status::internal_server_error, done.error().text);
  }
  co_return Plain(head, http::status::ok, "received");
}

asio::awaitable<void> BrowserShell::AnswerCall(std::shared_ptr<PageSocket> page, CallFrame call) {
  bool quit_after = call.op == "WindowQuit";
  auto result = co_await RunOperation(std::move(call.op), std::move(call.args));
  std::function<void()> then;
  if (quit_after) then = [this] { QuitAfterAnswer(); };
  page->Send(ReplyFrame(call.id, std::move(result)), std::move(then));
}

asio::awaitable<void> BrowserShell::ServePage(std::shared_ptr<PageSocket> page) {
  pages_[page.get()] = page;
  ++pages_connected_;
  // The page's first socket is the sign that it has loaded.
  if (!page_seen_.exchange(true) && options_.dom_ready) {
    pool_.Submit([this] { options_.dom_ready(*this); });
  }
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await page->ws().async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto call = ReadCallFrame(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    if (!call) {
      page->Send(ReplyFrame(call.error().id, std::unexpected(call.error().error)));
      continue;
    }
    // Each call runs on its own, so a slow one does not hold up the next.
    asio::co_spawn(io_, AnswerCall(page, std::move(*call)), asio::detached);
  }
  pages_.erase(page.get());
  --pages_connected_;
}

}  // namespace

Status RunBrowserShell(const Options& options, const ServeOptions& serve) {
  BrowserShell shell(options, serve);
  return shell.Run();
}

}  // namespace karvex::shell
