#include "interchange/adif/writer.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "interchange/adif/fields.h"
#include "interchange/adif/mapping.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "core/files/atomic.h"

namespace karvex::adif {
namespace {

constexpr std::size_t kOutputBuffer = 65536;

// Modes that ADIF files as submodes of a parent mode. A contact stores such a
// mode as its mode (FT4); on the way out it becomes MODE MFSK, SUBMODE FT4.
const std::unordered_map<std::string_view, std::string_view>& ParentModes() {
  static const std::unordered_map<std::string_view, std::string_view> table{
      {"FT2", "MFSK"},       {"FT4", "MFSK"},      {"JS8", "MFSK"},      {"MSK144", "MFSK"},
      {"ISCAT", "MFSK"},     {"Q65", "MFSK"},      {"FST4", "MFSK"},     {"FST4W", "MFSK"},
      {"MFSK16", "MFSK"},    {"MFSK32", "MFSK"},   {"MFSK64", "MFSK"},   {"MFSK128", "MFSK"},
      {"OLIVIA", "MFSK"},    {"PSK31", "PSK"},     {"PSK63", "PSK"},     {"PSK125", "PSK"},
      {"PSK250", "PSK"},     {"PSK500", "PSK"},    {"QPSK31", "PSK"},    {"QPSK63", "PSK"},
      {"QPSK125", "PSK"},    {"QPSK250", "PSK"},   {"QPSK500", "PSK"},   {"FREEDV", "DIGITALVOICE"},
      {"VARA", "DYNAMIC"},   {"VARA HF", "DYNAMIC"}, {"VARA FM", "DYNAMIC"}, {"VARAC", "DYNAMIC"},
      {"THOR4", "THOR"},     {"THOR8", "THOR"},    {"THOR16", "THOR"},   {"THOR32", "THOR"},
      {"DOMINOF", "DOMINO"}, {"DOMINOEX", "DOMINO"}, {"HELL80", "HELL"}, {"FMHELL", "HELL"},
  };
  return table;
}

struct ModePair {
  std::string_view mode, submode;
};

ModePair modeForExport(const qso::QSO& q) {
  if (q.submode.empty()) {
    auto it = ParentModes().find(q.mode);
    if (it != ParentModes().end()) return {it->second, q.mode};
  }
  return {q.mode, q.submode};
}

// Appends the fields of one record to a text.
class RecordWriter {
 public:
  RecordWriter(std::string& out, const FieldSet* selection) : out_(out), selection_(selection) {}

  bool Wanted(std::string_view name) const { return selection_ == nullptr || selection_->contains(name); }

  // writeField: "<NAME:LENGTH>VALUE " when the value is not empty. The
  // whole field goes in with one size check: a record has up to 130 of them.
  void Field(std::string_view name, std::string_view value) {
    if (value.empty() || !Wanted(name)) return;
    char len[24];
    const std::size_t digits = static_cast<std::size_t>(std::to_chars(len, len + sizeof len, value.size()).ptr - len);
    const std::size_t at = out_.size();
    const std::size_t size = name.size() + digits + value.size() + 4;
    out_.resize_and_overwrite(at + size, [&](char* p, std::size_t) {
      p += at;
      *p++ = '<';
      std::memcpy(p, name.data(), name.size());
      p += name.size();
      *p++ = ':';
      std::memcpy(p, len, digits);
      p += digits;
      *p++ = '>';
      std::memcpy(p, value.data(), value.size());
      p += value.size();
      *p = ' ';
      return at + size;
    });
  }

  void Integer(std::string_view name, const std::optional<std::int64_t>& v) {
    if (!v) return;
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, *v);
    Field(name, std::string_view(text, end - text));
  }

