// The award reference lists as whole lists: the overview for the
// definitions editor, the online downloads, single-row edits, replacement
// by a preset, a built-in list or pasted text, and the seeding at start-up.
// A change by the user marks the award edited (so catalog updates leave it
// alone), mirrors the awards folder and recomputes the contacts' awards; a
// download only records its time and recomputes.
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "awards/service/service.h"
#include "core/applog/applog.h"
#include "awards/engine/catalog.h"
#include "awards/refs/builtin.h"
#include "base/text.h"
#include "refdata/lists/service.h"

namespace karvex::awards {

namespace {

constexpr std::string_view kDefsKey = "awards.defs";
constexpr std::string_view kUpdatedPrefix = "awards.refs.updated.";
constexpr std::string_view kSeededKey = "awards.refs.seeded";
// The seeding scheme of this program; a marker of an older scheme makes the
// next start seed every list anew.
constexpr std::string_view kSeedScheme = "5";
// The lists a seeding under way has begun to write (a JSON array of award
// codes), "" when none: a seeding cut short by a close or a killed process
// leaves them, and the next start writes them again whole.
constexpr std::string_view kSeedingKey = "awards.refs.seeding";
// A seeding's transactions write this many references at most, so that a
// write of the settings database that comes meanwhile (the page saving a
// setting) waits a few milliseconds, not the whole seeding.
constexpr std::size_t kSeedRowsPerWrite = 500;
// The address setting of an online list: this prefix and the award code.
constexpr std::string_view kSourcePrefix = "awards.refs.source.";
// The online lists in the order "download all" fetches them.
constexpr std::array<std::string_view, 4> kOnlineOrder = {"IOTA", "POTA", "WWFF", "SOTA"};

const Error kNoDB{"db not initialized"};

// localMinute: the local time as "YYYY-MM-DD HH:MM".
std::string localMinute() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M}", tm);
}

std::int64_t decimalOr0(std::string_view s) {
  std::int64_t v = 0;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// splitLine splits at every separator; there is no quoting.
std::vector<std::string> splitLine(std::string_view line, char sep) {
  std::vector<std::string> cols;
  for (;;) {
    auto at = line.find(sep);
    cols.push_back(Trimmed(line.substr(0, at)));
    if (at == std::string_view::npos) return cols;
    line.remove_prefix(at + 1);
  }
}

}  // namespace

void to_json(nlohmann::json& j, const AwardRefMeta& m) {
  j = nlohmann::json{{"code", m.code}, {"count", m.count}, {"updated_at", m.updatedAt}, {"can_update", m.canUpdate}};
}

// parseRefLines reads pasted rows: code, name, group, subgroup, DXCC per
// line, split at tabs, else semicolons, else commas. Only the very first
// line may be a header.
std::vector<awardref::Ref> parseRefLines(std::string_view text) {
  std::vector<awardref::Ref> rows;
  bool first = true;
  for (std::size_t pos = 0; pos <= text.size();) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // A blank first line uses up the header's one chance.
    const bool isFirst = std::exchange(first, false);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty()) continue;
    char sep = line.find('\t') != std::string_view::npos ? '\t' : line.find(';') != std::string_view::npos ? ';' : ',';
    auto cols = splitLine(line, sep);
    if (cols[0].empty()) continue;
    if (isFirst) {
      std::string head = ToLowerASCII(cols[0]);
      if (head == "ref" || head == "code" || head == "ref_code" || head == "reference") continue;
    }
    awardref::Ref r;
    r.Code = ToUpperASCII(cols[0]);
    if (cols.size() > 1) r.Name = cols[1];
    if (cols.size() > 2) r.Group = cols[2];
    if (cols.size() > 3) r.SubGrp = cols[3];
    if (cols.size() > 4) r.DXCC = decimalOr0(cols[4]);
    r.Valid = true;
    rows.push_back(std::move(r));
  }
  return rows;
}

