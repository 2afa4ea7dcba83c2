#include "interchange/adif/importer.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <istream>
#include <optional>
#include <spanstream>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "interchange/adif/record_to_qso.h"
#include "interchange/adif/seen_keys.h"
#include "interchange/adif/utf8.h"
#include "core/files/files.h"
#include "logbook/qso/dedupe.h"
#include "logbook/qso/one_line.h"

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

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// What a file holds, learnt in one pass of bounded memory before it is
// imported: the reading needs the encoding of the whole file before its
// first value, and the progress the number of records.
struct FileSurvey {
  std::uint64_t start = 0;  // past the byte order mark, if any
  std::uint64_t size = 0;
  bool utf8 = true;
  std::int64_t records = 0;  // as CountEOR counts them
};

// SurveyFile reads the open file from its start to its end; the error is
// the errno of a failed read.
std::expected<FileSurvey, int> SurveyFile(int fd) {
  FileSurvey survey;
  UTF8StreamCheck utf8;
  // The last bytes of each piece are looked at again with the next one: an
  // end tag may straddle the two, and CountEOR counts no tag it sees cut.
  constexpr std::size_t kOverlap = 4;
  std::vector<char> buf(kOverlap + kImportPiece);
  std::size_t kept = 0;
  bool first = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + kept, kImportPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    std::string_view piece(buf.data() + kept, static_cast<std::size_t>(n));
    if (first) {
      // A regular file gives whole reads: a mark, if any, is in the first.
      first = false;
      if (piece.starts_with(kBOM)) survey.start = kBOM.size();
    }
    survey.size += piece.size();
    utf8.Feed(piece);
    const std::string_view text(buf.data(), kept + piece.size());
    survey.records += CountEOR(text);
    const std::size_t next = std::min(kOverlap, text.size());
    std::memmove(buf.data(), text.data() + text.size() - next, next);
    kept = next;
  }
  survey.utf8 = utf8.Valid();
  return survey;
}