  // Fixed-point with the given number of decimals, rounded as printf rounds.
  void Decimal(std::string_view name, const std::optional<double>& v, int decimals) {
    if (!v) return;
    char text[352];  // room for any double in fixed form
    auto [end, ec] = std::to_chars(text, text + sizeof text, *v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return;
    Field(name, std::string_view(text, end - text));
  }

  // A frequency in hertz as megahertz with six decimals, only when above 0.
  void Frequency(std::string_view name, const std::optional<std::int64_t>& hz) {
    if (!hz || *hz <= 0) return;
    Decimal(name, static_cast<double>(*hz) / 1'000'000.0, 6);
  }

  // Date (YYYYMMDD) and time (HHMMSS) of an instant, each under its own name.
  void DateTime(std::string_view date_name, std::string_view time_name, qso::Time t) {
    if (qso::IsZero(t)) return;
    // The stored form "YYYY-MM-DDTHH:MM:SS.mmmZ" holds both, digit for digit.
    std::array<char, qso::kTimestampSize> buf;
    std::string_view stamp = qso::TimestampChars(t, buf);
    if (stamp.size() != qso::kTimestampSize) {  // a year outside 0..9999
      using namespace std::chrono;
      auto day = floor<days>(t);
      year_month_day ymd{day};
      hh_mm_ss hms{floor<seconds>(t - day)};
      Field(date_name, fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                   static_cast<unsigned>(ymd.day())));
      Field(time_name,
            fmt::format("{:02}{:02}{:02}", hms.hours().count(), hms.minutes().count(), hms.seconds().count()));
      return;
    }
    const char date[8] = {stamp[0], stamp[1], stamp[2], stamp[3], stamp[5], stamp[6], stamp[8], stamp[9]};
    const char time[6] = {stamp[11], stamp[12], stamp[14], stamp[15], stamp[17], stamp[18]};
    Field(date_name, std::string_view(date, 8));
    Field(time_name, std::string_view(time, 6));
  }

  void Plain(const qso::QSO& q, const detail::PlainField& f) {
    switch (f.rule) {
      case detail::ReadRule::Unchanged:
      case detail::ReadRule::Upper:
        Field(f.adif, q.*f.text);
        break;
      case detail::ReadRule::Integer:
        Integer(f.adif, q.*f.integer);
        break;
      case detail::ReadRule::Decimal:
        Decimal(f.adif, q.*f.decimal, f.decimals);
        break;
    }
  }

 private:
  std::string& out_;
  const FieldSet* selection_;
};

// Which extras a record carries: with a selection, those in it; otherwise all
// of them with application fields, or only standard fields without.
bool WriteExtra(std::string_view key, bool include_app, const FieldSet* selection) {
  if (selection != nullptr) return selection->contains(key);
  if (include_app) return true;
  return !key.starts_with("APP_") && IsStandardField(key);
}

// An extras key that is no field name ("EOR", "A:B", one with a blank...)
// would break the record it stands in, and with it the contact, when the text
// is read back: it is left out, and said once per key so that an export of a
// large log does not repeat it for every contact.
void SkipInvalidKey(const std::string& key) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> told;
  constexpr std::size_t kMaxTold = 1000;  // a bound on what a hostile log can make us keep
  {
    std::lock_guard lock(mu);
    if (told.contains(key) || told.size() >= kMaxTold) return;
    told.insert(key);
  }
  applog::Printf("adif: extra field {} left out of the record: not a valid ADIF field name", Quote(key));
}

void writeRecord(std::string& out, bool include_app, const FieldSet* selection, const qso::QSO& q) {
  RecordWriter w(out, selection);
  w.Field("CALL", q.callsign);
  w.DateTime("QSO_DATE", "TIME_ON", q.qso_date);
  w.DateTime("QSO_DATE_OFF", "TIME_OFF", q.qso_date_off);
  w.Field("BAND", q.band);
  w.Field("BAND_RX", q.band_rx);
  ModePair mode = modeForExport(q);
  w.Field("MODE", mode.mode);
  w.Field("SUBMODE", mode.submode);
  w.Frequency("FREQ", q.freq_hz);
  w.Frequency("FREQ_RX", q.freq_rx_hz);
  for (const detail::PlainField& f : detail::kPlainFields) w.Plain(q, f);
  if (q.extras) {
    for (const auto& [key, value] : *q.extras) {
      if (value.empty()) continue;
      std::string upper = ToUpperASCII(key);
      if (!IsValidFieldName(upper)) {
        SkipInvalidKey(upper);
        continue;
      }
      if (WriteExtra(upper, include_app, selection)) w.Field(upper, value);
    }
  }
  out += "<EOR>\n";
}

