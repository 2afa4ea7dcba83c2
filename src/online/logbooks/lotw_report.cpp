// The LoTW confirmation report: ADIF of the account's confirmed contacts,
// read from the LoTW website with the user's website login in the query
// (the only place LoTW takes it). No error or log line shows the address or
// its query: the request layer's errors never hold the address.
#include <fmt/format.h>

#include "base/text.h"
#include "online/logbooks/form.h"
#include "online/logbooks/http.h"
#include "online/logbooks/log.h"
#include "online/logbooks/lotw.h"

namespace karvex::extsvc {

namespace {

constexpr std::string_view kReportPath = "/lotwuser/lotwreport.adi";
// 32 shifted left by 20 is 33,554,432 bytes.
constexpr std::size_t kReportMaxBytes = std::size_t{32} << 20;
constexpr std::chrono::seconds kReportTimeout{120};
constexpr std::size_t kLoggedBytes = 2000;
constexpr std::size_t kShownBytes = 200;

// hostOf: the host (and port) of a base address "https://host[:port]".
std::string hostOf(std::string_view base) {
  if (std::size_t scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  return std::string(base.substr(0, base.find('/')));
}

std::string loginAdvice(std::string_view host) {
  return fmt::format(
      "LoTW returned its web page instead of a log, which is how it answers a login it did not accept. Check the "
      "username and password in Settings \u2192 External services: LoTW wants your {} WEBSITE login, not your "
      "callsign certificate or your ARRL member number",
      host);
}

bool isADIF(std::string_view body) {
  // Either tag is enough, in any letter case: a report with no contacts has only the header's end,
  // and records may come without a header.
  return ToUpperASCII(body).find("<EOH>") != std::string::npos || ToLowerASCII(body).find("<eor>") != std::string::npos;
}

bool isWebPage(std::string_view trimmed) {
  // Expects text already trimmed, since the first two tests look only at its very start. The title
  // is searched for anywhere, for a page that opens in some other way.
  std::string lower = ToLowerASCII(trimmed);
  return lower.starts_with("<!doctype html") || lower.starts_with("<html") ||
         lower.find("logbook of the world</title>") != std::string::npos;
}

}  // namespace

Result<std::string> DownloadLoTWConfirmations(const Context& ctx, Client* client, const std::string& since,
                                              const std::string& ownCall, const ServiceConfig& cfg) {
  const std::string user = Trimmed(cfg.username);
  // The username is trimmed, but the password is sent exactly as entered, because spaces can be
  // part of it; only a password of no characters counts as missing.
  if (user.empty() || cfg.password.empty()) return Fail("lotw: website login (username/password) not set");
  std::vector<Field> query{{"login", user},
                           {"password", cfg.password},
                           {"qso_query", "1"},
                           {"qso_qsl", "yes"},
                           {"qso_qsldetail", "yes"}};
  if (std::string call = Trimmed(ownCall); !call.empty()) query.emplace_back("qso_owncall", call);
  if (std::string day = Trimmed(since); !day.empty()) query.emplace_back("qso_qslsince", day);

  // Has to live as long as c, which may refer to a client held here when the caller passed none.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, kReportTimeout);
  // The address comes from the options of the client in use, so a caller's client decides which
  // host is asked.
  Request req = Request::Get(JoinURL(c.options().endpoints.lotw, kReportPath), std::move(query));
  req.maxReply = kReportMaxBytes;
  auto reply = c.Do(ctx, req);
  if (!reply) {
    if (FailureOf(reply.error()) == RequestFailure::Build) return FailWrap("lotw: build request", reply.error());
    return FailWrap("lotw: request failed", reply.error());
  }
  // Tested before the body is looked at: a report that broke off midway may well hold "<EOH>"
  // already and would pass for a complete one.
  if (reply->readError) return FailWrap("lotw: read response", *reply->readError);
  // The status also goes before the body, so an error reply is refused even when its text looks
  // like ADIF.
  if (reply->status != 200) return Failf("lotw: http {}", reply->status);
  if (isADIF(reply->body)) return std::move(reply->body);

  const std::string_view trimmed = TrimSpace(reply->body);
  // The byte count is that of the whole body, while the quoted text is trimmed and cut.
  Logf("lotw: expected ADIF, got {} bytes of non-ADIF; first 2000: {}", reply->body.size(),
       QuotePeer(trimmed, kLoggedBytes));
  if (isWebPage(trimmed)) return Fail(loginAdvice(hostOf(c.options().endpoints.lotw)));
  std::string shown(CutUTF8(trimmed, kShownBytes));
  // The mark appears only when something was cut: a text of 313 bytes is shown by its start and
  // the mark, one of exactly 200 bytes without it.
  if (trimmed.size() > kShownBytes) shown += "\u2026";
  return Failf("lotw: unexpected response: {}", shown);
}

}  // namespace karvex::extsvc
