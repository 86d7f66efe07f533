// The scripts' two blocks of a save game: their own data block, filled by
// the save callback through SubmitSaveGameData and read back from a file by
// GetSaveGameData, and the runtime's user-data hooks, which keep object
// states by their place in the current set and fonts by their resource's
// saved identity.
//
// Data block body (between "LCBS" and "LCBE"): u32 N, the byte count of the
// records that follow (0 = no data), then records of u32 L (text length + 1)
// and L bytes of text ending in a zero byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ObjectState.h"
#include "engine/Res.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/stdByteOrder.h"
#include "script/drevLua.h"
#include "script/drevLua_CoreNames.h"
#include "script/drevLua_Rows.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace {

// The save callback in progress: its writer while the callback runs, and
// whether the scripts' data was submitted in it.
struct SaveCallbackState {
  SaveTransferFn writer = nullptr;
  uint32_t total = 0;
  bool submitted = false;
};
SaveCallbackState g_save;

constexpr size_t kMaxSaveDataText = 127;
constexpr int kAhead = 8;  // records GetSaveGameData reads ahead
constexpr int kSetupShift = 16;

bool WriteU32(uint32_t value) {
  uint8_t bytes[4];
  stdLE_PutU32(bytes, value);
  return g_save.writer(bytes, 4) == 0;
}

// t[i] as a string, or null when it is no string (nil ends the walk).
const char* Element(lua_Object table, int index, bool* isNil) {
  lua_pushobject(table);
  lua_pushnumber(static_cast<float>(index));
  lua_Object value = lua_gettable();
  *isNil = value == 0 || lua_isnil(value);
  // As everywhere in the script functions, a number is taken as its text.
  return lua_isstring(value) ? lua_getstring(value) : nullptr;
}

// SubmitSaveGameData(t): writes t[0], t[1], ... (up to the first nil) as the
// scripts' data block. Only once, and only inside saveGameCallback.
void SubmitSaveGameData() {
  if (!g_save.writer || g_save.submitted) return;
  g_save.submitted = true;
  g_save.total = 0;
  lua_Object table = lua_lua2C(1);
  if (!lua_istable(table)) return;
  std::vector<std::string> texts;
  uint64_t total = 0;
  for (int i = 0;; ++i) {
    bool isNil = false;
    const char* text = Element(table, i, &isNil);
    if (isNil) break;
    if (!text) return;  // a non-string element: nothing is written
    texts.emplace_back(text);
    total += 4 + texts.back().size() + 1;
    if (total > UINT32_MAX) return;
  }
  if (total == 0) return;
  g_save.total = static_cast<uint32_t>(total);
  if (!WriteU32(g_save.total)) return;
  for (const std::string& text : texts) {
    if (!WriteU32(static_cast<uint32_t>(text.size() + 1)) ||
        g_save.writer(const_cast<char*>(text.c_str()), text.size() + 1) != 0) {
      return;
    }
  }
}

// The records of a data block, read from a file in large pieces.
class RecordReader {
 public:
  RecordReader(HostServices* hs, stdFile_t file) : hs_(hs), file_(file) {}
  // The next `n` bytes of the file; false when it ends first.
  bool Take(void* out, size_t n) {
    auto* to = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (at_ == size_ && !Fill()) return false;
      const size_t step = std::min(n, size_ - at_);
      if (to) std::memcpy(to, buffer_.data() + at_, step);
      if (to) to += step;
      at_ += step;
      n -= step;
    }
    return true;
  }

 private:
  // A pending quit ends the file here too (a long record is skipped in
  // many pieces).
  bool Fill() {
    if (buffer_.empty()) buffer_.resize(kPiece);
    if (++fills_ % 64 == 0 && lua_quitpending()) return false;
    size_ = hs_->fileRead(file_, buffer_.data(), kPiece);
    at_ = 0;
    return size_ > 0;
  }
  static constexpr size_t kPiece = size_t{64} << 10;
  HostServices* hs_;
  stdFile_t file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, size_ = 0;
  uint32_t fills_ = 0;
};

