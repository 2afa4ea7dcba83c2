// The record of automatic uploads due. An upload is written down when its
// contact is logged, before it waits for its delay or a free worker, and
// struck off once the contact is marked, is no longer eligible, or its last
// attempt failed; so a contact whose upload was waiting or under way when the
// program died is known at the next start and tried once more (the service
// answers a contact it already holds as a duplicate, which marks it).
// Cloudlog keeps no mark and is never recorded.
//
// The file is JSON in the data folder, replaced whole through a temporary
// name, fsync and rename, so a crash leaves the old or the new list, never a
// mix. An addition returns once a write holding it is on disk; changes made
// while a write is under way share the next one, so a burst of uploads costs
// a few writes rather than two per upload, each waiting for the one before.
// A removal made while a write is under way does not wait: the next write
// holds it.
//
// Thread rules: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "online/logbooks/config.h"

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
  // Add changes the list and returns once it is written; the error is that
  // of the write that held the change.
  Status Add(const Attempt& a);
  // AddAll is Add for several at once, in one write.
  Status AddAll(const std::vector<Attempt>& attempts);
  // Remove changes the list; when no write is under way it writes it as Add
  // does, else the write that follows holds the change.
  Status Remove(const Attempt& a);
  // Of: the recorded attempts of one logbook.
  std::vector<Attempt> Of(const std::string& logbook) const;

 private:
  // written waits until the list as it was at change `change` is on disk,
  // writing it itself when no write is under way; the last caller to leave
  // writes the changes nobody waits for.
  Status written(std::uint64_t change, std::unique_lock<std::mutex>& lock);

  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable wrote_;
  std::vector<Attempt> entries_;
  std::uint64_t changes_ = 0;  // changes made to the list so far
  std::uint64_t written_ = 0;  // changes on disk
  std::uint64_t failed_ = 0;   // changes held by the last write that failed
  Status failure_;
  bool writing_ = false;
  int waiting_ = 0;  // callers waiting for a write under way
};

}  // namespace karvex::extsvc
