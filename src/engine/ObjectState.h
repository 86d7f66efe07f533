// Object states: changeable pieces of a pre-rendered background (a door that
// opens, a lamp that is lit).
//
// A state belongs to one camera setup of a set and has two image parts: the
// state image, a "BKND" bitmap whose frames are the object's states, and an
// optional z-image with the matching depth frames. Which frame shows is the
// bitmap resource's own current frame; frame -1 means "not shown", and the
// part then draws back the clean background it saved. Kinds 1 and 2 are
// drawn every frame (before and after the actors), kind 3 is baked into the
// setup's clean background and depth copies.
//
// The setup's list is doubly linked; its head is drawn first. Each state
// keeps its set and setup, so it can always be unlinked from its own list.
//
// The states are a table of the one kind (stdLiveTable, "object states"):
// scripts and saves make them, and the frame copies the current setup's
// every frame, so what they may hold is bounded, for a script and a save
// alike: at most OBJECT_STATES_MAX states in all sets, drawing at most
// OBJECT_STATES_DRAW_MOST screen pixels together. A state is charged when it
// is made, for the most that its images can cover of the 640 x 480 picture
// whichever frame shows (its largest frame at its place, and its depth
// image's), so the frame a costume chooses later never passes the budget
// and a frame never draws a set in part: past either bound the creation
// makes nothing (the script gets nil), and a saved block that holds more is
// refused before any of its states is made. A script's handle of a state is
// found by a hash, and a state's place in its list (what a save keeps of a
// handle) by a numbering kept until a list changes.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/Res.h"

class stdLiveTable;
struct DisplayBuffer;
struct Room;

// One image part of a state.
struct ObjectStateImage {
  int32_t x, y, width, height;  // placement, set when the bitmap is bound
  char bitmapName[32];          // empty = no such part
  ResourceRef bitmapRef;
  DisplayBuffer* savedBackground;  // clean background under the placement
  int32_t currentIndex;            // frame drawn last; -1 none or off
  int32_t drawFlag;
  int32_t drawCost;  // the screen pixels charged to the draw budget for the part
};

struct ObjectState {
  int32_t kind;        // 1, 2 every frame (before, after the actors), 3 baked
  int32_t setupIndex;  // -1 until created in a setup
  ObjectStateImage stateImage;
  ObjectStateImage zImage;
  ObjectState* prev;  // toward the head
  ObjectState* next;  // toward the tail
  Room* room;         // the set whose setup list holds the state
  // The state's place in its list (0 the head), valid while placeEpoch is
  // the lists' epoch (no list has changed since it was numbered).
  uint32_t place;
  uint64_t placeEpoch;
};

// The most object states there may be at once, in all sets: each holds its
// images, and scripts can make them without end.
constexpr int OBJECT_STATES_MAX = 1024;
// The most screen pixels the live states may draw together a frame: eight
// times the 640 x 480 picture (a state with a depth image draws both).
constexpr int64_t OBJECT_STATES_DRAW_MOST = int64_t{8} * 640 * 480;

// The table: its bound, its budget and its books.
stdLiveTable& ObjectState_Table(void);

// A new state at the head of the setup's list of the current set; null when
// there is no current set, no such setup, or no memory, or when it would
// pass the table's bound or its draw budget (the first refusal of a game is
// logged, the later ones counted). A negative draw flag means the default:
// 1 for kind 3, else 0.
ObjectState* ObjectState_Create(int setupIndex, int kind, const char* bitmapName,
                                const char* zBitmapName, int drawFlag);
// The screen pixels a state of these images is charged (0 for a part whose
// image is missing or not named): what a restore asks the budget for before
// it makes its states.
int64_t ObjectState_CostOf(const char* bitmapName, const char* zBitmapName);
// The live state a script's handle holds (the state's address, compared and
// never followed), or null.
ObjectState* ObjectState_FromHandle(const void* handle);
// The state's place in its setup's list (0 the head), -1 when it is not a
// live state in a list.
int ObjectState_PlaceOf(const ObjectState* state);
// The state at that place of the setup's list, or null.
ObjectState* ObjectState_AtPlace(Room* room, int setupIndex, int place);
// A new game or a load: the books hold the live states again and the next
// refusal is logged.
void ObjectState_ResetBooks(void);
// Unlinks the state from its own list and deletes it; null is ignored.
void ObjectState_Free(ObjectState* state);
// Both answer the list's new head, which the caller stores.
ObjectState* ObjectState_SendToBack(ObjectState* state, ObjectState* head);
ObjectState* ObjectState_SendToFront(ObjectState* state, ObjectState* head);
void ObjectState_LoadImages(ObjectState* state);
void ObjectState_Prepare(ObjectState* state, DisplayBuffer* cleanBackground,
                         DisplayBuffer* cleanDepth);
void ObjectState_Draw(ObjectState* state, int kind, DisplayBuffer* target,
                      DisplayBuffer* depthTarget);
void ObjectState_SetDrawFlag(ObjectState* state, int flag);
void ObjectState_ReleaseImages(ObjectState* state);
