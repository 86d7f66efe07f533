// The resource binding: module, handlers, budget and the data-directory scan.
#include "engine/drevResource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../std/ImageTestSupport.h"
#include "CostumeTestSupport.h"
#include "LabnWriter.h"
#include "chore/costume.h"
#include "engine/Res.h"
#include "engine/drevMain.h"
#include "melos/Sounds.h"
#include "platform/kv_Log.h"
#include "presentation/TextFont.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdBmp.h"
#include "std/stdFileUtil.h"

namespace {

constexpr uint32_t kTest = Res_Tag("TEST");

// An object whose only content is the byte count the resource layer is told it occupies, so the
// budget test can choose each resource's weight by name.
struct Sized {
  uint32_t size;
};
// The tag under which the budget test registers SizedHandler; Res_Tag builds it from the four
// characters, as for the engine's own tags such as "COST" and "BKND".
int SizedHandler(ResourceRequest* r) {
  switch (r->operation) {
    case kResOpLoad: {
      const char* colon = std::strchr(r->name, ':');
      auto* object = new Sized{colon ? static_cast<uint32_t>(std::atoi(colon + 1)) : 1};
      const int status = Res_Add(r->tag, r->name, object);
      // Res_Add did not take the object (for example, a name already present), so it is deleted
      // here rather than leaked.
      if (status != kResLoaded) delete object;
      return status;
    }
    case kResOpFree:
      delete static_cast<Sized*>(r->object);
      return 1;
    case kResOpSize:
      r->size = static_cast<Sized*>(r->object)->size;
      return 1;
  }
  return 0;
}

// Each test starts from default host services with the resource module initialized and started. It
// works in an empty scratch folder named after the test under the starting directory.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    // The platform's open function is kept before startup replaces it, so TearDown can check that
    // shutdown hands it back.
    platformOpen_ = hs_.fileOpen;
    ASSERT_EQ(drevResource_Initialize(&hs_, &module_), 0);
    // The descriptor routes save and restore to the resource layer's own functions and has no
    // pause hook.
    EXPECT_EQ(module_.save, Res_Save);
    EXPECT_EQ(module_.restore, Res_Restore);
    EXPECT_EQ(module_.pause, nullptr);
    ASSERT_EQ(module_.startup(), 0);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    home_ = buffer;
    // The scratch path is absolute, so it stays valid after tests chdir elsewhere; remove_all
    // first clears what an earlier run left.
    dir_ = home_ + "/bind_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Returns to the starting directory first, since several tests chdir into the scratch folder,
    // which is removed at the end.
    ASSERT_EQ(chdir(home_.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
    module_.shutdown();
    EXPECT_EQ(hs_.fileOpen, platformOpen_);
    module_.uninitialize();
    // Budget, restoring flag and data path are set through free functions rather than the module,
    // so they are put back to their defaults here for the next test.
    drevResource_SetBudget(kResourceDefaultBudget, kResourceDefaultPurge);
    drevResource_SetRestoring(0);
    drevResource_SetDataPath(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Writes a file at a path relative to the scratch folder, creating its parent folders, e.g.
  // "sets/room.set" creates sets/ first.
  void Put(const std::string& name, const std::string& data) {
    const std::filesystem::path path = dir_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    WriteWhole(path.string(), data);
  }
  std::string ReadAll(const char* name) {
    const stdFile_t f = hs_.fileOpen(name, "rb");
    if (!f) return "<none>";
    std::string out;
    char buffer[256];
    for (size_t n; (n = hs_.fileRead(f, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    hs_.fileClose(f);
    return out;
  }
  // Lists the scanned packs in search order by index until Res_PackPathAt answers null, with the
  // scratch-folder prefix cut off: dir_ + "/sets/" becomes "/sets/" and a path outside the folder
  // stays whole.
  std::vector<std::string> PackOrder() {
    std::vector<std::string> order;
    for (int i = 0; const char* path = Res_PackPathAt(i); ++i) {
      std::string p(path);
      // rfind at position 0 only matches at the start, so this is a prefix test.
      order.push_back(p.rfind(dir_, 0) == 0 ? p.substr(dir_.size()) : p);
    }
    return order;
  }

  HostServices hs_;
  ModuleDescriptor module_{};
  stdFile_t (*platformOpen_)(const char*, const char*) = nullptr;
  std::string home_, dir_;
};

TEST_F(Binding, StartupInstallsTheFileServicesAndHandlers) {
  EXPECT_EQ(hs_.fileOpen, Res_FileOpen);
  EXPECT_EQ(hs_.fileSize, Res_FileSizeByName);
  // Startup has already registered a COST handler, so a second registration is refused.
  EXPECT_EQ(Res_RegisterHandler(Res_Tag("COST"), SizedHandler), kResHandlerExists);
  // Names that lie in no data folder, sounds and memory blocks: nothing by name.
  for (const char* tag : {"CMAP", "KEYF", "MAT ", "MODL", "SET ", "SND ", "SYNC", "ZBUF", "MEM "}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(drevResource_Get(tag, "anything.bin"), nullptr);
  }
  // A font is a record without glyphs whatever the name: no file is read.
  ASSERT_EQ(TextFont_Initialize(&hs_, nullptr), 0);
  // A font record comes back without any file behind it. The next check shows the lookup ignores
  // the name's case and returns the resident record.
  void* font = drevResource_Get("FONT", "anything.laf");
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(drevResource_Get("FONT", "ANYTHING.LAF"), font);
  // Resources are freed while the text-font module is still initialized, then the module is taken
  // down.
  Res_FreeAll();
  TextFont_Uninitialize();
}

// The demo game's 24-bit BMP, found in the staged game folder's Backgrounds
// folder by the scan and loaded through the background handler.
TEST_F(Binding, BackgroundFromTheStagedGameFolder) {
  const char* game = std::getenv("VQ_GAME_DIR");
  // The test needs VQ_GAME_DIR to name the staged game folder and fails at once without it.
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(chdir(game), 0);
  // Remembered folders are cleared after the chdir so the scan starts from the new current
  // directory.
  stdFileUtil_ForgetAllFolders();
  ASSERT_EQ(drevResource_ScanDataDirectories(), 1);
  auto* bm = static_cast<Bitmap*>(drevResource_Get("BKND", "yard_evening.bmp"));
  ASSERT_NE(bm, nullptr);
  EXPECT_STREQ(bm->name, "yard_evening.bmp");
  ASSERT_EQ(bm->frameCount, 1);
  const DisplayBuffer* frame = bm->frames[0];
  EXPECT_EQ(frame->format.width, 640);
  EXPECT_EQ(frame->format.height, 480);
  EXPECT_EQ(frame->format.format.bitsPerPixel, 24);
  EXPECT_EQ(frame->colorKey, 0xF81Fu);  // magenta in RGB565 for raw RGB pictures
  // The writer's sky starts at (30, 40, 120) on the top row; grass at the bottom.
  const auto* top = static_cast<const uint8_t*>(frame->pixels);
  EXPECT_EQ(top[0], 30);
  EXPECT_EQ(top[1], 40);
  EXPECT_EQ(top[2], 120);
  // Row 479 is the picture's last row; stepping by bytesPerRow rather than width * 3 allows for
  // any padding at the end of each row.
  const uint8_t* bottom = top + static_cast<size_t>(479) * frame->format.bytesPerRow;
  // The grass row's green is only bounded below, its blue exact.
  EXPECT_EQ(bottom[1] >= 110, true);
  EXPECT_EQ(bottom[2], 40);
  // Fetched again: the same object.
  EXPECT_EQ(drevResource_Get("BKND", "YARD_EVENING.BMP"), bm);
  EXPECT_EQ(drevResource_Get("BKND", "missing.bmp"), nullptr);
}

// After a display change the resident bitmap, which holders point at, takes
// the file's pixels again and its colour keys; a file that no longer loads
// leaves the pixels as they were.
TEST_F(Binding, BackgroundsAreReloadedIntoTheResidentBitmap) {
  const std::string path = dir_ + "/Backgrounds/wall.bmp";
  std::filesystem::create_directories(dir_ + "/Backgrounds");
  // Writes a 2x1 24-bit BMP whose first byte is the given red value. An ASSERT inside the lambda
  // only leaves the lambda, not the test.
  auto save = [&](uint8_t red) {
    Bitmap* bm = imagetest::MakeBitmap(2, 1, 24, {red, 2, 3, 4, 5, 6});
    ASSERT_EQ(stdBmp_Save(path.c_str(), bm), 1);
    stdBitmap_Free(bm);
  };
  save(10);
  // The empty-directory test shows that a scan of a folder holding no file fails, so the scratch
  // folder gets one loose file.
  Put("readme.txt", "a data directory holds at least one file");
  ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);
  auto* bm = static_cast<Bitmap*>(drevResource_Get("BKND", "wall.bmp"));
  ASSERT_NE(bm, nullptr);
  // The key is cleared so that the reload's restoring of 0xF81F can be seen.
  bm->colorKey = 0;
  save(200);
  // The file now holds red 200. The reload must fill the same Bitmap, since holders keep pointers
  // to it.
  drevResource_ReloadBackgrounds();
  EXPECT_EQ(drevResource_Get("BKND", "wall.bmp"), bm);
  ASSERT_EQ(bm->frameCount, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(bm->frames[0]->pixels)[0], 200);
  EXPECT_EQ(bm->colorKey, 0xF81Fu);
  EXPECT_EQ(bm->frames[0]->colorKey, 0xF81Fu);

  std::filesystem::remove(path);
  // The file is gone, so the reload cannot read it and the pixels from the last good load remain.
  drevResource_ReloadBackgrounds();
  ASSERT_EQ(bm->frameCount, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(bm->frames[0]->pixels)[0], 200);
  Res_FreeAll();
}

// Backgrounds written by other tools load through the resource layer with
// the pixels a second decoder gives.
TEST_F(Binding, BackgroundsFromOtherToolsKeepTheirPixels) {
  std::filesystem::create_directories(dir_ + "/Backgrounds");
  for (const imagetest::OtherToolImage& image : imagetest::kOtherToolImages) {
    // Each image is copied under its own file name into Backgrounds. Its CRC over the RGB pixels
    // is then compared with the value another decoder gave.
    std::filesystem::copy_file(imagetest::OtherToolImagePath(image),
                               dir_ + "/Backgrounds/" + image.file);
  }
  Put("readme.txt", "a data directory holds at least one file");
  ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);
  for (const imagetest::OtherToolImage& image : imagetest::kOtherToolImages) {
    auto* bm = static_cast<Bitmap*>(drevResource_Get("BKND", image.file));
    ASSERT_NE(bm, nullptr) << image.file;
    EXPECT_EQ(imagetest::RgbCrc(bm, image.width, image.height), image.rgbCrc) << image.file;
  }
  Res_FreeAll();
}

TEST_F(Binding, LipSyncDataLoadsThroughTheMusicHost) {
  // The length is given explicitly because the data holds NUL bytes; a plain C-string constructor
  // would stop at the first one.
  const std::string sync("SYNC\0\0\0\1\x02\x01\x10\x00", 12);
  Put("talk.lab", LabnBuild({{"talk.syn", sync}}));
  ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);
  const auto* record = static_cast<SoundFileRecord*>(drevResource_Get("SYNC", "talk.syn"));
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "talk.syn");
  ASSERT_EQ(record->size, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data), 12), sync);
  EXPECT_EQ(drevResource_Get("SYNC", "missing.syn"), nullptr);
  Res_FreeAll();
}

