/*
 * Runs a scripted HTTP/1.1 server on a loopback port inside the test process. One thread accepts
 * connections and gives each its own thread, which reads requests in turn, parses them, picks an
 * answer by path, records the request and writes the reply by hand, with its scripted delay, stall
 * or cut. Those threads and the test share the answers, the recorded requests, the counters and
 * the open descriptors under one mutex. The constructor finishes the listener and certificates
 * before the accept thread starts; the destructor sets the stop flag, shuts the sockets down, then
 * joins the threads.
 */
#include "testsupport/http_stub.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <ostream>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "testsupport/testsupport.h"

namespace karvex::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "http stub: %s\n", what);
  std::abort();
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, so a byte above 127 must pass through unsigned
  // char first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Gives -1 for anything but a hex digit, which is how Unescape recognises a broken escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form or query text the way servers do: "+" as a blank, %XX as
// the byte (a broken escape is kept as written).
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. Skipping its two digits means a decoded byte is
      // not looked at again, so this plus does not turn into a blank.
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an escaped "&" or "=" stays inside its name or value.
// "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y): empty pairs are skipped and only the first
// "=" separates.
StubRequest::Fields ParseFields(std::string_view text) {
  StubRequest::Fields out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    out.emplace_back(Unescape(pair.substr(0, eq)), eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
  }
  return out;
}

// The value of a parameter in a header value ("boundary", "name"), quotes
// removed.
std::string HeaderParam(std::string_view value, std::string_view param) {
  // The lower-case copy serves only for the search. It has the same length as the original, so
  // positions found in it are valid in `value`, whose letter case is kept in the result. `param`
  // itself must be given in lower case.
  std::string lower = Lower(std::string(value));
  std::string key = std::string(param) + "=";
  for (std::size_t pos = 0; (pos = lower.find(key, pos)) != std::string::npos; pos += key.size()) {
    // Without this check a search for "name" would stop inside "filename=", where the match
    // follows an "e".
    if (pos > 0 && lower[pos - 1] != ';' && lower[pos - 1] != ' ') continue;
    std::string_view v = value.substr(pos + key.size());
    if (v.starts_with('"')) {
      v.remove_prefix(1);
      return std::string(v.substr(0, v.find('"')));
    }
    return Trim(v.substr(0, v.find(';')));
  }
  return {};
}

// With boundary "b", the body "--b CRLF A: x CRLF CRLF hi CRLF --b--" has its head at 5, headEnd
// at 9 and next at 15, so the data is the 15 - 9 - 4 = 2 bytes "hi".
std::vector<StubPart> ParseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<StubPart> parts;
  const std::string delim = "--" + boundary;
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
    pos += 2;                                     // CRLF
    std::size_t headEnd = body.find("\r\n\r\n", pos);
    std::size_t next = body.find("\r\n" + delim, pos);
    // A part without a blank line after its head, or without a following delimiter, ends the
    // parse; the parts before it are kept.
    if (headEnd == std::string::npos || next == std::string::npos || headEnd > next) break;
    StubPart part;
    std::string_view head(body.data() + pos, headEnd - pos);
    while (!head.empty()) {
      std::size_t e = head.find("\r\n");
      std::string_view line = head.substr(0, e);
      head = e == std::string_view::npos ? std::string_view{} : head.substr(e + 2);
      std::size_t c = line.find(':');
      if (c == std::string_view::npos) continue;
      std::string name = Lower(Trim(line.substr(0, c)));
      std::string_view value = line.substr(c + 1);
      if (name == "content-disposition") {
        part.name = HeaderParam(value, "name");
        part.filename = HeaderParam(value, "filename");
      } else if (name == "content-type") {
        part.contentType = Trim(value);
      }
    }
    // The 4 skips the blank line after the head. The CRLF before the next delimiter belongs to
    // that delimiter, so it is not part of the data.
    part.data = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    // Steps over that CRLF, so pos stands on the delimiter again, as the top of the loop expects.
    pos = next + 2;
  }
  return parts;
}

// An unlisted code still gets a well-formed status line: 418 is sent as "418 Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A throw-away certificate authority and a server certificate it signed,
// valid for 127.0.0.1 and localhost, both with fresh P-256 keys.
struct TestCerts {
  EVP_PKEY* caKey = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* serverKey = nullptr;
  X509* server = nullptr;

