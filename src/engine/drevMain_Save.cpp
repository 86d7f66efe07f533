// Saving, loading and erasing games: the requests, the frame's dispatch, the
// game-state stream and its transfer functions, the three disk threads, the
// music snapshot and the save thumbnail.
#include "engine/drevMain_Save.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "chore/costume.h"
#include "engine/Res.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "lua31/lua31.h"
#include "melos/Melos.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_QuitLook.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "platform/kv_Thread.h"
#include "platform/kv_Watchdog.h"
#include "platform/stdByteOrder.h"
#include "render/HardwareOverlay.h"
#include "std/std.h"
#include "std/stdDisplay.h"

std::atomic<int> drevMain_saveIoState{kSaveIoIdle};
std::atomic<int> drevMain_saveRequest{0};
std::atomic<int> drevMain_loadRequest{0};
std::atomic<int> drevMain_eraseRequest{0};
std::atomic<int> drevMain_newGameRequest{0};

namespace {

constexpr char kPatchScript[] = "patch_v2_or_v3_to_v4.bin";
constexpr char kLastSavedSetting[] = "LastSavedGame";
constexpr int kNoReport = -1000;

// One stream of the transfer functions: written up to a capacity, read up to
// its length (the bytes held).
struct SaveStream {
  std::vector<uint8_t> bytes;
  size_t capacity = kSaveBufferSize;
  size_t pos = 0;
  bool overrun = false;
  // A save's or a load's stream looks at a pending quit as it is written or
  // read (one transfer in sixteen asks the platform), so between any two
  // entries of a block: once one is found every later transfer fails, and
  // the save or the load is abandoned. The rollback's stream never looks,
  // so that the game before the load comes back whole.
  bool quitLooks = false;
  bool abandoned = false;
  kvQuitLook quit{16};
  // Where each entry of the stream begins (the blocks and the render-mode
  // word, in the stream's order), as it was written: the running game's own
  // stream is read back entry by entry from these.
  std::vector<size_t> entries;

