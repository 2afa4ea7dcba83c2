#include "online/logbooks/http.h"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "base/text.h"
#include "core/httpc/extra_cas.h"
#include "core/httpc/httpc.h"

namespace karvex::extsvc {

namespace {

std::unexpected<Error> FailAs(RequestFailure f, std::string text) {
  return std::unexpected(Error{std::move(text), ErrorKind::Generic, static_cast<int>(f)});
}

void GlobalInit() {
  // curl_global_init is not thread-safe and must run before any handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirectStatus(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// ResolveAgainst makes a Location header's address absolute against the
// address that answered; the header as it is when that fails.
std::string ResolveAgainst(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (u == nullptr) return location;
  std::string out = location;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// Everything the callbacks of one request see.
struct Transfer {
  CURL* curl = nullptr;
  const Context* ctx = nullptr;
  std::size_t maxReply = 0;
  Reply reply;
  bool headersDone = false;  // the final answer's head is complete
  bool sawLocation = false;
  std::string location;                 // of the answer being read
  std::optional<Error> refusedRedirect;  // why the transfer was stopped at a redirect
  bool deadlinePassed = false;
  bool cancelled = false;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a 100 Continue).
    t.headersDone = false;
    t.sawLocation = false;
    t.location.clear();
  } else if (TrimSpace(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // Every request of these clients carries a key or a password: a
    // redirect may keep it on its server, never take it to another one.
    if (IsRedirectStatus(status) && t.sawLocation) {
      char* here = nullptr;
      curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &here);
      const std::string from = here != nullptr ? here : "";
      if (auto refused = httpc::CrossHostRedirect(from, ResolveAgainst(from, t.location))) {
        t.refusedRedirect = std::move(*refused);
        return 0;
      }
    }
    // A redirect that curl follows is not the final answer.
    if (status >= 200 && !(IsRedirectStatus(status) && t.sawLocation)) {
      t.headersDone = true;
      t.reply.status = status;
      curl_off_t len = -1;
      curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      // One buffer of the announced size (up to the cap) instead of doubling
      // as pieces arrive: a large reply then costs its own size once.
      if (len > 0) t.reply.body.reserve(std::min<std::size_t>(static_cast<std::size_t>(len), t.maxReply));
    }
  } else if (StartsWithNoCaseASCII(line, "location:")) {
    t.sawLocation = true;
    t.location = std::string(TrimSpace(line.substr(std::string_view("location:").size())));
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t.maxReply - t.reply.body.size();
  if (len > room) {
    // Keep what fits and stop reading: the rest is never fetched.
    t.reply.body.append(data, room);
    t.reply.cut = true;
    return 0;
  }
  t.reply.body.append(data, len);
  return len;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.ctx->cancel.stop_requested()) {
    t.cancelled = true;
    return 1;
  }
  if (t.ctx->deadline && Clock::now() >= *t.ctx->deadline) {
    t.deadlinePassed = true;
    return 1;
  }
  return 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

std::string WithQuery(const std::string& url, const std::vector<Field>& query) {
  if (query.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + FormEncode(query);
}

void CollectHeaders(CURL* c, Reply& reply) {
  // The headers of the last answer (-1): the final one after redirects.
  curl_header* prev = nullptr;
  while (curl_header* h = curl_easy_nextheader(c, CURLH_HEADER, -1, prev)) {
    reply.headers.emplace_back(h->name, h->value);
    prev = h;
  }
}

}  // namespace

Request Request::Get(std::string url, std::vector<Field> query) {
  Request r;
  r.url = std::move(url);
  r.query = std::move(query);
  return r;
}

Request Request::PostForm(std::string url, std::vector<Field> fields) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = Body::Form;
  r.form = std::move(fields);
  return r;
}

Request Request::PostMultipart(std::string url, std::vector<Part> parts) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = Body::Multipart;
  r.parts = std::move(parts);
  return r;
}

Request Request::PostJSON(std::string url, std::string json) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = Body::JSON;
  r.json = std::move(json);
  return r;
}

std::string Reply::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && StartsWithNoCaseASCII(n, name)) return v;
  }
  return {};
}

RequestFailure FailureOf(const Error& e) {
  return e.code == static_cast<int>(RequestFailure::Build) ? RequestFailure::Build : RequestFailure::Transport;
}

namespace {

// The options every request of a client shares are set once, when its
// handle is made: setting them again for each request of a run of a
// thousand cost a tenth of the client's time. Only what a request brings
// (address, time left, headers, body, its callbacks' data) is set per
// request and cleared after it.
void SetSharedOptions(CURL* c, const ClientOptions& options) {
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(httpc::kMaxRedirects));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
}

// ClearRequestOptions drops what pointed into one request's locals, so that
// nothing of it is left for the next request (or the handle's end) to see.
void ClearRequestOptions(CURL* c) {
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
}

}  // namespace

