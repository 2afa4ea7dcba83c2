/*
 * Turns the bytes of the user-activity list into a table from callsign to last upload date and
 * answers lookups from it. The bytes come from the cache file or from a download, and both ways
 * lead through parse, which fills a table aside and swaps it in under mu_ when it has entries. The
 * list's time is set in a separate step afterwards. Lookup takes a reference to the current table
 * and searches it after releasing the lock.
 */
#include "refdata/lotwusers/lotwusers.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "core/files/files.h"
#include "core/httpc/httpc.h"

namespace karvex::lotwusers {

namespace {

// A line longer than this is no record of the list: reading stops there.
constexpr std::size_t kMaxLine = 1u << 20;

std::string formatDate(Date d) {
  std::chrono::year_month_day ymd{d};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// True for an empty text as well; parseDate has fixed the lengths before it asks. Its num relies
// on this check, since it subtracts '0' unconditionally.
bool digits(std::string_view s) {
  for (char c : s) {
    if (!IsDigitASCII(c)) return false;
  }
  return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Info& i) {
  j = nlohmann::ordered_json{{"is_user", i.IsUser}};
  if (!i.LastUpload.empty()) j["last_upload"] = i.LastUpload;
  j["days_ago"] = i.DaysAgo;
}

// The length is tested first, so the fixed positions can be read. "2024-3-1" fails on its 8
// characters, "2024-02-30" passes the digit test and fails at ymd.ok().
std::optional<Date> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  auto num = [](std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(y)}, std::chrono::month{static_cast<unsigned>(num(m))},
                                  std::chrono::day{static_cast<unsigned>(num(d))}};
  if (!ymd.ok()) return std::nullopt;
  return Date{ymd};
}

Manager::Manager(std::string dir, Options options) : dir_(std::move(dir)), options_(std::move(options)) {}

std::string Manager::Path() const { return (std::filesystem::path(dir_) / kFileName).string(); }

Time Manager::now() const {
  if (options_.now) return options_.now();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void Manager::loadCache() {
  auto bytes = files::ReadFile(Path());
  if (!bytes) return;
  parse(*bytes);
  std::error_code ec;
  auto written = std::filesystem::last_write_time(Path(), ec);
  if (ec) return;
  auto at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
  // Locked only now because parse takes mu_ itself, and a shared_mutex must not be locked twice by
  // one thread.
  std::unique_lock lock(mu_);
  updated_ = at;
}

std::int64_t Manager::parse(std::string_view bytes) {
  auto table = std::make_shared<Table>();
  table->reserve(1'000'000);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    if (end - pos > kMaxLine) break;
    std::string_view line = TrimSpace(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    std::size_t c1 = line.find(',');
    if (c1 == std::string_view::npos) continue;
    std::size_t c2 = line.find(',', c1 + 1);
    std::string call = ToUpperASCII(TrimSpace(line.substr(0, c1)));
    if (call.empty() || call == "CALLSIGN") continue;
    // Without a second comma the date runs to the end of the line. In "q1abc , 2024-03-01 ,
    // 12:00:00" the commas stand at 6 and 19, so 19 - 6 - 1 = 12 characters are cut out and then
    // trimmed.
    auto date = parseDate(TrimSpace(line.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1)));
    if (!date) continue;
    (*table)[std::move(call)] = *date;
  }
  if (table->empty()) return 0;
  // Counted before the move below, which leaves table null.
  auto n = static_cast<std::int64_t>(table->size());
  std::unique_lock lock(mu_);
  users_ = std::move(table);
  return n;
}

Result<std::int64_t> Manager::Download(std::stop_token stop) {
  httpc::Request req;
  req.url = options_.url;
  req.timeout = options_.timeout;
  req.caFile = options_.caFile;
  req.cancel = stop;
  req.maxBody = kMaxBody;
  auto got = httpc::FetchWhole("lotwusers", std::move(req));
  if (!got) return std::unexpected(got.error());
  std::int64_t n = parse(*got);
  // Checked before the write, so a body without users never replaces the cache file.
  if (n == 0) return Fail("lotwusers: feed parsed to 0 callsigns");
  // The list in memory is good whatever happens to its copy on disk.
  Status written = files::MkdirAll(dir_, 0755);
  if (written) written = files::WriteFile(Path(), *got, 0644);
  if (!written && options_.log) options_.log("lotwusers: cache not written: " + written.error().text);
  // options_.now is called under this lock, so it must not call a method of this Manager that
  // takes mu_.
  std::unique_lock lock(mu_);
  updated_ = now();
  return n;
}

Info Manager::Lookup(std::string_view callsign) const {
  std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.empty()) return {};
  std::shared_ptr<const Table> users;
  {
    std::shared_lock lock(mu_);
    // The copied pointer keeps this table alive for the search even if a download swaps in
    // another.
    users = users_;
  }
  if (users->empty()) return {};
  auto it = users->find(call);
  if (it == users->end() && call.find('/') != std::string::npos) {
    // A portable call (prefix/home/suffix): its longest part is the home call.
    std::string_view longest;
    // "XX/Q1ABC/P" gives parts of 2, 5 and 1 characters, so Q1ABC is looked up. Of equally long
    // parts the first wins. A call of slashes alone leaves an empty text, which parse never
    // stores.
    std::string_view rest = call;
    while (true) {
      auto slash = rest.find('/');
      auto part = rest.substr(0, slash);
      if (part.size() > longest.size()) longest = part;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    it = users->find(std::string(longest));
  }
  if (it == users->end()) return {};
  Info out;
  out.IsUser = true;
  out.LastUpload = formatDate(it->second);
  // Counted from midnight UTC of the upload day: 1 March to 2 March 23:00 is 47 hours, and 47 / 24
  // gives 1 day.
  auto hours = std::chrono::duration_cast<std::chrono::hours>(now() - Time{it->second}).count();
  out.DaysAgo = hours < 0 ? 0 : hours / 24;
  return out;
}

std::int64_t Manager::Count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(users_->size());
}

Time Manager::Updated() const {
  std::shared_lock lock(mu_);
  return updated_;
}

}  // namespace karvex::lotwusers
