// Materials: the MAT reader and writer, the hooks, and what the render hooks hear.
#include "quadrix/qxMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kv_RenderHooks.h"
#include "qxAssetFiles.h"
#include "qxTestLibrary.h"

namespace {

// Reads MAT files built by the asset helpers and checks the material record, its cels, textures
// and mip levels, and what the registered render hooks hear. SetUp resets the hook registry and
// registers a table whose MaterialLoaded and SurfaceFreed entries record into g_announced and
// g_freed, then clears both vectors. TearDown resets the registry so later tests run with no
// hooks. Further tests check that malformed files give null, that the writer reproduces the file,
// device texture slots, and the loader and unloader hooks that replace loading and freeing.
struct Announced {
  void* texture;
  std::string name;
  int cel;
};
std::vector<Announced> g_announced;
std::vector<void*> g_freed;

// Copies the name into a std::string, so the record does not depend on how long the caller's
// buffer lives.
void RecordLoaded(void* texture, const char* name, int cel) {
  g_announced.push_back({texture, name, cel});
}
int RecordFreed(void* pixels) {
  g_freed.push_back(pixels);
  return 1;
}

class QxMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    qxTest_StartLibrary();
    // Resets before registering so only this fixture's table is registered; the vectors are
    // cleared afterwards.
    kv_RenderHooks_ResetForTest();
    table_.MaterialLoaded = RecordLoaded;
    table_.SurfaceFreed = RecordFreed;
    kv_RenderHooks_Register(&table_);
    g_announced.clear();
    g_freed.clear();
  }
  void TearDown() override { kv_RenderHooks_ResetForTest(); }

  static qxMaterial* LoadBytes(const std::string& bytes, const char* path = "test.mat") {
    PutFile(path, bytes);
    return qxMaterial_Load(path, 0, 0);
  }

  // Value-initialised, so every hook the fixture does not set stays null.
  RenderHookTable table_{};
};

TEST_F(QxMaterial, TwoLevelMaterialLoads) {
  std::filesystem::create_directories("sub/dir");
  qxMaterial* m = LoadBytes(MatBuild(MatTwoLevel()), "sub/dir/wall.mat");
  ASSERT_NE(m, nullptr);
  // Only the last path component is kept as the name.
  EXPECT_STREQ(m->name, "wall.mat");
  EXPECT_EQ(m->flags, 2u);
  EXPECT_EQ(m->useCount, 0);
  EXPECT_EQ(m->format.bitsPerPixel, 16);
  EXPECT_EQ(m->format.greenBits, 6);
  ASSERT_EQ(m->celCount, 2u);
  EXPECT_EQ(m->currentCel, 0);
  ASSERT_EQ(m->textureCount, 1u);
  const qxMaterialTexture& t = m->textures[0];
  // Cel 0 points into the material's own textures array; cel 1 is untextured and carries a colour
  // index instead.
  EXPECT_EQ(m->cels[0]->texture, &t);
  EXPECT_EQ(m->cels[0]->textureValue, 77);
  EXPECT_EQ(m->cels[0]->values[2], 0.75f);
  EXPECT_EQ(m->cels[1]->texture, nullptr);
  EXPECT_EQ(m->cels[1]->colour, 12);
  // Width 8 gives log2 3 and mask 7; height 4 gives mask 3, and level 1 halves to 4 by 2.
  EXPECT_EQ(t.log2Width, 3);
  EXPECT_EQ(t.widthMask, 7);
  EXPECT_EQ(t.heightMask, 3);
  EXPECT_EQ(t.value, 5);
  ASSERT_EQ(t.mipCount, 2u);
  ASSERT_NE(t.mipLevels[1], nullptr);
  // Slots past mipCount are left null.
  EXPECT_EQ(t.mipLevels[2], nullptr);
  EXPECT_EQ(t.mipLevels[1]->format.width, 4);
  EXPECT_EQ(t.mipLevels[1]->format.height, 2);
  EXPECT_EQ(t.mipLevels[1]->colorKey, 0xF81Fu);  // colour-keyed
  const auto* pixels = static_cast<const uint8_t*>(t.mipLevels[1]->pixels);
  // Level 1 is 4 by 2 pixels of 16 bits, so 16 bytes.
  for (size_t i = 0; i < 16; ++i) ASSERT_EQ(pixels[i], MatPixel(0, 1, i)) << i;

  // The hardware renderer hears of the texture by its level-0 pixels, the
  // path as given and the cel that shows it.
  ASSERT_EQ(g_announced.size(), 1u);
  EXPECT_EQ(g_announced[0].texture, t.mipLevels[0]->pixels);
  EXPECT_EQ(g_announced[0].name, "sub/dir/wall.mat");
  EXPECT_EQ(g_announced[0].cel, 0);

  // Kept before freeing, since m cannot be read afterwards.
  void* level0 = t.mipLevels[0]->pixels;
  qxMaterial_Free(m);
  // Both levels and the record itself are announced as gone.
  EXPECT_EQ(std::count(g_freed.begin(), g_freed.end(), level0), 1);
  // Three freed surfaces: the two mip levels and, last, the record itself.
  EXPECT_EQ(g_freed.size(), 3u);
  EXPECT_EQ(g_freed.back(), static_cast<void*>(m));
}