// GetSaveGameData(fileName): the texts of a data block stored in a file, as
// a table indexed from 0; nothing when the file does not open. Each text
// keeps at most 127 characters; a record longer than the rest of the block,
// or a file that ends early, ends the table. The block's count is taken at
// most as the rest of the file; what the table takes counts in the script
// heap (past its cap the call ends with "not enough memory"), and a pending
// quit ends the read.
void GetSaveGameData() {
  lua_Object name = lua_lua2C(1);
  HostServices* hs = std_pHS;
  if (!lua_isstring(name) || !hs || !hs->fileOpen) return;
  // A script's read: never one of the program's own files.
  const int before = stdFileUtil_SetScriptReads(1);
  const stdFile_t file = hs->fileOpen(lua_getstring(name), "rb");
  stdFileUtil_SetScriptReads(before);
  if (!file) return;
  int64_t fileSize = -1;
  if (hs->fileSeek && hs->fileTell && hs->fileSeek(file, 0, SEEK_END) == 0) {
    fileSize = hs->fileTell(file);
    if (hs->fileSeek(file, 0, SEEK_SET) != 0) fileSize = -2;
  }
  lua_Object table = lua_createtable();
  RecordReader in(hs, file);
  uint8_t word[4];
  if (fileSize != -2 && in.Take(word, 4)) {
    uint64_t remaining = stdLE_GetU32(word);
    if (fileSize >= 4)
      remaining = std::min<uint64_t>(remaining, static_cast<uint64_t>(fileSize) - 4);
    // The next record's text into `text`; false at the block's end.
    auto next = [&](char* text) {
      if (remaining < 4 || !in.Take(word, 4)) return false;
      const uint32_t length = stdLE_GetU32(word);
      if (length > remaining - 4) return false;
      // The text up to its terminator, at most kMaxSaveDataText characters.
      const size_t kept = std::min<size_t>(length, kMaxSaveDataText);
      if (!in.Take(text, kept) || !in.Take(nullptr, length - kept)) return false;
      text[kept] = 0;
      remaining -= 4 + uint64_t{length};
      return true;
    };
    // The records are read kAhead ahead of the one stored, each announced
    // to the runtime as it is read (what its string needs then comes from
    // memory while the records before it are stored).
    char texts[kAhead][kMaxSaveDataText + 1];
    int read = 0;
    while (read < kAhead && next(texts[read])) lua_prefetchstring(texts[read++]);
    for (int index = 0; index < read; ++index) {
      char* text = texts[index % kAhead];
      lua_pushobject(table);
      lua_pushnumber(static_cast<float>(index));
      lua_pushstring(text);
      if (read == index + kAhead && next(text)) {
        lua_prefetchstring(text);
        ++read;
      }
      lua_settable();
      if (lua_memoryrefused()) break;
      if (index % 1024 == 1023 && lua_quitpending()) break;
    }
  }
  hs->fileClose(file);
  lua_pushobject(table);
}

constexpr lua_Reg kRows[] = {
    {"SubmitSaveGameData", SubmitSaveGameData},
    {"GetSaveGameData", GetSaveGameData},
};
static_assert(drevLua_AllCoreNames(kRows), "a row names no row of the core table");

}  // namespace

std::span<const lua_Reg> drevLua_SaveGameDataRows(void) {
  return kRows;
}

int drevLua_SaveGameCallback(SaveTransferFn writer) {
  g_save.writer = writer;
  g_save.total = 0;
  g_save.submitted = false;
  const bool failed = drevLua_CallSaveGameCallbackHandler() != 0;
  g_save.writer = nullptr;
  // A callback that the quit stopped before it handed its texts over would
  // leave the save without them: none is written. (One that handed them over
  // wrote them whole; an error of the game's own callback keeps the block it
  // made, as it always has.)
  if (failed && !g_save.submitted && kv_Platform_QuitPending()) {
    kv_Log_Printf(
        "[Save] - the scripts' save callback was stopped by the quit before it gave its data: "
        "the save is not written");
    return 1;
  }
  g_save.writer = writer;
  const bool written = g_save.total != 0 || WriteU32(0);
  g_save.writer = nullptr;
  return written ? 0 : 1;
}

// ---- Runtime hooks ------------------------------------------------------------------

// STAT: setup index x 65536 + place in that setup's object-state list of the
// current set, -1 when it is in none. FONT: its resource's saved identity.
// Every other tag keeps its value: actor indexes, colours, and the serials of
// text objects and cached rectangles, which their modules look up when used.
int64_t drevLua_SaveHook(int32_t tag, void* value) {
  if (tag == kTagObjectState) {
    const ObjectState* state = ObjectState_FromHandle(value);
    const int place = state ? ObjectState_PlaceOf(state) : -1;
    if (!state || place < 0 || state->room != drevRoom_GetCurrent()) return -1;
    return static_cast<int64_t>(state->setupIndex) * 65536 + place;
  }
  if (tag == kTagFont) return Res_SavedIdOf(value);
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
}

void* drevLua_RestoreHook(int32_t tag, uint32_t low, uint32_t high) {
  if (tag == kTagObjectState) {
    if (low == 0xFFFFFFFFu && high == 0) return nullptr;
    const uint64_t stored = static_cast<uint64_t>(high) << 32 | low;
    const uint64_t setup = stored >> kSetupShift;
    const uint32_t place = low & 0xFFFF;
    Room* room = drevRoom_GetCurrent();
    if (!room || setup >= room->numSetups) return nullptr;
    return ObjectState_AtPlace(room, static_cast<int>(setup), static_cast<int>(place));
  }
  if (tag == kTagFont) return low == 0 && high == 0 ? nullptr : Res_FindBySavedId(low, high);
  // Text objects and cached rectangles are named by serials that their
  // modules restore before the script state and look up at every use: both
  // words are kept.
  if (tag == kTagText || tag == kTagCachedRect) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(uint64_t{high} << 32 | low));
  }
  // An image buffer's value is an address and images are not saved.
  if (tag == kTagImage) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(low));
}
