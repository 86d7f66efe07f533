// Image files and ".mcb" texture containers to surfaces, on the GL context
// that kv_gfx_gl.cpp's environment starts for this program. The files come
// from ImageFileWriter.h.
#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../engine/LabnWriter.h"
#include "ImageFileWriter.h"
#include "engine/Res.h"
#include "gfx/kv_ImageFile.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Platform.h"
#include "std/std.h"

namespace {

using namespace imagefile;

// The log this program's environment keeps open (Vosk.log): its tests read
// what it says after a point, and leave it open for the tests after them.
std::string LogText() {
  std::ifstream in("Vosk.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(name).parent_path().empty()
                                          ? "."
                                          : std::filesystem::path(name).parent_path());
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ImageFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std_IsStarted()) {
      static HostServices hs;
      HostServices_CopyDefaults(&hs);
      std_DefaultServices(&hs);
      std_Startup(&hs);
    }
  }
};

TEST_F(ImageFile, PngToSurfaceAndPremultiply) {
  const Bytes rgba = {200, 100, 50, 128, 1,  2,  3,  255, 9, 9, 9, 0,
                      10,  20,  30, 40,  50, 60, 70, 80,  0, 0, 0, 255};
  Write("rgba.png", MakePng(3, 2, 4, rgba));
  const Bytes rgb = {1, 2, 3, 4, 5, 6};
  Write("rgb.png", MakePng(2, 1, 3, rgb));

  kvSurface* s = LoadImageSurface("rgba.png");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, kvFormat_8x4_RGB);
  EXPECT_EQ(s->width, 3);
  ASSERT_NE(s->pixels, nullptr);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 24), rgba);
  EXPECT_EQ(s->needsUpload, 1);
  EXPECT_EQ(PremultiplyAlpha(s), 1);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 12), (Bytes{100, 50, 25, 128, 1, 2, 3, 255, 0, 0, 0, 0}));
  kv_Surface_Release(s);

  s = LoadImageSurface("rgb.png");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 8), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  kv_Surface_Release(s);

  Write("empty.png", {});
  Write("junk.png", Bytes(100, 0x42));
  EXPECT_EQ(LoadImageSurface("empty.png"), nullptr);
  EXPECT_EQ(LoadImageSurface("junk.png"), nullptr);
  EXPECT_EQ(LoadImageSurface("missing.png"), nullptr);
  EXPECT_EQ(PremultiplyAlpha(nullptr), 0);
}

// An uncompressed 24-bit TGA (a format without a magic of its own), top row
// first, followed by data.
Bytes MakeTga(int width, int height, const Bytes& data) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const int v : {width, height}) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  b.insert(b.end(), {24, 0x20});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A file whose header claims a picture larger than its bytes can hold is not
// decoded (stb_image would make the whole picture, filling what the file
// lacks with zeros): no surface, and in a container the record is skipped.
TEST_F(ImageFile, PicturesLargerThanTheirFileCanHoldAreNotDecoded) {
  const Bytes big = MakeTga(4096, 4096, Bytes(6, 1));
  Write("big.tga", big);
  EXPECT_EQ(LoadImageSurface("big.tga"), nullptr);
  Write("big.mcb", MakeMcb({{0, big}, {0, Level(8, 1)}}));
  kvSurface* s = LoadMcbTexture("big.mcb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 8);
  kv_Surface_Release(s);

  Write("small.tga", MakeTga(2, 1, {1, 2, 3, 4, 5, 6}));
  s = LoadImageSurface("small.tga");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 8), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  kv_Surface_Release(s);
}

// A picture is read whole and a container record by record: each is taken up
// to its bound (its bytes, then a hole) and refused unread one byte past it,
// with one log line that names the file and the bound.
TEST_F(ImageFile, PicturesAndContainersBeyondTheirBoundAreRefused) {
  const struct {
    const char* file;
    Bytes bytes;
    off_t most;
    kvSurface* (*load)(const char*);
    const char* line;
  } kCases[] = {
      {"wide.png", Level(8, 1), off_t{64} << 20, LoadImageSurface,
       "[Res] - wide.png is larger than 64 MB, the most a picture may be: refused"},
      {"wide.mcb", MakeMcb({{0, Level(8, 1)}}), off_t{256} << 20, LoadMcbTexture,
       "[Res] - wide.mcb is larger than 256 MB, the most a texture container may be: refused"},
  };
  const size_t before = LogText().size();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    Write(c.file, c.bytes);
    ASSERT_EQ(truncate(c.file, c.most), 0);
    kvSurface* s = c.load(c.file);
    EXPECT_NE(s, nullptr);
    if (s) kv_Surface_Release(s);
    ASSERT_EQ(truncate(c.file, c.most + 1), 0);
    EXPECT_EQ(c.load(c.file), nullptr);
    std::filesystem::remove(c.file);
  }
  const std::string log = LogText().substr(before);
  for (const auto& c : kCases) {
    const size_t at = log.find(c.line);
    EXPECT_NE(at, std::string::npos) << c.line << "\n" << log;
    EXPECT_EQ(log.find(c.line, at + 1), std::string::npos) << log;
  }
}

