// The outbox: contacts logged while a shared logbook could not be reached,
// kept in one ADIF file in the data folder until a replay stores them.
//
// The file, "karvex-pending.adi", is UTF-8 with line feeds:
//
//   Karvex offline queue — QSOs logged while the database was unreachable.
//   <ADIF_VER:5>3.1.4 <PROGRAMID:6>Karvex <EOH>
//   (an empty line)
//   one record per contact, as FullRecordADIF writes it, in the order parked
//
// Each contact carries its queue id in the extras field APP_KARVEX_QUEUEID.
// The id travels with the contact into the logbook, so a replay that was
// cut off after storing some contacts recognises them the next time.
//
// The outbox belongs to the data folder, not to a profile or a logbook; each
// contact names the shared logbook it waits for in the extras field
// APP_KARVEX_QUEUE_LOGBOOK ("host:port/database", nothing secret), so that a
// replay stores it there and nowhere else: not into the local logbook the
// program falls back on while the server is down, nor into the logbook of
// another profile. That field stays in the outbox; it is not stored with the
// contact.
//
// Durability: an append is on disk (fsync) before Append returns, because the
// operator is told at that moment that the contact is safe; every other change
// replaces the file whole through a temporary file and a rename. A crash thus
// leaves the outbox as it was or as it was meant to be, never torn, except
// for an append cut off half-way, which was never acknowledged and which the
// next append cuts away before writing.
//
// Thread rules: any thread may call any operation. One lock per queue is held
// by each file operation for its whole duration, so an append never
// interleaves with a read, a rewrite or an archive. Make one Queue per folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::offlineq {

// kFileName is the outbox file's name in its folder.
inline constexpr std::string_view kFileName = "karvex-pending.adi";
// kQueueIDKey is the extras key of a parked contact's queue id.
inline constexpr std::string_view kQueueIDKey = "APP_KARVEX_QUEUEID";
// kLogbookKey is the extras key naming the shared logbook a parked contact
// waits for.
inline constexpr std::string_view kLogbookKey = "APP_KARVEX_QUEUE_LOGBOOK";
// kHeader starts every outbox file: two lines and an empty one. The ADIF
// version is a fixed text of this file.
inline constexpr std::string_view kHeader =
    "Karvex offline queue \u2014 QSOs logged while the database was unreachable.\n"
    "<ADIF_VER:5>3.1.4 <PROGRAMID:6>Karvex <EOH>\n"
    "\n";

// OfflineStatus is the page's view of the outbox. JSON members: "offline",
// "pending", "path", "error".
struct OfflineStatus {
  bool Offline = false;      // offline mode is on and at least one contact waits
  std::int64_t Pending = 0;  // contacts in the outbox (read before any damage)
  std::string Path;          // full path of the outbox file
  // Why the outbox cannot be read (a damaged file waiting for the user's
  // repair); empty while it reads. A damaged outbox is not an empty one.
  std::string Error;
};
void to_json(nlohmann::json& j, const OfflineStatus& s);

// QueueID gives a contact's queue id as it stands (not trimmed); empty when
// it has no extras or no such key.
std::string QueueID(const qso::QSO& q);

// EnsureQueueID gives a contact a new queue id unless it carries a non-blank
// one, and gives the id it carries then.
std::string EnsureQueueID(qso::QSO& q);
// GiveQueueID gives a contact a new queue id, replacing any it carries.
std::string GiveQueueID(qso::QSO& q);

// ForLogbook gives the contact marked as waiting for the shared logbook
// `logbook`.
qso::QSO ForLogbook(qso::QSO q, std::string_view logbook);

// WaitsFor tells whether a parked contact is to be stored into the shared
// logbook `logbook`: never into a logbook that is not shared (an empty name);
// a contact that names no logbook (parked by an older version) into any
// shared one.
bool WaitsFor(const qso::QSO& q, std::string_view logbook);

// ToStore gives the parked contact as it goes into the logbook: without the
// name of the logbook it waited for.
qso::QSO ToStore(qso::QSO q);

