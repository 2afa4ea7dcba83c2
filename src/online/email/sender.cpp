/*
 * Sends a plain-text mail with file attachments over SMTP through libcurl. SendFiles checks the
 * settings and parses the addresses, has opts build a configured curl handle, then adds the
 * envelope, headers and MIME parts and performs the transfer. During it curl calls back into
 * WatchReplies and BeforeMail, which share the Client's Dialogue, so that a mail needing a login
 * is stopped before the sender is named if no login succeeded. Addresses are checked before they
 * reach the envelope or a header, and the subject is flattened to one line and encoded where it
 * isn't plain ASCII.
 */
#include "online/email/sender.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/text.h"
#include "core/httpc/extra_cas.h"
#include "core/httpc/httpc.h"

namespace karvex::email {

namespace {

bool IsAtext(unsigned char c) {
  return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// dotAtom: atext runs joined by single dots.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading s[i + 1] stays in range because a string ending in a dot was refused above.
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
  }
  return true;
}

bool IsDomain(std::string_view d) {
  if (d.size() > 2 && d.front() == '[' && d.back() == ']') {
    return std::all_of(d.begin() + 1, d.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ':';
    });
  }
  if (d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos) return false;
  return std::all_of(d.begin(), d.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
}

Result<std::string> ParseAddrSpec(std::string_view s) {
  // Splitting at the last @ leaves any earlier one in the local part, where IsDotAtom refuses it:
  // "a@b@c" splits into "a@b" and "c" and fails.
  std::size_t at = s.rfind('@');
  if (at == std::string_view::npos) return Fail("mail: missing @ in addr-spec");
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (local.empty() || !IsDotAtom(local)) return Fail("mail: invalid string");
  if (domain.empty()) return Fail("mail: no domain in addr-spec");
  if (!IsDomain(domain)) return Fail("mail: invalid domain");
  return std::string(s);
}

std::string Base64(std::string_view bytes) {
  // Every 3 bytes started give 4 characters, and EVP_EncodeBlock also writes a closing NUL, hence
  // the extra byte. For 45 bytes the buffer is 4 * 15 + 1 = 61, and the returned length of 60 cuts
  // the NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// HeaderAddress writes a parsed address back for a header: the display name
// quoted or encoded as needed, then the address in angle brackets.
std::string HeaderAddress(const Address& a) {
  if (a.name.empty()) return a.address;
  bool plain = std::all_of(a.name.begin(), a.name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f;
  });
  std::string name;
  if (!plain) {
    name = EncodeHeaderText(a.name);
  } else {
    name = "\"";
    for (char c : a.name) {
      // Quotes and backslashes get a backslash so that they can't end the quoted string early;
      // ParseAddress takes it off again when reading.
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  }
  return fmt::format("{} <{}>", name, a.address);
}

std::string LocalHostName() {
  std::array<char, 256> name{};
  // The last byte stays zero, so the name is terminated even if gethostname cuts a long one
  // without ending it.
  if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
  return name.data();
}

std::string MessageID(const std::string& host) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return fmt::format("<{:016x}.{:016x}@{}>", rng(), rng(), host);
}

// The Date header in UTC, with English names whatever the locale.
std::string DateHeader() {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{now - day};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[weekday{day}.c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

void InitCurl() {
  // curl_global_init is not thread-safe and must run before any handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// What the watch of the server's replies learns during one message.
struct Dialogue {
  // Set by opts when authentication is on and a user name is given; BeforeMail then insists on
  // loggedIn.
  bool needLogin = false;
  bool loggedIn = false;
  std::string partial;  // a reply line split across two calls
};

// Curl hands every line the server sends to this function (and nothing is
// printed: no verbose output reaches any stream). Only the server's reply
// codes are read; what the program sends, the login included, is ignored.
int WatchReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* d = static_cast<Dialogue*>(user);
  d->partial.append(data, size);
  std::size_t eol;
  while ((eol = d->partial.find('\n')) != std::string::npos) {
    // 235 is SMTP's reply to a successful login. Waiting for whole lines keeps a code split
    // between calls intact: "23" and then "5 OK\n" still counts.
    if (d->partial.starts_with("235")) d->loggedIn = true;
    d->partial.erase(0, eol + 1);
  }
  // What remains holds no line end, so a server that never sends one can't grow the buffer without
  // limit.
  if (d->partial.size() > 4096) d->partial.clear();
  return 0;
}

// Called after the greeting, STARTTLS and the login, before the sender is
// named: without it, curl sends without logging in when the server offers
// no login at all.
int BeforeMail(void* user, char*, char*, int, int) {
  const auto* d = static_cast<const Dialogue*>(user);
  // An abort makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which SendFiles turns into
  // a message about the login.
  return d->needLogin && !d->loggedIn ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

struct Client {
  CurlPtr<CURL> curl;
  CurlPtr<CURLU> url;
  std::string loginOptions;
  // The user's extra authorities, read by the TLS set-up during the send.
  std::unique_ptr<std::vector<std::filesystem::path>> extraCAs;
  // Kept on the heap so that its address, handed to curl as callback data, stays the same when the
  // Client is moved out of opts.
  std::unique_ptr<Dialogue> dialogue = std::make_unique<Dialogue>();
};

// opts turns a Config into the client's settings; errors are the reasons the
// settings are refused, before anything is connected.
Result<Client> opts(const Config& c) {
  if (c.port < 1 || c.port > 65535) return Failf("invalid port {} (must be 1 to 65535)", c.port);
  InitCurl();
  Client cl;
  cl.curl.reset(curl_easy_init());
  cl.url.reset(curl_url());
  if (!cl.curl || !cl.url) return Fail("cannot make an SMTP handle");
  CURL* h = cl.curl.get();

  // Any value other than "ssl" and "none" means a connection that starts in the clear and must be
  // upgraded with STARTTLS.
  const bool implicitTLS = c.encryption == "ssl";
  const bool plain = c.encryption == "none";
  std::string host = c.host;
  // An IPv6 address needs brackets in a URL, so "::1" becomes "[::1]", while a host already
  // bracketed stays as it is.
  if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
  std::string port = std::to_string(c.port);
  // The path of an SMTP address is the name the greeting gives.
  char* greet = curl_easy_escape(h, LocalHostName().c_str(), 0);
  std::string path = "/" + std::string(greet != nullptr ? greet : "localhost");
  curl_free(greet);
  if (curl_url_set(cl.url.get(), CURLUPART_SCHEME, implicitTLS ? "smtps" : "smtp", 0) != CURLUE_OK ||
      curl_url_set(cl.url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(cl.url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      curl_url_set(cl.url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    return Failf("bad host {}", Quote(c.host));
  }
  curl_easy_setopt(h, CURLOPT_CURLU, cl.url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  const long ms = static_cast<long>(c.timeout.count());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // This option takes whole seconds, so the time is rounded up and kept at 1 or more: 1500 gives
  // (1500 + 999) / 1000 = 2, and 0 gives 1.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (ms + 999) / 1000));
  // A stalled upload (a server that stops reading) ends as well.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The transfer ends when it stays below 1 byte a second for this long. No limit is set on the
  // total time, so a large attachment may take longer as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));

  if (!plain) {
    // CURLUSESSL_ALL fails the transfer when the server offers no TLS, rather than going on in the
    // clear.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!c.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, c.caFile.c_str());
    } else if (auto extra = httpc::ExtraCAFiles(); !extra.empty()) {
      // The certificates the user added for HTTPS serve a mail server
      // signed by the same authority.
      cl.extraCAs = std::make_unique<std::vector<std::filesystem::path>>(std::move(extra));
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, httpc::AddExtraCAs);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, cl.extraCAs.get());
    }
  } else {
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  }

  // Without a user name the mail goes out with no login even if authentication is on, and
  // BeforeMail lets it pass.
  if (c.auth && !c.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, c.password.c_str());
    // This libcurl has no SCRAM; in the clear only the challenge method.
    cl.loginOptions = plain ? "AUTH=CRAM-MD5" : "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN";
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, cl.loginOptions.c_str());
    cl.dialogue->needLogin = true;
  }
  // Needed for WatchReplies to be called at all; without it loggedIn would stay false and each
  // mail that needs a login would be stopped.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, WatchReplies);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, cl.dialogue.get());
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, BeforeMail);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, cl.dialogue.get());
  return cl;
}

}  // namespace