awardref::DownloadOptions Service::awardListSources() {
  awardref::DownloadOptions o;
  // Test runs aim every outside list at this machine through one variable;
  // a setting still wins.
  const char* origin = std::getenv(reflists::kOriginEnv);
  for (const auto& [code, imp] : awardref::Importers()) {
    std::string fallback = origin != nullptr && *origin != '\0' ? std::string(origin) : imp.DefaultHost;
    o.hosts[code] = deps_.programSetting ? deps_.programSetting(std::string(kSourcePrefix) + code, fallback) : fallback;
  }
  if (deps_.caFile) o.caFile = deps_.caFile();
  // The body is spooled beside the user's data rather than in a temporary
  // folder that may live in memory.
  if (std::string dir = dataDir(); !dir.empty()) o.workDir = dir;
  return o;
}

void Service::markAwardEdited(const std::string& code) {
  if (!settings()) return;
  std::lock_guard lock(awardDefsMu);
  auto defs = awardDefs();
  const std::string key = award::CodeKey(code);
  bool changed = false;
  for (auto& d : defs) {
    if (award::CodeKey(d.Code) == key && !d.UserEdited) {
      d.UserEdited = true;
      changed = true;
    }
  }
  if (!changed) return;
  std::string text;
  try {
    text = award::EncodeDefs(defs);
  } catch (const std::exception& e) {
    applog::Printf("awards: encode definitions: {}", e.what());
    return;
  }
  setSettingGlobal(std::string(kDefsKey), text);
}

Result<std::vector<AwardRefMeta>> Service::GetAwardReferenceMeta() {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  auto counts = repo->Counts();
  if (!counts) return std::unexpected(counts.error());
  std::vector<AwardRefMeta> out;
  for (const auto& d : awardDefs()) {
    const std::string key = ToUpperASCII(d.Code);
    AwardRefMeta m;
    m.code = d.Code;
    m.canUpdate = awardref::CanUpdate(d.Code);
    if (auto it = counts->find(key); it != counts->end()) m.count = it->second;
    if (auto store = settings()) m.updatedAt = store->Get(std::string(kUpdatedPrefix) + key).value_or(std::string());
    out.push_back(std::move(m));
  }
  return out;
}

Result<AwardRefMeta> Service::updateAwardReferenceList(const std::string& code) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  if (!awardref::CanUpdate(code)) return Fail(fmt::format("no online reference list for {}", Quote(code)));
  auto rows = awardref::Download({}, code, awardListSources());
  if (!rows) return std::unexpected(rows.error());
  const std::string key = ToUpperASCII(TrimSpace(code));
  auto written = repo->ReplaceAll(key, *rows);
  if (!written) return std::unexpected(written.error());
  std::string at = localMinute();
  setSetting(std::string(kUpdatedPrefix) + key, at);
  applog::Printf("award-refs: {} updated — {} references", key, *written);
  return AwardRefMeta{key, *written, at, true};
}

Result<AwardRefMeta> Service::UpdateAwardReferenceList(const std::string& code) {
  auto got = updateAwardReferenceList(code);
  if (got && startAwardRecompute) startAwardRecompute();
  return got;
}

DownloadAllResult Service::downloadAllReferenceLists() {
  DownloadAllResult out;
  if (!awardRefs()) {
    out.error = kNoDB.text;
    return out;
  }
  std::vector<std::string> parts;
  for (std::string_view code : kOnlineOrder) {
    if (!awardref::CanUpdate(code)) continue;
    auto got = updateAwardReferenceList(std::string(code));
    if (got) {
      parts.push_back(fmt::format("{} {}", code, got->count));
    } else {
      parts.push_back(fmt::format("{} \u2717", code));
      if (!out.error) out.error = fmt::format("{}: {}", code, got.error().text);
    }
  }
  if (startAwardRecompute) startAwardRecompute();
  out.summary = fmt::format("{}", fmt::join(parts, " \u00b7 "));
  return out;
}

