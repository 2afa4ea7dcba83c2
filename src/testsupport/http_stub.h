// A loopback HTTP or HTTPS server for tests of the program's outside
// services. Each path gets a scripted answer: a status and body, a delay
// before answering, a redirect, or a body sent chunked without a length.
// Every request is recorded so a test can check what was sent.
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

  static StubAnswer Ok(std::string body, std::string contentType = "application/octet-stream");
  static StubAnswer Status(int status, std::string body = {});  // 404, 500, ...
  static StubAnswer Slow(std::chrono::milliseconds delay, std::string body = "late");
  static StubAnswer Redirect(std::string location, int status = 302);
  static StubAnswer Chunked(std::string body);
  static StubAnswer Dropped(std::string body, std::size_t sentBytes);
};

struct StubRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lowerName) const;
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::testing
