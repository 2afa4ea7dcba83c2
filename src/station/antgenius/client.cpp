/*
 * Keeps one TCP connection to an antenna switch and turns the text lines it sends into a status
 * snapshot. The run loop dials, reads until the connection fails, notes the reason and dials again
 * after a pause. Received lines go through handleLine, which steers greeting, authentication and
 * first queries and passes antenna and port lines to their parsers. Callers and workers meet at
 * three places, each under its own mutex: the connection with its writes, the status, and the one
 * awaited reply. A selection goes out under a fresh sequence number and waits on the reply slot,
 * which the reading worker fills.
 */
#include "station/antgenius/client.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "base/text.h"
#include "core/db/migrate.h"
#include "station/link/line_reader.h"
#include "station/link/tcp_stream.h"
#include "station/link/words.h"

namespace karvex::antgenius {

namespace {

// The first send counts as a try, so an AUTH greeting leads to four sends of the password at most.
constexpr int kAuthTries = 4;
constexpr int kLoggedLines = 10;
// Counted in antRawN, which no reconnect resets, while the count behind kLoggedLines starts anew
// with each connection.
constexpr int kLoggedAntennaLines = 8;
// Antenna names are kept at most this long, so a switch sending nonsense
// cannot grow the status the page is sent.
constexpr std::size_t kMaxNameBytes = 64;
// A result code is a short number; this much of one is logged.
constexpr std::size_t kMaxCodeBytes = 16;

// Atoi reads a whole decimal integer with an optional sign.
std::optional<int> Atoi(std::string_view s) {
  // from_chars takes a leading minus but no plus, so one plus is removed by hand: "+7" gives 7,
  // "++7" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The error code catches missing digits and numbers too large for int; the end pointer catches
  // text left over, as in "4x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int kvInt(std::string_view line, std::string_view key) {
  // The equals sign is part of the search, so "tx" passes over "txant=5"; the start of a word is
  // not, so "band" is found in "xband=3".
  const std::string needle = std::string(key) + "=";
  auto at = line.find(needle);
  if (at == std::string_view::npos) return 0;
  auto rest = line.substr(at + needle.size());
  auto blank = rest.find(' ');
  if (blank != std::string_view::npos) rest = rest.substr(0, blank);
  return Atoi(TrimSpace(rest)).value_or(0);
}

bool isPlaceholderName(std::string_view name) {
  const std::string lower = ToLowerASCII(name);
  auto f = devlink::Fields(lower);
  return f.size() == 2 && f[0] == "antenna" && Atoi(f[1]).has_value();
}

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json j;
  j["connected"] = s.Connected;
  if (!s.Host.empty()) j["host"] = s.Host;
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  j["port_a"] = s.PortA;
  j["port_b"] = s.PortB;
  j["tx_a"] = s.TxA;
  j["tx_b"] = s.TxB;
  // The page can tell null, no antenna line so far, from an empty array, lines seen but no named
  // antenna among them.
  if (!s.Antennas) {
    j["antennas"] = nullptr;
  } else {
    j["antennas"] = nlohmann::ordered_json::array();
    for (const auto& a : *s.Antennas) {
      j["antennas"].push_back({{"index", a.Index}, {"name", a.Name}, {"bands", a.Bands}});
    }
  }
  return j;
}

// Held by shared_ptr both in the Client and in the worker's lambda, so it lives as long as either
// needs it.
struct Client::State {
  std::string host;
  int port = kDefaultPort;
  std::string password;
  Timings t;
  std::function<void(std::string_view)> log;

  std::mutex mu;  // the connection; every write
  std::shared_ptr<devlink::TcpStream> conn;

  // Run-loop worker only.
  bool awaitingAuth = false;
  int authTries = 0;
  std::atomic<bool> ready{false};

  // Guards the status and the four members after it; GetStatus takes it shared, the parsers and
  // setStatus exclusively.
  mutable std::shared_mutex statusMu;
  antgenius::Status status;
  std::map<int, std::string> antennas;
  std::map<int, int> antBands;
  int antRawN = 0;
  std::map<int, int> lastShown;

  std::stop_token stop;

  // The one command whose answer a caller waits for: its sequence number
  // and, once the answer came, its code and text.
  std::mutex replyMu;
  std::condition_variable_any replyCv;
  std::uint64_t replySeq = 0;
  std::optional<std::pair<std::string, std::string>> reply;
  // Starts above 1, the number send uses for commands nobody waits on, so an "R1" answer cannot be
  // taken for the awaited one.
  std::atomic<std::uint64_t> nextSeq{100};

