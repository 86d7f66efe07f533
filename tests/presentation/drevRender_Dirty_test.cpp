// Dirty rectangles, the restoring flush, cached rectangles and picking.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "RenderTestSupport.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "quadrix/qxMatrix.h"

namespace {

// Reads up to 64 rectangles through drevRender_GetDirtyRects, then shrinks the vector to the count
// that call returns, so size() is the number of queued rectangles, at most 64.
std::vector<DirtyRectInfo> Rects() {
  std::vector<DirtyRectInfo> out(64);
  out.resize(drevRender_GetDirtyRects(out.data(), 64));
  return out;
}

// Adds nothing to RenderTest: each test starts from the buffers and state that fixture's setup
// leaves.
class Dirty : public RenderTest {};

TEST_F(Dirty, AlignmentAndEmptyRectangles) {
  const int empty[4] = {10, 10, 0, 5}, flat[4] = {10, 10, 5, -1};
  // A zero width or a negative height adds no node at all.
  drevRender_InvalidateRect(empty, 1);
  drevRender_InvalidateRect(flat, 1);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 0);

  const int odd[4] = {5, 0, 10, 3};
  drevRender_InvalidateRect(odd, 0);
  const int even[4] = {100, 0, 8, 3};
  drevRender_InvalidateRect(even, 0);
  // The list comes back newest first, so r[0] is the rectangle added second.
  const auto r = Rects();
  ASSERT_EQ(r.size(), 2u);
  // The odd rectangle widens outward: x 5 goes down to 4 and its right edge 15 goes up to 16, so
  // the width grows from 10 to 12. The even one, with edges 100 and 108, stays as it was.
  EXPECT_EQ(r[1].x, 4);
  EXPECT_EQ(r[1].width, 12);
  EXPECT_EQ(r[0].x, 100);
  EXPECT_EQ(r[0].width, 8);

  // Script coordinates far off the screen neither overflow nor add a node.
  const int far[4] = {INT_MAX - 2, INT_MAX - 2, INT_MAX, INT_MAX};
  // Adding a width of INT_MAX to an x of INT_MAX - 2 would overflow an int. The count staying at 2
  // shows the rectangle is dropped.
  drevRender_InvalidateRect(far, 1);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 2);
}

TEST_F(Dirty, MergeRules) {
  const int outer[4] = {0, 0, 100, 100};
  // The arguments after the rectangle are the restore flag and the countdown. Only nodes with the
  // same countdown merge.
  drevRender_AddDirtyRect(outer, 0, 0);
  // Inside: only the flag rises.
  const int inner[4] = {10, 10, 20, 20};
  // It lies inside outer, so no node is added. Outer keeps its width of 100 but takes this
  // rectangle's flag of 1.
  drevRender_AddDirtyRect(inner, 1, 0);
  auto r = Rects();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].zRestore, 1);
  EXPECT_EQ(r[0].width, 100);

  // Covering absorbs.
  const int cover[4] = {-10, -10, 200, 200};
  // It contains the queued node and replaces it: the node becomes x -10, width 200. The flag of 1
  // it absorbed is kept.
  drevRender_AddDirtyRect(cover, 0, 0);
  r = Rects();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].x, -10);
  EXPECT_EQ(r[0].width, 200);
  EXPECT_EQ(r[0].zRestore, 1);

  // Other countdowns never merge.
  drevRender_AddDirtyRect(inner, 0, 1);
  // Countdown 1 differs from the node's 0, so inner gets its own node even though it lies inside.
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 2);
}

TEST_F(Dirty, OffsetOverlapsGiveThreeDisjointBands) {
  // a covers 0..100 on both axes and b covers 50..150. Split by rows, y 0..50 keeps a's columns, y
  // 50..100 spans 0..150, and y 100..150 keeps b's columns.
  const int a[4] = {0, 0, 100, 100}, b[4] = {50, 50, 100, 100};
  drevRender_AddDirtyRect(a, 0, 0);
  drevRender_AddDirtyRect(b, 0, 0);
  auto r = Rects();
  ASSERT_EQ(r.size(), 3u);
  struct Band {
    int x, y, w, h;
  };
  std::vector<Band> bands;
  for (const auto& d : r) bands.push_back({d.x, d.y, d.width, d.height});
  auto has = [&](Band want) {
    for (const Band& g : bands)
      if (g.x == want.x && g.y == want.y && g.w == want.w && g.h == want.h) return true;
    return false;
  };
  EXPECT_TRUE(has({0, 50, 150, 50}));    // middle, spanning both
  EXPECT_TRUE(has({0, 0, 100, 50}));     // top: the first rectangle's columns
  EXPECT_TRUE(has({50, 100, 100, 50}));  // bottom: the second's
  // Each pair is tested with strict comparisons, so bands that only share an edge do not count as
  // overlapping.
  for (size_t i = 0; i < r.size(); ++i) {
    for (size_t j = i + 1; j < r.size(); ++j) {
      const bool overlap = r[i].x < r[j].x + r[j].width && r[j].x < r[i].x + r[i].width &&
                           r[i].y < r[j].y + r[j].height && r[j].y < r[i].y + r[i].height;
      EXPECT_FALSE(overlap) << i << " " << j;
    }
  }
}

