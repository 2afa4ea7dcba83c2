// The request layer of the online logbook clients, over libcurl.
//
// A Client is the HTTP client of one run (an upload, a download, a test of an
// account): it keeps one transfer handle, so requests made one after another
// reuse its connections, and it runs one request at a time. Requests are:
// - POST of a form (FormEncode: names sorted, "+" for a blank);
// - POST of a multipart form with a file part;
// - POST of a JSON text;
// - GET, with a query added to the address.
//
// The reply is read into one buffer up to the request's cap; a longer reply
// is cut there without error and the rest is never read. Each request ends at
// the client's overall time-out or at the caller's deadline, whichever comes
// first, or soon after the caller cancels.
//
// Safety held here for every client: peers verified (chain and host name)
// against the system's store plus the user's extra bundles, or only the
// client's CA file where a test sets one; redirects followed only to https,
// at most 10, and only on the same host and port (every request carries a
// key or a password: one to another host fails, naming it); curl's verbose
// output off; error texts taken from curl's fixed
// texts, so they never hold the address or its query.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "online/logbooks/endpoints.h"
#include "online/logbooks/form.h"

namespace karvex::extsvc {

using Clock = std::chrono::steady_clock;

// Context: the caller's deadline and cancellation.
struct Context {
  std::optional<Clock::time_point> deadline;  // none: only the client's time-out
  std::stop_token cancel;

  static Context WithTimeout(std::chrono::milliseconds d, std::stop_token cancel = {}) {
    return Context{Clock::now() + d, std::move(cancel)};
  }
};

inline constexpr std::size_t kDefaultMaxReply = 64 * 1024;

// One part of a multipart form; a part with a file name is a file part.
struct Part {
  std::string name;
  std::string data;
  std::string filename;
  std::string contentType;  // file parts; empty: none sent

  static Part Value(std::string name, std::string data) { return Part{std::move(name), std::move(data), {}, {}}; }
  static Part File(std::string name, std::string filename, std::string contentType, std::string data) {
    return Part{std::move(name), std::move(data), std::move(filename), std::move(contentType)};
  }
};

struct Request {
  enum class Body { None, Form, Multipart, JSON };

  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Field> query;    // added to the address, form-encoded
  std::vector<Field> headers;  // extra header lines
  Body body = Body::None;
  std::vector<Field> form;     // Body::Form, encoded with FormEncode
  std::vector<Part> parts;     // Body::Multipart, in this order
  std::string json;            // Body::JSON, sent as it is
  std::size_t maxReply = kDefaultMaxReply;

  static Request Get(std::string url, std::vector<Field> query = {});
  static Request PostForm(std::string url, std::vector<Field> fields);
  static Request PostMultipart(std::string url, std::vector<Part> parts);
  static Request PostJSON(std::string url, std::string json);
};

struct Reply {
  long status = 0;
  std::vector<Field> headers;  // of the final answer, names as the peer wrote them
  std::string body;            // at most the request's maxReply bytes
  bool cut = false;            // the reply was longer and is cut at maxReply
  // The reply broke off while its body was read (connection dropped, the
  // deadline passed, cancelled): `body` holds what arrived.
  std::optional<Error> readError;

  // Header: the value of a header of the final answer (name in any case),
  // "" when absent.
  std::string Header(std::string_view name) const;
};

// What kind of failure an error of Client::Do is (in Error::code).
enum class RequestFailure {
  Transport = 1,  // no connection, TLS, time-out, cancelled before the reply came
  Build = 2,      // the request cannot be made (address, method, form)
};
RequestFailure FailureOf(const Error& e);

struct ClientOptions {
  std::chrono::milliseconds timeout{20000};  // the overall time-out of each request
  std::chrono::milliseconds connectTimeout{10000};
  // A PEM file of trusted CAs in place of the system's store and the user's
  // bundles; for tests only.
  std::filesystem::path caFile;
  Endpoints endpoints = PublicEndpoints();
  std::string clublogAppKey;
  std::string userAgent = kUserAgent;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Do runs one request; a request made meanwhile from another thread waits
  // for it. Any status is a reply. Errors (see FailureOf): "timed out"
  // (the client's time-out), "deadline exceeded" (the caller's),
  // "cancelled", curl's text of a transport failure, or a build failure.
  Result<Reply> Do(const Context& ctx, const Request& req);

 private:
  struct Handle;
  ClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

// The installation's options (addresses, Club Log application key, the
// user's CA bundles stay with httpc) that a client made without the caller's
// help starts from; set at start-up, the public addresses until then.
void SetDefaultClientOptions(ClientOptions options);
ClientOptions DefaultClientOptions();

// ClientOr gives `client` when there is one, else a new client of the
// default options with the given time-out, kept in `own`.
Client& ClientOr(Client* client, std::unique_ptr<Client>& own, std::chrono::milliseconds timeout);

}  // namespace karvex::extsvc
