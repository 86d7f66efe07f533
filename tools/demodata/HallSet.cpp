// The demo's second set: "Sets/hall.set", the hall inside the house that
// Quill enters through the door. One camera setup with its painted
// background and depth image, the hall's floor (raised 0.5 m above the
// yard's ground), its hotspots "hall.hot" (the door back out and a painting)
// and its lights: the set file's lamp and, with no ".setx" companion, the
// cutscene lights of "Sets/hall_lca.l3d", which the new rendering lights the
// set with.
//
// World units are metres, z up. The hall lies away from the yard (its lists
// of sectors are its own): the floor spans x 10 to 15, y 0 to 4 at z 0.5,
// the back wall stands at y = 4 with the door and the painting on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoData.h"
#include "Pictures.h"
#include "YardWorld.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr float kFloor = 0.5f, kCeiling = 3.2f;
constexpr float kLeft = 10.0f, kRight = 15.0f, kBack = 4.0f;
constexpr float kFar = 1000.0f;

const yard::Setup kHallSetup = {"hall_wide",          "hall_wide.bm",      "hall_wide.zbm",
                                {12.5f, -3.6f, 2.5f}, {12.5f, 2.5f, 1.0f}, 58.0f};

struct Box {
  yard::Vec3 min, max;
};
// The door back out to the yard and the painting beside it, on the back wall.
const Box kDoor = {{10.9f, 3.95f, kFloor}, {11.9f, 4.0f, 2.6f}};
const Box kPainting = {{13.1f, 3.95f, 1.5f}, {14.3f, 4.0f, 2.3f}};

struct Rgb {
  float r, g, b;
};

Rgb Scale(Rgb c, float s) {
  return {c.r * s, c.g * s, c.b * s};
}

// The painted hall seen along a ray: the first of its floor, ceiling and
// three walls that the ray meets, its colour lit by the lamp over the middle
// of the room, and its camera depth (the ray has depth 1 per unit).
Rgb Trace(const yard::Vec3& from, const yard::Vec3& d, float* depth) {
  float t = kFar;
  int surface = -1;
  auto consider = [&](float hit, int which) {
    if (hit > 0.01f && hit < t) {
      const yard::Vec3 p{from.x + d.x * hit, from.y + d.y * hit, from.z + d.z * hit};
      const bool inside = p.x >= kLeft - 0.01f && p.x <= kRight + 0.01f && p.y <= kBack + 0.01f &&
                          p.z >= kFloor - 0.01f && p.z <= kCeiling + 0.01f;
      if (inside) {
        t = hit;
        surface = which;
      }
    }
  };
  if (d.z != 0) {
    consider((kFloor - from.z) / d.z, 0);
    consider((kCeiling - from.z) / d.z, 1);
  }
  if (d.y != 0) consider((kBack - from.y) / d.y, 2);
  if (d.x != 0) {
    consider((kLeft - from.x) / d.x, 3);
    consider((kRight - from.x) / d.x, 4);
  }
  *depth = t;
  if (surface < 0) return {0.05f, 0.04f, 0.04f};
  const yard::Vec3 p{from.x + d.x * t, from.y + d.y * t, from.z + d.z * t};
  Rgb c{0.8f, 0.74f, 0.6f};  // cream walls
  if (surface == 0) {
    // Floor boards along y, with dark seams.
    const float board = std::fmod(p.x * 4.0f, 1.0f);
    c = board < 0.06f ? Rgb{0.25f, 0.15f, 0.08f} : Rgb{0.55f, 0.36f, 0.2f};
  } else if (surface == 1) {
    c = {0.7f, 0.68f, 0.62f};
  } else if (surface == 2) {
    if (p.x >= kDoor.min.x && p.x <= kDoor.max.x && p.z <= kDoor.max.z) {
      c = {0.35f, 0.2f, 0.12f};  // the door
      if (std::fabs(p.x - 11.75f) < 0.05f && std::fabs(p.z - 1.5f) < 0.05f) c = {0.9f, 0.8f, 0.3f};
    } else if (p.x >= kPainting.min.x && p.x <= kPainting.max.x && p.z >= kPainting.min.z &&
               p.z <= kPainting.max.z) {
      // A small sunset in a dark frame.
      const bool frame = p.x < kPainting.min.x + 0.06f || p.x > kPainting.max.x - 0.06f ||
                         p.z < kPainting.min.z + 0.06f || p.z > kPainting.max.z - 0.06f;
      const float sx = p.x - 13.9f, sz = p.z - 1.85f;
      if (frame)
        c = {0.2f, 0.12f, 0.06f};
      else if (sx * sx + sz * sz < 0.02f)
        c = {1.0f, 0.85f, 0.45f};
      else if (p.z < 1.8f)
        c = {0.2f, 0.45f, 0.2f};
      else
        c = {0.9f, 0.5f, 0.3f};
    } else if (p.z < kFloor + 0.15f) {
      c = {0.4f, 0.28f, 0.18f};  // skirting board
    }
  }
  // The lamp hangs in the middle of the room under the ceiling.
  const yard::Vec3 lamp{12.5f, 2.0f, 2.9f};
  const float dx = p.x - lamp.x, dy = p.y - lamp.y, dz = p.z - lamp.z;
  const float light =
      std::clamp(1.6f / (1.0f + 0.12f * (dx * dx + dy * dy + dz * dz)), 0.25f, 1.1f);
  return Scale(c, light);
}

