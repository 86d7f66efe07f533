// Save slots on disk: the write directory "Saves/" beside the program, one
// folder "savedata%04u" per slot with the compressed game state "vosk.gsv"
// and the 132-byte metadata file "meta.gsv", the settings file
// "registry.sav", the list of saves for the load screen, the out-of-date-save
// message, the packing of the scripts' progress string and Latin-1/UTF-8
// conversion.
//
// These functions run on the save, load, erase and save-list threads; every
// path is built in a string of the caller's own.
//
// meta.gsv, little-endian, 132 bytes:
//   0  u32 packed: bits 24-31 the save's number, 22-23 the progress class,
//      0-21 the progress window (PackFlagString)
//   4  title, 124 bytes: at most 123 characters, NUL-padded
// 128  u32 check of the slot's vosk.gsv (FNV-1a, never 0): a load refuses a
//      game state that is not the one its title was saved with. Metadata of
//      older saves (zeros here, or a title of up to 127 characters over
//      these bytes) binds nothing and loads as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kSaveMetaSize = 132;
constexpr int kSaveTextSize = 128;
constexpr int kSaveProgressLength = 60;
constexpr uint32_t kSaveLoadBufferSize = 4194304;  // what the load thread reads into

// What saves may take, counted from what is on the disk when a save is
// written (so across runs): the files in the slot folders at most
// kSaveBudgetBytes together, in at most kSaveBudgetSlots slots. A real game
// meets neither (its saves take tens to hundreds of KB, a player keeps tens of
// slots). A save that would pass either is refused (1 and a log line). A save
// that replaces a slot is counted by what it adds: one no larger than the
// slot is always written, and one that grows the slot may take the folder
// kSaveBudgetReserveBytes past the bound. Erasing a slot makes room.
constexpr uint64_t kSaveBudgetBytes = uint64_t{256} << 20;
constexpr uint64_t kSaveBudgetReserveBytes = uint64_t{32} << 20;
constexpr uint32_t kSaveBudgetSlots = 1000;

struct SaveListEntry {
  int32_t slot;                  // the number in the folder name
  int32_t number;                // bits 24-31 of the packed value
  char title[kSaveTextSize];     // from meta.gsv
  char progress[kSaveTextSize];  // the 60-character "0"/"1" string, terminated
  char date[kSaveTextSize];      // last-write time of meta.gsv, local time, "%x %H:%M"
};

// Sets the write directory ("Saves/") and logs "Write directory: %s".
void kv_Save_InitWriteDirectory(void);
std::string kv_Save_GetWriteDirectory(void);

// Takes the advisory lock on the write directory (creating it), which this
// program then holds until it ends, so that no second program writes the same
// save slots and settings. 0 when another program holds it: the message then
// went to standard error and the log, and this program must end. 1 otherwise
// (also when the folder cannot be made or locked: each write then says why).
int kv_Save_LockWriteDirectory(void);

// Slots run from 0 to 9999 (four digits in the folder name); every slot
// operation refuses any other number with a log line and answers 1.
//
// 0 on success, 1 on failure (also past the saves' budget above). Writes the game state and the
// metadata to temporary files, then puts the game state in place, then the metadata: the slot holds
// the old pair or the new one. What a save that was cut short left in the slot (its temporary
// files) is settled first: a metadata file whose game state reached its place is put in place too,
// everything else removed.
int kv_Save_WriteSlot(uint32_t slot, const void* data, uint32_t size, const char* title,
                      uint32_t number, const char* progress);
// 0 and the file's size after copying the game state into the destination;
// 1 when it is missing, empty, unreadable, larger than the capacity or not the
// game state its title was saved with (then nothing is copied and the size is
// 0). The slot is settled first, as kv_Save_WriteSlot does, so a save cut
// short between its two renames loads as the new one.
int kv_Save_ReadSlot(uint32_t slot, void* destination, uint32_t capacity, uint32_t* size);
// As kv_Save_ReadSlot, into bytes sized to the file (at most maximum bytes);
// bytes is emptied on failure.
int kv_Save_ReadSlotBytes(uint32_t slot, uint32_t maximum, std::vector<uint8_t>* bytes);
// Removes the metadata file, the game-state file and the slot folder. 0 when
// the slot is gone (also when one of its files was missing already), 1 when
// there was no slot or something could not be removed.
int kv_Save_EraseSlot(uint32_t slot);
// Fills at most maximum entries from the save folders found, in the order of
// the directory; folders without a valid 132-byte meta.gsv are skipped. Each
// slot folder is settled first, as kv_Save_WriteSlot does.
int kv_Save_ListSlots(SaveListEntry* entries, int maximum);

// 0 when registry.sav was written whole.
int kv_Save_WriteRegistryFile(const void* data, uint32_t size);
// 0 when the file had data (at most size bytes copied, the rest zero);
// else the buffer is zero-filled, the file size reported as 0 and 1 returned.
int kv_Save_ReadRegistryFile(void* buffer, uint32_t size, uint32_t* fileSize);

std::string kv_Save_GetSlotFolder(uint32_t slot);
std::string kv_Save_GetGameStatePath(uint32_t slot);
std::string kv_Save_GetMetaPath(uint32_t slot);
std::string kv_Save_GetRegistryPath(void);

// There is no save-error dialog: both answer 0.
int kv_Save_ErrorDialogSupported(void);
int kv_Save_ErrorDialogPending(void);

// The message box for a save of an older build: "Exit" (0) posts the quit
// event, so the normal shutdown runs and the program ends with status 0;
// "Start new game" answers 1; -1 when the box could not be shown.
int kv_Save_ShowOutOfDateMessage(void);
// 1 after the player chose "Exit" in the out-of-date message.
int kv_Save_ExitStatusRequested(void);

// The message box used by kv_Save_ShowOutOfDateMessage (tests put a fake in
// its place; a box must never block a test). Null restores the platform's.
using kv_Save_MessageBoxFunction = int (*)(const char* text, const char* title, int buttonCount,
                                           const char* const* labels, int defaultIndex);
void kv_Save_SetMessageBoxFunction(kv_Save_MessageBoxFunction function);

// Packs the number (low 8 bits) and the 60-character progress string.
uint32_t PackFlagString(uint32_t number, const char* progress);
// Rebuilds the number and the progress string (60 characters and a
// terminator, cut to size - 1 characters when the buffer is smaller).
void UnpackFlagString(uint32_t packed, uint32_t* number, char* buffer, size_t size);

// Latin-1 to UTF-8; stops once count bytes were written (a two-byte character
// only when both bytes fit); adds no terminator. Returns the position after
// the last byte written, null when a pointer is null.
char* Latin1ToUtf8(const char* text, char* buffer, size_t count);
// UTF-8 to Latin-1 (code points above 255 are dropped) into a buffer of count
// bytes: at most count - 1 characters and always a terminator. Returns the
// position of the terminator, null when a pointer is null or count is 0.
char* Utf8ToLatin1(const char* text, char* buffer, size_t count);
