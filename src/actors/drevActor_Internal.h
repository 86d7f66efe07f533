// The actor module's own state, shared by its source files (and read by its
// tests), and the table of calls it makes into the set module and the
// scripts, which tests replace with fakes.
#pragma once

#include <string>
#include <vector>

#include "actors/drevActor.h"
#include "melos/Sounds.h"

struct Room;
struct RosterNode;
struct qxColormap;

struct ActorModule {
  HostServices* services = nullptr;
  int initialized = 0;
  int started = 0;
  // The table: block 0 holds ACTOR_TABLE_START records, every later block
  // ACTOR_TABLE_GROWTH. Blocks never move.
  std::vector<Actor*> blocks;
  int recordCount = 0;
  int inUseCount = 0;
  uint32_t tableSerial = 0;  // counts the tables made by startup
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
