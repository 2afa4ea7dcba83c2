// A generator of realistic logbooks for benchmarks: contacts spread over
// twenty years in the order a station logs them, with real-looking callsigns
// from some forty entities (repeat contacts with popular stations), their
// DXCC data and locators, band and mode mixes that change over the years
// (FT8 from 2017, FT4 from 2019), frequencies in the right band segments,
// reports in each mode's style, QSL states, contest serials, activity
// references and a few extras. The same seed gives the same log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"
#include "logbook/qso/qso.h"

namespace karvex::bench {

class LogGenerator {
 public:
  // `total` is the size of the whole log; it spaces the start times so that
  // contact `total - 1` falls at the end of the twenty years.
  LogGenerator(std::int64_t total, std::uint64_t seed = 73);

  // Next gives the next contact (not stored: id, created_at, updated_at unset).
  qso::QSO Next();

  // Batch gives the next n contacts.
  std::vector<qso::QSO> Batch(std::size_t n);

 private:
  struct Station {
    std::string call;
    int entity;
    std::string grid;
    std::string name;
  };

  Station makeStation();
  std::string makeCallsign(int entity);
  std::string makeGrid(int entity);
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::int64_t total_;
  std::int64_t index_ = 0;
  std::mt19937_64 rng_;
  std::vector<Station> pool_;  // the stations worked, most popular first
  int contest_serial_ = 0;
};

// EnsureLogbook opens the logbook file at `path` holding exactly `count`
// generated contacts, generating it first when it is missing or holds another
// number (so benchmark runs reuse the file). Generation writes batches of
// 50,000 through Repo::AddBatch. The file gets the store's indexes
// (qso::EnsureIndexes), as a logbook connected by the program has.
Result<std::shared_ptr<db::DB>> EnsureLogbook(const std::filesystem::path& path, std::int64_t count,
                                              std::uint64_t seed = 73);

// DataDir is the folder of the generated logbooks and of what benchmarks
// write: $KARVEX_BENCH_DATA, or "karvex-bench" in the temporary folder;
// created when missing.
std::filesystem::path DataDir();

// GeneratedLogbook gives the logbook of `count` generated contacts in
// DataDir() ("log-<count>.db", through EnsureLogbook), opened once per size
// for the whole run. Without it no benchmark can run: the reason goes to
// standard error and the process exits.
std::shared_ptr<db::DB> GeneratedLogbook(std::int64_t count);

// ImportFields keeps of a generated contact what another program's ADIF
// export typically holds, leaving the derived fields for the import to fill.
qso::QSO ImportFields(const qso::QSO& full);

}  // namespace karvex::bench
