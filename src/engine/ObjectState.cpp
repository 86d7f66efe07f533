// Object states: list operations, image binding, preparation and drawing,
// and the table's books.
#include "engine/ObjectState.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/drevRoom_Internal.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"
#include "std/stdLiveTable.h"

namespace {

// The classic picture the states are copied into.
constexpr int64_t kPictureWidth = 640;
constexpr int64_t kPictureHeight = 480;

// The costliest state a script of the demo can make: the yard's whole
// background as the state's image and as its depth image, in the yard's
// first setup, drawn before the actors.
constexpr char kFillScript[] =
    "table_filled = 0\n"
    "while table_filled < %d and NewObjectState(0, 1, \"yard_wide.bm\", \"yard_wide.bm\", 0) do\n"
    "  table_filled = table_filled + 1\n"
    "end\n";

constexpr stdLiveTable::Declaration kDeclaration = {
    "object states",
    "ObjectState",
    OBJECT_STATES_MAX,
    "a copy of its frame into the picture (and of its depth frame into the depth image)",
    "screen pixels",
    OBJECT_STATES_DRAW_MOST,
    kFillScript};
// The one table every state is charged against: Create, BindPart and Free move its count and pixel
// cost, and ResetBooks rebuilds both from g_live.
stdLiveTable g_table(kDeclaration);

// The states made by ObjectState_Create and not freed, by address: a
// script's handle is looked up here, never followed.
std::unordered_set<const ObjectState*> g_live;

// Every change of a list moves the epoch on; the lists numbered in the
// current epoch keep their states in order, by setup.
uint64_t g_epoch = 1;
// The epoch g_numbered was filled in; when it lags g_epoch the whole map is dropped on the next
// Numbered call.
uint64_t g_numberedEpoch = 0;
// Filled lazily, one setup at a time, keyed by the setup's address.
std::unordered_map<const RoomSetup*, std::vector<ObjectState*>> g_numbered;

// A released or never-bound reference answers null, whatever object it last held.
Bitmap* BitmapOf(const ObjectStateImage& part) {
  return part.bitmapRef.valid ? static_cast<Bitmap*>(part.bitmapRef.object) : nullptr;
}

// Clears the name and drawCost too; currentIndex -1 is the hidden state that ImageOf and Draw test
// for.
void ResetPart(ObjectStateImage* part) {
  std::memset(part, 0, sizeof *part);
  part->currentIndex = -1;
}

// Nulled so a later FreeSaved or ImageOf finds no buffer instead of the freed one.
void FreeSaved(ObjectStateImage* part) {
  stdDisplay_FreeBuffer(part->savedBackground);
  part->savedBackground = nullptr;
}

// The most of the picture any frame of the bitmap covers at its place.
int64_t CoverOf(const Bitmap* bitmap) {
  // Takes the largest single frame, not the sum, with each frame clipped to the picture; for
  // example, a bitmap at x 600, y -20 with a 100 by 100 frame covers (640 - 600) x (80 - 0) = 3200
  // pixels, and a frame wholly off the picture adds nothing.
  if (!bitmap || !bitmap->frames) return 0;
  const int64_t x = bitmap->xOffset, y = bitmap->yOffset;
  int64_t most = 0;
  for (int i = 0; i < bitmap->frameCount; ++i) {
    const DisplayBuffer* frame = bitmap->frames[i];
    if (!frame) continue;
    const int64_t width =
        std::min(x + frame->format.width, kPictureWidth) - std::max<int64_t>(x, 0);
    const int64_t height =
        std::min(y + frame->format.height, kPictureHeight) - std::max<int64_t>(y, 0);
    if (width > 0 && height > 0) most = std::max(most, width * height);
  }
  return most;
}

// A null or empty name answers null without asking the resources, so a state with no depth image
// costs 0.
Bitmap* Lookup(const char* name) {
  return name && name[0] ? static_cast<Bitmap*>(drevResource_Get("BKND", name)) : nullptr;
}

// Null while a state is still being made (room and setupIndex are set last in Create) and when the
// index lies outside the room's setups.
RoomSetup* SetupOf(const ObjectState* state) {
  Room* room = state->room;
  if (!room || !room->setups || state->setupIndex < 0 ||
      static_cast<uint32_t>(state->setupIndex) >= room->numSetups)
    return nullptr;
  return &room->setups[state->setupIndex];
}

// The setup's states in order, numbered with their places in this epoch.
const std::vector<ObjectState*>& Numbered(const RoomSetup* setup) {
  if (g_numberedEpoch != g_epoch) {
    g_numbered.clear();
    g_numberedEpoch = g_epoch;
  }
  // Only the first request for a setup in an epoch walks its list, head to tail; a list A, B, C
  // stamps places 0, 1, 2 with the current epoch.
  auto [entry, made] = g_numbered.try_emplace(setup);
  if (made) {
    uint32_t place = 0;
    for (ObjectState* s = setup->objectStates; s; s = s->next) {
      s->place = place++;
      s->placeEpoch = g_epoch;
      entry->second.push_back(s);
    }
  }
  return entry->second;
}

// An empty name unbinds the part and frees its saved background; an already bound part returns at
// once, so it is never charged twice, and a missing bitmap leaves the part unbound for a later
// LoadImages to retry.
void BindPart(const ObjectState* state, ObjectStateImage* part) {
  if (!part->bitmapName[0]) {
    Res_ReleaseRef(&part->bitmapRef);
    FreeSaved(part);
    return;
  }
  if (part->bitmapRef.valid) return;
  Bitmap* bitmap = Lookup(part->bitmapName);
  if (!bitmap) return;
  // An image that was missing when the state was made is charged when it
  // comes; past the budget the part stays unbound and draws nothing.
  const int64_t cost = CoverOf(bitmap);
  // Only the difference over what the state already paid is charged; for example, a state made
  // while its image was missing has drawCost 0, and an image covering 3200 pixels then asks for
  // 3200. Create charges before its own LoadImages, so there the cost is never above drawCost.
  if (g_live.count(state) && cost > part->drawCost) {
    if (!g_table.Admit("an object state's image", 0, cost - part->drawCost)) return;
    g_table.Added(0, cost - part->drawCost);
    part->drawCost = static_cast<int32_t>(cost);
  }
  // The place comes from the bitmap's offsets, and the size from its first frame alone.
  RES_ADDREF(&part->bitmapRef, bitmap);
  part->x = bitmap->xOffset;
  part->y = bitmap->yOffset;
  const DisplayBuffer* first =
      bitmap->frames && bitmap->frameCount > 0 ? bitmap->frames[0] : nullptr;
  part->width = first ? first->format.width : 0;
  part->height = first ? first->format.height : 0;
  // A new state starts hidden: the bitmap shows the part's index (-1).
  bitmap->currentFrame = part->currentIndex;
}

void MarkDirty(const ObjectStateImage& part, int flag) {
  const int rect[4] = {part.x, part.y, part.width, part.height};
  drevRoom_Calls().renderInvalidateRect(rect, flag);
}

// What a part draws now: its image, where, and with which flag.
struct PartImage {
  DisplayBuffer* image = nullptr;
  int x = 0;
  int y = 0;
  int flag = 0;
};

// Reads the frame the bitmap shows into currentIndex: -1 draws the saved background with flag 0,
// and an index past the end is pulled back to the last frame on both sides (frameCount 4, frame 7
// becomes 3). A packed image is swapped for the renderer's decompression buffer.
PartImage ImageOf(ObjectStateImage* part, DisplayBuffer* target) {
  PartImage out;
  Bitmap* bitmap = BitmapOf(*part);
  if (!part->bitmapName[0] || !target || !bitmap) return out;
  out.flag = part->drawFlag;
  part->currentIndex = bitmap->currentFrame;
  if (part->currentIndex == -1) out.flag = 0;
  if (part->currentIndex < 0) {
    out.image = part->savedBackground;
  } else if (bitmap->frames && bitmap->frameCount > 0) {
    if (part->currentIndex >= bitmap->frameCount) {
      part->currentIndex = bitmap->frameCount - 1;
      bitmap->currentFrame = part->currentIndex;
    }
    out.image = bitmap->frames[part->currentIndex];
  }
  if (out.image && out.image->storage == STDDISPLAY_PACKED) {
    drevRoom_Calls().renderPrepareBackground(out.image);
    out.image = drevRoom_Calls().renderDecompressionBuffer();
  }
  out.x = part->x;
  out.y = part->y;
  return out;
}

// Both pairs go in one call; a caller with one image passes an empty PartImage and a null target.
int Blit(const PartImage& a, DisplayBuffer* targetA, const PartImage& b, DisplayBuffer* targetB) {
  return kv_RenderHooks_BlitObjectStates(a.image, a.x, a.y, a.flag, targetA, 0, b.image, b.x, b.y,
                                         b.flag, targetB, 0);
}

// Copies the part's rectangle out of the target into a new buffer of the first frame's format,
// then marks the part hidden, so the next Draw of kind 3 sees any shown frame as a change.
void SavePart(ObjectStateImage* part, DisplayBuffer* target) {
  FreeSaved(part);
  Bitmap* bitmap = BitmapOf(*part);
  if (bitmap && target && bitmap->frames && bitmap->frameCount > 0 && bitmap->frames[0]) {
    BufferFormat format = bitmap->frames[0]->format;
    part->savedBackground = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
    if (part->savedBackground) {
      const stdRect rect = {part->x, part->y, part->width, part->height};
      kv_RenderHooks_Blit(part->savedBackground, part->savedBackground->surface, target,
                          target->surface, 0, 0, &rect, 0);
    }
  }
  part->currentIndex = -1;
}

}  // namespace

