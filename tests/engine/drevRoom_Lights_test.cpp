// Set lights: animation and the queries of the renderer and the scripts.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "RoomTestSupport.h"
#include "engine/drevTime.h"
#include "platform/kv_Log.h"
#include "std/stdLiveTable.h"

namespace {

using roomtest::kSmallSet;
using roomtest::RoomTest;

// Loads the small set with two backgrounds and one colour map, makes it current, and seeds the
// light random source with 1. Flicker draws can then be repeated with std::minstd_rand seeded the
// same way.
class Lights : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_.backgrounds = {"wide.bmp", "close.bmp"};
    world_.colormaps = {"room.cmp"};
    room_ = Load(Write("small.set", kSmallSet));
    ASSERT_NE(room_, nullptr);
    drevRoom_MakeCurrent(room_, nullptr);
    drevRoom_SeedLightRandom(1);
  }

  // Appends a zeroed type-1 deferred light to the current set. Its A set has first (1,0,0) with
  // intensityA and its B set has first (0,1,0) with intensityB; it glides from A to B starting at
  // A. It returns a reference so tests can change type, group or filter.
  DeferredLight& Add(uint32_t mode, float rate, float intensityA, float intensityB) {
    DeferredLight& l = room_->deferredLights[room_->numDeferredLights++];
    std::memset(&l, 0, sizeof l);
    l.type = 1;
    l.animationMode = mode;
    l.animationRate = rate;
    l.a = {{1, 0, 0}, {0, 0, 0}, intensityA};
    l.b = {{0, 1, 0}, {0, 0, 0}, intensityB};
    l.from = l.a;
    l.to = l.b;
    l.current = l.a;
    return l;
  }

  // Sets the frame length and runs one animation step. The tests treat 100 ms as one animation
  // unit, so 50 ms is 0.5.
  static void Step(uint32_t ms) {
    drevTime_SetFrameMs(ms);
    drevRoom_AnimateLights();
  }

  // Asks whether deferred light index answers the given type, filling only the optional first
  // vector; every other output is null.
  static int Query(int index, uint32_t type, qxVector3* first = nullptr) {
    return drevRoom_GetDeferredLight(index, type, nullptr, nullptr, first, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  }

  Room* room_ = nullptr;
};

TEST_F(Lights, PulseOfRateZeroStaysHalfway) {
  DeferredLight& l = Add(1, 0.0f, 1.0f, 0.0f);
  Step(100);
  // With rate 0 the sine term is sin(0) = 0, so f = (0 + 1) * 0.5 = 0.5 and intensity and first[0]
  // sit halfway between 1 and 0.
  EXPECT_FLOAT_EQ(l.current.intensity, 0.5f);
  EXPECT_FLOAT_EQ(l.current.first[0], 0.5f);
  Step(250);
  EXPECT_FLOAT_EQ(l.current.intensity, 0.5f);
}

TEST_F(Lights, PulseFollowsTheSine) {
  DeferredLight& l = Add(1, 2.0f, 1.0f, 0.0f);
  Step(50);  // time 0.5 animation units
  // With time 0.5 and rate 2, f = (sin(1) + 1) / 2 ≈ 0.921. Intensity runs from A = 1 to B = 0, so
  // it is 1 - f ≈ 0.079.
  const float f = (std::sin(0.5f * 2.0f) + 1.0f) * 0.5f;
  EXPECT_NEAR(l.current.intensity, 1.0f - f, 1e-6);
}

TEST_F(Lights, FlickerStartsANewCycleOnItsFirstStep) {
  DeferredLight& l = Add(2, 2.0f, 1.0f, 0.2f);
  Step(10);
  // At a new cycle f = 0: the current values are the old "to" set (B).
  EXPECT_FLOAT_EQ(l.current.intensity, 0.2f);
  EXPECT_FLOAT_EQ(l.current.first[1], 1.0f);
  EXPECT_FLOAT_EQ(l.time, 0.0f);
  // The same draws from the same seed give the period and the new target.
  drevRoom_SeedLightRandom(1);
  std::minstd_rand random(1);
  // Each draw is a value from 0 to 1 in steps of 1/10000, as the flicker takes its own draws.
  auto r = [&random] { return static_cast<float>(random() % 10001) / 10000.0f; };
  const float r1 = r(), r2 = r(), r3 = r();
  // r1 picks the period between 0.75 and 1.25 times 1/rate (0.5 here). r2 picks the new intensity
  // between A's 1.0 and B's 0.2, and r3 picks first[0] between A's 1 and B's 0.
  EXPECT_FLOAT_EQ(l.period, (1 - r1) * 0.5f * 0.75f + r1 * 0.5f * 1.25f);
  EXPECT_FLOAT_EQ(l.to.intensity, (1 - r2) * 1.0f + r2 * 0.2f);
  EXPECT_FLOAT_EQ(l.to.first[0], 1 - r3);
  // Half the period later the glide is half done.
  const float half = l.period / 2;
  // The period is in animation units, so times 100 gives milliseconds, rounded to whole ms.
  Step(static_cast<uint32_t>(std::lround(half * 100)));
  const float f = l.time / l.period;
  EXPECT_NEAR(l.current.intensity, (1 - f) * 0.2f + f * l.to.intensity, 1e-6);
}

