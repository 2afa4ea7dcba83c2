// SeenKeys is the set of duplicate keys an import has met: those of the log
// and those of the file so far. The keys of a file of tens of millions of
// records take more than a gigabyte, so memory holds only a table of three
// bytes a key (16 bits of the key's hash and the run it went to) and the
// latest keys whole; older keys are written out in runs, sorted by hash, to
// a scratch file, and a run is read again only when a key of the same table
// entry comes back. Every answer compares whole keys: keys sharing an entry,
// or even their whole hash, are still told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/files/scratch.h"

namespace karvex::adif {

class SeenKeys {
 public:
  using HashFn = std::uint64_t (*)(std::string_view);

  struct Options {
    // Folder of the scratch file, made on the first run written; empty:
    // the system's temporary folder.
    std::string dir;
    // Bytes the latest keys take in memory, their entries included, before
    // they go to a run.
    std::size_t memory_bytes = std::size_t{16} << 20;
    // nullptr: 64 bits of the key's SHA-256, which no file can steer into
    // collisions that would slow every lookup down.
    HashFn hash = nullptr;
  };

  SeenKeys() : SeenKeys(Options{}) {}
  explicit SeenKeys(Options options);

  // Reserve sizes the table for `n` keys in all, so that it is built once
  // rather than grown as the keys come.
  Status Reserve(std::size_t n);
  // Insert enters the key; false when it was there already. Errors are the
  // scratch file's ("create <dir>: …", "write <dir>: …", "read <dir>: …");
  // the key is then not entered.
  Result<bool> Insert(std::string_view key);

  std::size_t Size() const { return count_; }
  // Runs written to the scratch file so far.
  std::size_t Runs() const { return runs_.size(); }

 private:
  struct Latest {
    std::uint64_t hash;
    std::size_t at;  // in latest_bytes_
    std::size_t size;
  };
  struct Sample {
    std::uint64_t hash;
    std::uint64_t at;  // in the scratch file
  };
  struct Run {
    std::uint64_t end = 0;        // in the scratch file, past its last entry
    std::vector<Sample> samples;  // every kSampleEvery-th entry, the first included
  };

  std::string_view keyOf(const Latest& e) const { return {latest_bytes_.data() + e.at, e.size}; }
  std::uint32_t slot(std::size_t i) const;
  void setSlot(std::size_t i, std::uint32_t value);
  std::size_t home(std::uint64_t hash) const;
  std::size_t next(std::size_t i) const;
  void place(std::uint64_t hash, std::uint32_t tag);
  Status rebuild(std::size_t slots);
  Result<bool> heldUnder(std::uint32_t tag, std::uint64_t hash, std::string_view key);
  void reserveLatest();
  bool latestHolds(std::uint64_t hash, std::string_view key) const;
  void indexLatest(std::size_t entry);
  Result<bool> runHolds(std::size_t run, std::uint64_t hash, std::string_view key);
  template <class Visit>
  Status eachEntry(std::size_t run, std::size_t first_sample, std::size_t span, Visit&& visit);
  Status spill();

  Options options_;
  std::vector<unsigned char> slots_;  // three bytes each: (16 bits of hash << 8) | tag; 0: free
  std::size_t slot_count_ = 0;
  std::size_t count_ = 0;
  std::optional<Error> broken_;  // a failed rebuild: the table misses keys

  std::string latest_bytes_;
  std::vector<Latest> latest_;
  std::vector<std::uint32_t> latest_slots_;  // entry + 1 in latest_; 0: free

  std::optional<files::ScratchFile> scratch_;
  std::vector<Run> runs_;
  std::string read_buf_;
};

}  // namespace karvex::adif
