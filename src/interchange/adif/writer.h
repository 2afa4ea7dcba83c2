// The ADIF record writer and the file exporter.
//
// One record writer turns a contact into one line of ADIF: tagged fields
// "<NAME:LENGTH>VALUE " in a fixed order, the extras, then "<EOR>" and a line
// feed. LENGTH counts the value's bytes (UTF-8); values are written unchanged,
// which the length makes safe. The same record text goes into exported files
// and backups, the outbox, uploads and the logged-contact datagram.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::adif {

// FieldSet is a selection of upper-case ADIF names.
using FieldSet = std::set<std::string, std::less<>>;

// SingleRecordADIF gives the record of a contact with standard fields only:
// extras that are application fields ("APP_...") or not in the field
// catalogue are left out. For uploads and the logged-contact datagram.
std::string SingleRecordADIF(const qso::QSO& q);

// FullRecordADIF gives the record with every extra, application fields
// included. For the outbox: read back with RecordToQSO it gives the contact.
std::string FullRecordADIF(const qso::QSO& q);

// BatchRecordsADIF gives one ADIF document of the given record texts: a
// header with the current UTC time, then each text without its trailing line
// breaks on a line of its own; texts empty after that are left out.
std::string BatchRecordsADIF(const std::vector<std::string>& records);

// ExportResult is the outcome of one file export.
struct ExportResult {
  std::string Path;        // the file written
  std::int64_t Count = 0;  // records written
  std::int64_t SizeKB = 0; // the file's size in bytes / 1024, rounded down
};

template <class Json>
void to_json(Json& j, const ExportResult& r) {
  j = Json::object();
  j["path"] = r.Path;
  j["count"] = r.Count;
  j["size_kb"] = r.SizeKB;
}

// QSOWalk calls `visit` for each contact to export, oldest first, stopping at
// visit's first error, which it returns (or its own failure). The logbook
// store's walks have this shape.
using QSOWalk = std::function<Status(const qso::Visitor& visit)>;

// Exporter writes ADIF files. Made per export by its caller and used by one
// thread.
struct Exporter {
  const qso::Repo* Repo = nullptr;  // the logbook store, owned by the caller
  std::string AppName;              // trimmed; "Sorvak" when empty
  std::string AppVersion;           // trimmed; PROGRAMVERSION is left out when empty
  bool IncludeAppFields = false;
  // Only these fields when set (an empty set writes only "<EOR>" lines).
  std::optional<FieldSet> Fields;
  // The clock, read once per export; the system clock when unset.
  std::function<qso::Time()> Now;

  // ExportFile writes every contact of the log, oldest first.
  Result<ExportResult> ExportFile(const std::filesystem::path& path) const;
  // ExportFileFiltered writes the contacts matching the filter, oldest first.
  Result<ExportResult> ExportFileFiltered(const std::filesystem::path& path,
                                          const qso::QueryFilter& filter) const;
  // ExportFileByIDs writes the contacts with those ids, oldest first.
  Result<ExportResult> ExportFileByIDs(const std::filesystem::path& path,
                                       std::span<const std::int64_t> ids) const;

  // ExportReplacing writes the header and one record per contact of
  // `walk`, in the walk's order, into a new temporary file beside `path`,
  // syncs it to disk and renames it over `path`; on any failure the
  // temporary file is removed and `path` is left as it was. Records are
  // written in large blocks; nothing else is held in memory. The three
  // exports above write this way. Errors name `path`: "create <path>:
  // <cause>", the walk's own error unchanged, "write <path>: <cause>" when
  // writing, flushing or closing fails, "rename <path>: <cause>".
  Result<ExportResult> ExportReplacing(const std::filesystem::path& path, const QSOWalk& walk) const;

 private:
  using Sink = std::function<Status(std::string_view)>;
  // writeDocument writes the header and the walk's records; the count.
  Result<std::int64_t> writeDocument(const Sink& write, const QSOWalk& walk) const;
};

}  // namespace karvex::adif
