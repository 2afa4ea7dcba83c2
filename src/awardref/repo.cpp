/*
 * Keeps the reference lists of awards in the award_references table. Codes are normalised before
 * they are stored or looked up, so callers may pass them in any case and with spaces around them.
 * ReplaceAll swaps a whole list in one transaction, while Upsert and Delete change a single
 * reference. Each of these three holds a Written object while it writes. Database failures are
 * passed back to the caller as errors.
 */
#include "awardref/repo.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicase.h"
#include "base/utf8.h"

namespace karvex::awardref {

namespace {

// scanRef reads these columns by position, so a change in their order must be made there too.
// Callers append further conditions, which is why the text ends inside the WHERE clause.
constexpr std::string_view kSelect =
    "SELECT ref_code, name, dxcc, grp, subgrp, dxcc_list, pattern, valid, valid_from, valid_to, score, bonus, "
    "gridsquare, alias FROM award_references WHERE award_code = ?";
// The 15 placeholders are filled by insertArgs in exactly this column order.
constexpr std::string_view kInsert =
    "REPLACE INTO award_references (award_code, ref_code, name, dxcc, grp, subgrp, dxcc_list, pattern, valid, "
    "valid_from, valid_to, score, bonus, gridsquare, alias) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// " ab-12 " becomes "AB-12"; a code of spaces only becomes empty, which the writers check for.
std::string normCode(std::string_view code) { return ToUpperUnicode(TrimSpace(code)); }

bool wellFormedUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes are passed one at a time without the call below.
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = WellFormedUTF8Length(p + i, s.size() - i, bad);
    // A length of 0 means no valid sequence starts here. Otherwise i moves past the whole
    // sequence, so it always stands at the start of a character.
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

// award and code must already be normalised, as they are stored as given; r.Code is not used. The
// valid flag is passed apart from r because ReplaceAll overrides it.
db::Args insertArgs(const std::string& award, const std::string& code, const Ref& r, bool valid) {
  return {award, code, Trimmed(r.Name), r.DXCC, r.Group, r.SubGrp, EncodeDXCCList(r.DXCCList), r.Pattern,
          std::int64_t{valid ? 1 : 0}, r.ValidFrom, r.ValidTo, r.Score, r.Bonus, r.GridSquare, r.Alias};
}

// Column numbers follow kSelect, starting at 0 with ref_code.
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

// If the query fails partway, the rows read so far are dropped and only the error is returned.
Result<std::vector<Ref>> queryRefs(db::DB& db, std::string_view sql, const db::Args& args) {
  std::vector<Ref> out;
  auto st = db.Query(sql, args, [&](const db::Row& row) -> Status {
    out.push_back(scanRef(row));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The statement's Run takes a row callback even for an insert, which yields no rows.
Status noRows(const db::Row&) { return {}; }

}  // namespace

// Replaces the award's whole list and returns the number of inserts. Any failure returns before
// the commit, so the old list stays in place. An empty refs clears the list and returns 0.
Result<std::int64_t> Repo::ReplaceAll(std::string_view award, const std::vector<Ref>& refs) const {
  const std::string awardCode = normCode(award);
  if (awardCode.empty()) return Fail("empty award code");
  // Declared before the transaction, so it is destroyed after the transaction has ended, on the
  // error paths too.
  Written written_now{*this};
  auto tx = db_->Begin();
  if (!tx) return std::unexpected(tx.error());
  // The transaction rolls back when it goes out of scope uncommitted.
  if (auto cleared = (*tx)->Exec("DELETE FROM award_references WHERE award_code = ?", {awardCode}); !cleared) {
    return FailWrap("clear refs", cleared.error());
  }
  std::int64_t written = 0;
  {
    // Prepared once for all rows. The statement lives only in this block, so it is gone before the
    // commit.
    auto stmt = (*tx)->Prepare(kInsert);
    if (!stmt) return std::unexpected(stmt.error());
    for (const Ref& r : refs) {
      std::string code = normCode(r.Code);
      // Entries with a blank code are skipped without an error and are not counted.
      if (code.empty()) continue;
      if (auto ok = checkText(r); !ok) return FailWrap(fmt::format("insert ref {}", code), ok.error());
      // Rows written in bulk are always marked valid, whatever r.Valid says; Upsert keeps the
      // caller's flag.
      db::Args args = insertArgs(awardCode, code, r, /*valid=*/true);
      if (auto ran = (*stmt)->Run(args, noRows); !ran) {
        return FailWrap(fmt::format("insert ref {}", code), ran.error());
      }
      ++written;
    }
  }
  if (auto committed = (*tx)->Commit(); !committed) return std::unexpected(committed.error());
  return written;
}

Result<std::int64_t> Repo::Count(std::string_view award) const {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM award_references WHERE award_code = ?", {normCode(award)});
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

// An award without stored references has no entry here, rather than a count of 0.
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

// Codes that are not stored are simply missing from the map. Its keys are the codes as stored, so
// look up the normalised form, not the text passed in.
Result<std::map<std::string, std::string>> Repo::NamesFor(std::string_view award,
                                                          const std::vector<std::string>& codes) const {
  std::map<std::string, std::string> out;
  const std::string awardCode = normCode(award);
  // Works in chunks to bound the number of placeholders in one statement. The last chunk may be
  // shorter, and an empty codes runs no query at all.
  for (std::size_t from = 0; from < codes.size(); from += kNamesChunk) {
    const std::size_t n = std::min(kNamesChunk, codes.size() - from);
    std::string sql = "SELECT ref_code, name FROM award_references WHERE award_code = ? AND ref_code IN (";
    db::Args args{awardCode};
    // One place for the award code, then one for each of the n codes.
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

// Each optional condition appends its SQL and its arguments together, as placeholders are matched
// by position. A dxcc of 0 or less, or a blank text, leaves its condition out.
Result<std::vector<Ref>> Repo::Search(std::string_view award, std::string_view text, std::int64_t dxcc,
                                      std::int64_t limit) const {
  std::string sql(kSelect);
  db::Args args{normCode(award)};
  if (dxcc > 0) {
    sql += " AND (dxcc = ? OR dxcc_list LIKE ?)";
    args.emplace_back(dxcc);
    args.emplace_back(fmt::format("%{}%", dxcc));
  }
  const std::string_view needle = TrimSpace(text);
  if (!needle.empty()) {
    sql += " AND (ref_code LIKE ? OR name LIKE ?)";
    // Stored codes are upper case, so the text is raised to match them; the name is compared with
    // the text as typed.
    args.emplace_back(fmt::format("%{}%", ToUpperUnicode(needle)));
    args.emplace_back(fmt::format("%{}%", needle));
  }
  sql += " ORDER BY ref_code LIMIT ?";
  // A limit outside 1 to 200 falls back to 50 and is not cut to the nearest bound: 200 stays 200,
  // but 500 and 0 both give 50.
  args.emplace_back(limit >= 1 && limit <= 200 ? limit : std::int64_t{50});
  return queryRefs(*db_, sql, args);
}

Result<std::vector<Ref>> Repo::List(std::string_view award) const {
  return queryRefs(*db_, std::string(kSelect) + " ORDER BY ref_code", {normCode(award)});
}

Status Repo::Upsert(std::string_view award, const Ref& ref) const {
  const std::string awardCode = normCode(award);
  const std::string code = normCode(ref.Code);
  // The codes and text are checked before the Written object is made, so a refused reference never
  // gets that far.
  if (awardCode.empty() || code.empty()) return Fail("empty award or reference code");
  if (auto ok = checkText(ref); !ok) return ok;
  Written written{*this};
  auto ran = db_->Exec(kInsert, insertArgs(awardCode, code, ref, ref.Valid));
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Deleting a reference that is not stored matches no row and is not an error.
Status Repo::Delete(std::string_view award, std::string_view code) const {
  Written written{*this};
  auto ran = db_->Exec("DELETE FROM award_references WHERE award_code = ? AND ref_code = ?",
                       {normCode(award), normCode(code)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace karvex::awardref
