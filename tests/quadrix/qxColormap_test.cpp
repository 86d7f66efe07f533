// Colormaps: the CMP reader and writer, the grey default, the table builders
// and the current and display colormaps.
#include "quadrix/qxColormap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qxAssetFiles.h"
#include "qxTestLibrary.h"
#include "std/stdDisplay.h"

namespace {

// Loads CMP colormaps from bytes written by the asset helpers and checks the header, the palette
// and whichever tables the flags word says follow it. Malformed files must fall back to the grey
// default, while a missing file gives null. The table builders are also called directly, with k565
// as the 16-bit layout that Pack565 packs for. The current and display globals are checked as
// colormaps are made current and freed. SetUp restarts the library and nulls both globals, so no
// test starts with a pointer left by another.
const ColorFormat k565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};

// Keeps the top bits of each 8-bit channel: red's top 5 at bit 11, green's top 6 at bit 5 and
// blue's top 5 at bit 0. For example (251, 251, 251) gives 31 << 11 | 62 << 5 | 31 = 0xFFDF.
uint16_t Pack565(int r, int g, int b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

class QxColormap : public ::testing::Test {
 protected:
  void SetUp() override {
    qxTest_StartLibrary();
    qxCore_pCurrentColormap = nullptr;
    qxCore_pDisplayColormap = nullptr;
  }
  // Writes the bytes to a real file first, so the load goes through the same path handling and
  // reading as any other file.
  static qxColormap* LoadBytes(const std::string& bytes, const char* path = "test.cmp") {
    PutFile(path, bytes);
    return qxColormap_Load(path);
  }
  // The default's light table maps level * 256 + colour to colour * level >> 6. For example level
  // 40, colour 200 gives 8000 >> 6 = 125. Its memory is the 848-byte record plus 16640 bytes for
  // the light table, which is 256 more than 64 levels of 256 entries.
  static void ExpectGreyDefault(const qxColormap* c) {
    EXPECT_STREQ(c->name, "GREYRAMP.CMP");
    EXPECT_EQ(c->flags, 0u);
    EXPECT_EQ(c->headerValues[1], 1.0f);
    EXPECT_EQ(c->palette[3 * 77 + 1], 77);
    ASSERT_NE(c->lightTable, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->lightTable) % 256, 0u);
    EXPECT_EQ(c->lightTable[40 * 256 + 200], (200 * 40) >> 6);
    EXPECT_EQ(c->lightTable16, nullptr);
    EXPECT_EQ(c->translucencyTable, nullptr);
    EXPECT_EQ(c->inverseTable, nullptr);
    EXPECT_EQ(qxColormap_GetMemorySize(c), 848u + 16640u);
  }
};

TEST_F(QxColormap, FlagsZeroFileHoldsNoTables) {
  const std::string bytes = CmpBuild(0, CmpPalette());
  // A flags-zero file is the 64-byte header plus the 768-byte palette and nothing else.
  ASSERT_EQ(bytes.size(), 832u);
  qxColormap* c = LoadBytes(bytes, "dir\\cm.cmp");  // one file name on this host
  ASSERT_NE(c, nullptr);
  // Only the last component after the backslash is kept as the name.
  EXPECT_STREQ(c->name, "cm.cmp");
  EXPECT_EQ(c->headerValues[2], 2.5f);
  // Entry 0 is nudged by 8 on each channel: down from 0xF7 up, else up.
  EXPECT_EQ(c->palette[0], 8);
  EXPECT_EQ(c->palette[1], 8);
  EXPECT_EQ(c->palette[2], 242);
  // Only entry 0 is nudged: entry 100 keeps its red of 255.
  EXPECT_EQ(c->palette[3 * 100], 255);
  EXPECT_EQ(c->lightTable, nullptr);
  EXPECT_EQ(c->lightTable16, nullptr);
  EXPECT_EQ(c->translucencyTable, nullptr);
  // With no tables, the memory size is the record alone.
  EXPECT_EQ(qxColormap_GetMemorySize(c), 848u);
  qxColormap_Free(c);
}