template <typename Paint>
Bitmap* NewPicture(Paint paint) {
  const ColorFormat rgb565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  return demodata::NewPicture(rgb565, kWidth, kHeight, [&](uint8_t* row, int x, int y) {
    const uint16_t value = paint(x, y);
    std::memcpy(row + 2 * x, &value, 2);
  });
}

uint8_t Channel(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

bool Saved(Bitmap* bitmap, int written, const std::filesystem::path& path) {
  stdBitmap_Free(bitmap);
  if (written != 1) std::fprintf(stderr, "demodata: could not write %s\n", path.c_str());
  return written == 1;
}

std::string HallSetText() {
  const yard::Setup& s = kHallSetup;
  char text[2048];
  std::snprintf(text, sizeof text,
                "# The demo's second set: the hall inside the house.\n\n"
                "section: colormaps\n\tnumcolormaps\t1\n\tcolormap\tdfltcmp.cmp\n\n"
                "section: setups\n\tnumsetups\t1\n"
                "\n\tsetup\t%s\n\tbackground\t%s\n\tzbuffer\t\t%s\n"
                "\tposition\t%.2f\t%.2f\t%.2f\n\tinterest\t%.2f\t%.2f\t%.2f\n"
                "\troll\t\t0.0\n\tfov\t\t%.1f\n\tnclip\t\t0.1\n\tfclip\t\t100.0\n\n"
                "section: lights\n\tnumlights\t1\n\n"
                "\tlight\t\thall_lamp\n\ttype\t\tomni\n\tposition\t12.5\t2.0\t2.9\n"
                "\tintensity\t1.0\n\tcolor\t\t255 220 170\n\n"
                "section: sectors\n\tnumsectors 1\n"
                "\tsector\t\thall_floor\n\tid\t\t1\n\ttype\t\twalk\n\tdefault visibility\tvisible\n"
                "\theight\t\t0.00\n\tnumvertices\t4\n"
                "\tvertices:\t10.40\t0.20\t0.50\n\t\t14.60\t0.20\t0.50\n"
                "\t\t14.60\t3.60\t0.50\n\t\t10.40\t3.60\t0.50\n",
                s.name, s.background, s.depth, s.position.x, s.position.y, s.position.z,
                s.interest.x, s.interest.y, s.interest.z, s.fov);
  return text;
}

// The cutscene lights, in the scene-description form the set module reads
// when a set has no ".setx" companion (positions in tenths of a metre): the
// lamp's warm glow and a cool light from the door's side.
constexpr char kHallLights[] =
    "SECTION LIGHT:\n"
    " Total Lights 2\n"
    " Light ID 1\n Light Name hall_lamp\n Type 2\n"
    " Start Falloff 10\n End Falloff 90\n COLOR 1.0 0.85 0.65 1\n POSITION 125 20 29\n"
    " Light ID 2\n Light Name door_glow\n Type 3\n"
    " Int Cone Angle 30\n Ext Cone Angle 60\n Start Falloff 10\n End Falloff 80\n"
    " COLOR 0.55 0.6 0.8 1\n POSITION 114 35 26\n DIRECTION 120 10 5\n";

std::string HallHot() {
  const yard::Camera camera(kHallSetup);
  struct Thing {
    const char* name;
    const char* cursor;
    Box box;
    yard::Vec3 walkTo;
  };
  const Thing things[] = {
      {"hall_door", "arrow_up", kDoor, {11.4f, 3.3f, kFloor}},
      {"painting", "hotspot", kPainting, {13.7f, 3.2f, kFloor}},
  };
  std::string text = "# Hotspots of hall.set\nhotspots_total: 2\n\nsetup 0:\nnum_hotspots: 2\n";
  char line[256];
  for (const Thing& thing : things) {
    int x0, y0, x1, y1;
    yard::ScreenBox(camera, thing.box.min, thing.box.max, &x0, &y0, &x1, &y1);
    std::snprintf(line, sizeof line,
                  "hotspot %s\nid %s\ntype object\ncursor %s\npath 1: (%.2f %.2f %.2f)\n"
                  "region 4: (%d %d) (%d %d) (%d %d) (%d %d)\n",
                  thing.name, thing.name, thing.cursor, thing.walkTo.x, thing.walkTo.y,
                  thing.walkTo.z, x0, y0, x1, y0, x1, y1, x0, y1);
    text += line;
  }
  return text;
}

}  // namespace

