// A fixture for tests of the store's log-wide reads and targeted writes: a
// fresh logbook file, a Repo over it, and small helpers to add contacts and
// look at or change stored columns directly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::qso::testdata {

// Contact builds a contact with the fields most tests care about.
inline QSO Contact(std::string call, Time start, std::string band = "20m", std::string mode = "SSB",
                   std::optional<std::int64_t> dxcc = std::nullopt) {
  QSO q;
  q.callsign = std::move(call);
  q.qso_date = start;
  q.band = std::move(band);
  q.mode = std::move(mode);
  q.dxcc = dxcc;
  return q;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    repo_ = std::make_unique<Repo>(db_);
  }
  void TearDown() override {
    if (db_) db_->Close();
  }

  std::int64_t Add(const QSO& q) {
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // Raw reads one stored column of one row, "<NULL>" for NULL.
  std::string Raw(std::string_view column, std::int64_t id) {
    auto row = db_->QueryRow(fmt::format("SELECT {} FROM qso WHERE id = ?", column), {id});
    EXPECT_TRUE(row) << row.error().text;
    if (!row) return {};
    return row->IsNull(0) ? "<NULL>" : row->Text(0);
  }

  // SetRaw stores a value as is, bypassing the store (NULL for nullopt).
  void SetRaw(std::string_view column, std::int64_t id, std::optional<std::string> value) {
    db::Value v = value ? db::Value(*value) : db::Null();
    auto r = db_->Exec(fmt::format("UPDATE qso SET {} = ? WHERE id = ?", column), {v, id});
    ASSERT_TRUE(r) << r.error().text;
  }

  void Exec(std::string_view sql) {
    auto r = db_->Exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }

  // Closed gives a Repo whose every statement fails: an operation that must
  // not touch the database shows it by still answering normally.
  std::unique_ptr<Repo> Closed() {
    auto scratch = db::OpenSQLiteTemp();
    EXPECT_TRUE(scratch) << scratch.error().text;
    (*scratch)->Close();
    return std::make_unique<Repo>(*scratch);
  }

  testing::TempDir dir_;
  std::shared_ptr<db::DB> db_;
  std::unique_ptr<Repo> repo_;
};

}  // namespace karvex::qso::testdata
