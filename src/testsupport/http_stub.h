// A loopback HTTP or HTTPS server for tests of the program's outside
// services. Each path gets a scripted answer: a status, headers and body, a
// delay before answering, a redirect, a body sent chunked without a length,
// an answer held back until the test releases it (before the status line or
// part-way through the body), or a connection closed mid-body or, unannounced,
// after the answer. Connections are kept open between requests otherwise, as
// real services do.
//
// Every request is recorded so a test can check what was sent: method, path,
// query, headers, and the fields of a form body or the parts of a multipart
// one, in the order they came.
//
// The HTTPS flavour makes its own certificate authority and server
// certificate (for 127.0.0.1) when it starts; clients trust it through
// CaFile(), so nothing outside the test is ever trusted or reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace karvex::testing {

struct StubAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  std::chrono::milliseconds delay{0};  // wait before the status line is sent
  bool chunked = false;                // chunked transfer, no Content-Length
  // When set, the connection is closed after this many body bytes although
  // Content-Length announced the whole body (a dropped connection).
  std::optional<std::size_t> dropAfter;
  // The connection is closed once the whole answer is sent, without a
  // "Connection: close" to say so (a peer that drops idle connections).
  bool closeAfter = false;
  // Held until Release() (or the stub stops): nothing is sent at all...
  bool stall = false;
  // ...or the head and this many body bytes are sent first.
  std::optional<std::size_t> stallAfter;

  static StubAnswer Ok(std::string body, std::string contentType = "application/octet-stream");
  static StubAnswer Status(int status, std::string body = {});  // 404, 500, ...
  static StubAnswer Slow(std::chrono::milliseconds delay, std::string body = "late");
  static StubAnswer Redirect(std::string location, int status = 302);
  static StubAnswer Chunked(std::string body);
  static StubAnswer Dropped(std::string body, std::size_t sentBytes);
  static StubAnswer Stalled();
  // A header line added; for chaining: Status(403, page).With("Server", "x").
  StubAnswer With(std::string name, std::string value) &&;
  // The same answer, its connection closed after it unannounced.
  StubAnswer ThenClosed() &&;
};

// One part of a multipart/form-data body.
struct StubPart {
  std::string name;
  std::string filename;     // empty for a plain field
  std::string contentType;  // as sent; empty when none
  std::string data;
};

struct StubRequest {
  using Fields = std::vector<std::pair<std::string, std::string>>;

  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target without its query
  std::string query;   // after "?", as sent
  Fields queryFields;  // the query decoded ("+" as a blank), in order
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  Fields form;                  // an application/x-www-form-urlencoded body, decoded, in order
  std::vector<StubPart> parts;  // a multipart/form-data body, in order
  int connection = 0;           // which connection it came on, counted from 1

  std::string Header(const std::string& lowerName) const;
  // The first value of a form field, or "" when absent.
  std::string Field(const std::string& name) const;
};

class HttpStub {
 public:
  enum class Scheme { Http, Https };

  // Listens on 127.0.0.1 at a free port. Aborts the test program when it
  // cannot listen or make its certificates.
  explicit HttpStub(Scheme scheme = Scheme::Http);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  // Answer sets the answer for a path (the target without its query). A
  // path without an answer gets 404.
  void Answer(const std::string& path, StubAnswer answer);
  // Respond gives a path an answer made per request (for services whose
  // answer depends on the query); it replaces a fixed answer of that path.
  // The function runs on the connection's thread, without the stub's lock.
  void Respond(const std::string& path, std::function<StubAnswer(const StubRequest&)> respond);

  // Url gives the full address of a path on this server.
  std::string Url(const std::string& pathAndQuery) const;
  std::uint16_t port() const;
  // The PEM file of the test CA (HTTPS only; empty for HTTP).
  const std::filesystem::path& CaFile() const;

  std::vector<StubRequest> Requests() const;
  // WaitForRequests waits until at least `n` requests were recorded; false
  // when the time ran out first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) const;
  // Release sends every answer held so far (stall, stallAfter).
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::testing
