#include "adif/importer.h"

#include <array>
#include <spanstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "adif/record_to_qso.h"
#include "files/files.h"
#include "qso/dedupe.h"

namespace karvex::adif {

namespace {

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string_view trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// startMinute: the first 16 characters of the stored form of a start,
// "YYYY-MM-DDTHH:MM".
std::string_view startMinute(qso::Time t, std::array<char, qso::kTimestampSize>& buf) {
  return qso::TimestampChars(t, buf).substr(0, 16);
}

// sampleText: "call · YYYY-MM-DD HH:MM · band · mode".
std::string sampleText(const qso::QSO& q) {
  std::array<char, qso::kTimestampSize> buf;
  std::string minute(startMinute(q.qso_date, buf));
  if (minute.size() > 10) minute[10] = ' ';
  return fmt::format("{} \u00b7 {} \u00b7 {} \u00b7 {}", q.callsign, minute, q.band, q.mode);
}

void addError(ImportResult& r, std::string text) {
  if (r.errors.size() < kMaxImportErrors) r.errors.push_back(std::move(text));
}

// A name as the file holds it, cut to a length an error list can show and
// quoted, so that bytes of another encoding stay readable text.
std::string shownName(std::string_view name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return Quote(name);
  return Quote(name.substr(0, kShown)) + "\u2026";
}

}  // namespace

void applyFieldMap(Record& record, const FieldMap& map) {
  if (map.empty()) return;
  const Record original = record;
  std::vector<std::pair<std::string_view, std::string>> moved;  // target, value
  for (const auto& [source, target] : map) {
    std::string_view value = trimmed(original.Get(source));
    if (!value.empty()) moved.emplace_back(target, std::string(value));
  }
  // Records cannot drop a field, so the record is rebuilt without the sources.
  Record rebuilt;
  for (const auto& [name, value] : original) {
    if (!map.contains(name)) rebuilt.Set(name, value);
  }
  for (const auto& [target, value] : moved) {
    if (map.contains(target) || isBlank(original.Get(target))) rebuilt.Set(target, value);
  }
  record = std::move(rebuilt);
}

std::int64_t CountEOR(std::string_view text) {
  std::int64_t n = 0;
  for (std::size_t i = text.find('<'); i != std::string_view::npos && i + 4 < text.size(); i = text.find('<', i + 1)) {
    if (lower(text[i + 1]) == 'e' && lower(text[i + 2]) == 'o' && lower(text[i + 3]) == 'r' &&
        (text[i + 4] == '>' || text[i + 4] == ':')) {
      ++n;
    }
  }
  return n;
}

std::string DuplicateKey(const qso::QSO& q) {
  std::array<char, qso::kTimestampSize> buf;
  return qso::DedupeKey(q.callsign, startMinute(q.qso_date, buf), q.band, q.mode);
}

ImportOutcome Importer::ImportFile(const std::filesystem::path& path) const {
  auto text = files::ReadFile(path.string());
  if (!text) {
    // The read helper names its own step ("open"/"read"); the import's
    // callers know one wording for a file that cannot be had.
    if (text.error().text.starts_with("open ")) return {{}, std::unexpected(text.error())};
    return {{}, FailWrap(fmt::format("open {}", path.string()), text.error())};
  }
  return ImportBytes(*text);
}

ImportOutcome Importer::ImportBytes(std::string_view text) const {
  ImportOutcome out;
  ImportResult& r = out.result;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t batchSize = BatchSize > 0 ? static_cast<std::size_t>(BatchSize) : kDefaultImportBatch;
  const ValueDecoder decoder = ValueDecoderFor(text);
  const std::int64_t expected = CountEOR(text);

  auto known = Repo->ExistingDedupeKeys();
  if (!known) return {{}, FailWrap("load dedupe keys", known.error())};
  std::unordered_map<std::string, std::int64_t> ids;
  if (UpdateExisting) {
    auto got = Repo->DedupeKeyIDs();
    if (!got) return {{}, FailWrap("load dedupe ids", got.error())};
    ids = std::move(*got);
  }

  std::vector<qso::QSO> batch;
  batch.reserve(batchSize);
  auto flush = [&]() -> Status {
    if (batch.empty()) return {};
    auto added = Repo->AddBatch(batch);
    batch.clear();
    if (!added) return std::unexpected(added.error());
    r.imported += *added;
    return {};
  };

  // Names of fields left out, each said once: a file repeats its own
  // fields in every record, which would crowd every other error out.
  std::unordered_set<std::string> leftOut;
  std::vector<std::string> unusable;

  Record mapped;
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  Status read = ParseWithDecoder(in, decoder, [&](const Record& rec) -> Status {
    ++r.total;
    if (r.total % kProgressEvery == 0 && OnProgress) OnProgress(r.total, expected);
    const Record* use = &rec;
    if (!Fields.empty()) {
      mapped = rec;
      applyFieldMap(mapped, Fields);
      use = &mapped;
    }
    unusable.clear();
    auto q = RecordToQSO(*use, &unusable);
    if (!q) {
      ++r.skipped;
      addError(r, fmt::format("record {}: missing required fields (call/band/mode/date)", r.total));
      return {};
    }
    for (const std::string& name : unusable) {
      if (r.errors.size() >= kMaxImportErrors || !leftOut.insert(name).second) continue;
      addError(r, fmt::format("record {}: field {} left out: not a valid ADIF field name", r.total, shownName(name)));
    }
    if (Transform) Transform(*q);
    std::string key = DuplicateKey(*q);
    if (known->contains(key)) {
      ++r.duplicates;
      if (r.duplicate_samples.size() < kMaxDuplicateSamples) r.duplicate_samples.push_back(sampleText(*q));
      if (UpdateExisting) {
        if (auto id = ids.find(key); id != ids.end()) {
          auto stored = Repo->GetByID(id->second);
          if (!stored) {
            addError(r, fmt::format("record {} ({}): load existing: {}", r.total, q->callsign, stored.error().text));
          } else {
            qso::MergeNonZero(*stored, *q);
            if (auto done = Repo->Update(*stored); !done) {
              addError(r, fmt::format("record {} ({}): update: {}", r.total, q->callsign, done.error().text));
            } else {
              ++r.updated;
            }
          }
        }
        return {};
      }
      if (SkipDuplicates) return {};
    } else {
      known->insert(std::move(key));
    }
    batch.push_back(std::move(*q));
    if (batch.size() >= batchSize) return flush();
    return {};
  });

  if (!read) {
    // What was read before the failure is stored all the same; its own
    // failure would hide the first one, which is what the user must see.
    if (!batch.empty()) (void)flush();
    out.error = std::move(read);
    return out;
  }
  if (auto last = flush(); !last) {
    out.error = std::move(last);
    return out;
  }
  if (OnProgress) OnProgress(r.total, expected);
  return out;
}

}  // namespace karvex::adif
