/*
 * Exercises sealing, key handling and folder choice against real key files in temporary folders
 * and real environment variables. A second Sealer on the same folder stands in for a second
 * process, because the key is cached inside the object and only a new one reads the file again.
 * Refusals are told apart by their message text, so rewording an error in the implementation can
 * break these tests.
 */
#include "core/userkey/sealed.h"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::sealed {
namespace {

using karvex::testing::EnvScope;
using karvex::testing::ModeOf;
using karvex::testing::TempDir;
namespace fs = std::filesystem;

TEST(Sealer, SealsUnderANewPrivateKeyAndOpensAgain) {
  TempDir tmp;
  const fs::path dir = tmp / "config" / "karvex";  // neither folder exists yet
  Sealer sealer(dir);
  auto a = sealer.Seal("s3cret pässword");
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_TRUE(a->starts_with("sealed:v1:")) << *a;
  EXPECT_EQ(a->find("s3cret"), std::string::npos);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir / "sealing.key"), 0600u);
  EXPECT_EQ(fs::file_size(dir / "sealing.key"), 32u);

  auto b = sealer.Seal("s3cret pässword");
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);  // a fresh nonce each time

  // Another process (another Sealer) finds the same key in the file.
  Sealer later(dir);
  auto opened = later.Open(*a);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "s3cret pässword");

  // Nothing to hide in an empty value.
  EXPECT_EQ(sealer.Seal("").value(), "");
}

TEST(Sealer, ClearTextFromOlderFilesComesBackUnchanged) {
  TempDir tmp;
  Sealer sealer(tmp / "karvex");
  // The last two resemble sealed values but do not start with the exact prefix, so Open returns
  // them before decoding anything or asking for a key.
  for (std::string old : {"hunter2", "", "enc:v1:AAAA", "sealed:v0:xyz"}) {
    auto got = sealer.Open(old);
    ASSERT_TRUE(got) << old;
    EXPECT_EQ(*got, old);
  }
  // Reading needs no key: none was made.
  EXPECT_FALSE(fs::exists(tmp / "karvex"));
}

TEST(Sealer, EachPrefixIsItsOwnKindOfSecret) {
  TempDir tmp;
  Sealer sealer(tmp.path());
  auto other = sealer.Seal("api-key", "other:v1:");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->starts_with("other:v1:"));
  EXPECT_EQ(sealer.Open(*other, "other:v1:").value(), "api-key");
  // Under the password prefix it is not a sealed password at all.
  EXPECT_EQ(sealer.Open(*other).value(), *other);
  // Relabelled, it does not open: the prefix is part of what was sealed.
  std::string relabelled = "sealed:v1:" + other->substr(std::string("other:v1:").size());
  auto r = sealer.Open(relabelled);
  ASSERT_FALSE(r);
  // The body still decodes and the key is the right one, so the failure must come from the tag
  // check, not from the damage check.
  EXPECT_EQ(r.error().text, "sealed: the sealed value does not open with this user's key");
}

TEST(Sealer, DamagedTextOrAnotherKeyGivesAnErrorNotGarbage) {
  TempDir tmp;
  Sealer sealer(tmp / "mine");
  auto sealed = sealer.Seal("password");
  ASSERT_TRUE(sealed);
  const std::string body = sealed->substr(10);
  std::string flipped = *sealed;
  // Position 20 is the eleventh character after the 10-character prefix and falls within the
  // nonce. Swapping letter for letter keeps the Base64 valid, so the text gets as far as the
  // cipher and fails on the tag.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';

  Sealer stranger(tmp / "theirs");
  ASSERT_TRUE(stranger.Seal("x"));  // has a key of its own

  struct Case {
    std::string what;
    Sealer* s;
    std::string text;
    std::string error;
  };
  const std::string damaged = "sealed: the sealed value is damaged";
  const std::string wrong = "sealed: the sealed value does not open with this user's key";
  // The sealed "password" is 12 + 8 + 16 = 36 bytes, or 48 characters. Cutting to 16 leaves 12
  // bytes, under the minimum of 28; dropping one character leaves 47, not a multiple of 4; the @
  // signs keep the length but are outside the alphabet.
  const Case cases[] = {
      {"flipped byte", &sealer, flipped, wrong},
      {"cut short", &sealer, "sealed:v1:" + body.substr(0, 16), damaged},
      {"not base64", &sealer, "sealed:v1:@@@@" + body.substr(4), damaged},
      {"bad length", &sealer, "sealed:v1:" + body.substr(1), damaged},
      {"empty body", &sealer, "sealed:v1:", damaged},
      {"another user's key", &stranger, *sealed, wrong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.s->Open(c.text);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().text, c.error);
  }

  // A sealed value with no key file at all.
  Sealer keyless(tmp / "none");
  auto r = keyless.Open(*sealed);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("cannot open"), std::string::npos) << r.error().text;
}