// Expected search order: the -p folder's data folders, then the -p folder itself, then the current
// folder's data folders whatever their case, then the current folder, then its .lab archives.
// Other/ is not a data folder, so ignored.txt is never found. ROOM.SET resolves to DEBUG_SETS
// because that folder comes before sets/, the root and the archives.
TEST_F(Binding, ScanOrdersThePacksAndDebugFoldersShadow) {
  Put("base.lab", LabnBuild({{"_system.lua", "-- boot from the archive"}, {"room.set", "lab"}}));
  Put("extra.LAB", LabnBuild({{"room.set", "extra lab"}}));
  Put("readme.txt", "loose");
  Put("sets/room.set", "sets");  // folder names in any case
  Put("DEBUG_SETS/ROOM.SET", "debug");
  Put("imageshd/Concepts/a.png", "png");
  Put("Other/ignored.txt", "x");
  Put("extra/Scripts/more.lua", "extra");
  Put("extra/notes.txt", "extra notes");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  stdFileUtil_ForgetAllFolders();
  // The path names the extra/ folder, not the extra.LAB archive beside it.
  drevResource_SetDataPath((dir_ + "/extra").c_str());
  EXPECT_EQ(drevResource_ScanDataDirectories(), 1);
  const std::vector<std::string> order = PackOrder();
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[0], "/extra/Scripts/");
  EXPECT_EQ(order[1], "/extra/");
  EXPECT_EQ(order[2], "/DEBUG_SETS/");
  EXPECT_EQ(order[3], "/imageshd/Concepts/");
  EXPECT_EQ(order[4], "/sets/");
  EXPECT_EQ(order[5], "/");
  // The archives, the last one found first.
  EXPECT_TRUE((order[6] == "/extra.LAB" && order[7] == "/base.lab") ||
              (order[6] == "/base.lab" && order[7] == "/extra.LAB"));
  EXPECT_EQ(ReadAll("ROOM.SET"), "debug");
  EXPECT_EQ(ReadAll("_system.lua"), "-- boot from the archive");
  EXPECT_EQ(ReadAll("more.lua"), "extra");
  EXPECT_EQ(ReadAll("A.PNG"), "png");
  EXPECT_EQ(ReadAll("ignored.txt"), "<none>");
  // Detaching leaves no pack behind for TearDown.
  EXPECT_EQ(drevResource_DetachPacks(), 1);
  EXPECT_EQ(Res_PackCount(), 0);
}