// Flag bits 0 and 1: restored areas come from the clean copies, or become 0.
TEST_F(Dirty, FlushRestoresOrFills) {
  RenderTest_Fill(drevRender_GetCleanBuffer(), 0x1234);
  RenderTest_Fill(drevRender_GetCleanZBuffer(), 0x5678);
  RenderTest_Fill(display_, 0xffff);
  RenderTest_Fill(z_, 0xffff);
  // The rectangle covers pixels 8..15 on both axes: (10,10) lies inside it, while (20,10) lies
  // outside and keeps 0xffff.
  const int rect[4] = {8, 8, 8, 8};
  drevRender_InvalidateRect(rect, 1);
  drevRender_FlushDirtyRects(display_, z_);
  EXPECT_EQ(RenderTest_Pixel(display_, 10, 10), 0x1234);
  EXPECT_EQ(RenderTest_Pixel(z_, 10, 10), 0x5678);
  EXPECT_EQ(RenderTest_Pixel(display_, 20, 10), 0xffff);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 0);

  drevRender_SetBackgroundEnabled(0, 0);  // no set setup: both flags stay set
  ASSERT_EQ(drevRender_GetRenderFlags() & 3u, 3u);
  drevRender_ClearDirtyRects();
  RenderTest_Fill(display_, 0xffff);
  RenderTest_Fill(z_, 0xffff);
  drevRender_InvalidateRect(rect, 1);
  drevRender_FlushDirtyRects(display_, z_);
  // With both flag bits set, the same rectangle comes out as 0 in both rasters, even though the
  // clean copies still hold 0x1234 and 0x5678.
  EXPECT_EQ(RenderTest_Pixel(display_, 10, 10), 0);
  EXPECT_EQ(RenderTest_Pixel(z_, 10, 10), 0);

  // Without a current set nothing is flushed.
  drevRoom_SetCurrentForTest(nullptr);
  drevRender_InvalidateRect(rect, 1);
  drevRender_FlushDirtyRects(display_, z_);
  // The node stays queued for a later flush.
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 1);
}

TEST_F(Dirty, TwoDisplayBuffersRestoreDepthTwiceAndColourOnce) {
  drevRender_SetBufferCount(2);
  RenderTest_Fill(drevRender_GetCleanBuffer(), 0x1111);
  RenderTest_Fill(drevRender_GetCleanZBuffer(), 0x2222);
  const int rect[4] = {0, 0, 4, 4};
  drevRender_InvalidateRect(rect, 1);  // countdown 1
  ASSERT_EQ(Rects()[0].countdown, 1);

  RenderTest_Fill(display_, 0);
  RenderTest_Fill(z_, 0);
  // With countdown 1, the first flush restores only depth and keeps the node. The second flush
  // restores depth again, adds colour and removes the node. Refilling z_ with 0 in between shows
  // the second depth restore.
  drevRender_FlushDirtyRects(display_, z_);
  EXPECT_EQ(RenderTest_Pixel(z_, 1, 1), 0x2222);
  EXPECT_EQ(RenderTest_Pixel(display_, 1, 1), 0);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 1);

  RenderTest_Fill(z_, 0);
  drevRender_FlushDirtyRects(display_, z_);
  EXPECT_EQ(RenderTest_Pixel(z_, 1, 1), 0x2222);
  EXPECT_EQ(RenderTest_Pixel(display_, 1, 1), 0x1111);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 0);
}

TEST_F(Dirty, CachedRectanglesByLiveSerial) {
  DisplayBuffer* clean = drevRender_GetCleanBuffer();
  RenderTest_Fill(clean, 0x0101);
  // Each record gets a nonzero serial, and two records never share one.
  const uint32_t first = drevRender_CacheRect(0, 0, 10, 10);
  RenderTest_Fill(clean, 0x0202);
  const uint32_t second = drevRender_CacheRect(20, 20, 10, 10);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, first);
  EXPECT_EQ(drevRender_CacheRect(5, 5, 0, 10), 0u);     // empty: nothing cached
  // x 700 lies past the 640-pixel-wide clean buffer.
  EXPECT_EQ(drevRender_CacheRect(700, 5, 10, 10), 0u);  // off the buffer

  RenderTest_Fill(clean, 0x0303);
  // Whatever handle is passed, the newest record is put back.
  ASSERT_TRUE(drevRender_IsCachedRect(first));
  drevRender_RestoreCacheRect();
  // (25,25) lies in the second record and gets its 0x0202 back. (5,5) lies only in the first
  // record and keeps the later fill.
  EXPECT_EQ(RenderTest_Pixel(clean, 25, 25), 0x0202);
  EXPECT_EQ(RenderTest_Pixel(clean, 5, 5), 0x0303);
  // Putting the record back also queues dirty rectangles, so the restored area reaches the
  // display.
  EXPECT_GT(drevRender_GetDirtyRectCount(), 0);

  drevRender_FreeCachedRects();
  EXPECT_FALSE(drevRender_IsCachedRect(first));
  EXPECT_FALSE(drevRender_IsCachedRect(second));
  // A later record never takes a freed record's serial.
  const uint32_t third = drevRender_CacheRect(0, 0, 4, 4);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

