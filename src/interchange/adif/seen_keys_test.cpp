/*
 * Checks SeenKeys against a std::set of strings fed the same keys, so every answer and the final
 * size have a model to agree with. The first test puts one sequence of questions through cases
 * that vary the memory limit and the hash, and with them where keys are kept and how they collide.
 * The second makes the scratch file fail, by a size limit and then by a missing folder.
 */
#include "interchange/adif/seen_keys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::adif {
namespace {

using karvex::testing::TempDir;

// Hashes that make keys meet: on the table's 16 bits only, or on all 64.
std::uint64_t sameTableBits(std::string_view key) { return std::hash<std::string_view>{}(key) & 0xFFFFFFFFFFFFull; }
// With 600 keys of each kind, 1,200 keys share 16 hashes, so some hash stands for at least 75 of
// them.
std::uint64_t sixteenHashes(std::string_view key) { return std::hash<std::string_view>{}(key) % 16; }
std::uint64_t oneHash(std::string_view) { return 42; }

// Keys as an import makes them, and keys differing from them in one part.
std::string Key(int i) { return fmt::format("Q{}K|2024-03-05T14:07|20m|FT8", i); }
std::string NearKey(int i) { return fmt::format("Q{}K|2024-03-05T14:07|20m|FT4", i); }

TEST(SeenKeys, AnswersAsASetOfWholeKeysWhereverTheKeysAreKept) {
  TempDir tmp;
  struct Case {
    const char* what;
    int keys;
    std::size_t memory;
    SeenKeys::HashFn hash;
    bool spills;
  } cases[] = {
      {"all in memory", 3000, std::size_t{32} << 20, nullptr, false},
      {"in runs of the scratch file", 3000, 4096, nullptr, true},
      {"in more runs than the table can name", 1500, 200, nullptr, true},
      {"table grown from runs of megabytes", 80'000, std::size_t{4} << 20, nullptr, true},
      {"keys meeting on the table's bits", 1500, 2048, sameTableBits, true},
      {"keys meeting on the whole hash", 600, 2048, sixteenHashes, true},
      {"one hash for every key, in memory", 300, std::size_t{32} << 20, oneHash, false},
      {"one hash for every key, in runs", 300, 1024, oneHash, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeenKeys seen({tmp.path().string(), c.memory, c.hash});
    std::set<std::string> model;
    std::vector<std::string> asked;
    // New keys, each again in reverse order, then keys one part away from
    // them, then those again: each time as a set of strings would answer.
    for (int i = 0; i < c.keys; ++i) asked.push_back(Key(i));
    for (int i = c.keys - 1; i >= 0; --i) asked.push_back(Key(i));
    for (int i = 0; i < c.keys; ++i) asked.push_back(NearKey(i));
    for (int i = 0; i < c.keys; i += 7) asked.push_back(NearKey(i));
    int wrong = 0;
    for (const std::string& key : asked) {
      auto fresh = seen.Insert(key);
      ASSERT_TRUE(fresh) << fresh.error().text;
      // Both sides are true for a new key. Every mismatch is counted, but only the first five are
      // printed.
      if (*fresh != model.insert(key).second && ++wrong <= 5) ADD_FAILURE() << key << " answered " << *fresh;
    }
    EXPECT_EQ(seen.Size(), model.size());
    EXPECT_EQ(seen.Runs() > 0, c.spills) << seen.Runs();
    // A slot's tag has eight bits, so beyond 255 runs it cannot give each run its own value.
    if (c.memory == 200) {
      EXPECT_GT(seen.Runs(), 255u);
    }
  }
}

TEST(SeenKeys, AFailedRunLeavesTheKeyOutAndTheOthersKnown) {
  TempDir tmp;
  SeenKeys seen({tmp.path().string(), 2048, sixteenHashes});
  std::set<std::string> model;
  int i = 0;
  // The first run is written; the limit then stops the second.
  while (seen.Runs() == 0) {
    ASSERT_TRUE(seen.Insert(Key(i)).value_or(false));
    model.insert(Key(i++));
  }
  std::string failed;
  {
    // 3,072 bytes: the test counts on the first run fitting and the second crossing the limit. The
    // block ends the limit before the failed key is tried again.
    karvex::testing::FileSizeLimit limit(static_cast<rlim_t>(2048 * 1.5));
    for (;; ++i) {
      auto fresh = seen.Insert(Key(i));
      if (!fresh) {
        EXPECT_EQ(fresh.error().text, "write " + tmp.path().string() + ": file too large");
        failed = Key(i);
        break;
      }
      ASSERT_TRUE(*fresh);
      model.insert(Key(i));
    }
  }
  EXPECT_EQ(seen.Size(), model.size());
  // An error becomes true here, and false in the check after the loop, so that neither can pass
  // for the expected answer.
  for (const std::string& key : model) EXPECT_EQ(seen.Insert(key).value_or(true), false) << key;
  EXPECT_EQ(seen.Insert(failed).value_or(false), true);

  SeenKeys nowhere({(tmp / "no-such-folder").string(), 1024, nullptr});
  Result<bool> fresh = true;
  // The condition on fresh tests for an error, not for the bool it holds.
  for (int k = 0; fresh && k < 1000; ++k) fresh = nowhere.Insert(Key(k));
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().text, "create " + (tmp / "no-such-folder").string() + ": no such file or directory");
}

}  // namespace
}  // namespace karvex::adif
