// The ADIF importer: loads an ADIF file into the logbook. Each record is
// read, turned into a contact, adjusted by the caller, tested against the
// duplicate keys of the log (and of the file so far) and inserted in
// batches, each batch in one transaction, so the contacts before a failure
// stay stored and are counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/adif/reader.h"
#include "interchange/adif/seen_keys.h"
#include "base/error.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::adif {

struct ImportResult {
  std::int64_t total = 0;       // records read (each with at least one field)
  std::int64_t imported = 0;    // contacts inserted
  std::int64_t updated = 0;     // stored contacts merged
  std::int64_t skipped = 0;     // records without the required fields
  std::int64_t duplicates = 0;  // records whose key was already known
  std::vector<std::string> duplicate_samples;  // at most kMaxDuplicateSamples
  std::vector<std::string> errors;             // at most kMaxImportErrors
};

inline constexpr std::size_t kMaxDuplicateSamples = 200;
inline constexpr std::size_t kMaxImportErrors = 50;
// Each commit flushes the log and the pages of every index it touched: at 500
// records a batch, a large import spent most of its time there.
inline constexpr int kDefaultImportBatch = 10000;
inline constexpr std::int64_t kProgressEvery = 200;
// An imported file is read in pieces of this size, never whole.
inline constexpr std::size_t kImportPiece = 1 << 20;

template <class Json>
void to_json(Json& j, const ImportResult& r) {
  j = Json::object();
  j["total"] = r.total;
  j["imported"] = r.imported;
  j["updated"] = r.updated;
  j["skipped"] = r.skipped;
  j["duplicates"] = r.duplicates;
  j["duplicate_samples"] = r.duplicate_samples;
  j["errors"] = r.errors;
}

// ImportOutcome: the counts of an import and its error, if any.
struct ImportOutcome {
  ImportResult result;
  Status error;
};

// FieldMap moves a record's fields before conversion: source name to target
// name, both lower case, never a name onto itself, no empty name.
using FieldMap = std::map<std::string, std::string, std::less<>>;

// applyFieldMap moves the mapped fields of a record. A moved value (trimmed,
// when not blank) never overwrites a field the record already has, unless
// that field is itself moved away; every source field is removed.
void applyFieldMap(Record& record, const FieldMap& map);

// CountEOR counts the places where "<" is followed by e, o, r in any case and
// then ">" or ":": the records a file is expected to hold (values included).
std::int64_t CountEOR(std::string_view text);

// DuplicateKey: the contact's key among the log's duplicate keys (call, start
// minute in UTC, band, mode).
std::string DuplicateKey(const qso::QSO& q);

// Importer is made by its caller for one import and used on one thread.
struct Importer {
  const qso::Repo* Repo = nullptr;  // the logbook store, owned by the caller
  int BatchSize = 0;                // 0 or less: kDefaultImportBatch
  bool SkipDuplicates = false;
  bool UpdateExisting = false;      // merge duplicates into the stored contact
  std::function<void(qso::QSO&)> Transform;
  FieldMap Fields;
  std::function<void(std::int64_t processed, std::int64_t expected)> OnProgress;
  // Hears each batch of new contacts once it is stored (blank calls, which
  // the store drops, among them).
  std::function<void(std::span<const qso::QSO> stored)> OnStored;
  // Where and how the duplicate keys met so far are kept.
  SeenKeys::Options DuplicateKeys;

  // ImportFile imports a file, read in pieces so that its size does not
  // bound the memory it takes: a first pass counts its records and settles
  // its encoding as ValueDecoderFor would for the whole text, the second
  // reads the same bytes into the log. The counts are valid
  // also when an error is returned: they say what was stored before it.
  // Errors: "open <path>: <cause>", "load dedupe keys: …", "load dedupe
  // ids: …", "keep dedupe keys: …" (the scratch file of the keys), the
  // reader's errors and AddBatch's, unchanged.
  ImportOutcome ImportFile(const std::filesystem::path& path) const;
  // ImportBytes imports a whole ADIF text already in memory.
  ImportOutcome ImportBytes(std::string_view text) const;
};

}  // namespace karvex::adif
