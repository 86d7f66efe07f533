// The actor chore script functions of the core table and the costume
// selector they share.
//
// The first argument is an actor handle; a wrong type or a freed actor does
// nothing (GetActorChores and GetActorLoopingChores answer nil). The costume
// argument picks a node of the actor's stack; when none matches, nothing
// happens and nothing is returned. An absent optional argument counts as nil
// (no costume argument is the top node, no flag is off).
#include <cstdint>

#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "chore/costume.h"
#include "engine/Res.h"
#include "script/drevLua.h"
#include "script/drevLua_CoreNames.h"
#include "script/drevLua_Rows.h"

namespace {

// Chore status bits of the chore library.
constexpr int kPlaying = 1;
constexpr int kLooping = 2;

// The node the costume argument n picks on the actor of argument 1.
bool Selected(int n, Actor** actor, CostumeNode** node) {
  *actor = drevLua_ActorArg(1);
  // Each caller passes the position that follows its own chore arguments, so the costume argument
  // is 3 for one chore, 4 for two. A false result means no node matched, and the caller then
  // returns nothing.
  return *actor && drevLua_FindCostumeNode(node, (*actor)->costumeTop, lua_lua2C(n)) && *node;
}

bool NilOrAbsent(lua_Object o) {
  // A value of 0 is how an absent argument arrives, so a missing argument counts the same as an
  // explicit nil.
  return o == 0 || lua_isnil(o);
}

bool ChoreArg(int n, int* chore) {
  const lua_Object o = lua_lua2C(n);
  // On a non-number the result is false and *chore is left unwritten, so callers keep their own
  // initial value.
  if (!lua_isnumber(o)) return false;
  *chore = drevLua_ToInt(lua_getnumber(o));
  return true;
}

// A number or nil (-1) chore argument.
bool ChoreOrNil(int n, int* chore) {
  // Nil or absent stores -1, which the walk and rest setters receive as the chore.
  if (NilOrAbsent(lua_lua2C(n))) {
    *chore = -1;
    return true;
  }
  return ChoreArg(n, chore);
}

void PushTruth(int value) {
  // The answer uses script truth: 1 for a nonzero status and nil for zero.
  if (value) {
    lua_pushnumber(1);
  } else {
    lua_pushnil();
  }
}

// PlayActorChore, PlayActorChoreLooping, CompleteActorChore.
void Play(int loop, bool complete) {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  if (!Selected(3, &actor, &node)) return;
  int chore = 0;
  // The node has already been found at this point, so a non-number chore answers nil rather than
  // nothing.
  if (!ChoreArg(2, &chore)) {
    lua_pushnil();
    return;
  }
  PushTruth(complete ? Cos_InstCompleteChore(node->instance, chore)
                     : Cos_InstPlayChore(node->instance, chore, loop, 0));
}
void PlayActorChore() {
  Play(0, false);
}
void PlayActorChoreLooping() {
  Play(1, false);
}
void CompleteActorChore() {
  Play(0, true);
}

void StopActorChore() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  if (!Selected(3, &actor, &node)) return;
  int chore = 0;
  // A number stops that one chore and nil or absent stops every chore. Any other type, such as a
  // string, stops none.
  if (ChoreArg(2, &chore)) {
    Cos_InstStopChore(node->instance, chore);
  } else if (NilOrAbsent(lua_lua2C(2))) {
    Cos_InstStopChores(node->instance);
  }
}

void SetActorChoreLooping() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  if (!Selected(4, &actor, &node)) return;
  // Any non-nil flag turns looping on, including the number 0.
  const int on = NilOrAbsent(lua_lua2C(3)) ? 0 : 1;
  int chore = 0;
  if (ChoreArg(2, &chore)) {
    Cos_InstSetChoreLoop(node->instance, chore, on);
  } else if (NilOrAbsent(lua_lua2C(2))) {
    // A nil chore applies the flag to every chore index from 0 to count-1.
    const int count = Cos_InstCountChores(node->instance);
    for (int c = 0; c < count; ++c) Cos_InstSetChoreLoop(node->instance, c, on);
  }
}