  // The CA must be made first: the server certificate takes its issuer name and authority key
  // identifier from it, and is signed with the CA's key.
  TestCerts() {
    caKey = EVP_EC_gen("P-256");
    serverKey = EVP_EC_gen("P-256");
    if (caKey == nullptr || serverKey == nullptr) Die("cannot make keys");
    ca = Make(caKey, "Karvex Test CA", nullptr, caKey, 1,
              {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"},
               {NID_subject_key_identifier, "hash"}});
    server = Make(serverKey, "127.0.0.1", ca, caKey, 2,
                  {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_ext_key_usage, "serverAuth"},
                   {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}, {NID_authority_key_identifier, "keyid"}});
  }
  ~TestCerts() {
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
  }
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  // Builds and signs one certificate, which the caller must free. A null issuer makes it
  // self-signed, with its own subject as issuer. The certificate holds its own reference to `key`,
  // so the caller still frees that too.
  static X509* Make(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
                    std::vector<std::pair<int, const char*>> exts) {
    X509* x = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago to two days ahead, so a clock slightly behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    // The "hash" and "keyid" extension values are worked out from the certificates in this
    // context, so the public key must be set by now, and the issuer must already carry its subject
    // key identifier.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : exts) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (ext == nullptr) Die("cannot make a certificate extension");
      // X509_add_ext stores a copy, so the extension made here is still ours to free.
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(x, issuerKey, EVP_sha256()) == 0) Die("cannot sign a certificate");
    return x;
  }
};

}  // namespace

StubAnswer StubAnswer::Ok(std::string body, std::string contentType) {
  StubAnswer a;
  a.body = std::move(body);
  a.headers.emplace_back("Content-Type", std::move(contentType));
  return a;
}