  // exchange sends a command under a sequence number of its own and waits
  // for the answer to it: its code and text.
  Result<std::pair<std::string, std::string>> exchange(std::string_view cmd) {
    const std::uint64_t seq = nextSeq.fetch_add(1);
    {
      // The slot is set up before the write, because the worker may read the answer before Write
      // has even returned.
      std::lock_guard lock(replyMu);
      replySeq = seq;
      reply.reset();
    }
    {
      std::lock_guard lock(mu);
      if (!conn) return Fail("antgenius: not connected");
      if (auto w = conn->Write(fmt::format("C{}|{}\n", seq, cmd), t.write); !w) return std::unexpected(w.error());
    }
    std::unique_lock lock(replyMu);
    // A stop request ends the wait too and gives the same error as a timeout. The connection's
    // mutex is free by now, so other commands can go out meanwhile.
    if (!replyCv.wait_for(lock, stop, t.reply, [&] { return reply.has_value(); })) {
      // The error keeps the command's first two words: in "port set 2 rxant=9" the second blank is
      // at 8, which leaves "port set".
      return Failf("antgenius: no reply to {}", Quote(cmd.substr(0, cmd.find(' ', cmd.find(' ') + 1))));
    }
    return *reply;
  }

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    log(fmt::format(f, std::forward<A>(args)...));
  }

  template <class F>
  void setStatus(F change) {
    std::unique_lock lock(statusMu);
    change(status);
  }

  karvex::Status send(std::string_view cmd) {
    std::lock_guard lock(mu);
    if (!conn) return Fail("antgenius: not connected");
    return conn->Write(fmt::format("C1|{}\n", cmd), t.write);
  }

  // sleep waits `d`; true when the client was stopped first.
  bool sleep(std::chrono::milliseconds d, std::stop_token extra = {}) {
    std::mutex m;
    std::condition_variable_any cv;
    std::stop_callback wake(extra, [&] {
      std::lock_guard g(m);  // so the wake-up cannot fall between the waiter's check and its wait
      cv.notify_all();
    });
    // Declared after the callback and so released before it is destroyed: that destructor waits
    // for a callback already running, which itself needs m.
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [&] { return extra.stop_requested(); });
    // A stop of `extra` alone cuts the wait short but gives false, so keepalive checks its own
    // token as well.
    return stop.stop_requested();
  }

  void sendAuth() {
    // The password goes out in this command only, and neither it nor the
    // command is ever logged, whatever the send gives.
    (void)send("auth code=" + password);
  }

  void runLoop();
  karvex::Status readLoop(devlink::TcpStream& s, std::chrono::steady_clock::time_point since);
  void keepalive(std::stop_token st);
  void sendInit();
  void handleLine(std::string_view raw);
  void noteReply(std::string_view tag, std::string_view code, std::string_view body);
  void parseAntenna(std::string_view body);
  void parsePort(std::string_view body);
};

void Client::State::runLoop() {
  while (!stop.stop_requested()) {
    auto dialed = devlink::TcpStream::Dial(host, port, t.dial, stop);
    if (!dialed) {
      setStatus([&](antgenius::Status& s) {
        s.Connected = false;
        s.LastError = "dial: " + dialed.error().text;
      });
    } else {
      std::shared_ptr<devlink::TcpStream> c = std::move(*dialed);
      const auto since = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(mu);
        conn = c;
        // Stop may have run between the dial and now, before the connection was there to close.
        if (stop.stop_requested()) c->Shutdown();
      }
      setStatus([&](antgenius::Status& s) {
        s.Connected = true;
        s.LastError.clear();
        s.Host = host;
      });
      logf("antgenius: TCP connected {} → {}", c->LocalAddress(), c->RemoteAddress());
      // Authentication belongs to a connection: a new one must be greeted again before any query
      // goes out.
      awaitingAuth = false;
      authTries = 0;
      ready.store(false);
      // Started per connection and joined before the connection is dropped, so two of these
      // workers never run side by side.
      std::jthread pinger([this](std::stop_token st) { keepalive(st); });
      auto ended = readLoop(*c, since);
      pinger.request_stop();
      pinger.join();
      {
        std::lock_guard lock(mu);
        // Stop may have emptied conn already; what is cleared here is only this loop's own
        // connection.
        if (conn == c) conn.reset();
      }
      c->Shutdown();
      c.reset();  // the last holder: closes the socket
      setStatus([&](antgenius::Status& s) {
        s.Connected = false;
        s.LastError = "read: " + ended.error().text;
      });
    }
    if (sleep(t.pause)) return;
  }
}