TEST_F(Binding, AnEmptyDirectoryFailsButKeepsItsArchives) {
  Put("only.lab", LabnBuild({{"x.txt", "x"}}));
  // A folder holding only an archive still counts as holding a file.
  EXPECT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);  // the archive is a file
  // Packs are closed so that the pack count below reflects only the empty folder's scan.
  Res_ClosePacks();
  std::filesystem::create_directories(dir_ + "/empty");
  EXPECT_EQ(drevResource_ScanDirectory((dir_ + "/empty").c_str()), 0);
  EXPECT_EQ(Res_PackCount(), 0);
}

// A -p folder whose top holds no file still adds its data folders (a pack of
// voices, or of textures); the log says what each adds, or that it adds
// nothing and which of its folders are not searched.
TEST_F(Binding, ACommandLineFolderAddsItsDataFoldersWhateverItsTopHolds) {
  struct Case {
    const char* file;    // the mod's one file
    const char* found;   // what a read by its bare name gives
    const char* logged;  // the scan's line, after the folder's path
  };
  const Case cases[] = {
      {"Voices/line01.wav", "line01.wav", " adds Voices/"},
      {"materialshd/wall.mcb", "WALL.MCB", " adds materialshd/"},
      {"Music/calm4.wav", nullptr,
       " adds nothing: it holds no file at its top, no .lab archive and no file directly in a "
       "data folder the engine searches (its folder Music/ is not searched)"},
  };
  Put("game/placeholder.txt", "the game folder holds the program");
  ASSERT_EQ(chdir((dir_ + "/game").c_str()), 0);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("extra_folders.log"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets its own folder, mod_0, mod_1 or mod_2, numbered by the case's index in the
    // array.
    const std::string mod = dir_ + "/mod_" + std::to_string(&c - cases);
    // Put takes a path relative to the scratch folder, so the folder prefix and its slash are cut
    // off. Each file's content is its own relative path, so a read shows which file was found.
    Put(mod.substr(dir_.size() + 1) + "/" + c.file, c.file);
    drevResource_SetDataPath(mod.c_str());
    EXPECT_EQ(drevResource_ScanDataDirectories(), 1);
    const std::string bare = std::filesystem::path(c.file).filename().string();
    // A found file is read by the name in the case (WALL.MCB in upper case for wall.mcb); for a
    // folder that adds nothing, the bare name must not be found.
    EXPECT_EQ(ReadAll(c.found ? c.found : bare.c_str()), c.found ? c.file : "<none>");
    // The game folder's own file stays readable whatever the -p folder adds.
    EXPECT_EQ(ReadAll("placeholder.txt"), "the game folder holds the program");
    // Packs are detached so that the next case sees only its own mod folder.
    drevResource_DetachPacks();
  }
  kv_Log_ResetForTest();
  std::ifstream in("extra_folders.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    const std::string line =
        "[Res] - the -p folder " + dir_ + "/mod_" + std::to_string(&c - cases) + c.logged + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

// The -p folder is the player's host path: it may lead out of the current
// folder, which a data name never may.
TEST_F(Binding, ACommandLineFolderMayClimbOutOfTheCurrentOne) {
  Put("game/placeholder.txt", "x");
  Put("outside/Boot.LAB", LabnBuild({{"_system.lua", "-- from beside the game"}}));
  ASSERT_EQ(chdir((dir_ + "/game").c_str()), 0);
  stdFileUtil_ForgetAllFolders();
  // The relative path climbs out of the current folder and the scan still accepts it.
  EXPECT_EQ(drevResource_ScanDirectory("../outside"), 1);
  EXPECT_EQ(ReadAll("_system.lua"), "-- from beside the game");
  // A data name that climbs out with ".." is not found, even though the archive lies there.
  EXPECT_EQ(ReadAll("..\\outside\\Boot.LAB"), "<none>");
}

TEST_F(Binding, BudgetNeverFreesTheFetchedResourceNorPurgesWhileRestoring) {
  ASSERT_EQ(Res_RegisterHandler(kTest, SizedHandler), kResLoaded);
  // The first resource tracks 100 bytes, well above the one-byte limit set next.
  ASSERT_NE(drevResource_Get("TEST", "aa:100"), nullptr);
  drevResource_SetBudget(1, 100);  // the tracked memory is always above one byte
  drevResource_SetRestoring(1);
  void* b = drevResource_Get("TEST", "bb:100");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(Res_FindObject(kTest, "aa:100"), nullptr);  // no purge while restoring
  drevResource_SetRestoring(0);
  // Loading cc brings the tracked total to 300 bytes, above the limit. The purge frees the least
  // recently used resources until 100 bytes are gone, which frees aa and keeps bb. cc itself is
  // held while it is fetched, so it cannot be the victim.
  void* c = drevResource_Get("TEST", "cc:100");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Res_FindObject(kTest, "cc:100"), c);
  EXPECT_EQ(Res_RefCount(c), 0);                       // the temporary reference is gone again
  EXPECT_EQ(Res_FindObject(kTest, "aa:100"), nullptr);  // least recently used went first
  EXPECT_EQ(Res_FindObject(kTest, "bb:100"), b);        // the purge amount was reached
  int64_t limit = 0, purge = 0;
  // Zeros leave the budget as it was: the read-back below still shows limit 1 and purge 100.
  drevResource_SetBudget(0, 0);
  drevResource_GetBudget(&limit, &purge);
  EXPECT_EQ(limit, 1);
  EXPECT_EQ(purge, 100);
}

TEST_F(Binding, UnreferencedCostumesStayOutOfASave) {
  CosModuleDescriptor cos{};
  ASSERT_EQ(Cos_Initialize(&hs_, &cos), 0);
  ASSERT_EQ(cos.startup(), 0);
  // The helper registers the costume tag and must answer 1.
  ASSERT_EQ(costumetest::RegisterTag(), 1);
  const char* costume = costumetest::kCostume;
  Put("costumes.lab", LabnBuild({{"held.cos", costume}, {"loose.cos", costume}}));
  ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);
  void* held = drevResource_Get("COST", "held.cos");
  void* loose = drevResource_Get("COST", "LOOSE.COS");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(loose, nullptr);
  ResourceRef ref{};
  // Only held gets a reference; loose stays loaded but unreferenced.
  RES_ADDREF(&ref, held);
  // The save callback is a lambda without captures so it can convert to a function pointer, so it
  // reaches the buffer through a static instead.
  static std::string block;
  block.clear();
  ASSERT_EQ(Cos_Save([](void* data, unsigned int length) {
              block.append(static_cast<const char*>(data), length);
              return 0;
            }),
            0);
  uint32_t saved = 0;
  ASSERT_GE(block.size(), 8u);
  // The four bytes at offset 4 are read in host byte order as the number of costumes written; one
  // is expected, for held alone.
  std::memcpy(&saved, block.data() + 4, 4);
  EXPECT_EQ(saved, 1u);
  EXPECT_NE(block.find("held.cos"), std::string::npos);
  EXPECT_EQ(block.find("loose.cos"), std::string::npos);
  // The reference is released before everything is freed.
  Res_ReleaseRef(&ref);
  Res_FreeAll();
  cos.shutdown();
  cos.uninitialize();
}

