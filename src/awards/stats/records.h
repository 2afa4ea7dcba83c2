// The contacts of the award snapshot in compact form. A log of a million
// contacts held as full records takes gigabytes; award matching reads only
// the 30 columns of the award walk, and most of their texts repeat (bands,
// modes, countries, QSL flags, the stations worked again and again). So a
// contact is held as one fixed-size row of numbers, its texts as numbers in
// one text table where each distinct text is stored once, and a full record
// is written back out of it, one at a time, for the matcher.
#pragma once

#include <array>
#include <bitset>
#include <memory>
#include <optional>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logbook/qso/qso.h"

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

// ColumnsView: the 30 columns of one contact with its texts viewed where
// they lie, the extras as the text a record keeps of them (ExtrasText), for
// compacting contacts that were read and prepared elsewhere.
struct ColumnsView {
  std::int64_t id = 0;
  qso::Time start{};
  std::optional<std::int64_t> freqHz;
  std::array<std::optional<std::int64_t>, 3> numbers;  // cqz, ituz, dxcc
  std::array<std::string_view, kRecordTexts.size()> texts;
  std::optional<std::string_view> extras;
};

// ExtrasText is the text a record keeps of a contact's extras (present):
// an empty map is kept as "{}", which reads back as an empty map.
std::string ExtrasText(const std::optional<qso::Extras>& extras);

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

// RecordBlocks holds records in blocks of a fixed size: growing adds a
// block and never moves the records held, so a contact merged in never
// costs a second copy of the log's records.
class RecordBlocks {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 14;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Record& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Record& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  void push_back(const Record& r);
  void reserve(std::size_t n) { blocks_.reserve((n + kBlock - 1) / kBlock); }
  std::size_t Bytes() const { return blocks_.size() * kBlock * sizeof(Record) + blocks_.capacity() * sizeof(void*); }

 private:
  std::vector<std::unique_ptr<Record[]>> blocks_;
  std::size_t size_ = 0;
};

// Records is the compact log: records in the walk's order (oldest first,
// then lower id first) over one text table.
class Records {
 public:
  // Append adds a copy of a contact after the others.
  void Append(const qso::QSO& q);
  void Append(const ColumnsView& c);
  // OrderFrom puts the records from index `from` on, appended after a walk
  // of the log, where the walk's order has them (start, then id) among the
  // others; it takes room for those records only.
  void OrderFrom(std::size_t from);
  // Seal ends the first read: the text table stops sharing.
  void Seal();
  void Reserve(std::size_t n) { rows_.reserve(n); }

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The greatest id held (0 when none).
  std::int64_t MaxID() const { return maxID_; }
  // Held: the numbers of the texts a record being filled again and again
  // holds, and of its extras text (decoded); none at first. A pass that
  // reads only some fields says which: the texts it skips are left as they
  // are, and with extras keys given, extras whose text cannot hold any of
  // them are filled as none rather than decoded.
  struct Held {
    std::array<std::uint32_t, kRecordTexts.size() + 1> texts;
    std::bitset<kRecordTexts.size()> skipped;  // bit t: kRecordTexts[t]
    std::vector<std::string> extrasKeys;       // empty: every extras decoded
    Held() { texts.fill(std::numeric_limits<std::uint32_t>::max()); }
  };
  // Fill writes contact i into `q`: its 30 columns, every one (but those
  // `held` skips), so that one record serves a whole pass; other fields are
  // not touched. `held`, when given, tells what `q` holds from the fill
  // before (q unchanged since): texts and extras the contact before had too
  // are not copied or decoded again, and most of a contact's texts (band,
  // mode, country, the QSL flags) repeat those of the one before it.
  void Fill(std::size_t i, qso::QSO& q, Held* held = nullptr) const;
  // The contact i as a record of its own (every other field unset).
  qso::QSO At(std::size_t i) const;
  // Bytes: the memory the records and their texts take.
  std::size_t Bytes() const;

 private:
  // compact: the record of `c`, its extras the text of that number (0: none).
  Record compact(const ColumnsView& c, std::uint32_t extrasText);

  RecordBlocks rows_;
  TextTable texts_;
  // The extras of the contact compacted last and their text's number:
  // contacts in a row often carry the same, which is then not encoded or
  // looked up again. lastExtras_ is unset when they came as text.
  std::optional<qso::Extras> lastExtras_;
  std::uint32_t lastExtrasText_ = 0;
  std::int64_t maxID_ = 0;
};

}  // namespace karvex::awardstats