// FileInput reads `limit` bytes of an open file from where it stands, in
// pieces, for the reader. A failed read ends the input; Error() then tells
// its errno.
class FileInput : public std::streambuf {
 public:
  FileInput(int fd, std::uint64_t limit) : fd_(fd), left_(limit), buf_(kImportPiece) {}
  int Error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (left_ > 0 && error_ == 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
      const ssize_t n = ::read(fd_, buf_.data(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        break;
      }
      if (n == 0) {
        left_ = 0;  // the file shrank: what is left of it is the input
        break;
      }
      left_ -= static_cast<std::uint64_t>(n);
      setg(buf_.data(), buf_.data(), buf_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  int fd_;
  std::uint64_t left_;
  std::vector<char> buf_;
  int error_ = 0;
};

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

namespace {

// The fewest bytes a record with a call, band, mode and date takes: what a
// count of end tags, which values can hold too, may ask room for.
constexpr std::uint64_t kSmallestRecord = 40;

// ImportStream imports the records of `in`, whose values `decoder` reads and
// which holds `expected` records as CountEOR counts them in its `size` bytes.
ImportOutcome ImportStream(const Importer& im, std::istream& in, const ValueDecoder& decoder,
                           std::int64_t expected, std::uint64_t size) {
  ImportOutcome out;
  ImportResult& r = out.result;
  const std::size_t batchSize = im.BatchSize > 0 ? static_cast<std::size_t>(im.BatchSize) : kDefaultImportBatch;

  SeenKeys known(im.DuplicateKeys);
  const auto logKeys = static_cast<std::uint64_t>(std::max<std::int64_t>(im.Repo->Count().value_or(0), 0));
  {
    // The log's keys go straight into the set: a large log's keys held as
    // strings first would take more than the set itself.
    const std::uint64_t counted = static_cast<std::uint64_t>(std::max<std::int64_t>(expected, 0));
    const std::uint64_t fileKeys = std::min(counted, size / kSmallestRecord);
    if (Status room = known.Reserve(static_cast<std::size_t>(logKeys + fileKeys)); !room) {
      return {{}, FailWrap("keep dedupe keys", room.error())};
    }
    std::optional<Error> notKept;
    Status logged = im.Repo->EachDedupeKey([&](const std::string& key) -> Status {
      auto entered = known.Insert(key);
      if (entered) return {};
      notKept = entered.error();
      return std::unexpected(entered.error());
    });
    if (notKept) return {{}, FailWrap("keep dedupe keys", *notKept)};
    if (!logged) return {{}, FailWrap("load dedupe keys", logged.error())};
  }
  // An empty log is filled without index upkeep and its indexes built once
  // at the end; a failure to set them aside only costs speed.
  qso::IndexPause pause;
  if (logKeys == 0) pause = im.Repo->PauseIndexesIfEmpty().value_or(qso::IndexPause{});
  std::unordered_map<std::string, std::int64_t> ids;
  if (im.UpdateExisting) {
    auto got = im.Repo->DedupeKeyIDs();
    if (!got) return {{}, FailWrap("load dedupe ids", got.error())};
    ids = std::move(*got);
  }

  std::vector<qso::QSO> batch;
  batch.reserve(batchSize);
  auto flush = [&]() -> Status {
    if (batch.empty()) return {};
    auto added = im.Repo->AddBatchPart(batch);
    if (added && im.OnStored) im.OnStored(batch);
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
  Status read = ParseWithDecoder(in, decoder, [&](const Record& rec) -> Status {
    ++r.total;
    if (r.total % kProgressEvery == 0 && im.OnProgress) im.OnProgress(r.total, expected);
    const Record* use = &rec;
    if (!im.Fields.empty()) {
      mapped = rec;
      applyFieldMap(mapped, im.Fields);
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
    if (auto clean = qso::CheckOneLineFields(*q); !clean) {
      ++r.skipped;
      addError(r, fmt::format("record {} ({}): {}", r.total, QuotePeer(q->callsign), clean.error().text));
      return {};
    }
    if (im.Transform) im.Transform(*q);
    std::string key = DuplicateKey(*q);
    auto fresh = known.Insert(key);
    if (!fresh) return FailWrap("keep dedupe keys", fresh.error());
    if (!*fresh) {
      ++r.duplicates;
      if (r.duplicate_samples.size() < kMaxDuplicateSamples) r.duplicate_samples.push_back(sampleText(*q));
      if (im.UpdateExisting) {
        if (auto id = ids.find(key); id != ids.end()) {
          auto stored = im.Repo->GetByID(id->second);
          if (!stored) {
            addError(r, fmt::format("record {} ({}): load existing: {}", r.total, q->callsign, stored.error().text));
          } else {
            qso::MergeNonZero(*stored, *q);
            if (auto done = im.Repo->Update(*stored); !done) {
              addError(r, fmt::format("record {} ({}): update: {}", r.total, q->callsign, done.error().text));
            } else {
              ++r.updated;
            }
          }
        }
        return {};
      }
      if (im.SkipDuplicates) return {};
    }
    batch.push_back(std::move(*q));
    if (batch.size() >= batchSize) return flush();
    return {};
  });

  // The statistics are gathered once for the whole import, whatever stopped
  // it; their failure costs speed only.
  auto refreshStatistics = [&] {
    if (r.imported > 0) (void)im.Repo->RefreshStatistics();
  };
  if (!read) {
    // What was read before the failure is stored all the same; its own
    // failure would hide the first one, which is what the user must see.
    if (!batch.empty()) (void)flush();
    refreshStatistics();
    out.error = std::move(read);
    return out;
  }
  Status last = flush();
  refreshStatistics();
  if (!last) {
    out.error = std::move(last);
    return out;
  }
  if (im.OnProgress) im.OnProgress(r.total, expected);
  return out;
}

}  // namespace

ImportOutcome Importer::ImportFile(const std::filesystem::path& path) const {
  const std::string name = path.string();
  // A pipe, a device or a folder named as the file is refused before it is read.
  auto checked = files::UserFile::Open("open", name, std::numeric_limits<std::uint64_t>::max());
  if (!checked) return {{}, std::unexpected(checked.error())};
  const int fd = checked->Release();
  const FdCloser closer{fd};
  // The import's callers know one wording for a file that cannot be had.
  auto failedRead = [&](int err) {
    return FailWrap(fmt::format("open {}", name), files::PathError("read", name, err));
  };

  auto survey = SurveyFile(fd);
  if (!survey) return {{}, failedRead(survey.error())};
  if (::lseek(fd, static_cast<off_t>(survey->start), SEEK_SET) < 0) return {{}, failedRead(errno)};
  // Only the bytes surveyed are read: a file that grows meanwhile is
  // imported as it was when its records were counted.
  FileInput input(fd, survey->size - survey->start);
  std::istream in(&input);
  ImportOutcome out = ImportStream(*this, in, ValueDecoderForUTF8(survey->utf8), survey->records, survey->size);
  if (input.Error() != 0) out.error = failedRead(input.Error());
  return out;
}

ImportOutcome Importer::ImportBytes(std::string_view text) const {
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  return ImportStream(*this, in, ValueDecoderFor(text), CountEOR(text), text.size());
}

}  // namespace karvex::adif