Result<std::string> Service::DownloadAllReferenceLists() {
  auto got = downloadAllReferenceLists();
  if (got.error) return Fail(*got.error);
  return got.summary;
}

Result<std::vector<awardref::Ref>> Service::SearchAwardReferences(const std::string& code, const std::string& text,
                                                              std::int64_t dxcc, std::int64_t limit) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  return repo->Search(code, text, dxcc, limit);
}

Result<std::vector<awardref::Ref>> Service::ListAwardReferences(const std::string& code) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  return repo->List(code);
}

Status Service::SaveAwardReference(const std::string& code, const awardref::Ref& ref) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  if (auto st = repo->Upsert(code, ref); !st) return st;
  markAwardEdited(code);
  mirrorAwards();
  return {};
}

Status Service::DeleteAwardReference(const std::string& code, const std::string& refCode) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  if (auto st = repo->Delete(code, refCode); !st) return st;
  markAwardEdited(code);
  mirrorAwards();
  if (startAwardRecompute) startAwardRecompute();
  return {};
}

Result<std::int64_t> Service::ReplaceAwardReferences(const std::string& code, const std::vector<awardref::Ref>& refs) {
  auto repo = awardRefs();
  if (!repo) return std::unexpected(kNoDB);
  auto written = repo->ReplaceAll(code, refs);
  if (!written) return written;
  setSetting(std::string(kUpdatedPrefix) + ToUpperASCII(code), localMinute());
  markAwardEdited(code);
  mirrorAwards();
  if (startAwardRecompute) startAwardRecompute();
  return written;
}

Result<std::int64_t> Service::ApplyAwardPreset(const std::string& code, const std::string& key) {
  for (auto& p : awardref::Presets()) {
    if (p.Key == key) return ReplaceAwardReferences(code, p.Refs);
  }
  return Fail(fmt::format("unknown preset {}", Quote(key)));
}

Result<std::int64_t> Service::PopulateBuiltinReferences(const std::string& code) {
  auto list = awardref::BuiltinRefs(ToUpperASCII(TrimSpace(code)));
  if (!list) return Fail(fmt::format("no built-in reference list for {}", Quote(code)));
  return ReplaceAwardReferences(code, *list);
}

bool Service::HasBuiltinReferences(const std::string& code) {
  return awardref::BuiltinRefs(ToUpperASCII(TrimSpace(code))).has_value();
}

Result<std::int64_t> Service::ImportAwardReferencesText(const std::string& code, const std::string& text) {
  auto rows = parseRefLines(text);
  if (rows.empty()) return Fail("no references found in input");
  return ReplaceAwardReferences(code, rows);
}

namespace {

// The lists the seeding writes, and for each whether it comes from the
// catalog (else it is the built-in one).
struct Seeds {
  std::vector<awardref::Repo::NamedList> lists;
  std::vector<bool> fromCatalog;
};

// catalogList: the catalog's references of the award, none when it has none
// or they cannot be read.
std::vector<awardref::Ref> catalogList(const std::string& key) {
  auto raw = award::CatalogRefs(key);
  if (!raw) return {};
  try {
    return nlohmann::json::parse(*raw).get<std::vector<awardref::Ref>>();
  } catch (const std::exception& e) {
    applog::Printf("award-refs: {} catalog references are malformed: {}", key, e.what());
  }
  return {};
}

void logSeeded(const std::string& award, bool fromCatalog, std::int64_t n) {
  if (fromCatalog) {
    applog::Printf("award-refs: seeded {} from the catalog — {} references", award, n);
  } else {
    applog::Printf("award-refs: seeded {} — {} references", award, n);
  }
}

// seedOneByOne writes each list in a transaction of its own; a catalog list
// that cannot be written gives way to the built-in one. Gives the codes of
// the lists it could not write.
nlohmann::json seedOneByOne(const awardref::Repo& repo, const Seeds& seeds) {
  nlohmann::json failed = nlohmann::json::array();
  for (std::size_t i = 0; i < seeds.lists.size(); ++i) {
    const std::string& award = seeds.lists[i].award;
    auto n = repo.ReplaceAll(award, seeds.lists[i].refs);
    if (n) {
      logSeeded(award, seeds.fromCatalog[i], *n);
      continue;
    }
    if (seeds.fromCatalog[i]) {
      if (auto builtin = awardref::BuiltinRefs(award)) {
        if (auto b = repo.ReplaceAll(award, *builtin)) {
          logSeeded(award, false, *b);
          continue;
        }
      }
    }
    applog::Printf("award-refs: seeding {} failed: {}", award, n.error().text);
    failed.push_back(award);
  }
  return failed;
}

// unfinishedLists: the award codes of the setting's `text`, those a seeding
// cut short had begun to write.
std::set<std::string> unfinishedLists(const std::string& text) {
  std::set<std::string> codes;
  if (text.empty()) return codes;
  try {
    for (const auto& code : nlohmann::json::parse(text)) codes.insert(code.get<std::string>());
  } catch (const std::exception& e) {
    applog::Printf("award-refs: the lists of an unfinished seeding are unreadable: {}", e.what());
  }
  return codes;
}

}  // namespace