// With rate 0 the period is 0; two steps must keep the from set and give no NaN from a division by
// the period.
TEST_F(Lights, FlickerWithoutAPeriodHoldsItsFromSet) {
  DeferredLight& l = Add(2, 0.0f, 1.0f, 0.2f);
  Step(10);
  Step(10);
  EXPECT_FALSE(std::isnan(l.current.intensity));
  EXPECT_FLOAT_EQ(l.current.intensity, l.from.intensity);
}

TEST_F(Lights, ShadowCasterTurns900DegreesPerSecond) {
  ShadowCaster& c = room_->shadowCasters[room_->numShadowCasters++];
  c = ShadowCaster{};
  c.rotationRate = {1, 0, -1};
  c.currentRotation = {0, 0, 0};
  Step(100);
  // 100 ms at 900 degrees per second is 90 degrees: rate 1 gives x = 90, and rate -1 gives z =
  // -90, wrapped into 0..360 as 270.
  EXPECT_FLOAT_EQ(c.currentRotation.x, 90.0f);
  EXPECT_FLOAT_EQ(c.currentRotation.z, 270.0f);
  Step(200);
  // 400 ms more is 360 degrees, so x wraps back to 90.
  Step(200);  // 360 more
  EXPECT_FLOAT_EQ(c.currentRotation.x, 90.0f);
  c.rotationRate = {1e30f, 0, 0};
  Step(100);  // huge rates do not loop forever
  EXPECT_GE(c.currentRotation.x, 0.0f);
  EXPECT_LE(c.currentRotation.x, 360.0f);
}

TEST_F(Lights, IntensityThresholdAndNegativeIntensity) {
  Add(0, 0, 0.001f, 0).type = 5;
  Add(0, 0, -0.5f, 0).type = 5;
  qxVector3 first{9, 9, 9};
  // The light of intensity 0.001 answers 0 yet still writes its first vector; the light of -0.5
  // answers 1.
  EXPECT_EQ(Query(0, 5, &first), 0);
  EXPECT_FLOAT_EQ(first.x, 0.001f);  // reported all the same
  EXPECT_EQ(Query(1, 5, &first), 1);
  EXPECT_FLOAT_EQ(first.x, -0.5f);
  first = {9, 9, 9};
  EXPECT_EQ(Query(0, 4, &first), 0);  // another type writes nothing
  EXPECT_FLOAT_EQ(first.x, 9.0f);
}

TEST_F(Lights, GroupFilter) {
  for (uint32_t group : {0u, 1u, 2u}) Add(0, 0, 1, 1).group = group;
  // With group 2 selected, lights of group 0 and 2 answer and group 1 does not; selecting 0 lets
  // group 1 answer as well.
  drevRoom_SetLightGroup(2);
  EXPECT_EQ(Query(0, 1), 1);
  EXPECT_EQ(Query(1, 1), 0);
  EXPECT_EQ(Query(2, 1), 1);
  drevRoom_SetLightGroup(0);
  EXPECT_EQ(Query(1, 1), 1);
}

TEST_F(Lights, QueriesWriteTheBoxAndScaledExtras) {
  DeferredLight& l = Add(0, 0, 1, 1);
  l.type = 3;
  l.position = {1, 2, 3};
  l.size = {2, 3, 4};
  l.extra[0] = 0.5f;
  qxVector3 position;
  qxMatrix34 box;
  float extra1 = 0, sizeZ2 = 0;
  ASSERT_EQ(drevRoom_GetDeferredLight(0, 3, &position, &box, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &extra1, nullptr, nullptr, nullptr, &sizeZ2, nullptr,
                                      nullptr, nullptr),
            1);
  // The test fixes extra1 at 4 for extra[0] = 0.5 and sizeZ2 at 8 for size z = 4. The box is
  // translated to the position and carries the size (2, 3, 4) on its diagonal.
  EXPECT_FLOAT_EQ(extra1, 4.0f);
  EXPECT_FLOAT_EQ(sizeZ2, 8.0f);
  EXPECT_FLOAT_EQ(box.t.z, 3.0f);
  EXPECT_NEAR(box.x.x, 2.0f, 1e-3);
  EXPECT_NEAR(box.z.z, 4.0f, 1e-3);
}