  void Start(size_t maximum) {
    bytes.clear();
    capacity = maximum;
    pos = 0;
    overrun = false;
    abandoned = false;
    entries.clear();
  }
  void Rewind() {
    pos = 0;
    overrun = false;
    abandoned = false;
  }
};

// What the script functions asked for (main thread only). Each request keeps
// its own slot: a save and a load asked for in one frame must not share one.
struct Request {
  int saveSlot = 0;
  int loadSlot = 0;
  int eraseSlot = 0;
  int number = 0;
  char progress[kSaveTextSize] = {};
  char title[kSaveTextSize] = {};
};

// What a thread works on: copied from the request before it starts, and not
// touched by the main thread until the state is idle again.
struct Job {
  uint32_t slot = 0;
  uint32_t number = 0;
  char progress[kSaveTextSize] = {};
  char title[kSaveTextSize] = {};
};

struct SaveModule {
  Request request;
  Job job;
  SaveStream save;      // the game-state stream of a save or a load
  SaveStream rollback;  // the running game, kept while a load restores
  std::vector<uint8_t> compressed;
  SaveStream* active = nullptr;  // the stream the transfer functions use
  int justLoaded = 0;
  // The music snapshot: its own bytes, never the save buffer.
  std::vector<uint8_t> melos;
};
SaveModule g;

std::atomic<int> gBootOnFailure{0};
// The save, load or erase thread last started. It is joined before the next
// one starts and when the engine shuts down, so a write under way always
// completes and no thread outlives the program.
kv_Thread* gDiskThread = nullptr;
// Posted by a thread before it sets the state back to idle.
std::atomic<int> gPostedStatus{kNoReport};
std::atomic<int> gPostedLastSaved{-1};

void Copy(char (&target)[kSaveTextSize], const char* text) {
  std::memset(target, 0, sizeof target);
  if (text) std::strncpy(target, text, sizeof target - 1);
}

// The chore library's transfer functions take a 32-bit length.
int CosWrite(void* data, uint32_t length) {
  return drevMain_SaveWrite(data, length);
}
int CosRead(void* data, uint32_t length) {
  return drevMain_SaveRead(data, length);
}

// ---- Stream writing --------------------------------------------------------------

constexpr uint32_t Magic(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// A module block of the stream and the module table entry that fills it.
struct ModuleBlock {
  const char start[5];
  const char end[5];
  int group;
  int index;
};
constexpr ModuleBlock kModuleBlocks[] = {
    {"RESS", "RESE", 0, 7},  // resource binding
    {"TEXS", "TEXE", 1, 3},  // text objects
    {"ROMS", "ROME", 0, 2},  // sets
    {"COMS", "COME", 0, 8},  // commentary
    {"ACTS", "ACTE", 0, 6},  // actors
    {"RNDS", "RNDE", 1, 2},  // render module
    {"PRMS", "PRME", 1, 4},  // primitives
    {"TLVS", "TLVE", 1, 5},  // cutscene glue
    {"OVRS", "OVRE", 1, 6},  // overlays
    {"DLGS", "DLGE", 1, 7},  // dialogue log
    {"HOTS", "HOTE", 1, 8},  // mouse and hotspots
};
constexpr int kSoundGroup = 1;
constexpr int kSoundIndex = 1;

ModuleDescriptor* Descriptor(int group, int index) {
  return drevMain_GetModuleDescriptor(group, index);
}

bool WriteU32(uint32_t value) {
  uint8_t bytes[4];
  stdLE_PutU32(bytes, value);
  return drevMain_SaveWrite(bytes, 4) == 0;
}

bool ReadU32(uint32_t* value) {
  uint8_t bytes[4];
  if (drevMain_SaveRead(bytes, 4) != 0) return false;
  *value = stdLE_GetU32(bytes);
  return true;
}

// Writes the stream into the active stream. `scripts` calls the scripts' save
// callback for the "LCBS" block (else it is empty); `progress` draws the
// progress bar. On failure *failure names the block and the reason.
bool WriteStream(bool scripts, bool progress, std::string* failure) {
  drevMainCalls& calls = drevMain_Calls();
  auto bar = [&](float fraction) {
    if (progress) calls.renderDrawProgressBar(fraction);
  };
  // A block whose writer failed, or that did not fit, fails the save; so
  // does a quit that the stream met meanwhile, or that a writer looking at
  // the quit itself (the scripts' runtime) stopped at.
  auto reason = [](bool writerFailed) {
    const bool writers = writerFailed && !g.active->overrun;  // not the buffer's end
    if (g.active->abandoned || (writers && kv_Platform_QuitPending())) {
      return " save abandoned at the quit";
    }
    return writers ? " save failed" : " does not fit the save buffer";
  };
  auto block = [&](const char* name, uint32_t start, uint32_t end, auto&& body) {
    g.active->entries.push_back(g.active->pos);
    if (!WriteU32(start)) {
      *failure = std::string(name) + reason(false);
      return false;
    }
    if (!body() || g.active->overrun || g.active->abandoned) {
      *failure = std::string(name) + reason(true);
      return false;
    }
    if (!WriteU32(end)) {
      *failure = std::string(name) + reason(false);
      return false;
    }
    return true;
  };
  auto moduleSave = [](int group, int index) {
    ModuleDescriptor* d = Descriptor(group, index);
    return !d || !d->save || d->save(drevMain_SaveWrite) == 0;
  };

  bar(0.1f);
  if (!WriteU32(kSaveVersion)) {
    *failure = std::string("version") + reason(false);
    return false;
  }
  if (!block("LCBS", Magic("LCBS"), Magic("LCBE"), [&] {
        if (scripts) return calls.luaSaveGameCallback(drevMain_SaveWrite) == 0;
        return WriteU32(0);
      })) {
    return false;
  }
  bar(0.2f);
  if (!block("COSS", Magic("COSS"), Magic("COSE"), [&] { return Cos_Save(CosWrite) == 0; })) {
    return false;
  }
  for (const ModuleBlock& b : kModuleBlocks) {
    const uint32_t start = Magic(b.start);
    if (start == Magic("RESS")) bar(0.3f);
    if (start == Magic("TEXS")) bar(0.4f);
    if (start == Magic("ACTS")) bar(0.5f);
    if (!block(b.start, start, Magic(b.end), [&] { return moduleSave(b.group, b.index); })) {
      return false;
    }
  }
  g.active->entries.push_back(g.active->pos);
  if (!WriteU32(static_cast<uint32_t>(drevMain_GetRenderModeUser()))) {
    *failure = std::string("render mode") + reason(false);
    return false;
  }
  bar(0.75f);
  if (!block("LUAS", Magic("LUAS"), Magic("LUAE"),
             [&] { return lua_Save(drevMain_SaveWrite) == 0; })) {
    return false;
  }
  bar(1.0f);
  ModuleDescriptor* sound = Descriptor(kSoundGroup, kSoundIndex);
  if (sound && sound->save && !block("MELS", Magic("MELS"), Magic("MELE"), [&] {
        return moduleSave(kSoundGroup, kSoundIndex);
      })) {
    return false;
  }
  return true;
}

// ---- Stream reading --------------------------------------------------------------

constexpr char kAbandoned[] = "restore abandoned at the quit";

// Reads the blocks after the version word from the active stream. A save's
// stream stops at the first fault. The running game's own stream (`trusted`,
// the rollback of a refused load) cannot be refused as a whole: each entry is
// read from where it was written, and a block that its module refuses is
// logged and the next one read; false then tells that not all came back.
bool ReadStream(bool progress, bool trusted, std::string* failure) {
  drevMainCalls& calls = drevMain_Calls();
  auto bar = [&](float fraction) {
    if (progress) calls.renderDrawProgressBar(fraction);
  };
  auto fail = [&](const char* name, const char* reason) {
    *failure = std::string(name) + " " + reason;
    return false;
  };
  size_t entry = 0;
  auto seek = [&] {
    SaveStream& s = *g.active;
    if (trusted && entry < s.entries.size()) {
      s.pos = s.entries[entry];
      s.overrun = false;
    }
    ++entry;
  };
  bool whole = true;
  auto go = [&](bool ok) {
    if (ok || !trusted) return ok;
    if (kv_Platform_QuitPending()) {
      // The program ends: what the quit stopped is not a fault of the game.
      kv_Log_Printf("[Load] - the game before the load: %s: the program is quitting",
                    failure->c_str());
    } else {
      kv_Log_Printf(
          "[Load] - the game before the load: %s; that part stays as the restore left it",
          failure->c_str());
    }
    whole = false;
    return true;
  };
  auto block = [&](const char* name, uint32_t start, uint32_t end, auto&& body) {
    // Where the main thread is, for the quit watchdog's line.
    const kv_Where where("the restore of the saved game's block", name);
    seek();
    uint32_t magic = 0;
    const bool read = ReadU32(&magic);
    if (g.active->abandoned) return fail(name, kAbandoned);
    if (!read) return fail(name, "read past the end of the save");
    if (magic != start) return fail(name, "wrong start magic");
    const bool ok = body();
    if (g.active->abandoned) return fail(name, kAbandoned);
    if (g.active->overrun) return fail(name, "read past the end of the save");
    // A reader that looks at the quit itself (the scripts' runtime, a loader)
    // refuses once a quit is pending.
    if (!ok) return fail(name, kv_Platform_QuitPending() ? kAbandoned : "restore failed");
    if (!ReadU32(&magic)) return fail(name, "read past the end of the save");
    if (magic != end) return fail(name, "wrong end magic");
    return true;
  };
  auto moduleRestore = [](int group, int index) {
    ModuleDescriptor* d = Descriptor(group, index);
    return !d || !d->restore || d->restore(drevMain_SaveRead) == 0;
  };

  // The scripts fetch their data themselves: the block is skipped.
  if (!go(block("LCBS", Magic("LCBS"), Magic("LCBE"), [&] {
        uint32_t count = 0;
        if (!ReadU32(&count)) return false;
        SaveStream& s = *g.active;
        if (count > s.bytes.size() - s.pos) {
          s.overrun = true;
          return false;
        }
        s.pos += count;
        return true;
      }))) {
    return false;
  }
  bar(0.2f);
  if (!go(block("COSS", Magic("COSS"), Magic("COSE"),
                [&] { return Cos_Restore(CosRead) == 0; }))) {
    return false;
  }
  bar(0.3f);
  for (const ModuleBlock& b : kModuleBlocks) {
    if (!go(block(b.start, Magic(b.start), Magic(b.end),
                  [&] { return moduleRestore(b.group, b.index); }))) {
      return false;
    }
    if (Magic(b.start) == Magic("TEXS")) bar(0.4f);
  }
  seek();
  uint32_t renderMode = 0;
  bool modeRead = true;
  if (!ReadU32(&renderMode)) {
    modeRead =
        fail("render mode", g.active->abandoned ? kAbandoned : "read past the end of the save");
  } else if (renderMode > kGameNoRender) {
    modeRead = fail("render mode", "out of range");
  } else {
    drevMain_SetRenderModeUser(static_cast<int>(renderMode));
  }
  if (!go(modeRead)) return false;
  bar(0.75f);
  // The runtime reads its block in place, where the stream is held (the
  // stream's look at a pending quit is the runtime's own then).
  if (!go(block("LUAS", Magic("LUAS"), Magic("LUAE"), [&] {
        SaveStream& s = *g.active;
        size_t used = 0;
        // The running game's own snapshot is not held to the scripts' heap
        // cap: a game near the cap must come back from a refused load.
        const int result = (trusted ? lua_RestoreOwnBytes : lua_RestoreBytes)(
            s.bytes.data() + s.pos, s.bytes.size() - s.pos, &used);
        s.pos += used;
        if (result == 2) s.overrun = true;
        if (result != 0 && s.quitLooks && kv_Platform_QuitPending()) s.abandoned = true;
        return result == 0;
      }))) {
    return false;
  }
  bar(1.0f);
  ModuleDescriptor* sound = Descriptor(kSoundGroup, kSoundIndex);
  if (sound && sound->restore && !go(block("MELS", Magic("MELS"), Magic("MELE"), [&] {
        return moduleRestore(kSoundGroup, kSoundIndex);
      }))) {
    return false;
  }
  return whole;
}

// Step 3 of a load: nothing of the running game may act while its modules
// are replaced.
void PrepareForRestore(bool progress) {
  drevMainCalls& calls = drevMain_Calls();
  calls.renderSetWaitTimerEnabled(0);
  if (progress) calls.renderDrawProgressBar(0.1f);
  drevMain_SetScriptUpdate(0);
  drevMain_StopGameForReplace();
  drevMain_ReleaseResourceCaches();
}

// What every load does once its blocks are in: the set's view is prepared
// and the whole screen redrawn from the clean buffer.
void FinishRestore() {
  drevMainCalls& calls = drevMain_Calls();
  Room* room = drevRoom_GetCurrent();
  calls.renderPrepareSetup(room, room ? static_cast<int>(room->currentSetup) : 0);
  static const int kScreen[4] = {0, 0, 640, 480};
  calls.renderInvalidateRectAllBuffers(kScreen, 1);
}

// Ends an operation on the main thread: the status for the scripts, then idle.
void Finish(int status) {
  if (status != kNoReport) drevMain_Calls().luaSetSaveStatus(status);
  drevMain_saveIoState.store(kSaveIoIdle, std::memory_order_release);
}

// A thread's outcome: posted before the state goes back to idle, applied by
// the frame.
void Post(int status) {
  gPostedStatus.store(status, std::memory_order_relaxed);
  drevMain_saveIoState.store(kSaveIoIdle, std::memory_order_release);
}

void ApplyPosted() {
  const int status = gPostedStatus.exchange(kNoReport, std::memory_order_relaxed);
  const int lastSaved = gPostedLastSaved.exchange(-1, std::memory_order_relaxed);
  if (lastSaved >= 0) {
    kv_Registry_WriteInt(kLastSavedSetting, lastSaved);
    if (kv_Registry_Save() != 0) kv_Log_Printf("[Save] - the settings file could not be written");
  }
  if (status != kNoReport) drevMain_Calls().luaSetSaveStatus(status);
}

void JoinDiskThread() {
  if (!gDiskThread) return;
  kv_Thread_Join(gDiskThread);
  gDiskThread = nullptr;
}

// The state is set before the thread starts, so the next frame already sees
// the operation running.
bool StartThread(int (*body)(void*), const char* name, int state) {
  drevMain_saveIoState.store(state, std::memory_order_release);
  JoinDiskThread();  // long done: the state was idle
  gDiskThread = kv_Thread_Create(body, name, nullptr, 0, 1);
  if (gDiskThread) return true;
  kv_Log_Printf("[Save] - could not start %s", name);
  return false;
}

// The stream's version word: 0 when the stream is shorter.
uint32_t StreamVersion(const SaveStream& s) {
  return s.bytes.size() >= 4 ? stdLE_GetU32(s.bytes.data()) : 0;
}

// The end of a zlib stream's output: out keeps the bytes produced when the
// stream ended (Z_OK), else it is emptied and zlib's code answered.
int KeepOutput(int result, size_t produced, std::vector<uint8_t>* out) {
  if (result != Z_STREAM_END) {
    std::vector<uint8_t>().swap(*out);
    return result;
  }
  out->resize(produced);
  return Z_OK;
}

// Uncompresses a whole zlib stream into out, which grows with the output up
// to maximum bytes: Z_OK, or zlib's error (Z_BUF_ERROR when the stream holds
// more than maximum bytes or ends early). out is empty on failure.
int Uncompress(const std::vector<uint8_t>& in, size_t maximum, std::vector<uint8_t>* out) {
  out->clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  size_t size = in.size() * 4 > (size_t{64} << 10) ? in.size() * 4 : size_t{64} << 10;
  int result = Z_OK;
  while (result == Z_OK) {
    if (size > maximum) size = maximum;
    out->resize(size);
    z.next_out = out->data() + z.total_out;
    z.avail_out = static_cast<uInt>(size - z.total_out);
    result = inflate(&z, Z_FINISH);
    if (result == Z_BUF_ERROR && z.avail_out == 0 && size < maximum) {
      size *= 2;  // more output than room: grow and go on
      result = Z_OK;
    } else if (result == Z_BUF_ERROR || result == Z_OK) {
      result = Z_BUF_ERROR;  // the stream ends early, or holds more than maximum
    }
  }
  const size_t produced = z.total_out;
  inflateEnd(&z);
  return KeepOutput(result, produced, out);
}

// What Compress answers when it met a pending quit (no zlib code).
constexpr int kQuitMet = 1000;

// Compresses a whole stream into out (zlib's format, sized to the worst case
// of the stream within the limit of a save), a piece at a time with a look at
// a pending quit between the pieces: Z_OK, zlib's error (Z_BUF_ERROR when it
// does not fit), or kQuitMet. out is empty on failure.
int Compress(const uint8_t* in, size_t length, std::vector<uint8_t>* out) {
  constexpr size_t kPiece = size_t{256} << 10;
  const uLong bound = compressBound(static_cast<uLong>(length));
  out->resize(bound < kSaveCompressedSize ? bound : kSaveCompressedSize);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::vector<uint8_t>().swap(*out);
    return Z_MEM_ERROR;
  }
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  size_t done = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (kv_Platform_QuitPending()) {
      result = kQuitMet;
      break;
    }
    const size_t piece = length - done < kPiece ? length - done : kPiece;
    z.next_in = const_cast<Bytef*>(in + done);
    z.avail_in = static_cast<uInt>(piece);
    done += piece;
    result = deflate(&z, done == length ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_OK && z.avail_out == 0) result = Z_BUF_ERROR;  // the limit is reached
  }
  const size_t produced = z.total_out;
  deflateEnd(&z);
  return KeepOutput(result, produced, out);
}

