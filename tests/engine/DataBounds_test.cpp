// Every reader of a data file that a game ships takes a file up to its
// format's bound and refuses one byte more, before reading it, with one line
// that names the file and the bound; the load then fails as for a missing or
// damaged file. The files are real ones of each format, made longer with a
// hole (ftruncate), so no disk is used for the padding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../tools/demodata/SetxWriter.h"
#include "../quadrix/qxAssetFiles.h"
#include "../std/ImageTestSupport.h"
#include "CostumeTestSupport.h"
#include "Library3DTestSupport.h"
#include "chore/costume.h"
#include "engine/Polyglot.h"
#include "engine/Res.h"
#include "engine/Scene.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/hotspots.h"
#include "platform/kv_Log.h"
#include "presentation/TextFont.h"
#include "presentation/drevCommentary.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdBmp.h"
#include "std/stdFileUtil.h"
#include "vembra/TolveCutscenes.h"
#include "video/MovieHD.h"

namespace {

// The bounds in the readers' table are multiples of these: 4 * kMB is 4,194,304 bytes, and the
// refused size is one more, 4,194,305.
constexpr uint64_t kKB = 1024;
constexpr uint64_t kMB = 1024 * 1024;

// Collects every line passed to Capture. Mark and Said take offsets into it, and SetUp clears it
// for each test.
std::string g_printed;  // what the services' printers said (the costume library's lines)

// Installed as the services' printStatus, so the costume library's lines can be searched together
// with the log. Text longer than the 1024-byte buffer is cut by vsnprintf before it is appended.
int Capture(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_printed += text;
  return n;
}

// Turns the encoded bytes of a set companion into the string that MakeFile writes.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The file a case makes: its bytes, then a hole up to `size` bytes.
void MakeFile(const std::string& path, const std::string& bytes, uint64_t size) {
  PutFile(path, bytes);
  // truncate to a smaller size would cut off the real content, so the bytes must fit inside the
  // bound.
  ASSERT_LE(bytes.size(), size);
  // Extending with truncate leaves a hole that reads as zero bytes. For example, 24 bytes of
  // "room.set" become a file of 4,194,304 bytes without the padding being written.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Each test starts the services and the resource, 3D, room, text, font and costume libraries. It
// then works in its own directory, bounds_<test name>, while the log stays in the starting
// directory.
class DataBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    // Routes the costume library's printing into g_printed, because its refusal lines do not go to
    // the log.
    hs_.printStatus = Capture;
    std_Startup(&hs_);
    StartResourcesAnd3DLibrary(&hs_, &resources_);
    // The helper reports through GoogleTest assertions, so a fatal failure there stops the rest of
    // SetUp.
    if (HasFatalFailure()) return;
    ASSERT_EQ(drevRoom_Initialize(&hs_, &room_), 0);
    ASSERT_EQ(Polyglot_Initialize(&hs_, &polyglot_), 0);
    ASSERT_EQ(TextFont_Initialize(&hs_, nullptr), 0);
    ASSERT_EQ(Cos_Initialize(&hs_, &costumes_), 0);
    ASSERT_EQ(costumes_.startup(), 0);
    // The test costume declares the tag 'TKEY', so the tag must be registered before any costume
    // is loaded.
    ASSERT_EQ(costumetest::RegisterTag(), 1);

    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    home_ = buffer;
    log_ = home_ + "/data_bounds.log";
    // The log is reset and reopened by a relative name before the chdir, so it lands in home_.
    // log_ keeps the absolute path, so it can still be read after the directory changes.
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("data_bounds.log"), 1);
    dir_ = home_ + "/bounds_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removes what an earlier run left, so only this test's files are present.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The readers are given bare names such as "room.set", which resolve inside dir_.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
    g_printed.clear();
  }
  // Leaves dir_ before removing it, and shuts the libraries down in the reverse order of SetUp.
  void TearDown() override {
    kv_Log_ResetForTest();
    ASSERT_EQ(chdir(home_.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
    Res_FreeAll();
    costumes_.shutdown();
    costumes_.uninitialize();
    TextFont_Uninitialize();
    Polyglot_Shutdown();
    resources_.shutdown();
    resources_.uninitialize();
    std::filesystem::remove_all(dir_);
  }
  // What the log and the printers said since the last Mark().
  void Mark() {
    // Records the lengths of both streams. Said returns only what each stream gained since then,
    // the log's part first and the printers' part after it, so the order between the two is not
    // kept.
    logMark_ = GetFile(log_).size();
    printedMark_ = g_printed.size();
  }
  std::string Said() const {
    return GetFile(log_).substr(logMark_) + g_printed.substr(printedMark_);
  }

  HostServices hs_;
  ModuleDescriptor resources_{}, room_{}, polyglot_{};
  CosModuleDescriptor costumes_{};
  std::string home_, log_, dir_;
  size_t logMark_ = 0, printedMark_ = 0;
};

// The smallest text keyframe: one frame, one joint and no nodes.
const char kTextKeyframe[] =
    "SECTION: HEADER\nFLAGS 0x0\nTYPE 0x0\nFRAMES 1\nFPS 15\nJOINTS 1\n"
    "SECTION: KEYFRAME NODES\nNODES 0\n";
const char kTextModel[] =
    "SECTION: HEADER\n3DO 2.1\nSECTION: MODELRESOURCE\nMATERIALS 0\n"
    "SECTION: GEOMETRYDEF\nRADIUS 1.0\nINSERT OFFSET 0 0 0\nGEOSETS 0\n"
    "SECTION: HIERARCHYDEF\nHIERARCHY NODES 0\n";
// One hotspot, "Lamp", with a three-point region. Its load is judged by numHotspots being 1.
const char kHotspots[] =
    "hotspots_total: 1\nsetup 0:\nnum_hotspots: 1\nhotspot Lamp\nid lamp\ntype object\n"
    "cursor hotspot\npath 0:\nregion 3: (0 0) (10 0) (0 10)\n";

// One row per file format. load must return true only when the content was really read, so each
// lambda checks something the bytes put there, not merely that a call returned.
struct Reader {
  const char* what;
  const char* file;     // the name the reader is given
  uint64_t most;        // the bound in bytes
  const char* refusal;  // what the refusal line says after the name
  std::function<std::string()> bytes;
  std::function<bool(const char* file)> load;  // true when the file was taken
};

TEST_F(DataBounds, EveryReaderTakesItsBoundAndRefusesOneByteMore) {
  const Reader kReaders[] = {
      {"set file", "room.set", 4 * kMB, "4 MB, the most a set file may be",
       [] { return std::string("# a set of no sections\n"); },
       [](const char* file) {
         Room room{};
         // The set reader fills the room registered here, and the room is cleared again before the
         // lambda's local Room goes away.
         drevRoom_SetLoadingRoom(&room);
         const int ok = drevRoom_ReadSetFile(file);
         drevRoom_SetLoadingRoom(nullptr);
         return ok == 1;
       }},
      {"set companion", "room.setx", 1 * kMB, "1 MB, the most a set's companion file may be",
       [] { return Text(setx::Encode(4, 77, {setx::Light{}})); },
       [](const char* file) {
         Room room{};
         // 77 is the stamp encoded by setx::Encode above, so a room left empty does not pass.
         return drevRoom_ReadSetx(file, &room, nullptr) == 1 && room.companionStamp == 77;
       }},
      {"scene description", "room_lca.l3d", 16 * kMB, "16 MB, the most a scene description may be",
       [] { return std::string("SECTION LIGHT:\n Total Lights 0\n"); },
       [](const char* file) {
         Scene* scene = Scene_New();
         const int result = Scene_ReadFile(file, scene);
         Scene_Free(scene);
         return result == 0;
       }},
      {"hotspots", "hall.hot", 1 * kMB, "1 MB, the most a hotspot file may be",
       [] { return std::string(kHotspots); },
       [](const char*) {
         // The loader is given the set's name, not "hall.hot". The hotspots are freed before and
         // after so that only this file's single hotspot is counted.
         hotspots_FreeAll();
         hotspots_LoadForSet("hall.set");
         const bool read = hotspots_Init()->numHotspots == 1;
         hotspots_FreeAll();
         return read;
       }},
      {"costume", "thing.cos", 4 * kMB, "4 MB, the most a costume file may be",
       [] { return std::string(costumetest::kCostume); },
       [](const char* file) {
         const CosCostumeHandle costume = Cos_Load(file);
         if (costume) Cos_Free(costume);
         return costume != 0;
       }},
      {"binary keyframe", "walk.key", 16 * kMB, "16 MB, the most a keyframe file may be",
       [] { return FyekBuild(FyekTwoNode()); },
       [](const char* file) {
         // Only the pointer is compared after the free, never dereferenced.
         qxKeyframe* keyframe = qxKeyframe_Load(file);
         qxKeyframe_Free(keyframe);
         return keyframe != nullptr;
       }},
      {"text keyframe", "wave.key", 16 * kMB, "16 MB, the most a keyframe file may be",
       [] { return std::string(kTextKeyframe); },
       [](const char* file) {
         qxKeyframe* keyframe = qxKeyframe_Load(file);
         qxKeyframe_Free(keyframe);
         return keyframe != nullptr;
       }},
      {"binary model", "cube.3do", 16 * kMB, "16 MB, the most a model file may be",
       [] { return LdomBuild(LdomCube(false)); },
       [](const char* file) {
         qxModel3* model = qxModel3_Load(file);
         qxModel3_Free(model);
         return model != nullptr;
       }},
      {"text model", "empty.3do", 16 * kMB, "16 MB, the most a model file may be",
       [] { return std::string(kTextModel); },
       [](const char* file) {
         qxModel3* model = qxModel3_Load(file);
         qxModel3_Free(model);
         return model != nullptr;
       }},
      {"material", "tex.mat", 64 * kMB, "64 MB, the most a material file may be",
       [] { return MatBuild(MatTwoLevel()); },
       [](const char* file) {
         qxMaterial material{};
         const int ok = qxMaterial_LoadEntry(file, &material, 0, 0);
         qxMaterial_FreeEntry(&material);
         return ok == 1;
       }},
      {"colormap", "c.cmp", 1 * kMB, "1 MB, the most a colormap file may be",
       [] { return CmpBuild(0, CmpPalette()); },
       [](const char* file) {
         qxColormap* colormap = qxColormap_Load(file);
         // A map named GREYRAMP.CMP does not count as reading c.cmp, so only a map of another name
         // passes.
         const bool own = colormap && std::strcmp(colormap->name, "GREYRAMP.CMP") != 0;
         qxColormap_Free(colormap);
         return own;
       }},
      {"BM background", "wall.bm", 64 * kMB, "64 MB, the most an image file may be",
       [] {
         // The image library writes a 2-by-1, 24-bit picture of six colour bytes, and the saved
         // file's bytes become the content of the case.
         Bitmap* bitmap = imagetest::MakeBitmap(2, 1, 24, {1, 2, 3, 4, 5, 6});
         stdBitmap_Save("made.bm", bitmap);
         stdBitmap_Free(bitmap);
         return GetFile("made.bm");
       },
       [](const char* file) {
         Bitmap* bitmap = stdBitmap_Load(file, 0, 0);
         stdBitmap_Free(bitmap);
         return bitmap != nullptr;
       }},
      {"BMP picture", "wall.bmp", 64 * kMB, "64 MB, the most an image file may be",
       [] {
         Bitmap* bitmap = imagetest::MakeBitmap(2, 1, 24, {1, 2, 3, 4, 5, 6});
         stdBmp_Save("made.bmp", bitmap);
         stdBitmap_Free(bitmap);
         return GetFile("made.bmp");
       },
       [](const char* file) {
         // std_LoadImage is given a writable buffer and its size, so the name is copied into a
         // 64-byte array first.
         char path[64];
         std::snprintf(path, sizeof path, "%s", file);
         Bitmap* bitmap = std_LoadImage(path, sizeof path, 0, 0);
         stdBitmap_Free(bitmap);
         return bitmap != nullptr;
       }},
      {"text table", "vosk.en.tab", 16 * kMB, "16 MB, the most a text table may be",
       [] { return std::string("GREETING\tHello\r\n"); },
       [](const char* file) {
         // Shutting Polyglot down drops any earlier table. The translation yields "Hello" only if
         // this table was read, and otherwise returns something other than "Hello".
         Polyglot_Shutdown();
         return Polyglot_LoadTable(file) == 1 &&
                std::strcmp(Polyglot_Translate("/GREETING/fallback"), "Hello") == 0;
       }},
      {"commentary table", "commentary_def.txt", 1 * kMB,
       "1 MB, the most the commentary table may be",
       [] { return std::string("yard\nyard.wav\n0\n"); },
       [](const char*) { return drevCommentary_LoadDefinitions() == 0; }},
      {"cutscene table (classic)", "cutscenes.txt", 256 * kKB,
       "256 KB, the most the cutscene table may be",
       [] { return std::string("gate.snm noresume 4000\n"); },
       [](const char*) { return TolveCutscenes_Load() == 1; }},
      {"cutscene table (movies)", "cutscenes.txt", 256 * kKB,
       "256 KB, the most the cutscene table may be",
       [] { return std::string("gate.snm noresume 4000\n"); },
       [](const char*) { return MovieHD_ReadCutsceneTable() == 1; }},
      {"bitmap font", "small.laf", 16 * kMB, "16 MB, the most a bitmap font may be",
       [] {
         // Six bytes, the value map of 15 entries, then 1 bit a pixel, line
         // height 7 and no glyphs.
         std::string font(6, '\0');
         // Fifteen values: 10, 20, …, 150. The whole font is 6 + 15 + 4 = 25 bytes.
         for (int i = 1; i <= 15; ++i) font.push_back(static_cast<char>(i * 10));
         return font + std::string("\x01\x07\x00\x00", 4);
       },
       [](const char* file) {
         TextFont* font = nullptr;
         const int result = TextFont_LoadFile(file, &font);
         TextFont_Free(font);
         return result == 0;
       }},
      {"lip-sync file", "talk.syn", 64 * kMB, "64 MB, the most a sound read whole may be",
       [] { return std::string("SYNC\0\0\0\1\x02\x01\x10\x00", 12); },
       [](const char* file) {
         // Res_FreeAll drops everything the get added, so the oversized attempt starts with no
         // resources held.
         const bool read = drevResource_Get("SYNC", file) != nullptr;
         Res_FreeAll();
         return read;
       }},
      {"resource of another type", "notes.dat", 64 * kMB, "64 MB, the most a resource file may be",
       [] { return std::string("notes"); },
       [](const char* file) {
         const bool read = drevResource_Get("DATA", file) != nullptr;
         Res_FreeAll();
         return read;
       }},
  };
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.what);
    // For example: "room.set is larger than 4 MB, the most a set file may be: refused".
    const std::string line = std::string(r.file) + " is larger than " + r.refusal + ": refused";
    MakeFile(r.file, r.bytes(), r.most);
    // Called after every new file, as in SetUp after the chdir.
    stdFileUtil_ForgetAllFolders();
    Mark();
    // A file of exactly the bound must load, and no refusal line may appear.
    EXPECT_TRUE(r.load(r.file)) << "a file of just the bound is read\n" << Said();
    EXPECT_EQ(Said().find(line), std::string::npos) << Said();
    // Grows the hole by one byte, so the content stays the same and only the size crosses the
    // bound.
    ASSERT_EQ(truncate(r.file, static_cast<off_t>(r.most + 1)), 0);
    EXPECT_FALSE(r.load(r.file)) << "one byte more is refused";
    const std::string said = Said();
    const size_t at = said.find(line);
    std::filesystem::remove(r.file);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no line says " << line << "\n" << said;
      continue;
    }
    // A second match after the first would mean the refusal was said twice.
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "one line a refusal\n" << said;
    const bool costume = std::strstr(r.file, ".cos") != nullptr;
    // The line must follow its prefix directly: "[Costume] " is 10 characters and "[Res] - " is 8.
    // With the line at offset 40, the "[Res] - " prefix must start at 32.
    EXPECT_EQ(said.rfind(costume ? "[Costume] " : "[Res] - ", at), at - (costume ? 10 : 8)) << said;
  }
}

