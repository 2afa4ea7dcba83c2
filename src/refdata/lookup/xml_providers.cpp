/*
 * Logs in to a callsign service, keeps the session key and turns the XML answers into Result
 * records. Lookup drives it: sessionKey supplies a key, fetch uses it, and the pair runs once more
 * when fetch reports the key expired. Both send their requests through get, while the virtual
 * functions of QRZ and HamQTH build the queries, read the XML and sort the error texts. The key
 * and its login time are shared between threads and touched only under mu_; the dialect and
 * options do not change after construction.
 */
#include "refdata/lookup/xml_providers.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/text.h"
#include "base/unicase.h"
#include "core/httpc/httpc.h"

namespace karvex::lookup {

namespace {

// The name is more than a label: get compares it with "qrz" to pick the default address, and any
// other name gets the HamQTH one.
constexpr ServiceDialect kQRZDialect{"qrz", std::chrono::hours(12), "/xml/current/", "qrz: empty session key"};
constexpr ServiceDialect kHamQTHDialect{"hamqth", std::chrono::minutes(30), "/xml.php", "hamqth: empty session id"};

// localName: an element name without its namespace prefix.
std::string_view localName(const pugi::xml_node& n) {
  // The view points into the document's own storage, so it is valid only while that document
  // lives. A name such as "x:HamQTH" gives "HamQTH".
  std::string_view name = n.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// rootOf parses an answer and gives its root element when it is `want`
// (by local name, any namespace); else the parse error.
karvex::Result<pugi::xml_node> rootOf(pugi::xml_document& doc, std::string_view body, std::string_view want) {
  // load_buffer parses a private copy of body, so the returned node depends on doc alone; the
  // caller must keep doc alive while it reads from the root.
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return Fail(parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return Fail("no root element");
  if (localName(root) != want) return Failf("expected element <{}>, got <{}>", want, localName(root));
  return root;
}

// A missing child or a null parent gives an empty string, since pugixml's null nodes answer with
// empty values. The parsers below rely on this and do not check that an element exists.
std::string text(const pugi::xml_node& parent, const char* child) { return parent.child(child).text().get(); }

// whole reads a whole decimal number; anything else is 0.
std::int64_t whole(std::string_view s) {
  // from_chars accepts neither leading blanks nor a plus sign, so both go first.
  s = TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "14" gives 14, while "14a", an empty text and a number
  // beyond 64 bits give 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// real reads a decimal real; anything else (a non-finite value included) is 0.
double real(std::string_view s) {
  s = TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  // The fixed format leaves an exponent unread, so "1e3" stops at the "e" and the end check below
  // turns it into 0.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  // from_chars also reads words such as "inf" and "nan" without an error, hence the isfinite test.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return 0;
  return v;
}

std::string trimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

}  // namespace

// ---- Helpers. ---------------------------------------------------------------------

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15; a UTF-8 byte held in a signed
  // char would be negative and index outside kHex.
  for (unsigned char c : s) {
    // Separators such as ";", "&" and "=" are not in this set, so a password holding one cannot
    // split the query.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: "/" is 0x2F, so 2 and 15 give "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string joinName(std::string_view first, std::string_view last) {
  std::string f = trimmed(first), l = trimmed(last);
  if (f.empty()) return l;
  if (l.empty()) return f;
  return f + " " + l;
}

std::string composeQRZAddress(std::string_view addr1, std::string_view addr2, std::string_view zip,
                              std::string_view country) {
  std::string street = trimmed(addr1), city = trimmed(addr2);
  // Case is ignored, and the city's spelling is the one kept: "Paris", "PARIS", "75001", "France"
  // gives "PARIS, 75001, France".
  if (!street.empty() && ToLowerUnicode(street) == ToLowerUnicode(city)) street.clear();
  std::string out;
  for (const std::string& part : {street, city, trimmed(zip), trimmed(country)}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// ---- The common session work. --------------------------------------------------

sessionProvider::sessionProvider(ServiceDialect dialect, std::string user, std::string password, ProviderOptions opts)
    : user_(std::move(user)), password_(std::move(password)), dialect_(dialect), opts_(std::move(opts)) {
  while (opts_.baseURL.ends_with('/')) opts_.baseURL.pop_back();
}

std::chrono::system_clock::time_point sessionProvider::now() const {
  return opts_.now ? opts_.now() : std::chrono::system_clock::now();
}

Error sessionProvider::fail(std::string_view what) const { return Error{fmt::format("{}: {}", dialect_.name, what)}; }

std::expected<Result, Error> sessionProvider::Lookup(const CallContext& ctx, std::string_view callsign) {
  // Tested before anything else, so a missing account costs neither a lock nor a request.
  if (user_.empty() || password_.empty()) return std::unexpected(fail("credentials not set"));
  auto key = sessionKey(ctx);
  if (!key) return std::unexpected(key.error());
  bool expired = false;
  auto got = fetch(ctx, *key, callsign, expired);
  // Only a refused key leads to a second try; a record, a not-found answer or a network failure
  // goes back at once.
  if (!expired) return got;
  {
    // The service no longer knows the key: forget it (unless another lookup
    // already logged in anew) and log in once more.
    std::lock_guard lock(mu_);
    // Say two threads both hold KEY1. The first clears it and logs in for KEY2; the second then
    // sees KEY2 here, leaves it alone, and gets it below without another login.
    if (session_ == *key) session_.clear();
  }
  // The lock must be released by now: sessionKey takes mu_ itself, and std::mutex is not
  // recursive.
  key = sessionKey(ctx);
  if (!key) return std::unexpected(key.error());
  // A second refusal is returned as the "session expired" error, so one call never loops.
  return fetch(ctx, *key, callsign, expired);
}

karvex::Result<std::string> sessionProvider::sessionKey(const CallContext& ctx) {
  std::lock_guard lock(mu_);
  // A key is reused only while younger than the lifetime: for HamQTH at 29 minutes yes, at 30 no.
  // It is returned as a copy, so the caller can use it after the lock is gone.
  if (!session_.empty() && now() - loggedAt_ < dialect_.lifetime) return session_;
  auto body = get(ctx, loginQuery());
  if (!body) return std::unexpected(body.error());
  auto answer = parseSession(*body);
  if (!answer) return std::unexpected(Wrap(fmt::format("{}: parse session", dialect_.name), answer.error()));
  // The failure returns leave session_ and loggedAt_ as they were, so the next lookup tries the
  // login again.
  if (!answer->error.empty()) return Failf("{} login: {}", dialect_.name, answer->error);
  if (answer->key.empty()) return Fail(std::string(dialect_.missingKey));
  session_ = answer->key;
  loggedAt_ = now();
  return session_;
}

std::expected<Result, Error> sessionProvider::fetch(const CallContext& ctx, const std::string& key,
                                                    std::string_view callsign, bool& expired) {
  // Cleared first, because Lookup passes the same flag again while it still holds true from the
  // first try.
  expired = false;
  auto body = get(ctx, lookupQuery(key, callsign));
  if (!body) return std::unexpected(body.error());
  auto answer = parseRecord(*body);
  if (!answer) return std::unexpected(Wrap(fmt::format("{}: parse callsign", dialect_.name), answer.error()));
  if (!answer->error.empty()) {
    std::string lowered = ToLowerUnicode(answer->error);
    // Expiry is tested before not-found, so a text matching both, such as "session not found",
    // leads to a new login instead of a missing record.
    if (isExpired(lowered)) {
      expired = true;
      return std::unexpected(fail("session expired"));
    }
    if (isNotFound(lowered)) return std::unexpected(ErrNotFound());
    return std::unexpected(fail(answer->error));
  }
  // A well-formed answer with neither an error nor a callsign counts as not found.
  if (answer->record.Callsign.empty()) return std::unexpected(ErrNotFound());
  return std::move(answer->record);
}

karvex::Result<std::string> sessionProvider::get(const CallContext& ctx, const std::string& query) {
  std::string base = opts_.baseURL.empty() ? std::string(dialect_.name == "qrz" ? kQRZDefaultBaseURL
                                                                                 : kHamQTHDefaultBaseURL)
                                           : opts_.baseURL;
  // Both services carry the password or the key in the address: never
  // over plain http.
  if (!StartsWithNoCaseASCII(base, "https://")) return std::unexpected(fail("service address must be https"));

  httpc::Request req;
  // The constructor strips trailing slashes from the base address and the path starts with one, so
  // exactly one slash joins them.
  req.url = base + std::string(dialect_.path) + "?" + query;
  req.carriesCredential = true;
  req.caFile = opts_.caFile;
  req.cancel = ctx.cancel;
  req.maxBody = 1u << 20;
  req.timeout = opts_.timeout;
  // time_point::max() stands for no deadline. The time left is worked out anew for each request,
  // so the up to four requests of one Lookup share the caller's deadline.
  if (ctx.deadline != std::chrono::steady_clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left also counts as exceeded.
    if (left <= std::chrono::milliseconds(0)) {
      return std::unexpected(Wrap(fmt::format("{} http", dialect_.name), Error{"deadline exceeded"}));
    }
    // The smaller limit wins: with a 12 second time-out and 5 seconds left, the request gets 5.
    req.timeout = std::min(req.timeout, left);
    req.connectTimeout = std::min(req.connectTimeout, left);
  }
  auto resp = httpc::Do(req);
  // The client's texts never hold the address, so the password and key in
  // its query stay out of the error.
  if (!resp) return std::unexpected(Wrap(fmt::format("{} http", dialect_.name), resp.error()));
  if (resp->status != 200) return Failf("{} http {}", dialect_.name, resp->status);
  return std::move(resp->body);
}

// ---- QRZ. --------------------------------------------------------------------------

QRZ::QRZ(std::string user, std::string password, ProviderOptions opts)
    : sessionProvider(kQRZDialect, std::move(user), std::move(password), std::move(opts)) {}

std::string QRZ::loginQuery() const {
  // This service's parameters are joined by ";", not "&". A ";" inside the password goes out as
  // "%3B".
  return fmt::format("username={};password={};agent={}", queryEscape(user_), queryEscape(password_), kAgent);
}

std::string QRZ::lookupQuery(std::string_view key, std::string_view callsign) const {
  return fmt::format("s={};callsign={}", queryEscape(key), queryEscape(callsign));
}

karvex::Result<sessionProvider::SessionAnswer> QRZ::parseSession(std::string_view body) const {
  pugi::xml_document doc;
  auto root = rootOf(doc, body, "QRZDatabase");
  if (!root) return std::unexpected(root.error());
  pugi::xml_node s = root->child("Session");
  // The texts are copied into strings, so the answer outlives doc. Both may be empty; sessionKey
  // turns that case into the missingKey error.
  return SessionAnswer{text(s, "Key"), text(s, "Error")};
}

karvex::Result<sessionProvider::RecordAnswer> QRZ::parseRecord(std::string_view body) const {
  pugi::xml_document doc;
  auto root = rootOf(doc, body, "QRZDatabase");
  if (!root) return std::unexpected(root.error());
  RecordAnswer out;
  // An error answer may carry no Callsign element; the record then stays empty, and fetch looks at
  // the error first.
  out.error = text(root->child("Session"), "Error");
  pugi::xml_node c = root->child("Callsign");
  Result& r = out.record;
  r.Callsign = ToUpperUnicode(text(c, "call"));
  r.Name = joinName(text(c, "fname"), text(c, "name"));
  // addr2 is used twice, as the QTH and as the city part of the address.
  r.QTH = text(c, "addr2");
  r.Address = composeQRZAddress(text(c, "addr1"), text(c, "addr2"), text(c, "zip"), text(c, "country"));
  r.State = ToUpperUnicode(text(c, "state"));
  r.County = text(c, "county");
  r.Country = text(c, "country");
  r.Grid = ToUpperUnicode(text(c, "grid"));
  r.Lat = real(text(c, "lat"));
  r.Lon = real(text(c, "lon"));
  r.DXCC = whole(text(c, "dxcc"));
  r.CQZ = whole(text(c, "cqzone"));
  r.ITUZ = whole(text(c, "ituzone"));
  r.Continent = ToUpperUnicode(text(c, "cont"));
  r.Email = text(c, "email");
  r.QSLVia = text(c, "qslmgr");
  r.ImageURL = trimmed(text(c, "image"));
  return out;
}

// The words must be lower case, as fetch lowers the text first: "Session Timeout" arrives as
// "session timeout".
bool QRZ::isExpired(std::string_view lowered) const { return contains(lowered, "session") || contains(lowered, "invalid"); }

bool QRZ::isNotFound(std::string_view lowered) const { return contains(lowered, "not found"); }

// ---- HamQTH. -----------------------------------------------------------------------

HamQTH::HamQTH(std::string user, std::string password, ProviderOptions opts)
    : sessionProvider(kHamQTHDialect, std::move(user), std::move(password), std::move(opts)) {}

std::string HamQTH::loginQuery() const { return fmt::format("u={}&p={}", queryEscape(user_), queryEscape(password_)); }

std::string HamQTH::lookupQuery(std::string_view key, std::string_view callsign) const {
  // The program's identifier goes with each lookup here, whereas QRZ gets it at login.
  return fmt::format("id={}&callsign={}&prg={}", queryEscape(key), queryEscape(callsign), kAgent);
}

karvex::Result<sessionProvider::SessionAnswer> HamQTH::parseSession(std::string_view body) const {
  pugi::xml_document doc;
  auto root = rootOf(doc, body, "HamQTH");
  if (!root) return std::unexpected(root.error());
  pugi::xml_node s = root->child("session");
  return SessionAnswer{text(s, "session_id"), text(s, "error")};
}

karvex::Result<sessionProvider::RecordAnswer> HamQTH::parseRecord(std::string_view body) const {
  pugi::xml_document doc;
  auto root = rootOf(doc, body, "HamQTH");
  if (!root) return std::unexpected(root.error());
  RecordAnswer out;
  out.error = text(root->child("session"), "error");
  pugi::xml_node s = root->child("search");
  Result& r = out.record;
  // A blank first choice counts as missing: "  " and "Praha" give "Praha".
  auto firstOf = [](std::string a, std::string b) { return trimmed(!trimmed(a).empty() ? a : b); };
  r.Callsign = ToUpperUnicode(text(s, "callsign"));
  // Trimming the joined text removes the stray blank left when either part is empty.
  r.Name = trimmed(text(s, "nick") + " " + text(s, "name"));
  r.QTH = firstOf(text(s, "qth"), text(s, "adr_city"));
  r.Address = text(s, "adr_street1");
  r.State = ToUpperUnicode(text(s, "us_state"));
  r.County = text(s, "us_county");
  r.Country = firstOf(text(s, "adr_country"), text(s, "country"));
  r.Grid = ToUpperUnicode(text(s, "grid"));
  r.Lat = real(text(s, "latitude"));
  r.Lon = real(text(s, "longitude"));
  // The DXCC number arrives in the element named adif; a missing one becomes 0.
  r.DXCC = whole(text(s, "adif"));
  r.CQZ = whole(text(s, "cq"));
  r.ITUZ = whole(text(s, "itu"));
  r.Continent = ToUpperUnicode(text(s, "continent"));
  r.Email = text(s, "email");
  r.QSLVia = text(s, "qsl_via");
  return out;
}

bool HamQTH::isExpired(std::string_view lowered) const {
  return contains(lowered, "session") || contains(lowered, "expired");
}

bool HamQTH::isNotFound(std::string_view lowered) const {
  // Any text naming a callsign counts as not found, which holds only because fetch has asked
  // isExpired before.
  return contains(lowered, "not found") || contains(lowered, "callsign");
}

}  // namespace karvex::lookup