DEMODATA_WRITER(hall_set) {
  return demodata::WriteText(gameDir / "Sets" / "hall.set", HallSetText()) &&
         demodata::WriteText(gameDir / "Sets" / "hall_lca.l3d", kHallLights) &&
         demodata::WriteText(gameDir / "hall.hot", HallHot());
}

// The hall's background and depth image, painted through its camera: RGB
// 5-6-5 pixels, and a packed depth image of 65535 / (d + 1) as the yard's.
DEMODATA_WRITER(hall_pictures) {
  const yard::Camera camera(kHallSetup);
  std::vector<Rgb> colours(static_cast<size_t>(kWidth) * kHeight);
  std::vector<float> depths(colours.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      colours[i] =
          Trace(camera.position,
                camera.Ray(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), &depths[i]);
    }
  }
  const auto dir = gameDir / "Backgrounds";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  Bitmap* picture = NewPicture([&](int x, int y) {
    const Rgb& c = colours[static_cast<size_t>(y) * kWidth + x];
    return static_cast<uint16_t>((Channel(c.r) >> 3) << 11 | (Channel(c.g) >> 2) << 5 |
                                 (Channel(c.b) >> 3));
  });
  if (!picture) return false;
  const auto picturePath = dir / kHallSetup.background;
  if (!Saved(picture, stdBitmap_Save(picturePath.c_str(), picture), picturePath)) return false;
  const auto depthPath = dir / kHallSetup.depth;
  const int depth = demodata::SaveDepthImage(depthPath, kWidth, kHeight, [&](int x, int y) {
    return depths[static_cast<size_t>(y) * kWidth + x];
  });
  if (depth != 1) std::fprintf(stderr, "demodata: could not write %s\n", depthPath.c_str());
  return depth == 1;
}
