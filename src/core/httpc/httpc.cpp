/*
 * Carries out HTTP(S) requests with one libcurl handle per hop and takes redirects itself. Run
 * fixes a deadline and calls RunHop until an answer is final; while curl performs, OnHeader,
 * OnBody and OnTick work on the hop's shared Hop. At the end of the answer's head, HeadersDone
 * chooses between skipping the body, refusing the answer and keeping the body in memory or in a
 * PartFile. A callback that stops a transfer leaves its reason in Hop::stop first, and that reason
 * outranks curl's own code. A download replaces its destination only in PartFile::Commit, after
 * the last hop succeeded.
 */
#include "core/httpc/httpc.h"

#include "core/httpc/extra_cas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fmt/format.h>

#include "base/text.h"

#ifndef KARVEX_VERSION
// Used when the build defines no version; the default User-Agent then reads "Karvex/0".
#define KARVEX_VERSION "0"
#endif

namespace karvex::httpc {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The Failure values are negative and HTTP statuses positive, so both share Error::code and
// FailureOf and StatusOf can tell them apart.
std::unexpected<Error> FailAs(Failure f, std::string text) {
  return std::unexpected(Error{std::move(text), ErrorKind::Generic, static_cast<int>(f)});
}

void GlobalInit() {
  // curl_global_init is not thread-safe and must run before any handle is
  // made; every entry point goes through here first.
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished, so none goes on to make a
  // handle too early.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHttps(std::string_view url) { return StartsWithNoCaseASCII(url, "https://"); }

// A download's file while it is being written: a fresh name beside the
// destination, removed unless it was committed.
class PartFile {
 public:
  // The temporary name is `prefix` + a random part + `suffix`; without a
  // prefix, "." + the destination's name + ".part-" (a hidden file).
  explicit PartFile(fs::path dest, unsigned mode, std::string prefix = {}, std::string suffix = {})
      : dest_(std::move(dest)), prefix_(std::move(prefix)), suffix_(std::move(suffix)), mode_(mode) {
    // For "asset.bin" the prefix becomes ".asset.bin.part-", followed by eight hex digits.
    if (prefix_.empty()) prefix_ = "." + dest_.filename().string() + ".part-";
  }
  // Covers every way out of a download. path_ is set only once Open has made the file, so an
  // answer refused earlier leaves nothing to remove. The error_code overload keeps the destructor
  // from throwing.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !committed_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  // Open makes the file with O_EXCL under a random name so that a leftover
  // or a link planted under a predictable name is never written through.
  Status Open() {
    std::random_device rd;
    // A bare file name has no parent path. The temporary file must share the destination's folder,
    // because rename cannot cross file systems.
    fs::path dir = dest_.parent_path().empty() ? fs::path(".") : dest_.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path p = dir / fmt::format("{}{:08x}{}", prefix_, rd(), suffix_);
      // The kernel takes the umask off mode_: 0666 under umask 022 gives 0644. O_CLOEXEC keeps the
      // descriptor out of programs started meanwhile.
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
      if (fd >= 0) {
        fd_ = fd;
        path_ = p;
        return {};
      }
      // Only a name already taken is worth another try; a missing folder or a lack of permission
      // would fail the same way each time.
      if (errno != EEXIST) return Failed("create");
    }
    return FailAs(Failure::File, "create: no free temporary name");
  }

  bool IsOpen() const { return fd_ >= 0; }

  // One write may take fewer bytes than offered, so the loop goes on with the rest: of 16384 bytes
  // with 4096 taken, 12288 remain. An interrupted call is repeated.
  Status Write(const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Failed("write");
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }

  // Commit flushes the data to disk, closes the file and renames it over
  // the destination; a failure of any step keeps the destination untouched.
  Status Commit() {
    // The data must be on disk before the rename, or a crash could leave the destination's name on
    // a file with missing contents.
    if (::fsync(fd_) != 0) return Failed("flush");
    // fd_ is cleared before close, whatever close returns, so the destructor cannot close the same
    // number again after another thread has been given it.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Failed("close");
    if (::rename(path_.c_str(), dest_.c_str()) != 0) return Failed("rename");
    // path_ no longer names our file from here on, so the destructor must leave it alone.
    committed_ = true;
    // The rename itself is only durable once the folder is flushed too.
    fs::path dir = dest_.parent_path().empty() ? fs::path(".") : dest_.parent_path();
    // The destination already holds the new contents, so a folder that cannot be opened or flushed
    // does not turn the download into a failure.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }

 private:
  // Reads errno, so call it straight after the failing system call. The text names the step and
  // the system's reason but not the path.
  std::unexpected<Error> Failed(std::string_view what) {
    return FailAs(Failure::File, fmt::format("{}: {}", what, std::strerror(errno)));
  }

  fs::path dest_;
  std::string prefix_;
  std::string suffix_;
  // Empty until Open succeeds, which also tells the destructor whether there is a file to remove.
  fs::path path_;
  unsigned mode_;
  // -1 before Open and again once Commit starts closing the file.
  int fd_ = -1;
  bool committed_ = false;
};

// Everything the callbacks of one hop see.
struct Hop {
  // Borrowed from the caller of Run and valid for the whole request.
  const Request* req = nullptr;
  // Owned by RunHop, so it is valid only until RunHop returns.
  CURL* curl = nullptr;
  std::string url;
  // Redirects taken before this hop, 0 for the first request.
  int hopsTaken = 0;

  Response response;
  // Set once HeadersDone has run; RunHop runs it after the transfer when this is still false.
  bool headersDone = false;
  bool discardBody = false;  // a redirect's body
  bool follow = false;       // this hop's answer is a redirect to take
  // Absolute, and meaningful only when `follow` is set.
  std::string nextUrl;

  // Body bytes already stored; a skipped redirect body is not counted.
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  PartFile* file = nullptr;  // set for downloads

  // Why a callback stopped the transfer, when it did.
  std::optional<Error> stop;
};

// Other 3xx statuses, such as 304, are not redirects to take and come back as the final answer.
bool IsRedirectStatus(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The first reason wins. This only records it: the calling callback must still return the value
// that makes curl stop.
void Abort(Hop& h, Failure f, std::string text) {
  if (!h.stop) h.stop = Error{std::move(text), ErrorKind::Generic, static_cast<int>(f)};
}

// ResolveLocation makes a Location header's address absolute against the
// address that answered; none for an empty or unusable one.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  if (location.empty()) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// HeadersDone decides, once the answer's head is complete, what becomes of
// its body: skipped (a redirect we take), refused (a redirect we must not
// take), or kept as the final answer.
bool HeadersDone(Hop& h) {
  // Keeps RunHop from deciding a second time, which would open a second temporary file.
  h.headersDone = true;
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &h.response.status);
  const Request& req = *h.req;
  std::optional<std::string> location = ResolveLocation(h.url, h.response.Header("location"));
  // A redirect status without a usable Location is treated as a final answer: a result for Do, an
  // "HTTP 302" style error for a download.
  if (IsRedirectStatus(h.response.status) && location && req.redirects != Redirects::None) {
    std::string to = std::move(*location);
    // With a limit of 10, the hops with hopsTaken 0 to 9 may redirect. The eleventh request may
    // still give a final answer, but not another redirect.
    if (h.hopsTaken >= kMaxRedirects) {
      Abort(h, Failure::RedirectRefused, "too many redirects");
      return false;
    }
    // Comes before allowRedirect is consulted, so a caller's callback is never asked about a
    // non-https address.
    if (!IsHttps(to)) {
      Abort(h, Failure::RedirectRefused, "redirect to a non-https address refused");
      return false;
    }
    // Each hop is compared with the one before it, so a chain that passes every time stays on the
    // server it began with.
    if (req.carriesCredential) {
      if (auto refused = CrossHostRedirect(h.url, to)) {
        if (!h.stop) h.stop = std::move(*refused);
        return false;
      }
    }
    // Under Ask, a request without an allowRedirect callback counts as a no, and the 3xx answer is
    // kept.
    if (req.redirects == Redirects::Follow || (req.allowRedirect && req.allowRedirect(h.url, to))) {
      h.follow = true;
      // The redirect's own body is read and dropped, so it counts towards neither maxBody nor
      // progress.
      h.discardBody = true;
      h.nextUrl = std::move(to);
      return true;
    }
  }
  // The final answer.
  if (h.file != nullptr) {
    // Refused before the file is made, so an error page never reaches the disk. The status goes
    // into the code as it is, for StatusOf.
    if (h.response.status != 200) {
      if (!h.stop) h.stop = Error{fmt::format("HTTP {}", h.response.status), ErrorKind::Generic, static_cast<int>(h.response.status)};
      return false;
    }
    // Made only for an accepted final answer; redirects on the way create no files.
    if (auto st = h.file->Open(); !st) {
      h.stop = st.error();
      return false;
    }
  }
  curl_off_t len = -1;
  // curl gives -1 when the length is unknown, and `total` then stays absent.
  curl_easy_getinfo(h.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  if (len >= 0) h.total = static_cast<std::uint64_t>(len);
  // Ends the transfer before any body is stored. OnBody checks again for bodies whose length was
  // not announced.
  if (h.total && *h.total > req.maxBody) {
    Abort(h, Failure::TooLarge, "response body too large");
    return false;
  }
  // An answer to HEAD may announce a length, but no body will follow it.
  if (req.progress && req.method != "HEAD") req.progress(0, h.total);
  return true;
}

// curl hands over one whole header line per call, without a terminating NUL. Returning anything
// but the line's length makes curl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer head (after a 100 Continue, say): start its headers afresh.
    h.response.headers.clear();
    return line.size();
  }
  // A blank line ends the head. Interim 1xx answers are followed by another head, so the decision
  // waits for a status of 200 or more.
  if (TrimSpace(line).empty()) {
    long status = 0;
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !HeadersDone(h)) return 0;
    return line.size();
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    h.response.headers.emplace_back(ToLowerASCII(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1))));
  }
  return line.size();
}