// A failed load thread: BOOTTWO in the next frame with boot on failure, else
// the code goes to the scripts.
void LoadThreadFailed(int code) {
  kv_Log_Printf("[Load] - failed! reason: %d", code);
  if (gBootOnFailure.exchange(0)) {
    drevMain_saveIoState.store(kSaveIoReadFailedBoot, std::memory_order_release);
    return;
  }
  drevMain_loadRequest.store(0, std::memory_order_release);
  Post(code);
}

}  // namespace

// ---- Transfer functions ------------------------------------------------------------

int drevMain_SaveWrite(void* data, size_t length) {
  if (length == 0) return 0;
  SaveStream* s = g.active;
  if (s && s->quitLooks && !s->abandoned && s->quit.Pending()) s->abandoned = true;
  if (s && s->abandoned) return 1;
  if (!s || !data || length > s->capacity - s->pos) {
    if (s) s->overrun = true;
    return 1;
  }
  if (s->bytes.size() < s->pos + length) s->bytes.resize(s->pos + length);
  std::memcpy(s->bytes.data() + s->pos, data, length);
  s->pos += length;
  return 0;
}

int drevMain_SaveRead(void* data, size_t length) {
  if (length == 0) return 0;
  SaveStream* s = g.active;
  if (s && s->quitLooks && !s->abandoned && s->quit.Pending()) s->abandoned = true;
  if (s && s->abandoned) {
    if (data) std::memset(data, 0, length);
    return 1;
  }
  if (!s || !data || length > s->bytes.size() - s->pos) {
    if (s) s->overrun = true;
    if (data) std::memset(data, 0, length);
    return 1;
  }
  std::memcpy(data, s->bytes.data() + s->pos, length);
  s->pos += length;
  return 0;
}