void IsActorChoring() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  if (!Selected(4, &actor, &node)) return;
  // Any non-nil third argument hides looping chores from the answer.
  const bool skipLooping = !NilOrAbsent(lua_lua2C(3));
  const lua_Object choreArg = lua_lua2C(2);
  // With a numeric chore, a chore that is not playing answers nil. A playing chore that is not
  // looping answers (chore, nil), and a looping one answers (chore, 1). A looping chore with
  // skipLooping set answers nothing at all.
  if (lua_isnumber(choreArg)) {
    const int status = Cos_InstChoreStatus(node->instance, drevLua_ToInt(lua_getnumber(choreArg)));
    if (!(status & kPlaying)) {
      lua_pushnil();
    } else if (!(status & kLooping)) {
      lua_pushnumber(lua_getnumber(choreArg));
      lua_pushnil();
    } else if (!skipLooping) {
      lua_pushnumber(lua_getnumber(choreArg));
      lua_pushnumber(1);
    }
    return;
  }
  // A chore argument that is neither a number nor nil answers nothing.
  if (!NilOrAbsent(choreArg)) return;
  int last = -1;
  const int count = Cos_InstCountChores(node->instance);
  for (int c = 0; c < count; ++c) {
    const int status = Cos_InstChoreStatus(node->instance, c);
    // The scan returns the first playing looping chore at once as (c, 1). Otherwise it answers the
    // highest playing non-looping chore alone. For example, with chores 0 and 2 playing and 3
    // looping, the answer is (3, 1); with skipLooping set it is 2.
    if (!(status & kPlaying) || ((status & kLooping) && skipLooping)) continue;
    if (status & kLooping) {
      lua_pushnumber(static_cast<float>(c));
      lua_pushnumber(1);
      return;
    }
    last = c;
  }
  if (last >= 0) {
    lua_pushnumber(static_cast<float>(last));
  } else {
    lua_pushnil();
  }
}

// GetActorChores, GetActorLoopingChores: {index = index, ..., count = n}.
void PushChores(int mask) {
  Actor* actor = drevLua_ActorArg(1);
  if (!actor) {
    lua_pushnil();
    return;
  }
  CostumeNode* node = nullptr;
  // A missing actor answers nil, but an unmatched costume answers nothing, as in Selected.
  if (!drevLua_FindCostumeNode(&node, actor->costumeTop, lua_lua2C(2)) || !node) return;
  const lua_Object table = lua_createtable();
  int found = 0;
  const int count = Cos_InstCountChores(node->instance);
  for (int c = 0; c < count; ++c) {
    // Every bit of the mask must be set. A status of 3 passes mask 1, but a status of 1 fails mask
    // 3.
    if ((Cos_InstChoreStatus(node->instance, c) & mask) != mask) continue;
    ++found;
    // The table, key and value are pushed before settable, so each entry maps the chore index to
    // itself.
    lua_pushobject(table);
    lua_pushnumber(static_cast<float>(c));
    lua_pushnumber(static_cast<float>(c));
    lua_settable();
  }
  lua_pushobject(table);
  lua_pushstring("count");
  lua_pushnumber(static_cast<float>(found));
  lua_settable();
  lua_pushobject(table);
}
void GetActorChores() {
  PushChores(kPlaying);
}
void GetActorLoopingChores() {
  PushChores(kPlaying | kLooping);
}

void SetActorWalkChore() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  int chore = 0;
  // A nil chore passes -1 to the actor's walk setter.
  if (Selected(3, &actor, &node) && ChoreOrNil(2, &chore)) {
    drevActor_SetWalkChore(actor, chore, node);
  }
}

void SetActorTurnChores() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  int first = 0, second = 0;
  if (Selected(4, &actor, &node) && ChoreArg(2, &first) && ChoreArg(3, &second)) {
    drevActor_SetTurnChores(actor, first, second, node);
  }
}

