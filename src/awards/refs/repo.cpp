#include "awards/refs/repo.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicase.h"
#include "base/utf8.h"

namespace karvex::awardref {

namespace {

constexpr std::string_view kSelect =
    "SELECT ref_code, name, dxcc, grp, subgrp, dxcc_list, pattern, valid, valid_from, valid_to, score, bonus, "
    "gridsquare, alias FROM award_references WHERE award_code = ?";
constexpr std::string_view kInsert =
    "REPLACE INTO award_references (award_code, ref_code, name, dxcc, grp, subgrp, dxcc_list, pattern, valid, "
    "valid_from, valid_to, score, bonus, gridsquare, alias) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string normCode(std::string_view code) { return ToUpperUnicode(TrimSpace(code)); }

bool wellFormedUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = WellFormedUTF8Length(p + i, s.size() - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Text that is not UTF-8 would be stored without complaint and then break
// every JSON answer that carries the list, so it is refused at the door.
Status checkText(const Ref& r) {
  for (const std::string* s : {&r.Code, &r.Name, &r.Group, &r.SubGrp, &r.Pattern, &r.ValidFrom, &r.ValidTo,
                               &r.GridSquare, &r.Alias}) {
    if (!wellFormedUTF8(*s)) return Fail("text is not valid UTF-8");
  }
  return {};
}

db::Args insertArgs(const std::string& award, const std::string& code, const Ref& r, bool valid) {
  return {award, code, Trimmed(r.Name), r.DXCC, r.Group, r.SubGrp, EncodeDXCCList(r.DXCCList), r.Pattern,
          std::int64_t{valid ? 1 : 0}, r.ValidFrom, r.ValidTo, r.Score, r.Bonus, r.GridSquare, r.Alias};
}

Ref scanRef(const db::Row& row) {
  Ref r;
  r.Code = row.Text(0);
  r.Name = row.Text(1);
  r.DXCC = row.Int(2);
  r.Group = row.Text(3);
  r.SubGrp = row.Text(4);
  r.DXCCList = DecodeDXCCList(row.Text(5));
  r.Pattern = row.Text(6);
  r.Valid = row.Int(7) != 0;
  r.ValidFrom = row.Text(8);
  r.ValidTo = row.Text(9);
  r.Score = row.Int(10);
  r.Bonus = row.Int(11);
  r.GridSquare = row.Text(12);
  r.Alias = row.Text(13);
  return r;
}

Result<std::vector<Ref>> queryRefs(db::DB& db, std::string_view sql, const db::Args& args) {
  std::vector<Ref> out;
  auto st = db.Query(sql, args, [&](const db::Row& row) -> Status {
    out.push_back(scanRef(row));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Status noRows(const db::Row&) { return {}; }

// ---- The search index ---------------------------------------------------------------
//
// A full-text table with the trigram tokenizer holds each row's code and
// name; SQLite answers LIKE '%text%' on its columns from the index when the
// text has three characters or more. Its rows are numbered by a table of
// keys of their own: the reference table has no integer key, and its row
// numbers may change when the file is vacuumed. The triggers keep both in
// line with every insert, REPLACE, update and delete of the reference table,
// except while a whole list is replaced: ReplaceAll turns them off for its
// transaction (award_references_search_bulk) and brings the index up to date
// in one pass at its end, which costs a fraction of row-by-row upkeep.
// Nothing ranks the matches, so the index keeps no column sizes.
// The triggers add a key only where none is: the edits write with REPLACE,
// whose conflict rule SQLite applies to the statements of the triggers too,
// so an INSERT OR IGNORE there would replace the key under a new number and
// leave the old entry in the index.

constexpr std::string_view kSearchSchema = R"sql(
CREATE TABLE IF NOT EXISTS award_references_search_keys (
  id INTEGER PRIMARY KEY,
  award_code TEXT NOT NULL,
  ref_code TEXT NOT NULL,
  UNIQUE (award_code, ref_code)
);
CREATE TABLE IF NOT EXISTS award_references_search_bulk (on_now INTEGER NOT NULL);
DELETE FROM award_references_search_bulk;
INSERT INTO award_references_search_bulk (on_now) VALUES (0);
CREATE VIRTUAL TABLE award_references_search USING fts5(ref_code, name, tokenize = 'trigram', columnsize = 0);
CREATE TRIGGER award_references_search_insert AFTER INSERT ON award_references
  WHEN (SELECT on_now FROM award_references_search_bulk) = 0 BEGIN
  INSERT INTO award_references_search_keys (award_code, ref_code) SELECT new.award_code, new.ref_code
    WHERE NOT EXISTS (SELECT 1 FROM award_references_search_keys
      WHERE award_code = new.award_code AND ref_code = new.ref_code);
  DELETE FROM award_references_search WHERE rowid = (SELECT id FROM award_references_search_keys
    WHERE award_code = new.award_code AND ref_code = new.ref_code);
  INSERT INTO award_references_search (rowid, ref_code, name) SELECT id, new.ref_code, new.name
    FROM award_references_search_keys WHERE award_code = new.award_code AND ref_code = new.ref_code;
END;
CREATE TRIGGER award_references_search_delete AFTER DELETE ON award_references
  WHEN (SELECT on_now FROM award_references_search_bulk) = 0 BEGIN
  DELETE FROM award_references_search WHERE rowid = (SELECT id FROM award_references_search_keys
    WHERE award_code = old.award_code AND ref_code = old.ref_code);
  DELETE FROM award_references_search_keys WHERE award_code = old.award_code AND ref_code = old.ref_code;
END;
CREATE TRIGGER award_references_search_update AFTER UPDATE OF award_code, ref_code, name ON award_references
  WHEN (SELECT on_now FROM award_references_search_bulk) = 0 BEGIN
  DELETE FROM award_references_search WHERE rowid = (SELECT id FROM award_references_search_keys
    WHERE award_code = old.award_code AND ref_code = old.ref_code);
  DELETE FROM award_references_search_keys WHERE award_code = old.award_code AND ref_code = old.ref_code;
  INSERT INTO award_references_search_keys (award_code, ref_code) SELECT new.award_code, new.ref_code
    WHERE NOT EXISTS (SELECT 1 FROM award_references_search_keys
      WHERE award_code = new.award_code AND ref_code = new.ref_code);
  DELETE FROM award_references_search WHERE rowid = (SELECT id FROM award_references_search_keys
    WHERE award_code = new.award_code AND ref_code = new.ref_code);
  INSERT INTO award_references_search (rowid, ref_code, name) SELECT id, new.ref_code, new.name
    FROM award_references_search_keys WHERE award_code = new.award_code AND ref_code = new.ref_code;
END;
)sql";

constexpr std::array<std::string_view, 5> kSearchObjects = {
    "award_references_search", "award_references_search_bulk", "award_references_search_insert",
    "award_references_search_delete", "award_references_search_update"};

constexpr std::string_view kSearchDrop = R"sql(
DROP TRIGGER IF EXISTS award_references_search_insert;
DROP TRIGGER IF EXISTS award_references_search_delete;
DROP TRIGGER IF EXISTS award_references_search_update;
DROP TABLE IF EXISTS award_references_search;
)sql";

constexpr std::string_view kSearchRemake = R"sql(
DROP TABLE award_references_search;
CREATE VIRTUAL TABLE award_references_search USING fts5(ref_code, name, tokenize = 'trigram', columnsize = 0);
)sql";

// Every row of the table into the index.
constexpr std::string_view kSearchFillAll = R"sql(
DELETE FROM award_references_search_keys;
INSERT INTO award_references_search_keys (award_code, ref_code) SELECT award_code, ref_code FROM award_references;
INSERT INTO award_references_search (rowid, ref_code, name)
  SELECT k.id, r.ref_code, r.name FROM award_references_search_keys k
  JOIN award_references r ON r.award_code = k.award_code AND r.ref_code = k.ref_code;
)sql";

// One award's rows, out of the index and in again.
constexpr std::string_view kSearchDropAward =
    "DELETE FROM award_references_search WHERE rowid IN (SELECT id FROM award_references_search_keys "
    "WHERE award_code = ?)";
constexpr std::string_view kSearchDropAwardKeys = "DELETE FROM award_references_search_keys WHERE award_code = ?";
constexpr std::string_view kSearchAddAwardKeys =
    "INSERT INTO award_references_search_keys (award_code, ref_code) SELECT award_code, ref_code "
    "FROM award_references WHERE award_code = ?";
constexpr std::string_view kSearchAddAward =
    "INSERT INTO award_references_search (rowid, ref_code, name) SELECT k.id, r.ref_code, r.name "
    "FROM award_references_search_keys k JOIN award_references r ON r.award_code = k.award_code "
    "AND r.ref_code = k.ref_code WHERE k.award_code = ?";

// The candidates from the index of a text that is found in codes or names:
// more than kMaxCandidates of them and reading the table in code order,
// which stops at the page's end, is the quicker road.
constexpr std::int64_t kMaxCandidates = 1000;
// Each column is counted on its own, up to the bound, which the index
// answers without going through every match of a common text.
constexpr std::string_view kCountCandidates =
    "SELECT (SELECT COUNT(*) FROM (SELECT rowid FROM award_references_search WHERE ref_code LIKE ? LIMIT ?)) + "
    "(SELECT COUNT(*) FROM (SELECT rowid FROM award_references_search WHERE name LIKE ? LIMIT ?))";

// The candidates come from the index (a code or a name holding the text),
// the reference rows by their key; the conditions of the plain search then
// decide on each.
constexpr std::string_view kIndexedSelect =
    "SELECT r.ref_code, r.name, r.dxcc, r.grp, r.subgrp, r.dxcc_list, r.pattern, r.valid, r.valid_from, "
    "r.valid_to, r.score, r.bonus, r.gridsquare, r.alias FROM (SELECT k.award_code AS hit_award, k.ref_code AS "
    "hit_code FROM award_references_search s JOIN award_references_search_keys k ON k.id = s.rowid WHERE "
    "s.ref_code LIKE ? UNION SELECT k.award_code, k.ref_code FROM award_references_search s JOIN "
    "award_references_search_keys k ON k.id = s.rowid WHERE s.name LIKE ?) AS hit CROSS JOIN award_references r "
    "ON r.award_code = hit.hit_award AND r.ref_code = hit.hit_code WHERE r.award_code = ?";

// The index finds a text of three characters or more; wildcards or a
// shorter text would have it read every entry, which the table does as well.
bool indexCanFind(std::string_view needle) {
  if (needle.find_first_of("%_") != std::string_view::npos) return false;
  std::size_t chars = 0;
  for (unsigned char c : needle) {
    if ((c & 0xC0) != 0x80) ++chars;  // not a continuation byte
  }
  return chars >= 3;
}

// hasSearchIndex: every object of the index is there (a database the index
// was made in; the program of before lacks them all).
Result<bool> hasSearchIndex(db::Conn& conn) {
  auto stmt = conn.Prepare(fmt::format("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('{}')",
                                       fmt::join(kSearchObjects, "', '")));
  if (!stmt) return std::unexpected(stmt.error());
  std::int64_t found = 0;
  auto ran = (*stmt)->Run({}, [&](const db::Row& row) -> Status {
    found = row.Int(0);
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return found == static_cast<std::int64_t>(kSearchObjects.size());
}

Status execOn(db::Tx& tx, std::string_view sql, const db::Args& args = {}) {
  auto r = tx.Exec(sql, args);
  if (!r) return std::unexpected(r.error());
  return {};
}

// refreshAwardInIndex brings the index up to date with the award's rows
// after a write made with the triggers off. A list that makes up most of the
// index is cheaper to index again with everything else than to take out row
// by row.
Status refreshAwardInIndex(db::Tx& tx, const std::string& award) {
  auto counts = tx.QueryRow(
      "SELECT (SELECT COUNT(*) FROM award_references_search_keys WHERE award_code = ?), "
      "(SELECT COUNT(*) FROM award_references_search_keys)",
      {award});
  if (!counts) return std::unexpected(counts.error());
  if (counts->Int(0) * 2 > counts->Int(1)) {
    // Dropped and made anew: a delete from a full-text table takes its rows
    // out one by one. The triggers name the table and find the new one.
    auto& conn = tx.Connection();
    if (auto s = conn.ExecScript(kSearchRemake); !s) return s;
    return conn.ExecScript(kSearchFillAll);
  }
  for (std::string_view sql : {kSearchDropAward, kSearchDropAwardKeys, kSearchAddAwardKeys, kSearchAddAward}) {
    if (auto s = execOn(tx, sql, {award}); !s) return s;
  }
  return {};
}

// refreshAwardsInIndex does what refreshAwardInIndex does for several
// lists written in one transaction. Lists that make up most of the table
// (all of them, when a new data folder is seeded) are indexed in one pass
// over the whole table, after their rows: that pass costs less than the
// lists' own passes, and far less than an entry per row as it is written.
Status refreshAwardsInIndex(db::Tx& tx, const std::vector<std::string>& awards) {
  if (awards.empty()) return {};
  db::Args args(awards.begin(), awards.end());
  auto counts = tx.QueryRow(fmt::format("SELECT (SELECT COUNT(*) FROM award_references WHERE award_code IN ({})), "
                                        "(SELECT COUNT(*) FROM award_references)",
                                        fmt::join(std::vector<std::string_view>(awards.size(), "?"), ", ")),
                            args);
  if (!counts) return std::unexpected(counts.error());
  if (counts->Int(0) * 2 > counts->Int(1)) {
    auto& conn = tx.Connection();
    if (auto s = conn.ExecScript(kSearchRemake); !s) return s;
    return conn.ExecScript(kSearchFillAll);
  }
  for (const std::string& award : awards) {
    if (auto s = refreshAwardInIndex(tx, award); !s) return s;
  }
  return {};
}

Status clearList(db::Tx& tx, const std::string& awardCode) {
  if (auto cleared = tx.Exec("DELETE FROM award_references WHERE award_code = ?", {awardCode}); !cleared) {
    return FailWrap("clear refs", cleared.error());
  }
  return {};
}

// writeRows writes entries of a list through `insert` (kInsert), each row
// valid; blank codes are skipped. Gives the entries written.
Result<std::int64_t> writeRows(db::Stmt& insert, const std::string& awardCode, std::span<const Ref> refs) {
  std::int64_t written = 0;
  for (const Ref& r : refs) {
    std::string code = normCode(r.Code);
    if (code.empty()) continue;
    if (auto ok = checkText(r); !ok) return FailWrap(fmt::format("insert ref {}", code), ok.error());
    db::Args args = insertArgs(awardCode, code, r, /*valid=*/true);
    if (auto ran = insert.Run(args, noRows); !ran) return FailWrap(fmt::format("insert ref {}", code), ran.error());
    ++written;
  }
  return written;
}

// writeList clears the award's rows and writes the list.
Result<std::int64_t> writeList(db::Tx& tx, db::Stmt& insert, const std::string& awardCode,
                               const std::vector<Ref>& refs) {
  if (auto s = clearList(tx, awardCode); !s) return std::unexpected(s.error());
  return writeRows(insert, awardCode, refs);
}

// checkList fails as writeRows would on the first entry it could not write.
Status checkList(const std::vector<Ref>& refs) {
  for (const Ref& r : refs) {
    std::string code = normCode(r.Code);
    if (code.empty()) continue;
    if (auto ok = checkText(r); !ok) return FailWrap(fmt::format("insert ref {}", code), ok.error());
  }
  return {};
}

// normCodes: the lists' award codes as stored; error when one is blank.
Result<std::vector<std::string>> normCodes(const std::vector<Repo::NamedList>& lists) {
  std::vector<std::string> codes;
  for (const Repo::NamedList& list : lists) {
    codes.push_back(normCode(list.award));
    if (codes.back().empty()) return Fail("empty award code");
  }
  return codes;
}

// bulkMode turns the search index's triggers off (or on again) for what
// follows in the transaction; the writer brings the index up to date itself.
Status bulkMode(db::Tx& tx, bool on) {
  return execOn(tx, on ? "UPDATE award_references_search_bulk SET on_now = 1"
                       : "UPDATE award_references_search_bulk SET on_now = 0");
}

// seedChunk writes entries of one list in a transaction of their own, the
// award's rows cleared first when `clear`. The triggers are off only inside
// it, so that a killed process never leaves them off.
Result<std::int64_t> seedChunk(db::DB& db, const std::string& awardCode, std::span<const Ref> refs, bool clear) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto indexed = hasSearchIndex((*tx)->Connection());
  if (!indexed) return std::unexpected(indexed.error());
  if (*indexed) {
    if (auto s = bulkMode(**tx, true); !s) return std::unexpected(s.error());
  }
  if (clear) {
    if (auto s = clearList(**tx, awardCode); !s) return std::unexpected(s.error());
  }
  auto stmt = (*tx)->Prepare(kInsert);
  if (!stmt) return std::unexpected(stmt.error());
  auto n = writeRows(**stmt, awardCode, refs);
  if (!n) return std::unexpected(n.error());
  if (*indexed) {
    if (auto s = bulkMode(**tx, false); !s) return std::unexpected(s.error());
  }
  if (auto committed = (*tx)->Commit(); !committed) return std::unexpected(committed.error());
  return n;
}

}  // namespace

Status Repo::PrepareSearch() {
  // Looked for, made and filled in one transaction: a start cut short leaves
  // no half-filled index behind, and the next start builds it again.
  auto tx = db_->Begin();
  if (!tx) return FailWrap("create search index", tx.error());
  auto present = hasSearchIndex((*tx)->Connection());
  if (!present) return FailWrap("create search index", present.error());
  if (!*present) {
    auto& conn = (*tx)->Connection();
    if (auto s = conn.ExecScript(kSearchDrop); !s) return FailWrap("create search index", s.error());
    if (auto s = conn.ExecScript(kSearchSchema); !s) return FailWrap("create search index", s.error());
    if (auto s = conn.ExecScript(kSearchFillAll); !s) return FailWrap("fill search index", s.error());
  }
  if (auto s = (*tx)->Commit(); !s) return FailWrap("fill search index", s.error());
  indexed_ = true;
  return {};
}

Result<std::int64_t> Repo::ReplaceAll(std::string_view award, const std::vector<Ref>& refs) const {
  auto counts = ReplaceLists({NamedList{std::string(award), refs}});
  if (!counts) return std::unexpected(counts.error());
  return counts->front();
}

Result<std::vector<std::int64_t>> Repo::ReplaceLists(const std::vector<NamedList>& lists) const {
  auto normalized = normCodes(lists);
  if (!normalized) return std::unexpected(normalized.error());
  const std::vector<std::string>& codes = *normalized;
  Written written_now{*this};
  auto tx = db_->Begin();
  if (!tx) return std::unexpected(tx.error());
  // The transaction rolls back when it goes out of scope uncommitted.
  auto indexed = hasSearchIndex((*tx)->Connection());
  if (!indexed) return std::unexpected(indexed.error());
  if (*indexed) {
    if (auto s = bulkMode(**tx, true); !s) return std::unexpected(s.error());
  }
  auto stmt = (*tx)->Prepare(kInsert);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> counts;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto written = writeList(**tx, **stmt, codes[i], lists[i].refs);
    if (!written) return std::unexpected(written.error());
    counts.push_back(*written);
  }
  if (*indexed) {
    if (auto s = refreshAwardsInIndex(**tx, codes); !s) return FailWrap("refresh search index", s.error());
    if (auto s = bulkMode(**tx, false); !s) return std::unexpected(s.error());
  }
  if (auto committed = (*tx)->Commit(); !committed) return std::unexpected(committed.error());
  return counts;
}

Result<std::vector<std::int64_t>> Repo::SeedLists(const std::vector<NamedList>& lists, std::size_t rowsPerWrite,
                                                  const std::function<bool()>& stop) const {
  auto normalized = normCodes(lists);
  if (!normalized) return std::unexpected(normalized.error());
  const std::vector<std::string>& codes = *normalized;
  for (const NamedList& list : lists) {
    if (auto s = checkList(list.refs); !s) return std::unexpected(s.error());
  }
  rowsPerWrite = std::max<std::size_t>(rowsPerWrite, 1);
  Written written_now{*this};
  auto stopped = [&] { return stop && stop(); };
  std::vector<std::int64_t> counts;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::span<const Ref> refs(lists[i].refs);
    std::int64_t written = 0;
    // The first transaction clears the list, even an empty one.
    for (std::size_t at = 0; at == 0 || at < refs.size(); at += rowsPerWrite) {
      if (stopped()) return Fail("stopped");
      auto n = seedChunk(*db_, codes[i], refs.subspan(at, std::min(rowsPerWrite, refs.size() - at)), at == 0);
      if (!n) return std::unexpected(n.error());
      written += *n;
    }
    counts.push_back(written);
  }
  if (stopped()) return Fail("stopped");
  auto tx = db_->Begin();
  if (!tx) return std::unexpected(tx.error());
  auto indexed = hasSearchIndex((*tx)->Connection());
  if (!indexed) return std::unexpected(indexed.error());
  if (*indexed) {
    if (auto s = refreshAwardsInIndex(**tx, codes); !s) return FailWrap("refresh search index", s.error());
  }
  if (auto committed = (*tx)->Commit(); !committed) return std::unexpected(committed.error());
  return counts;
}

