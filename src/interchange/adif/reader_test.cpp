#include "interchange/adif/reader.h"
#include "interchange/adif/utf8.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <spanstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace karvex::adif {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  std::vector<Fields> records;
  std::string error;  // empty when the reading succeeded
};

Fields FieldsOf(const Record& r) { return Fields(r.begin(), r.end()); }

Outcome ReadAll(std::istream& in, const ValueDecoder& decoder = {}) {
  Outcome out;
  auto collect = [&](const Record& r) -> Status {
    out.records.push_back(FieldsOf(r));
    return {};
  };
  Status s = decoder ? ParseWithDecoder(in, decoder, collect) : Parse(in, collect);
  if (!s) out.error = s.error().text;
  return out;
}

Outcome ReadText(std::string_view text) {
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  return ReadAll(in);
}

TEST(Reader, ReadsTaggedFields) {
  struct Case {
    std::string name, input;
    std::vector<Fields> want;
  } cases[] = {
      {"plain record", "<call:4>Q1AB<band:3>20m<eor>", {{{"call", "Q1AB"}, {"band", "20m"}}}},
      {"header dropped",
       "Log of Q1AB\n<adif_ver:5>3.1.7 <eoh>\n<CALL:4>Q1AB <EOR>\n",
       {{{"call", "Q1AB"}}}},
      {"no header: leading fields join the first record",
       "<ADIF_VER:5>3.1.7 <CALL:4>Q1AB <EOR><CALL:4>Q2CD <EOR>",
       {{{"adif_ver", "3.1.7"}, {"call", "Q1AB"}}, {{"call", "Q2CD"}}}},
      {"records without fields are not delivered", "<eoh><eor><eor>", {}},
      {"end tags in any case", "<a:1>1<EOR><a:1>2<eor><a:1>3<Eor:0><a:1>4<eOh><a:1>5<EoR>",
       {{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}, {{"a", "5"}}}},
      {"length covers the blank", "<CALL:5>Q1AB <EOR>", {{{"call", "Q1AB "}}}},
      {"value runs over the next tag", "<call:10>Q1AB<band:3>20m<eor>", {{{"call", "Q1AB<band:"}}}},
      {"value may hold tags and line breaks", "<comment:9>a<b>\r\nc>d<eor>",
       {{{"comment", "a<b>\r\nc>d"}}}},
      {"blanks in the tag, data type ignored", "< Call : 4 : S >Q1AB<eor>", {{{"call", "Q1AB"}}}},
      {"third colon belongs to the type", "<call:4:S:x:y>Q1AB<eor>", {{{"call", "Q1AB"}}}},
      {"line breaks inside a tag", "<call\r\n:4\n>Q1AB<eor>", {{{"call", "Q1AB"}}}},
      {"plus sign in the length", "<call:+4>Q1AB<eor>", {{{"call", "Q1AB"}}}},
      {"length not a number, negative, zero or missing reads no value",
       "<call:x>Q1AB<call:-3>Q1AB<call:0>Q1AB<call>Q1AB<band:3>20m<eor>", {{{"band", "20m"}}}},
      {"a length that overflows reads no value",
       "<call:99999999999999999999>Q1AB<call:20000000000000000000>Q1AB<band:3>20m<eor>",
       {{{"band", "20m"}}}},
      {"empty name: value consumed, not entered", "<:3>abc<band:3>20m<eor>", {{{"band", "20m"}}}},
      {"later field of the same name wins", "<call:4>Q1AB<band:3>20m<CALL:4>Q2CD<eor>",
       {{{"call", "Q2CD"}, {"band", "20m"}}}},
      {"unclosed record dropped", "<call:4>Q1AB<eor><call:4>Q2CD", {{{"call", "Q1AB"}}}},
      {"tag without its closing bracket dropped", "<call:4>Q1AB<eor><call:4", {{{"call", "Q1AB"}}}},
      {"values keep their blanks", "<name:6> Anna <eor>", {{{"name", " Anna "}}}},
      {"bytes count, UTF-8 cut stays where valid", "<QTH:4>Köln<eor>", {{{"qth", "Köl"}}}},
      {"cut inside a character extends to it", "<NAME:4>Café<EOR>", {{{"name", "Café"}}}},
      // A value still not UTF-8 after the extension is read as Windows-1252:
      // every value given is valid UTF-8.
      {"extension stops before a tag", "<NAME:3>Ca\xC3<EOR>", {{{"name", "Ca\xC3\x83"}}}},
      {"extension to the character count", "<NAME:3>\xC3\xA9\xC3\xA9\xC3\xA9xyz<eor>",
       {{{"name", "ééé"}}}},
      {"malformed byte: extension capped at 9N+8 bytes",
       "<n:1>\xFF" + std::string(40, 'z') + "<eor>", {{{"n", "\xC3\xBF" + std::string(16, 'z')}}}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    Outcome got = ReadText(c.input);
    EXPECT_EQ(got.error, "") << c.name;
    EXPECT_EQ(got.records, c.want) << c.name;
  }
}

// A stray "<" in free text opens a tag that runs to the next ">": here the
// tag " text <call:4" names a field "text <call". The damage stays local: the
// fields and records after it read normally.
TEST(Reader, StrayBracketDamagesOnlyTheTagItOpens) {
  Outcome got = ReadText("free < text <call:4>Q1AB<band:3>20m<eor><x <call:4>Q2CD<eor>");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, (std::vector<Fields>{{{"text <call", "Q1AB"}, {"band", "20m"}},
                                              {{"x <call", "Q2CD"}}}));
}

