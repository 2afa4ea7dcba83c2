/*
 * Sends contacts to Club Log over HTTP and turns the outcome into an UploadReply or an error text
 * starting with "clublog: ". Both upload paths check the account, then the input, and only then
 * choose a client, build the request and judge the status. The single-record path ends in
 * clublogPost, which counts a reported duplicate as success. The batch path builds its own
 * multipart request and explains a refusal through clublogFailureDiag, which relies on
 * stripHTMLBrief to make an HTML page readable. Nothing is kept between calls.
 */
#include "online/logbooks/clublog.h"

#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "online/logbooks/form.h"

namespace karvex::extsvc {

namespace {

using std::chrono::seconds;

constexpr std::string_view kClientIdent = "Karvex";

// The headers that content-delivery networks, web firewalls and caching
// proxies add: they tell when one of those answered instead of Club Log.
constexpr std::array<std::string_view, 8> kIntermediaryHeaders = {
    "CF-RAY", "CF-Mitigated", "X-Sucuri-ID", "X-Sucuri-Block", "X-Squid-Error", "Via", "X-Cache", "Retry-After"};

std::string Callsign(const ServiceConfig& cfg) { return ToUpperASCII(TrimSpace(cfg.callsign)); }

// The account fields shared by both requests, in the batch form's order.
std::vector<Field> AccountFields(const ServiceConfig& cfg, const ClientOptions& options) {
  // The password is the one account value passed on untrimmed, because blanks can be part of it.
  return {{"email", Trimmed(cfg.email)},
          {"password", cfg.password},
          {"callsign", Callsign(cfg)},
          {"api", clublogAPIKey(cfg, options)},
          {"clientident", std::string(kClientIdent)}};
}

Error Transport(const Error& e) {
  return Wrap(FailureOf(e) == RequestFailure::Build ? "clublog: build request" : "clublog: request failed", e);
}

// The code point of a well-formed character and its length; a byte that
// starts none is its own piece.
std::pair<std::uint32_t, std::size_t> NextChar(std::string_view s, std::size_t i) {
  // The caller must keep i below s.size(): the first byte is read without a check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  if (p[0] < 0x80) return {p[0], 1};
  std::size_t bad = 0;
  std::size_t n = WellFormedUTF8Length(p, s.size() - i, bad);
  // Malformed bytes are reported as U+FFFD, which is neither a bracket nor white space, so
  // stripHTMLBrief handles them as ordinary text. It copies the source bytes, not this code point,
  // so they come out unchanged.
  if (n == 0) return {0xFFFD, bad};
  // The mask strips the length bits of the lead byte. For "é" (C3 A9) n is 2, the mask is 0x1F and
  // leaves 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = p[0] & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return {cp, n};
}

// Unicode's white space, as the text of a page may hold it.
bool IsSpace(std::uint32_t c) {
  // The no-break space U+00A0 counts as white space here; the zero-width space U+200B lies just
  // past the 2000 to 200A range and does not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

Status clublogAccountCheck(const ServiceConfig& cfg) {
  if (TrimSpace(cfg.email).empty()) return Fail("clublog: account email not set");
  // Not trimmed, unlike its neighbours: a password of one blank counts as set.
  if (cfg.password.empty()) return Fail("clublog: password not set");
  if (TrimSpace(cfg.callsign).empty()) return Fail("clublog: logbook callsign not set");
  return {};
}

std::string clublogAPIKey(const ServiceConfig& cfg, const ClientOptions& options) {
  std::string user = Trimmed(cfg.api_key);
  return user.empty() ? options.clublogAppKey : user;
}

bool isClublogDuplicate(long, std::string_view reply) {
  std::string r = ToLowerASCII(reply);
  return r.find("duplicate") != std::string::npos || r.find("already") != std::string::npos;
}

Result<UploadReply> clublogPost(const Context& ctx, Client* client, const std::string& url, std::vector<Field> fields) {
  // Declared before the reference below, which may refer to the client held here, so it has to
  // live until the function returns.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, seconds(20));
  Request req = Request::PostForm(url, std::move(fields));
  req.maxReply = kClublogReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) return std::unexpected(Transport(reply.error()));
  // A reply that broke off is judged on what arrived.
  const std::string text = Trimmed(reply->body);
  // The status is tested before the wording, so a 200 whose text says "Duplicate" keeps that text
  // as its message instead of "already in logbook".
  if (reply->status == 200) return UploadReply{true, "", text};
  if (isClublogDuplicate(reply->status, text)) return UploadReply{true, "", "already in logbook"};
  return Failf("clublog: upload failed: {}", text.empty() ? fmt::format("HTTP {}", reply->status) : BoundedText(text));
}

Result<UploadReply> UploadClublog(const Context& ctx, Client* client, const std::string& adif, const ServiceConfig& cfg) {
  if (auto ok = clublogAccountCheck(cfg); !ok) return std::unexpected(ok.error());
  if (TrimSpace(adif).empty()) return Fail("clublog: empty adif record");
  std::unique_ptr<Client> own;
  // The client is settled here because the key and the address come from its options. Handing &c
  // on makes clublogPost send with the same client.
  Client& c = ClientOr(client, own, seconds(20));
  std::vector<Field> fields = AccountFields(cfg, c.options());
  fields.emplace_back("adif", adif);
  return clublogPost(ctx, &c, JoinURL(c.options().endpoints.clublog, "/realtime.php"), std::move(fields));
}

Result<UploadReply> UploadClublogADIF(const Context& ctx, Client* client, std::string_view document,
                                      const ServiceConfig& cfg) {
  if (auto ok = clublogAccountCheck(cfg); !ok) return std::unexpected(ok.error());
  if (TrimSpace(document).empty()) return Fail("clublog: empty adif document");
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, seconds(120));
  std::vector<Part> parts;
  // Values are moved out of the temporary field list, which the range-for keeps alive for the
  // whole loop.
  for (auto& [name, value] : AccountFields(cfg, c.options())) parts.push_back(Part::Value(name, std::move(value)));
  parts.push_back(Part::File("file", "karvex.adi", "application/octet-stream", std::string(document)));
  Request req = Request::PostMultipart(JoinURL(c.options().endpoints.clublog, "/putlogs.php"), std::move(parts));
  req.maxReply = kClublogReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) return std::unexpected(Transport(reply.error()));
  const std::string text = Trimmed(reply->body);
  if (reply->status == 200) return UploadReply{true, "", text};
  return Failf("clublog: batch upload failed: {}", clublogFailureDiag(*reply, text));
}

