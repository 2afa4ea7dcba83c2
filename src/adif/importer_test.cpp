/*
 * Builds small ADIF texts in memory, runs them through the importer into a SQL log, and compares
 * the returned counts, errors and progress calls with what queries find in the table. Record text
 * comes from two helpers, or from the ADIF writer where full contacts are needed, and the fixture
 * supplies the log and an importer wired to it. In these results a true error status means
 * success, and the counts stay meaningful when it is false, because batches flushed before a
 * failure remain stored. Tests that loop over cases share one log, so they delete rows or clear
 * the progress list between cases.
 */
#include "adif/importer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <spanstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adif/writer.h"
#include "qso/logtest.h"

namespace karvex::adif {
namespace {

using qso::testdata::At;

// The length is value.size(), which counts bytes and not characters: "xé" in UTF-8 is written with
// length 3. A character count would make the reader stop inside the value.
std::string Field(std::string_view name, std::string_view value) {
  return fmt::format("<{}:{}>{}", name, value.size(), value);
}

// Rec: one record of a contact; `time` as HHMMSS.
std::string Rec(std::string_view call, std::string_view time = "140705", std::string_view band = "20m",
                std::string_view mode = "FT8", std::string_view extra = "") {
  // The date is fixed at 2024-03-05, so records built here differ in their duplicate key only by
  // call, minute, band and mode. Extra fields go before the end tag, so they belong to this
  // record.
  return Field("CALL", call) + Field("QSO_DATE", "20240305") + Field("TIME_ON", time) + Field("BAND", band) +
         Field("MODE", mode) + std::string(extra) + "<EOR>\n";
}

class ImporterTest : public qso::testdata::LogTest {
 protected:
  // The callback captures the fixture, not the importer, so returning the importer by value leaves
  // it valid. Calls pile up in progress across imports until a test clears it.
  Importer Make() {
    Importer im;
    im.Repo = repo_.get();
    im.OnProgress = [this](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
    return im;
  }
  // Counts through the text overload below. If that query fails it yields an empty string, and
  // std::stoll then throws, which also fails the test.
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
    // With no records the periodic call inside the reader's visitor never runs, so the single {0,
    // 0} is the one made after the final flush.
    EXPECT_EQ(progress, (decltype(progress){{0, 0}}));
  }
}

TEST_F(ImporterTest, ThousandRecordsGoInBatchesOfTheGivenSize) {
  std::string text = "<EOH>\n";
  for (int i = 0; i < 1000; ++i) text += Rec(fmt::format("Q{}AB", i));
  std::vector<std::int64_t> rowsAtProgress;
  Importer im = Make();
  im.BatchSize = 500;
  // Replaces the callback from Make so that the table is counted at the moment of the call, which
  // shows when batches are committed and not only that they were.
  im.OnProgress = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
    rowsAtProgress.push_back(Rows());
  };
  auto out = im.ImportBytes(text);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.result.imported, 1000);
  // The last pair appears twice: once from the periodic call as record 1000 is visited, once from
  // the closing call. The periodic call comes before the record joins its batch, so at the first
  // 1000 the second batch is still unwritten and the table holds 500 rows.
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
  // The trigger refuses the 751st record, since i starts at 0. Batches of 500 lose records 501 to
  // 1000 and keep 500; batches of 300 keep two whole batches, 600, and fail in the third. Size 0
  // selects the default, and the expected 0 holds only while that default is larger than 750.
  ASSERT_TRUE(db_->ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON qso WHEN NEW.callsign = 'Q750AB' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  struct Case {
    int batch;
    std::int64_t stored;
  } cases[] = {{500, 500}, {300, 600}, {0, 0}};
  for (const auto& c : cases) {
    // Rows left by the previous case would be loaded as known duplicates and would also be counted
    // in this one.
    ASSERT_TRUE(db_->Exec("DELETE FROM qso"));
    Importer im = Make();
    im.BatchSize = c.batch;
    auto out = im.ImportBytes(text);
    ASSERT_FALSE(out.error) << c.batch;
    EXPECT_TRUE(out.error.error().text.starts_with("insert qso \"Q750AB\": ")) << out.error.error().text;
    EXPECT_NE(out.error.error().text.find("disk full"), std::string::npos) << out.error.error().text;
    EXPECT_EQ(out.result.imported, c.stored) << c.batch;
    EXPECT_EQ(Rows(), c.stored) << c.batch;
    // Looks for the last contact of the last batch that fitted, for example Q499AB when 500 are
    // stored. With nothing stored no row matches, MAX gives NULL, and COALESCE turns it into the
    // expected empty string.
    EXPECT_EQ(Rows("SELECT COALESCE(MAX(callsign), '') FROM qso WHERE callsign = 'Q" + std::to_string(c.stored - 1) +
                   "AB'"),
              c.stored > 0 ? "Q" + std::to_string(c.stored - 1) + "AB" : "")
        << c.batch;
  }
}

// The contacts an import stores with its default batches are, column for
// column, those it stored committing every 500 records: a generated file
// of full records, some already logged and some repeated in the file.
TEST_F(ImporterTest, DefaultBatchesStoreWhatBatchesOfFiveHundredStored) {
  std::string text = "<ADIF_VER:5>3.1.7<EOH>\n";
  // No two values of i give the same duplicate key: the call repeats only after 7 * 211 = 1477
  // steps, and by then the minute has moved on by 77. Seconds stay below 53, so they never carry
  // into the next minute. Duplicates therefore come only from the deliberate repeats and from the
  // contacts logged beforehand.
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
    // Ordering by id makes the comparison cover insertion order as well as content.
    auto st = handle.Query("SELECT * FROM qso ORDER BY id", {}, [&](const db::Row& row) -> Status {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& name = row.Names()[i];
        // The two timestamps depend on when the import ran, so they would differ between otherwise
        // equal logs.
        if (name == "created_at" || name == "updated_at") continue;
        // NULL gets its own marker, so a column that is NULL in one log and empty in the other
        // counts as a difference.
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
  // These floors prove that the data exercises both paths. The 44 contacts already logged and the
  // 32 repeats make 76 duplicates, leaving 1556 of the 1600 generated records to import.
  EXPECT_GT(results[0].imported, 1'000);
  EXPECT_GT(results[0].duplicates, 70);
  EXPECT_EQ(results[1].imported, results[0].imported);
  EXPECT_EQ(results[1].duplicates, results[0].duplicates);
  EXPECT_EQ(results[1].duplicate_samples, results[0].duplicate_samples);
  // The sizes must agree before the loop indexes both lists by the same position.
  ASSERT_EQ(stored[1].size(), stored[0].size());
  for (std::size_t i = 0; i < stored[0].size(); ++i) ASSERT_EQ(stored[1][i], stored[0][i]) << "row " << i;
}

// In the third text "<eoh>" and "<eo>" fail on the third letter, "<eorx" fails because neither '>'
// nor ':' follows, and the final "<eor" has no fifth character to test.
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

// Two of the three records are duplicates: the first matches the stored contact's minute, the last
// repeats the Q2X before it. In update mode only the first is merged, because the ids are loaded
// before reading starts and hold no entry for the new Q2X. That repeat is still counted and not
// inserted, even with skipping off.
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
    // The "all" case adds a second Q1ABC row, so the call alone is not enough to restore the log
    // to its one original contact.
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

// The first pair is 50 seconds apart within 14:07 and collides; the second is only ten seconds
// apart but falls in 14:07 and 14:08, so both are stored.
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

// The records lack both call and date. The skipped count keeps rising to 60 while the error list
// stops at its limit, keeping the earliest messages.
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
  // "my field" is also in record 2 but is reported for record 1 alone. The long name is cut to 64
  // bytes, with the ellipsis outside the quotes to show that it was shortened.
  EXPECT_EQ(out.result.errors,
            (std::vector<std::string>{
                "record 1: field \"my field\" left out: not a valid ADIF field name",
                "record 2: field \"n\xC3\x84me\" left out: not a valid ADIF field name",
                "record 3: field \"" + longName.substr(0, 64) + "\"\u2026 left out: not a valid ADIF field name",
            }));
  // The JSON library throws when dumping a string that is not valid UTF-8, so this checks that
  // quoted names can be serialized.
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
  // The last field promises five bytes and has two, so reading fails inside the value. The two
  // finished records are still waiting in an unfilled batch, and the failure path has to flush
  // them for the count to be 2.
  std::string text = Rec("Q1A") + Rec("Q2A") + "<CALL:5>Q3";
  auto path = dir_ / "cut.adi";
  std::ofstream(path) << text;
  auto out = Make().ImportFile(path);
  ASSERT_FALSE(out.error);
  EXPECT_TRUE(out.error.error().text.starts_with("read field call: ")) << out.error.error().text;
  EXPECT_EQ(out.result.imported, 2);
  EXPECT_EQ(Rows(), 2);

  auto missing = Make().ImportFile(dir_ / "nope.adi");
  ASSERT_FALSE(missing.error);
  EXPECT_TRUE(missing.error.error().text.starts_with("open " + (dir_ / "nope.adi").string() + ": "))
      << missing.error.error().text;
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
    // The source field goes away in both cases, even when the target already had a value and the
    // source's own value is dropped.
    EXPECT_FALSE(r.Has("mycall"));
  }
  // A target that is itself moved away takes the value.
  Record swap;
  swap.Set("a", "1");
  swap.Set("b", "2");
  // Values are taken from a copy of the record made before any move, so c receives the old b, "2",
  // and not the "1" that has just arrived there. The target b counts as free because it is itself
  // a source.
  applyFieldMap(swap, {{"a", "b"}, {"b", "c"}});
  EXPECT_EQ(swap.Get("b"), "1");
  EXPECT_EQ(swap.Get("c"), "2");
  EXPECT_FALSE(swap.Has("a"));

  // Through an import: the mapped field reaches the contact.
  Importer im = Make();
  // The map uses the lower-case form in which the reader hands out names, although the file spells
  // the field MYCALL.
  im.Fields = {{"mycall", "station_callsign"}};
  auto out = im.ImportBytes(Rec("Q1A", "140705", "20m", "FT8", Field("MYCALL", "Q1AB")));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(Rows("SELECT station_callsign FROM qso"), "Q1AB");
}

// The record is read as 20m and the stored contact is on 40m, so they match only when the key is
// computed after the transform. With the steps swapped the record would be imported as new.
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