TEST(Reader, DamagedInputGivesEarlierRecordsAndAnError) {
  struct Case {
    std::string name, input;
    std::vector<Fields> want;
    std::string error;
  } cases[] = {
      {"length past the end", "<call:4>Q1AB<eor><call:8>Q1AB", {{{"call", "Q1AB"}}},
       "read field call: unexpected EOF"},
      {"input ends right after the tag", "<call:4>Q1AB<eor><CALL:4>", {{{"call", "Q1AB"}}},
       "read field call: EOF"},
      {"huge length is not allocated up front", "<call:4>Q1AB<eor><notes:9000000000000000000>x",
       {{{"call", "Q1AB"}}}, "read field notes: unexpected EOF"},
  };
  for (const auto& c : cases) {
    Outcome got = ReadText(c.input);
    EXPECT_EQ(got.records, c.want) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

TEST(Reader, RecordFunctionErrorStopsReading) {
  std::string text = "<a:1>1<eor><a:1>2<eor><a:1>3<eor><a:1>4<eor>";
  std::istringstream in(text);
  int seen = 0;
  Status s = Parse(in, [&](const Record&) -> Status {
    if (++seen == 3) return Fail("stop here");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "stop here");
  EXPECT_EQ(seen, 3);
}

// Text already in memory is read in place, from where the stream stands, and
// the stream is left after the last byte read.
TEST(Reader, InMemoryStreamPosition) {
  std::string_view text = "skip this<a:1>1<eor><a:1>2<eor><a:1>3<eor>";
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  in.seekg(9);  // "<a:1>1<eor>" onwards
  std::vector<std::string> seen;
  Status s = Parse(in, [&](const Record& r) -> Status {
    seen.emplace_back(r.Get("a"));
    return seen.size() == 2 ? Fail("enough") : Status{};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), text.find("<a:1>3"));

  // The rest reads on from there.
  s = Parse(in, [&](const Record& r) -> Status {
    seen.emplace_back(r.Get("a"));
    return {};
  });
  EXPECT_TRUE(s);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
}

// A stream buffer that hands out its text, then fails like a broken disk.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string text_;
};

// The same in a text long enough to be read in runs of plain fields: the
// stream stops just after the end tag of the record whose function said
// stop, and the rest reads on from there.
TEST(Reader, InMemoryStreamPositionInALongText) {
  std::string text;
  std::vector<std::size_t> ends;  // just after each "<eor>"
  for (int i = 0; i < 50; ++i) {
    text += fmt::format("<CALL:6>Q1AB{:02} <band:3>20m <Name:20>{:<20}<eor>\n", i, "Anna Maria");
    ends.push_back(text.size() - 1);
  }
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  std::vector<std::string> seen;
  Status s = Parse(in, [&](const Record& r) -> Status {
    seen.emplace_back(r.Get("call"));
    return seen.size() == 10 ? Fail("enough") : Status{};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "enough");
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), ends[9]);

  s = Parse(in, [&](const Record& r) -> Status {
    seen.emplace_back(fmt::format("{}/{}/{}", r.Get("call"), r.Get("band"), r.Get("name")));
    return {};
  });
  EXPECT_TRUE(s);
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen[9], "Q1AB09");
  EXPECT_EQ(seen[10], "Q1AB10/20m/Anna Maria          ");
  EXPECT_EQ(seen[49], "Q1AB49/20m/Anna Maria          ");
}

