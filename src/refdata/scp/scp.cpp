/*
 * Turns the bytes of a callsign list into a sorted vector without duplicates and answers partial
 * and one-edit searches over it. The bytes come from disk through loadCache or over HTTP through
 * Download, and both go through parse, which builds a new list aside and swaps it in under mu_.
 * Download writes the cache file only after parse has kept something, so unusable bytes replace
 * neither list nor file. Lookup depends on parse's sorting and upper-casing, because it collects
 * matches in list order and compares characters exactly.
 */
#include "refdata/scp/scp.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/text.h"
#include "core/files/files.h"
#include "core/httpc/httpc.h"

namespace karvex::scp {

namespace {

// 1,048,576 bytes. A longer line ends the parse, and the calls kept before it still count.
constexpr std::size_t kMaxLine = 1u << 20;

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const Result& r) {
  // Insertion order is kept, so "partial" precedes "nplus1". An absent list becomes null, while a
  // search without matches gives [].
  j = nlohmann::ordered_json::object();
  j["partial"] = r.Partial ? nlohmann::ordered_json(*r.Partial) : nlohmann::ordered_json(nullptr);
  j["nplus1"] = r.NPlus1 ? nlohmann::ordered_json(*r.NPlus1) : nlohmann::ordered_json(nullptr);
}

// Lower case is refused here, so parse converts to upper case first.
bool keptCallsign(std::string_view call) {
  if (call.size() < 3 || call.size() > 12) return false;
  bool letter = false, digit = false;
  for (char c : call) {
    if (isLetter(c)) letter = true;
    else if (IsDigitASCII(c)) digit = true;
    else if (c != '/') return false;
  }
  return letter && digit;
}

bool editDistanceOne(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    int diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // A second difference settles the answer: Q1ABC and Q1BAC differ at two positions.
      if (a[i] != b[i] && ++diff > 1) return false;
    }
    return diff == 1;
  }
  // From here a is the shorter text, so an insertion and a deletion are the same case.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() != 1) return false;
  std::size_t i = 0, j = 0;
  bool skipped = false;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
    } else {
      // j runs ahead of i by one once a character of b was skipped. For Q1ABC and Q1AXBC the X is
      // skipped at index 3 and the rest agrees; a second mismatch would need another edit.
      if (skipped) return false;
      skipped = true;
      ++j;
    }
  }
  // Here a is used up. If nothing was skipped, the last character of b is the one edit, as the D
  // in Q1ABCD against Q1ABC.
  return true;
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
  // With the error code an unreadable file time does not throw; the list stays installed and
  // updated_ keeps its value.
  std::error_code ec;
  auto written = std::filesystem::last_write_time(Path(), ec);
  if (ec) return;
  auto at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(written));
  std::unique_lock lock(mu_);
  updated_ = at;
}

std::int64_t Manager::parse(std::string_view bytes) {
  auto list = std::make_shared<List>();
  list->reserve(131'000);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    if (end - pos > kMaxLine) break;
    std::string_view line = TrimSpace(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::string call = ToUpperASCII(line.substr(0, line.find_first_of(" \t,;")));
    if (keptCallsign(call)) list->push_back(std::move(call));
  }
  if (list->empty()) return 0;
  // unique removes only neighbours that are equal, so the sort must come first.
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
  list->shrink_to_fit();
  auto n = static_cast<std::int64_t>(list->size());
  // Only the pointer swap needs the lock; a lookup holding the old list keeps it alive.
  std::unique_lock lock(mu_);
  calls_ = std::move(list);
  return n;
}

karvex::Result<std::int64_t> Manager::Download(std::stop_token stop) {
  httpc::Request req;
  req.url = options_.url;
  req.timeout = options_.timeout;
  req.caFile = options_.caFile;
  req.cancel = stop;
  req.maxBody = kMaxBody;
  auto got = httpc::FetchWhole("scp", std::move(req));
  if (!got) return std::unexpected(got.error());
  std::int64_t n = parse(*got);
  if (n == 0) return Fail("scp: file parsed to 0 callsigns");
  // The list in memory is good whatever happens to its copy on disk.
  Status written = files::MkdirAll(dir_, 0755);
  if (written) written = files::WriteFile(Path(), *got, 0644);
  if (!written && options_.log) options_.log("scp: cache not written: " + written.error().text);
  // parse has released mu_ by now. Taking it before that call would deadlock, as the mutex is not
  // recursive.
  std::unique_lock lock(mu_);
  updated_ = now();
  return n;
}

Result Manager::Lookup(std::string_view typed, int limit) const {
  const std::string text = ToUpperASCII(TrimSpace(typed));
  if (text.size() < 2) return {};
  std::shared_ptr<const List> calls;
  {
    std::shared_lock lock(mu_);
    calls = calls_;
  }
  const std::size_t max = limit <= 0 ? 50 : static_cast<std::size_t>(limit);
  // Prefix matches come first, the others after, each in the list's
  // alphabetical order; more than `max` of either can never be shown.
  std::vector<std::string> prefixed, inside, nplus;
  const bool wantNPlus = text.size() >= 3;
  for (const std::string& call : *calls) {
    if (call == text) {
      if (prefixed.size() < max) prefixed.push_back(call);
      // An equal call is zero edits away, so it skips the N+1 test.
      continue;
    }
    if (auto at = call.find(text); at != std::string::npos) {
      auto& group = at == 0 ? prefixed : inside;
      if (group.size() < max) group.push_back(call);
    }
    // Deliberately no "else": for Q1AB the call Q1ABC is both a partial match and one insertion
    // away.
    if (wantNPlus && nplus.size() < 2 * max && editDistanceOne(text, call)) nplus.push_back(call);
  }
  Result out;
  out.Partial = std::move(prefixed);
  for (auto& call : inside) {
    if (out.Partial->size() >= max) break;
    out.Partial->push_back(std::move(call));
  }
  if (nplus.size() > max) nplus.resize(max);
  out.NPlus1 = std::move(nplus);
  return out;
}

std::int64_t Manager::Count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(calls_->size());
}

Time Manager::Updated() const {
  std::shared_lock lock(mu_);
  return updated_;
}

}  // namespace karvex::scp
