/*
 * Uploads ADIF records to eQSL, tests an account and downloads the inbox of confirmations. eQSL
 * answers in prose and HTML, so the outcome is read from phrases in the reply body once the HTTP
 * status is 200. Uploads and the account test share CheckLogin, eqslPost and authErrEQSL; a
 * download first gets the inbox page, takes the link to the .adi file out of it and then gets that
 * file. The refusal of a login is looked for before anything else in a reply, so that it isn't
 * reported as a rejected record or a missing link.
 */
#include "online/logbooks/eqsl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include <re2/re2.h>

#include "base/text.h"
#include "online/logbooks/log.h"

namespace karvex::extsvc {

namespace {

constexpr std::string_view kImportPath = "/qslcard/ImportADIF.cfm";
constexpr std::string_view kInboxPath = "/qslcard/DownloadInBox.cfm";

// Group 1 is the count added and group 2 the count sent: "Result: 1 out of 2 records added" gives
// "1" and "2". UploadEQSL relies on this group order.
const RE2& ResultPattern() {
  static const RE2 re(R"((?i)result:\s*(\d+)\s+out of\s+(\d+)\s+records added)");
  return re;
}

// Group 1 is the link up to and including ".adi", with or without quotes around it. It can't hold
// a blank, a quote or ">", so a match stays inside one attribute.
const RE2& LinkPattern() {
  static const RE2 re(R"((?i)href\s*=\s*["']?([^"'>\s]+\.adi))");
  return re;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view View(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Tells a request that couldn't be built from one that failed on its way; both keep the client's
// error as the cause.
std::unexpected<Error> RequestFailed(const Error& e) {
  return FailWrap(FailureOf(e) == RequestFailure::Build ? "eqsl: build request" : "eqsl: request failed", e);
}

// CollapseSpace: every run of white space one blank, none at either end.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (IsSpaceASCII(c)) {
      gap = true;
      continue;
    }
    // The blank is written only when another character follows, which is why trailing white space
    // leaves nothing behind; the test on out does the same for leading white space.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// A whole number above 0 (eQSL's count of records added); a count too large
// to read is no count.
bool PositiveCount(std::string_view digits) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports an overflow in ec and stops at the first non-digit, so both must be checked
  // along with the value.
  return ec == std::errc() && end == digits.data() + digits.size() && n > 0;
}

struct Login {
  std::string user;
  std::string_view password;  // as typed: a blank may be part of it
};

// The callsign is trimmed and put in upper case, but the password is trimmed only to see whether
// it is blank and is passed on unchanged. The result's password is a view: the caller's string
// must outlive the Login.
Result<Login> CheckLogin(std::string_view user, std::string_view password) {
  Login l{ToUpperASCII(TrimSpace(user)), password};
  if (l.user.empty()) return Fail("eqsl: username (callsign) not set");
  if (TrimSpace(password).empty()) return Fail("eqsl: password not set");
  return l;
}

// Fetch runs one GET of the inbox (its page or its file). A body that broke
// off is not the inbox: taking it would let the caller count the download
// complete and never ask again for what was lost.
Result<std::string> Fetch(const Context& ctx, Client& client, Request req) {
  // The inbox has its own size limit, set here for the page and the file alike.
  req.maxReply = kEQSLDownloadMax;
  auto reply = client.Do(ctx, req);
  if (!reply) return RequestFailed(reply.error());
  if (reply->readError) return FailWrap("eqsl: read response", *reply->readError);
  if (reply->status != 200) return Failf("eqsl: http {}", reply->status);
  return std::move(reply->body);
}

}  // namespace

Result<std::string> eqslPost(const Context& ctx, Client* client, std::string_view user, std::string_view password,
                             std::string_view adif) {
  // Declared before the reference, since a client made for this call is held here and must live
  // until the reply has been read.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, std::chrono::seconds(30));
  Request req = Request::PostForm(
      JoinURL(c.options().endpoints.eqsl, kImportPath),
      {{"EQSL_USER", std::string(user)}, {"EQSL_PSWD", std::string(password)}, {"ADIFData", std::string(adif)}});
  req.maxReply = kEQSLImportReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) return RequestFailed(reply.error());
  std::string text = Trimmed(reply->body);
  if (reply->status != 200) {
    return Failf("eqsl: http {}: {}", reply->status,
                 text.empty() ? fmt::format("HTTP {}", reply->status) : BoundedText(text));
  }
  return text;
}