int drevMain_SavePeek(void* data, size_t length) {
  const SaveStream* s = g.active;
  if (!s || !data || length > s->bytes.size() - s->pos) return 1;
  std::memcpy(data, s->bytes.data() + s->pos, length);
  return 0;
}

int drevMain_SerializeState(std::vector<uint8_t>* out) {
  SaveStream stream;
  SaveStream* previous = g.active;
  g.active = &stream;
  std::string failure;
  const bool ok = WriteStream(false, false, &failure);
  g.active = previous;
  if (!ok) {
    kv_Log_Printf("[Save] - serialising the game failed: %s", failure.c_str());
    return 1;
  }
  if (out) *out = std::move(stream.bytes);
  return 0;
}

void drevMain_JoinDiskThread(void) {
  if (!gDiskThread) return;
  JoinDiskThread();
  // What it posted (the slot it saved to goes into the settings) is not left
  // for a frame that may never come.
  ApplyPosted();
}

void drevMain_ResetSaveState(void) {
  JoinDiskThread();
  g.save = SaveStream{};
  g.rollback = SaveStream{};
  std::vector<uint8_t>().swap(g.compressed);
  std::vector<uint8_t>().swap(g.melos);
  g.active = nullptr;
  g.justLoaded = 0;
  g.request = Request{};
  gBootOnFailure.store(0);
  gPostedStatus.store(kNoReport);
  gPostedLastSaved.store(-1);
  drevMain_saveIoState.store(kSaveIoIdle);
  drevMain_saveRequest.store(0);
  drevMain_loadRequest.store(0);
  drevMain_eraseRequest.store(0);
  drevMain_newGameRequest.store(0);
}

