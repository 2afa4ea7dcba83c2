// The program's HTTP(S) client: one call per request over libcurl, and a
// download that streams a body into a file.
//
// Every outside service the program talks to (release feed, analytics,
// reference lists, online logbooks) goes through here, so the safe defaults
// live in one place:
// - peers are verified (certificate chain and host name) on every HTTPS
//   request against the system's store, to which the user may add a bundle
//   of their own (a self-hosted service with a private authority); only
//   tests swap the store for another;
// - only http and https are spoken; redirects are followed only to https
//   addresses and at most 10 times;
// - every request has an overall deadline and a cap on the body it keeps;
// - error texts never carry the address or its query, where keys and
//   passwords often travel, so callers may log them as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace karvex::httpc {

using Field = std::pair<std::string, std::string>;  // a header or a form field

enum class Redirects {
  Follow,  // follow redirects to https addresses, at most kMaxRedirects
  None,    // never follow: the 3xx answer is the response
  Ask,     // as Follow, but each hop also needs `allowRedirect` to say yes
};

inline constexpr int kMaxRedirects = 10;
inline constexpr std::size_t kDefaultMaxBody = 32u << 20;

struct Request {
  std::string method = "GET";  // "GET", "POST" or "HEAD"
  std::string url;
  std::vector<Field> headers;  // sent as given, e.g. {"Accept", "application/json"}
  std::string body;             // POST only
  std::string contentType;      // POST only; sent as the Content-Type header when set
  std::string userAgent;        // empty: "Karvex/<version>"

  // The whole exchange, redirects included, ends at this deadline.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{10000};

  // A body longer than this ends the request with a TooLarge failure. For a
  // download it caps the file.
  std::size_t maxBody = kDefaultMaxBody;

  Redirects redirects = Redirects::Follow;
  // The request carries a credential (a key or password in the address,
  // the body or a header): it follows redirects only on the same host and
  // port, and one to another host fails with a RedirectRefused failure
  // naming that host.
  bool carriesCredential = false;
  // Consulted for each hop under Redirects::Ask, with the address that
  // answered and the one it points to; false keeps the 3xx answer.
  std::function<bool(const std::string& from, const std::string& to)> allowRedirect;

  // The permissions a download's file is made with (less the umask); 0600
  // keeps a working copy private to its owner.
  unsigned fileMode = 0666;

  // Ask for a compressed transfer (gzip, deflate...) and hand the body on
  // decoded; maxBody then caps the decoded bytes.
  bool decompress = false;

  // A PEM file of trusted CAs in place of the system's store (tests).
  std::filesystem::path caFile;

  // A stop request ends the transfer soon after with a Cancelled failure.
  std::stop_token cancel;

  // Called as body bytes arrive: once with 0 when the final answer's body
  // starts, then after every piece. `total` is the announced length, absent
  // when the server gave none (chunked or close-delimited bodies).
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct Response {
  long status = 0;
  std::vector<Field> headers;  // of the final answer; names in lower case
  std::string body;             // empty for HEAD and for downloads
  std::string url;              // the address that gave the final answer

  // Header returns the first value of a header (name in any case), or "".
  std::string Header(std::string_view name) const;
};

// What kind of failure an error from this package is, found in Error::code
// (see FailureOf). A failure from the peer's answer (a status a download
// does not accept) carries the status as a positive code instead.
enum class Failure {
  None = 0,
  Transport = -1,         // could not connect, TLS failure, broken answer
  Timeout = -2,           // the deadline passed
  Cancelled = -3,         // the stop token was triggered
  TooLarge = -4,          // the body passed maxBody
  RedirectRefused = -5,   // a redirect to a non-https address, or too many
  File = -6,              // a download's file could not be written
  BadRequest = -7,        // the request itself is unusable (method, scheme)
};

Failure FailureOf(const Error& e);

// HostOf gives the host of an address in lower case and its port (the
// scheme's when none is written), "host:443"; empty when it does not parse.
std::string HostOf(std::string_view url);

// CrossHostRedirect gives the error of a redirect from `from` to `to` that a
// request carrying a credential must not follow (another host or port), or
// nothing when it stays on the same host: "redirect to another host
// "<host:port>" refused: the request carries a credential".
std::optional<Error> CrossHostRedirect(std::string_view from, std::string_view to);

// The global setting holding the path of the user's extra CA bundle.
inline constexpr std::string_view kExtraCAFileKey = "http.ca_file";

// SetExtraCAFile names a PEM bundle of certificate authorities trusted on
// top of the system's store (empty: none), from the user's setting. The file
// named by the SSL_CERT_FILE environment variable, when set, is added too.
// Neither replaces the system's store nor turns any check off. A bundle that
// cannot be read fails each HTTPS request with a Transport failure rather
// than quietly trusting less than the user asked for. Any thread.
void SetExtraCAFile(std::filesystem::path path);
// ExtraCAFiles gives the bundles added to the store now, the setting's first.
std::vector<std::filesystem::path> ExtraCAFiles();
// The status of a Download that failed on the answer's status, else 0.
int StatusOf(const Error& e);

// Do runs one request and keeps the final answer's body in memory. Any
// status is a successful result; only transport-level failures are errors.
Result<Response> Do(const Request& req);

Result<Response> Get(std::string url, Request opts = {});
Result<Response> Head(std::string url, Request opts = {});
Result<Response> Post(std::string url, std::string contentType, std::string body, Request opts = {});

// Download streams the answer to `req` into `dest`. The body goes into a new
// file in dest's folder, which is flushed to disk and renamed over `dest`
// only when the whole body arrived; on every failure the partial file is
// removed and `dest` is left as it was. An answer other than 200 fails with
// the text "HTTP <status>" (StatusOf gives the status). Write, flush and
// close errors are failures, never a short file reported as success. The
// file is made with mode req.fileMode less the process's umask. The response's body
// stays empty.
Result<Response> Download(const Request& req, const std::filesystem::path& dest);
// Download with the temporary file named `tempPrefix` + a random part +
// `tempSuffix` (for files whose temporary name is part of their format, such
// as "cty-<random>.tmp"); neither may hold a "/".
Result<Response> Download(const Request& req, const std::filesystem::path& dest, std::string_view tempPrefix,
                          std::string_view tempSuffix);

// FetchWhole gets a reference list or feed whole, for the managers that
// cache one: https only (whatever an address setting says), the body kept
// only when it fits req.maxBody (a list cut at the cap would pass for a
// whole one with entries missing), status 200. Errors are worded under
// `area`: "<area>: request failed: <cause>", "<area>: read: answer longer
// than <N> MiB", "<area>: http <status>".
Result<std::string> FetchWhole(std::string_view area, Request req);

// FormEncode builds an application/x-www-form-urlencoded body.
std::string FormEncode(const std::vector<Field>& fields);

}  // namespace karvex::httpc