TEST(Reader, StreamFailureIsReported) {
  struct Case {
    std::string name, input, error;
  } cases[] = {
      {"between fields", "<a:1>1<eor> ", "read failed"},
      {"inside a tag", "<a:1>1<eor><call:", "unterminated tag: read failed"},
      {"inside a value", "<a:1>1<eor><call:8>Q1", "read field call: read failed"},
  };
  for (const auto& c : cases) {
    FailingBuf buf(c.input);
    std::istream in(&buf);
    Outcome got = ReadAll(in);
    EXPECT_EQ(got.records, (std::vector<Fields>{{{"a", "1"}}})) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

// Tags and values straddling the reader's 64 KiB buffer loads.
TEST(Reader, FieldsAcrossBufferLoads) {
  std::string text = "header text<eoh>\n";
  std::vector<Fields> want;
  for (int i = 0; i < 3000; ++i) {
    std::string call = fmt::format("Q{}", i);
    std::string notes(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    text += "<CALL:" + std::to_string(call.size()) + ">" + call;
    text += "<Notes:" + std::to_string(notes.size()) + ">" + notes;
    text += "<CoMMent:4>é1 <EOR>\r\n";
    Fields f{{"call", call}};
    if (!notes.empty()) f.emplace_back("notes", notes);
    f.emplace_back("comment", "é1 ");
    want.push_back(f);
  }
  ASSERT_GT(text.size(), 3u * 65536);
  std::istringstream in(text);
  Outcome got = ReadAll(in);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, want);
}

TEST(Reader, LongTagAcrossBufferLoads) {
  std::string text(65530, ' ');
  text += fmt::format("<{:20}call:4>Q1AB<eor>", "");
  std::istringstream in(text);
  Outcome got = ReadAll(in);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, (std::vector<Fields>{{{"call", "Q1AB"}}}));
}

TEST(Reader, DecoderChoice) {
  EXPECT_FALSE(ValueDecoderFor("<name:5>Café<eor>"));
  EXPECT_FALSE(ValueDecoderFor(""));
  EXPECT_TRUE(ValueDecoderFor("<name:4>Caf\xE9<eor>"));
  // Overlong forms and surrogates are not valid UTF-8.
  EXPECT_TRUE(ValueDecoderFor("\xC0\xAF"));
  EXPECT_TRUE(ValueDecoderFor("\xED\xA0\x80"));
}

// Short texts are checked a few bytes at a time: a stray byte is found
// wherever it stands, at every length.
TEST(Reader, UTF8CheckAtEveryLengthAndPlace) {
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      std::string text(n, 'a');
      text[at] = '\xE9';
      EXPECT_FALSE(ValidUTF8(text)) << n << " " << at;
      if (at + 1 < n) {
        text.replace(at, 2, "\xC3\xA9");
        EXPECT_TRUE(ValidUTF8(text)) << n << " " << at;
      }
    }
    EXPECT_TRUE(ValidUTF8(std::string(n, 'a'))) << n;
  }
  EXPECT_TRUE(ValidUTF8(""));
}

