// Helpers shared by the source files of the set module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "std/std.h"

// Copies a name into a field of size bytes; a longer name is cut to
// size - 1 characters with one log line naming what it is, and answers false.
bool Room_CopyName(char* destination, size_t size, const char* source, const char* what);

// The services record the module was initialised with (the live one before).
HostServices* Room_Services(void);

// The file-name part of a path: the text after the last '\' or '/'.
inline const char* Room_FileNamePart(const char* path) {
  const char* tail = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') tail = p + 1;
  return tail;
}

// ---- The table of loaded sets (drevRoom_Table.cpp) ---------------------------------

struct Room;
struct SetRoster;

// Whether a set of that path may be loaded now (the table's Admit, constant
// time): at the bound the oldest loaded set that nothing holds is let go
// first, unless a saved game is being restored.
bool Room_AdmitSet(const char* path);
// A set made by drevRoom_Create joins the table; drevRoom_Destroy takes it out.
void Room_JoinTable(Room* room);
void Room_LeaveTable(Room* room);
// A loaded set made with that roster, or null.
Room* Room_LoadedOfRoster(const SetRoster* roster);
// A new game or a load: the sets stay counted and the next refusal is
// logged again.
void Room_RearmTable(void);
// Whether a "ROMS" block of that many saved sets fits the bound; a refusal
// is the block's log line, naming the bound.
bool Room_SavedSetsFit(uint32_t count);
