// The built-in flags and fonts: each one is there, is what its name says,
// and the fonts open as TrueType with the letters of European callsign
// owners' names.
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qslcard/assets.h"
#include "core/resources/resources.h"

namespace karvex::qslcard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Several entities share one code, so the two checks count different things: 291, 6 and 110 all
// give "us", and 214 and 453 both give "fr", yet each code counts once in FlagCodes.
TEST(Flags, TableMapsEntitiesToCodes) {
  struct Case {
    int dxcc;
    const char* want;
  } cases[] = {
      {223, "gb-eng"}, {279, "gb-sct"}, {294, "gb-wls"}, {265, "gb-nir"}, {291, "us"}, {6, "us"},  {110, "us"},
      {214, "fr"},     {453, "fr"},     {225, "it"},     {40, "gr"},      {126, "ru"}, {522, "xk"}, {230, "de"},
      {0, ""},         {999, ""},       {-1, ""},        {2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagISO(c.dxcc), c.want) << c.dxcc;
  // Pins the number of distinct codes: an entity added with a new code changes it, one added with
  // a code already in use does not.
  EXPECT_EQ(FlagCodes().size(), 199u);
}

// Works by elimination: `built` starts with the names of the resources listed under the flag
// folder, each code strikes out its own image, and whatever is left has no entity.
TEST(Flags, EveryCodeHasItsImageAndNothingElseIsBuiltIn) {
  std::set<std::string> built;
  for (auto name : resources::List("assets/flags/")) built.insert(std::string(name));
  // The licence lies in the same folder but belongs to no code, so it has to go before the final
  // emptiness check.
  EXPECT_TRUE(built.erase("assets/flags/LICENSE"));
  EXPECT_THAT(std::string(resources::Find("assets/flags/LICENSE").value_or("")), HasSubstr("MIT"));
  for (const auto& code : FlagCodes()) {
    auto svg = FlagSVG(code);
    ASSERT_TRUE(svg) << code << ": " << svg.error().text;
    EXPECT_THAT(std::string(*svg), HasSubstr("viewBox=\"0 0 640 480\"")) << code;
    // erase gives 0 when the name is absent, so this also fails if FlagCodes lists the same code
    // twice.
    EXPECT_TRUE(built.erase("assets/flags/" + code + ".svg")) << code;
  }
  // The message is built only when the check fails, so begin() is never dereferenced on an empty
  // set.
  EXPECT_TRUE(built.empty()) << "an image no entity uses: " << *built.begin();
}

TEST(Flags, CodesAreTakenLetterForLetter) {
  auto fr = FlagSVG("fr");
  ASSERT_TRUE(fr) << fr.error().text;
  EXPECT_THAT(std::string(*fr), HasSubstr("#000091")) << "the French blue";
  // Wrong case, an unknown code, nothing at all, a path and a real resource that is no image must
  // all be refused, with the code repeated unchanged: "FR" gives a text starting "flag FR: ".
  for (const char* bad : {"FR", "zz", "", "../flags/fr", "LICENSE"}) {
    auto r = FlagSVG(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text, StartsWith(std::string("flag ") + bad + ": "));
  }
}

// Ties the library to the scope, so a failed ASSERT, which returns from the test at once, still
// releases it along with faces left open.
struct FreeType {
  FT_Library lib = nullptr;
  FreeType() { EXPECT_EQ(FT_Init_FreeType(&lib), 0); }
  ~FreeType() { FT_Done_FreeType(lib); }
};

TEST(Fonts, TheEightOpenWithTheirFamiliesAndLatinExtended) {
  // With no folder to search, the optional system font cannot join, so the count below holds on
  // any machine.
  auto fonts = Fonts({});
  ASSERT_TRUE(fonts) << fonts.error().text;
  struct Want {
    const char* family;
    const char* kind;
    bool variable;
  } want[] = {
      {"Archivo Black", "display", false}, {"Lilita One", "display", false}, {"Baloo 2", "display", true},
      {"Oswald", "display", true},         {"Alfa Slab One", "display", false}, {"Rye", "display", false},
      {"Great Vibes", "script", false},    {"Allura", "script", false},
  };
  // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(fonts->size(), std::size(want));
  FreeType ft;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Font& f = (*fonts)[i];
    EXPECT_EQ(f.family, want[i].family);
    EXPECT_EQ(f.kind, want[i].kind);
    EXPECT_EQ(f.variable, want[i].variable);
    FT_Face face = nullptr;
    // FreeType reads from the caller's memory without copying it, so `fonts` must outlive every
    // face opened here.
    ASSERT_EQ(FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(f.bytes.data()),
                                 static_cast<FT_Long>(f.bytes.size()), 0, &face),
              0)
        << f.family;
    EXPECT_STREQ(face->family_name, want[i].family);
    EXPECT_TRUE(FT_IS_SFNT(face)) << f.family;
    // Latin (A, ü) and Latin Extended (Ł, Œ) from the two merged sets; the
    // two letters of Latin Extended that every one of the eight typefaces
    // draws (Lilita One and Rye draw few others).
    for (FT_ULong cp : {0x41UL, 0xFCUL, 0x141UL, 0x152UL}) {
      // Index 0 is the missing glyph, which is how FreeType reports a character the font does not
      // map.
      EXPECT_NE(FT_Get_Char_Index(face, cp), 0u) << f.family << " lacks U+" << std::hex << cp;
    }
    // The merged letters carry outlines and advances of their own.
    ASSERT_EQ(FT_Load_Char(face, 0x141, FT_LOAD_NO_SCALE), 0) << f.family;
    // A mapped character could still be an empty glyph, so points and advance are checked too.
    // NO_SCALE gives them in font units, and no pixel size has to be set first.
    EXPECT_GT(face->glyph->outline.n_points, 0) << f.family;
    EXPECT_GT(face->glyph->advance.x, 0) << f.family;
    EXPECT_EQ(FT_HAS_MULTIPLE_MASTERS(face) != 0, want[i].variable) << f.family;
    // A variable font must offer exactly one axis, weight, with a real range between its ends.
    if (want[i].variable) {
      FT_MM_Var* mm = nullptr;
      ASSERT_EQ(FT_Get_MM_Var(face, &mm), 0) << f.family;
      ASSERT_EQ(mm->num_axis, 1u) << f.family;
      EXPECT_EQ(mm->axis[0].tag, FT_MAKE_TAG('w', 'g', 'h', 't')) << f.family;
      EXPECT_LT(mm->axis[0].minimum, mm->axis[0].maximum) << f.family;
      // Set the heaviest weight: the merged letters must follow it too.
      FT_Fixed heaviest = mm->axis[0].maximum;
      // The single coordinate passed matches the one axis asserted above; the glyph is then loaded
      // again at that weight.
      EXPECT_EQ(FT_Set_Var_Design_Coordinates(face, 1, &heaviest), 0);
      EXPECT_EQ(FT_Load_Char(face, 0x141, FT_LOAD_NO_SCALE), 0) << f.family;
      // FT_Get_MM_Var allocated this description, and the caller has to give it back through the
      // same library.
      FT_Done_MM_Var(ft.lib, mm);
    }
    FT_Done_Face(face);
  }
  for (const char* licence : {"OFL-ArchivoBlack.txt", "OFL-LilitaOne.txt", "OFL-Baloo2.txt", "OFL-Oswald.txt",
                              "OFL-AlfaSlabOne.txt", "OFL-Rye.txt", "OFL-GreatVibes.txt", "OFL-Allura.txt"}) {
    auto text = resources::Find(std::string("assets/fonts/") + licence);
    ASSERT_TRUE(text) << licence;
    EXPECT_THAT(std::string(*text), HasSubstr("SIL Open Font License")) << licence;
  }
}

