// The set file of docs/formats.md, as an author copies it from the page, loads through
// the resource manager with its setup, its light and its walk sector.
#include <gtest/gtest.h>

#include "../ReadmeExamples.h"
#include "RoomTestSupport.h"
#include "engine/WalkPlane.h"
#include "quadrix/qxLight.h"

namespace {

using ReadmeSet = roomtest::RoomTest;

TEST_F(ReadmeSet, TheRoomOfTheFirstGameLoads) {
  const std::string text = vqtest::ReadmeExample("room.set");
  ASSERT_NE(text.find("section: sectors"), std::string::npos) << text;
  Room* room = Load(Write("room.set", text));
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(room->numSetups, 1u);
  EXPECT_STREQ(room->setups[0].name, "front");
  EXPECT_STREQ(room->setups[0].backgroundName, "room.bm");
  EXPECT_FLOAT_EQ(room->setups[0].position.y, -4.0f);
  EXPECT_FLOAT_EQ(room->setups[0].fov, 50.0f);
  ASSERT_EQ(room->numLights, 1u);
  EXPECT_STREQ(room->lights[0].name, "ceiling");
  EXPECT_EQ(room->lights[0].light.type, QXLIGHT_POINT);
  EXPECT_EQ(room->lights[0].light.color, 0xFFF5E6u);
  EXPECT_FLOAT_EQ(room->lights[0].position.z, 2.5f);
  const Sector* floor = WalkPlane_GetSetSectors("room.set");
  ASSERT_NE(floor, nullptr);
  EXPECT_STREQ(floor->name, "floor");
  EXPECT_EQ(floor->type, static_cast<uint32_t>(SECTOR_WALK));
  EXPECT_EQ(floor->next, nullptr);
}

}  // namespace
