/*
 * Splits a byte stream into records with a state machine that takes one byte at a time. Feed sends
 * each byte to put, which gathers the open field in field_ and the closed ones in fields_, and
 * hands the record to onRecord_ at its line end. All progress is kept in members, so a chunk may
 * end anywhere, even between CR and LF or between two doubled quotes. Finish must follow the last
 * Feed, since a last record without a line break comes out only there.
 */
#include "awards/refs/csv.h"

#include <fmt/format.h>

namespace karvex::awardref {

CsvReader::CsvReader(std::function<void(std::vector<std::string>&)> onRecord,
                     std::function<void(const std::string&)> onMalformed)
    : onRecord_(std::move(onRecord)), onMalformed_(std::move(onMalformed)) {}

void CsvReader::Feed(std::string_view bytes) {
  for (char c : bytes) put(c);
}

void CsvReader::Finish() {
  pendingCR_ = false;  // a last line ending in a lone CR ends there
  switch (state_) {
    case State::Quoted:
      malformed("quoted field not closed");
      break;
    case State::SkipLine:
      break;
    default:
      // A closing quote as the very last byte leaves QuoteInQuoted, which also lands here and ends
      // its record normally.
      if (lineHasBytes_ || !fields_.empty()) endRecord();
  }
  state_ = State::FieldStart;
  lineHasBytes_ = false;
  fields_.clear();
  field_.clear();
}

void CsvReader::endField() {
  fields_.push_back(std::move(field_));
  // A moved-from string has unspecified content, so it is cleared before the next field is
  // gathered in it.
  field_.clear();
}

void CsvReader::endRecord() {
  endField();
  onRecord_(fields_);
  fields_.clear();
}

void CsvReader::malformed(const char* why) {
  onMalformed_(fmt::format("record on line {}: {}", recordLine_, why));
  fields_.clear();
  field_.clear();
}

void CsvReader::put(char c) {
  // A CR is held back until the next byte tells what it was. Before LF it belongs to the line
  // break; otherwise, in or before a field, it is data, so "a\rb" stays one field of three bytes.
  // The current byte then goes through the switch as usual.
  if (pendingCR_) {
    pendingCR_ = false;
    if (c == '\n') {
      if (state_ == State::Quoted) {
        field_ += '\n';
        ++line_;
        return;
      }
      // CR LF outside quotes: the line ends as at a bare line feed.
    } else if (state_ == State::Quoted || state_ == State::Unquoted || state_ == State::FieldStart) {
      if (state_ == State::FieldStart) state_ = State::Unquoted;
      field_ += '\r';
      lineHasBytes_ = true;
    } else if (state_ == State::QuoteInQuoted) {
      malformed("text after a closing quote");
      state_ = State::SkipLine;
    }
  }
  // Counted before the switch, so that recordLine_ = line_ below names the next line. The CR LF
  // case above returns early and counts for itself.
  if (c == '\n') ++line_;

  switch (state_) {
    case State::SkipLine:
      if (c == '\n') {
        state_ = State::FieldStart;
        lineHasBytes_ = false;
        recordLine_ = line_;
      }
      return;
    case State::FieldStart:
    case State::Unquoted:
      if (c == '\r') {
        pendingCR_ = true;
      } else if (c == '\n') {
        if (lineHasBytes_) endRecord();
        fields_.clear();
        state_ = State::FieldStart;
        lineHasBytes_ = false;
        recordLine_ = line_;
      } else if (c == ',') {
        endField();
        state_ = State::FieldStart;
        // Marks the line as used even if nothing follows: the line "," gives two empty fields,
        // where an empty line gives no record.
        lineHasBytes_ = true;
      } else if (c == '"' && state_ == State::FieldStart) {
        state_ = State::Quoted;
        lineHasBytes_ = true;
      } else if (c == '"') {
        malformed("quote in an unquoted field");
        state_ = State::SkipLine;
      } else {
        field_ += c;
        state_ = State::Unquoted;
        lineHasBytes_ = true;
      }
      return;
    case State::Quoted:
      if (c == '"') {
        // This quote either closes the field or is the first half of a doubled one; the next byte
        // decides.
        state_ = State::QuoteInQuoted;
      } else if (c == '\r') {
        pendingCR_ = true;
      } else {
        field_ += c;
      }
      return;
    case State::QuoteInQuoted:
      if (c == '"') {
        field_ += '"';
        state_ = State::Quoted;
      } else if (c == ',') {
        endField();
        state_ = State::FieldStart;
      } else if (c == '\r') {
        pendingCR_ = true;
      } else if (c == '\n') {
        endRecord();
        state_ = State::FieldStart;
        lineHasBytes_ = false;
        recordLine_ = line_;
      } else {
        malformed("text after a closing quote");
        state_ = State::SkipLine;
      }
      return;
  }
}

}  // namespace karvex::awardref
