// The actor table: growth in blocks that stay put, reuse of freed records,
// the selection, the extra block's defaults, and the occlusion enumeration.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ActorTestSupport.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"

namespace {

using actortest::ActorTable;
using actortest::Assertions;

TEST_F(ActorTable, GrowsByBlocksWithoutMovingRecords) {
  EXPECT_EQ(drevActor_GetRecordCount(), 1024);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(drevActor_New(0, 0), i);
  Actor* early = drevActor_FromIndex(3);
  drevActor_CreateExtra(early);
  early->position = {1, 2, 3};
  drevActor_SetTalkingSlot(2, 3);
  drevActor_SetSelected(7);

  EXPECT_EQ(drevActor_New(0, 0), 1024);
  EXPECT_EQ(drevActor_GetRecordCount(), 1056);
  EXPECT_EQ(drevActor_GetInUseCount(), 1025);
  EXPECT_EQ(drevActor_FromIndex(3), early);
  EXPECT_EQ(early->position.y, 2.0f);
  EXPECT_EQ(drevActor_GetTalkingSlot(2), 3);
  EXPECT_EQ(drevActor_GetSelected(), 7);
  Actor* grown = drevActor_FromIndex(1024);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(drevActor_ToIndex(grown), 1024);
  EXPECT_EQ(grown->inUse, 1);
  EXPECT_EQ(grown->scale, 1.0f);
  EXPECT_EQ(drevActor_ToIndex(drevActor_FromIndex(1055)), 1055);
  // Outside the table there is no record.
  EXPECT_EQ(drevActor_FromIndex(1056), nullptr);
  EXPECT_EQ(drevActor_FromIndex(-1), nullptr);
  Actor outside{};
  EXPECT_EQ(drevActor_ToIndex(&outside), -1);
}

// A script that makes actors without end meets the table's bound: the next
// actors are refused, the first with a log line and the later ones counted,
// and a freed record is taken again.
TEST_F(ActorTable, TheTableStopsAtItsMostRecords) {
  for (int i = 0; i < ACTOR_TABLE_MAX; ++i) ASSERT_EQ(drevActor_New(0, 0), i);
  const uint64_t refused = drevActor_Table().Refused();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("actor_table.log"), 1);
  EXPECT_EQ(drevActor_New(0, 0), -1);
  EXPECT_EQ(drevActor_New(1, 1), -1);
  kv_Log_ResetForTest();
  std::ifstream in("actor_table.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line =
      "[Actor] - actors: a new actor is refused: 4096 of 4096 are alive, the most there may be "
      "(later refusals are counted, not logged)";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_EQ(drevActor_Table().Refused(), refused + 2);
  EXPECT_EQ(drevActor_GetRecordCount(), ACTOR_TABLE_MAX);
  drevActor_Free(drevActor_FromIndex(100));
  EXPECT_EQ(drevActor_GetInUseCount(), ACTOR_TABLE_MAX - 1);
  EXPECT_EQ(drevActor_New(0, 0), 100);
}

// An actor of a set whose file name is longer than the 31 characters its
// record keeps of it is in that set, and leaves the set's roster when it is
// freed: the next actor made in its record is on no roster. Before, the
// freed actor's entry stayed, and the new one was stepped and drawn there.
TEST_F(ActorTable, AFreedActorLeavesTheRosterOfALongSetName) {
  const char* set = "Sets/a_set_whose_file_name_is_longer_than_an_actor_keeps.set";
  Actor* a = drevActor_FromIndex(drevActor_New(0, 0));
  drevRoom_PutActorInSet(set, a);
  EXPECT_EQ(drevRoom_IsActorInSet(set, a), 1);
  EXPECT_EQ(drevRoom_IsActorInSet("a_set_whose_file_name_is_longer.set", a), 0);
  const int index = drevActor_ToIndex(a);
  drevActor_Free(a);
  EXPECT_EQ(drevRoom_GetSetActors(set), nullptr);
  ASSERT_EQ(drevActor_New(0, 0), index);
  EXPECT_EQ(drevRoom_IsActorInSet(set, a), 0);
}

// What a frame's passes over the actors cost follows the actors in a line:
// the step of the current set's actors, the navigator's watch and the list
// of the actors flagged for occlusion (the first ACTOR_OCCLUSION_MAX), whose
// count and every transform the renderers ask for. Counted in the records
// and roster entries the actor module walks, and in the actors the set
// module looks up; before, each transform walked the table and each
// record's membership the set's roster.
TEST_F(ActorTable, AFramesPassesOverTheActorsAreLinear) {
  Room room{};
  std::strcpy(room.name, "crowd.set");
  drevRoom_SetCurrentForTest(&room);
  static int lookups = 0;
  drevRoomCalls& calls = drevRoom_Calls();
  calls.actorToIndex = [](const Actor* a) {
    ++lookups;
    return drevActor_ToIndex(a);
  };
  calls.actorFromIndex = [](int index) {
    ++lookups;
    return drevActor_FromIndex(index);
  };
  ActorModule& g = drevActor_State();
  struct Cost {
    uint64_t steps;
    int lookups;
  };
  // Sector walkers, so that the navigator's watch finds none and walks the
  // whole table.
  const auto frame = [&](int actors) {
    while (drevActor_GetInUseCount() < actors) {
      drevRoom_PutActorInSet("crowd.set", drevActor_FromIndex(drevActor_New(1, 1)));
    }
    const uint64_t steps = g.steps;
    lookups = 0;
    drevActor_UpdateAll(0.05f);
    const int flagged = drevActor_CountFlaggedActors();
    EXPECT_EQ(flagged, std::min(actors, ACTOR_OCCLUSION_MAX));
    float m[12];
    for (int n = 0; n < flagged; ++n) EXPECT_EQ(drevActor_GetFlaggedActorTransform(n, m), 1);
    EXPECT_EQ(drevActor_CountFlaggedActors(), flagged);
    return Cost{g.steps - steps, lookups};
  };
  const Cost small = frame(300);
  const Cost large = frame(600);
  EXPECT_LE(large.steps, 2 * small.steps + 16) << small.steps;
  EXPECT_LE(large.lookups, 2 * small.lookups + 16) << small.lookups;
  // A frame in which no actor came or went lists them no more.
  const Cost again = frame(600);
  EXPECT_LT(again.steps, large.steps);
  drevRoom_ResetCalls();
  drevRoom_SetCurrentForTest(nullptr);
}

TEST_F(ActorTable, FreedRecordIsReusedFirst) {
  for (int i = 0; i < 3; ++i) drevActor_New(0, 0);
  Actor* a = drevActor_FromIndex(1);
  drevActor_CreateExtra(a);
  drevActor_EnsureWalkFrame(a, 1);
  drevActor_Free(a);
  EXPECT_EQ(a->inUse, 0);
  EXPECT_EQ(a->pExtra, nullptr);
  EXPECT_EQ(drevActor_GetInUseCount(), 2);
  EXPECT_EQ(drevActor_New(1, 1), 1);
  EXPECT_EQ(a->flags, ACTOR_OCCLUSION | ACTOR_SECTOR_WALKER);
  EXPECT_EQ(a->transformValid, 1);
  EXPECT_EQ(a->transform.y.y, 1.0f);
}

TEST_F(ActorTable, SelectionKeepsIndexesInsideTheTable) {
  struct Case {
    int index;
    int answer;
    int selected;
  };
  const Case cases[] = {{-1, -1, -1}, {1024, -1, -1}, {5, -1, 5},
                        {-7, 5, 5},   {1024, 5, 5},   {0, 5, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(drevActor_SetSelected(c.index), c.answer) << c.index;
    EXPECT_EQ(drevActor_GetSelected(), c.selected) << c.index;
  }
}

TEST_F(ActorTable, ExtraDefaultsAndItsAssertions) {
  Actor* a = drevActor_FromIndex(drevActor_New(0, 0));
  EXPECT_EQ(a->pExtra, nullptr);
  drevActor_CreateExtra(a);
  const ActorExtra* e = a->pExtra;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->walkRate, 0.4f);
  EXPECT_EQ(e->turnRate, 135.0f);
  EXPECT_EQ(e->reflectionAngle, 60.0f);
  EXPECT_EQ(e->collisionScale, 1.0f);
  EXPECT_EQ(e->clipNormal.z, 1.0f);
  EXPECT_EQ(e->timeScale, 1.0f);
  EXPECT_EQ(e->talkColor, 0xFFFFFFu);
  EXPECT_EQ(e->invClipNode, -1);
  EXPECT_EQ(e->walkFrame, nullptr);
  EXPECT_EQ(e->activeShadow, 0);

  drevActor_CreateExtra(a);
  drevActor_CreateExtra(nullptr);
  ASSERT_EQ(Assertions().size(), 2u);
  EXPECT_EQ(Assertions()[0], "pActor && !pActor->pExtra");
  EXPECT_EQ(Assertions()[1], "pActor && !pActor->pExtra");
  EXPECT_EQ(a->pExtra, e);
  Assertions().clear();
}

TEST_F(ActorTable, OcclusionActorsAndNavigators) {
  Room room{};
  std::strcpy(room.name, "lit.set");
  drevRoom_SetCurrentForTest(&room);
  // Occlusion actors of another set, and of none, stand on no floor of this
  // one: they come before the current set's in the table, and are not counted.
  Actor* elsewhere = drevActor_FromIndex(drevActor_New(1, 0));
  drevRoom_PutActorInSet("other.set", elsewhere);
  drevActor_New(1, 0);
  Actor* walker = drevActor_FromIndex(drevActor_New(0, 1));
  Actor* plain = drevActor_FromIndex(drevActor_New(0, 0));
  Actor* lit = drevActor_FromIndex(drevActor_New(1, 0));
  drevRoom_PutActorInSet("LIT.SET", lit);
  EXPECT_EQ(drevActor_FirstNavigator(), elsewhere);
  EXPECT_NE(walker, nullptr);
  EXPECT_NE(plain, nullptr);
  EXPECT_EQ(drevActor_CountFlaggedActors(), 1);

  lit->rotation = {0, 90, 0};
  lit->scale = 2.0f;
  lit->position = {4, 5, 6};
  float m[12] = {};
  ASSERT_EQ(drevActor_GetFlaggedActorTransform(0, m), 1);
  // Yaw 90: the right axis points along +y, the forward axis along -x; scaled by 2 x 0.35.
  EXPECT_NEAR(m[1], 0.7f, 1e-3f);
  EXPECT_NEAR(m[3], -0.7f, 1e-3f);
  EXPECT_NEAR(m[8], 0.7f, 1e-3f);
  EXPECT_EQ(m[9], 4.0f);
  EXPECT_EQ(m[11], 6.0f);
  EXPECT_EQ(drevActor_GetFlaggedActorTransform(1, m), 0);
  EXPECT_EQ(drevActor_GetFlaggedActorTransform(5, m), 0);
  // Without a current set no actor is counted.
  drevRoom_SetCurrentForTest(nullptr);
  EXPECT_EQ(drevActor_CountFlaggedActors(), 0);
  EXPECT_EQ(drevActor_GetFlaggedActorTransform(0, m), 0);
  for (Actor* a : {elsewhere, lit}) drevRoom_PutActorInSet(nullptr, a);
}

TEST_F(ActorTable, TransformIsRebuiltWhenStale) {
  Actor* a = drevActor_FromIndex(drevActor_New(0, 0));
  const qxVector3 p{1, 2, 3};
  drevActor_SetPosition(a, &p, 0);
  EXPECT_EQ(a->transformValid, 0);
  const qxMatrix34* t = drevActor_GetTransform(a);
  EXPECT_EQ(a->transformValid, 1);
  EXPECT_EQ(t->t.x, 1.0f);
  EXPECT_EQ(t->t.z, 3.0f);
}

TEST_F(ActorTable, ShutdownEmptiesTheTableAndStartupMakesANewOne) {
  drevActor_New(0, 0);
  drevActor_SetSelected(0);
  EXPECT_EQ(drevActor_Startup(), 1);
  drevActor_Shutdown();
  EXPECT_EQ(drevActor_GetRecordCount(), 0);
  EXPECT_EQ(drevActor_FromIndex(0), nullptr);
  EXPECT_EQ(drevActor_New(0, 0), -1);
  EXPECT_EQ(drevActor_GetSelected(), -1);
  ASSERT_EQ(drevActor_Startup(), 0);
  EXPECT_EQ(drevActor_GetInUseCount(), 0);
}

}  // namespace