qso::Time SystemNow() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// "YYYYMMDD HHMMSS" in UTC.
std::string Stamp(qso::Time t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:04}{:02}{:02} {:02}{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string DocumentHeader(std::string_view name, std::string_view version, const std::string& stamp) {
  std::string out = fmt::format("# ADIF export by {} {} \u2014 {} UTC\n", name, version, stamp);
  out += fmt::format("<ADIF_VER:{}>{} <PROGRAMID:{}>{}", kADIFVersion.size(), kADIFVersion, name.size(), name);
  if (!version.empty()) out += fmt::format(" <PROGRAMVERSION:{}>{}", version.size(), version);
  out += fmt::format(" <CREATED_TIMESTAMP:15>{} <EOH>\n\n", stamp);
  return out;
}

}  // namespace

std::string SingleRecordADIF(const qso::QSO& q) {
  std::string out;
  writeRecord(out, false, nullptr, q);
  return out;
}

std::string FullRecordADIF(const qso::QSO& q) {
  std::string out;
  writeRecord(out, true, nullptr, q);
  return out;
}

std::string BatchRecordsADIF(const std::vector<std::string>& records) {
  std::string out = fmt::format("<ADIF_VER:{}>{} <PROGRAMID:6>Karvex <CREATED_TIMESTAMP:15>{} <EOH>\n\n",
                                kADIFVersion.size(), kADIFVersion, Stamp(SystemNow()));
  for (const std::string& r : records) {
    std::string_view text = r;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) continue;
    out += text;
    out += '\n';
  }
  return out;
}

Result<ExportResult> Exporter::ExportFile(const std::filesystem::path& path) const {
  if (Repo == nullptr) return Fail("db not initialized");
  return ExportReplacing(path, [&](const qso::Visitor& visit) { return Repo->IterateAll(visit); });
}

Result<ExportResult> Exporter::ExportFileFiltered(const std::filesystem::path& path,
                                                  const qso::QueryFilter& filter) const {
  if (Repo == nullptr) return Fail("db not initialized");
  return ExportReplacing(path, [&](const qso::Visitor& visit) { return Repo->IterateFiltered(filter, visit); });
}

Result<ExportResult> Exporter::ExportFileByIDs(const std::filesystem::path& path,
                                               std::span<const std::int64_t> ids) const {
  if (Repo == nullptr) return Fail("db not initialized");
  return ExportReplacing(path, [&](const qso::Visitor& visit) { return Repo->IterateByIDs(ids, visit); });
}

Result<ExportResult> Exporter::ExportReplacing(const std::filesystem::path& path, const QSOWalk& walk) const {
  const std::string where = path.string();
  // The export goes to a temporary file beside the target and is renamed
  // over it only when whole and on disk: an export that fails half way
  // (a full disk, a broken row) leaves the earlier file as it was.
  auto file = files::AtomicFile::Create(where, 0644);
  if (!file) {
    // The export's own wording for a file that cannot be made.
    std::string text = file.error().text;
    if (text.starts_with("open ")) text.replace(0, 4, "create");
    return Fail(std::move(text));
  }
  std::int64_t bytes = 0;
  auto count = writeDocument(
      [&](std::string_view text) {
        bytes += static_cast<std::int64_t>(text.size());
        return file->Write(text);
      },
      walk);
  if (!count) return std::unexpected(count.error());  // the file abandons itself
  if (Status done = file->Commit(); !done) return std::unexpected(done.error());
  return ExportResult{where, *count, bytes / 1024};
}

Result<std::int64_t> Exporter::writeDocument(const Sink& write, const QSOWalk& walk) const {
  std::string name(TrimSpace(AppName));
  if (name.empty()) name = "Sorvak";
  std::string_view version = TrimSpace(AppVersion);
  if (Status s = write(DocumentHeader(name, version, Stamp(Now ? Now() : SystemNow()))); !s) {
    return std::unexpected(s.error());
  }

  const FieldSet* selection = Fields ? &*Fields : nullptr;
  std::int64_t count = 0;
  // Records are gathered into one text and written in pieces of the output
  // buffer's size rather than one call per record.
  std::string pending;
  pending.reserve(kOutputBuffer + 4096);
  Status walked = walk([&](const qso::QSO& q) -> Status {
    writeRecord(pending, IncludeAppFields, selection, q);
    ++count;
    if (pending.size() >= kOutputBuffer) {
      if (Status s = write(pending); !s) return s;
      pending.clear();
    }
    return {};
  });
  if (Status s = write(pending); walked && !s) walked = s;
  if (!walked) return std::unexpected(walked.error());
  return count;
}

}  // namespace karvex::adif