TEST_F(ImageFile, PictureInsideAnArchive) {
  const Bytes png = MakePng(1, 1, 4, {5, 6, 7, 8});
  const std::string data(png.begin(), png.end());
  {
    std::ofstream out("pictures.lab", std::ios::binary | std::ios::trunc);
    out << LabnBuild({{"cursor.png", data}});
  }
  Res_FileLayerInitialize(std_pHS);
  ASSERT_NE(Res_OpenPack("pictures.lab"), nullptr);
  kvSurface* s = LoadImageSurface("CURSOR.PNG");
  Res_ClosePacks();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 4), (Bytes{5, 6, 7, 8}));
  kv_Surface_Release(s);
}

TEST_F(ImageFile, ContainerNames) {
  const Bytes mcb = MakeMcb({{0, Level(4, 1)}});
  Write("dflt.mat.0.mcb", mcb);
  Write("sub/dflt.mat.0.mcb", mcb);
  Write("upper.MCB", mcb);
  EXPECT_EQ(LoadMcbTexture("dflt.mat.0.mcb"), nullptr);
  EXPECT_EQ(LoadMcbTexture("upper.MCB"), nullptr);
  EXPECT_EQ(LoadMcbTexture("nodot"), nullptr);
  kvSurface* s = LoadMcbTexture("sub/dflt.mat.0.mcb");
  ASSERT_NE(s, nullptr);
  kv_Surface_Release(s);
}