std::string BaseName(std::string_view path) {
  // Both separators count on any platform, so "a\b/c.txt" gives "c.txt". A path ending in one
  // gives an empty name.
  std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string EncodeHeaderText(std::string_view text) {
  std::string flat(text);
  // Line breaks become spaces first, so that the text can't start a header line of its own.
  std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  bool plain = std::all_of(flat.begin(), flat.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7f) || u == '\t';
  });
  if (plain) return flat;
  // Encoded words of at most 45 bytes (60 after base64), cut between
  // characters, never inside one.
  std::string out;
  std::size_t i = 0;
  while (i < flat.size()) {
    // A cut that falls inside a UTF-8 character moves back to its first byte: with 44 ASCII
    // letters and a 2-byte character, end goes from 45 to 44, giving words of 44 and 2 bytes.
    // Stopping at i + 1 means each pass takes at least one byte, even from malformed text.
    std::size_t end = std::min(flat.size(), i + 45);
    while (end < flat.size() && end > i + 1 && (static_cast<unsigned char>(flat[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + Base64(std::string_view(flat).substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

Result<Address> ParseAddress(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return Fail("mail: no address");
  // Refusing control characters keeps line breaks in an address out of the headers and the
  // envelope.
  if (std::any_of(t.begin(), t.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      })) {
    return Fail("mail: invalid string");
  }
  Address a;
  // The last < opens the address, so a quoted name may contain one itself.
  std::size_t lt = t.rfind('<');
  if (lt != std::string_view::npos) {
    if (t.back() != '>') return Fail("mail: no angle-addr");
    std::string_view name = TrimSpace(t.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string unq;
      for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        // A backslash yields the character after it, so \" gives a quote. One right before the
        // closing quote has nothing to escape and is kept.
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        unq += name[i];
      }
      a.name = unq;
    } else {
      if (name.find_first_of("<>\"@,;:") != std::string_view::npos) return Fail("mail: invalid string");
      a.name = std::string(name);
    }
    // Takes what lies between the brackets: in "Al <x@y>" lt is 3 and the size is 8, so 8 - 3 - 2
    // = 3 characters are taken from position 4, "x@y".
    t = t.substr(lt + 1, t.size() - lt - 2);
  } else if (t.find('>') != std::string_view::npos || t.find(' ') != std::string_view::npos) {
    return Fail("mail: no angle-addr");
  }
  auto spec = ParseAddrSpec(t);
  if (!spec) return std::unexpected(spec.error());
  a.address = *spec;
  return a;
}

Status SendFiles(const std::string& to, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& attachments, const Config& config) {
  if (config.host.empty()) return Fail("SMTP server not configured");
  if (to.empty()) return Fail("no recipient e-mail");

  // The login name serves as the sender when none is set, so it must then be a full address to
  // pass.
  const std::string& senderText = config.from.empty() ? config.user : config.from;
  auto sender = ParseAddress(senderText);
  if (!sender) return Failf("bad sender {}: {}", Quote(senderText), sender.error().text);
  auto recipient = ParseAddress(to);
  if (!recipient) return Failf("bad recipient {}: {}", Quote(to), recipient.error().text);
  std::optional<Address> replyTo;
  if (!config.replyTo.empty()) {
    auto r = ParseAddress(config.replyTo);
    if (!r) return Failf("bad reply-to {}: {}", Quote(config.replyTo), r.error().text);
    replyTo = *r;
  }

  // Missing files are left out now; one that goes between here and the
  // sending fails the mail (curl opens it only while sending).
  std::vector<std::string> files;
  for (const std::string& path : attachments) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) files.push_back(path);
  }

  auto client = opts(config);
  if (!client) return FailWrap("smtp client", client.error());
  CURL* h = client->curl.get();

  const std::string fromArg = "<" + sender->address + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, fromArg.c_str());
  // Curl keeps a pointer to this list rather than a copy, so it must live until the transfer is
  // over, as must headers and mime below.
  CurlPtr<curl_slist> rcpt(curl_slist_append(nullptr, ("<" + recipient->address + ">").c_str()));
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());

  std::vector<std::string> lines = {
      "Date: " + DateHeader(),
      "From: " + HeaderAddress(*sender),
      "To: " + HeaderAddress(*recipient),
  };
  if (replyTo) lines.push_back("Reply-To: " + HeaderAddress(*replyTo));
  lines.push_back("Subject: " + EncodeHeaderText(subject));
  lines.push_back("Message-ID: " + MessageID(LocalHostName()));
  CurlPtr<curl_slist> headers;
  for (const std::string& line : lines) {
    // Appending to a list gives back its head, or null when out of memory.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return Fail("send: out of memory");
    // Later appends give back the same head, and resetting to it would free the list in use.
    if (!headers) headers.reset(head);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CurlPtr<curl_mime> mime(curl_mime_init(h));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, body.data(), body.size());
  curl_mime_type(text, "text/plain; charset=UTF-8");
  curl_mime_encoder(text, "quoted-printable");
  for (const std::string& path : files) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_filedata(part, path.c_str());
    // Set after curl_mime_filedata, which puts in a name of its own; this one also drops folders
    // written with backslashes.
    curl_mime_filename(part, BaseName(path).c_str());
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

  // Zeroed so that an empty buffer after a failure shows that curl wrote no detail, and the
  // general text for the code is used.
  std::array<char, CURL_ERROR_SIZE> err{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err.data());
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return {};
  if (rc == CURLE_ABORTED_BY_CALLBACK && client->dialogue->needLogin && !client->dialogue->loggedIn) {
    return Fail("send: the server offers no login method this program can use");
  }
  return Failf("send: {}", err[0] != '\0' ? std::string(err.data()) : std::string(curl_easy_strerror(rc)));
}

}  // namespace karvex::email