TEST_F(QxColormap, FlagsFiveFileHoldsItsTables) {
  const std::string bytes = CmpBuild(5, CmpPalette());
  // The file holds 832 bytes of header and palette, then three 65536-byte tables: the translucency
  // table and two inverse tables.
  ASSERT_EQ(bytes.size(), 197440u);
  std::filesystem::create_directories("sub");
  qxColormap* c = LoadBytes(bytes, "sub/five.cmp");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "five.cmp");
  ASSERT_NE(c->translucencyTable, nullptr);
  // Like the grey light table, the translucency table starts on a 256-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c->translucencyTable) % 256, 0u);
  // The table is indexed as row * 256 + column, here row 0x12 and column 0x34.
  EXPECT_EQ(c->translucencyTable[0x1234], static_cast<uint8_t>(0x34 + 0x20));
  // With the 5-6-5 display the inverse table is the first of the two.
  ASSERT_NE(c->inverseTable, nullptr);
  EXPECT_EQ(c->inverseTable[0], 0x21);
  EXPECT_EQ(c->inverseTable[65535], 0x21);
  ASSERT_NE(c->lightTable16, nullptr);
  // The 16-bit ramp is not in the file. It is built on load from the palette toward black, giving
  // the same entry as the builder gives in SixteenBitLightRamp.
  EXPECT_EQ(c->lightTable16[63 * 256 + 100], Pack565(251, 251, 251));
  EXPECT_EQ(c->lightTable, nullptr);
  // Memory is the record, 65792 for the translucency table, 32768 for 64 levels of 256 16-bit ramp
  // entries, and 65536 for the one inverse table kept.
  EXPECT_EQ(qxColormap_GetMemorySize(c), 848u + 65792u + 32768u + 65536u);
  qxColormap_Free(c);
}

TEST_F(QxColormap, BadFilesGiveTheGreyDefault) {
  const std::string five = CmpBuild(5, CmpPalette());
  // Each cut ends inside a different section: 40 bytes is inside the 64-byte header, 500 is inside
  // the palette, 832 + 1000 is inside the translucency table, and one byte short ends in the
  // inverse tables.
  const std::pair<const char*, std::string> cases[] = {
      {"bad magic", CmpBuild(0, CmpPalette(), 0, "PMC ")},
      {"short header", five.substr(0, 40)},
      {"short palette", five.substr(0, 500)},
      {"short translucency table", five.substr(0, 832 + 1000)},
      {"short inverse tables", five.substr(0, five.size() - 1)},
      {"empty", ""},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    qxColormap* c = LoadBytes(bytes);
    ASSERT_NE(c, nullptr);
    ExpectGreyDefault(c);
    qxColormap_Free(c);
  }
  // A file that cannot be opened gives null rather than the default.
  EXPECT_EQ(qxColormap_Load("missing.cmp"), nullptr);
}

TEST_F(QxColormap, SixteenBitLightRamp) {
  const std::vector<uint8_t> palette = CmpPalette();
  std::vector<uint16_t> table(kColormapLightEntries);
  // With target (0, 0, 0), level 0 is black. Each level above it keeps one more 64th of the
  // colour: level 63 of a 255 channel is 255 - 255/64 = 251.02, which rounds to 251.
  ASSERT_EQ(qxColormap_Build16BitTables(table.data(), palette.data(), 0, 0, 0, &k565), 1);
  EXPECT_EQ(table[63 * 256 + 100], Pack565(251, 251, 251));
  // Level 0 is the target itself, black here.
  EXPECT_EQ(table[0 * 256 + 100], 0);
  EXPECT_EQ(table[0 * 256 + 5], Pack565(5, 5, 5));  // colours 0 to 7 keep their colour
  EXPECT_EQ(table[31 * 256 + 2], Pack565(2, 2, 2));
  // Towards a target colour: level 0 is the target; halves round away from zero.
  ASSERT_EQ(qxColormap_Build16BitTables(table.data(), palette.data(), 255, 0, 64, &k565), 1);
  EXPECT_EQ(table[0 * 256 + 100], Pack565(255, 0, 64));
  EXPECT_EQ(table[63 * 256 + 8], Pack565(12, 8, 9));  // 8 + 247/64, 8 - 8/64, 8 + 56/64
}