// A text checked in pieces gets the verdict of the whole, wherever it is cut:
// into three pieces at every pair of places, so that a character may also
// span all three.
TEST(Reader, UTF8CheckInPiecesAgreesWithTheWhole) {
  const std::string texts[] = {
      "ab \u00e9 \u20ac \U0001D11E z",  // two, three and four bytes
      "\u20ac\u20ac",
      "caf\xE9 au lait",   // a lone Windows-1252 byte
      "end \xC3",          // a character the text ends inside
      "end \xF0\x9D\x84",  // the same, three bytes of four
      "\xC0\xAF over",     // overlong form
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 beyond U+10FFFF",
      "\x80 stray continuation",
      "\xF8\x88\x80\x80\x80 five bytes",
      "\xE2\x82 cut \xE2\x82\xAC",
  };
  for (const std::string& text : texts) {
    const bool whole = ValidUTF8(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        UTF8StreamCheck check;
        check.Feed(std::string_view(text).substr(0, i));
        check.Feed(std::string_view(text).substr(i, j - i));
        check.Feed(std::string_view(text).substr(j));
        EXPECT_EQ(check.Valid(), whole) << Quote(text) << " cut at " << i << " and " << j;
      }
    }
  }
}

TEST(Reader, Windows1252Input) {
  struct Case {
    std::string name, input;
    std::vector<Fields> want;
  } cases[] = {
      {"accented letter", "<NAME:4>Caf\xE9<EOR>", {{{"name", "Café"}}}},
      {"euro sign and quotes", "<QTH:3>\x80\x93\x94<EOR>", {{{"qth", "€“”"}}}},
      // One stray byte makes the whole input Windows-1252, so the UTF-8 "ö"
      // elsewhere turns into two characters.
      {"stray byte elsewhere", "<QTH:5>K\xC3\xB6ln<NAME:1>\xE9<EOR>",
       {{{"qth", "KÃ¶ln"}, {"name", "é"}}}},
      // 0x81 has no character in Windows-1252: it becomes the control
      // character U+0081, so the value is valid UTF-8 yet keeps the byte.
      {"undefined byte", "<NAME:2>a\x81<CALL:4>Q1AB<EOR>",
       {{{"name", "a\xC2\x81"}, {"call", "Q1AB"}}}},
      {"every undefined byte", "<NAME:5>\x81\x8D\x8F\x90\x9D<EOR>",
       {{{"name", "\u0081\u008D\u008F\u0090\u009D"}}}},
      // With a decoder the value is never extended.
      {"no extension", "<NAME:3>Caf\xE9<EOR>", {{{"name", "Caf"}}}},
  };
  for (const auto& c : cases) {
    ValueDecoder decoder = ValueDecoderFor(c.input);
    ASSERT_TRUE(decoder) << c.name;
    std::istringstream in(c.input);
    Outcome got = ReadAll(in, decoder);
    EXPECT_EQ(got.error, "") << c.name;
    EXPECT_EQ(got.records, c.want) << c.name;
  }
}

TEST(Record, LookupReplaceAndReuse) {
  Record r;
  EXPECT_TRUE(r.empty());
  r.Set("call", "Q1AB");
  r.Set("band", "20m");
  r.Set("call", "Q2CD");
  EXPECT_EQ(FieldsOf(r), (Fields{{"call", "Q2CD"}, {"band", "20m"}}));
  EXPECT_EQ(r.Get("mode"), "");
  EXPECT_FALSE(r.Has("BAND"));

  // A cleared record keeps nothing of what it held.
  r.clear();
  r.Set("mode", "CW");
  EXPECT_EQ(FieldsOf(r), (Fields{{"mode", "CW"}}));
  EXPECT_FALSE(r.Has("call"));

  // Values may come from the record itself.
  for (int i = 0; i < 40; ++i) r.Set(fmt::format("copy{}", i), r.Get("mode"));
  r.Set("mode", r.Get("copy39"));
  EXPECT_EQ(r.Get("copy39"), "CW");
  EXPECT_EQ(r.Get("mode"), "CW");
  r.clear();
  r.Set("mode", "CW");

  Record copy = r;
  copy.Set("band", "40m");
  EXPECT_EQ(FieldsOf(copy), (Fields{{"mode", "CW"}, {"band", "40m"}}));
  EXPECT_EQ(FieldsOf(r), (Fields{{"mode", "CW"}}));

  Record moved = std::move(copy);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the state is specified
  EXPECT_FALSE(copy.Has("mode"));
}

