// Shared fixture of the tests of actors whose set is not the current one:
// two sets loaded as records of the resource manager, each with its own walk
// sectors, the yard (current) and the hall, whose floor is half a metre up.
#pragma once

#include <cstring>

#include "../engine/WalkTestSupport.h"
#include "ActorTestSupport.h"
#include "engine/Res.h"
#include "engine/WalkPlane.h"
#include "engine/drevRoom.h"

namespace actortest {

// The set records are the test's own: the resource manager lets them go unfreed.
inline int KeepTestSet(ResourceRequest*) {
  return 1;
}

class TwoSets : public walktest::WalkWorld {
 protected:
  void SetUp() override {
    WalkWorld::SetUp();
    StartActors(&hs_);
    ASSERT_EQ(Res_Initialize(&hs_, nullptr), 0);
    ASSERT_EQ(Res_Startup(), 0);
    ASSERT_EQ(Res_RegisterHandler(Res_Tag("SET "), KeepTestSet), kResLoaded);
    std::strcpy(yard_.name, "yard.set");
    std::strcpy(hall_.name, "hall.set");
    for (Room* room : {&yard_, &hall_})
      ASSERT_EQ(Res_Add(Res_Tag("SET "), room->name, room), kResLoaded);
    Read(walktest::Square("hall_floor", 10, 0, 14, 4, 0.5f), "hall.set");
    Read(walktest::Square("yard_floor", 0, 0, 4, 4) + walktest::Square("lawn", 0, -3, 4, 0),
         "yard.set");
    MakeCurrent(yard_);
  }
  void TearDown() override {
    drevRoom_MakeCurrent(nullptr, nullptr);
    Res_Shutdown();
    Res_Uninitialize();
    StopActors();
    WalkWorld::TearDown();
  }
  // The set becomes current with its sectors, as a set change makes it.
  static void MakeCurrent(Room& room) {
    drevRoom_MakeCurrent(&room, nullptr);
    WalkPlane_SelectSetSectors(room.name);
  }
  // An actor of the set standing at p, following the walk sectors.
  static Actor* In(const char* set, qxVector3 p) {
    Actor* a = NewActor();
    drevRoom_PutActorInSet(set, a);
    drevActor_SetPosition(a, &p, 1);
    drevActor_SetFollowBoxes(a, 1);
    return a;
  }
  // A sector of the set's own list by name.
  static Sector* SectorOf(const char* set, const char* name) {
    for (Sector* s = WalkPlane_GetSetSectors(set); s; s = s->next)
      if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
  }

  Room yard_{}, hall_{};
};

}  // namespace actortest