stdLiveTable& ObjectState_Table(void) {
  return g_table;
}

// The same sum Create charges, with a missing image counting 0.
int64_t ObjectState_CostOf(const char* bitmapName, const char* zBitmapName) {
  return CoverOf(Lookup(bitmapName)) + CoverOf(Lookup(zBitmapName));
}

// The count is admitted before any image is read, the pixel cost after; a refusal at either step
// makes nothing. The state goes to the head of its setup's list, so it takes place 0. A negative
// drawFlag picks 1 for kind 3 and 0 otherwise.
ObjectState* ObjectState_Create(int setupIndex, int kind, const char* bitmapName,
                                const char* zBitmapName, int drawFlag) {
  Room* room = drevRoom_GetCurrent();
  if (!room || !room->setups || setupIndex < 0 ||
      static_cast<uint32_t>(setupIndex) >= room->numSetups) {
    kv_Log_Printf("[ObjectState] - no setup %d in the current set", setupIndex);
    return nullptr;
  }
  // The count first: a refusal past the bound reads no image.
  if (!g_table.Admit("a new object state")) return nullptr;
  auto* state = new (std::nothrow) ObjectState;
  if (!state) return nullptr;
  std::memset(state, 0, sizeof *state);
  ResetPart(&state->stateImage);
  ResetPart(&state->zImage);
  state->setupIndex = -1;
  state->kind = kind;
  Room_CopyName(state->stateImage.bitmapName, sizeof state->stateImage.bitmapName, bitmapName,
                "object-state image name");
  Room_CopyName(state->zImage.bitmapName, sizeof state->zImage.bitmapName, zBitmapName,
                "object-state depth image name");
  // Charged for the most its images can cover, whichever frame shows.
  state->stateImage.drawCost = static_cast<int32_t>(CoverOf(Lookup(state->stateImage.bitmapName)));
  state->zImage.drawCost = static_cast<int32_t>(CoverOf(Lookup(state->zImage.bitmapName)));
  const int64_t cost = int64_t{state->stateImage.drawCost} + state->zImage.drawCost;
  if (!g_table.Admit("a new object state", 1, cost)) {
    delete state;
    return nullptr;
  }
  g_table.Added(1, cost);
  g_live.insert(state);
  // Every list change moves the epoch, so the places are numbered again on the next request.
  ++g_epoch;
  RoomSetup& setup = room->setups[setupIndex];
  state->next = setup.objectStates;
  if (setup.objectStates) setup.objectStates->prev = state;
  setup.objectStates = state;
  ObjectState_LoadImages(state);
  state->setupIndex = setupIndex;
  state->room = room;
  ObjectState_SetDrawFlag(state, drawFlag >= 0 ? drawFlag : (kind == 3 ? 1 : 0));
  return state;
}

