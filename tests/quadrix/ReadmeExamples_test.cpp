// The keyframe and model of docs/formats.md, as an author copies them from the page:
// the keyframe moves the model's node by its place in the list and by its
// entries' rates; the model loads textured with the material the page's
// command makes; a stored vertex intensity of 1.0 is full light that no light
// changes, and a surface written in both windings is not lit from both sides.
// The page's two-node model links its mouth to its body. The page's commands
// make a background the display shows as it is, and a depth image that holds
// each grey's depth.
#include "../ReadmeExamples.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "../TestPictures.h"
#include "MeloWriter.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxLight.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxPuppet.h"
#include "quadrix/qxThing.h"
#include "qxAssetFiles.h"
#include "qxSceneTest.h"
#include "qxTestLibrary.h"
#include "std/std.h"
#include "std/stdBitmap.h"

namespace {

// Node 0's height after the track has played the given frames.
float NodeHeightAfter(qxKeyframe* keyframe, float frames) {
  TestModel model(2);
  qxThing* thing = qxThing_New(1);
  EXPECT_EQ(qxThing_SetModel3(thing, &model.model), 1);
  qxPuppet* puppet = qxPuppet_New(thing);
  const int track = qxPuppet_AddTrack(puppet, keyframe, 1, 5);
  qxPuppet_PlayTrack(puppet, track);
  qxPuppet_AdvanceTrack(puppet, track, frames);
  qxPuppet_BuildJointMatrices(thing, &qxMatrix34_identity);
  qxMatrix34 placement;
  EXPECT_EQ(qxModel3_GetNodeMatrix(thing, 0, &placement), 1);
  qxThing_Free(thing);
  return placement.t.z;
}

TEST(ReadmeKeyframe, TheNodeRisesAtItsEntrysRateAndHoldsAtTheNext) {
  qxTest_StartLibrary();
  const std::string text = vqtest::ReadmeExample("nod.key");
  ASSERT_FALSE(text.empty());
  PutFile("nod.key", text);
  qxKeyframe* keyframe = qxKeyframe_Load("nod.key");
  ASSERT_NE(keyframe, nullptr);
  ASSERT_EQ(keyframe->nodeCount, 1);
  EXPECT_NEAR(NodeHeightAfter(keyframe, 5), 0.15f, 1e-5f);  // 0.03 a frame
  EXPECT_NEAR(NodeHeightAfter(keyframe, 12), 0.3f, 1e-5f);  // the second entry holds
  // The node's index field does not bind it: the first node still moves the
  // model's first node.
  keyframe->nodes[0].index = 1;
  EXPECT_NEAR(NodeHeightAfter(keyframe, 5), 0.15f, 1e-5f);
  qxKeyframe_Free(keyframe);
}

// The author's folders of the page's vq_make example: art/ with the
// pictures, mygame/ with the first game's default colormap.
void PutAuthorsFolders() {
  namespace fs = std::filesystem;
  fs::create_directories("art");
  fs::create_directories("mygame/Colormaps");
  const char* firstGame = std::getenv("VQ_FIRST_GAME_DIR");
  ASSERT_NE(firstGame, nullptr);
  fs::copy_file(fs::path(firstGame) / "Colormaps" / "dfltcmp.cmp", "mygame/Colormaps/dfltcmp.cmp",
                fs::copy_options::overwrite_existing);
}

class ReadmeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    qxTest_StartLibrary();
    PutAuthorsFolders();
    // card.png, 32 x 32: red above, blue below.
    ASSERT_TRUE(vqtest::WritePng("art/card.png", 32, 32, [](int, int y) {
      return y < 16 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255};
    }));
    ASSERT_EQ(vqtest::RunReadmeVqMake("material"), 0);
    // The engine finds a bare name in the game's Materials/; the library
    // alone reads it from the working folder.
    std::filesystem::copy_file("mygame/Materials/card.mat", "card.mat",
                               std::filesystem::copy_options::overwrite_existing);
    text_ = vqtest::ReadmeExample("card.3do");
    ASSERT_FALSE(text_.empty());
  }
  qxModel3* Load(const std::string& text) {
    PutFile("card.3do", text);
    return qxModel3_Load("card.3do");
  }
  // The lit intensities of the card's vertices, from the stored ones, under
  // a point light 2 units out on one side of the card (y = -2 or 2).
  static std::vector<float> Lit(const qxModel3Mesh& mesh, float stored, float side) {
    qxLight light;
    qxLight_NewEntry(&light);
    light.type = QXLIGHT_POINT;
    light.active = 1;
    light.intensity = 1.0f;
    light.range = 10.0f;
    qxLight* lights[1] = {&light};
    const qxVector3 at = {0.0f, 2.0f * side, 0.5f};
    const qxVector3 away = {0, 0, 0};
    std::vector<float> in(static_cast<size_t>(mesh.vertexCount), stored);
    std::vector<float> out(in.size(), -1.0f);
    qxLight_CalcVertexIntensities(lights, &at, &away, 1, mesh.vertexNormals, mesh.vertices,
                                  in.data(), out.data(), mesh.vertexCount, 0.0f);
    return out;
  }
  std::string text_;
};