void SetActorRestChore() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  int chore = 0;
  if (Selected(3, &actor, &node) && ChoreOrNil(2, &chore)) {
    drevActor_SetRestChore(actor, chore, node);
  }
}

void SetActorMumblechore() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  int chore = 0;
  // The mumble chore is stored on the node itself, not passed to the actor.
  if (Selected(3, &actor, &node) && ChoreArg(2, &chore)) node->mumbleChore = chore;
}

void SetActorTalkChore() {
  Actor* actor = nullptr;
  CostumeNode* node = nullptr;
  int slot = 0, chore = 0;
  if (!Selected(4, &actor, &node) || !ChoreArg(2, &slot) || !ChoreOrNil(3, &chore)) return;
  // Slots count from 1, so slot 1 fills talkChores[0]. A slot outside 1..kCostumeTalkChores is
  // ignored.
  if (slot >= 1 && slot <= kCostumeTalkChores) node->talkChores[slot - 1] = chore;
}

constexpr lua_Reg kRows[] = {
    {"PlayActorChore", PlayActorChore},
    {"PlayActorChoreLooping", PlayActorChoreLooping},
    {"CompleteActorChore", CompleteActorChore},
    {"StopActorChore", StopActorChore},
    {"SetActorChoreLooping", SetActorChoreLooping},
    {"IsActorChoring", IsActorChoring},
    {"GetActorChores", GetActorChores},
    {"GetActorLoopingChores", GetActorLoopingChores},
    {"SetActorWalkChore", SetActorWalkChore},
    {"SetActorTurnChores", SetActorTurnChores},
    {"SetActorRestChore", SetActorRestChore},
    {"SetActorMumblechore", SetActorMumblechore},
    {"SetActorTalkChore", SetActorTalkChore},
};
// The check runs at compile time, so a misspelled row name fails the build.
static_assert(drevLua_AllCoreNames(kRows), "a row names no row of the core table");

}  // namespace

Actor* drevLua_ActorArg(int n) {
  const lua_Object o = lua_lua2C(n);
  // The userdata's pointer value carries an actor index, not an address.
  if (!lua_isuserdata(o) || lua_tag(o) != kTagActor) return nullptr;
  Actor* actor =
      drevActor_FromIndex(static_cast<int>(reinterpret_cast<intptr_t>(lua_getuserdata(o))));
  // An index with no actor, or one whose actor is not in use, gives null.
  return actor && actor->inUse ? actor : nullptr;
}

int drevLua_FindCostumeNode(CostumeNode** out, CostumeNode* top, lua_Object argument) {
  *out = nullptr;
  // Nil or absent picks the top node. A number n follows next n times from the top, so 2 gives
  // top->next->next.
  if (NilOrAbsent(argument)) {
    *out = top;
  } else if (lua_isnumber(argument)) {
    const int steps = drevLua_ToInt(lua_getnumber(argument));
    // A negative count matches nothing. A count past the end of the stack reaches null, which also
    // answers 0.
    if (steps < 0) return 0;
    CostumeNode* n = top;
    for (int i = 0; i < steps && n; ++i) n = n->next;
    *out = n;
  } else if (lua_isstring(argument)) {
    // The costume of the file the name opens (any spelling of that file; a
    // file of the same name in another folder is another costume), and the
    // top-most node of the stack that wears it.
    const ResourceRecord* record = Res_Lookup(Res_Tag("COST"), lua_getstring(argument));
    // A name with no resource record becomes costume handle 0 before the node search.
    const auto costume =
        record ? static_cast<CosCostumeHandle>(reinterpret_cast<intptr_t>(record->object)) : 0;
    *out = drevCostume_FindNode(top, costume);
  }
  // The result is 1 exactly when a node was stored in *out.
  return *out ? 1 : 0;
}

std::span<const lua_Reg> drevLua_ChoreRows(void) {
  return kRows;
}
