/*
 * Checks the key's form and the set's three states: absent, made but empty, and filled. Lookups go
 * through ready-made keys as well as raw call, band and mode, so both roads are held to the same
 * answer.
 */
#include "logbook/worked/worked.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace karvex::worked {
namespace {

TEST(WorkedKey, TrimsAndUpperCasesEachPart) {
  struct Case {
    std::string_view call, band, mode, want;
  };
  // Tabs and newlines are trimmed like blanks, and an empty band or mode still keeps its
  // separator.
  const Case cases[] = {
      {"dl1abc", "20m", "ssb", "DL1ABC|20M|SSB"},
      {"\t dl1abc/p ", " 20m\n", " ft8 ", "DL1ABC/P|20M|FT8"},
      {"K1ABC", "", "", "K1ABC||"},
      {"f4été", "2m", "fm", "F4éTé|2M|FM"},  // only ASCII letters change case
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.call, c.band, c.mode), c.want) << c.call;
}

TEST(CallBandModeSet, NoteAddsTheNormalisedKeyAndSkipsBlankCalls) {
  CallBandModeSet set;
  set.Note("  \t", "20m", "cw");
  EXPECT_FALSE(set.Present());  // a blank call does not make the set
  set.Note(" dl1abc ", "20m", "cw");
  EXPECT_TRUE(set.Present());
  set.Note("", "40m", "ssb");
  EXPECT_EQ(set.Size(), 1u);
  EXPECT_TRUE(set.Contains("DL1ABC|20M|CW"));
  EXPECT_TRUE(set.Worked("DL1ABC", "20M", "CW"));
  EXPECT_FALSE(set.Worked("DL1ABC", "20m", "SSB"));
  EXPECT_FALSE(set.Contains("|20M|CW"));
}

TEST(CallBandModeSet, ReplaceDropsWhatWasNotedBefore) {
  CallBandModeSet set;
  EXPECT_FALSE(set.Present());
  EXPECT_FALSE(set.Contains("DL1ABC|20M|CW"));
  set.Replace({});
  EXPECT_TRUE(set.Present());  // built, if empty
  // Goes into the empty set made above, so that the next Replace has a key to drop.
  set.Note("DL1ABC", "20m", "CW");
  set.Replace({"K1ABC|40M|SSB", "K1ABC|20M|FT8"});
  EXPECT_FALSE(set.Worked("DL1ABC", "20m", "CW"));
  EXPECT_TRUE(set.Worked("k1abc", "40m", "ssb"));
  EXPECT_EQ(set.Size(), 2u);
  // Noting after a Replace extends the new set: two keys become three.
  set.Note("DL1ABC", "20m", "CW");
  EXPECT_EQ(set.Size(), 3u);
}

TEST(CallBandModeSet, NotesFromManyThreadsAllArrive) {
  CallBandModeSet set;
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&set, t] {
      for (int i = 0; i < 500; ++i) {
        // The thread number in the call and the counter in the band make all 4000 keys distinct,
        // so a lost insert would lower the size.
        set.Note("CALL" + std::to_string(t), std::to_string(i) + "m", "CW");
        (void)set.Contains("CALL0|1M|CW");
      }
    });
  }
  // Destroying a jthread joins it, so the size is read after the last Note.
  writers.clear();
  EXPECT_EQ(set.Size(), 8u * 500u);
}

}  // namespace
}  // namespace karvex::worked