Result<std::string> eqslGet(const Context& ctx, Client& client, const std::string& url) {
  return Fetch(ctx, client, Request::Get(url));
}

// The field goes before the first tag, so any text ahead of it stays in front: "<CALL:4>W1AW" with
// nickname "Home" becomes "<APP_EQSL_QTH_NICKNAME:4>Home<CALL:4>W1AW". The length is counted in
// bytes after trimming. A blank nickname leaves the record unchanged.
std::string eqslRecordWithNickname(std::string_view record, std::string_view nickname) {
  const std::string_view nick = TrimSpace(nickname);
  if (nick.empty()) return std::string(record);
  const std::string field = fmt::format("<APP_EQSL_QTH_NICKNAME:{}>{}", nick.size(), nick);
  std::size_t first = record.find('<');
  if (first == std::string_view::npos) first = 0;
  std::string out(record.substr(0, first));
  out += field;
  out += record.substr(first);
  return out;
}

std::string authErrEQSL(std::string_view reply) {
  return Contains(ToLowerASCII(reply), "no match on eqsl") ? "invalid username or password" : "";
}

// Gives the first line that reads like an error, a warning or a bad record; without one, the start
// of the whole reply, and for a blank reply a fixed text, so the message is never empty.
std::string eqslReason(std::string_view reply) {
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = TrimSpace(rest.substr(0, nl));
    // On the last line nl is npos, and nl + 1 would wrap to 0 and start the reply over without
    // end.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::string lower = ToLowerASCII(line);
    if (lower.starts_with("error:") || lower.starts_with("warning:") || Contains(lower, "bad record")) {
      return BoundedText(line);
    }
  }
  const std::string_view whole = TrimSpace(reply);
  return whole.empty() ? "upload rejected" : std::string(CutUTF8(whole, 200));
}

std::string stripTags(std::string_view text) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      // A stray ">" is dropped without taking the depth below zero, which would hide all the text
      // after it.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::string eqslNoLinkReason(std::string_view page) {
  const std::string lower = ToLowerASCII(page);
  // The order of the markers decides, not their place on the page: "you have no" wins over an
  // "error" that stands earlier. Lowering ASCII letters keeps the length, so an offset found in
  // lower fits page too.
  for (std::string_view marker : {"you have no", "no inbox", "error", "invalid", "not found"}) {
    if (std::size_t at = lower.find(marker); at != std::string::npos) {
      return CollapseSpace(stripTags(CutUTF8(page.substr(at), 160)));
    }
  }
  std::string text(CutUTF8(CollapseSpace(stripTags(page)), 200));
  return text.empty() ? "empty response" : text;
}

std::string eqslRcvdSince(std::string_view since) {
  std::string s = Trimmed(since);
  std::erase(s, '-');
  // A bare date gets midnight added: "2024-03-05" becomes "20240305" and then "202403050000".
  // Other lengths pass through with only the dashes removed, and an empty value stays empty, which
  // leaves the filter out of the query.
  if (s.size() == 8) s += "0000";
  return s;
}

std::optional<std::string> eqslDownloadAddress(std::string_view page, std::string_view siteRoot) {
  re2::StringPiece link;
  if (!RE2::PartialMatch(Piece(page), LinkPattern(), &link)) return std::nullopt;
  std::string path = Trimmed(View(link));
  std::replace(path.begin(), path.end(), '\\', '/');
  // The page may give the link relative to its own folder and with backslashes: "..\files\a.adi"
  // becomes "/files/a.adi" and is then put after the site root.
  if (path.starts_with("..")) path.erase(0, 2);
  if (StartsWithNoCaseASCII(path, "http")) {
    // An absolute link is followed only to the eQSL site itself, over https:
    // the file must not come from elsewhere or in the clear.
    const std::string root = std::string(siteRoot) + "/";
    if (!StartsWithNoCaseASCII(root, "https://") || !StartsWithNoCaseASCII(path, root)) return std::nullopt;
    return path;
  }
  return std::string(siteRoot) + (path.starts_with('/') ? "" : "/") + path;
}