TEST(Fonts, CooperBlackJoinsWhenTheSystemHasIt) {
  char tmpl[] = "/tmp/karvex-fonts-XXXXXX";
  // mkdtemp fills in the X characters in place, so the template must be a writable array and not a
  // string literal.
  const fs::path root = ::mkdtemp(tmpl);
  // The font goes two levels below the folder handed to Fonts, so it is found only if subfolders
  // are searched.
  const fs::path nested = root / "truetype" / "msttcorefonts";
  fs::create_directories(nested);
  // A folder that does not exist must neither fail the call nor add a font. The second call lists
  // it first, to show that the search goes on to the next folder.
  auto eight = Fonts({root, root / "missing"});
  ASSERT_TRUE(eight) << eight.error().text;
  EXPECT_EQ(eight->size(), 8u);

  auto archivo = resources::Find("assets/fonts/ArchivoBlack-Regular.ttf");
  ASSERT_TRUE(archivo);
  // The content is another typeface, yet "Cooper Black" is expected below: the family follows from
  // the file name, not from the font's own name table. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before Fonts looks.
  std::ofstream(nested / "COOPBL.TTF", std::ios::binary) << *archivo;
  auto nine = Fonts({root / "missing", root});
  ASSERT_TRUE(nine) << nine.error().text;
  ASSERT_EQ(nine->size(), 9u);
  EXPECT_EQ(nine->back().family, "Cooper Black");
  EXPECT_EQ(nine->back().kind, "system");
  EXPECT_FALSE(nine->back().variable);
  EXPECT_EQ(nine->back().bytes, *archivo);
  fs::remove_all(root);
}

}  // namespace
}  // namespace karvex::qslcard
