// ADIF reader: turns ADIF text into records.
//
// ADIF is a stream of tagged fields, "<NAME:LENGTH[:TYPE]>VALUE", where LENGTH
// counts the bytes of VALUE. Everything between fields (header text, blanks,
// line breaks) is ignored. "<EOH>" ends the header, whose fields are dropped;
// "<EOR>" ends a record. Tag names are matched in any letter case.
//
// The reader is tolerant: it checks neither names nor data types, and reads
// values exactly as long as their tags say, so "<" and ">" inside a value are
// safe. Files written by programs that count characters instead of bytes are
// repaired where possible: a value whose bytes are not valid UTF-8 is extended
// until it is (see Parse).
//
// Every ADIF input of the program comes through here: imported and watched
// files, ADIF payloads of the UDP links, the outbox and confirmation reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace karvex::adif {

// Record is one ADIF record as read: field names (trimmed, lower case) to
// value texts (never trimmed). Each name occurs once. Names are views of the
// record's own copies; values are views of its copies, or of the reader's
// input when that stays in memory for the whole reading. Either way they
// live as long as the record does, until it is cleared.
class Record {
 public:
  using Field = std::pair<std::string_view, std::string_view>;
  using const_iterator = std::vector<Field>::const_iterator;

  Record() = default;
  Record(const Record& other) { *this = other; }
  Record& operator=(const Record& other);
  Record(Record&& other) noexcept { *this = std::move(other); }
  Record& operator=(Record&& other) noexcept;

  // Value of `name`, or "" when the record lacks it.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Set enters a field, replacing the value of a field of the same name. The
  // record keeps a copy of the value.
  void Set(std::string_view name, std::string_view value);
  // SetView is Set without the copy: the value's bytes must stay as they are
  // for as long as the record is used (the reader's own input in memory).
  void SetView(std::string_view name, std::string_view value);

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  void clear();
  // Fields in the order they were first entered.
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.begin() + static_cast<std::ptrdiff_t>(count_); }

 private:
  // Copies of names or values, in blocks that never move, so that a view
  // stays good while more are copied; a reset reuses the blocks.
  class Copies {
   public:
    std::string_view Keep(std::string_view value);
    void Reset() { block_ = used_ = 0; }

   private:
    std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> blocks_;  // memory and size
    std::size_t block_ = 0, used_ = 0;
  };

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  friend struct RecordFiller;  // the reader's own way in, for names it has padded

  // Names of under this many bytes, nearly every one, are compared in fixed
  // steps (see RecordFiller).
  static constexpr std::size_t kPadded = 32;

  // A name the record has met, in this record or one before it.
  struct Known {
    std::string_view name;       // in names_
    char padded[kPadded] = {};  // the name's first bytes, zeros after them
    std::uint64_t hash = 0;
    std::uint32_t stamp = 0;     // the record (see stamp_) in which it has a field
    std::uint32_t field = 0;     // that field's place in fields_
    std::uint32_t next = kNone;  // the name entered after it the last time
  };

  const std::string_view* Find(std::string_view name) const;
  template <bool kPaddedName>
  void Put(std::string_view name, std::string_view value);
  template <bool kPaddedName>
  std::uint32_t Guess(std::string_view name);
  std::uint32_t Lookup(std::string_view name, std::uint64_t hash) const;
  std::uint32_t Learn(std::string_view name);
  void Rehash(std::size_t size);

  // Fields in entry order. A cleared record keeps their room, the blocks of
  // copies and the names it has met for the records read after it, so
  // reading a file allocates almost nothing per record.
  std::vector<Field> fields_;
  std::size_t count_ = 0;
  // The names met so far, kept from one record to the next: records of a
  // file mostly repeat the names of the one before in the same order, so
  // each name's successor of last time is tried before any hashing, and a
  // record that leaves out a field or adds one costs a single lookup.
  std::vector<Known> known_;
  Copies names_;  // the known names' text
  // Open-addressing index of known_ by name hash: position + 1, 0 for a
  // free slot; at most half full.
  std::vector<std::uint32_t> table_;
  std::uint32_t first_ = kNone;  // the name a record began with the last time
  std::uint32_t last_ = kNone;   // the name entered last in this record
  // Numbers the records a Record holds in turn; a known name whose stamp is
  // another has no field in this one.
  std::uint32_t stamp_ = 1;
  Copies copies_;
};

// ValueDecoder turns a value's bytes into text. An empty function means none:
// the bytes are taken unchanged.
using ValueDecoder = std::function<std::string(std::string_view)>;

// RecordFunc receives each record in file order. An error it returns stops the
// reading at once and becomes the reading's result, unchanged. The record is
// only valid during the call.
using RecordFunc = std::function<Status(const Record&)>;

// Parse reads `in` to its end and calls `fn` once per record, in file order.
// Records without fields are never delivered; a record not closed by "<EOR>"
// when the input ends is dropped without error, as is an unfinished tag.
//
// Errors: "read field <name>: EOF" or "read field <name>: unexpected EOF" when
// the input ends inside a value (no byte, or only part of it, read);
// "unterminated tag: <cause>" when the stream fails inside a tag; the stream's
// failure while between fields; or `fn`'s own error. Records delivered before
// an error stay delivered.
//
// A value whose bytes are not valid UTF-8 (its tag counted characters, and cut
// one in half) is extended byte by byte until it is valid and holds at least
// LENGTH characters, up to 9*LENGTH+8 bytes, the end of input or the next "<".
// A value that is still not UTF-8 then is read as Windows-1252, so every value
// delivered is valid UTF-8.
//
// The stream is read through a 64 KiB buffer; a std::ispanstream, whose text
// is already in memory, is read in place and left just after the last byte
// read.
//
// Any thread; each call has its own buffer and records.
Status Parse(std::istream& in, const RecordFunc& fn);

// ParseWithDecoder is Parse with a value decoder. With a decoder, values are
// never extended.
Status ParseWithDecoder(std::istream& in, const ValueDecoder& decoder, const RecordFunc& fn);

// ValueDecoderFor chooses the decoder for a whole input: none when all of it is
// valid UTF-8; otherwise one that reads every value as Windows-1252 (the five
// bytes the code page leaves undefined become the control characters of the
// same number). The choice holds for the whole input, so one stray byte makes
// every value Windows-1252. The decoder may be used from any thread.
ValueDecoder ValueDecoderFor(std::string_view input);
// ValueDecoderForUTF8 makes the same choice for an input checked beforehand
// (a file read in pieces): `all_utf8` tells whether the whole of it is valid
// UTF-8.
ValueDecoder ValueDecoderForUTF8(bool all_utf8);

}  // namespace karvex::adif