TEST_F(Lights, SameDynamicNameTwiceInOneFrameFillsTwoSlots) {
  const qxVector3 p{1, 2, 3}, q{4, 5, 6};
  const qxVector3 red{1, 0, 0};
  drevRoom_AddDynamicLightDefault("torch", 1, &p, nullptr, nullptr, nullptr, 1, 1.0f, &red, &red,
                                  1.0f, &red, &red, 0.0f);
  drevRoom_AddDynamicLightDefault("torch", 1, &q, nullptr, nullptr, nullptr, 1, 1.0f, &red, &red,
                                  1.0f, &red, &red, 0.0f);
  EXPECT_EQ(room_->numDynamicLights, 2u);
  EXPECT_EQ(drevRoom_CountDeferredLights(), 2);
  // extra[1] is 4 when the default call supplies none.
  EXPECT_FLOAT_EQ(room_->dynamicLights[1].extra[1], 4.0f);  // the defaults
  // The next frame re-adds them: each keeps its slot and its animation.
  Step(100);
  const float time = room_->dynamicLights[0].time;
  EXPECT_GT(time, 0.0f);
  // A step ends the frame, so the count drops to 0 while the slots keep their animation time.
  EXPECT_EQ(room_->numDynamicLights, 0u);
  drevRoom_AddDynamicLightDefault("torch", 1, &q, nullptr, nullptr, nullptr, 1, 9.0f, &red, &red,
                                  1.0f, &red, &red, 0.0f);
  // Re-adding "torch" returns to slot 0 with its time kept and its rate still 1, though 9.0 is
  // passed. Its position is taken anew from q.
  EXPECT_FLOAT_EQ(room_->dynamicLights[0].time, time);
  EXPECT_FLOAT_EQ(room_->dynamicLights[0].animationRate, 1.0f);
  EXPECT_FLOAT_EQ(room_->dynamicLights[0].position.x, 4.0f);
  // Twenty more adds fill the free slots until the bound of 16 is reached.
  for (int i = 0; i < 20; ++i)
    drevRoom_AddDynamicLightDefault("x", 1, &p, nullptr, nullptr, nullptr, 0, 0, &red, &red, 1,
                                    &red, &red, 1);
  EXPECT_EQ(room_->numDynamicLights, 16u);
}

// A frame holds at most 16 lights of the models: one more is refused, the
// first refusal of the game in one log line, the later ones counted, and
// the next frame has room again.
TEST_F(Lights, AFrameRefusesLightsPastItsBoundOnceInTheLog) {
  // The refusal count lives in a table shared across tests, so only the difference from here is
  // checked.
  const uint64_t refusedBefore = drevRoom_DynamicLightTable().Refused();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("dynamic_lights.log"), 1);
  const qxVector3 p{1, 2, 3}, red{1, 0, 0};
  for (int frame = 0; frame < 2; ++frame) {
    for (int i = 0; i < 20; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "lamp%d", i);
      drevRoom_AddDynamicLightDefault(name, 1, &p, nullptr, nullptr, nullptr, 0, 0, &red, &red, 1,
                                      &red, &red, 1);
    }
    EXPECT_EQ(room_->numDynamicLights, 16u);
    EXPECT_STREQ(room_->dynamicLights[15].name, "lamp15");
    Step(10);
  }
  kv_Log_ResetForTest();
  std::ifstream in("dynamic_lights.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each of the two frames refuses 20 - 16 = 4 lights, so 8 in all.
  EXPECT_EQ(drevRoom_DynamicLightTable().Refused() - refusedBefore, 8u);
  EXPECT_NE(log.find("[Room] - dynamic lights: a light for the frame is refused: 16 of 16 are "
                     "alive, the most there may be"),
            std::string::npos)
      << log;
  // find and rfind agree only if the word appears once, so the later refusals were counted without
  // further lines.
  EXPECT_EQ(log.find("refused"), log.rfind("refused")) << log;
}