TEST_F(QxMaterial, LevelsHalveAndThePaletteIsSkipped) {
  Mat m;
  // Bit 0 of the flags marks a palette, which the loader reads past.
  m.flags = 3;  // palette present
  m.cels = {{8, 0, 0, 0}};
  m.textures = {{64, 32, 0, 0, 0, 3}, {4, 4, 0, 0, 0, 1}};  // the second no cel shows
  qxMaterial* mat = LoadBytes(MatBuild(m));
  ASSERT_NE(mat, nullptr);
  const qxMaterialTexture& t = mat->textures[0];
  // Each level halves both sides: 64 by 32, 32 by 16 and 16 by 8.
  const int sizes[3][2] = {{64, 32}, {32, 16}, {16, 8}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t.mipLevels[k]->format.width, sizes[k][0]);
    EXPECT_EQ(t.mipLevels[k]->format.height, sizes[k][1]);
    // The pixel blocks come in level order.
    EXPECT_EQ(static_cast<const uint8_t*>(t.mipLevels[k]->pixels)[3], MatPixel(0, k, 3));
  }
  ASSERT_EQ(g_announced.size(), 2u);
  // The texture no cel shows is still announced, with cel -1.
  EXPECT_EQ(g_announced[1].cel, -1);
  qxMaterial_Free(mat);
}

struct BadCase {
  const char* label;
  Mat mat;
  // The number of bytes removed from the end of the built file.
  size_t cut;  // bytes cut off the end
};

TEST_F(QxMaterial, BadFilesAreRefused) {
  std::vector<BadCase> cases;
  // Each case starts from the two-level material and applies one change, so only that change makes
  // it bad.
  auto add = [&](const char* label, auto change, size_t cut = 0) {
    Mat m = MatTwoLevel();
    change(m);
    cases.push_back({label, m, cut});
  };
  add("version 49", [](Mat& m) { m.version = 49; });
  add("17 cels", [](Mat& m) { m.cels.assign(17, MatCel{}); });
  add("cel count beyond the cels", [](Mat& m) { m.celCountOverride = 3; });
  add("5 mip levels", [](Mat& m) { m.textures[0] = {64, 64, 0, 0, 0, 5}; });
  add("texture index 256", [](Mat& m) { m.cels[0].textureIndex = 256; });
  // No cel can name a texture past 256: each would only cost its buffers.
  add("257 textures", [](Mat& m) { m.textures.resize(257, MatTexture{1, 1, 0, 0, 0, 1}); });
  add("texture index without a texture", [](Mat& m) { m.cels[0].textureIndex = 1; });
  add("negative texture index", [](Mat& m) { m.cels[0].textureIndex = -1; });
  add("width not a power of two", [](Mat& m) { m.textures[0].width = 6; });
  // With 3 levels, a height of 2 halves to 1 and then to 0 at level 2.
  add("height halves to 0", [](Mat& m) { m.textures[0] = {8, 2, 0, 0, 0, 3}; });
  add("24-bit pixels of no whole size", [](Mat& m) { m.format[1] = 12; });
  add(
      "truncated pixels", [](Mat&) {}, 1);
  add(
      "truncated in the cels", [](Mat&) {}, 144);
  add(
      "truncated palette", [](Mat& m) { m.flags |= 1; }, 1);
  add(
      "header only", [](Mat&) {}, 168);
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = MatBuild(c.mat);
    // std::min keeps the cut from exceeding the file's length.
    bytes.resize(bytes.size() - std::min(c.cut, bytes.size()));
    EXPECT_EQ(LoadBytes(bytes), nullptr);
  }
  EXPECT_EQ(qxMaterial_Load("missing.mat", 0, 0), nullptr);
  EXPECT_TRUE(g_announced.size() <= 2);  // only complete textures are ever announced
  Mat most = MatTwoLevel();
  // 256 textures, one fewer than the refused case, still load.
  most.textures.resize(256, MatTexture{1, 1, 0, 0, 0, 1});
  qxMaterial* loaded = LoadBytes(MatBuild(most));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->textureCount, 256u);
  qxMaterial_Free(loaded);
}