// Moves the setup's head only when this state is that head. Only a live state is uncharged, by its
// current drawCost, which BindPart may have raised.
void ObjectState_Free(ObjectState* state) {
  if (!state) return;
  if (RoomSetup* setup = SetupOf(state); setup && setup->objectStates == state)
    setup->objectStates = state->next;
  if (state->prev) state->prev->next = state->next;
  if (state->next) state->next->prev = state->prev;
  if (g_live.erase(state))
    g_table.Removed(1, int64_t{state->stateImage.drawCost} + state->zImage.drawCost);
  ++g_epoch;
  for (ObjectStateImage* part : {&state->stateImage, &state->zImage}) {
    Res_ReleaseRef(&part->bitmapRef);
    FreeSaved(part);
    part->bitmapName[0] = '\0';
    part->currentIndex = -1;
    part->drawFlag = 0;
  }
  delete state;
}

// Moves the state to the head and answers the new head; the caller has to store it, since the
// setup's own head pointer is not touched here.
ObjectState* ObjectState_SendToBack(ObjectState* state, ObjectState* head) {
  if (!state || !head || state == head) return head;
  ++g_epoch;
  if (state->prev) state->prev->next = state->next;
  if (state->next) state->next->prev = state->prev;
  state->prev = nullptr;
  state->next = head;
  head->prev = state;
  return state;
}

