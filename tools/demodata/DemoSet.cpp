// The demo set: "Sets/demo.set" with its companion "SetX/demo.setx", the
// close-up background, the depth image of the wide view and the default
// background "dfltroom.bm" that a set falls back to.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoData.h"
#include "Pictures.h"
#include "SetxWriter.h"
#include "YardWorld.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The set file: the default colormap, the two camera setups of the yard
// (with their painted backgrounds and depth images), the evening sun and the
// lamp over the door, and the walk floor.
std::string DemoSetText() {
  std::string text =
      "# The demo set: the yard of a small house at dusk.\n\n"
      "section: colormaps\n"
      "\tnumcolormaps\t1\n"
      "\tcolormap\tdfltcmp.cmp\n\n"
      "section: setups\n";
  text += "\tnumsetups\t" + std::to_string(yard::Setups().size()) + "\n";
  char block[512];
  for (const yard::Setup& setup : yard::Setups()) {
    std::snprintf(block, sizeof block,
                  "\n\tsetup\t%s\n\tbackground\t%s\n\tzbuffer\t\t%s\n"
                  "\tposition\t%.2f\t%.2f\t%.2f\n\tinterest\t%.2f\t%.2f\t%.2f\n"
                  "\troll\t\t0.0\n\tfov\t\t%.1f\n\tnclip\t\t0.1\n\tfclip\t\t100.0\n",
                  setup.name, setup.background, setup.depth, setup.position.x, setup.position.y,
                  setup.position.z, setup.interest.x, setup.interest.y, setup.interest.z, setup.fov);
    text += block;
  }
  text +=
      "\nsection: lights\n"
      "\tnumlights\t2\n"
      "\n"
      "\tlight\t\tsun\n"
      "\ttype\t\tdirect\n"
      "\tposition\t-11.0\t-20.0\t2.0\n"
      "\tdirection\t-0.48\t-0.87\t-0.09\n"
      "\tintensity\t0.8\n"
      "\tcolor\t\t255 200 140\n"
      "\n"
      "\tlight\t\tdoor_lamp\n"
      "\ttype\t\tspot\n"
      "\tposition\t-1.4\t2.7\t2.3\n"
      "\tdirection\t0.0\t0.0\t-1.0\n"
      "\tintensity\t1.0\n"
      "\tumbraangle\t30.0\n"
      "\tpenumbraangle\t50.0\n"
      "\tcolor\t\t255 230 160\n\n";
  text += yard::SectorsSection();
  return text;
}

// A picture of the set's size.
template <typename Paint>
Bitmap* NewPicture(const ColorFormat& format, Paint paint) {
  return demodata::NewPicture(format, kWidth, kHeight, paint);
}

bool Finish(Bitmap* bitmap, int written, const std::filesystem::path& path) {
  stdBitmap_Free(bitmap);
  if (!written) std::fprintf(stderr, "demodata: could not write %s\n", path.c_str());
  return written == 1;
}

void MakeFolder(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
}

const ColorFormat kRgb565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};

}  // namespace

DEMODATA_WRITER(demo_set) {
  return demodata::WriteText(gameDir / "Sets" / "demo.set", DemoSetText());
}

namespace {

// A light of the companion file, turned by no angle: its box (centre and
// half sizes), its shape (shading bias and end, inner radius and falloff,
// vertical inner radius and falloff) and its shadow's bias, softness, near
// distance and range.
setx::Light CompanionLight(const char* name, int type, const std::array<float, 3>& position,
                           const std::array<float, 3>& size, const std::array<float, 6>& shape,
                           const std::array<float, 4>& shadow) {
  setx::Light light;
  light.name = name;
  light.type = type;
  std::copy(position.begin(), position.end(), light.position);
  std::fill(std::begin(light.rotation), std::end(light.rotation), 0.0f);
  std::copy(size.begin(), size.end(), light.size);
  std::copy(shape.begin(), shape.end(), light.parameters);
  std::copy(shadow.begin(), shadow.end(), light.extra);
  return light;
}

// The rotation (pitch, yaw, roll in degrees, as the set's lights turn) that
// points a light's local +z along a unit direction.
void RotationToward(const yard::Vec3& d, float out[3]) {
  constexpr float kDegrees = 180.0f / 3.14159265f;
  out[0] = -std::acos(std::clamp(d.z, -1.0f, 1.0f)) * kDegrees;
  out[1] = std::atan2(-d.x, d.y) * kDegrees;
  out[2] = 0.0f;
}

}  // namespace