// A colormap read with its ramp for another layout holds the ramp the
// builder makes for that layout; a plain load builds it for the display.
TEST_F(QxColormap, RampIsBuiltForTheLayoutAskedFor) {
  // The 5-5-5 layout: all three channels keep 5 bits, red at bit 10.
  const ColorFormat k555 = {1, 16, 5, 5, 5, 10, 5, 0, 3, 3, 3, 0, 0, 0};
  PutFile("ramp.cmp", CmpBuild(QXCOLORMAP_16BIT, CmpPalette()));
  qxColormap* for555 = qxColormap_LoadWithRamp("ramp.cmp", &k555);
  qxColormap* plain = qxColormap_Load("ramp.cmp");
  ASSERT_NE(for555, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(for555->lightTable16, nullptr);
  ASSERT_NE(plain->lightTable16, nullptr);
  std::vector<uint16_t> want(kColormapLightEntries);
  // The expected ramp is built from the palette the load kept, so equality shows the loader used
  // the builder with the layout it was given.
  qxColormap_Build16BitTables(want.data(), for555->palette, 0, 0, 0, &k555);
  EXPECT_EQ(std::vector<uint16_t>(for555->lightTable16, for555->lightTable16 + want.size()), want);
  // A plain load builds for the display layout, which is 5-6-5 in the test library.
  qxColormap_Build16BitTables(want.data(), plain->palette, 0, 0, 0, &k565);
  EXPECT_EQ(std::vector<uint16_t>(plain->lightTable16, plain->lightTable16 + want.size()), want);
  qxColormap_Free(for555);
  qxColormap_Free(plain);
}

// Every entry of the ramps, for targets whose steps land on halves and
// between them, against the ramp rounded by std::lround.
TEST_F(QxColormap, SixteenBitRampsRoundAsLround) {
  std::vector<uint8_t> palette(768);
  // A synthetic palette whose values spread over 0 to 255, so the 64th steps toward each target
  // land both on halves and between them. For example entry 3 is 111 + 1 = 112.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>((i * 37 + i / 3) & 0xFF);
  const uint8_t targets[][3] = {{0, 0, 0}, {32, 96, 160}, {255, 255, 255}, {7, 200, 129}};
  std::vector<uint16_t> table(kColormapLightEntries);
  for (const auto& t : targets) {
    ASSERT_EQ(qxColormap_Build16BitTables(table.data(), palette.data(), t[0], t[1], t[2], &k565),
              1);
    // Colours 0 to 7 keep their colour on every level, so they are not compared against the ramp.
    for (int colour = 8; colour < 256; ++colour) {
      float v[3];
      for (int c = 0; c < 3; ++c) v[c] = palette[3 * colour + c];
      // The reference adds one float step of (target - colour) / 64 per level going down. Level 63
      // therefore holds one step and level 0 holds 64 steps, which is the target itself.
      for (int level = kColormapLevels - 1; level >= 0; --level) {
        int channel[3];
        for (int c = 0; c < 3; ++c) {
          v[c] += static_cast<float>(t[c] - palette[3 * colour + c]) * (1.0f / 64.0f);
          // std::lround rounds halves away from zero; the clamp keeps each channel in 0 to 255
          // before packing.
          channel[c] = std::clamp(static_cast<int>(std::lround(v[c])), 0, 255);
        }
        ASSERT_EQ(table[level * 256 + colour], Pack565(channel[0], channel[1], channel[2]))
            << "colour " << colour << " level " << level;
      }
    }
  }
}

TEST_F(QxColormap, NearestColourTables) {
  std::vector<uint8_t> palette = CmpPalette();
  std::vector<uint8_t> table(65536);
  // Entries 0 and 255 are never chosen.
  ASSERT_EQ(qxColormap_BuildInverseTable(table.data(), palette.data(), &k565), 1);
  // Black cannot map to entry 0, so the nearest entry allowed is 1.
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[Pack565(128, 128, 128)], 128);
  EXPECT_EQ(table[0xFFFF], 250);  // (248, 252, 248) weighs nearest 250
  ASSERT_EQ(qxColormap_BuildTranslucencyTable(table.data(), palette.data(), 0.5f), 1);
  // With factor 0.5, rows 200 and 40 give 120. With 0.25 they give 80, which matches 0.25 * 200 +
  // 0.75 * 40, so the factor weighs the row index.
  EXPECT_EQ(table[200 * 256 + 40], 120);
  // Blending an entry with itself gives the entry back.
  EXPECT_EQ(table[254 * 256 + 254], 254);
  ASSERT_EQ(qxColormap_BuildTranslucencyTable(table.data(), palette.data(), 0.25f), 1);
  EXPECT_EQ(table[200 * 256 + 40], 80);
  std::vector<uint8_t> fog(kColormapLightEntries);
  ASSERT_EQ(qxColormap_BuildFogRamp(fog.data(), palette.data(), 0, 0, 0), 1);
  // The top fog level keeps each colour unchanged.
  EXPECT_EQ(fog[63 * 256 + 200], 200);
  EXPECT_EQ(fog[0 * 256 + 200], 1);
  // Low colours keep their colour on every fog level, as in the 16-bit ramp.
  EXPECT_EQ(fog[10 * 256 + 3], 3);
  EXPECT_NEAR(fog[31 * 256 + 126], 62, 1);  // halfway down the ramp
}

