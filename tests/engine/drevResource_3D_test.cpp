// The resource binding's 3D rows: colormaps, keyframes, materials (with the
// engine's material hooks and the "dflt.mat" default) and models, from
// loose files of a scanned folder and from the staged game folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../quadrix/qxAssetFiles.h"
#include "Library3DTestSupport.h"
#include "engine/Res.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "platform/kv_Log.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace {

// Each test works in its own folder, res3d_<test name> under the working folder, which is removed
// before and after the test.
class Resources3D : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    StartResourcesAnd3DLibrary(&hs_, &module_);
    // When the library fails to start, no folder is made; TearDown still runs and removes dir_.
    if (HasFatalFailure()) return;
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    home_ = buffer;
    dir_ = home_ + "/res3d_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The working folder is restored first because DemoAssetsFromTheStagedGameFolder changes it;
    // dir_ is absolute, so its removal does not depend on it.
    ASSERT_EQ(chdir(home_.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
    module_.shutdown();
    module_.uninitialize();
    std::filesystem::remove_all(dir_);
  }
  void Put(const std::string& name, const std::string& data) {
    const std::filesystem::path path = dir_ + "/" + name;
    // Parent folders are created, so a name such as "Materials/x.mat" lands in that subfolder.
    std::filesystem::create_directories(path.parent_path());
    PutFile(path.string(), data);
  }
  void Scan() {
    Put("readme.txt", "a data directory holds at least one file");
    // Forgetting the known folders first makes a second Scan in a test replace the earlier folder
    // list rather than add to it.
    stdFileUtil_ForgetAllFolders();
    ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);
  }
  static uint32_t SizeOf(const void* object) {
    const ResourceRecord* r = Res_RecordOf(object);
    // Objects that the manager does not hold report size 0, and IsLocked reports false for them.
    return r ? r->size : 0;
  }
  static bool IsLocked(const void* object) {
    const ResourceRecord* r = Res_RecordOf(object);
    return r && (r->flags & kResFlagLocked);
  }

  HostServices hs_;
  ModuleDescriptor module_{};
  std::string home_, dir_;
};

TEST_F(Resources3D, KeyframesPlayAtFifteenFramesPerSecond) {
  Put("Animation/walk.key", FyekBuild(FyekTwoNode()));  // says 30
  Scan();
  auto* k = static_cast<qxKeyframe*>(drevResource_Get("KEYF", "WALK.KEY"));
  ASSERT_NE(k, nullptr);
  // The rate is 15 whatever the file says.
  EXPECT_EQ(k->rate, 15.0f);
  // 132 + (44 + 56) + (44 + 112) = 388 bytes are charged to the record.
  EXPECT_EQ(SizeOf(k), 132u + (44 + 56) + (44 + 2 * 56));
  EXPECT_EQ(drevResource_Get("KEYF", "missing.key"), nullptr);
}

TEST_F(Resources3D, MissingMaterialsGetTheDefaultUnderTheirName) {
  Put("Materials/dflt.mat", MatBuild(MatTwoLevel()));
  Mat flat;
  flat.flags = 0;
  flat.cels = {{0, 9, 0, 0}};
  Put("Materials/flat.mat", MatBuild(flat));
  Scan();
  auto* own = static_cast<qxMaterial*>(drevResource_Get("MAT ", "flat.mat"));
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->name, "flat.mat");
  // A material fetched by its own name stays locked in the manager.
  EXPECT_TRUE(IsLocked(own));
  auto* stand = static_cast<qxMaterial*>(drevResource_Get("MAT ", "gone.mat"));
  ASSERT_NE(stand, nullptr);
  // The default comes back under the asked name "gone.mat", yet its own name field still reads
  // "dflt.mat".
  EXPECT_STREQ(stand->name, "dflt.mat");
  EXPECT_EQ(stand->textureCount, 1u);
  // Asked again, the same object, without the disk.
  std::filesystem::remove(dir_ + "/Materials/dflt.mat");
  // The lookup ignores case and is served from the registry, since the default file is already
  // gone from the disk.
  EXPECT_EQ(drevResource_Get("MAT ", "GONE.MAT"), stand);
  // Without the default a missing material is not registered.
  EXPECT_EQ(drevResource_Get("MAT ", "also_gone.mat"), nullptr);
  // Res_Lookup confirms that no record was left behind under the missing name.
  EXPECT_EQ(Res_Lookup(Res_Tag("MAT "), "also_gone.mat"), nullptr);
}