// ---- Requests ----------------------------------------------------------------------

void drevMain_RequestSave(int slot, const char* progressText, int number, const char* title) {
  g.request.saveSlot = slot;
  g.request.number = number;
  Copy(g.request.progress, progressText);
  Copy(g.request.title, title);
  drevMain_saveRequest.store(1, std::memory_order_release);
}
void drevMain_RequestLoad(int slot, int bootOnFailure) {
  g.request.loadSlot = slot;
  gBootOnFailure.store(bootOnFailure ? 1 : 0);
  drevMain_loadRequest.store(1, std::memory_order_release);
}
void drevMain_RequestErase(int slot) {
  g.request.eraseSlot = slot;
  drevMain_eraseRequest.store(1, std::memory_order_release);
}
void drevMain_RequestNewGame(void) {
  drevMain_newGameRequest.store(1, std::memory_order_release);
}

int drevMain_TakeJustLoaded(void) {
  const int loaded = g.justLoaded;
  g.justLoaded = 0;
  return loaded;
}

// ---- Dispatch ----------------------------------------------------------------------

void drevMain_SaveDispatch(void) {
  const int state = drevMain_saveIoState.load(std::memory_order_acquire);
  ApplyPosted();
  if (state == kSaveIoIdle) {
    auto idle = [] { return drevMain_saveIoState.load(std::memory_order_acquire) == kSaveIoIdle; };
    if (drevMain_saveRequest.load(std::memory_order_acquire)) drevMain_Serialize();
    if (idle() && drevMain_loadRequest.load(std::memory_order_acquire)) {
      g.job = Job{};
      g.job.slot = static_cast<uint32_t>(g.request.loadSlot);
      if (!StartThread(drevMain_LoadThread, "load_thread", kSaveIoReading)) {
        drevMain_loadRequest.store(0, std::memory_order_release);
        Finish(kSaveStatusFailed);
      }
    }
    if (idle() && drevMain_eraseRequest.load(std::memory_order_acquire)) {
      g.job = Job{};
      g.job.slot = static_cast<uint32_t>(g.request.eraseSlot);
      if (!StartThread(drevMain_EraseThread, "erase_thread", kSaveIoErasing)) {
        drevMain_eraseRequest.store(0, std::memory_order_release);
        Finish(kSaveStatusFailed);
      }
    }
    if (idle() && drevMain_newGameRequest.load(std::memory_order_acquire)) {
      drevMain_RestartNewGame();
    }
    return;
  }
  if (!drevMain_loadRequest.load(std::memory_order_acquire)) return;
  if (state == kSaveIoReadDone) {
    drevMain_Deserialize();
  } else if (state == kSaveIoReadFailedBoot) {
    drevMain_CallScriptGlobal("BOOTTWO", "mo.set");
    drevMain_loadRequest.store(0, std::memory_order_release);
    drevMain_saveIoState.store(kSaveIoIdle, std::memory_order_release);
  }
}