// The companion: the deferred lights of the wide view. The sun is a
// directional light shining along the painted sun's rays through a box that
// holds the yard in view, and it casts shadows (mode 2: onto the actors and,
// through the depth image, onto the ground), so Quill and the crate throw
// long shadows toward the camera as the painted fence does. The lamp is a
// spot hanging 4.5 m above the walk, shining straight down; it pulses slowly
// between a warm and a dim colour and casts shadows too. A large omni light
// behind the camera lights the actors' fronts, and the sky is a gradient
// light that gives every surface a little cool light from above.
DEMODATA_WRITER(demo_setx) {
  // The lamp's box reaches below the ground, so the ground lies inside it.
  setx::Light lamp =
      CompanionLight("door_lamp", 2, {-1.4f, 2.0f, 1.4f}, {3.4f, 2.8f, 3.2f},
                     {0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 1.0f, 20.0f});
  lamp.mode = 1;  // pulse
  lamp.rate = 0.5f;
  lamp.flag = 2;        // casts shadows, onto the background too
  lamp.secondFlag = 1;  // filtered shadow
  lamp.a = {{1.0f, 0.9f, 0.6f}, {0.8f, 0.6f, 0.3f}, 1.6f};
  lamp.b = {{0.8f, 0.65f, 0.4f}, {0.6f, 0.4f, 0.2f}, 1.1f};

  // The sun (directional, square section): its box is 12.6 m across the
  // rays, 3.4 m high and 11.6 m along them, from behind the house to past
  // the bottom of the wide view, and from the ground to above Quill's head;
  // full strength everywhere in it, lighting what faces the sun.
  setx::Light sun =
      CompanionLight("sun", 3, {0.0f, -0.47f, 0.8f}, {6.3f, 1.7f, 5.8f},
                     {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.05f, 1.0f, 0.1f, 30.0f});
  RotationToward(yard::SunDirection(), sun.rotation);
  sun.flag = 2;        // casts shadows, onto the background too
  sun.secondFlag = 0;  // one sample: the sharp shadow of a low sun
  sun.a = {{1.0f, 0.75f, 0.5f}, {1.0f, 0.75f, 0.5f}, 0.8f};

  const std::array<float, 4> noShadow = {1.0f, 4.0f, 0.1f, 1.0f};
  setx::Light fill = CompanionLight("fill", 1, {2.0f, -3.0f, 4.0f}, {10.0f, 10.0f, 10.0f},
                                    {-0.3f, 1.0f, 0.3f, 1.0f, 1.0f, 1.0f}, noShadow);
  fill.a = {{1.0f, 0.8f, 0.55f}, {0.3f, 0.3f, 0.4f}, 1.4f};
  setx::Light sky = CompanionLight("sky", 0, {2.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f},
                                   {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, noShadow);
  sky.a = {{0.35f, 0.38f, 0.5f}, {0.25f, 0.22f, 0.22f}, 1.0f};

  // The yard's resolve point, the one nearest either camera: the shadows and
  // the actors' ambient occlusion darken the painted ground toward a cool
  // shade, in full where its luminance is 0.12 or more (most of the dusk
  // lawn) and less on darker ground (luminance 0 to 0.12, power 1,
  // ambient-occlusion strength 0.5).
  setx::ResolvePoint yardShade{"yard",
                               {0.4f, -3.0f, 1.0f},
                               {1.0f, 1.0f, 1.0f},
                               {0.55f, 0.6f, 0.75f},
                               {0.0f, 0.12f, 1.0f, 0.5f}};
  const std::vector<uint8_t> bytes = setx::Encode(4, 1, {lamp, sun, fill, sky}, {yardShade});
  return demodata::WriteBytes(gameDir / "SetX" / "demo.setx", bytes);
}

// Each camera setup's background and depth image, painted from the yard's
// world through the setup's camera: a BM of RGB 5-6-5 pixels, and a packed
// ZBM holding, as the engine's depth buffers do, 65535 / (d + 1) of the
// camera depth d (larger is nearer; the sky is 1000 away).
DEMODATA_WRITER(yard_pictures) {
  for (const yard::Setup& setup : yard::Setups()) {
    const yard::Camera camera(setup);
    std::vector<yard::Sample> samples(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) samples[static_cast<size_t>(y) * kWidth + x] = yard::Paint(camera, x, y);
    }
    Bitmap* picture = NewPicture(kRgb565, [&](uint8_t* row, int x, int y) {
      const yard::Sample& s = samples[static_cast<size_t>(y) * kWidth + x];
      const uint16_t p = static_cast<uint16_t>((s.r >> 3) << 11 | (s.g >> 2) << 5 | (s.b >> 3));
      std::memcpy(row + 2 * x, &p, 2);
    });
    if (!picture) return false;
    const std::filesystem::path picturePath = gameDir / "Backgrounds" / setup.background;
    MakeFolder(picturePath);
    if (!Finish(picture, stdBitmap_Save(picturePath.c_str(), picture), picturePath)) return false;

    const std::filesystem::path depthPath = gameDir / "Backgrounds" / setup.depth;
    const int depth = demodata::SaveDepthImage(depthPath, kWidth, kHeight, [&](int x, int y) {
      return samples[static_cast<size_t>(y) * kWidth + x].depth;
    });
    if (depth != 1) {
      std::fprintf(stderr, "demodata: could not write %s\n", depthPath.c_str());
      return false;
    }
  }
  return true;
}

// The background of any setup whose own picture is missing: a grey field.
DEMODATA_WRITER(dfltroom_bm) {
  Bitmap* bitmap = NewPicture(kRgb565, [](uint8_t* row, int x, int) {
    const uint16_t grey = (12 << 11) | (24 << 5) | 12;
    std::memcpy(row + 2 * x, &grey, 2);
  });
  if (!bitmap) return false;
  const std::filesystem::path path = gameDir / "Backgrounds" / "dfltroom.bm";
  MakeFolder(path);
  return Finish(bitmap, stdBitmap_Save(path.c_str(), bitmap), path);
}