// Returning the full length accepts the piece; returning 0 makes curl stop.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  size_t len = size * n;
  if (h.discardBody) return len;
  // Checked before storing, so the limit is never passed: with maxBody 4999 and 4096 bytes
  // received, a piece of 904 would make 5000 and is refused whole.
  if (h.received + len > h.req->maxBody) {
    Abort(h, Failure::TooLarge, "response body too large");
    return 0;
  }
  if (h.file != nullptr) {
    if (auto st = h.file->Write(data, len); !st) {
      h.stop = st.error();
      return 0;
    }
  } else {
    h.response.body.append(data, len);
  }
  // Counted only after the piece is stored, so progress never reports bytes that failed to reach
  // the file.
  h.received += len;
  if (h.req->progress) h.req->progress(h.received, h.total);
  return len;
}

// curl calls this regularly even while no data moves, which is how a stop request reaches a
// stalled transfer. A nonzero return aborts it. The counters are unused, since OnBody reports
// progress.
int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& h = *static_cast<Hop*>(user);
  if (h.req->cancel.stop_requested()) {
    Abort(h, Failure::Cancelled, "cancelled");
    return 1;
  }
  return 0;
}

// Reached only when no callback left a reason of its own. A scheme outside the allowed list, such
// as ftp, becomes BadRequest.
Error FromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error{"timed out", ErrorKind::Generic, static_cast<int>(Failure::Timeout)};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error{"unsupported address scheme", ErrorKind::Generic, static_cast<int>(Failure::BadRequest)};
    default:
      // curl's fixed texts name the kind of failure only, never the address.
      return Error{curl_easy_strerror(code), ErrorKind::Generic, static_cast<int>(Failure::Transport)};
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Guards extra_ca_file, which may be set while other threads are starting requests.
std::mutex extra_ca_mu;
std::filesystem::path extra_ca_file;

