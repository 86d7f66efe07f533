// The actor module's own state, shared by its source files (and read by its
// tests), and the table of calls it makes into the set module and the
// scripts, which tests replace with fakes.
#pragma once

#include <string>
#include <vector>

#include "actors/drevActor.h"
#include "melos/Sounds.h"
#include "std/stdLiveTable.h"

struct Room;
struct RosterNode;
struct qxColormap;

struct ActorModule {
  HostServices* services = nullptr;
  int initialized = 0;
  int started = 0;
  // The table: block 0 holds ACTOR_TABLE_START records, every later block
  // ACTOR_TABLE_GROWTH. Blocks never move. How many are in use is the
  // table's books (drevActor_Table()).
  std::vector<Actor*> blocks;
  int recordCount = 0;
  // No record below this one is free: a new actor is looked for from here.
  int firstFree = 0;
  // Counts the records taken and given back (a new actor, a freed one, a
  // restore), so that a list made from them can tell it is out of date.
  uint32_t useSerial = 0;
  // Counts the changes of an actor's overDrawBudget.
  uint32_t drawBudgetSerial = 0;
  uint32_t tableSerial = 0;  // counts the tables made by startup
  // The records and roster entries that the module's walks have visited:
  // what a frame costs in them is linear in the actors (the tests count it).
  uint64_t steps = 0;
  // The current set's actors flagged for occlusion, in table order, and the
  // serials they were listed at (records in use, rosters, current set, the
  // draw budget's choice).
  std::vector<int> flagged;
  uint32_t flaggedAt[4] = {};
  bool flaggedListed = false;
  int occlusionOverflowReported = 0;
  int selected = -1;
  int talking[ACTOR_TALK_SLOTS] = {-1, -1, -1, -1};
  int talkingCount = 0;
  // Talk and chore settings (kept here, not saved with the table).
  int speechMode = 2;
  int textSpeed = 6;
  int walkFadeTime = 130;

  // The frame's collision list and the stuck watch.
  Actor* collisionList[ACTOR_COLLISION_MAX] = {};
  int collisionCount = 0;
  int collisionOverflowReported = 0;
  qxVector3 stuckRing[ACTOR_STUCK_RING] = {};
  int stuckWrite = 0;
  int stuckFill = 0;
  qxVector3 stuckWaypoint = {0, 0, 0};

  // Collisions: a box contact re-routed a walk this frame, the run of such
  // frames, and the three points of the last contact.
  int rerouted = 0;
  int boxRepeat = 0;
  int obstacleOverflowReported = 0;
  qxVector3 contactOld = {0, 0, 0};
  qxVector3 contactPoint = {0, 0, 0};
  qxVector3 contactNew = {0, 0, 0};
};
ActorModule& drevActor_State(void);
// The actor table and the actors' shadow planes as tables of the kind that
// scripts and saves keep alive (std/stdLiveTable.h): their bounds, their
// cost a frame and their books.
stdLiveTable& drevActor_Table(void);
stdLiveTable& drevActor_ShadowPlanes(void);

// Visits the records from `first` on in index order until `stop` answers
// true for one (its index is the answer) or the table ends (-1). Every
// record visited is a step of ActorModule::steps.
template <typename Stop>
int drevActor_FindRecord(int first, Stop&& stop) {
  ActorModule& g = drevActor_State();
  for (int i = first < 0 ? 0 : first; i < g.recordCount; ++i) {
    ++g.steps;
    if (stop(i, drevActor_FromIndex(i))) return i;
  }
  return -1;
}
// Every record, in index order.
template <typename Fn>
void drevActor_EachRecord(Fn&& fn) {
  drevActor_FindRecord(0, [&](int i, Actor* a) {
    fn(i, a);
    return false;
  });
}
// Grows the table (in its blocks) to at least that many records; 0 when an
// allocation fails. The table never shrinks.
int drevActor_GrowTable(int records);

// Assertion through the services record, for the module's own invariants.
void drevActor_Assert(const char* message, int line);

// The mouth (0..9) that a lip-sync phoneme code shows: '_' is 0, a code
// outside the table 1. Mouth i plays talk chore i + 1.
int drevActor_LipShapeMouth(uint32_t code);
// Deletes the actor's walk frame, making none (the teardown's step).
void drevActor_DeleteWalkFrame(Actor* actor);

// 1 when the actor is of no set or of the current one: it stands on the
// current list of walk sectors.
bool drevActor_OnCurrentFloor(const Actor* actor);
// 1 when a set is current and the actor is of it.
bool drevActor_InCurrentSet(const Actor* actor);

// While it lives, the current list of walk sectors is the actor's own floor:
// its set's list when that set is loaded but not current (the list current
// before comes back at the end, and the navigation graph, which is built on
// the current list, is built anew after each change); the current list for
// an actor of no set or of the current set. Not ok when the actor's set is
// not loaded, or when no loaded set owns the current list, which could then
// not be put back.
class ActorFloor {
 public:
  explicit ActorFloor(const Actor* actor);
  ~ActorFloor();
  ActorFloor(const ActorFloor&) = delete;
  ActorFloor& operator=(const ActorFloor&) = delete;
  bool ok() const { return ok_; }
  // Why it is not ok, for a log line.
  const char* refusal() const { return refusal_; }

 private:
  bool ok_ = false;
  bool switched_ = false;
  const char* refusal_ = "";
  std::string restore_;  // the set whose list was current, empty for none
};
