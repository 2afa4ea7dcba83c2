/*
 * Turns Club Log's JSON answer, which maps rank to DXCC number, into a table from DXCC number to
 * rank. Download validates the whole answer, writes the cache and then installs the table;
 * LoadFromDisk installs the same table from the cache. Both build their data in local variables
 * and hand it to install, which swaps it in under the lock, so a failure before that point leaves
 * the old table in use. NeedsRefresh only advises: the caller decides when to download.
 */
#include "refdata/clublog/mostwanted.h"

#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/files/files.h"
#include "core/httpc/httpc.h"
#include "logbook/qso/qso.h"

namespace karvex::clublog {

namespace {

// wholeNumber reads a trimmed decimal integer, the whole text and nothing
// else, the same whatever the process's locale.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  // from_chars skips no white space itself, so " 291 " is readable only after trimming.
  text = TrimSpace(text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "12x" stops before the end and a number too large for 64 bits sets ec, so both give nothing.
  // "-3" does parse, which is why callers check the lower bound themselves.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Gives the UTC day. floor, unlike a plain cast, also puts times before 1970 on the right day.
std::string dateOf(Time t) {
  auto day = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

}  // namespace

MostWanted::MostWanted(std::string dir, MostWantedOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

std::string MostWanted::Path() const { return (std::filesystem::path(dir_) / kMostWantedFileName).string(); }

Time MostWanted::now() const {
  if (options_.now) return options_.now();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// 0 can stand for "no rank" because both ways of filling the table keep only ranks of 1 or more.
std::int64_t MostWanted::Rank(std::int64_t dxcc) const {
  if (dxcc < 1) return 0;
  std::shared_lock lock(mu_);
  auto it = ranks_.find(dxcc);
  return it == ranks_.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so the caller can walk it while a download replaces the
// table.
std::unordered_map<std::int64_t, std::int64_t> MostWanted::Ranks() const {
  std::shared_lock lock(mu_);
  return ranks_;
}

// One lock covers all three fields, so they describe the same list. Time{} marks an unknown fetch
// time and gives an empty date.
MostWantedInfo MostWanted::Info() const {
  std::shared_lock lock(mu_);
  return {call_, fetched_ == Time{} ? "" : dateOf(fetched_), static_cast<std::int64_t>(ranks_.size())};
}

// A cache file without a usable pair installs successfully but still counts as not loaded.
bool MostWanted::Loaded() const {
  std::shared_lock lock(mu_);
  return !ranks_.empty();
}

void MostWanted::install(std::unordered_map<std::int64_t, std::int64_t> ranks, std::string call, Time fetched) {
  std::unique_lock lock(mu_);
  ranks_ = std::move(ranks);
  call_ = std::move(call);
  fetched_ = fetched;
}

Status MostWanted::LoadFromDisk() {
  auto bytes = files::ReadFile(Path());
  if (!bytes) return std::unexpected(bytes.error());
  // The false turns exceptions off: broken JSON comes back as a discarded value, tested next.
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("clublog mostwanted cache: not a JSON object");
  std::unordered_map<std::int64_t, std::int64_t> ranks;
  if (auto it = doc.find("ranks"); it != doc.end() && it->is_object()) {
    // Here the key is the DXCC number and the value the rank, the reverse of the server's answer.
    // Unusable pairs are skipped and do not fail the load.
    for (const auto& [key, value] : it->items()) {
      auto dxcc = wholeNumber(key);
      if (!dxcc || *dxcc < 1 || !value.is_number_integer()) continue;
      auto rank = value.get<std::int64_t>();
      if (rank > 0) ranks[*dxcc] = rank;
    }
  }
  std::string call;
  if (auto it = doc.find("callsign"); it != doc.end() && it->is_string()) call = it->get<std::string>();
  // If the stamp is missing or unreadable this stays at the epoch, so NeedsRefresh sees a list
  // that is decades old.
  Time fetched{};
  if (auto it = doc.find("fetched_at"); it != doc.end() && it->is_string()) {
    if (auto t = qso::ParseRFC3339(it->get<std::string>())) fetched = *t;
  }
  install(std::move(ranks), std::move(call), fetched);
  return {};
}

bool MostWanted::NeedsRefresh(std::string_view callsign, std::chrono::system_clock::duration maxAge) const {
  std::string wanted = ToUpperASCII(TrimSpace(callsign));
  Time fetched;
  {
    std::shared_lock lock(mu_);
    if (ranks_.empty()) return true;
    if (ToUpperASCII(call_) != wanted) return true;
    // Copied out so that the clock, which may be a caller's function, runs without the lock held.
    fetched = fetched_;
  }
  return now() - fetched > maxAge;
}

Status MostWanted::Download(std::stop_token stop, std::string_view callsign) {
  // Lists are fetched over verified TLS only, whatever the address setting says.
  if (!StartsWithNoCaseASCII(options_.url, "https://")) return Fail("download: address is not https");
  if (auto made = files::MkdirAll(dir_, 0755); !made) return made;
  std::string call = ToUpperASCII(TrimSpace(callsign));

  httpc::Request req;
  req.url = options_.url + "?api=1";
  if (!call.empty()) req.url += "&" + httpc::FormEncode({{"callsign", call}});
  req.userAgent = "Karvex (amateur radio logger)";
  req.timeout = options_.timeout;
  req.caFile = options_.caFile;
  req.cancel = stop;
  req.maxBody = kMostWantedMaxBody;
  auto got = httpc::Do(req);
  if (!got) {
    // The answer is read up to 1 MiB only; what is cut there is no JSON.
    if (httpc::FailureOf(got.error()) == httpc::Failure::TooLarge) {
      return Fail("clublog mostwanted parse: answer longer than 1 MiB");
    }
    return FailWrap("download", got.error());
  }
  // A successful Do means only that an answer arrived, so the status needs its own check before
  // the body is parsed.
  if (got->status != 200) return Failf("clublog mostwanted HTTP {}", got->status);

  auto doc = nlohmann::json::parse(got->body, nullptr, false);
  if (doc.is_discarded()) return Fail("clublog mostwanted parse: not JSON");
  if (!doc.is_object()) return Fail("clublog mostwanted parse: not a JSON object");
  std::unordered_map<std::int64_t, std::int64_t> ranks;
  nlohmann::ordered_json cached = nlohmann::ordered_json::object();
  // The pair "2":" 291 " becomes ranks[291] = 2. A value that is not a string rejects the whole
  // answer, while a string that is no number drops just its pair. If two keys name the same
  // entity, the later one in the text order of the keys wins.
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return Failf("clublog mostwanted parse: value of {} is not a text", Quote(key));
    const auto& text = value.get_ref<const std::string&>();
    auto rank = wholeNumber(key);
    auto dxcc = wholeNumber(text);
    if (!rank || !dxcc || *rank < 1 || *dxcc < 1) continue;
    ranks[*dxcc] = *rank;
    cached[text] = *rank;
  }
  // Checked before the cache is written, so an answer without usable pairs changes neither file
  // nor table.
  if (ranks.empty()) return Fail("clublog mostwanted: empty/invalid response");

  // Read once, so the cache and the table carry the same fetch time.
  Time fetched = now();
  nlohmann::ordered_json file{{"callsign", call}, {"fetched_at", qso::FormatRFC3339(fetched)}, {"ranks", cached}};
  if (auto written = files::WriteFile(Path(), file.dump(), 0644); !written && options_.log) {
    options_.log("clublog most-wanted: cache not written: " + written.error().text);
  }
  // Comes last because it moves ranks and call away, and the cache text above still needs the
  // callsign.
  install(std::move(ranks), std::move(call), fetched);
  return {};
}

}  // namespace karvex::clublog