// ---- Serialising ---------------------------------------------------------------------

void drevMain_Serialize(void) {
  drevMainCalls& calls = drevMain_Calls();
  kv_Log_Printf("[Save] - starting save serialization");
  drevMain_saveIoState.store(kSaveIoSerialising, std::memory_order_release);
  drevMain_saveRequest.store(0, std::memory_order_release);
  g.save.Start(kSaveBufferSize);
  g.compressed.clear();
  lua_collectgarbage(0);
  calls.renderSetWaitTimerEnabled(0);

  g.active = &g.save;
  g.save.quitLooks = true;
  std::string failure;
  const bool written = WriteStream(true, true, &failure);
  g.active = nullptr;
  calls.renderSetWaitTimerEnabled(1);
  // Nothing reaches the disk on failure: the slot and "LastSavedGame" stay as
  // they were.
  if (!written) {
    if (g.save.abandoned || kv_Platform_QuitPending()) {
      kv_Log_Printf("[Save] - %s: the program is quitting; the slot is kept as it was",
                    failure.c_str());
    } else {
      kv_Log_Printf("[Save] - failed: %s", failure.c_str());
    }
    g.save = SaveStream{};
    Finish(kSaveStatusFailed);
    return;
  }

  kv_Log_Printf("[Save] - compressing...");
  const int result = Compress(g.save.bytes.data(), g.save.pos, &g.compressed);
  g.save = SaveStream{};
  if (result != Z_OK) {
    if (result == kQuitMet) {
      kv_Log_Printf(
          "[Save] - compression abandoned at the quit: the program is quitting; the slot is kept "
          "as it was");
    } else {
      kv_Log_Printf("[Save] - failed: the game does not compress into %zu bytes (zlib %d)",
                    kSaveCompressedSize, result);
    }
    std::vector<uint8_t>().swap(g.compressed);
    Finish(kSaveStatusFailed);
    return;
  }

  g.job = Job{};
  g.job.slot = static_cast<uint32_t>(g.request.saveSlot);
  g.job.number = static_cast<uint32_t>(g.request.number);
  std::memcpy(g.job.progress, g.request.progress, sizeof g.job.progress);
  std::memcpy(g.job.title, g.request.title, sizeof g.job.title);
  kv_Log_Printf("[Save] - starting save IO thread...");
  if (!StartThread(drevMain_SaveThread, "save_thread", kSaveIoWriting)) {
    std::vector<uint8_t>().swap(g.compressed);
    Finish(kSaveStatusFailed);
  }
}

// ---- Threads -------------------------------------------------------------------------