class Picking : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    camera_ = qxCamera_New(90.0f, 0, 0.1f, 100.0f, 1.0f);
    qxCamera_SetCanvas(camera_, drevRender_GetCanvas());
    qxCamera_SetCurrent(camera_);
  }
  void TearDown() override {
    qxCamera_SetCurrent(nullptr);
    qxCamera_Free(camera_);
    RenderTest::TearDown();
  }
  // Writes one 16-bit value into the clean depth buffer, using pixelsPerRow as the row stride.
  void SetDepth(int x, int y, uint16_t v) {
    DisplayBuffer* z = drevRender_GetCleanZBuffer();
    static_cast<uint16_t*>(z->pixels)[y * z->format.pixelsPerRow + x] = v;
  }
  qxCamera* camera_ = nullptr;
};

TEST_F(Picking, OutsideTheScreenOrTooFarGivesNothing) {
  qxVector3 p;
  SetDepth(0, 0, 32768);
  // 640 and 480 are one past the last column and row.
  EXPECT_EQ(drevRender_PickWorldPoint(640, 0, &p), 0);
  EXPECT_EQ(drevRender_PickWorldPoint(-1, 0, &p), 0);
  EXPECT_EQ(drevRender_PickWorldPoint(0, 480, &p), 0);
  SetDepth(1, 0, 0);
  EXPECT_EQ(drevRender_PickWorldPoint(1, 0, &p), 0);
  // 65536 / 600 is about 109.2, so the depth is about 108.2, past the far plane at 100.
  SetDepth(2, 0, 600);  // depth 1 / (600 / 65536) - 1, above 100
  EXPECT_EQ(drevRender_PickWorldPoint(2, 0, &p), 0);
  EXPECT_EQ(drevRender_PickWorldPoint(0, 0, &p), 1);
}

TEST_F(Picking, KnownDepthGivesKnownPoint) {
  // v = 32768: q = 0.5, depth 1. At the canvas centre (plus half a pixel)
  // the camera-space point is (0, 1, 0); the camera matrix is the identity.
  const qxCanvas* canvas = drevRender_GetCanvas();
  // Truncating the centre minus half a pixel picks the pixel nearest the centre. The expected x
  // and z are that pixel's leftover offset divided by the focal length, with z taking the opposite
  // sign of the row offset.
  const int cx = static_cast<int>(canvas->centreX - 0.5f);
  const int cy = static_cast<int>(canvas->centreY - 0.5f);
  SetDepth(cx, cy, 32768);
  qxVector3 p{};
  ASSERT_EQ(drevRender_PickWorldPoint(cx, cy, &p), 1);
  EXPECT_NEAR(p.x, (cx - (canvas->centreX - 0.5f)) / camera_->focal, 1e-5);
  EXPECT_NEAR(p.y, 1.0f, 1e-6);
  EXPECT_NEAR(p.z, -(cy - (canvas->centreY - 0.5f)) / camera_->focal, 1e-5);
}

TEST(Intersections, LineAndPlane) {
  qxVector3 out{};
  const qxVector3 a{0, 0, -1}, b{0, 0, 3};
  // The plane is z = 0 with normal +z. The segment runs from z -1 to z 3, so it crosses the plane
  // at z 0.
  ASSERT_EQ(drevRender_IntersectLinePlane(&out, &a, &b, 0, 0, 1, 0), 1);
  EXPECT_FLOAT_EQ(out.z, 0.0f);
  // Both ends at the same distance: parallel.
  const qxVector3 c{0, 0, 2}, d{5, 1, 2.05f};
  EXPECT_EQ(drevRender_IntersectLinePlane(&out, &c, &d, 0, 0, 1, 0), 0);
}

TEST(Intersections, SegmentAndTriangle) {
  // Going from v0 to v1 to v2 winds the triangle about +z, in the z = 0 plane.
  const qxVector3 v0{0, 0, 0}, v1{1, 0, 0}, v2{0, 1, 0};  // normal +z
  struct Case {
    const char* name;
    qxVector3 p, q;
    int hit;
  } cases[] = {
      {"front", {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, 1},
      {"back", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, 0},
      {"edge", {0.5f, 0.0f, 1}, {0.5f, 0.0f, -1}, 1},
      {"miss", {0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, 0},
      {"short", {0.25f, 0.25f, 2}, {0.25f, 0.25f, 1}, 0},
  };
  for (const Case& c : cases) {
    // The 9s show that a hit must write the point: on a hit it has p's x and y at z 0.
    qxVector3 out{9, 9, 9};
    EXPECT_EQ(drevRender_IntersectSegmentTriangle(&out, &v0, &v1, &v2, &c.p, &c.q), c.hit)
        << c.name;
    if (c.hit) {
      EXPECT_NEAR(out.x, c.p.x, 1e-6) << c.name;
      EXPECT_NEAR(out.y, c.p.y, 1e-6) << c.name;
      EXPECT_NEAR(out.z, 0.0f, 1e-6) << c.name;
    }
  }
}

}  // namespace