TEST_F(QxMaterial, UntexturedCelWithoutTextures) {
  Mat m;
  m.flags = 0;
  m.cels = {{0, 40, 0, 0}};
  qxMaterial* mat = LoadBytes(MatBuild(m));
  ASSERT_NE(mat, nullptr);
  // With no textures, the array pointer is null and nothing is announced.
  EXPECT_EQ(mat->textures, nullptr);
  EXPECT_EQ(mat->textureCount, 0u);
  EXPECT_EQ(mat->cels[0]->colour, 40);
  EXPECT_TRUE(g_announced.empty());
  qxMaterial_Free(mat);
}

TEST_F(QxMaterial, WriterGivesBackTheFile) {
  const std::string original = MatBuild(MatTwoLevel());
  qxMaterial* m = LoadBytes(original);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(qxMaterial_Write("again.mat", m), 1);
  // The written file is byte for byte the one read.
  EXPECT_EQ(GetFile("again.mat"), original);
  // A palette flag is dropped on writing: the material keeps no palette.
  m->flags |= 1;
  ASSERT_EQ(qxMaterial_Write("again.mat", m), 1);
  qxMaterial* back = qxMaterial_Load("again.mat", 0, 0);
  ASSERT_NE(back, nullptr);
  // The flags read back as 2: the palette bit set on the record was not written.
  EXPECT_EQ(back->flags, 2u);
  qxMaterial_Free(back);
  qxMaterial_Free(m);
}

TEST_F(QxMaterial, DeviceTexturesAreNeverUploaded) {
  qxMaterial* m = LoadBytes(MatBuild(MatTwoLevel()));
  ASSERT_NE(m, nullptr);
  qxMaterialTexture& t = m->textures[0];
  // Slots start unloaded, and the test device loads nothing, so preparing fails.
  EXPECT_EQ(qxMaterial_PrepareDeviceTexture(&t, 0, 0), 0);  // the device loads nothing
  EXPECT_EQ(t.deviceSlots[0][0].loaded, 0);
  EXPECT_EQ(qxMaterial_PrepareDeviceTexture(&t, 2, 1), 0);  // no such level
  // A loaded slot is only marked used in the device's cache.
  t.deviceSlots[1][1].loaded = 1;
  // A slot already marked loaded succeeds and is moved to the head of the device's cache.
  EXPECT_EQ(qxMaterial_PrepareDeviceTexture(&t, 1, 7), 1);
  EXPECT_EQ(stdDevice3D_GetCacheHead(), &t.deviceSlots[1][1].texture);
  // The device cache is reset before the material's slots are reset, which clears the slot's
  // loaded mark and its link.
  stdDevice3D_ResetForTest();
  qxMaterial_ResetDeviceTextures(m);
  EXPECT_EQ(t.deviceSlots[1][1].loaded, 0);
  EXPECT_EQ(t.deviceSlots[1][1].texture.linked, 0);
  qxMaterial_Free(m);
}

// A static record returned by the loader hook; with the unloader hook in place, freeing it only
// calls the hook.
qxMaterial g_hooked;
int g_unloads = 0;
qxMaterial* HookLoad(const char* name, int, int) {
  return std::string(name) == "known" ? &g_hooked : nullptr;
}
void HookUnload(qxMaterial*) {
  ++g_unloads;
}

TEST_F(QxMaterial, HooksReplaceLoadingAndFreeing) {
  // Each setter returns the hook it replaces, null the first time.
  EXPECT_EQ(qxMaterial_SetLoader(HookLoad), nullptr);
  EXPECT_EQ(qxMaterial_SetUnloader(HookUnload), nullptr);
  EXPECT_EQ(qxMaterial_Load("known", 0, 0), &g_hooked);
  // With a loader hook, its answer stands: "other" gives null.
  EXPECT_EQ(qxMaterial_Load("other", 0, 0), nullptr);
  qxMaterial_Free(&g_hooked);
  qxMaterial_Free(nullptr);
  // Freeing null did not reach the unloader, so it ran once.
  EXPECT_EQ(g_unloads, 1);
  // Setting null returns the hooks and leaves none for later tests.
  EXPECT_EQ(qxMaterial_SetLoader(nullptr), HookLoad);
  EXPECT_EQ(qxMaterial_SetUnloader(nullptr), HookUnload);
}

}  // namespace