// RunHop performs one exchange with `url`, following nothing itself.
Status RunHop(Hop& h, std::string_view method, const std::string* body, Clock::time_point deadline) {
  const Request& req = *h.req;
  // Worked out anew for each hop, so redirects share one budget: with 30 s allowed and 12 s used,
  // the next hop gets 18 s.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Zero must not get through to CURLOPT_TIMEOUT_MS, where it means no time limit.
  if (left.count() <= 0) return FailAs(Failure::Timeout, "timed out");

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return FailAs(Failure::Transport, "cannot make a transfer handle");
  CURL* c = curl.get();
  h.curl = c;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    // A failed append returns null and leaves the old list intact. On success the head is usually
    // the pointer already held, so it is released first; reset alone would free the live list.
    if (l != nullptr) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  for (const auto& [name, value] : req.headers) addHeader(name + ": " + value);
  if (method == "POST") {
    if (!req.contentType.empty()) addHeader("Content-Type: " + req.contentType);
    addHeader("Expect:");  // no 100-continue round trip
  }

  std::string agent = req.userAgent.empty() ? std::string("Karvex/" KARVEX_VERSION) : req.userAgent;
  curl_easy_setopt(c, CURLOPT_URL, h.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // HeadersDone has to see each redirect, so curl must not follow any on its own.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Requests may run on several threads, where curl's use of signals for time-outs would be
  // unsafe.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // AddExtraCAs receives a pointer to this vector during the transfer, so it is declared at
  // function scope and not inside the branch that fills it.
  std::vector<std::filesystem::path> extra_cas;
  // A caFile replaces the system's store, and the user's extra bundles are left out as well.
  if (!req.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, req.caFile.c_str());
  } else {
    extra_cas = ExtraCAFiles();
  }
  if (!extra_cas.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddExtraCAs);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra_cas);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // Connecting may not take longer than what is left of the whole deadline.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, req.connectTimeout).count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  if (req.decompress) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &h);
  // curl calls the progress function only with this switched off; without it a stop request would
  // go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &h);
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size allows NUL bytes in the body. curl does not copy POSTFIELDS, so the string
    // must stay alive and unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  // Blocks until the hop ends and runs the callbacks on this thread, so Hop needs no lock.
  CURLcode code = curl_easy_perform(c);
  // Looked at before `code`, which after a callback's abort would only give curl's general error
  // for it.
  if (h.stop) return std::unexpected(*h.stop);
  if (code != CURLE_OK) return std::unexpected(FromCurl(code));
  // A HEAD answer, or one whose body was empty, may end without the header
  // callback having seen its blank line in every curl version.
  if (!h.headersDone) {
    // For a download this also makes the file, so that an empty body still gives Commit something
    // to rename.
    HeadersDone(h);
    if (h.stop) return std::unexpected(*h.stop);
  }
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  // The text belongs to the handle, so it is copied before the handle is freed.
  h.response.url = effective != nullptr ? effective : h.url;
  return {};
}