// Returns only with an error, which is why runLoop reads ended.error() without checking for
// success.
karvex::Status Client::State::readLoop(devlink::TcpStream& s, std::chrono::steady_clock::time_point since) {
  devlink::LineReader reader(s);
  std::string line;
  long long lines = 0;
  Error failure;
  for (;;) {
    auto b = reader.ReadByte(t.idle);
    if (!b) {
      failure = b.error();
      break;
    }
    if (*b == '\r' || *b == '\n') {
      // With CR LF the CR ends the line and the LF then meets an empty one, which is neither
      // counted nor handled.
      if (line.empty()) continue;
      ++lines;
      if (lines <= kLoggedLines) logf("antgenius: rx[{}] {}", lines, QuotePeer(line));
      handleLine(line);
      line.clear();
      continue;
    }
    // A line beyond the limit is cut; the rest of it, up to its end, is dropped.
    if (line.size() < devlink::kMaxLineBytes) line += static_cast<char>(*b);
  }
  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  logf("antgenius: read ended after {} — {} line(s), {} byte(s): {}", db::FormatDuration(took), lines, reader.Bytes(),
       failure.text);
  return std::unexpected(failure);
}

void Client::State::keepalive(std::stop_token st) {
  while (!sleep(t.keepalive, st) && !st.stop_requested()) {
    // Before the greeting, and while the password is unconfirmed, the switch is asked nothing; the
    // worker just sleeps another period.
    if (!ready.load()) continue;
    (void)send("port get 1");
    (void)send("port get 2");
  }
}

void Client::State::sendInit() {
  // From here on keepalive may ask too. A failed send is logged and the remaining commands are
  // still tried.
  ready.store(true);
  for (const char* cmd : {"antenna list", "sub port all", "port get 1", "port get 2"}) {
    if (auto st = send(cmd); !st) logf("antgenius: init send {} failed: {}", Quote(cmd), st.error().text);
  }
}

void Client::State::handleLine(std::string_view raw) {
  const std::string_view line = TrimSpace(raw);
  if (line.empty()) return;
  // Tested on each line, so a greeting that comes late on an open connection starts the queries as
  // well.
  if (line.starts_with('V') && line.find("AG") != std::string_view::npos) {
    setStatus([](antgenius::Status& s) {
      s.Connected = true;
      s.LastError.clear();
    });
    if (line.find("AUTH") != std::string_view::npos) {
      if (!password.empty()) {
        awaitingAuth = true;
        authTries = 1;
        logf("antgenius: AUTH required — authenticating");
        sendAuth();
        return;
      }
      logf("antgenius: device requires AUTH but no remote password set (Settings → Antenna Genius)");
    }
    sendInit();
    return;
  }
  std::string_view code, body;
  const bool reply = line.starts_with('R');
  if (reply) {
    auto parts = devlink::SplitBars(line, 3);
    if (parts.size() >= 2) code = parts[1];
    if (parts.size() == 3) body = parts[2];
    // Done before the line is parsed further, so one line can both answer a waiting caller and
    // update the status.
    noteReply(parts.empty() ? std::string_view() : parts[0], code, body);
  } else if (line.starts_with('S')) {
    auto parts = devlink::SplitBars(line, 2);
    if (parts.size() == 2) body = parts[1];
  } else {
    return;
  }
  body = TrimSpace(body);
  // The sequence number is not looked at here: while the password is pending, a reply with an
  // empty body is its answer, and one with a body goes on to the parsers.
  if (awaitingAuth && reply && body.empty()) {
    const std::string codeText(code.substr(0, kMaxCodeBytes));
    if (code == "0") {
      awaitingAuth = false;
      logf("antgenius: authenticated");
      sendInit();
    } else if (authTries >= kAuthTries) {
      // The connection stays open and data lines still count, but ready stays false, so keepalive
      // remains silent.
      awaitingAuth = false;
      logf("antgenius: auth failed after {} tries (R|{}|) — check the remote password", authTries, codeText);
    } else {
      ++authTries;
      logf("antgenius: auth rejected (R|{}|) — retry {}", codeText, authTries);
      sendAuth();
    }
    return;
  }
  if (body.starts_with("antenna ")) {
    parseAntenna(body);
  } else if (body.starts_with("port ")) {
    parsePort(body);
  }
}

void Client::State::noteReply(std::string_view tag, std::string_view code, std::string_view body) {
  {
    std::lock_guard lock(replyMu);
    // Clearing the number makes a second answer under it fall through. The texts are copied below,
    // since the views point into the reader's line buffer.
    if (replySeq == 0 || tag != fmt::format("R{}", replySeq)) return;
    replySeq = 0;
    reply.emplace(std::string(code.substr(0, kMaxCodeBytes)), ClipPeer(TrimSpace(body)));
  }
  replyCv.notify_all();
}