// An archive's data may be any size, but its entry and name tables are read
// whole: tables of more than 64 MB are refused, and the archive with them.
TEST_F(DataBounds, AnArchiveIndexTakesItsBoundAndRefusesOneByteMore) {
  // One entry "A" of no data; the name table padded with zero bytes (its
  // last byte still ends the name table) and the file as long as the tables.
  auto make = [](uint64_t indexBytes) {
    Bytes header;
    // The 16-byte header holds "LABN", a zero, one entry and the name table's size. The one
    // 16-byte entry follows, so the entry and name tables together are indexBytes long; for 64 *
    // kMB the name table is 67,108,848 bytes.
    header.Text("LABN").U32(0).U32(1).U32(static_cast<uint32_t>(indexBytes - 16));
    header.U32(0).U32(0).U32(0).U32(0);
    // Only "A" is written; the rest of the name table and of the file is the hole.
    MakeFile("big.lab", header.s + "A", 16 + indexBytes);
  };
  const std::string line =
      "big.lab's index is larger than 64 MB, the most an archive's index may be: refused";
  Mark();
  make(64 * kMB);
  // At the bound the archive opens. It is closed before the oversized attempt.
  ASSERT_NE(Res_OpenPack("big.lab"), nullptr);
  Res_ClosePacks();
  EXPECT_EQ(Said().find(line), std::string::npos);
  make(64 * kMB + 1);
  EXPECT_EQ(Res_OpenPack("big.lab"), nullptr);
  // A count of 0 shows that the refused archive is not kept open.
  EXPECT_EQ(Res_PackCount(), 0);
  EXPECT_NE(Said().find("[Res] - " + line), std::string::npos) << Said();
}

}  // namespace
