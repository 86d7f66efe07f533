// Overlays on a real GL 3.3 core context (Xvfb + Mesa): images loaded into
// surfaces, the mosaic surface, shared and released textures, and the quads
// a layer puts into the hardware overlay bucket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PresentationGLEnvironment.h"
#include "gfx/kv_Surface.h"
#include "presentation/drevOverlay.h"
#include "render/HardwareOverlay.h"

namespace {

// Each test starts from a new overlay manager and an empty hardware overlay bucket, so record
// counts, ids and cached textures come only from that test.
class OverlayGL : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager is deleted before it is fetched, so no overlay or cached image from an earlier
    // test is still present.
    drevOverlay_DeleteManager();
    m_ = drevOverlay_GetManager();
    RenderBucket_Reset(HardwareOverlayBucket);
  }
  // Resetting again on teardown keeps this test's draw records out of whatever runs next.
  void TearDown() override { RenderBucket_Reset(HardwareOverlayBucket); }
  OverlayManager* m_ = nullptr;
};

TEST_F(OverlayGL, LayersPutTexturedQuadsIntoTheOverlayBucket) {
  // This overlay is in layer 3 and the next one is in layer 4, so drawing layer 3 should pick up
  // only this one.
  const int id = drevOverlay_Manager_CreateOverlay(m_, "cursor00.png", 320, 240, 3, 0, 3, 0, 1);
  OverlayEntry* e = drevOverlay_Manager_FindOverlay(m_, id);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->image->texture, nullptr) << "found overlays load their image";
  EXPECT_EQ(e->image->width, 72u);
  EXPECT_EQ(e->image->srcHeight, 72u);
  drevOverlay_Manager_CreateOverlay(m_, "cursor00.png", 0, 0, 4, 2, 0, 0, 0);

  // One draw of layer 3 adds two records: a colour quad, then a textured quad that samples this
  // overlay's texture.
  drevOverlay_DrawLayer(3, 0);
  ASSERT_EQ(HardwareOverlayBucket->count, 2u) << "the black backdrop, then the image";
  const DrawRecord& black = HardwareOverlayBucket->records[0];
  const DrawRecord& quad = HardwareOverlayBucket->records[1];
  EXPECT_EQ(black.program, ColorQuadProgram);
  EXPECT_EQ(quad.program, TexturedQuadProgram);
  EXPECT_EQ(quad.textures[0], e->image->texture);
  EXPECT_EQ(quad.samplerStates[0].filter, 1) << "overlays are filtered linearly";
  // Draws append to the bucket without clearing it, so an empty layer leaves the count at the 2
  // records already there.
  drevOverlay_DrawLayer(5, 1);
  EXPECT_EQ(HardwareOverlayBucket->count, 2u) << "no overlay in layer 5";
  e->visibility = 2;
  // If this overlay were drawn, the bucket would hold 4 records.
  drevOverlay_DrawLayer(3, 0);
  EXPECT_EQ(HardwareOverlayBucket->count, 2u) << "visibility 2 is not drawn";
}

TEST_F(OverlayGL, SharedImagesKeepTheirTextureWhileUsed) {
  // Both overlays name the same file, so they share one cached image, and its texture outlives the
  // first destroy.
  const int a = drevOverlay_Manager_CreateOverlay(m_, "cursor00.png", 0, 0, 1, 2, 0, 2, 0);
  const int b = drevOverlay_Manager_CreateOverlay(m_, "cursor00.png", 0, 0, 1, 2, 0, 2, 0);
  OverlayImage* image = drevOverlay_Manager_FindOverlay(m_, a)->image;
  ASSERT_NE(image->texture, nullptr);
  EXPECT_EQ(drevOverlay_Manager_FindOverlay(m_, b)->image, image);
  drevOverlay_Manager_DestroyOverlay(m_, a);
  EXPECT_NE(image->texture, nullptr) << "the second overlay still uses it";
  drevOverlay_Manager_DestroyOverlay(m_, b);
  EXPECT_EQ(image->texture, nullptr) << "cache 2: released when unused";

  // Clearing the cache spares pinned images and images in use.
  const int pinned = drevOverlay_Manager_CreateOverlay(m_, "cursor00.png", 0, 0, 1, 2, 0, 1, 0);
  ASSERT_NE(drevOverlay_Manager_FindOverlay(m_, pinned)->image->texture, nullptr);
  // After this destroy no overlay uses the image, so only its cache value of 1 keeps the texture
  // through ClearCache.
  drevOverlay_Manager_DestroyOverlay(m_, pinned);
  drevOverlay_Manager_ClearCache(m_);
  EXPECT_NE(image->texture, nullptr);
  // With cache 0 and no user, the next ClearCache releases the texture.
  image->cache = 0;
  drevOverlay_Manager_ClearCache(m_);
  EXPECT_EQ(image->texture, nullptr);
}

TEST_F(OverlayGL, TheMosaicIsA32By10Surface) {
  // The name is sixty '0' characters followed by .save, so it gets the mosaic surface instead of
  // an image loaded from a file.
  const std::string name = std::string(60, '0') + ".save";
  const int id = drevOverlay_Manager_CreateOverlay(m_, name.c_str(), 0, 0, 1, 2, 0, 0, 0);
  const OverlayImage* image = drevOverlay_Manager_FindOverlay(m_, id)->image;
  ASSERT_NE(image->texture, nullptr);
  int w = 0, h = 0;
  uint32_t format = 0;
  kv_Surface_GetInfo(image->texture, &w, &h, &format);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(format, kvFormat_8x4_RGB);
  ASSERT_NE(image->texture->pixels, nullptr);
  // The 32 by 10 surface has 320 pixels of 4 bytes each. memcpy reads each pixel from the byte
  // buffer without assuming alignment.
  for (int i = 0; i < 320; ++i) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, image->texture->pixels + i * 4, 4);
    ASSERT_EQ(pixel, 0xCC000000u) << i;
  }
}

}  // namespace