TEST_F(Lights, SetupFiltersEnableLightsAndZShapes) {
  DeferredLight& named = Add(0, 0, 1, 1);
  std::strcpy(named.filter, "close wide");
  named.filterLength = 10;
  DeferredLight& other = Add(0, 0, 1, 1);
  std::strcpy(other.filter, "attic");
  other.filterLength = 5;
  Add(0, 0, 1, 1);  // no filter: always 0
  // A light is enabled only when its filter names the current setup. "close wide" matches, "attic"
  // does not, and an empty filter is never enabled.
  drevRoom_SelectSetupLights();
  EXPECT_EQ(room_->deferredLights[0].enabled, 1u);
  EXPECT_EQ(room_->deferredLights[1].enabled, 0u);
  EXPECT_EQ(room_->deferredLights[2].enabled, 0u);
  ZShape& z = room_->zShapes[room_->numZShapes++];
  z = ZShape{};
  z.type = 1;
  z.code = 2;
  z.value = 7;
  std::strcpy(z.filter, "close");
  z.filterLength = 5;
  uint32_t value = 0;
  // At setup 0 the shape's filter "close" does not match; at setup 1 it does and writes its value
  // 7. Code 3 does not match the shape's code 2.
  EXPECT_EQ(drevRoom_GetZShape(0, 1, 2, &value, nullptr, nullptr), 0);  // setup "wide"
  room_->currentSetup = 1;
  EXPECT_EQ(drevRoom_GetZShape(0, 1, 2, &value, nullptr, nullptr), 1);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(drevRoom_GetZShape(0, 1, 3, &value, nullptr, nullptr), 0);
}

TEST_F(Lights, IndexTakingQueriesCheckTheirIndex) {
  // No deferred light has been added, so index 0 is out of range just like -1.
  EXPECT_EQ(Query(0, 1), 0);
  EXPECT_EQ(Query(-1, 1), 0);
  EXPECT_EQ(drevRoom_GetCutsceneLight(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
            0);
  EXPECT_EQ(drevRoom_GetShadowCaster(200, 0, nullptr, nullptr), 0);
  EXPECT_EQ(drevRoom_GetZShape(-3, 0, 0, nullptr, nullptr, nullptr), 0);
  // An out-of-range index must be ignored without writing past the table.
  drevRoom_SetDeferredLightEnabled(500, 1);
  EXPECT_EQ(drevRoom_GetLight(nullptr, 2), nullptr);
  EXPECT_EQ(drevRoom_GetLight(nullptr, -1), nullptr);
}

TEST_F(Lights, SetFileLightsByName) {
  // A null room means the current set, where LAMP is light 0; an unknown name gives -1.
  EXPECT_EQ(drevRoom_FindLight(nullptr, "LAMP"), 0);
  EXPECT_EQ(drevRoom_FindLight(room_, "none"), -1);
  EXPECT_EQ(drevRoom_GetLight(nullptr, 1), &room_->lights[1]);
  int on = -1;
  // Flash exists and is reported off; an unknown name answers 0.
  EXPECT_EQ(drevRoom_IsLightOnByName("Flash", &on), 1);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(drevRoom_IsLightOnByName("nothing", &on), 0);
}

TEST_F(Lights, CutsceneLightsReportColourOnlyWhenOn) {
  RoomLight& l = room_->cutsceneLights[room_->numCutsceneLights++];
  std::memset(&l, 0, sizeof l);
  l.light.type = 3;
  l.light.active = 0;
  l.light.colorR = 0.5f;
  l.position = {1, 2, 3};
  int type = 0;
  qxVector3 position{}, color{9, 9, 9};
  EXPECT_EQ(drevRoom_CountCutsceneLights(), 1);
  EXPECT_EQ(drevRoom_GetCutsceneLight(0, &type, &position, nullptr, &color, nullptr, nullptr,
                                      nullptr, nullptr),
            1);
  EXPECT_EQ(type, 3);
  EXPECT_FLOAT_EQ(position.z, 3.0f);
  // An inactive light reports its type and position but a colour of 0; once active, its red 0.5
  // comes through.
  EXPECT_FLOAT_EQ(color.x, 0.0f);
  l.light.active = 1;
  drevRoom_GetCutsceneLight(0, nullptr, nullptr, nullptr, &color, nullptr, nullptr, nullptr,
                            nullptr);
  EXPECT_FLOAT_EQ(color.x, 0.5f);
}

TEST_F(Lights, InvSetAndNoCurrentSet) {
  EXPECT_EQ(drevRoom_IsInvSet(), 0);
  drevRoom_MakeCurrent(nullptr, nullptr);
  EXPECT_EQ(drevRoom_IsInvSet(), 0);
  // With no current set, counts and animation answer 0.
  EXPECT_EQ(drevRoom_CountDeferredLights(), 0);
  EXPECT_EQ(drevRoom_AnimateLights(), 0);
  world_.backgrounds.insert("dfltroom.bm");
  Room* inv = Load(Write("x_inv.set", kSmallSet));
  drevRoom_MakeCurrent(inv, nullptr);
  // drevRoom_IsInvSet answers 1 for the set loaded from x_inv.set, unlike the small set loaded as
  // small.set.
  EXPECT_EQ(drevRoom_IsInvSet(), 1);
}

}  // namespace