// Moves the state to the tail; when it was the head, its next becomes the head, and a list of one
// comes back unchanged.
ObjectState* ObjectState_SendToFront(ObjectState* state, ObjectState* head) {
  if (!state || !head) return head;
  if (state == head && !state->next) return head;
  ++g_epoch;
  ObjectState* newHead = head;
  if (state == head) {
    newHead = state->next;
    newHead->prev = nullptr;
  } else {
    if (state->prev) state->prev->next = state->next;
    if (state->next) state->next->prev = state->prev;
  }
  ObjectState* tail = newHead;
  while (tail->next) tail = tail->next;
  tail->next = state;
  state->prev = tail;
  state->next = nullptr;
  return newHead;
}

// A handle is only looked up, never followed, so a freed or stray handle answers null.
ObjectState* ObjectState_FromHandle(const void* handle) {
  const auto found = g_live.find(static_cast<const ObjectState*>(handle));
  return found != g_live.end() ? const_cast<ObjectState*>(*found) : nullptr;
}

// -1 for a freed state, for one whose setup is gone, and for one not reached by its setup's list
// walk in this epoch.
int ObjectState_PlaceOf(const ObjectState* state) {
  if (!g_live.count(state)) return -1;
  const RoomSetup* setup = SetupOf(state);
  if (!setup) return -1;
  if (state->placeEpoch != g_epoch) Numbered(setup);
  return state->placeEpoch == g_epoch ? static_cast<int>(state->place) : -1;
}

// Place 0 is the head of the setup's list.
ObjectState* ObjectState_AtPlace(Room* room, int setupIndex, int place) {
  if (!room || !room->setups || setupIndex < 0 ||
      static_cast<uint32_t>(setupIndex) >= room->numSetups || place < 0)
    return nullptr;
  const std::vector<ObjectState*>& states = Numbered(&room->setups[setupIndex]);
  return static_cast<size_t>(place) < states.size() ? states[static_cast<size_t>(place)] : nullptr;
}

// The books are rebuilt from the live states alone: their number and the sum of both parts'
// drawCost.
void ObjectState_ResetBooks(void) {
  int64_t cost = 0;
  for (const ObjectState* s : g_live) cost += int64_t{s->stateImage.drawCost} + s->zImage.drawCost;
  g_table.Reset();
  g_table.SetLive(static_cast<int64_t>(g_live.size()), cost);
}

void ObjectState_LoadImages(ObjectState* state) {
  if (!state) return;
  BindPart(state, &state->stateImage);
  BindPart(state, &state->zImage);
}

// Only kind 3 keeps a copy of the clean background and depth under its images, to draw back when
// the state hides.
void ObjectState_Prepare(ObjectState* state, DisplayBuffer* cleanBackground,
                         DisplayBuffer* cleanDepth) {
  if (!state || state->kind != 3) return;
  SavePart(&state->stateImage, cleanBackground);
  SavePart(&state->zImage, cleanDepth);
}

void ObjectState_Draw(ObjectState* state, int kind, DisplayBuffer* target,
                      DisplayBuffer* depthTarget) {
  // Kinds other than 3 blit every call; kind 3 blits only when its shown frame has changed since
  // the last draw.
  if (!state || state->kind != kind) return;
  ObjectStateImage& image = state->stateImage;
  Bitmap* bitmap = BitmapOf(image);
  if (kind != 3) {
    // Shown before and off now: the rectangle gets its clean background back.
    if ((!bitmap || bitmap->currentFrame == -1) && image.currentIndex != -1) MarkDirty(image, 1);
    const PartImage a = ImageOf(&image, target);
    const PartImage b = ImageOf(&state->zImage, depthTarget);
    Blit(a, target, b, depthTarget);
    return;
  }
  // An unbound bitmap is not skipped here: ImageOf then answers no image.
  if (!image.bitmapName[0] || (bitmap && bitmap->currentFrame == image.currentIndex)) return;
  Blit(ImageOf(&image, target), target, PartImage{}, nullptr);
  if (Bitmap* zBitmap = BitmapOf(state->zImage); zBitmap && depthTarget) {
    // The depth image is made to show the same frame as the state image before it is drawn.
    zBitmap->currentFrame = image.currentIndex;
    Blit(ImageOf(&state->zImage, depthTarget), depthTarget, PartImage{}, nullptr);
    MarkDirty(image, 1);
  } else {
    MarkDirty(image, 0);
  }
}

void ObjectState_SetDrawFlag(ObjectState* state, int flag) {
  if (!state) return;
  state->stateImage.drawFlag = flag;
  state->zImage.drawFlag = flag;
}

// Unlike Free, the names and drawCost stay, so LoadImages can bind again and charges only any
// growth of the image's cover.
void ObjectState_ReleaseImages(ObjectState* state) {
  if (!state) return;
  for (ObjectStateImage* part : {&state->stateImage, &state->zImage}) {
    Res_ReleaseRef(&part->bitmapRef);
    FreeSaved(part);
  }
}