// A text model naming one material, "gone.mat", that is nowhere.
const char kModelOfAMissingMaterial[] =
    "SECTION: HEADER\n3DO 2.1\nSECTION: MODELRESOURCE\nMATERIALS 1\n  0: gone.mat\n"
    "SECTION: GEOMETRYDEF\nRADIUS 3.0\nINSERT OFFSET 0 0 0\nGEOSETS 1\nGEOSET 0\nMESHES 1\n"
    "MESH 0\nNAME Tri\nRADIUS 9.0\nSHADOW 0\nGEOMETRYMODE\t4\nLIGHTINGMODE\t3\nTEXTUREMODE\t1\n"
    "VERTICES 3\n  0: 0 0 0 0.5\n  1: 2 0 0 0.5\n  2: 0 1 0 0.5\nTEXTURE VERTICES 3\n"
    "  0: 0 0\n  1: 1 0\n  2: 0 1\nVERTEX NORMALS\n  0: 0 0 1\n  1: 0 0 1\n  2: 0 0 1\n"
    "FACES 1\n  0: 0 0x1 4 3 1 0.25 3 0,0\t1,1  2,2\nFACE NORMALS\n  0: 0 0 1\n"
    "SECTION: HIERARCHYDEF\nHIERARCHY NODES 1\n"
    "  0: 0x0 0x1 0 -1 -1 -1 0 0 0 0 0 0 0 0 0 0 root\n";

// A model whose material is missing: the log names the material, where it
// was looked for and where it lies (a folder that is not searched), and says
// that the default "dflt.mat" was tried, which stands in when it is there
// and, when it is missing too, leaves the model without the material.
TEST_F(Resources3D, AMissingMaterialIsNamedWithTheDefaultThatWasTried) {
  Put("Models/room.3do", kModelOfAMissingMaterial);
  // The material exists, but under Pictures, which the scan does not search for materials; the log
  // is expected to name this place.
  Put("Pictures/gone.mat", MatBuild(MatTwoLevel()));
  Scan();
  const std::string logPath = home_ + "/res3d_materials.log";  // in the working folder
  std::filesystem::remove(logPath);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("res3d_materials.log"), 1);
  // With neither the material nor dflt.mat available, the model itself does not load.
  EXPECT_EQ(drevResource_Get("MODL", "room.3do"), nullptr);
  Put("Materials/dflt.mat", MatBuild(MatTwoLevel()));
  Put("Models/room2.3do", kModelOfAMissingMaterial);
  Scan();
  // After dflt.mat is added and the folder scanned again, a model naming the same missing material
  // loads.
  EXPECT_NE(drevResource_Get("MODL", "room2.3do"), nullptr);
  kv_Log_ResetForTest();
  const std::string log = GetFile(logPath);
  // This suffix closes both the "did not load" lines; only the refused case below leaves it out.
  const std::string where = " (looked for in " + dir_ +
                            ", its data folders and its .lab archives, not in other folders; it "
                            "lies at Pictures/gone.mat, which is not searched)";
  for (const std::string& line :
       {"[Res] - material \"gone.mat\" did not load, and neither did the default material "
        "\"dflt.mat\" that stands in for a missing one" +
            where,
        std::string("a material does not load: \"gone.mat\""),
        "[Res] - material \"gone.mat\" did not load: the default material \"dflt.mat\" stands "
        "in for it" +
            where}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// A material that is found but refused says so, and why, where a missing
// one says where it was looked for.
TEST_F(Resources3D, ARefusedMaterialIsNamedWithItsReason) {
  Put("Materials/dflt.mat", MatBuild(MatTwoLevel()));
  Mat many = MatTwoLevel();
  // Growing the list to 257 textures puts the material one past the 256 that the loader accepts.
  many.textures.resize(257, MatTexture{1, 1, 0, 0, 0, 1});
  Put("Materials/tex257.mat", MatBuild(many));
  Scan();
  const std::string logPath = home_ + "/res3d_refused.log";
  std::filesystem::remove(logPath);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("res3d_refused.log"), 1);
  auto* stand = static_cast<qxMaterial*>(drevResource_Get("MAT ", "tex257.mat"));
  kv_Log_ResetForTest();
  ASSERT_NE(stand, nullptr);
  EXPECT_STREQ(stand->name, "dflt.mat");
  const std::string log = GetFile(logPath);
  EXPECT_NE(log.find("[Res] - material \"tex257.mat\" did not load: the default material "
                     "\"dflt.mat\" stands in for it (it was found and refused: more than 256 "
                     "textures)\n"),
            std::string::npos)
      << log;
  // A refused material gives its reason instead of the search locations.
  EXPECT_EQ(log.find("looked for in"), std::string::npos) << log;
}

