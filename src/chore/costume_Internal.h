// The chore library's state block and the helpers its source files share.
// Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chore/costume.h"

class CosComponentIndex;

// One chore's play state within an instance.
struct CosChoreState {
  int32_t flags;  // COS_CHORE_PLAYING | COS_CHORE_LOOPING | COS_CHORE_AUTO
  int32_t chore;  // the chore's index (the entry's position)
  int32_t elapsed;
};

struct CosInstance {
  int32_t costume;  // costume slot index
  int32_t numChoreStates;
  // The chores' states, and after them in the same block the indexes of the
  // chores that are playing, ascending (numPlaying of them): a frame's update
  // passes over those alone. Every change of a chore's playing flag goes
  // through Cos_SetChoreFlags, which keeps the list and tells the chore hook.
  CosChoreState* chores;
  int32_t* playing;
  int32_t numPlaying;
  intptr_t userData;
  int32_t numInstanceData;
  uintptr_t* instanceData;  // one per component, in component order
  int32_t free;
};

enum { COS_MAX_TAGS = 32, COS_SLOT_GROWTH = 8, COS_FIRST_SLOTS = 32, COS_NAME_SIZE = 32 };

// The process-wide state block (zero at load).
struct CosState {
  HostServices* services;
  int initialised;
  int started;
  int numCostumes;
  int maxCostumes;
  CosCostume* costumes;
  int numTags;
  int maxTags;
  CosTag* tags;
  int numInstances;
  int maxInstances;
  CosInstance* instances;
  CosCompNotifier compNotifier;
  CosBitmapMunger bitmapMunger;
  CosInstanceHook instanceHook;
  CosSaveHook saveHook;
  CosSaveVerify saveVerify;
  CosChoreHook choreHook;
  int nextSerial;
  // Counts the edits of components other than their registration (a
  // component index made before one starts over).
  int componentEdits;
  // The index of the costume whose file is being read, null when none.
  CosComponentIndex* loading;
};

extern CosState cos_State;

// Memory through the services record; null when the library has none.
void* Cos_Alloc(size_t size, int line);
void* Cos_Realloc(void* block, size_t size, int line);
void Cos_MemFree(void* block);
// A line for the host's log through the services record's status printer.
void Cos_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Slot tables: takes the first free slot (growing by 8), or -1.
int Cos_TakeCostumeSlot(void);
int Cos_TakeInstanceSlot(void);
// Grows a table to at least the given count of slots, new slots free; 0 on failure.
int Cos_GrowCostumes(int count);
int Cos_GrowInstances(int count);

// Resolving handles and records; null when out of range or free.
CosCostume* Cos_LiveCostume(CosCostumeHandle handle);
CosInstance* Cos_LiveInstance(CosInstHandle handle);
// The slot index of a costume record of the table, or -1 (any record pointer
// may come in; only live slots answer).
int Cos_IndexOfCostume(const CosCostume* costume);
CosCostume* Cos_CheckCostume(CosCostume* costume);
// The tag of a component (null for a bad tag index).
CosTag* Cos_ComponentTag(const CosComponent* component);
// First registered tag with the code, or -1.
int Cos_FindTag(uint32_t code);

// Resets a costume record to an empty "<unnamed>" costume with a new serial.
void Cos_ResetCostume(CosCostume* costume);
// Releases a costume's contents: freeComponent callbacks, copies, chores.
void Cos_ReleaseContents(int slot);
// Frees one component's copied data block.
void Cos_FreeComponentData(CosComponent* component);
// Frees a chore's tracks and keys.
void Cos_FreeChoreTracks(CosChore* chore);
// Releases an instance: instanceData callbacks (mode 0), its playing chores
// stopped (told to the chore hook) and its arrays; marks it free.
void Cos_ReleaseInstance(int slot);
// Gives a chore of a live instance new flags. A chore that starts playing
// asks the chore hook first: a refusal changes nothing and answers false. One
// that stops playing leaves the list, then the hook is told.
bool Cos_SetChoreFlags(CosInstHandle handle, int chore, int32_t flags);
// Stops, for the chore hook's books, every chore of the slot's instance that
// plays, without a callback of its components (the instance goes).
void Cos_ForgetPlaying(int slot);
// Loads a costume file into an already taken slot; on failure releases what
// was built and the slot.
int Cos_LoadIntoSlot(const char* path, int slot);

// Key insertion: the key of that time on the component's track (made when
// missing), or null with nothing changed.
CosKey* Cos_InsertKey(CosCostume* costume, int chore, int component, int32_t time);
// Sorts a track's keys by time and drops repeated times (keeping the last read).
int Cos_SortKeys(CosTrack* track);

// Case-insensitive equality of two texts.
int Cos_NameEquals(const char* a, const char* b);
// Copies at most 31 characters and terminates, zero-filling the rest.
void Cos_CopyName(char (&target)[COS_NAME_SIZE], const char* source);
// The file name part of a path: the text after its last backslash.
const char* Cos_FileNamePart(const char* path);

// The identity of the file a name opens, as the services record's file
// layer answers it (every spelling of one file has one identity); "" when
// the record has no fileIdentity.
std::string Cos_FileIdentity(const char* path);
// The identity of the file a live slot's costume was read from or written
// to; "" for a costume made in memory. Reset with the costume.
const std::string& Cos_SlotIdentity(int slot);
// The name a save keeps a live slot's costume by: the path its file was read
// from or written to, as it was given, when it fits a saved name (31
// characters), so that a restore opens that file again; else the costume's
// name.
const char* Cos_SlotSavedName(int slot);
// Notes the file a slot's costume was read from or written to (null: none).
void Cos_SetSlotFile(int slot, const char* path);