TEST_F(ReadmeModel, LoadsTexturedWithTheMaterialThePagesCommandMakes) {
  qxModel3* model = Load(text_);
  ASSERT_NE(model, nullptr);
  const qxModel3Mesh& mesh = model->geosets[0].meshes[0];
  ASSERT_EQ(mesh.faceCount, 4);
  EXPECT_EQ(mesh.geometryMode, 4);
  for (int32_t f = 0; f < mesh.faceCount; ++f) {
    const qxFace& face = mesh.faces[f];
    ASSERT_NE(face.material, nullptr);
    EXPECT_TRUE(face.material->flags & QXMATERIAL_TEXTURED);
    ASSERT_NE(face.texVertexIndices, nullptr) << "face " << f;
  }
  // One 8-bit texture of the picture's side, its colours the colormap's
  // nearest: red above, blue below.
  const qxMaterial* material = mesh.faces[0].material;
  ASSERT_EQ(material->textureCount, 1u);
  const DisplayBuffer* level = material->textures[0].mipLevels[0];
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->format.width, 32);
  EXPECT_EQ(level->format.format.bitsPerPixel, 8);
  qxColormap* colormap = qxColormap_Load("mygame/Colormaps/dfltcmp.cmp");
  ASSERT_NE(colormap, nullptr);
  const auto colour = [&](int x, int y) {
    const uint8_t i = static_cast<const uint8_t*>(level->pixels)[y * level->format.bytesPerRow + x];
    return std::array<uint8_t, 3>{colormap->palette[3 * i], colormap->palette[3 * i + 1],
                                  colormap->palette[3 * i + 2]};
  };
  EXPECT_EQ(colour(5, 3), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(colour(5, 30), (std::array<uint8_t, 3>{0, 0, 255}));
  qxColormap_Free(colormap);
  qxModel3_Free(model);
}

TEST_F(ReadmeModel, AStoredIntensityOfOneIsFullLightThatNoLightChanges) {
  qxModel3* model = Load(text_);
  ASSERT_NE(model, nullptr);
  const qxModel3Mesh& mesh = model->geosets[0].meshes[0];
  ASSERT_EQ(mesh.vertexCount, 5);
  // The card faces y = -1: lit from that side, dark from the other.
  for (float lit : Lit(mesh, 0.0f, -1.0f)) EXPECT_GT(lit, 0.1f) << "the light shades the vertex";
  for (float lit : Lit(mesh, 0.0f, 1.0f)) EXPECT_EQ(lit, 0.0f);
  for (float lit : Lit(mesh, 1.0f, -1.0f)) EXPECT_EQ(lit, 1.0f);
  for (float lit : Lit(mesh, 1.0f, 1.0f)) EXPECT_EQ(lit, 1.0f);
  qxModel3_Free(model);
}

