// The contacts of the award snapshot in compact form. A log of a million
// contacts held as full records takes gigabytes; award matching reads only
// the 30 columns of the award walk, and most of their texts repeat (bands,
// modes, countries, QSL flags, the stations worked again and again). So a
// contact is held as one fixed-size row of numbers, its texts as numbers in
// one text table where each distinct text is stored once, and a full record
// is written back out of it, one at a time, for the matcher.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qso/qso.h"

namespace karvex::awardstats {

// TextTable holds texts under small numbers; 0 is always "". While it
// shares, a text equal to one it holds gets that one's number.
class TextTable {
 public:
  TextTable();
  // Add gives the text's number. Throws std::length_error past 2^32 texts.
  std::uint32_t Add(std::string_view text);
  std::string_view At(std::uint32_t id) const {
    return {bytes_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
  }
  // StopSharing drops the index of the texts held and gives back spare
  // room: texts added later are stored as they come (a few per logged
  // contact), and the index costs more than they would.
  void StopSharing();
  // Bytes: the memory the table takes.
  std::size_t Bytes() const;

 private:
  std::uint32_t append(std::string_view text);
  void regrow();

  std::string bytes_;                  // every text, one after the other
  std::vector<std::uint64_t> starts_;  // text i is bytes_[starts_[i], starts_[i+1])
  std::vector<std::uint32_t> slots_;   // open addressing over the numbers; 0 empty
  std::size_t used_ = 0;
};

// The text columns of the award walk a record keeps, in their order.
inline constexpr std::array kRecordTexts = {
    &qso::QSO::callsign, &qso::QSO::band,    &qso::QSO::mode,     &qso::QSO::grid,      &qso::QSO::vucc_grids,
    &qso::QSO::country,  &qso::QSO::state,   &qso::QSO::cnty,     &qso::QSO::cont,      &qso::QSO::iota,
    &qso::QSO::sota_ref, &qso::QSO::pota_ref, &qso::QSO::name,    &qso::QSO::qth,       &qso::QSO::address,
    &qso::QSO::comment,  &qso::QSO::notes,   &qso::QSO::qsl_rcvd, &qso::QSO::lotw_rcvd, &qso::QSO::eqsl_rcvd,
    &qso::QSO::wwff_ref, &qso::QSO::sig,     &qso::QSO::sig_info};

// Record is one contact: its id, start and frequency, the zones and entity
// as numbers (or, for a value too large for one, as a text), and the
// numbers of its texts, the extras' column text last.
struct Record {
  std::int64_t id = 0;
  std::int64_t start = 0;  // qso_date, microseconds since the epoch
  std::int64_t freqHz = 0;
  std::array<std::int32_t, 3> numbers{};  // cqz, ituz, dxcc
  std::array<std::uint32_t, kRecordTexts.size() + 1> texts{};
  std::uint8_t flags = 0;  // see records.cpp
};

// Records is the compact log: records in the walk's order (oldest first,
// then lower id first) over one text table.
class Records {
 public:
  // Append adds a copy of a contact after the others.
  void Append(const qso::QSO& q);
  // OrderFrom puts the records from index `from` on, appended after a walk
  // of the log, where the walk's order has them (start, then id) among the
  // others; it takes room for those records only.
  void OrderFrom(std::size_t from);
  // Seal ends the first read: the text table stops sharing and the rows
  // give back their spare room.
  void Seal();
  void Reserve(std::size_t n) { rows_.reserve(n); }

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The greatest id held (0 when none).
  std::int64_t MaxID() const { return maxID_; }
  // Fill writes contact i into `q`: its 30 columns, every one, so that one
  // record serves a whole pass; other fields are not touched.
  void Fill(std::size_t i, qso::QSO& q) const;
  // The contact i as a record of its own (every other field unset).
  qso::QSO At(std::size_t i) const;
  // Bytes: the memory the records and their texts take.
  std::size_t Bytes() const;

 private:
  Record compact(const qso::QSO& q);

  std::vector<Record> rows_;
  TextTable texts_;
  std::int64_t maxID_ = 0;
};

}  // namespace karvex::awardstats