TEST_F(QxColormap, CurrentAndDisplayColormaps) {
  qxColormap* a = LoadBytes(CmpBuild(0, CmpPalette()), "a.cmp");
  qxColormap* b = LoadBytes(CmpBuild(0, CmpPalette()), "b.cmp");
  ASSERT_TRUE(a && b);
  // Making nothing current still succeeds and leaves the display colormap unset.
  EXPECT_EQ(qxColormap_SetCurrent(nullptr), 1);
  EXPECT_EQ(qxCore_pDisplayColormap, nullptr);
  qxColormap_SetCurrent(a);
  EXPECT_EQ(qxCore_pDisplayColormap, a);  // the first one made current
  qxColormap_SetCurrent(b);
  EXPECT_EQ(qxCore_pCurrentColormap, b);
  // Later SetCurrent calls leave the display colormap as it was; only SetDisplayColormap moves it.
  EXPECT_EQ(qxCore_pDisplayColormap, a);
  qxColormap_SetDisplayColormap(b);
  EXPECT_EQ(qxCore_pDisplayColormap, b);
  // Freeing clears the pointers that name the colormap.
  qxColormap_Free(b);
  EXPECT_EQ(qxCore_pCurrentColormap, nullptr);
  EXPECT_EQ(qxCore_pDisplayColormap, nullptr);
  // Freeing a clears the current pointer when a is current, even though the display pointer was
  // already cleared.
  qxColormap_SetCurrent(a);
  qxColormap_Free(a);
  EXPECT_EQ(qxCore_pCurrentColormap, nullptr);
}

TEST_F(QxColormap, WriterKeepsTheReadersLayout) {
  qxColormap* c = LoadBytes(CmpBuild(5, CmpPalette()));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(qxColormap_Write("again.cmp", c), 1);
  const std::string written = GetFile("again.cmp");
  // The written file has the same size as the flags-five file it was read from.
  ASSERT_EQ(written.size(), 197440u);
  const std::string original = CmpBuild(5, CmpPalette());
  EXPECT_EQ(written.substr(0, 64), original.substr(0, 64));
  // The palette is compared from its second entry on, skipping entry 0, which the loader nudges.
  EXPECT_EQ(written.substr(64 + 3, 768 - 3), original.substr(64 + 3, 768 - 3));
  // The translucency table and the 5-6-5 inverse table come back as read.
  EXPECT_EQ(written.substr(832, 65536 * 2), original.substr(832, 65536 * 2));
  // The 5-5-5 table, which the colormap does not hold, is built.
  EXPECT_EQ(static_cast<uint8_t>(written[832 + 2 * 65536]), 1);
  EXPECT_EQ(static_cast<uint8_t>(written[832 + 2 * 65536 + 0x7FFF]),
            248);  // white in 5-5-5 is (248, 248, 248)
  qxColormap* back = qxColormap_Load("again.cmp");
  ASSERT_NE(back, nullptr);
  // Reading the written file back gives the same inverse table the first load held.
  EXPECT_EQ(back->inverseTable[77], c->inverseTable[77]);
  qxColormap_Free(back);
  qxColormap_Free(c);
}

}  // namespace
