// The first game: the smallest game the engine runs, for authors to start
// from. The build stages it in its own folder (build/firstgame/) beside the
// demo and the end-to-end test starts it. One set of one camera setup over a
// painted room with one walk sector, one actor (Pip, a box robot) in a
// costume of one model, one line of the text table and one cursor image;
// its boot script is data/firstgame/_system.lua. What the engine brings
// (the program, libchore.so, the shaders and the overlay font) is staged
// beside these files by the build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoData.h"
#include "Pictures.h"
#include "QuadrixWriters.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"

#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>  // implemented in Cursors.cpp

namespace {

using namespace demodata;

constexpr char kGame[] = "first";
constexpr int kWidth = 640, kHeight = 480;

// The set: the default colormap, one camera setup (a background and no
// depth image, so actors are drawn over the whole picture), the light of the
// classic rendering and one walk sector on the floor, its outline
// counter-clockwise seen from above.
constexpr char kRoomSet[] =
    "# The first game's room: one camera setup and one walk sector.\n\n"
    "section: colormaps\n"
    "\tnumcolormaps\t1\n"
    "\tcolormap\tdfltcmp.cmp\n\n"
    "section: setups\n"
    "\tnumsetups\t1\n\n"
    "\tsetup\t\tfront\n"
    "\tbackground\troom.bm\n"
    "\tposition\t0.00\t-4.00\t1.50\n"
    "\tinterest\t0.00\t0.00\t0.60\n"
    "\troll\t\t0.0\n"
    "\tfov\t\t50.0\n"
    "\tnclip\t\t0.1\n"
    "\tfclip\t\t100.0\n\n"
    "section: lights\n"
    "\tnumlights\t1\n\n"
    "\tlight\t\tceiling\n"
    "\ttype\t\tomni\n"
    "\tposition\t0.0\t-1.0\t2.5\n"
    "\tintensity\t1.0\n"
    "\tcolor\t\t255 245 230\n\n"
    "section: sectors\n"
    "\tnumsectors 1\n\n"
    "\tsector\t\tfloor\n"
    "\tid\t\t1\n"
    "\ttype\t\twalk\n"
    "\tdefault visibility\tvisible\n"
    "\theight\t\t0.00\n"
    "\tnumvertices\t4\n"
    "\tvertices:\t-1.50\t-1.00\t0.0\n"
    "\t\t1.50\t-1.00\t0.0\n"
    "\t\t1.50\t1.00\t0.0\n"
    "\t\t-1.50\t1.00\t0.0\n";

// The room's light for the new rendering: the set has no .setx companion,
// so the renderer lights the actors with the cutscene lights of
// "Sets/room_lca.l3d", the smallest file that lights a set there. One point
// light at the ceiling lamp of the set file's lights section (positions in
// tenths of the set's units; its end falloff, 60, gives it a reach of 6
// units and an intensity of 1.2).
constexpr char kRoomLights[] =
    "SECTION LIGHT:\n"
    " Total Lights 1\n"
    " Light ID 1\n Light Name ceiling\n Type 2\n"
    " Start Falloff 10\n End Falloff 60\n COLOR 1.0 0.96 0.9 1\n POSITION 0 -10 25\n";

// Pip's costume: the fifteen component tags and one component, the model,
// which the actor wears as its main model; no chores (the sections of chores
// and keys are there, empty).
const std::string kPipCos =
    "# Pip, the first game's actor.\n"
    "costume v0.1\n\n" +
    std::string(kCostumeTagsSection) +
    "\n"
    "section components\n"
    "\tnumcomponents 1\n\n"
    "\t0\t0\t\t0\t\t-1\t\t\tpip.3do\n\n"
    "section chores\n"
    "\tnumchores 0\n\n"
    "section keys\n";

// The text table: KEY, a tab, the text; lines end in CR LF.
constexpr char kTextTable[] =
    "# The first game's lines (English)\r\n"
    "HELLO\tHello. I am Pip, and this room is the whole game.\r\n";

uint16_t Pixel(int r, int g, int b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

GAME_WRITER(kGame, first_room_set) {
  return WriteText(gameDir / "Sets" / "room.set", kRoomSet) &&
         WriteText(gameDir / "Sets" / "room_lca.l3d", kRoomLights);
}

// The room's picture: a wall above, a floor below, in the display's 5-6-5.
GAME_WRITER(kGame, first_room_bm) {
  Bitmap* bitmap = NewPicture(k565, kWidth, kHeight, [](uint8_t* row, int x, int y) {
    const uint16_t p =
        y < 250 ? Pixel(70 + y / 8, 90 + y / 8, 120) : Pixel(120, 95, 70 - (y - 250) / 8);
    std::memcpy(row + 2 * x, &p, 2);
  });
  if (!bitmap) return false;
  const std::filesystem::path path = gameDir / "Backgrounds" / "room.bm";
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const int written = stdBitmap_Save(path.c_str(), bitmap);
  stdBitmap_Free(bitmap);
  return Report(written == 1, path);
}

GAME_WRITER(kGame, first_colormap) {
  return WriteDefaultColormap(gameDir / "Colormaps" / "dfltcmp.cmp");
}

// Pip's tin: light grey with darker rivets, in the default colormap's palette
// (the classic rendering draws indexed textures).
GAME_WRITER(kGame, first_pip_mat) {
  return WriteMaterial(
      gameDir / "Materials" / "pip.mat", 16, 2,
      [](int x, int y, int side) {
        const bool rivet = x % (side / 2) == 1 && y % (side / 2) == 1;
        return rivet ? CubeIndex(100, 100, 110) : CubeIndex(200, 200, 210);
      },
      kIndexed);
}

// Pip: a body and a head, one mesh of two boxes at one node.
GAME_WRITER(kGame, first_pip_3do) {
  const std::filesystem::path path = gameDir / "Models" / "pip.3do";
  if (!Prepare(path)) return false;
  BoxesModel model("pip.mat");
  BoxesMesh body(16);
  body.Box({-0.2f, -0.15f, 0.0f}, {0.2f, 0.15f, 0.6f}, &model.material);
  body.Box({-0.12f, -0.12f, 0.6f}, {0.12f, 0.12f, 0.85f}, &model.material);
  qxModel3Mesh mesh;
  body.Fill(&mesh, "pip_body", 0);
  qxModel3Node node{};
  std::snprintf(node.name, sizeof node.name, "pip_root");
  node.meshIndex = 0;
  node.type = 0x1;
  return model.Write(path, "pip", &mesh, 1, &node, 1);
}

GAME_WRITER(kGame, first_pip_cos) {
  return WriteText(gameDir / "Costumes" / "pip.cos", kPipCos);
}

GAME_WRITER(kGame, first_text_table) {
  return WriteText(gameDir / "vosk.en.tab", kTextTable);
}

// The mouse pointer (cursor 0): a white arrow with a dark edge, 16 pixels
// tall in the 640 x 480 picture. An overlay's image is sized for the 1080
// lines of the overlay screen, where the picture stands 2.25 times as tall:
// the arrow is painted 36 pixels tall. The engine centres a cursor's image on
// the mouse, so the arrow's tip, where the click lands, is the image's centre:
// the arrow fills the lower right quarter of an image twice its size.
GAME_WRITER(kGame, first_cursor) {
  constexpr int kGrid = 16;   // the arrow's own pixels
  constexpr int kArrow = 36;  // kGrid x 2.25
  constexpr int kSide = 2 * kArrow;
  constexpr int kTip = kSide / 2;  // the centre the engine puts on the mouse
  std::vector<uint8_t> rgba(kSide * kSide * 4, 0);
  for (int py = 0; py < kArrow; ++py) {
    for (int px = 0; px < kArrow; ++px) {
      const int y = py * kGrid / kArrow, x = px * kGrid / kArrow;
      if (x > y / 2 + y / 4) continue;
      uint8_t* p = &rgba[((kTip + py) * kSide + kTip + px) * 4];
      const bool edge = x == 0 || x == y / 2 + y / 4 || y == kGrid - 1;
      p[0] = p[1] = p[2] = edge ? 20 : 250;
      p[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, kSide, kSide, 4, rgba.data(), kSide * 4);
  return !png.empty() && WriteBytes(gameDir / "cursor00.png", png);
}

// The overlay font the engine asks for: the engine's, made here like the
// demo's.
GAME_WRITER(kGame, first_overlay_font) {
  return WriteOverlayFont(gameDir);
}
