// The record of automatic upload attempts in flight. An attempt is written
// down before its request and struck off once the contact is marked, is no
// longer eligible, or its last attempt failed; so a contact whose request was
// under way when the program died is known at the next start and tried once
// more (the service answers a contact it already holds as a duplicate, which
// marks it). Cloudlog keeps no mark and is never recorded.
//
// The file is JSON in the data folder, replaced whole through a temporary
// name, fsync and rename at each change, so a crash leaves the old or the
// new list, never a mix.
//
// Thread rules: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "extsvc/config.h"

namespace karvex::extsvc {

struct Attempt {
  Service service = Service::QRZ;
  std::string logbook;
  std::int64_t id = 0;
  bool operator==(const Attempt&) const = default;
};

class AttemptJournal {
 public:
  // Open reads the list kept at `path`; a missing or unreadable file gives an
  // empty list (a damaged file is replaced at the next change).
  explicit AttemptJournal(std::string path);
  // Add and Remove change the list and write it; the error is the write's.
  Status Add(const Attempt& a);
  Status Remove(const Attempt& a);
  // Of: the recorded attempts of one logbook.
  std::vector<Attempt> Of(const std::string& logbook) const;

 private:
  Status save();  // under mu_

  std::string path_;
  mutable std::mutex mu_;
  std::vector<Attempt> entries_;
};

}  // namespace karvex::extsvc