TEST(Sealer, RefusesAKeyFileOthersCanReachOrThatIsDamaged) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& dir)> spoil;
    std::string error_part;
  };
  const Case cases[] = {
      {"readable by others", [](const fs::path& d) { fs::permissions(d / "sealing.key", fs::perms(0644)); },
       "may be read by other users (mode 644)"},
      {"too short",
       [](const fs::path& d) {
         fs::resize_file(d / "sealing.key", 16);
       },
       "is damaged"},
      {"a link",
       [](const fs::path& d) {
         // The link leads to an intact key with its mode unchanged, so only the refusal to follow
         // links can make Open fail in this case.
         fs::rename(d / "sealing.key", d / "real.key");
         fs::create_symlink(d / "real.key", d / "sealing.key");
       },
       "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string sealed;
    {
      Sealer first(tmp.path());
      auto s = first.Seal("pw");
      ASSERT_TRUE(s);
      sealed = *s;
    }
    c.spoil(tmp.path());
    // A Sealer that had already loaded the key would not notice the change, so a new one must read
    // the file.
    Sealer again(tmp.path());
    auto r = again.Open(sealed);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << r.error().text;
    EXPECT_FALSE(again.Seal("pw2"));  // and no new key is made over it
  }
}

TEST(Sealer, ProcessesMakingTheKeyAtOnceAgreeOnIt) {
  TempDir tmp;
  const fs::path dir = tmp / "karvex";
  std::vector<std::string> sealed(8);
  {
    // The threads are joined when this vector is destroyed at the end of the block, so all results
    // are written before the reader starts.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      threads.emplace_back([&, i] {
        Sealer own(dir);  // as if each were another process
        auto s = own.Seal("value " + std::to_string(i));
        // A failure is stored as text without the prefix; Open hands it back unchanged and the
        // comparison below prints it.
        sealed[i] = s ? *s : "failed: " + s.error().text;
      });
    }
  }
  Sealer reader(dir);
  // One key has to open all eight values; a thread that had sealed under a key that lost the race
  // would fail here.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto r = reader.Open(sealed[i]);
    ASSERT_TRUE(r) << sealed[i] << " " << r.error().text;
    EXPECT_EQ(*r, "value " + std::to_string(i));
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(KeyDir, OverrideThenXdgThenHome) {
  struct Case {
    const char* override_dir;
    const char* xdg;
    const char* home;
    std::string want;  // "" for an error
  };
  const Case cases[] = {
      {"/tmp/kx-conf", "/x", "/h", "/tmp/kx-conf"},
      {nullptr, "/x", "/h", "/x/karvex"},
      {"", "", "/h", "/h/.config/karvex"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    EnvScope env;
    env.Set("KARVEX_CONFIG_DIR", c.override_dir);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    auto got = KeyDir();
    if (c.want.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->string(), c.want);
    }
  }
}

TEST(KeyDir, PackageFunctionsUseTheUsersFolder) {
  TempDir tmp;
  EnvScope env;
  env.Set("KARVEX_CONFIG_DIR", (tmp / "cfg").c_str());
  // Seal and Open work out the folder on each call and keep one Sealer per folder, so setting the
  // variable just before is enough, even if the functions were used earlier with another folder.
  auto s = Seal("pw");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_TRUE(fs::exists(tmp / "cfg" / "sealing.key"));
  EXPECT_EQ(Open(*s).value(), "pw");
  EXPECT_EQ(Open("clear").value(), "clear");
}

}  // namespace
}  // namespace karvex::sealed