Result<std::int64_t> Repo::Count(std::string_view award) const {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM award_references WHERE award_code = ?", {normCode(award)});
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Result<std::map<std::string, std::int64_t>> Repo::Counts() const {
  std::map<std::string, std::int64_t> out;
  auto st = db_->Query("SELECT award_code, COUNT(*) FROM award_references GROUP BY award_code", {},
                       [&](const db::Row& row) -> Status {
                         out[row.Text(0)] = row.Int(1);
                         return {};
                       });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::map<std::string, std::string>> Repo::NamesFor(std::string_view award,
                                                          const std::vector<std::string>& codes) const {
  std::map<std::string, std::string> out;
  const std::string awardCode = normCode(award);
  for (std::size_t from = 0; from < codes.size(); from += kNamesChunk) {
    const std::size_t n = std::min(kNamesChunk, codes.size() - from);
    std::string sql = "SELECT ref_code, name FROM award_references WHERE award_code = ? AND ref_code IN (";
    db::Args args{awardCode};
    args.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      sql += i == 0 ? "?" : ",?";
      args.emplace_back(normCode(codes[from + i]));
    }
    sql += ")";
    auto st = db_->Query(sql, args, [&](const db::Row& row) -> Status {
      out[row.Text(0)] = row.Text(1);
      return {};
    });
    if (!st) return std::unexpected(st.error());
  }
  return out;
}

Result<std::vector<Ref>> Repo::Search(std::string_view award, std::string_view text, std::int64_t dxcc,
                                      std::int64_t limit) const {
  const std::string_view needle = TrimSpace(text);
  bool indexed = indexed_ && indexCanFind(needle);
  const std::string codeLike = fmt::format("%{}%", ToUpperUnicode(needle));
  const std::string nameLike = fmt::format("%{}%", needle);
  if (indexed) {
    // A common text is read in code order from the table instead; a failed
    // count only costs that.
    auto candidates = db_->QueryRow(kCountCandidates, {codeLike, kMaxCandidates + 1, nameLike, kMaxCandidates + 1});
    indexed = candidates && candidates->Int(0) <= kMaxCandidates;
  }
  std::string sql(indexed ? kIndexedSelect : kSelect);
  db::Args args;
  if (indexed) {
    args.emplace_back(codeLike);
    args.emplace_back(nameLike);
  }
  args.emplace_back(normCode(award));
  if (dxcc > 0) {
    sql += " AND (dxcc = ? OR dxcc_list LIKE ?)";
    args.emplace_back(dxcc);
    args.emplace_back(fmt::format("%{}%", dxcc));
  }
  if (!needle.empty()) {
    sql += " AND (ref_code LIKE ? OR name LIKE ?)";
    args.emplace_back(codeLike);
    args.emplace_back(nameLike);
  }
  sql += " ORDER BY ref_code LIMIT ?";
  args.emplace_back(limit >= 1 && limit <= 200 ? limit : std::int64_t{50});
  return queryRefs(*db_, sql, args);
}

Result<std::vector<Ref>> Repo::List(std::string_view award) const {
  return queryRefs(*db_, std::string(kSelect) + " ORDER BY ref_code", {normCode(award)});
}

Status Repo::Upsert(std::string_view award, const Ref& ref) const {
  const std::string awardCode = normCode(award);
  const std::string code = normCode(ref.Code);
  if (awardCode.empty() || code.empty()) return Fail("empty award or reference code");
  if (auto ok = checkText(ref); !ok) return ok;
  Written written{*this};
  auto ran = db_->Exec(kInsert, insertArgs(awardCode, code, ref, ref.Valid));
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Status Repo::Delete(std::string_view award, std::string_view code) const {
  Written written{*this};
  auto ran = db_->Exec("DELETE FROM award_references WHERE award_code = ? AND ref_code = ?",
                       {normCode(award), normCode(code)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace karvex::awardref