struct Client::Handle {
  std::mutex mu;
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  GlobalInit();
}

Client::~Client() = default;

Result<Reply> Client::Do(const Context& ctx, const Request& req) {
  if (req.method != "GET" && req.method != "POST") return FailAs(RequestFailure::Build, "unsupported method " + Quote(req.method));
  std::lock_guard lock(handle_->mu);
  if (handle_->curl == nullptr) {
    handle_->curl = curl_easy_init();
    if (handle_->curl != nullptr) SetSharedOptions(handle_->curl, options_);
  }
  CURL* c = handle_->curl;
  if (c == nullptr) return FailAs(RequestFailure::Build, "cannot make a transfer handle");

  // Time left: the client's own time-out, or the caller's deadline when
  // that comes first.
  auto left = options_.timeout;
  bool callerBinds = false;
  if (ctx.deadline) {
    auto untilDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - Clock::now());
    if (untilDeadline.count() <= 0) return FailAs(RequestFailure::Transport, "deadline exceeded");
    if (untilDeadline < left) left = untilDeadline, callerBinds = true;
  }
  if (ctx.cancel.stop_requested()) return FailAs(RequestFailure::Transport, "cancelled");

  Transfer t;
  t.curl = c;
  t.ctx = &ctx;
  t.maxReply = req.maxReply;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  for (const auto& [name, value] : req.headers) addHeader(name + ": " + value);

  std::string url = WithQuery(req.url, req.query);
  std::string body;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  switch (req.body) {
    case Request::Body::None:
      break;
    case Request::Body::Form:
      // curl names a posted body "application/x-www-form-urlencoded" by
      // itself; a header of our own spelling the same cost a twentieth of
      // each request of a run.
      body = FormEncode(req.form);
      break;
    case Request::Body::JSON:
      body = req.json;
      addHeader("Content-Type: application/json");
      break;
    case Request::Body::Multipart: {
      mime.reset(curl_mime_init(c));
      if (!mime) return FailAs(RequestFailure::Build, "cannot make a multipart form");
      for (const Part& p : req.parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK ||
            (!p.filename.empty() && curl_mime_filename(part, p.filename.c_str()) != CURLE_OK) ||
            (!p.contentType.empty() && curl_mime_type(part, p.contentType.c_str()) != CURLE_OK)) {
          return FailAs(RequestFailure::Build, "cannot add the part " + Quote(p.name));
        }
      }
      break;
    }
  }
  if (req.method == "POST") addHeader("Expect:");  // no 100-continue round trip

  if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) return FailAs(RequestFailure::Build, "bad address");
  // The user's extra bundles are read for each request: one added while the
  // program runs counts from the next connection on.
  std::vector<std::filesystem::path> extraCAs;
  if (options_.caFile.empty()) {
    extraCAs = httpc::ExtraCAFiles();
    if (!extraCAs.empty()) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, httpc::AddExtraCAs);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCAs);
    }
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, options_.connectTimeout).count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (mime) {
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_WRITE_ERROR && t.reply.cut) code = CURLE_OK;  // cut at the cap on purpose
  if (t.headersDone) CollectHeaders(c, t.reply);
  // The options point into this call's locals: clear them before they go.
  ClearRequestOptions(c);
  if (code == CURLE_OK) return std::move(t.reply);

  if (t.refusedRedirect) return FailAs(RequestFailure::Transport, t.refusedRedirect->text);
  std::string why;
  if (t.cancelled) {
    why = "cancelled";
  } else if (t.deadlinePassed || (code == CURLE_OPERATION_TIMEDOUT && callerBinds)) {
    why = "deadline exceeded";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    why = "timed out";
  } else {
    // curl's fixed texts name the kind of failure only, never the address.
    why = curl_easy_strerror(code);
  }
  if (t.headersDone) {
    t.reply.readError = Error{why, ErrorKind::Generic, static_cast<int>(RequestFailure::Transport)};
    return std::move(t.reply);
  }
  return FailAs(code == CURLE_URL_MALFORMAT ? RequestFailure::Build : RequestFailure::Transport, why);
}

namespace {
std::mutex defaults_mu;
ClientOptions defaults;
}  // namespace

void SetDefaultClientOptions(ClientOptions options) {
  std::lock_guard lock(defaults_mu);
  defaults = std::move(options);
}

ClientOptions DefaultClientOptions() {
  std::lock_guard lock(defaults_mu);
  return defaults;
}

Client& ClientOr(Client* client, std::unique_ptr<Client>& own, std::chrono::milliseconds timeout) {
  if (client != nullptr) return *client;
  ClientOptions o = DefaultClientOptions();
  o.timeout = timeout;
  own = std::make_unique<Client>(std::move(o));
  return *own;
}

}  // namespace karvex::extsvc