void Service::seedBuiltinReferences() {
  // The store itself: awardRefs waits for this very seeding.
  auto repo = awardRefs_.load();
  auto store = settings();
  if (!repo || !store) return;
  auto counts = repo->Counts();
  if (!counts) return;
  const std::string marker = store->Get(std::string(kSeededKey)).value_or(std::string());
  const bool onlyEmpty = marker.empty() || marker == kSeedScheme;
  const std::string pending = store->Get(std::string(kSeedingKey)).value_or(std::string());
  const std::set<std::string> unfinished = unfinishedLists(pending);
  Seeds seeds;
  for (const auto& d : awardDefs()) {
    const std::string key = ToUpperASCII(d.Code);
    if (onlyEmpty && counts->contains(key) && counts->at(key) > 0 && !unfinished.contains(key)) continue;
    if (auto refs = catalogList(key); !refs.empty()) {
      seeds.lists.push_back({key, std::move(refs)});
      seeds.fromCatalog.push_back(true);
    } else if (auto builtin = awardref::BuiltinRefs(key)) {
      seeds.lists.push_back({key, std::move(*builtin)});
      seeds.fromCatalog.push_back(false);
    }
  }
  if (!seeds.lists.empty()) {
    nlohmann::json codes = nlohmann::json::array();
    for (const auto& list : seeds.lists) codes.push_back(list.award);
    setSetting(std::string(kSeedingKey), codes.dump());
    // The lists in short transactions, the search index made once after
    // their rows: a new data folder's start seeds some twenty lists, and a
    // transaction and an index pass each were most of its time. Should that
    // fail, each list is written on its own as before, so that a bad list
    // costs only itself. A close stops it between two transactions.
    auto written = repo->SeedLists(seeds.lists, kSeedRowsPerWrite, [this] { return stopped_.load(); });
    if (!written && stopped_.load()) {
      applog::Printf("award-refs: seeding stopped by the close; the next start finishes it");
      return;
    }
    if (written) {
      for (std::size_t i = 0; i < seeds.lists.size(); ++i) logSeeded(seeds.lists[i].award, seeds.fromCatalog[i], (*written)[i]);
    } else {
      applog::Printf("award-refs: seeding the lists together failed, one by one instead: {}", written.error().text);
      // A list that could not be written may be left in part (a full disk
      // midway): the next start tries it again.
      const nlohmann::json failed = seedOneByOne(*repo, seeds);
      setSetting(std::string(kSeededKey), std::string(kSeedScheme));
      setSetting(std::string(kSeedingKey), failed.empty() ? std::string() : failed.dump());
      return;
    }
  }
  setSetting(std::string(kSeededKey), std::string(kSeedScheme));
  if (!seeds.lists.empty() || !pending.empty()) setSetting(std::string(kSeedingKey), "");
}

}  // namespace karvex::awards