TEST_F(ImageFile, ImageRecordsFillTheMipChain) {
  // Level 1 comes as RGB: it is placed as RGBA like the others. A record of
  // another kind in between is skipped.
  Write(
      "three.mcb",
      MakeMcb({{0, Level(64, 1)}, {5, Bytes(10, 1)}, {0, Level(32, 2, 3)}, {0, Level(16, 3)}}, 4));
  kvSurface* s = LoadMcbTexture("three.mcb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, kvFormat_8x4_RGB);
  EXPECT_EQ(s->mipmapped, 1);
  EXPECT_EQ(s->levelCount, 4);
  EXPECT_EQ(s->lockCount, 0);
  EXPECT_EQ(s->needsUpload, 1);
  EXPECT_EQ(Bytes(s->pixels, s->pixels + 4), (Bytes{64, 1, 7, 255}));
  EXPECT_EQ(Bytes(s->pixels + 16380, s->pixels + 16384), (Bytes{64, 1, 7, 255}));
  EXPECT_EQ(Bytes(s->pixels + 16384, s->pixels + 16388), (Bytes{32, 2, 7, 255}));
  EXPECT_EQ(Bytes(s->pixels + 20476, s->pixels + 20480), (Bytes{32, 2, 7, 255}));
  EXPECT_EQ(Bytes(s->pixels + 20480, s->pixels + 20484), (Bytes{16, 3, 7, 255}));
  kv_Surface_Release(s);
}

TEST_F(ImageFile, DdsRecords) {
  if (!GLEW_EXT_texture_compression_s3tc) GTEST_SKIP() << "no S3TC on this GL";
  Write("dds.mcb", MakeMcb({{2, MakeDds("DXT1", 11)}}));
  kvSurface* s = LoadMcbTexture("dds.mcb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, kvFormat_DXT1);
  EXPECT_EQ(s->levelCount, 8);
  EXPECT_EQ(s->width, 256);
  kv_Surface_Release(s);

  // A DDS record after image records replaces their surface.
  Write("both.mcb", MakeMcb({{0, Level(8, 1)}, {2, MakeDds("DXT5", 1)}}));
  s = LoadMcbTexture("both.mcb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, kvFormat_DXT5);
  kv_Surface_Release(s);

  // Skipped: another code, a payload shorter than the DDS header.
  Write("dxt2.mcb", MakeMcb({{2, MakeDds("DXT2", 1)}}));
  EXPECT_EQ(LoadMcbTexture("dxt2.mcb"), nullptr);
  Bytes stub = MakeDds("DXT1", 1);
  stub.resize(100);
  Write("stub.mcb", MakeMcb({{2, stub}}));
  EXPECT_EQ(LoadMcbTexture("stub.mcb"), nullptr);
}

// An image record that does not decode, or whose size is not that of the
// next mip level, is skipped: the records around it still make the surface,
// the next one taking the level the skipped one would have filled.
TEST_F(ImageFile, RecordsThatDoNotFitTheirLevelAreSkipped) {
  const Bytes junk(40, 3);
  const struct {
    const char* name;
    std::vector<Record> records;
    int width;  // 0: no surface
    Bytes level0, level1;
  } cases[] = {
      {"junk.mcb",
       {{0, Level(8, 1)}, {0, junk}, {0, Level(4, 3)}},
       8,
       {8, 1, 7, 255},
       {4, 3, 7, 255}},
      {"big.mcb",
       {{0, Level(8, 1)}, {0, Level(8, 2)}, {0, Level(4, 3)}},
       8,
       {8, 1, 7, 255},
       {4, 3, 7, 255}},
      {"small.mcb",
       {{0, Level(8, 1)}, {0, Level(2, 2)}, {0, Level(4, 3)}},
       8,
       {8, 1, 7, 255},
       {4, 3, 7, 255}},
      {"junk_first.mcb",
       {{0, junk}, {0, Level(8, 1)}, {0, Level(4, 3)}},
       8,
       {8, 1, 7, 255},
       {4, 3, 7, 255}},
      {"only_junk.mcb", {{0, junk}, {0, junk}}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    Write(c.name, MakeMcb(c.records));
    kvSurface* s = LoadMcbTexture(c.name);
    if (c.width == 0) {
      EXPECT_EQ(s, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->width, c.width) << c.name;
    EXPECT_EQ(s->levelCount, 3) << c.name;
    const size_t level1 = static_cast<size_t>(c.width) * c.width * 4;
    EXPECT_EQ(Bytes(s->pixels, s->pixels + 4), c.level0) << c.name;
    EXPECT_EQ(Bytes(s->pixels + level1, s->pixels + level1 + 4), c.level1) << c.name;
    kv_Surface_Release(s);
  }
}

// A container of 4,000 records that do not fill the chain's next level,
// among them ones that do not decode, before the one that does: the same
// surface, and the log names the first eight records skipped and counts the
// rest (it had a line for each). A quit asked for while so many records are
// read gives the container up.
TEST_F(ImageFile, ManySkippedRecordsAreCountedAndAQuitEndsTheirRead) {
  const Bytes junk(40, 3);
  const Bytes wrongSize = Level(8, 2);
  std::vector<Record> records = {{0, Level(8, 1)}};
  for (int i = 0; i < 4000; ++i) records.push_back({0, i % 2 ? junk : wrongSize});
  records.push_back({0, Level(4, 3)});
  Write("many.mcb", MakeMcb(records));
  size_t from = LogText().size();
  kvSurface* s = LoadMcbTexture("many.mcb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Bytes(s->pixels + 256, s->pixels + 260), (Bytes{4, 3, 7, 255}));
  kv_Surface_Release(s);
  const std::string log = LogText().substr(from);
  size_t lines = 0;
  for (size_t at = log.find(": skipped"); at != std::string::npos;
       at = log.find(": skipped", at + 1))
    ++lines;
  EXPECT_EQ(lines, 8u) << log.substr(0, 2000);
  EXPECT_NE(log.find("many.mcb: 3992 more records skipped"), std::string::npos)
      << log.substr(0, 2000);

  from = LogText().size();
  kv_Platform_PostQuit();
  EXPECT_EQ(LoadMcbTexture("many.mcb"), nullptr);
  SDL_FlushEvent(SDL_QUIT);
  EXPECT_NE(LogText().substr(from).find("many.mcb: read abandoned: the program is quitting"),
            std::string::npos);
}

TEST_F(ImageFile, BadContainersFail) {
  const Bytes good = MakeMcb({{0, Level(8, 1)}, {0, Level(4, 2)}});
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      // More records than the file can hold.
      {"count.mcb", MakeMcb({{0, Level(8, 1)}}, 0x40000000)},
      {"empty.mcb", MakeMcb({})},
  };
  for (const auto& c : cases) {
    Write(c.name, c.file);
    EXPECT_EQ(LoadMcbTexture(c.name), nullptr) << c.name;
  }
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
    Write("cut.mcb", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
    EXPECT_EQ(LoadMcbTexture("cut.mcb"), nullptr) << cut;
  }
  Write("good.mcb", good);
  kvSurface* s = LoadMcbTexture("good.mcb");
  ASSERT_NE(s, nullptr);
  kv_Surface_Release(s);
}

}  // namespace
