/*
 * Runs the CSV reader over small texts and compares the records and the number of malformed
 * reports. ReadAll collects what both callbacks deliver into a Read. Each case is repeated with
 * several piece sizes, so a result that depends on where the input was cut fails. A second test
 * checks the line number in a report.
 */
#include "awards/refs/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::awardref {
namespace {

using Records = std::vector<std::vector<std::string>>;

struct Read {
  Records records;
  std::vector<std::string> malformed;
};

// Feeds the text in pieces of `piece` bytes, so every state is also crossed
// at a chunk border.
Read ReadAll(std::string_view text, std::size_t piece) {
  Read out;
  // Copies the fields, because the reader clears and refills the same vector for the next record.
  CsvReader r([&](std::vector<std::string>& f) { out.records.push_back(f); },
              [&](const std::string& why) { out.malformed.push_back(why); });
  // substr shortens the last piece to what is left, so a piece size larger than the text is fine.
  for (std::size_t i = 0; i < text.size(); i += piece) r.Feed(text.substr(i, piece));
  r.Finish();
  return out;
}

TEST(CsvReader, RecordsAcrossEveryChunkSize) {
  struct Case {
    std::string name, text;
    Records want;
    // Left at 0 by the cases that expect no report.
    std::size_t malformed = 0;
  };
  const std::vector<Case> cases = {
      {"plain lines, LF and CRLF", "a,b\r\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"last line without a break", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"empty lines are no records", "\n\r\na\n\n\nb\n", {{"a"}, {"b"}}},
      {"empty fields kept", ",a,\n", {{"", "a", ""}}},
      {"quoted comma, break and doubled quote", "\"x, y\",\"two\r\nlines\",\"say \"\"hi\"\"\"\n",
       {{"x, y", "two\nlines", "say \"hi\""}}},
      {"ragged records", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
      {"quote inside an unquoted field drops that record", "a,b\"c\nd\n", {{"d"}}, 1},
      {"text after a closing quote drops that record", "\"a\"b,c\nd\n", {{"d"}}, 1},
      {"unclosed quote at the end", "a\n\"open,\nstill", {{"a"}}, 1},
      {"blanks are kept for the caller to trim", " a , b \n", {{" a ", " b "}}},
      {"non-UTF-8 bytes pass through", "\xff\xfe,\x80\n", {{"\xff\xfe", "\x80"}}},
      {"lone CR inside a field", "a\rb\n", {{"a\rb"}}},
  };
  for (const auto& c : cases) {
    // Size 1 splits every CR LF and every doubled quote between two calls; 4096 passes each of
    // these texts whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
      auto got = ReadAll(c.text, piece);
      EXPECT_EQ(got.records, c.want) << c.name << " / piece " << piece;
      EXPECT_EQ(got.malformed.size(), c.malformed) << c.name << " / piece " << piece;
    }
  }
}

TEST(CsvReader, MalformedRecordNamesItsLine) {
  auto got = ReadAll("h\n\"multi\nline\"\nbad\"quote\n", 7);
  ASSERT_EQ(got.malformed.size(), 1u);
  EXPECT_EQ(got.malformed[0], "record on line 4: quote in an unquoted field");
}

}  // namespace
}  // namespace karvex::awardref