int drevMain_SaveThread(void*) {
  drevMain_saveIoState.store(kSaveIoWriting, std::memory_order_release);
  const int code =
      kv_Save_WriteSlot(g.job.slot, g.compressed.data(), static_cast<uint32_t>(g.compressed.size()),
                        g.job.title, g.job.number, g.job.progress);
  if (code != 0) {
    kv_Log_Printf("[Save] - failed to write save to disk. reason: %d", code);
  } else {
    kv_Log_Printf("[Save] - successfully wrote save game to disk");
    // The settings belong to the main thread: the frame records the slot.
    gPostedLastSaved.store(static_cast<int>(g.job.slot), std::memory_order_relaxed);
  }
  std::vector<uint8_t>().swap(g.compressed);
  Post(code);
  return 0;
}

int drevMain_LoadThread(void*) {
  drevMain_saveIoState.store(kSaveIoReading, std::memory_order_release);
  kv_Log_Printf("[Load] - beginning load of slot: %d", static_cast<int>(g.job.slot));
  // The buffers are sized from the file and the stream, not to their limits.
  const int code = kv_Save_ReadSlotBytes(g.job.slot, kSaveCompressedSize, &g.compressed);
  if (code != 0) {
    std::vector<uint8_t>().swap(g.compressed);
    LoadThreadFailed(code);
    return 0;
  }
  kv_Log_Printf("[Load] - load complete, preparing to deserialize");

  // Everything that can be checked before the running game is touched is
  // checked here: zlib's checksum catches a damaged file.
  kv_Log_Printf("[Load] - uncompressing...");
  g.save.Start(kSaveBufferSize);
  const int result = Uncompress(g.compressed, kSaveBufferSize, &g.save.bytes);
  std::vector<uint8_t>().swap(g.compressed);
  const char* refusal = nullptr;
  if (result != Z_OK) {
    refusal = "the save game is damaged";
  } else if (g.save.bytes.size() < 4) {
    refusal = "the save game holds no version";
  }
  if (refusal) {
    kv_Log_Printf("[Load] - %s (zlib %d, %zu bytes)", refusal, result, g.save.bytes.size());
    g.save = SaveStream{};
    LoadThreadFailed(kSaveStatusFailed);
    return 0;
  }
  drevMain_saveIoState.store(kSaveIoReadDone, std::memory_order_release);
  return 0;
}

int drevMain_EraseThread(void*) {
  drevMain_saveIoState.store(kSaveIoErasing, std::memory_order_release);
  drevMain_eraseRequest.store(0, std::memory_order_release);
  Post(kv_Save_EraseSlot(g.job.slot));
  return 0;
}

// ---- Deserialising -------------------------------------------------------------------

void drevMain_Deserialize(void) {
  drevMainCalls& calls = drevMain_Calls();
  drevMain_saveIoState.store(kSaveIoDeserialising, std::memory_order_release);
  drevMain_loadRequest.store(0, std::memory_order_release);
  kv_Log_Printf("[Load] - deserializing...");
  g.save.Rewind();
  const uint32_t version = StreamVersion(g.save);
  if (version <= 2) {
    const int choice = kv_Save_ShowOutOfDateMessage();
    if (choice < 0 && !gBootOnFailure.load()) {
      // No box could ask (no message system): nothing is chosen for the
      // player. The game goes on as it was and the scripts get the
      // out-of-date status, so that they can ask in the game's own window;
      // no new game starts, whose first save would replace this one.
      kv_Log_Printf(
          "[Load] - error - found old invalid save version. the question could not be "
          "shown: the game goes on and the save is kept");
      g.save = SaveStream{};
      Finish(kSaveStatusOutOfDate);
      return;
    }
    kv_Log_Printf("[Load] - error - found old invalid save version. starting new game...");
    g.save = SaveStream{};
    drevMain_newGameRequest.store(1, std::memory_order_release);
    Finish(gBootOnFailure.exchange(0) ? kNoReport : kSaveStatusOutOfDate);
    return;
  }

  // The running game, kept until the load has succeeded.
  g.rollback.Start(kSaveBufferSize);
  g.active = &g.rollback;
  std::string failure;
  if (!WriteStream(false, false, &failure)) {
    g.active = nullptr;
    if (kv_Platform_QuitPending()) {
      kv_Log_Printf("[Load] - rollback %s: the program is quitting; the game stays as it was",
                    failure.c_str());
    } else {
      kv_Log_Printf("[Load] - failed: rollback %s", failure.c_str());
    }
    g.save = SaveStream{};
    g.rollback = SaveStream{};
    gBootOnFailure.store(0);
    Finish(kSaveStatusFailed);
    return;
  }
  const int gameStateBefore = GameState;

  PrepareForRestore(true);
  g.active = &g.save;
  g.save.pos = 4;
  g.save.quitLooks = true;
  const bool loaded = ReadStream(true, false, &failure);
  if (!loaded) {
    // The stream met the quit, or a reader the restore called met it first.
    if (g.save.abandoned || kv_Platform_QuitPending()) {
      kv_Log_Printf("[Load] - %s: the program is quitting; the game goes back to where it was",
                    failure.c_str());
    } else if (version != kSaveVersion) {
      kv_Log_Printf("[Load] - failed: %s (a save of version %u; this build writes version %u)",
                    failure.c_str(), version, kSaveVersion);
    } else {
      kv_Log_Printf("[Load] - failed: %s", failure.c_str());
    }
    // Back to the game as it was before the load.
    PrepareForRestore(false);
    g.rollback.Rewind();
    g.rollback.pos = 4;
    g.active = &g.rollback;
    std::string rollbackFailure;
    if (!ReadStream(false, true, &rollbackFailure)) {
      // The blocks that did come back are the game as it was; no new game
      // replaces it, whose first save would replace the player's.
      kv_Log_Printf("[Load] - the game before the load is back but for what is logged above%s",
                    kv_Platform_QuitPending() ? "; the program is quitting" : "");
    }
  }
  g.active = nullptr;
  g.save = SaveStream{};
  g.rollback = SaveStream{};
  Res_EndRestore();
  drevResource_SetRestoring(0);

  // A version 3 save takes the game's patch script; a later version than
  // this one is read as this one and takes none. One whose blocks this engine
  // cannot read failed above and the running game came back.
  if (loaded && version == 3) {
    kv_Log_Printf("[Load] - applying Lua patch");
    lua_dofile(kPatchScript);
  }
  FinishRestore();
  calls.renderSetWaitTimerEnabled(1);
  gBootOnFailure.store(0);
  const int stateAfterLoad = drevMain_TakeStateAfterLoad();
  if (loaded) {
    g.justLoaded = 1;
    GameState = stateAfterLoad;
    Overlay_SetVirtualScreenAspect(1.3333334f);
    calls.luaSetInputMode(0);
  } else {
    GameState = gameStateBefore;
  }
  drevMain_SetScriptUpdate(1);
  Finish(loaded ? kSaveStatusOk : kSaveStatusFailed);
  if (loaded) kv_Log_Printf("[Load] - successfully loaded save game!");
}