TEST_F(ReadmeModel, ASurfaceWrittenInBothWindingsIsNotLitFromBothSides) {
  // Each face again with its corners the other way round, after the four.
  std::string faces, normals;
  for (int f = 0; f < 4; ++f) {
    const std::string line = "  " + std::to_string(f) + ": 0 0x0 4 3 1 0 3 ";
    const size_t at = text_.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text_;
    std::istringstream corners(
        text_.substr(at + line.size(), text_.find('\n', at) - at - line.size()));
    std::string a, b, c;
    corners >> a >> b >> c;
    faces += "  " + std::to_string(f + 4) + ": 0 0x0 4 3 1 0 3 " + c + " " + b + " " + a + "\n";
    normals += "  " + std::to_string(f + 4) + ": 0 1 0\n";
  }
  std::string twice = text_;
  twice.replace(twice.find("FACES 4\n"), 8, "FACES 8\n");
  twice.insert(twice.find("FACE NORMALS"), faces);
  twice.insert(twice.find("SECTION: HIERARCHYDEF"), normals);
  qxModel3* model = Load(twice);
  ASSERT_NE(model, nullptr);
  const qxModel3Mesh& mesh = model->geosets[0].meshes[0];
  ASSERT_EQ(mesh.faceCount, 8);
  const std::vector<float> front = Lit(mesh, 0.0f, -1.0f), back = Lit(mesh, 0.0f, 1.0f);
  for (size_t v = 0; v < front.size(); ++v) {
    EXPECT_FALSE(front[v] > 0.0f && back[v] > 0.0f) << "vertex " << v << " is lit from both sides";
  }
  qxModel3_Free(model);
}

// The two-node model as the page shows it: the mouth is a child of the
// body, 0.8 above it, and follows it when the body moves.
TEST_F(ReadmeModel, TheSecondNodeIsAChildOfTheFirst) {
  PutFile("bob.3do", vqtest::ReadmeExample("bob.3do"));
  qxModel3* model = qxModel3_Load("bob.3do");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->nodeCount, 2);
  ASSERT_EQ(model->geosets[0].meshCount, 2);
  const qxModel3Node& body = model->nodes[0];
  const qxModel3Node& mouth = model->nodes[1];
  EXPECT_STREQ(body.name, "body");
  EXPECT_STREQ(mouth.name, "mouth");
  EXPECT_EQ(body.parent, nullptr);
  EXPECT_EQ(body.child, &mouth);
  EXPECT_EQ(body.childCount, 1);
  EXPECT_EQ(mouth.parent, &body);
  EXPECT_EQ(mouth.meshIndex, 1);
  for (int m = 0; m < 2; ++m) {
    const qxFace& face = model->geosets[0].meshes[m].faces[0];
    ASSERT_NE(face.material, nullptr);
    EXPECT_TRUE(face.material->flags & QXMATERIAL_TEXTURED) << "mesh " << m;
    EXPECT_EQ(face.vertexCount, 4);
  }
  qxThing* thing = qxThing_New(1);
  ASSERT_EQ(qxThing_SetModel3(thing, model), 1);
  qxMatrix34 placement = qxMatrix34_identity;
  placement.t.z = 0.3f;  // the body lifted, as nod.key lifts it
  qxPuppet_BuildJointMatrices(thing, &placement);
  qxMatrix34 at;
  ASSERT_EQ(qxModel3_GetNodeMatrix(thing, 1, &at), 1);
  EXPECT_NEAR(at.t.z, 1.1f, 1e-5f);
  qxThing_Free(thing);
  qxModel3_Free(model);
}

// A picture of one 640 x 480 frame of 16 bits, as backgrounds and depth
// images are.
::testing::AssertionResult OneScreenOf16Bits(const Bitmap* bitmap) {
  if (!bitmap || bitmap->frameCount != 1 || !bitmap->frames[0])
    return ::testing::AssertionFailure() << "not a picture of one frame";
  const BufferFormat& f = bitmap->frames[0]->format;
  if (f.width != 640 || f.height != 480 || f.format.bitsPerPixel != 16)
    return ::testing::AssertionFailure()
           << f.width << " x " << f.height << " pixels of " << f.format.bitsPerPixel << " bits";
  return ::testing::AssertionSuccess();
}