Result<Response> Run(const Request& req, PartFile* file) {
  GlobalInit();
  if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
    return FailAs(Failure::BadRequest, fmt::format("unsupported method {}", Quote(req.method)));
  }
  // Fixed once, before the first hop; every hop measures its time against it.
  const auto deadline = Clock::now() + req.timeout;
  std::string url = req.url;
  std::string method = req.method;
  const std::string* body = &req.body;
  // Static, so that `body` can point at it through all later hops.
  static const std::string kNoBody;
  // Has no bound of its own; HeadersDone ends a long chain at kMaxRedirects.
  for (int hops = 0;; ++hops) {
    // A fresh Hop each round keeps a redirect's headers and counters out of the final answer.
    Hop h;
    h.req = &req;
    h.url = url;
    h.hopsTaken = hops;
    h.file = file;
    if (auto st = RunHop(h, method, body, deadline); !st) return std::unexpected(st.error());
    if (!h.follow) {
      if (file != nullptr) {
        // Reached only after a complete transfer of a 200 answer, so an incomplete file is never
        // renamed into place.
        if (auto st = file->Commit(); !st) return std::unexpected(st.error());
      }
      return std::move(h.response);
    }
    // 303, and 301/302 after a POST, continue as GET as browsers do; 307 and
    // 308 repeat the request as it was.
    long s = h.response.status;
    // The change lasts: after a POST answered with 303, a later 307 repeats the GET. RunHop then
    // leaves out the Content-Type too, as it adds it for POST only.
    if ((s == 303 && method != "HEAD") || ((s == 301 || s == 302) && method == "POST")) {
      method = "GET";
      body = &kNoBody;
    }
    url = std::move(h.nextUrl);
  }
}

}  // namespace

// A header that is missing and one with an empty value both give "".
std::string Response::Header(std::string_view name) const {
  std::string key = ToLowerASCII(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return {};
}

void SetExtraCAFile(std::filesystem::path path) {
  std::lock_guard lock(extra_ca_mu);
  extra_ca_file = std::move(path);
}

std::vector<std::filesystem::path> ExtraCAFiles() {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(extra_ca_mu);
    if (!extra_ca_file.empty()) files.push_back(extra_ca_file);
  }
  // The variable other programs read for the same purpose; the program never
  // sets it, so reading it from any thread is safe.
  if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') {
    std::filesystem::path p(env);
    // The same path in both places is loaded once. The comparison is by spelling, so two names for
    // one file are both kept.
    if (files.empty() || files.front() != p) files.push_back(std::move(p));
  }
  return files;
}

// Codes are matched one by one, so an unknown one never becomes an invalid Failure. None therefore
// does not mean success: the error may hold a status.
Failure FailureOf(const Error& e) {
  if (e.code > 0) return Failure::None;  // a status, see StatusOf
  switch (e.code) {
    case static_cast<int>(Failure::Transport):
    case static_cast<int>(Failure::Timeout):
    case static_cast<int>(Failure::Cancelled):
    case static_cast<int>(Failure::TooLarge):
    case static_cast<int>(Failure::RedirectRefused):
    case static_cast<int>(Failure::File):
    case static_cast<int>(Failure::BadRequest):
      return static_cast<Failure>(e.code);
    default:
      return Failure::None;
  }
}

// A code of 404 gives 404; the negative Failure codes give 0.
int StatusOf(const Error& e) { return e.code >= 100 && e.code <= 999 ? e.code : 0; }

Result<Response> Do(const Request& req) { return Run(req, nullptr); }