// The whole engine as the program starts it: the current directory and the -p
// directory are scanned, and the boot script is read from an archive.
TEST(EngineResources, ScansTheCurrentAndTheExtraDirectoryAtStart) {
  HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  const auto platformOpen = hs.fileOpen;
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  const std::string home = buffer;
  const std::string game = home + "/engine_game";
  std::filesystem::remove_all(game);
  std::filesystem::create_directories(game + "/Extra");
  WriteWhole(game + "/demo.lab", LabnBuild({{"_system.lua", "-- boot"}, {"room.set", "game"}}));
  WriteWhole(game + "/Extra/room.set", "extra");
  // No module tables are given, so drevMain starts only what it brings itself, and its recorded
  // calls are cleared first.
  drevMain_SetModuleTables(nullptr, nullptr);
  drevMain_ResetCalls();
  ModuleDescriptor engine{};
  ASSERT_EQ(drevMain_Initialize(&hs, &engine), 0);
  ASSERT_EQ(engine.startup(), 0);
  EXPECT_EQ(hs.fileOpen, Res_FileOpen);
  ASSERT_EQ(chdir(game.c_str()), 0);
  stdFileUtil_ForgetAllFolders();
  // The path says "extra" in lower case, and the order below shows it resolves to the Extra
  // folder.
  drevMain_SetDataPath((game + "/extra").c_str());  // any case
  drevMain_ScanDataDirectories();
  std::vector<std::string> order;
  for (int i = 0; const char* path = Res_PackPathAt(i); ++i) order.push_back(path);
  // Unlike the Binding tests, paths are compared whole: the -p folder first, then the game folder,
  // then its archive.
  EXPECT_EQ(order, (std::vector<std::string>{game + "/Extra/", game + "/", game + "/demo.lab"}));
  auto read = [&hs](const char* name) {
    std::string out;
    if (const stdFile_t f = hs.fileOpen(name, "rb")) {
      char chunk[64];
      for (size_t n; (n = hs.fileRead(f, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
      hs.fileClose(f);
    }
    return out;
  };
  EXPECT_EQ(read("_SYSTEM.LUA"), "-- boot");
  // room.set is found in Extra before the archive's copy.
  EXPECT_EQ(read("room.set"), "extra");
  ASSERT_EQ(chdir(home.c_str()), 0);
  stdFileUtil_ForgetAllFolders();
  engine.shutdown();
  engine.uninitialize();
  // Engine shutdown must hand the platform's open back as well.
  EXPECT_EQ(hs.fileOpen, platformOpen);
  drevMain_SetDataPath(nullptr);
  std::filesystem::remove_all(game);
}

TEST(ResourceRefs, AccessorsAnswerTheObjectOfAValidReferenceOnly) {
  int object = 0;
  ResourceRef ref{};
  ref.object = &object;
  // Without the valid flag each accessor answers null even though an object is set, and a null
  // reference also answers null.
  EXPECT_EQ(drevResource_CostumeFromRef(&ref), nullptr);
  EXPECT_EQ(drevResource_BitmapFromRef(nullptr), nullptr);
  EXPECT_EQ(drevResource_ModelFromRef(&ref), nullptr);
  ref.valid = 1;
  EXPECT_EQ(drevResource_CostumeFromRef(&ref), &object);
  EXPECT_EQ(drevResource_BitmapFromRef(&ref), &object);
  EXPECT_EQ(drevResource_KeyframeFromRef(&ref), &object);
  EXPECT_EQ(drevResource_ModelFromRef(&ref), &object);
}

}  // namespace