// NewQueueID gives 24 lower-case hexadecimal digits encoding 12 bytes from
// the system's cryptographic random source; should that source fail, "t"
// followed by the current Unix time in nanoseconds.
std::string NewQueueID();

// RecordLine gives the outbox line of one contact: its full ADIF record
// without trailing line breaks, then one line feed.
std::string RecordLine(const qso::QSO& q);

// Snapshot is the outbox as one reading saw it.
struct Snapshot {
  // The contacts, in file order, without row ids.
  std::vector<qso::QSO> qsos;
  // Records that are no contact (no call, band, mode or valid start): left
  // out of qsos, and so out of any rewrite that follows.
  std::size_t skipped = 0;
  // The file's bytes as read; empty when there was no file.
  std::string bytes;
};

class Queue {
 public:
  // A queue needs only its folder (used as given; start-up trims it).
  explicit Queue(std::string dir);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Path is the outbox file: the folder joined with kFileName. Takes no lock.
  std::string Path() const;

  // Append parks one contact at the end of the outbox and gives its queue id:
  // the contact's own when it carries a non-blank one (trimmed), else a new
  // one written into the parked record. Creates the folder (0755) and the
  // file (0644, with the header) when missing. The record is on disk when
  // Append returns; on failure nothing of it stays in the file. Errors:
  // "offlineq: create dir: …", "offlineq: open <path>: …", "offlineq: write:
  // …", "offlineq: sync: …".
  Result<std::string> Append(const qso::QSO& q);

  // Read reads the outbox into `out`. A missing file is an empty outbox.
  // Errors: the open or read failure of the file ("open <path>: …"), or
  // "offlineq: parse <path>: …" for a damaged file; `out` then holds the
  // contacts read before the damage.
  Status Read(Snapshot& out) const;

  // Pending gives the waiting contacts in file order. Errors as Read; when
  // `readSoFar` is given it receives the contacts read before a failure.
  Result<std::vector<qso::QSO>> Pending(std::vector<qso::QSO>* readSoFar = nullptr) const;

  // Count is the number of waiting contacts; 0 on any error.
  std::size_t Count() const;

  // Rewrite makes the outbox hold exactly these contacts, in this order, or
  // removes it for none (a missing file is fine). Errors: "offlineq: remove:
  // …", "offlineq: write temp: …", "offlineq: replace: …".
  Status Rewrite(std::span<const qso::QSO> qsos);

  // RewriteSince ends a replay that read `read`: the outbox then holds `kept`
  // followed, byte for byte, by every record appended since that reading, or
  // is removed when that leaves nothing. Gives the number of contacts left.
  // The outbox must still begin with what was read (only appends happened
  // since); otherwise it is left alone and the error is "offlineq: outbox
  // changed since it was read". Other errors as Rewrite.
  Result<std::size_t> RewriteSince(const Snapshot& read, std::span<const qso::QSO> kept);

  // Archive copies the outbox byte for byte to a new file in the same folder
  // and gives its path; the empty path when there is no outbox. The copy is
  // named "karvex-pending-YYYY-MM-DD-HHMM.adi" (local time of the copy), or,
  // when that name is taken, the same with "-2", "-3", … before ".adi": an
  // archive may hold the only copy of a record a replay dropped, so none is
  // ever replaced. The outbox is left as it is. Errors: the read failure of
  // the outbox as it is, "offlineq: archive: …".
  Result<std::string> Archive();

  // ArchiveName is the archive's file name for a moment, in local time, and
  // its n-th alternative when n > 1.
  static std::string ArchiveName(std::chrono::system_clock::time_point t, int n = 1);

  // Now is the clock for archive names; the system clock when empty. Set it
  // before the queue is shared.
  std::function<std::chrono::system_clock::time_point()> Now;

 private:
  Status readLocked(Snapshot& out) const;
  Status replaceLocked(std::string_view content);

  const std::string dir_;
  mutable std::mutex mu_;
};

}  // namespace karvex::offlineq
