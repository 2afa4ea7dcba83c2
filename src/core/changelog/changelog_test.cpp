/*
 * Checks decoding and selection on small logs written here, then the log built into the program.
 * The selection cases all run as version 0.22.6 and vary the version last seen and whether the log
 * has an entry for the running version.
 */
#include "core/changelog/changelog.h"

#include <gtest/gtest.h>

namespace karvex::changelog {
namespace {

// Two entries are there to be filtered out: 0.23.0 is above the running version and the second has
// no version.
const char* kLog = R"([
  {"version":"0.23.0","date":"","en":["future"],"fr":["futur"]},
  {"version":"","date":"","en":["no version"],"fr":[]},
  {"version":"0.22.6","date":"","en":["this one"],"fr":["celle-ci"]},
  {"version":"0.22.5","date":"","en":["five"],"fr":["cinq"]},
  {"version":"0.22.4","date":"2026-07-28","en":["four"],"fr":["quatre"]}
])";

std::vector<std::string> Versions(const std::vector<Entry>& entries) {
  std::vector<std::string> v;
  for (const auto& e : entries) v.push_back(e.version);
  return v;
}

TEST(Changelog, WhatIsShownAndWhatIsNew) {
  Decoded d = Decode(kLog);
  ASSERT_FALSE(d.error) << *d.error;
  // Decode keeps the entry without a version; it is Visible and WhatsNew that drop it.
  ASSERT_EQ(d.entries.size(), 5u);
  EXPECT_EQ(d.entries[4].date, "2026-07-28");
  EXPECT_EQ(d.entries[4].fr, std::vector<std::string>{"quatre"});

  EXPECT_EQ(Versions(Visible(d.entries, "0.22.6")), (std::vector<std::string>{"0.22.6", "0.22.5", "0.22.4"}));

  // The running version's own entry is left out of the log here, as shipped.
  std::vector<Entry> shipped;
  for (const auto& e : d.entries) {
    if (e.version != "0.22.6") shipped.push_back(e);
  }
  struct Case {
    std::string last;
    const std::vector<Entry>* log;
    std::vector<std::string> shown;
  };
  // An empty last version asks for the running version's own entry, which shipped lacks, so
  // nothing is shown. A single blank is not empty: it takes the comparison path and ranks below
  // both remaining entries.
  for (const Case& c : std::vector<Case>{
           {"0.22.4", &shipped, {"0.22.5"}},
           {"0.22.4", &d.entries, {"0.22.6", "0.22.5"}},
           {"0.22.6", &d.entries, {}},
           {"0.23.0", &shipped, {}},
           {"", &shipped, {}},
           {"", &d.entries, {"0.22.6"}},
           {" ", &shipped, {"0.22.5", "0.22.4"}},
       }) {
    EXPECT_EQ(Versions(WhatsNew(*c.log, c.last, "0.22.6")), c.shown) << "last seen \"" << c.last << "\"";
  }
}

TEST(Changelog, DecodesWhatItCan) {
  Decoded bad = Decode("[{\"version\":");
  EXPECT_TRUE(bad.entries.empty());
  EXPECT_TRUE(bad.error);

  // Entry 0 loses its en list but keeps fr, the bare 7 is skipped, and the numeric version becomes
  // empty text, which leaves two entries and an error.
  Decoded partial = Decode(R"([{"version":"0.22.5","en":"not a list","fr":["ok"]}, 7, {"version":1,"en":["x"]}])");
  ASSERT_TRUE(partial.error);
  ASSERT_EQ(partial.entries.size(), 2u);
  EXPECT_EQ(partial.entries[0].version, "0.22.5");
  EXPECT_TRUE(partial.entries[0].en.empty());
  EXPECT_EQ(partial.entries[0].fr, std::vector<std::string>{"ok"});
  EXPECT_EQ(partial.entries[1].version, "");
}

TEST(Changelog, BuiltInLogDecodesWithBothLanguagesLineForLine) {
  Decoded d = Decode(BuiltIn());
  ASSERT_FALSE(d.error) << *d.error;
  ASSERT_FALSE(d.entries.empty());
  for (const auto& e : d.entries) {
    EXPECT_FALSE(e.version.empty());
    // A missing language decodes to an empty list without an error, so comparing the counts is
    // what reveals it.
    EXPECT_EQ(e.en.size(), e.fr.size()) << e.version;
  }
}

}  // namespace
}  // namespace karvex::changelog