Result<UploadReply> UploadEQSL(const Context& ctx, Client* client, std::string_view user, std::string_view password,
                               std::string_view nickname, const std::string& adif) {
  auto login = CheckLogin(user, password);
  if (!login) return std::unexpected(login.error());
  if (TrimSpace(adif).empty()) return Fail("eqsl: empty adif record");
  auto reply = eqslPost(ctx, client, login->user, login->password, eqslRecordWithNickname(adif, nickname));
  if (!reply) return std::unexpected(reply.error());
  Logf("eqsl: import reply: {}", QuotePeer(*reply));
  if (std::string auth = authErrEQSL(*reply); !auth.empty()) return Failf("eqsl: {}", auth);
  // A record eQSL already holds counts as uploaded, since sending it again would change nothing.
  // This must come before the count, which may be 0 for such a record.
  if (Contains(ToLowerASCII(*reply), "duplicate")) return UploadReply{true, {}, "already in logbook"};
  // groups[0] is the whole sentence, which the user is shown; groups[1] the
  // count of records added.
  std::array<re2::StringPiece, 3> groups;
  const re2::StringPiece text = Piece(*reply);
  // The sentence alone is no success: "Result: 0 out of 1 records added" matches but has no
  // positive count, so it falls through to the failure below.
  if (ResultPattern().Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(), groups.size()) &&
      PositiveCount(View(groups[1]))) {
    return UploadReply{true, {}, Trimmed(View(groups[0]))};
  }
  return Failf("eqsl: upload failed: {}", eqslReason(*reply));
}

// Posts an empty ADIF text, so the login is tried without a record to add. The count isn't looked
// at: "Result: 0 out of 0 records added" is a pass here, though UploadEQSL would fail on it.
Result<std::string> TestEQSL(const Context& ctx, Client* client, const ServiceConfig& config) {
  auto login = CheckLogin(config.username, config.password);
  if (!login) return std::unexpected(login.error());
  auto reply = eqslPost(ctx, client, login->user, login->password, "");
  if (!reply) return std::unexpected(reply.error());
  if (std::string auth = authErrEQSL(*reply); !auth.empty()) return Failf("eqsl: {}", auth);
  return fmt::format("Credentials accepted \u2014 {}", login->user);
}

Result<std::string> DownloadEQSLConfirmations(const Context& ctx, Client* client, std::string_view since,
                                              const ServiceConfig& config) {
  const std::string user = ToUpperASCII(TrimSpace(config.username));
  if (user.empty() || TrimSpace(config.password).empty()) return Fail("eqsl: username/password not set");
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, std::chrono::seconds(120));
  // A reference into the client's options, so the client must outlive its use; the same root
  // builds the inbox address and limits where an absolute link may lead.
  const std::string& root = c.options().endpoints.eqsl;

  std::vector<Field> query{{"UserName", user}, {"Password", config.password}};
  if (std::string nick = Trimmed(config.qth_nickname); !nick.empty()) query.emplace_back("QTHNickname", nick);
  if (std::string rcvd = eqslRcvdSince(since); !rcvd.empty()) query.emplace_back("RcvdSince", rcvd);
  auto page = Fetch(ctx, c, Request::Get(JoinURL(root, kInboxPath), std::move(query)));
  if (!page) return std::unexpected(page.error());

  // A refused login arrives as an ordinary page with status 200, which Fetch lets through.
  if (std::string auth = authErrEQSL(*page); !auth.empty()) return Failf("eqsl: {}", auth);
  auto address = eqslDownloadAddress(*page, root);
  if (!address) return Failf("eqsl: no download link in response: {}", eqslNoLinkReason(*page));
  auto file = eqslGet(ctx, c, *address);
  if (!file) return FailWrap("eqsl: fetch adif", file.error());
  return file;
}

// Adapts a queued call to UploadEQSL: the account comes from the call's entry, and its deadline
// bounds the request.
Result<UploadReply> UploadEQSLCall(const UploadCall& call) {
  std::unique_ptr<Client> own;
  Client& client = CallClient(call, own);
  return UploadEQSL(Context{call.deadline, {}}, &client, call.entry.username, call.entry.password,
                    call.entry.qth_nickname, call.record);
}

}  // namespace karvex::extsvc
