#include "cluster/nodes/line_reader.h"

#include <gtest/gtest.h>

namespace karvex::cluster {
namespace {

TEST(CleanLine, ControlCharactersAndBrokenUTF8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain\r\n", "plain"},
      {"a\tb\x01" "c\x7f" "d\r\r", "a bcd"},
      {"bell\x07 in text", "bell in text"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xe2\x82", "cut \xEF\xBF\xBD"},
      {"\x1b[1mbold", "[1mbold"},
      {"\r\n", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanLine(in), want) << in;
}

TEST(LineSplitter, LinesAcrossChunksAndTheCap) {
  LineSplitter s;
  std::vector<std::string> out;
  s.Feed("one\ntw", out);
  s.Feed("o\n\nthr", out);
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", ""}));
  EXPECT_FALSE(s.Cut());

  // An endless line is cut at the cap and handed out; the rest up to the
  // next line feed is dropped, however many chunks it spans.
  out.clear();
  s.Feed("ee\n", out);  // ends "three"
  std::string flood(kMaxLineBytes - 1, 'x');
  s.Feed(flood, out);
  EXPECT_TRUE(out.size() == 1 && out[0] == "three");
  s.Feed("yy", out);
  for (int i = 0; i < 100; ++i) s.Feed(std::string(4096, 'z'), out);
  s.Feed("zz\nnext\n", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], flood + "y");
  EXPECT_EQ(out[2], "next");
  EXPECT_TRUE(s.Cut());

  // A line of exactly the cap is whole.
  out.clear();
  LineSplitter exact;
  exact.Feed(std::string(kMaxLineBytes, 'a') + "\n", out);
  EXPECT_EQ(out, std::vector<std::string>{std::string(kMaxLineBytes, 'a')});
  EXPECT_FALSE(exact.Cut());
}

}  // namespace
}  // namespace karvex::cluster