// opts is taken by value, so a caller can reuse one Request for many calls; its method and url are
// overwritten here.
Result<Response> Get(std::string url, Request opts) {
  opts.method = "GET";
  opts.url = std::move(url);
  return Do(opts);
}

Result<Response> Head(std::string url, Request opts) {
  opts.method = "HEAD";
  opts.url = std::move(url);
  return Do(opts);
}

Result<Response> Post(std::string url, std::string contentType, std::string body, Request opts) {
  opts.method = "POST";
  opts.url = std::move(url);
  opts.contentType = std::move(contentType);
  opts.body = std::move(body);
  return Do(opts);
}

Result<Response> Download(const Request& req, const fs::path& dest) {
  // Without a body, a 200 answer would replace the destination with an empty file.
  if (req.method == "HEAD") return FailAs(Failure::BadRequest, "a download needs a body");
  // Must outlive Run: its destructor removes the partial file when Run fails.
  PartFile file(dest, req.fileMode);
  return Run(req, &file);
}

Result<Response> Download(const Request& req, const fs::path& dest, std::string_view tempPrefix,
                          std::string_view tempSuffix) {
  if (req.method == "HEAD") return FailAs(Failure::BadRequest, "a download needs a body");
  // An empty prefix would select the default hidden name instead, so it is refused, while an empty
  // suffix is fine. A slash, as in "../x-", would place the file in another folder.
  if (tempPrefix.empty() || tempPrefix.find('/') != std::string_view::npos ||
      tempSuffix.find('/') != std::string_view::npos) {
    return FailAs(Failure::BadRequest, "a temporary name stays in the destination's folder");
  }
  PartFile file(dest, req.fileMode, std::string(tempPrefix), std::string(tempSuffix));
  return Run(req, &file);
}

// {"call", "K1 ABC"} and {"q", "a&b=c"} give "call=K1%20ABC&q=a%26b%3Dc"; a space becomes %20, not
// "+".
std::string FormEncode(const std::vector<Field>& fields) {
  GlobalInit();
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&name, &value}) {
      char* esc = curl_easy_escape(nullptr, s->data(), static_cast<int>(s->size()));
      if (esc != nullptr) {
        out += esc;
        curl_free(esc);
      }
      if (s == &name) out += '=';
    }
  }
  return out;
}

Result<std::string> FetchWhole(std::string_view area, Request req) {
  // Do itself would accept plain http for the first address, so the scheme is checked here.
  if (!StartsWithNoCaseASCII(req.url, "https://")) return Failf("{}: request failed: address is not https", area);
  if (req.userAgent.empty()) req.userAgent = "Karvex";
  auto got = Do(req);
  if (!got) {
    if (FailureOf(got.error()) == Failure::TooLarge) {
      // Shifting by 20 turns bytes into MiB: the default cap of 32 << 20 reads as 32.
      return Failf("{}: read: answer longer than {} MiB", area, req.maxBody >> 20);
    }
    return FailWrap(fmt::format("{}: request failed", area), got.error());
  }
  if (got->status != 200) return Failf("{}: http {}", area, got->status);
  return std::move(got->body);
}

std::string HostOf(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = ToLowerASCII(host);
    // With the scheme's port when none is written, so that the same server
    // reads the same either way.
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out += std::string(":") + port;
  }
  // Freeing null does nothing, so one clean-up serves every outcome.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

std::optional<Error> CrossHostRedirect(std::string_view from, std::string_view to) {
  const std::string target = HostOf(to);
  // An unreadable target counts as another host. Without the empty check, two unreadable addresses
  // would compare equal and the redirect would pass.
  if (!target.empty() && target == HostOf(from)) return std::nullopt;
  // The host only: the rest of the address may hold what must not be logged.
  return Error{fmt::format("redirect to another host {} refused: the request carries a credential",
                           target.empty() ? std::string("(unreadable address)") : QuotePeer(target)),
               ErrorKind::Generic, static_cast<int>(Failure::RedirectRefused)};
}

CURLcode AddExtraCAs(CURL*, void* ssl_ctx, void* files_ptr) {
  const auto& files = *static_cast<const std::vector<std::filesystem::path>*>(files_ptr);
  // The store still belongs to the SSL_CTX and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& file : files) {
    // Loading adds to what the store already holds. The first bundle that fails ends the loop, and
    // FromCurl reports the result as a Transport failure.
    if (store == nullptr || X509_STORE_load_file(store, file.c_str()) != 1) {
      // OpenSSL keeps its errors per thread; entries left behind could be mistaken for the failure
      // of a later TLS call on this thread.
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

}  // namespace karvex::httpc
