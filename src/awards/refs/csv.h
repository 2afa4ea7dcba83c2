// A push reader of comma-separated records with double-quote quoting: bytes
// go in as they arrive, records come out through a callback, so a list of
// hundreds of megabytes is never held whole.
//
// A quoted field may hold commas, line breaks and doubled quotes; a record
// ends at a line feed or a carriage return and line feed (inside quotes a
// CR LF reads as a line feed); records may have any number of fields; an
// empty line is no record. A record with a quote inside an unquoted field,
// or text after a closing quote, is malformed: it is reported once and the
// reader goes on at the next line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace karvex::awardref {

class CsvReader {
 public:
  // onRecord gets each record's fields (the vector may be moved from);
  // onMalformed the reason a record was dropped, with its line number.
  CsvReader(std::function<void(std::vector<std::string>& fields)> onRecord,
            std::function<void(const std::string& why)> onMalformed);

  void Feed(std::string_view bytes);
  // Finish ends the input: a last record without a line break is given
  // out, a quoted field still open is malformed.
  void Finish();

 private:
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, SkipLine };
  void put(char c);
  void endField();
  void endRecord();
  void malformed(const char* why);

  std::function<void(std::vector<std::string>&)> onRecord_;
  std::function<void(const std::string&)> onMalformed_;
  State state_ = State::FieldStart;
  bool pendingCR_ = false;
  bool lineHasBytes_ = false;
  std::string field_;
  std::vector<std::string> fields_;
  std::int64_t line_ = 1;        // line of the byte being read
  std::int64_t recordLine_ = 1;  // line the current record began on
};

}  // namespace karvex::awardref