// Pixel x, y of a 16-bit picture.
uint16_t Pixel16(const DisplayBuffer* frame, int x, int y) {
  uint16_t pixel;
  std::memcpy(&pixel,
              static_cast<const uint8_t*>(frame->pixels) + y * frame->format.bytesPerRow + 2 * x,
              2);
  return pixel;
}

// The page's background command makes the display's own 640 x 480 5-6-5
// picture (a background of another depth is not shown), pixel for pixel.
TEST(ReadmeBackground, ThePagesCommandMakesTheDisplaysPicture) {
  qxTest_StartLibrary();
  PutAuthorsFolders();
  const auto paint = [](int x, int y) {
    return std::array<uint8_t, 3>{uint8_t(x * 255 / 639), uint8_t(y * 255 / 479), 96};
  };
  ASSERT_TRUE(vqtest::WritePng("art/room.png", 640, 480, paint));
  ASSERT_EQ(vqtest::RunReadmeVqMake("background"), 0);
  Bitmap* bitmap = stdBitmap_Load("mygame/Backgrounds/room.bm", 0, 0);
  ASSERT_TRUE(OneScreenOf16Bits(bitmap));
  const DisplayBuffer* frame = bitmap->frames[0];
  EXPECT_EQ(frame->format.format.greenBits, 6);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{639, 0}, std::pair{320, 479}}) {
    const auto c = paint(x, y);
    EXPECT_EQ(Pixel16(frame, x, y), uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3)))
        << x << "," << y;
  }
  stdBitmap_Free(bitmap);
  // A picture of another size is refused, and nothing is written.
  ASSERT_TRUE(vqtest::WritePng("art/room.png", 320, 240, paint));
  std::filesystem::remove("mygame/Backgrounds/room.bm");
  EXPECT_EQ(vqtest::RunReadmeVqMake("background"), 1);
  EXPECT_FALSE(std::filesystem::exists("mygame/Backgrounds/room.bm"));
}