Result<std::string> TestClublog(const ServiceConfig& cfg) {
  if (auto ok = clublogAccountCheck(cfg); !ok) return std::unexpected(ok.error());
  return fmt::format("Ready — {} via {}", Callsign(cfg), TrimSpace(cfg.email));
}

std::string clublogFailureDiag(const Reply& reply, std::string_view trimmed) {
  std::string text = stripHTMLBrief(trimmed);
  // With no text left the status stands in for it, so an empty 502 reads "HTTP 502 — HTTP 502".
  if (text.empty()) text = fmt::format("HTTP {}", reply.status);
  std::string out = fmt::format("HTTP {} — {}", reply.status, text);
  if (std::string server = BoundedText(TrimSpace(reply.Header("Server"))); !server.empty()) {
    out += fmt::format(" [server={}]", server);
  }
  std::string notes;
  // Notes follow the order of the array, not that of the reply; absent or blank headers leave no
  // trace.
  for (std::string_view name : kIntermediaryHeaders) {
    std::string value = BoundedText(TrimSpace(reply.Header(name)));
    if (value.empty()) continue;
    if (!notes.empty()) notes += ' ';
    notes += fmt::format("{}={}", name, value);
  }
  if (!notes.empty()) out += fmt::format(" [{}]", notes);
  return out;
}

std::string stripHTMLBrief(std::string_view text) {
  // Markup out: everything between "<" and its ">", nested or not closed,
  // and the brackets themselves.
  std::string kept;
  // Counts open "<". In "<<nested> still in> out" it goes 2, 1, 0, so just " out" is kept.
  int depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = NextChar(text, i);
    if (cp == '<') {
      ++depth;
    } else if (cp == '>') {
      // Without this guard a stray ">" would take the depth to -1, and the text after it would be
      // dropped.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      kept.append(text.substr(i, len));
    }
    i += len;
  }
  // White space runs become single blanks, none at either end.
  std::string out;
  bool pendingBlank = false;
  for (std::size_t i = 0; i < kept.size();) {
    auto [cp, len] = NextChar(kept, i);
    if (IsSpace(cp)) {
      // A blank is owed only once something has been written, and is paid only before the next
      // visible character. That drops white space at both ends without a later trim.
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      out.append(kept, i, len);
    }
    i += len;
  }
  // The limit leaves out the added "…", which takes three more bytes, so a cut brief can reach 163
  // bytes.
  if (out.size() <= kClublogBriefBytes) return out;
  // Cut on a character boundary: the brief is shown and logged as text.
  return std::string(CutUTF8(out, kClublogBriefBytes)) + "…";
}

Result<UploadReply> UploadClublogCall(const UploadCall& call) {
  std::unique_ptr<Client> own;
  Client& client = CallClient(call, own);
  return UploadClublog(Context{call.deadline, {}}, &client, call.record, call.entry);
}

}  // namespace karvex::extsvc