StubAnswer StubAnswer::Status(int status, std::string body) {
  StubAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

StubAnswer StubAnswer::Slow(std::chrono::milliseconds delay, std::string body) {
  StubAnswer a;
  a.delay = delay;
  a.body = std::move(body);
  return a;
}

StubAnswer StubAnswer::Redirect(std::string location, int status) {
  StubAnswer a;
  a.status = status;
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

StubAnswer StubAnswer::Chunked(std::string body) {
  StubAnswer a;
  a.body = std::move(body);
  a.chunked = true;
  return a;
}

// Dropped("hello", 2) announces a length of 5, sends "he" and closes.
StubAnswer StubAnswer::Dropped(std::string body, std::size_t sentBytes) {
  StubAnswer a;
  a.body = std::move(body);
  a.dropAfter = sentBytes;
  return a;
}

// Once released it goes out as an empty 200.
StubAnswer StubAnswer::Stalled() {
  StubAnswer a;
  a.stall = true;
  return a;
}

// Appends without replacing, so the same name given twice sends two header lines.
StubAnswer StubAnswer::With(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

StubAnswer StubAnswer::ThenClosed() && {
  closeAfter = true;
  return std::move(*this);
}

// Names were lowered when the request was parsed, so a name with capitals never matches. The first
// of several equal headers wins, and a missing header looks the same as an empty one.
std::string StubRequest::Header(const std::string& lowerName) const {
  for (const auto& [n, v] : headers) {
    if (n == lowerName) return v;
  }
  return {};
}

// Looks only at a urlencoded body; query fields and multipart parts are kept apart from it.
std::string StubRequest::Field(const std::string& name) const {
  for (const auto& [n, v] : form) {
    if (n == name) return v;
  }
  return {};
}

struct HttpStub::Impl {
  Scheme scheme;
  // Never run: all socket calls here are blocking ones on their own threads. It is declared before
  // the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<TestCerts> certs;
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<TempDir> dir;
  std::filesystem::path caFile;

  mutable std::mutex mu;
  std::condition_variable stopped;  // also woken by Release and each new request
  mutable std::condition_variable recorded;
  bool stopping = false;
  // A count and not a flag, so one call frees every answer held at that moment and nothing needs
  // resetting for later ones.
  int released = 0;  // Release() calls so far
  int connectionCount = 0;
  std::map<std::string, StubAnswer> answers;
  std::map<std::string, std::function<StubAnswer(const StubRequest&)>> responders;
  std::vector<StubRequest> requests;
  // Lets the destructor reach sockets whose threads are blocked in a read or write.
  std::set<int> openFds;
  std::list<std::thread> connections;
  std::thread acceptThread;

  void AcceptLoop() {
    for (;;) {
      tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      // Checking the flag and adding the descriptor under one lock leaves no gap: either the
      // destructor came first and this loop returns, or the new descriptor is already in openFds
      // when the destructor walks it.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      sock.set_option(tcp::no_delay(true), ec);
      openFds.insert(sock.native_handle());
      int id = ++connectionCount;
      connections.emplace_back([this, id, s = std::move(sock)]() mutable { Serve(std::move(s), id); });
    }
  }

  void Serve(tcp::socket sock, int id) {
    // Taken before the socket is moved into the TLS stream, because a moved-from socket no longer
    // has the descriptor.
    int fd = sock.native_handle();
    boost::system::error_code ec;
    if (scheme == Scheme::Https) {
      ssl::stream<tcp::socket> stream(std::move(sock), *tls);
      stream.handshake(ssl::stream_base::server, ec);
      // A client that fails the handshake is counted as a connection but leaves no recorded
      // request.
      if (!ec) Exchanges(stream, id);
      stream.shutdown(ec);
    } else {
      Exchanges(sock, id);
    }
    std::lock_guard lock(mu);
    openFds.erase(fd);
  }

  // Exchanges answers the requests of one connection until the client
  // closes it or an answer ends it.
  template <class Stream>
  void Exchanges(Stream& s, int id) {
    // Lives as long as the connection, since it may carry the first bytes of the next request from
    // one exchange to the next.
    asio::streambuf buf;
    while (Exchange(s, buf, id)) {
    }
  }

  // HoldUntilReleased waits for a Release() after `seen` calls of it, or for
  // the stub to stop (false).
  bool HoldUntilReleased(int seen) {
    std::unique_lock lock(mu);
    stopped.wait(lock, [&] { return stopping || released > seen; });
    return !stopping;
  }

  template <class Stream>
  bool Exchange(Stream& s, asio::streambuf& buf, int id) {
    boost::system::error_code ec;
    // May read past the blank line. headEnd counts only the bytes up to and including it; what
    // follows is body or a further request.
    std::size_t headEnd = asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return false;
    std::string data(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    buf.consume(buf.size());
    StubRequest req;
    req.connection = id;
    std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The target lies between the first and the last space, so a stray blank inside it is kept. A
    // line with fewer than two spaces closes the connection unanswered.
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    // The head ends with a blank line, so each search finds its CRLF; that last empty line has no
    // colon and adds no header.
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      if (auto c = line.find(':'); c != std::string::npos) req.headers.emplace_back(Lower(Trim(line.substr(0, c))), Trim(line.substr(c + 1)));
    }
    // Without a Content-Length the request counts as having no body.
    std::size_t length = 0;
    if (std::string cl = req.Header("content-length"); !cl.empty()) length = std::stoul(cl);
    req.body = data.substr(headEnd);
    if (req.body.size() < length) {
      // With a length of 10 and 4 bytes already here, this reads exactly 6 more; a client that
      // closes earlier gets no answer and is not recorded.
      std::string rest(length - req.body.size(), '\0');
      asio::read(s, asio::buffer(rest), ec);
      if (ec) return false;
      req.body += rest;
    } else if (req.body.size() > length) {
      // The start of a pipelined next request: keep it for the next round.
      std::string more = req.body.substr(length);
      req.body.resize(length);
      std::ostream(&buf) << more;
    }
    std::string path = req.target.substr(0, req.target.find('?'));
    req.path = path;
    if (auto q = req.target.find('?'); q != std::string::npos) req.query = req.target.substr(q + 1);
    req.queryFields = ParseFields(req.query);
    std::string type = Lower(req.Header("content-type"));
    if (type.starts_with("application/x-www-form-urlencoded")) {
      req.form = ParseFields(req.body);
    } else if (type.starts_with("multipart/form-data")) {
      // Reads the header again because `type` was lowered, and boundaries are case-sensitive.
      req.parts = ParseMultipart(req.body, HeaderParam(req.Header("content-type"), "boundary"));
    }

    StubAnswer answer = StubAnswer::Status(404, "not found");
    std::function<StubAnswer(const StubRequest&)> respond;
    {
      // Copied out so that it runs unlocked: a responder calling Requests() or Answer() would
      // otherwise deadlock on the mutex.
      std::lock_guard lock(mu);
      if (auto it = responders.find(path); it != responders.end()) respond = it->second;
    }
    // Runs before the request is recorded, so a responder does not find its own request in
    // Requests().
    if (respond) answer = respond(req);
    int releasedBefore = 0;
    {
      std::unique_lock lock(mu);
      requests.push_back(req);
      recorded.notify_all();
      // Read under the same lock that records the request. A test that sees the request through
      // WaitForRequests and then calls Release() is therefore sure to free it, even if this thread
      // is not waiting yet.
      releasedBefore = released;
      if (auto it = answers.find(path); !respond && it != answers.end()) answer = it->second;
      // The wait gives up the lock, so other connections go on. Only stopping cuts it short; a
      // Release() wakes it but the rest of the delay still runs.
      if (answer.delay.count() > 0 && stopped.wait_for(lock, answer.delay, [this] { return stopping; })) return false;
    }
    if (answer.stall && !HoldUntilReleased(releasedBefore)) return false;

    bool keepOpen = !answer.dropAfter && !answer.closeAfter && Lower(req.Header("connection")) != "close";
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    // With closeAfter the header is left out, so the client learns of the close only from the
    // connection itself.
    if (!keepOpen && !answer.closeAfter) out += "Connection: close\r\n";
    for (const auto& [n, v] : answer.headers) out += n + ": " + v + "\r\n";
    if (answer.chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // A 2500-byte body goes out as chunks of 1000, 1000 and 500 bytes, with sizes 3e8, 3e8 and
      // 1f4. An empty body sends just the final zero chunk.
      for (std::size_t i = 0; i < answer.body.size(); i += 1000) {
        std::string piece = answer.body.substr(i, 1000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
      }
      out += "0\r\n\r\n";
    } else {
      out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
      // A HEAD answer announces the length but must carry no body, or the client would read those
      // bytes as the start of its next answer.
      if (req.method != "HEAD") {
        std::string_view body = answer.body;
        if (answer.dropAfter) body = body.substr(0, *answer.dropAfter);
        // Applies to what dropAfter left. With 10 bytes, dropAfter 8 and stallAfter 3, three bytes
        // go out, five follow after the release, and the connection closes. A stallAfter at or
        // past the end holds nothing back.
        if (answer.stallAfter && *answer.stallAfter < body.size()) {
          out += body.substr(0, *answer.stallAfter);
          asio::write(s, asio::buffer(out), ec);
          if (ec || !HoldUntilReleased(releasedBefore)) return false;
          // The head and first bytes are already sent, so the final write must carry only the
          // remainder.
          out = std::string(body.substr(*answer.stallAfter));
        } else {
          out += body;
        }
      }
    }
    asio::write(s, asio::buffer(out), ec);
    return !ec && keepOpen;
  }
};

HttpStub::HttpStub(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  boost::system::error_code ec;
  impl_->acceptor.open(tcp::v4(), ec);
  // Port 0 lets the system choose a free one, which port() reads back from the socket.
  if (!ec) impl_->acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) Die("cannot listen on 127.0.0.1");
  if (scheme == Scheme::Https) {
    impl_->certs = std::make_unique<TestCerts>();
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = impl_->tls->native_handle();
    if (SSL_CTX_use_certificate(ctx, impl_->certs->server) != 1 || SSL_CTX_use_PrivateKey(ctx, impl_->certs->serverKey) != 1) {
      Die("cannot load the server certificate");
    }
    impl_->dir = std::make_unique<TempDir>();
    impl_->caFile = impl_->dir->path() / "test-ca.pem";
    FILE* f = std::fopen(impl_->caFile.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, impl_->certs->ca) != 1) Die("cannot write the CA file");
    std::fclose(f);
  }
  // Started last, because its threads read the scheme and the TLS context without a lock.
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

HttpStub::~HttpStub() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Wakes the blocking accept and every connection still reading.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Only wakes the threads; each descriptor is closed by the thread that owns its socket.
    for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes answers that are delayed or held, which no socket shutdown would reach.
  impl_->stopped.notify_all();
  // Joined first, as it alone adds to `connections`; after that the list can be walked. The mutex
  // must be free here, because each connection thread takes it before ending.
  impl_->acceptThread.join();
  for (auto& t : impl_->connections) t.join();
}

void HttpStub::Answer(const std::string& path, StubAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = std::move(answer);
}

void HttpStub::Respond(const std::string& path, std::function<StubAnswer(const StubRequest&)> respond) {
  std::lock_guard lock(impl_->mu);
  impl_->answers.erase(path);
  impl_->responders[path] = std::move(respond);
}

std::string HttpStub::Url(const std::string& pathAndQuery) const {
  // The text is appended as given, so the caller supplies the leading slash and any escaping.
  return (impl_->scheme == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + pathAndQuery;
}

std::uint16_t HttpStub::port() const { return impl_->acceptor.local_endpoint().port(); }

const std::filesystem::path& HttpStub::CaFile() const { return impl_->caFile; }

std::vector<StubRequest> HttpStub::Requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, since connection threads may add to the vector at any time.
  return impl_->requests;
}

bool HttpStub::WaitForRequests(std::size_t n, std::chrono::milliseconds within) const {
  std::unique_lock lock(impl_->mu);
  // Counts from the stub's start, not from this call: after two requests, waiting for one more
  // takes n = 3.
  return impl_->recorded.wait_for(lock, within, [&] { return impl_->requests.size() >= n; });
}

void HttpStub::Release() {
  {
    std::lock_guard lock(impl_->mu);
    // Not saved up: a request recorded later notes the raised count and waits for the next call.
    ++impl_->released;
  }
  impl_->stopped.notify_all();
}

}  // namespace karvex::testing