// The page's depth command: each pixel holds 65535 / (d + 1) of its depth d,
// black the near and white the far depth the page gives (2 and 8 units); a
// picture of another size, and a near depth not before the far one, are
// refused and nothing is written.
TEST(ReadmeDepth, ThePagesCommandMakesTheDepthOfEachGrey) {
  qxTest_StartLibrary();
  PutAuthorsFolders();
  const auto paint = [](int x, int) {
    const uint8_t grey = x < 320 ? 0 : 255;
    return std::array<uint8_t, 3>{grey, grey, grey};
  };
  ASSERT_TRUE(vqtest::WritePng("art/room_depth.png", 640, 480, paint));
  ASSERT_EQ(vqtest::RunReadmeVqMake("depth"), 0);
  char path[256] = "mygame/Backgrounds/room.zbm";
  Bitmap* bitmap = std_LoadImageUnpacked(path, sizeof path, 0, 0);
  ASSERT_TRUE(OneScreenOf16Bits(bitmap));
  const DisplayBuffer* frame = bitmap->frames[0];
  for (const auto& [x, y, value] : {std::tuple{0, 0, 21845}, std::tuple{319, 479, 21845},
                                    std::tuple{320, 0, 7282}, std::tuple{639, 479, 7282}})
    EXPECT_EQ(Pixel16(frame, x, y), value) << x << "," << y;
  stdBitmap_Free(bitmap);

  const std::string arguments = vqtest::ReadmeCommand("vq_make", "build/vq_make", "depth");
  ASSERT_NE(arguments.find(" 2 8 "), std::string::npos) << arguments;
  std::string backwards = arguments;
  backwards.replace(backwards.find(" 2 8 "), 5, " 8 2 ");
  ASSERT_TRUE(vqtest::WritePng("art/small.png", 320, 240, paint));
  std::string small = arguments;
  small.replace(small.find("room_depth.png"), 14, "small.png");
  for (const std::string& refused : {backwards, small}) {
    std::filesystem::remove("mygame/Backgrounds/room.zbm");
    const int status = std::system((std::string(VQ_MAKE) + " " + refused).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused;
    EXPECT_FALSE(std::filesystem::exists("mygame/Backgrounds/room.zbm")) << refused;
  }
}

// The page's colormap command: the picture's colours from entry 8 in the
// order they first come, black below them, a grey ramp up to white after
// them, and the tables the classic rendering reads, each of which gives the
// picture's colours back: the light rows shade them to black, a colour
// blended with itself is itself, and each colour's 5-6-5 pixel finds it.
TEST(ReadmeColormap, ThePagesCommandMakesAColormapOfThePicturesColours) {
  qxTest_StartLibrary();
  PutAuthorsFolders();
  namespace fs = std::filesystem;
  // Three colours that 5-6-5 pixels hold exactly, in swatches row by row:
  // red, green, red, blue; blue, green, red, green.
  constexpr std::array<std::array<uint8_t, 3>, 3> kColours = {
      {{248, 0, 0}, {40, 188, 72}, {16, 32, 232}}};
  constexpr int kSwatches[2][4] = {{0, 1, 0, 2}, {2, 1, 0, 1}};
  ASSERT_TRUE(vqtest::WritePng("art/colours.png", 4, 2,
                               [&](int x, int y) { return kColours[size_t(kSwatches[y][x])]; }));
  ASSERT_EQ(vqtest::RunReadmeVqMake("colormap", "vq_make colormap"), 0);
  const fs::path made = "mygame/Colormaps/dfltcmp.cmp";
  // The header, the palette, the translucency table and both inverse tables.
  EXPECT_EQ(fs::file_size(made), 64u + 768u + 3u * 65536u);
  qxColormap* colormap = qxColormap_Load(made.c_str());
  ASSERT_NE(colormap, nullptr);
  EXPECT_EQ(colormap->flags, uint32_t{QXCOLORMAP_TRANSLUCENCY | QXCOLORMAP_16BIT});
  ASSERT_NE(colormap->lightTable16, nullptr);
  ASSERT_NE(colormap->translucencyTable, nullptr);
  ASSERT_NE(colormap->inverseTable, nullptr);
  const auto entry = [&](int i) {
    const uint8_t* p = colormap->palette + 3 * i;
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(entry(0), (std::array<uint8_t, 3>{8, 8, 8}));  // black, as the loader moves entry 0
  for (int i = 1; i < 8; ++i) EXPECT_EQ(entry(i), (std::array<uint8_t, 3>{0, 0, 0})) << i;
  for (int k = 0; k < 3; ++k) {
    const int i = 8 + k;
    const auto& c = kColours[size_t(k)];
    EXPECT_EQ(entry(i), c) << i;
    const uint16_t pixel = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
    EXPECT_EQ(colormap->inverseTable[pixel], i);
    EXPECT_EQ(colormap->translucencyTable[i * 256 + i], i);
    EXPECT_EQ(colormap->lightTable16[0 * 256 + i], 0) << "level 0 is black";
    const uint16_t full = colormap->lightTable16[63 * 256 + i];
    EXPECT_NEAR(full >> 11, c[0] >> 3, 1) << i;
    EXPECT_NEAR((full >> 5) & 63, c[1] >> 2, 1) << i;
    EXPECT_NEAR(full & 31, c[2] >> 3, 1) << i;
  }
  // The grey ramp, black to white, in the 245 entries after the colours.
  for (int i = 11; i < 256; ++i) {
    const uint8_t grey = uint8_t((i - 11) * 255 / 244);
    EXPECT_EQ(entry(i), (std::array<uint8_t, 3>{grey, grey, grey})) << i;
  }
  qxColormap_Free(colormap);
}

// A picture of 247 colours fills entries 8 to 254, white after them; one of
// 248 colours, one larger than 4096 pixels a side and a file that is no
// picture are refused, saying why, and nothing is written.
TEST(ReadmeColormap, TakesAtMost247ColoursAndRefusesWhatItCannotMake) {
  qxTest_StartLibrary();
  PutAuthorsFolders();
  namespace fs = std::filesystem;
  const std::string arguments =
      vqtest::ReadmeCommand("vq_make colormap", "build/vq_make", "colormap");
  ASSERT_FALSE(arguments.empty());
  const fs::path made = "mygame/Colormaps/dfltcmp.cmp";
  const auto distinct = [](int x, int) {
    return std::array<uint8_t, 3>{uint8_t(x), uint8_t(255 - x), 100};
  };
  ASSERT_TRUE(vqtest::WritePng("art/colours.png", 247, 1, distinct));
  fs::remove(made);
  ASSERT_EQ(vqtest::RunVqMake(arguments).status, 0);
  qxColormap* colormap = qxColormap_Load(made.c_str());
  ASSERT_NE(colormap, nullptr);
  EXPECT_EQ(colormap->palette[3 * 254], 246);
  EXPECT_EQ(colormap->palette[3 * 254 + 1], 9);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(colormap->palette[3 * 255 + c], 255);
  qxColormap_Free(colormap);

  const struct {
    const char* what;
    std::function<bool()> put;
    const char* line;
  } refused[] = {
      {"248 colours", [&] { return vqtest::WritePng("art/colours.png", 248, 1, distinct); },
       "vq_make: art/colours.png holds more than 247 colours; a colormap takes at most 247"},
      {"4097 pixels wide", [&] { return vqtest::WritePng("art/colours.png", 4097, 1, distinct); },
       "vq_make: art/colours.png is 4097 x 1 pixels; a colormap's picture is at most 4096 x 4096"},
      {"no picture",
       [] {
         PutFile("art/colours.png", "red green blue\n");
         return true;
       },
       "vq_make: art/colours.png is not a picture that can be read"},
  };
  for (const auto& r : refused) {
    ASSERT_TRUE(r.put()) << r.what;
    fs::remove(made);
    const vqtest::VqMakeRun run = vqtest::RunVqMake(arguments);
    EXPECT_EQ(run.status, 1) << r.what;
    EXPECT_EQ(run.errors.rfind(r.line, 0), 0u) << r.what << ": " << run.errors;
    EXPECT_FALSE(fs::exists(made)) << r.what;
  }
}

// A picture of 16000 x 16000 pixels is refused by every command that reads
// pictures from the size its header gives, before it is decoded: the line
// names its size, and the command never holds the memory its pixels take.
TEST(ReadmePictures, APictureFarTooLargeIsRefusedFromItsHeader) {
  qxTest_StartLibrary();
  PutAuthorsFolders();
  namespace fs = std::filesystem;
  fs::remove_all("art/huge");
  fs::create_directories("art/huge");
  ASSERT_TRUE(vqtest::WriteGreyPng("art/huge/000.png", 16000, 16000, 90));
  EXPECT_LT(fs::file_size("art/huge/000.png"), 300000u);
  const melowriter::Bytes wave = melowriter::Wave(24000, 16, 1, melowriter::Bytes(3200, 0));
  std::ofstream("art/huge.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
  const struct {
    const char* command;
    const char* rule;
  } commands[] = {
      {"colormap art/huge/000.png mygame/Colormaps/huge.cmp",
       "a colormap's picture is at most 4096 x 4096"},
      {"background art/huge/000.png mygame/Backgrounds/huge.bm", "a background is 640 x 480"},
      {"depth art/huge/000.png 2 8 mygame/Backgrounds/huge.zbm", "a depth image is 640 x 480"},
      {"material art/huge/000.png mygame/Colormaps/dfltcmp.cmp mygame/Materials/huge.mat",
       "a material's texture is a square whose side is a power of two from 8 to 512"},
      {"cutscene art/huge.wav art/huge mygame/huge.snm", "a cutscene is at most 640 x 480"},
      {"movie art/huge.wav art/huge 15 mygame/MoviesHD/huge.ogv",
       "a movie's pictures have even sides of at most 4096 pixels"},
  };
  for (const auto& c : commands) {
    const vqtest::VqMakeRun run = vqtest::RunVqMake(c.command);
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.errors,
              std::string("vq_make: art/huge/000.png is 16000 x 16000 pixels; ") + c.rule + "\n")
        << c.command;
    // Its pixels alone would take 256 MB.
    EXPECT_LT(run.peakKb, 128 * 1024) << c.command << " decoded the picture";
    const std::string command = c.command;
    EXPECT_FALSE(fs::exists(command.substr(command.rfind(' ') + 1))) << c.command;
  }
}

}  // namespace