// Records of a file mostly repeat the names of the one before in the same
// order, which the reader takes as given until a record departs from it:
// fewer fields, a name in another place, a name twice, one more field.
TEST(Record, RecordsThatRepeatOrLeaveTheLayoutOfTheOneBefore) {
  Outcome got = ReadText(
      "<a:1>1<b:1>2<c:1>3<eor>"
      "<A:1>4<B:1>5<eor>"
      "<a:1>6<x:1>7<b:1>8<c:1>9<eor>"
      "<a:1>A<a:1>B<eor>"
      "<b:1>C<a:1>D<eor>"
      "<b:1>E<a:1>F<c:1>G<b:1>H<eor>");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, (std::vector<Fields>{{{"a", "1"}, {"b", "2"}, {"c", "3"}},
                                              {{"a", "4"}, {"b", "5"}},
                                              {{"a", "6"}, {"x", "7"}, {"b", "8"}, {"c", "9"}},
                                              {{"a", "B"}},
                                              {{"b", "C"}, {"a", "D"}},
                                              {{"b", "H"}, {"a", "F"}, {"c", "G"}}}));
  // Names of the record before that this one lacks are absent.
  std::vector<std::string> seen;
  std::string text = "<a:1>1<b:1>2<c:1>3<eor><a:1>4<b:1>5<eor><a:1>6<eor>";
  std::istringstream in(text);
  ASSERT_TRUE(Parse(in, [&](const Record& r) -> Status {
    seen.push_back(fmt::format("{}{}{}{}{}", r.size(), r.Has("a"), r.Has("b"), r.Has("c"), r.Get("c")));
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"3truetruetrue3", "2truetruefalse", "1truefalsefalse"}));
}

// Names are remembered from one record to the next: names of every size
// around the ones compared in fixed steps, met again in other places and
// beside names that differ only in their last byte; and a file of ever new
// names, which the reader forgets on the way, with the names it keeps
// seeing still found.
TEST(Record, NamesMetAgainInLaterRecords) {
  std::vector<std::string> names;
  for (std::size_t size : {1, 15, 16, 17, 30, 31, 32, 33, 40}) {
    names.push_back(std::string(size, 'n'));
    names.push_back(std::string(size - 1, 'n') + "x");
  }
  std::string text;
  std::vector<Fields> want;
  for (std::size_t shift = 0; shift < names.size(); ++shift) {
    Fields record;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i == shift) continue;  // each record leaves out another
      const std::string& name = names[(i + shift) % names.size()];
      const std::string value = fmt::format("{}.{}", shift, i);
      text += fmt::format("<{}:{}>{} ", name, value.size(), value);
      record.emplace_back(name, value);
    }
    text += "<eor>\n";
    want.push_back(record);
  }
  Outcome got = ReadText(text);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, want);

  std::string many;
  for (int i = 0; i < 10000; ++i) many += fmt::format("<call:4>Q{:03}<new_{}:1>{}<eor>", i % 1000, i, i % 10);
  int records = 0;
  std::istringstream in(many);
  ASSERT_TRUE(Parse(in, [&](const Record& r) -> Status {
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.Get("call"), fmt::format("Q{:03}", records % 1000));
    EXPECT_EQ(r.Get(fmt::format("new_{}", records)), fmt::format("{}", records % 10));
    EXPECT_FALSE(r.Has(fmt::format("new_{}", records - 1)));
    ++records;
    return {};
  }));
  EXPECT_EQ(records, 10000);
}

// Tags of unusual forms read as the plain ones do.
TEST(Reader, TagForms) {
  const std::string long_name(80, 'n');
  Outcome got = ReadText("<Call_2:4>Q1AB<" + long_name + ":1>x<BAND:3:S>20m<Mode:2:E<x>CW<eor:0><EOR>");
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.records, (std::vector<Fields>{{{"call_2", "Q1AB"}, {long_name, "x"}, {"band", "20m"}, {"mode", "CW"}}}));
}

TEST(Record, ManyFields) {
  Record r;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 500; ++i) r.Set(fmt::format("f{}", i), fmt::format("{}", i + round));
  }
  ASSERT_EQ(r.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(r.Get(fmt::format("f{}", i)), fmt::format("{}", i + 1));
  EXPECT_FALSE(r.Has("f500"));
}

}  // namespace
}  // namespace karvex::adif