TEST_F(Resources3D, ModelsShareTheirMaterialsThroughTheHooks) {
  Put("Materials/tex.mat", MatBuild(MatTwoLevel()));
  Put("Models/cube.3do", LdomBuild(LdomCube(true)));
  Put("Models/cube2.3do", LdomBuild(LdomCube(true)));
  Scan();
  auto* a = static_cast<qxModel3*>(drevResource_Get("MODL", "cube.3do"));
  auto* b = static_cast<qxModel3*>(drevResource_Get("MODL", "cube2.3do"));
  ASSERT_TRUE(a && b);
  auto* material = static_cast<qxMaterial*>(drevResource_Get("MAT ", "tex.mat"));
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(a->materials[0], material);
  EXPECT_EQ(b->materials[0], material);
  // Each model that binds the material through the hooks adds one use, so two models give 2.
  EXPECT_EQ(material->useCount, 2);
  EXPECT_EQ(a->geosets[0].meshes[0].faces[0].material, material);
  // Purging frees the unreferenced models, which give their uses back; the
  // material, then unlocked, goes too.
  uint32_t freed = 0;
  // The largest amount asks the manager to free every unreferenced record it can; freed receives
  // how much was released.
  Res_PurgeUnreferenced(0xFFFFFFFFu, &freed);
  EXPECT_EQ(Res_Lookup(Res_Tag("MODL"), "cube.3do"), nullptr);
  EXPECT_EQ(Res_Lookup(Res_Tag("MAT "), "tex.mat"), nullptr);
  EXPECT_EQ(drevResource_Get("MODL", "missing.3do"), nullptr);
}

TEST_F(Resources3D, ColormapsAndTheirBudget) {
  std::vector<uint8_t> palette = CmpPalette();
  Put("Colormaps/c.cmp", CmpBuild(4, palette));
  Put("Colormaps/bad.cmp", "not a colormap");
  Scan();
  auto* c = static_cast<qxColormap*>(drevResource_Get("CMAP", "c.cmp"));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->lightTable16, nullptr);
  // 251 >> 3 = 31 and 251 >> 2 = 62, so the 16-bit entry is (31 << 11) | (62 << 5) | 31 = 65503.
  EXPECT_EQ(c->lightTable16[63 * 256 + 100], ((251 >> 3) << 11) | ((251 >> 2) << 5) | (251 >> 3));
  // 32768 equals 64 rows of 256 two-byte entries, matching the 63 * 256 + 100 index used above.
  EXPECT_EQ(SizeOf(c), 848u + 32768u);
  c->lightTable16[63 * 256 + 100] = 0;
  // Reloading rebuilds the table from the file, overwriting the entry zeroed above.
  drevResource_ReloadColormaps();
  EXPECT_NE(c->lightTable16[63 * 256 + 100], 0);
  auto* grey = static_cast<qxColormap*>(drevResource_Get("CMAP", "bad.cmp"));
  ASSERT_NE(grey, nullptr);
  // A file that does not parse is replaced by the built-in grey ramp under the name
  // "GREYRAMP.CMP", with a smaller table charge.
  EXPECT_STREQ(grey->name, "GREYRAMP.CMP");
  EXPECT_EQ(SizeOf(grey), 848u + 16640u);
  // A colormap made current and then freed by the manager leaves no pointer.
  qxColormap_SetCurrent(c);
  Res_FreeAll();
  // Freeing the current colormap also clears both the current and the display pointer, so neither
  // is left pointing at freed memory.
  EXPECT_EQ(qxCore_pCurrentColormap, nullptr);
  EXPECT_EQ(qxCore_pDisplayColormap, nullptr);
}

