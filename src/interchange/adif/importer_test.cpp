#include "interchange/adif/importer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <spanstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interchange/adif/utf8.h"
#include "interchange/adif/writer.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/logtest.h"

// The largest single block asked of operator new while `gWatchBlocks` is on:
// a file read whole shows as one block of its size.
namespace {
std::atomic<bool> gWatchBlocks{false};
std::atomic<std::size_t> gLargestBlock{0};
}  // namespace

void* operator new(std::size_t n) {
  if (gWatchBlocks.load(std::memory_order_relaxed)) {
    std::size_t seen = gLargestBlock.load(std::memory_order_relaxed);
    while (n > seen && !gLargestBlock.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace karvex::adif {
namespace {

using qso::testdata::At;

std::string Field(std::string_view name, std::string_view value) {
  return fmt::format("<{}:{}>{}", name, value.size(), value);
}

// Rec: one record of a contact; `time` as HHMMSS.
std::string Rec(std::string_view call, std::string_view time = "140705", std::string_view band = "20m",
                std::string_view mode = "FT8", std::string_view extra = "") {
  return Field("CALL", call) + Field("QSO_DATE", "20240305") + Field("TIME_ON", time) + Field("BAND", band) +
         Field("MODE", mode) + std::string(extra) + "<EOR>\n";
}

class ImporterTest : public qso::testdata::LogTest {
 protected:
  Importer Make() {
    Importer im;
    im.Repo = repo_.get();
    im.OnProgress = [this](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
    return im;
  }
  std::int64_t Rows() { return std::stoll(Rows("SELECT COUNT(*) FROM qso")); }
  std::string Rows(const std::string& sql) {
    auto row = db_->QueryRow(sql, {});
    EXPECT_TRUE(row) << row.error().text;
    return row ? row->Text(0) : "";
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(ImporterTest, EmptyOrHeaderOnlyReportsZeroAndOneProgress) {
  for (std::string text : {std::string(), std::string("header text <ADIF_VER:5>3.1.7<EOH>\n")}) {
    progress.clear();
    auto out = Make().ImportBytes(text);
    ASSERT_TRUE(out.error) << out.error.error().text;
    EXPECT_EQ(out.result.total, 0);
    EXPECT_EQ(out.result.imported, 0);
    EXPECT_EQ(progress, (decltype(progress){{0, 0}}));
  }
}

TEST_F(ImporterTest, ThousandRecordsGoInBatchesOfTheGivenSize) {
  std::string text = "<EOH>\n";
  for (int i = 0; i < 1000; ++i) text += Rec(fmt::format("Q{}AB", i));
  std::vector<std::int64_t> rowsAtProgress;
  Importer im = Make();
  im.BatchSize = 500;
  im.OnProgress = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
    rowsAtProgress.push_back(Rows());
  };
  auto out = im.ImportBytes(text);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.result.imported, 1000);
  EXPECT_EQ(progress, (decltype(progress){{200, 1000}, {400, 1000}, {600, 1000}, {800, 1000}, {1000, 1000},
                                          {1000, 1000}}));
  // Nothing before the 500th record, one batch after it, both at the end.
  EXPECT_EQ(rowsAtProgress, (std::vector<std::int64_t>{0, 0, 500, 500, 500, 1000}));
}

// A batch the store refuses is stored not at all, those before it whole, and
// the counts say exactly what is stored.
TEST_F(ImporterTest, ARefusedRecordLosesOnlyItsOwnBatch) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += Rec(fmt::format("Q{}AB", i));
  ASSERT_TRUE(db_->ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON qso WHEN NEW.callsign = 'Q750AB' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  struct Case {
    int batch;
    std::int64_t stored;
  } cases[] = {{500, 500}, {300, 600}, {0, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db_->Exec("DELETE FROM qso"));
    Importer im = Make();
    im.BatchSize = c.batch;
    auto out = im.ImportBytes(text);
    ASSERT_FALSE(out.error) << c.batch;
    EXPECT_TRUE(out.error.error().text.starts_with("insert qso \"Q750AB\": ")) << out.error.error().text;
    EXPECT_NE(out.error.error().text.find("disk full"), std::string::npos) << out.error.error().text;
    EXPECT_EQ(out.result.imported, c.stored) << c.batch;
    EXPECT_EQ(Rows(), c.stored) << c.batch;
    EXPECT_EQ(Rows("SELECT COALESCE(MAX(callsign), '') FROM qso WHERE callsign = 'Q" + std::to_string(c.stored - 1) +
                   "AB'"),
              c.stored > 0 ? "Q" + std::to_string(c.stored - 1) + "AB" : "")
        << c.batch;
  }
}

// An import into an empty log stores its rows with the indexes aside and
// makes them again at the end, also when a batch is refused; an import
// into a log that holds rows keeps them up as it goes.
TEST_F(ImporterTest, AnEmptyLogIsFilledWithItsIndexesAside) {
  ASSERT_TRUE(qso::EnsureIndexes(*db_));
  const std::string kIndexes = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'qso'";
  const std::string before = Rows(kIndexes);
  ASSERT_NE(before, "0");
  auto importWatching = [&](const std::string& text, std::vector<std::string>& seen) {
    Importer im = Make();
    im.BatchSize = 300;
    im.OnProgress = [&](std::int64_t, std::int64_t) { seen.push_back(Rows(kIndexes)); };
    return im.ImportBytes(text);
  };

  std::string text;
  for (int i = 0; i < 1000; ++i) text += Rec(fmt::format("Q{}AB", i));
  std::vector<std::string> seen;
  auto out = importWatching(text, seen);
  ASSERT_TRUE(out.error) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 1000);
  EXPECT_EQ(Rows(), 1000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "0") << "set aside while the rows went in";
  EXPECT_EQ(Rows(kIndexes), before);

  std::string more;
  for (int i = 0; i < 500; ++i) more += Rec(fmt::format("W{}XY", i));
  seen.clear();
  out = importWatching(more, seen);
  ASSERT_TRUE(out.error) << out.error.error().text;
  EXPECT_EQ(Rows(), 1500);
  EXPECT_EQ(seen, std::vector<std::string>(seen.size(), before));

  ASSERT_TRUE(db_->Exec("DELETE FROM qso"));
  ASSERT_TRUE(db_->ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON qso WHEN NEW.callsign = 'Q750AB' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  seen.clear();
  out = importWatching(text, seen);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.result.imported, 600);
  EXPECT_EQ(Rows(), 600);
  EXPECT_EQ(Rows(kIndexes), before);
}

// The planner's statistics of a log that an import grows are gathered once,
// after its last batch: gathered after each batch, a log growing by more
// than a quarter was analysed in full again and again while it grew.
TEST_F(ImporterTest, AGrowingLogIsAnalysedOnceAfterTheLastBatch) {
  std::string logged;
  for (int i = 0; i < 1000; ++i) logged += Rec(fmt::format("K{}LOG", i));
  ASSERT_TRUE(Make().ImportBytes(logged).error);
  ASSERT_TRUE(qso::EnsureIndexes(*db_));
  const std::string kAnalysedRows =
      "SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1";
  ASSERT_EQ(Rows(kAnalysedRows), "1000");

  std::string text;
  for (int i = 0; i < 3000; ++i) text += Rec(fmt::format("Q{}AB", i));
  std::vector<std::string> seen;
  Importer im = Make();
  im.BatchSize = 1000;  // each batch large enough for a lone AddBatch to gather them
  im.OnProgress = [&](std::int64_t done, std::int64_t total) {
    if (done < total) seen.push_back(Rows(kAnalysedRows));
  };
  auto out = im.ImportBytes(text);
  ASSERT_TRUE(out.error) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 3000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen, std::vector<std::string>(seen.size(), "1000")) << "not while the batches went in";
  EXPECT_EQ(Rows(kAnalysedRows), "4000");
}

// The contacts an import stores with its default batches are, column for
// column, those it stored committing every 500 records: a generated file
// of full records, some already logged and some repeated in the file.
TEST_F(ImporterTest, DefaultBatchesStoreWhatBatchesOfFiveHundredStored) {
  std::string text = "<ADIF_VER:5>3.1.7<EOH>\n";
  for (int i = 0; i < 1'600; ++i) {
    qso::QSO q = qso::testdata::FullQSO();
    q.callsign = fmt::format("Q{}X{}", i % 7, i % 211);
    q.qso_date = At(2024, 5, 1) + std::chrono::minutes(i % 1'400) + std::chrono::seconds(i % 53);
    q.band = i % 3 ? "20m" : "40M";
    q.mode = i % 5 ? "FT8" : "cw";
    q.name = fmt::format("Name {} \u00e9", i);
    if (i % 4 == 0) q.extras = qso::Extras{{"APP_X_N", std::to_string(i)}};
    const std::string record = i % 9 == 0 ? FullRecordADIF(q) : SingleRecordADIF(q);
    text += record;
    if (i % 50 == 0) text += record;  // repeated in the file
  }
  auto open = [&](const std::string& name) {
    auto handle = db::Open((dir_ / name).string()).value();
    qso::Repo repo(handle);
    // A few contacts already logged, the same in both.
    for (int i = 0; i < 1'600; i += 37) {
      qso::QSO q = qso::testdata::Contact(fmt::format("Q{}X{}", i % 7, i % 211),
                                          At(2024, 5, 1) + std::chrono::minutes(i % 1'400), i % 3 ? "20m" : "40m",
                                          i % 5 ? "FT8" : "CW");
      EXPECT_TRUE(repo.Add(q));
    }
    return handle;
  };
  auto rows = [](db::DB& handle) {
    std::vector<std::string> out;
    auto st = handle.Query("SELECT * FROM qso ORDER BY id", {}, [&](const db::Row& row) -> Status {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& name = row.Names()[i];
        if (name == "created_at" || name == "updated_at") continue;
        line += name + "=" + (row.IsNull(i) ? "<NULL>" : row.Text(i)) + "|";
      }
      out.push_back(std::move(line));
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    return out;
  };
  std::vector<std::vector<std::string>> stored;
  std::vector<ImportResult> results;
  for (int batch : {500, 0}) {
    auto handle = open(fmt::format("log-{}.db", batch));
    qso::Repo repo(handle);
    Importer im;
    im.Repo = &repo;
    im.SkipDuplicates = true;
    im.BatchSize = batch;
    auto out = im.ImportBytes(text);
    ASSERT_TRUE(out.error) << out.error.error().text;
    results.push_back(out.result);
    stored.push_back(rows(*handle));
    handle->Close();
  }
  EXPECT_GT(results[0].imported, 1'000);
  EXPECT_GT(results[0].duplicates, 70);
  EXPECT_EQ(results[1].imported, results[0].imported);
  EXPECT_EQ(results[1].duplicates, results[0].duplicates);
  EXPECT_EQ(results[1].duplicate_samples, results[0].duplicate_samples);
  ASSERT_EQ(stored[1].size(), stored[0].size());
  for (std::size_t i = 0; i < stored[0].size(); ++i) ASSERT_EQ(stored[1][i], stored[0][i]) << "row " << i;
}

TEST_F(ImporterTest, CountEORFindsEveryEndTag) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"<call:1>A<EOR><call:1>B<eor>", 2},
      {"<call:1>A<eor:0><call:1>B<Eor:0>", 2},
      {"<eoh><eo><eorx><eor", 0},
      {"<comment:5><eor></comment:5>", 1},  // a plain scan: values count too
  };
  for (const auto& c : cases) EXPECT_EQ(CountEOR(c.text), c.want) << c.text;
}

TEST_F(ImporterTest, DuplicateModes) {
  Add(qso::testdata::Contact("Q1ABC", At(2024, 3, 5, 14, 7), "20m", "FT8"));
  struct Case {
    const char* name;
    bool skip, update;
    std::int64_t imported, updated, duplicates, rows;
  } cases[] = {
      {"all", false, false, 3, 0, 2, 4},
      {"skip", true, false, 1, 0, 2, 2},
      {"update", false, true, 1, 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec("DELETE FROM qso WHERE callsign <> 'Q1ABC' OR id <> 1"));
    Importer im = Make();
    im.SkipDuplicates = c.skip;
    im.UpdateExisting = c.update;
    // The stored contact again with a name, then a new one twice.
    auto out = im.ImportBytes(Rec("Q1ABC", "140755", "20m", "FT8", Field("NAME", "Ann")) + Rec("Q2X") + Rec("Q2X"));
    ASSERT_TRUE(out.error) << out.error.error().text;
    EXPECT_EQ(out.result.total, 3);
    EXPECT_EQ(out.result.imported, c.imported);
    EXPECT_EQ(out.result.updated, c.updated);
    EXPECT_EQ(out.result.duplicates, c.duplicates);
    EXPECT_EQ(Rows(), c.rows);
    ASSERT_FALSE(out.result.duplicate_samples.empty());
    EXPECT_EQ(out.result.duplicate_samples[0], "Q1ABC \u00b7 2024-03-05 14:07 \u00b7 20m \u00b7 FT8");
  }
  // The merge filled the name and kept the stored fields.
  EXPECT_EQ(Raw("name", 1), "Ann");
  EXPECT_EQ(Raw("band", 1), "20m");
}

TEST_F(ImporterTest, DuplicatesAreKeyedByStartMinute) {
  Importer im = Make();
  im.SkipDuplicates = true;
  auto same = im.ImportBytes(Rec("Q1A", "140705") + Rec("Q1A", "140755"));
  EXPECT_EQ(same.result.imported, 1);
  EXPECT_EQ(same.result.duplicates, 1);
  auto apart = im.ImportBytes(Rec("Q2A", "140755") + Rec("Q2A", "140805"));
  EXPECT_EQ(apart.result.imported, 2);
  EXPECT_EQ(apart.result.duplicates, 0);
}

std::uint64_t sixteenHashes(std::string_view key) { return std::hash<std::string_view>{}(key) % 16; }

// Thousands of keys, well past the first size of the set that holds them,
// in memory or mostly in runs of the scratch file, with hashes of their own
// or forced to meet: each repeat is found, and no key differing in one part
// is taken for one.
TEST_F(ImporterTest, DuplicatesAreFoundAmongThousandsOfKeys) {
  constexpr int kCalls = 3'000;
  struct Case {
    const char* what;
    SeenKeys::Options keys;
  } cases[] = {
      {"in memory", {}},
      {"in runs", {dir_.path().string(), 4096, nullptr}},
      {"in runs, hashes meeting", {dir_.path().string(), 16384, sixteenHashes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_->Exec("DELETE FROM qso"));
    Add(qso::testdata::Contact("Q0K", At(2024, 3, 5, 14, 7), "20m", "FT8"));  // the file's first, logged
    std::string text;
    for (int i = 0; i < kCalls; ++i) text += Rec(fmt::format("Q{}K", i));
    for (int i = kCalls - 1; i >= 0; --i) text += Rec(fmt::format("Q{}K", i));  // each again
    for (int i = 0; i < kCalls; ++i) {
      const std::string call = fmt::format("Q{}K", i);
      // The same call with another minute, band or mode: not the same contact.
      text += i % 3 == 0   ? Rec(call, "140805")
              : i % 3 == 1 ? Rec(call, "140705", "40m")
                           : Rec(call, "140705", "20m", "CW");
    }
    Importer im = Make();
    im.SkipDuplicates = true;
    im.DuplicateKeys = c.keys;
    auto out = im.ImportBytes(text);
    ASSERT_TRUE(out.error) << out.error.error().text;
    EXPECT_EQ(out.result.total, 3 * kCalls);
    EXPECT_EQ(out.result.duplicates, kCalls + 1);
    EXPECT_EQ(out.result.imported, 2 * kCalls - 1);
    EXPECT_EQ(Rows(), 2 * kCalls);
  }
}

// Keys that cannot be kept stop the import as a failed batch would: what
// came before is stored and counted. The log's own keys fail before any
// record is read.
TEST_F(ImporterTest, KeysThatCannotBeKeptStopTheImport) {
  const std::string nowhere = (dir_ / "no-such-folder").string();
  std::string text;
  for (int i = 0; i < 100; ++i) text += Rec(fmt::format("Q{}K", i));
  struct Case {
    const char* what;
    int logged;
    bool anyStored;
  } cases[] = {{"the file's keys", 0, true}, {"the log's keys", 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_->Exec("DELETE FROM qso"));
    for (int i = 0; i < c.logged; ++i) Add(qso::testdata::Contact(fmt::format("L{}K", i), At(2024, 1, 1), "20m", "CW"));
    Importer im = Make();
    im.BatchSize = 10;
    im.DuplicateKeys = {nowhere, 1024, nullptr};
    auto out = im.ImportBytes(text);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.error.error().text, "keep dedupe keys: create " + nowhere + ": no such file or directory");
    EXPECT_EQ(out.result.imported > 0, c.anyStored);
    EXPECT_LT(out.result.total, 100);
    EXPECT_EQ(Rows(), c.logged + out.result.imported);
  }
}

TEST_F(ImporterTest, UnusableRecordsAreCountedWithFiftyErrors) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += Field("BAND", "20m") + Field("MODE", "CW") + "<EOR>\n";
  auto out = Make().ImportBytes(text);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.result.skipped, 60);
  ASSERT_EQ(out.result.errors.size(), 50u);
  EXPECT_EQ(out.result.errors[0], "record 1: missing required fields (call/band/mode/date)");
  EXPECT_EQ(out.result.errors[49], "record 50: missing required fields (call/band/mode/date)");
}

// Fields the log has no column for are kept in the extras; a name the log
// could not write back as read is left out and said in the errors, once per
// name, as readable text whatever bytes the file holds.
TEST_F(ImporterTest, UnknownFieldsReachTheExtrasOrTheErrors) {
  const std::string longName(200, 'n');
  const std::string unknown = Field("app-x", "abc") + Field("my field", "zz") + Field("APP_OK", "1");
  const std::string text = Rec("Q1A", "140705", "20m", "FT8", unknown) +
                           Rec("Q2A", "140705", "20m", "FT8", unknown + Field("nÄme", "xé")) +
                           Rec("Q3A", "140705", "20m", "FT8", Field(longName + " x", "1"));
  auto out = Make().ImportBytes(text);
  ASSERT_TRUE(out.error) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 3);
  EXPECT_EQ(out.result.errors,
            (std::vector<std::string>{
                "record 1: field \"my field\" left out: not a valid ADIF field name",
                "record 2: field \"n\xC3\x84me\" left out: not a valid ADIF field name",
                "record 3: field \"" + longName.substr(0, 64) + "\"\u2026 left out: not a valid ADIF field name",
            }));
  EXPECT_NO_THROW((void)nlohmann::json(out.result).dump());

  for (const char* call : {"Q1A", "Q2A"}) {
    auto q = repo_->GetByID(std::stoll(Rows(fmt::format("SELECT id FROM qso WHERE callsign = '{}'", call))));
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(q->extras, (qso::Extras{{"APP-X", "abc"}, {"APP_OK", "1"}})) << call;
    // Kept as a field the program writes back.
    EXPECT_NE(FullRecordADIF(*q).find("<APP-X:3>abc "), std::string::npos) << call;
  }
}

TEST_F(ImporterTest, FileCutInsideValueKeepsEarlierRecords) {
  std::string text = Rec("Q1A") + Rec("Q2A") + "<CALL:5>Q3";
  auto path = dir_ / "cut.adi";
  std::ofstream(path) << text;
  auto out = Make().ImportFile(path);
  ASSERT_FALSE(out.error);
  EXPECT_TRUE(out.error.error().text.starts_with("read field call: ")) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 2);
  EXPECT_EQ(Rows(), 2);

  // A folder, and a pipe that no one writes to: refused before a read,
  // so the import neither fails late nor waits for a writer.
  auto folder = Make().ImportFile(dir_.path());
  ASSERT_FALSE(folder.error);
  EXPECT_EQ(folder.error.error().text, fmt::format("open {}: not a file", dir_.path().string()));
  const auto fifo = dir_ / "pipe.adi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = Make().ImportFile(fifo);
  ASSERT_FALSE(piped.error);
  EXPECT_EQ(piped.error.error().text, fmt::format("open {}: not a file", fifo.string()));
  EXPECT_EQ(Rows(), 2);

  auto missing = Make().ImportFile(dir_ / "nope.adi");
  ASSERT_FALSE(missing.error);
  EXPECT_TRUE(missing.error.error().text.starts_with("open " + (dir_ / "nope.adi").string() + ": "))
      << missing.error.error().text;
}

// Outcome is all an import leaves: its counts, error, progress events and the
// contacts stored, each written out in full.
struct Outcome {
  std::string result, error, contacts;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.result << " error=" << o.error << " progress=" << o.progress.size() << " contacts=" << o.contacts.size();
}

// ImportInto runs one import into a fresh logbook at `db_path`, from the file
// or from its text in memory.
Outcome ImportInto(const std::filesystem::path& db_path, const std::filesystem::path& file, bool whole) {
  Outcome o;
  auto db = db::Open(db_path.string());
  EXPECT_TRUE(db) << db.error().text;
  if (!db) return o;
  qso::Repo repo(*db);
  Importer im;
  im.Repo = &repo;
  im.OnProgress = [&](std::int64_t done, std::int64_t total) { o.progress.emplace_back(done, total); };
  auto out = whole ? im.ImportBytes(testing::ReadFile(file)) : im.ImportFile(file);
  o.result = nlohmann::json(out.result).dump();
  o.error = out.error ? "" : out.error.error().text;
  Status walked = repo.IterateAll([&](const qso::QSO& q) -> Status {
    o.contacts += FullRecordADIF(q);
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().text;
  (*db)->Close();
  return o;
}

// Straddling: a file whose `snippet` lies across the first boundary between
// the pieces a file is read in, its byte `split` the first of the second
// piece, with records on both sides (enough for progress events) and `tail`
// last. A long header puts it there.
std::string Straddling(std::string_view snippet, std::size_t split, std::string_view tail = "",
                       std::string_view head = "") {
  std::string before, after;
  for (int i = 0; i < 250; ++i) before += Rec(fmt::format("Q{}B", i));
  for (int i = 0; i < 250; ++i) after += Rec(fmt::format("Q{}A", i), "150000", "40m");
  const std::string eoh = "<EOH>\n";
  std::string text(head);
  text += "Generated ";
  text.append(kImportPiece - split - text.size() - eoh.size() - before.size(), '.');
  text += eoh + before;
  EXPECT_EQ(text.size() + split, kImportPiece);
  return text + std::string(snippet) + after + std::string(tail);
}

TEST_F(ImporterTest, AFileReadInPiecesImportsAsItsWholeText) {
  const std::string named = Rec("Q9N", "120000", "20m", "FT8", Field("NAME", "Zo\u00eb"));
  const std::string euro = Rec("Q9E", "120000", "20m", "FT8", Field("COMMENT", "5 \u20ac"));
  const std::string clef = Rec("Q9C", "120000", "20m", "FT8", Field("COMMENT", "\U0001D11E"));
  const std::string latin1 = Rec("Q9L", "120000", "20m", "FT8", Field("NAME", "Zo\xEB"));
  // The tag counts characters: three for four bytes.
  const std::string counted = Rec("Q9K", "120000", "20m", "FT8", "<NAME:3>Zo\u00eb");
  auto at = [](const std::string& s, std::string_view part, std::size_t plus = 0) { return s.find(part) + plus; };
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"end tag across the boundary", Straddling(named, at(named, "<EOR>", 2)), true},
      {"field tag across the boundary", Straddling(named, at(named, "<QSO_DATE", 4)), true},
      {"value across the boundary", Straddling(named, at(named, "Q9N", 1)), true},
      {"two-byte character across the boundary", Straddling(named, at(named, "\u00eb", 1)), true},
      {"three-byte character across the boundary", Straddling(euro, at(euro, "\u20ac", 2)), true},
      {"four-byte character across the boundary", Straddling(clef, at(clef, "\U0001D11E", 1)), true},
      {"counted characters across the boundary", Straddling(counted, at(counted, "\u00eb", 1)), true},
      {"byte order mark", Straddling(named, 7, "", "\xEF\xBB\xBF"), true},
      {"Windows-1252 byte at the boundary", Straddling(latin1, at(latin1, "\xEB")), false},
      {"Windows-1252 byte in the second piece only", Straddling(named, 7, latin1), false},
      {"character cut by the end of the file", Straddling(named, 7, "\xC3"), false},
      {"record cut inside a value at the end", Straddling(named, 7, "<CALL:5>Q3"), true},
      {"record without its end tag at the end", Straddling(named, 7, "<CALL:3>Q9Z<BAND:3>20m"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ValidUTF8(c.text), c.utf8);
    const auto file = dir_ / "pieces.adi";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    std::filesystem::remove(dir_ / "whole.db");
    std::filesystem::remove(dir_ / "pieces.db");
    const Outcome whole = ImportInto(dir_ / "whole.db", file, true);
    const Outcome pieces = ImportInto(dir_ / "pieces.db", file, false);
    EXPECT_EQ(pieces, whole);
    EXPECT_GE(whole.progress.size(), 2u);
    EXPECT_NE(whole.contacts.find("<CALL:3>Q9"), std::string::npos);
  }
}

TEST_F(ImporterTest, AFileIsNeverHeldWhole) {
  // Eight mebibytes of header before a few records: read whole, the file
  // would take one block of that size.
  std::string text = "Generated ";
  text.append(8 * kImportPiece, '.');
  text += "<EOH>\n" + Rec("Q1A") + Rec("Q2A");
  const auto file = dir_ / "large.adi";
  std::ofstream(file, std::ios::binary) << text;
  text = {};
  Importer im = Make();
  im.BatchSize = 100;  // a batch of the default size is a larger block than a piece of the file
  im.DuplicateKeys.memory_bytes = kImportPiece;  // so are the latest keys' bytes, taken at once
  gLargestBlock = 0;
  gWatchBlocks = true;
  auto out = im.ImportFile(file);
  gWatchBlocks = false;
  ASSERT_TRUE(out.error) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 2);
  EXPECT_LE(gLargestBlock.load(), 2 * kImportPiece);
}

TEST_F(ImporterTest, FieldMapMovesWithoutOverwriting) {
  struct Case {
    std::string in;
    std::string station;
  } cases[] = {
      {Field("MYCALL", "Q1AB"), "Q1AB"},
      {Field("MYCALL", "Q1AB") + Field("STATION_CALLSIGN", "Q9ZZ"), "Q9ZZ"},
  };
  for (const auto& c : cases) {
    Record r;
    std::ispanstream in(std::span<const char>(c.in.data(), c.in.size()));
    std::string text = c.in + "<EOR>";
    ASSERT_TRUE(Parse(*std::make_unique<std::istringstream>(text), [&](const Record& got) -> Status {
      r = got;
      return {};
    }));
    applyFieldMap(r, {{"mycall", "station_callsign"}});
    EXPECT_EQ(r.Get("station_callsign"), c.station);
    EXPECT_FALSE(r.Has("mycall"));
  }
  // A target that is itself moved away takes the value.
  Record swap;
  swap.Set("a", "1");
  swap.Set("b", "2");
  applyFieldMap(swap, {{"a", "b"}, {"b", "c"}});
  EXPECT_EQ(swap.Get("b"), "1");
  EXPECT_EQ(swap.Get("c"), "2");
  EXPECT_FALSE(swap.Has("a"));

  // Through an import: the mapped field reaches the contact.
  Importer im = Make();
  im.Fields = {{"mycall", "station_callsign"}};
  auto out = im.ImportBytes(Rec("Q1A", "140705", "20m", "FT8", Field("MYCALL", "Q1AB")));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(Rows("SELECT station_callsign FROM qso"), "Q1AB");
}

TEST_F(ImporterTest, TransformRunsBeforeTheDuplicateCheck) {
  Importer im = Make();
  im.SkipDuplicates = true;
  im.Transform = [](qso::QSO& q) { q.band = "40m"; };
  Add(qso::testdata::Contact("Q1A", At(2024, 3, 5, 14, 7), "40m", "FT8"));
  auto out = im.ImportBytes(Rec("Q1A"));
  EXPECT_EQ(out.result.duplicates, 1);
  EXPECT_EQ(out.result.imported, 0);
}

}  // namespace
}  // namespace karvex::adif