void Client::State::parseAntenna(std::string_view body) {
  auto f = devlink::Fields(body);
  if (f.size() < 2) return;
  auto number = Atoi(f[1]);
  if (!number) return;
  std::string name;
  // The name runs up to " tx=" and not to the first blank, so it may hold blanks; "My_Beam"
  // becomes "My Beam". Without "name=" it stays empty, which removes the antenna below.
  if (auto at = body.find("name="); at != std::string_view::npos) {
    auto rest = body.substr(at + 5);
    if (auto tx = rest.find(" tx="); tx != std::string_view::npos) rest = rest.substr(0, tx);
    name = std::string(rest);
    for (char& c : name) {
      if (c == '_') c = ' ';
    }
    // Trimmed once more after the cut, which can leave a blank at the end.
    name = Trimmed(devlink::Bounded(TrimSpace(name), kMaxNameBytes));
  }
  const int bands = kvInt(body, "band");
  // Held while logging, so a log function that calls GetStatus from here would block on itself.
  std::unique_lock lock(statusMu);
  if (antRawN < kLoggedAntennaLines) {
    ++antRawN;
    logf("antgenius: antenna raw #{}: {} (parsed band mask={}/0x{:X})", antRawN, QuotePeer(body), bands,
         static_cast<unsigned>(bands));
  }
  if (name.empty() || isPlaceholderName(name)) {
    antennas.erase(*number);
    antBands.erase(*number);
  } else {
    antennas[*number] = name;
    antBands[*number] = bands;
  }
  auto list = std::make_shared<std::vector<Antenna>>();
  // The map yields the antennas in order of index, whatever order the lines came in.
  for (const auto& [index, n] : antennas) list->push_back({index, n, antBands[index]});
  status.Antennas = std::move(list);
  status.Connected = true;
}

void Client::State::parsePort(std::string_view body) {
  auto f = devlink::Fields(body);
  if (f.size() < 2) return;
  auto port = Atoi(f[1]);
  if (!port || (*port != 1 && *port != 2)) return;
  const int rx = kvInt(body, "rxant"), tx = kvInt(body, "txant");
  // The receive antenna wins unless it is 0: rxant=0 txant=5 shows 5, rxant=2 txant=5 shows 2.
  const int shown = rx != 0 ? rx : tx;
  std::unique_lock lock(statusMu);
  auto it = lastShown.find(*port);
  if (it == lastShown.end() || it->second != shown) {
    lastShown[*port] = shown;
    logf("antgenius: port {} → antenna {} (rxant={} txant={}) raw={}", *port, shown, rx, tx, QuotePeer(body));
  }
  // A line without "tx=" reads as 0 and so clears the transmit flag.
  const bool transmitting = kvInt(body, "tx") != 0;
  status.Connected = true;
  if (*port == 1) {
    status.PortA = shown;
    status.TxA = transmitting;
  } else {
    status.PortB = shown;
    status.TxB = transmitting;
  }
}

std::unique_ptr<Client> Client::New(std::string host, int port, std::string password, Options options) {
  auto s = std::make_shared<State>();
  s->host = host;
  s->port = port >= 1 && port <= 65535 ? port : kDefaultPort;
  s->password = Trimmed(password);
  s->t = options.timings;
  s->log = options.log ? std::move(options.log) : [](std::string_view line) { applog::Print(line); };
  s->status.Host = std::move(host);
  return std::unique_ptr<Client>(new Client(std::move(s)));
}

Client::Client(std::shared_ptr<State> s) : s_(std::move(s)) { s_->stop = task_.Token(); }

Client::~Client() { Stop(); }

// Succeeds whether or not the switch can be reached; a failed dial shows up in the status as
// LastError.
karvex::Status Client::Start() {
  task_.Run([s = s_] { s->runLoop(); });
  return {};
}

void Client::Stop() {
  // The stop request must come before the lock: runLoop stores conn under the same mutex and then
  // checks for a stop, so one of the two sides shuts the connection down.
  if (!task_.Stop()) return;
  std::lock_guard lock(s_->mu);
  // Shut down, not closed: the reader closes it when it lets go.
  if (s_->conn) s_->conn->Shutdown();
  s_->conn.reset();
}

antgenius::Status Client::GetStatus() const {
  std::shared_lock lock(s_->statusMu);
  return s_->status;
}

// Blocks until the answer or the reply timeout. The run-loop worker delivers that answer, so
// calling this from the log function on that worker could only time out.
karvex::Status Client::Activate(int port, int antenna) {
  if (port != 1 && port != 2) return Failf("antgenius: invalid port {} (1=A, 2=B)", port);
  if (antenna < 0) return Failf("antgenius: invalid antenna {}", antenna);
  // The switch may refuse (an antenna not allowed on that band, the other
  // port holding it): success is its answer code 0, not the command sent.
  auto answer = s_->exchange(fmt::format("port set {} rxant={}", port, antenna));
  if (!answer) return std::unexpected(answer.error());
  (void)s_->send(fmt::format("port get {}", port));
  // The port is read back after a refusal too. That answer is not waited for, so GetStatus may
  // show the former antenna for a moment.
  if (answer->first != "0") return Failf("antgenius: port set refused (R|{}|{})", answer->first, answer->second);
  return {};
}

}  // namespace karvex::antgenius
