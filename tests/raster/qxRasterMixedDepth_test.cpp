// The depth family's face kinds share one depth buffer: solid, affine and
// perspective faces must store the same depth for the same point, or a
// face just behind another of a different kind shows through it. And the
// depth of a face with a vertex at depth 0 or -1.
#include <string>

#include "qxRasterTest.h"

namespace {

using namespace rastertest;

class RasterMixedDepth : public RasterTest {};

// Constant textures: the front face's texels are 9, the back face's 200;
// untextured, the front face takes cel 0 (colour 40), the back cel 1 (41).
struct FrontAndBack {
  TestTexture frontTexture{3, 3, 1, [](int, int, int) { return 9; }};
  TestTexture backTexture{3, 3, 1, [](int, int, int) { return 200; }};
  TestMaterial front{&frontTexture.tex};
  TestMaterial back{&backTexture.tex};
};

// A kind of face of the depth family and its lighting.
struct Kind {
  const char* name;
  int kind;  // 0 solid, 1 affine, 2 perspective
  bool gouraud;
};
const Kind kKinds[] = {{"solid", 0, false},
                       {"affine", 1, false},
                       {"perspective", 2, false},
                       {"persp Gouraud", 2, true}};

// Draws the face with the kind's rasterizer of the depth family; the back
// face takes the other cel.
void Draw(const Kind& k, std::vector<Vertex> v, TestMaterial& m, bool back) {
  for (Vertex& x : v) x.level = 30;
  const int cel = k.kind == 0 ? (back ? 1 : 0) : 2;
  qxCacheFace* f =
      Queue(v, k.kind == 0 ? 3 : 4, k.gouraud ? 3 : 0, k.kind == 2 ? 1 : 0, &m.material, cel);
  ASSERT_NE(f, nullptr);
  if (k.gouraud) {
    qxZRaster_family.gouraud[k.kind][0][0](f, &m.cels[cel]);
  } else {
    qxZRaster_family.unlit[k.kind][0][0](f, &m.cels[cel]);
  }
  qxCache_Reset();
}

// A 96 x 96 face lying along the view as a floor or a wall does: depth 12
// at one side to 1 at the other, along y or along x, each corner's depth
// times `scale`. 1/z is planar over the screen, so the face scaled by 1.02
// lies 2% farther than the other at every pixel, not only at its corners.
constexpr int kSize = 96;
std::vector<Vertex> LongFace(bool alongY, float scale) {
  const float s = kSize, nearZ = 1.0f * scale, farZ = 12.0f * scale;
  if (alongY) return {{0, 0, farZ}, {0, s, nearZ}, {s, s, nearZ}, {s, 0, farZ}};
  return {{0, 0, farZ}, {0, s, farZ}, {s, s, nearZ}, {s, 0, nearZ}};
}

TEST_F(RasterMixedDepth, AFaceJustInFrontWinsEveryPixelWhateverTheKinds) {
  FrontAndBack m;
  std::string failures;
  for (const Kind& front : kKinds) {
    for (const Kind& back : kKinds) {
      for (int bpp : {8, 16}) {
        for (bool alongY : {true, false}) {
          // What the front face draws alone.
          View alone(bpp, kSize, kSize, true);
          Draw(front, LongFace(alongY, 1.0f), m.front, false);
          for (bool frontFirst : {true, false}) {
            View both(bpp, kSize, kSize, true);
            if (frontFirst) Draw(front, LongFace(alongY, 1.0f), m.front, false);
            Draw(back, LongFace(alongY, 1.02f), m.back, true);
            if (!frontFirst) Draw(front, LongFace(alongY, 1.0f), m.front, false);
            int shown = 0;
            for (int y = 0; y < kSize; ++y) {
              for (int x = 0; x < kSize; ++x) shown += both.Pixel(x, y) != alone.Pixel(x, y);
            }
            if (shown != 0) {
              failures += std::string(front.name) + " in front of " + back.name + ", " +
                          std::to_string(bpp) + "-bit, along " + (alongY ? "y" : "x") +
                          (frontFirst ? ", front drawn first" : ", back drawn first") + ": " +
                          std::to_string(shown) + " pixels of the back face\n";
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, "");
}

// Faces arrive clipped in front of the eye, but a face with a vertex at
// depth 0 still draws, with 1/(z + 1) stepped across it (1 at that vertex),
// and a face with a vertex at depth -1, where 1/(z + 1) has no value, draws
// nothing.
TEST_F(RasterMixedDepth, AVertexAtDepthZeroDrawsAndAtMinusOneNothing) {
  FrontAndBack m;
  for (const Kind& k : kKinds) {
    for (float z : {0.0f, -1.0f}) {
      View view(16, 32, 32, true);
      Draw(k, {{0, 0, z}, {0, 32, 4}, {32, 32, 4}}, m.front, false);
      if (z == 0.0f) {
        // The triangle covers 496 pixels; the depth falls from 1 at the top
        // to 1/5 at the bottom, 0.6 on row 16.
        EXPECT_EQ(view.CountNot(0), 496) << k.name;
        EXPECT_NEAR(view.Depth(1, 16), 0.6 * 65536, 2) << k.name;
      } else {
        EXPECT_EQ(view.CountNot(0), 0) << k.name;
        EXPECT_EQ(view.Depth(1, 16), 0) << k.name;
      }
      qxCache_Reset();
    }
  }
}

}  // namespace