// The demo game's 3D assets, found in the staged game folder by the scan.
TEST_F(Resources3D, DemoAssetsFromTheStagedGameFolder) {
  const char* game = std::getenv("VQ_GAME_DIR");
  // The variable must name the staged game folder; without it the test fails rather than skips.
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(chdir(game), 0);
  stdFileUtil_ForgetAllFolders();
  // The data directories are scanned relative to the working folder just entered; TearDown returns
  // to the original folder.
  ASSERT_EQ(drevResource_ScanDataDirectories(), 1);

  auto* colormap = static_cast<qxColormap*>(drevResource_Get("CMAP", "dfltcmp.cmp"));
  ASSERT_NE(colormap, nullptr);
  EXPECT_STREQ(colormap->name, "dfltcmp.cmp");
  EXPECT_NE(colormap->translucencyTable, nullptr);
  EXPECT_NE(colormap->inverseTable, nullptr);
  EXPECT_NE(colormap->lightTable16, nullptr);

  auto* model = static_cast<qxModel3*>(drevResource_Get("MODL", "demo_crate.3do"));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->nodeCount, 2);
  qxModel3Node* lid = qxModel3_FindNode("CRATE_LID", model);
  ASSERT_NE(lid, nullptr);
  // The lid hangs under the first node, so its depth is 1 and the root's child points back at it.
  EXPECT_EQ(lid->parent, &model->nodes[0]);
  EXPECT_EQ(model->nodes[0].child, lid);
  EXPECT_EQ(lid->depth, 1);
  ASSERT_EQ(model->materialCount, 1u);
  const qxMaterial* wood = model->materials[0];
  ASSERT_NE(wood, nullptr);
  EXPECT_STREQ(wood->name, "demo_crate.mat");  // its own file, not the default
  EXPECT_EQ(wood->flags & QXMATERIAL_TEXTURED, uint32_t{QXMATERIAL_TEXTURED});
  EXPECT_EQ(wood->textures[0].mipCount, 3u);
  // The model's binding is the only use of its material at this point.
  EXPECT_EQ(wood->useCount, 1);
  EXPECT_NEAR(model->boxMax.z, 0.9f, 1e-3f);  // the lid rests on the body
  EXPECT_NE(model->geosets[0].meshes[0].shadowBox, nullptr);

  auto* material = static_cast<qxMaterial*>(drevResource_Get("MAT ", "dflt.mat"));
  ASSERT_NE(material, nullptr);
  // A width mask of 15 fits a texture 16 texels wide.
  EXPECT_EQ(material->textures[0].widthMask, 15);

  auto* keyframe = static_cast<qxKeyframe*>(drevResource_Get("KEYF", "demo_crate_open.key"));
  ASSERT_NE(keyframe, nullptr);
  // The staged keyframe is also read at 15 frames per second.
  EXPECT_EQ(keyframe->rate, 15.0f);
  ASSERT_EQ(keyframe->nodeCount, 2);
  EXPECT_EQ(keyframe->nodes[0].entryCount, 0);
  EXPECT_STREQ(keyframe->nodes[1].meshName, "crate_lid");
  ASSERT_EQ(keyframe->nodes[1].entryCount, 2);
  // The lid's second entry sits higher in z than its first, so the animation lifts it.
  EXPECT_GT(keyframe->nodes[1].entries[1].position.z, keyframe->nodes[1].entries[0].position.z);
  EXPECT_EQ(keyframe->markerCount, 1);
}

}  // namespace