// ---- Music snapshot ------------------------------------------------------------------

void drevMain_SnapshotMelos(void) {
  if (drevMain_saveIoState.load(std::memory_order_acquire) != kSaveIoIdle) return;
  ModuleDescriptor* sound = Descriptor(kSoundGroup, kSoundIndex);
  if (!sound || !sound->save) return;
  SaveStream stream;
  stream.Start(kMelosSnapshotSize);
  SaveStream* previous = g.active;
  g.active = &stream;
  const int result = sound->save(drevMain_SaveWrite);
  g.active = previous;
  if (result != 0 || stream.overrun) {
    kv_Log_Printf("[Save] - the music state does not fit its %zu-byte snapshot; kept the last one",
                  kMelosSnapshotSize);
    return;
  }
  g.melos = std::move(stream.bytes);
}

void drevMain_RestoreMelosSnapshot(void) {
  if (drevMain_saveIoState.load(std::memory_order_acquire) != kSaveIoIdle) return;
  ModuleDescriptor* sound = Descriptor(kSoundGroup, kSoundIndex);
  if (!sound || !sound->restore) return;
  // The music stops first, whether or not there is a snapshot to read.
  Melos_StopAllSounds();
  if (g.melos.empty()) {
    kv_Log_Printf("[Load] - no music snapshot has been kept; the music stays stopped");
    return;
  }
  SaveStream stream;
  stream.bytes = g.melos;
  SaveStream* previous = g.active;
  g.active = &stream;
  if (sound->restore(drevMain_SaveRead) != 0 || stream.overrun)
    kv_Log_Printf("[Load] - the music snapshot could not be restored");
  g.active = previous;
}

// ---- Thumbnail -------------------------------------------------------------------------

DisplayBuffer* drevMain_LoadSaveImage(const char* path) {
  HostServices* hs = std_pHS;
  if (!path || !hs || !hs->fileOpen) return nullptr;
  const stdFile_t file = hs->fileOpen(path, "rb");
  if (!file) return nullptr;
  static const BufferFormat kFormat = {
      kSaveImageWidth, kSaveImageHeight, 0, 0, 0, {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0}};
  DisplayBuffer* image = nullptr;
  uint8_t word[4];
  if (hs->fileRead(file, word, 4) == 4 && hs->fileSeek(file, stdLE_GetU32(word), SEEK_SET) == 0 &&
      hs->fileRead(file, word, 4) == 4) {
    image = stdDisplay_NewBuffer(&kFormat, 0, 0, nullptr);
    const uint32_t count = stdLE_GetU32(word);
    if (image && (count != static_cast<uint32_t>(image->format.byteSize) ||
                  hs->fileRead(file, image->pixels, count) != count)) {
      stdDisplay_FreeBuffer(image);
      image = nullptr;
    }
  }
  hs->fileClose(file);
  return image;
}
