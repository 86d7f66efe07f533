// Overlays: coordinate conversions, the image cache and overlay table, fades,
// layer drawing into the hardware overlay bucket, the save-wait icon and the
// "OVRS" save block.
#include "presentation/drevOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/kv_ImageFile.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "lua31/lua31.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "render/HardwareOverlay.h"
#include "render/Quad.h"
#include "std/std.h"
#include "std/stdFileUtil.h"
#include "std/stdLiveTable.h"

namespace {

// Width of each bar beside the 4:3 picture in overlay screen units: 240 + 1440 + 240 = 1920, so
// game x 0 lands at screen x 240.
constexpr int64_t kSideBar = 240;
// The overlay bound given to the live table, one below the number of ids 0 to OVERLAY_TABLE_SIZE -
// 1.
constexpr int kMaxOverlays = OVERLAY_TABLE_SIZE - 1;
// Per-frame change of multiply in a fade: going from 0 to 1 takes about 18 drawn frames, since
// StepToward snaps the last step.
constexpr float kFadeStep = 1.0f / 18.0f;
// Dimming moves multiply from 1 to 0.7 at 1/60 per frame, which takes about 18 frames.
constexpr float kDimStep = 1.0f / 60.0f;
// Desaturation moves from 0 to 0.6 at 1/30 per frame, which takes about 18 frames, after multiply
// has arrived.
constexpr float kDesaturateStep = 1.0f / 30.0f;
// All-ones words written between the sections of the "OVRS" block and read back in the same
// places.
constexpr uint32_t kSeparator = 0xFFFFFFFFu;
// Size of the surface drawn for a ".save" name, and of the tile table below.
constexpr int kMosaicWidth = 32;
constexpr int kMosaicHeight = 10;
constexpr uint32_t kMosaicInk = 0xCC000000u;  // black at alpha 0xCC

// The 60 tiles of the mosaic, one row of the image per line.
constexpr uint8_t kMosaicTiles[kMosaicHeight][kMosaicWidth] = {
    {0,  0,  0,  3,  3,  3,  5,  7,  7,  22, 22, 22, 24, 24, 27, 28,
     28, 34, 34, 34, 44, 44, 44, 46, 46, 46, 46, 48, 48, 55, 55, 55},
    {0,  0,  1,  3,  3,  5,  5,  7,  7,  21, 22, 24, 24, 27, 27, 27,
     28, 28, 34, 41, 41, 41, 44, 44, 46, 46, 48, 48, 48, 55, 55, 55},
    {0,  1,  1,  2,  5,  5,  6,  7,  8,  23, 23, 23, 24, 25, 26, 27,
     28, 29, 34, 42, 41, 41, 43, 47, 47, 47, 54, 48, 54, 54, 58, 58},
    {1,  1,  2,  2,  6,  6,  6,  8,  8,  23, 23, 25, 25, 25, 26, 29,
     29, 29, 35, 42, 42, 42, 43, 47, 47, 47, 54, 54, 54, 58, 58, 58},
    {4,  4,  2,  2,  6,  8,  8,  15, 15, 18, 18, 18, 25, 26, 26, 30,
     29, 35, 35, 42, 43, 43, 43, 49, 49, 49, 49, 56, 56, 58, 58, 59},
    {4,  4,  4,  11, 13, 13, 15, 15, 15, 18, 18, 19, 19, 26, 30, 30,
     30, 35, 35, 39, 39, 45, 45, 45, 49, 49, 56, 56, 56, 57, 59, 59},
    {9,  9,  11, 11, 13, 13, 13, 16, 16, 20, 20, 19, 19, 19, 31, 30,
     36, 36, 38, 38, 39, 39, 45, 45, 50, 52, 52, 56, 57, 57, 57, 59},
    {9,  9,  11, 11, 12, 14, 14, 16, 16, 20, 20, 21, 31, 31, 31, 33,
     33, 36, 36, 38, 38, 39, 45, 50, 50, 52, 52, 52, 53, 57, 57, 59},
    {9,  10, 10, 12, 12, 14, 14, 16, 17, 20, 21, 21, 31, 32, 32, 32,
     33, 33, 36, 37, 38, 40, 40, 50, 50, 51, 51, 52, 53, 53, 59, 59},
    {10, 10, 10, 12, 12, 14, 17, 17, 17, 17, 21, 21, 31, 32, 32, 33,
     37, 37, 37, 37, 38, 40, 40, 40, 51, 51, 51, 53, 53, 53, 59, 59},
};

// started keeps Startup from registering the script functions twice; manager is made on first use
// by drevOverlay_GetManager and freed by Shutdown.
struct OverlayModule {
  bool started = false;
  OverlayManager* manager = nullptr;
};

OverlayModule g_overlay;

// Each side of an overlay's cost is capped at these overlay screen sizes.
constexpr int64_t kOverlayScreenWidth = 1920;
constexpr int64_t kOverlayScreenHeight = 1080;

// The costliest overlay a script of the demo can make: an image (the
// demo's first cursor) stretched over the whole overlay screen, which is
// blackened first, in a layer every frame of the yard draws.
constexpr char kFillScript[] =
    "table_filled = 0\n"
    "while table_filled < %d and OverlayCreate(\"cursor00.png\", 0, 0, {layer = 1, coords = 2,\n"
    "    width = 1920, height = 1080, clear_buffer = 1}) >= 0 do\n"
    "  table_filled = table_filled + 1\n"
    "end\n";

// The overlay table's description for the live-table books: its name, entry type, bound, what one
// entry draws, the cost unit, OVERLAY_DRAW_MOST and the fill script.
constexpr stdLiveTable::Declaration kDeclaration = {
    "overlays",
    "Overlay",
    kMaxOverlays,
    "one textured quad (and one black quad over the screen when it blackens it first)",
    "overlay screen pixels",
    OVERLAY_DRAW_MOST,
    kFillScript};
// Counts live overlays and their draw cost; CreateOverlay, Charge, DestroyOverlay, ClearOverlays
// and Restore keep it in step with the overlay array.
stdLiveTable g_table(kDeclaration);

// What the overlay draws a frame: its rectangle, each side at most the
// overlay screen's, and the whole screen when it blackens it first. Nothing
// without an image.
int64_t CostOf(const OverlayEntry& e) {
  if (!e.image) return 0;
  const int64_t w = e.width > 0 ? int64_t{e.width} : int64_t{e.image->width};
  const int64_t h = e.height > 0 ? int64_t{e.height} : int64_t{e.image->height};
  // A 100 x 50 image with width and height -1 costs 5000, and 5000 + 1920 x 1080 = 2078600 with
  // flags bit 1. A 5000-wide overlay is counted as 1920 wide.
  const int64_t area = std::clamp<int64_t>(w, 0, kOverlayScreenWidth) *
                       std::clamp<int64_t>(h, 0, kOverlayScreenHeight);
  return area + ((e.flags & 1) ? kOverlayScreenWidth * kOverlayScreenHeight : 0);
}

// The entry at index i holds its id in the index.
void Place(OverlayManager* m, int i) {
  // slotOfId stores index + 1 so that 0, as memset leaves it, means no overlay; IndexOfId
  // subtracts the 1 again and gives -1 for a free id.
  m->slotOfId[m->overlays[i].id] = static_cast<int16_t>(i + 1);
}

// No overlay: the index and the books are empty.
void ClearOverlays(OverlayManager* m) {
  // Only the count is cleared, and entry contents stay until overwritten. Image records and their
  // use counts are left as they are.
  m->overlayCount = 0;
  std::memset(m->slotOfId, 0, sizeof m->slotOfId);
  g_table.Reset();
}

// Clamps a 64-bit conversion result into int32, so scaling large coordinates cannot wrap.
int32_t Saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The reports of the overlay module are warnings: the program goes on with
// the behaviour that follows each one.
void Report(const char* message, const char* detail) {
  kv_Log_Printf("[Overlay] - warning: %s (%s)", message, detail ? detail : "");
}

// Picks the loader by extension. The test is case-sensitive, so ".PNG" does not match.
bool EndsWith(const char* name, const char* suffix) {
  const size_t n = std::strlen(name), m = std::strlen(suffix);
  return n >= m && std::memcmp(name + n - m, suffix, m) == 0;
}

// The pointer is nulled, so a later OverlayImage_Load reloads the file and a second release is
// skipped.
void ReleaseTexture(OverlayImage* image) {
  if (image->texture) kv_Surface_Release(image->texture);
  image->texture = nullptr;
}

// The identity of each cached image's file (stdFileUtil_FileIdentity
// through the live services record).
std::unordered_map<const OverlayImage*, stdFileIdentityOf> g_imageIdentities;

// Frees every image record and its texture. Overlays still point at them, which is why
// DeleteManager and Restore call ClearOverlays right after.
void DeleteImages(OverlayManager* m) {
  for (int i = 0; i < m->imageCount; ++i) {
    g_imageIdentities.erase(m->images[i]);
    ReleaseTexture(m->images[i]);
    delete m->images[i];
    m->images[i] = nullptr;
  }
  m->imageCount = 0;
}

void SetName(OverlayImage* image, const char* name) {
  // strnlen stops at OVERLAY_NAME_SIZE, so nothing is read past it. A name of that length or more
  // is reported, and its first OVERLAY_NAME_SIZE - 1 characters are kept.
  const size_t n = strnlen(name, OVERLAY_NAME_SIZE);
  if (n >= OVERLAY_NAME_SIZE) Report("filename too long", "cut to 127 characters");
  const size_t kept = std::min<size_t>(n, OVERLAY_NAME_SIZE - 1);
  std::memcpy(image->name, name, kept);
  image->name[kept] = 0;
}

OverlayImage* NewImage(const char* name) {
  // Out of memory returns null; FindOrAddImage passes it to its caller and Restore turns it into a
  // failure.
  auto* image = new (std::nothrow) OverlayImage{};
  if (!image) return nullptr;
  // loadable 1 lets OverlayImage_Load try the file; the load sets it to 0 after a failed png or an
  // unknown type.
  image->loadable = 1;
  SetName(image, name);
  return image;
}

int IndexOfId(const OverlayManager* m, int id) {
  // An id outside 0 to OVERLAY_TABLE_SIZE - 1 gives -1 without touching slotOfId.
  if (id < 0 || id >= OVERLAY_TABLE_SIZE) return -1;
  return m->slotOfId[id] - 1;
}

int IndexOfImage(const OverlayManager* m, const OverlayImage* image) {
  // Linear search by pointer; Save writes an overlay's image as this index in the image list.
  for (int i = 0; i < m->imageCount; ++i) {
    if (m->images[i] == image) return i;
  }
  return -1;
}

// The mosaic of a ".save" name as an RGBA surface.
kvSurface* MakeMosaic(const char* name) {
  // The 32 x 10 surface is locked while its pixels are painted. A failed lock releases it and
  // returns null, which leaves the image loadable for another try.
  kvSurface* surface = kv_Surface_Allocate(kMosaicWidth, kMosaicHeight, kvFormat_8x4_RGB, 0);
  if (!surface) return nullptr;
  void* pixels = nullptr;
  int rowLength = 0;
  if (!kv_Surface_Lock(kv_RenderContext_Get(), surface, &pixels, &rowLength)) {
    kv_Surface_Release(surface);
    return nullptr;
  }
  drevOverlay_PaintMosaic(name, static_cast<uint32_t*>(pixels), rowLength);
  kv_Surface_Unlock(surface, &pixels);
  return surface;
}

// Fills a rectangle of overlay screen units (x, y, w, h) with the image.
void DrawImage(OverlayImage* image, float x, float y, float w, float h, int mirror, float multiply,
               float desaturate, int screenMode) {
  // Loads on first draw; an image whose file failed has no texture and draws nothing.
  OverlayImage_Load(image);
  if (!image->texture) return;
  float sx = 1.0f, sy = 1.0f, ox = 0.0f, oy = 0.0f;
  if (screenMode == 0) {
    // Mode 0 fits the 1440 x 1080 picture into the back buffer. Subtracting 240 x sx makes overlay
    // x 240 land at the fitted left edge: with sx = sy = 0.5 and ox = 0, x 240 becomes 0.5 x 240 -
    // 120 = 0. Sizes use the smaller scale, so images keep their shape.
    kv_Platform_AspectFitToBackBuffer(kv_RenderHooks_IsWidescreen(), 1440, 1080, &sx, &sy, &ox,
                                      &oy);
    ox -= 240.0f * sx;
    const float s = std::min(sx, sy);
    x = sx * x + ox;
    y = sy * y + oy;
    w *= s;
    h *= s;
  } else {
    // Mode 1 fits the whole 1920 x 1080 screen with the widescreen flag 0 and scales each axis on
    // its own, so sizes stretch with the fit.
    kv_Platform_AspectFitToBackBuffer(0, 1920, 1080, &sx, &sy, &ox, &oy);
    x = sx * x + ox;
    y = sy * y + oy;
    w *= sx;
    h *= sy;
  }
  // Texture coordinates are in source pixels. Mirror bit 1 swaps the s ends to flip horizontally,
  // and bit 2 swaps the t ends to flip vertically.
  const auto sw = static_cast<float>(image->srcWidth), sh = static_cast<float>(image->srcHeight);
  const float s0 = (mirror & 1) ? sw : 0.0f, s1 = (mirror & 1) ? 0.0f : sw;
  const float t0 = (mirror & 2) ? sh : 0.0f, t1 = (mirror & 2) ? 0.0f : sh;
  DrawRecord record{};
  Quad_BuildDrawForBackBuffer(&record, image->texture, x, y, 0.0f, 0.0f, w, h, s0, t0, s1, t1,
                              multiply, desaturate);
  record.samplerStates[0].filter = 1;
  RenderBucket_Add(HardwareOverlayBucket, &record);
}

// Advances an entry's fade; 1 when the entry is to be destroyed.
bool AdvanceFade(OverlayEntry* e) {
  // State 1 fades in to multiply 1; 2 fades out; 3 fades out and then asks for destruction; 5 dims
  // toward multiply 0.7 and desaturate 0.6; 6 returns to 1 and 0. Reaching the target resets the
  // state to 0, and any other state changes nothing.
  switch (e->fadeState) {
    case 1:
      if (drevOverlay_StepToward(&e->multiply, 1.0f, kFadeStep)) e->fadeState = 0;
      return false;
    case 2:
    case 3:
      if (drevOverlay_StepToward(&e->multiply, 0.0f, kFadeStep)) {
        e->multiply = 0.0f;
        const bool destroy = e->fadeState == 3;
        e->fadeState = 0;
        return destroy;
      }
      return false;
    case 5:
    case 6: {
      const bool dim = e->fadeState == 5;
      // The && means desaturate only moves once multiply has reached its target, because
      // StepToward keeps returning 1 there. The two changes therefore run one after the other.
      if (drevOverlay_StepToward(&e->multiply, dim ? 0.7f : 1.0f, kDimStep) &&
          drevOverlay_StepToward(&e->desaturate, dim ? 0.6f : 0.0f, kDesaturateStep)) {
        e->fadeState = 0;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

// ---- Coordinate conversions ------------------------------------------------------

void drevOverlay_GameToScreen(int32_t* x, int32_t* y, int mode, int raw) {
  // raw 0 adds the 240-unit side bar and raw 1 leaves it out. Mode 0 scales 640 x 480 game units
  // to 1440 x 1080, so x 320, y 240 becomes 960, 540. Mode 1 only shifts x, and other modes leave
  // both unchanged.
  const int64_t bar = raw ? 0 : kSideBar;
  if (mode == 0) {
    *x = Saturate(int64_t{*x} * 1440 / 640 + bar);
    *y = Saturate(int64_t{*y} * 1080 / 480);
  } else if (mode == 1) {
    *x = Saturate(int64_t{*x} + bar);
  }
}

void drevOverlay_ScreenToGame(int32_t* x, int32_t* y, int mode, int raw) {
  // The reverse conversion: mode 0 removes the bar and then scales, so x 960 becomes (960 - 240) x
  // 640 / 1440 = 320. Integer division truncates toward zero.
  const int64_t bar = raw ? 0 : kSideBar;
  if (mode == 0) {
    *x = Saturate((int64_t{*x} - bar) * 640 / 1440);
    *y = Saturate(int64_t{*y} * 480 / 1080);
  } else if (mode == 1) {
    *x = Saturate(int64_t{*x} - bar);
  }
}

// The rect form always adds the side bar in mode 0, while width and height are only scaled.
void drevOverlay_GameToScreenRect(stdRect* rect, int mode) {
  if (mode == 0) {
    rect->x = Saturate(int64_t{rect->x} * 1440 / 640 + kSideBar);
    rect->y = Saturate(int64_t{rect->y} * 1080 / 480);
    rect->width = Saturate(int64_t{rect->width} * 1440 / 640);
    rect->height = Saturate(int64_t{rect->height} * 1080 / 480);
  } else if (mode == 1) {
    rect->x = Saturate(int64_t{rect->x} + kSideBar);
  }
}

void drevOverlay_ScreenToGameRect(stdRect* rect, int mode) {
  if (mode == 0) {
    // 153600 is 240 x 640, so this is (x - 240) x 640 / 1440, the same as ScreenToGame with the
    // bar.
    rect->x = Saturate((int64_t{rect->x} * 640 - 153600) / 1440);
    rect->y = Saturate(int64_t{rect->y} * 480 / 1080);
    rect->width = Saturate(int64_t{rect->width} * 640 / 1440);
    rect->height = Saturate(int64_t{rect->height} * 480 / 1080);
  } else if (mode == 1) {
    rect->x = Saturate(int64_t{rect->x} - kSideBar);
  }
}

// ---- Module ----------------------------------------------------------------------

int drevOverlay_Initialize(HostServices*, ModuleDescriptor* descriptor) {
  // A null descriptor is allowed. Otherwise it is zeroed first, so callbacks not set here stay
  // null. The result is always 0.
  if (descriptor) {
    *descriptor = ModuleDescriptor{};
    descriptor->initialize = drevOverlay_Initialize;
    descriptor->startup = drevOverlay_Startup;
    descriptor->shutdown = drevOverlay_Shutdown;
    descriptor->save = drevOverlay_Save;
    descriptor->restore = drevOverlay_Restore;
  }
  return 0;
}

int drevOverlay_Startup(void) {
  // A second Startup returns 1 without registering the script functions again.
  if (g_overlay.started) return 1;
  int count = 0;
  const lua_Reg* table = drevOverlay_GetScriptTable(&count);
  lua_openlib(table, count);
  g_overlay.started = true;
  return 0;
}

void drevOverlay_Shutdown(void) {
  // Frees the manager, so a later GetManager starts from an empty one.
  drevOverlay_DeleteManager();
  g_overlay.started = false;
}

// ---- Manager -----------------------------------------------------------------------

OverlayManager* drevOverlay_GetManager(void) {
  // Made lazily, and null if allocation fails, which every manager function checks. lastId -1
  // makes the first id 0, and saveWaitId -1 means no icon is shown.
  if (!g_overlay.manager) {
    g_overlay.manager = new (std::nothrow) OverlayManager{};
    if (g_overlay.manager) {
      g_overlay.manager->lastId = -1;
      g_overlay.manager->saveWaitId = -1;
    }
  }
  return g_overlay.manager;
}

void drevOverlay_DeleteManager(void) {
  OverlayManager* m = g_overlay.manager;
  if (!m) return;
  DeleteImages(m);
  ClearOverlays(m);
  delete m;
  g_overlay.manager = nullptr;
}

stdLiveTable& drevOverlay_Table(void) {
  return g_table;
}

OverlayImage* drevOverlay_Manager_FindOrAddImage(OverlayManager* m, const char* name) {
  // Lookup order: exact name, then file identity for ".png", then a free slot, then replacing the
  // least recently used image.
  if (!m || !name) return nullptr;
  for (int i = 0; i < m->imageCount; ++i) {
    if (std::strcmp(m->images[i]->name, name) == 0) return m->images[i];
  }
  // Another spelling of a cached image file is that image, read once (a
  // mosaic is drawn from its name's text, and is only its own name).
  if (EndsWith(name, ".png")) {
    // Each cached png's identity is kept per image in g_imageIdentities; operator[] adds an entry
    // for an image not yet there.
    const std::string identity = stdFileUtil_IdentityThrough(std_pHS, name);
    for (int i = 0; i < m->imageCount; ++i) {
      OverlayImage* image = m->images[i];
      if (EndsWith(image->name, ".png") && g_imageIdentities[image].Of(std_pHS, image->name) == identity) {
        return image;
      }
    }
  }
  // A new record is added while the cache has room. A null from NewImage is returned as is and
  // takes no slot.
  if (m->imageCount < OVERLAY_MAX_IMAGES) {
    OverlayImage* image = NewImage(name);
    if (image) m->images[m->imageCount++] = image;
    return image;
  }
  int candidate = -1;
  for (int i = 0; i < m->imageCount; ++i) {
    const OverlayImage* image = m->images[i];
    // Only images used by no overlay and not pinned (cache 1) may be replaced. Among them the one
    // with the smallest lastUse, the id of the latest overlay made with it, is taken.
    if (image->useCount != 0 || image->cache == 1) continue;
    if (candidate < 0 || image->lastUse < m->images[candidate]->lastUse) candidate = i;
  }
  if (candidate < 0) {
    Report("false", "the image cache is full of images in use or pinned");
    return nullptr;
  }
  OverlayImage* image = m->images[candidate];
  ReleaseTexture(image);
  *image = OverlayImage{};
  image->loadable = 1;
  SetName(image, name);
  return image;
}

int drevOverlay_Manager_CreateOverlay(OverlayManager* m, const char* imageName, int x, int y,
                                      int layer, int coords, int mirror, int cache, int flags) {
  if (!m) return -1;
  // The count first: a refusal past the bound reads no image.
  if (!g_table.Admit("a new overlay")) return -1;
  // A null name gives an overlay without an image; DrawLayer skips it and CostOf counts it as 0.
  OverlayImage* image = imageName ? drevOverlay_Manager_FindOrAddImage(m, imageName) : nullptr;
  OverlayEntry e{};
  e.image = image;
  e.x = x;
  e.y = y;
  // -1 means the image's own size, for CostOf, DrawLayer and the save-wait icon.
  e.width = e.height = -1;
  e.multiply = 1.0f;
  e.coords = coords;
  e.layer = layer;
  e.mirror = mirror;
  e.flags = flags;
  e.drawCost = static_cast<int32_t>(CostOf(e));
  // The second check carries the overlay's count and cost, and the table books them only after it
  // passes.
  if (!g_table.Admit("a new overlay", 1, e.drawCost)) return -1;
  g_table.Added(1, e.drawCost);
  // Takes the next id after lastId, wrapping at OVERLAY_TABLE_SIZE and skipping ids in use: with
  // lastId 5 and ids 6 and 7 taken, the new id is 8.
  do {
    m->lastId = (m->lastId + 1) % OVERLAY_TABLE_SIZE;
  } while (IndexOfId(m, m->lastId) >= 0);
  e.id = m->lastId;
  // Appended at the end, so overlays of one layer draw in creation order.
  m->overlays[m->overlayCount] = e;
  Place(m, m->overlayCount++);
  if (image) {
    ++image->useCount;
    // The image takes the cache mode of its latest overlay, and lastUse takes the new id for the
    // replacement order in FindOrAddImage.
    image->cache = cache;
    image->lastUse = e.id;
  }
  return e.id;
}

OverlayEntry* drevOverlay_Manager_FindOverlay(OverlayManager* m, int id) {
  if (!m) return nullptr;
  const int i = IndexOfId(m, id);
  if (i < 0) return nullptr;
  OverlayEntry* e = &m->overlays[i];
  // Loading here gives callers the image's width and height, which stay 0 until the image is
  // loaded.
  if (e->image && !e->image->texture) OverlayImage_Load(e->image);
  return e;
}

bool drevOverlay_Manager_Charge(OverlayManager*, OverlayEntry* e) {
  if (!e) return false;
  // Books the difference from what was booked. Booked 5000 and now 8000 asks the table for 3000
  // more; now 2000 gives 3000 back. A refusal keeps the old booking and returns false.
  const int64_t cost = CostOf(*e);
  if (cost <= e->drawCost) {
    g_table.Removed(0, e->drawCost - cost);
  } else if (g_table.Admit("an overlay grown larger", 0, cost - e->drawCost)) {
    g_table.Added(0, cost - e->drawCost);
  } else {
    return false;
  }
  e->drawCost = static_cast<int32_t>(cost);
  return true;
}

void drevOverlay_Manager_DestroyOverlay(OverlayManager* m, int id) {
  if (!m) return;
  const int i = IndexOfId(m, id);
  if (i < 0) return;
  // The image loses a use. An image marked cache 2 by OverlayImage_Load drops its texture when its
  // last overlay goes, but the record stays.
  if (OverlayImage* image = m->overlays[i].image) {
    --image->useCount;
    if (image->cache == 2 && image->useCount == 0) ReleaseTexture(image);
  }
  g_table.Removed(1, m->overlays[i].drawCost);
  // memmove closes the gap in order, the vacated last slot is cleared, and each moved entry is
  // re-placed because its index dropped by one.
  m->slotOfId[id] = 0;
  std::memmove(&m->overlays[i], &m->overlays[i + 1],
               sizeof(OverlayEntry) * static_cast<size_t>(m->overlayCount - i - 1));
  --m->overlayCount;
  m->overlays[m->overlayCount] = OverlayEntry{};
  for (int k = i; k < m->overlayCount; ++k) Place(m, k);
}

void drevOverlay_Manager_ShowSaveWaitIcon(OverlayManager* m, int show, int x, int y) {
  if (!m) return;
  // show 0 destroys the icon if there is one. show 1 while an icon exists does nothing, so an
  // existing icon is not moved.
  if (!show) {
    if (m->saveWaitId >= 0) drevOverlay_Manager_DestroyOverlay(m, m->saveWaitId);
    m->saveWaitId = -1;
    return;
  }
  if (m->saveWaitId >= 0) return;
  // Layer 5 and coords 2, which DrawLayer does not convert, so x and y are overlay screen units.
  // cache 1 pins the image. A refused create stores -1, so the next show tries again.
  const int id = drevOverlay_Manager_CreateOverlay(m, "save_wait_icon.png", x, y, 5, 2, 0, 1, 0);
  m->saveWaitId = id;
  OverlayEntry* e = drevOverlay_Manager_FindOverlay(m, id);
  if (!e || !e->image) return;
  // Centres the icon on x, y: a 64 x 64 image at 960, 540 is placed at 928, 508.
  const int w = e->width > 0 ? e->width : static_cast<int>(e->image->width);
  const int h = e->height > 0 ? e->height : static_cast<int>(e->image->height);
  e->x -= w / 2;
  e->y -= h / 2;
}

void drevOverlay_ShowSaveWaitIcon(int show, int x, int y) {
  drevOverlay_Manager_ShowSaveWaitIcon(drevOverlay_GetManager(), show, x, y);
}

void drevOverlay_Manager_ClearCache(OverlayManager* m) {
  if (!m) return;
  for (int i = 0; i < m->imageCount; ++i) {
    OverlayImage* image = m->images[i];
    // Drops the textures of images no overlay uses, except pinned ones. Records and names stay, so
    // the next use reloads from the file.
    if (image->useCount == 0 && image->cache != 1) ReleaseTexture(image);
  }
}

void OverlayImage_Load(OverlayImage* image) {
  // Does nothing for null, an image already loaded, an empty name or an image marked unloadable.
  if (!image || image->texture || !image->name[0] || !image->loadable) return;
  if (EndsWith(image->name, ".png")) {
    image->texture = LoadImageSurface(image->name);
    if (!image->texture) {
      // Marked unloadable so later draws do not retry the file; the message differs while the
      // program is quitting.
      image->loadable = 0;
      if (kv_Platform_QuitPending()) {
        kv_Log_Printf("[Overlay] - the load of %s was abandoned: the program is quitting",
                      image->name);
      } else {
        kv_Log_Printf("[Overlay] - %s could not be loaded; overlays of it are not drawn",
                      image->name);
      }
      return;
    }
    int w = 0, h = 0;
    kv_Surface_GetInfo(image->texture, &w, &h, nullptr);
    // width and height serve as the default overlay size, while srcWidth and srcHeight are the
    // texture coordinates DrawImage uses.
    image->width = image->srcWidth = static_cast<uint32_t>(w);
    image->height = image->srcHeight = static_cast<uint32_t>(h);
    PremultiplyAlpha(image->texture);
  } else if (EndsWith(image->name, ".save")) {
    image->texture = MakeMosaic(image->name);
    // A failed mosaic stays loadable and is tried again at the next load.
    if (!image->texture) return;
    image->width = image->srcWidth = kMosaicWidth;
    image->height = image->srcHeight = kMosaicHeight;
  } else {
    Report("unknown image file type", image->name);
    image->loadable = 0;  // reported once, not at every draw
    return;
  }
  // Only images still at cache 0 change, and only when larger than 40000 pixels: 256 x 256 = 65536
  // becomes 2, while 200 x 200 = 40000 stays 0.
  if (image->cache == 0 && uint64_t{image->width} * image->height > 40000) image->cache = 2;
}

void OverlayImage_Unload(OverlayImage* image) {
  if (!image) return;
  ReleaseTexture(image);
  // Also zeroes the use count, so FindOrAddImage may replace the image.
  image->useCount = 0;
}

void drevOverlay_PaintMosaic(const char* name, uint32_t* pixels, int rowLength) {
  // Each pixel reads its tile number from the table and is ink when the name's character at that
  // index is '0'. Tiles at or past the name's end, and all tiles of a null name, are clear.
  // rowLength is the row stride counted in 32-bit pixels.
  const size_t length = name ? std::strlen(name) : 0;
  for (int row = 0; row < kMosaicHeight; ++row) {
    for (int column = 0; column < kMosaicWidth; ++column) {
      const size_t tile = kMosaicTiles[row][column];
      const bool ink = tile < length && name[tile] == '0';
      pixels[static_cast<size_t>(row) * static_cast<size_t>(rowLength) + column] =
          ink ? kMosaicInk : 0u;
    }
  }
}

int drevOverlay_StepToward(float* value, float target, float step) {
  // Snaps to the target when within 1.5 steps: at value 0.95, target 1 and step 1/18, the gap 0.05
  // is below 0.083, so the value becomes 1 and the call returns 1. Otherwise it moves one step and
  // returns 0.
  if (std::fabs(*value - target) < 1.5f * step) {
    *value = target;
    return 1;
  }
  *value += *value < target ? step : -step;
  return 0;
}

// ---- Drawing -----------------------------------------------------------------------

void drevOverlay_DrawLayer(int layer, int screenMode) {
  OverlayManager* m = g_overlay.manager;
  if (!m) return;
  // i moves on only when the entry stays, because after a destroy the next entry has shifted into
  // place i.
  for (int i = 0; i < m->overlayCount;) {
    OverlayEntry* e = &m->overlays[i];
    // Skips other layers, visibility 2 and overlays without an image.
    if (e->layer != layer || e->visibility == 2 || !e->image) {
      ++i;
      continue;
    }
    int32_t x = e->x, y = e->y;
    // coords 0 are game units converted by mode 0, coords 1 only gain the side bar, and any other
    // value is taken as overlay screen units.
    if (e->coords == 0) {
      drevOverlay_GameToScreen(&x, &y, 0, 0);
    } else if (e->coords == 1) {
      x = Saturate(int64_t{x} + kSideBar);
    }
    OverlayImage_Load(e->image);  // its size stands in for a width or height of 0 or less
    // What it draws now, charged: grown past the budget, it waits.
    if (!drevOverlay_Manager_Charge(m, e)) {
      ++i;
      continue;
    }
    const float w = static_cast<float>(e->width > 0 ? int64_t{e->width} : int64_t{e->image->width});
    const float h =
        static_cast<float>(e->height > 0 ? int64_t{e->height} : int64_t{e->image->height});
    // flags bit 1 blackens the screen before the image, the extra cost that CostOf adds.
    if (e->flags & 1) drevOverlay_FillBlack();
    DrawImage(e->image, static_cast<float>(x), static_cast<float>(y), w, h, e->mirror, e->multiply,
              e->desaturate, screenMode);
    // Only drawn overlays advance their fade, so a hidden, skipped or refused overlay keeps its
    // fade state.
    if (AdvanceFade(e)) {
      drevOverlay_Manager_DestroyOverlay(m, e->id);
      continue;  // the next entry moved into this place
    }
    ++i;
  }
}

void drevOverlay_FillBlack(void) {
  HardwareOverlay_FillBlack();
}

// ---- Save and restore ----------------------------------------------------------------

namespace {

template <typename T>
bool Transfer(SaveTransferFn io, T* value) {
  // The transfer function returns 0 on success; the same template writes on save and reads on
  // restore.
  return io(value, sizeof *value) == 0;
}

bool Separator(SaveTransferFn io, int words) {
  // words must be at most 6, the size of the array.
  uint32_t separator[6] = {kSeparator, kSeparator, kSeparator, kSeparator, kSeparator, kSeparator};
  return io(separator, sizeof(uint32_t) * static_cast<size_t>(words)) == 0;
}

// The 13 words of an overlay after its image index.
bool TransferEntry(SaveTransferFn io, OverlayEntry* e) {
  // The field order is the block's layout, and Save and Restore both use it, so the two stay in
  // step.
  return Transfer(io, &e->id) && Transfer(io, &e->x) && Transfer(io, &e->y) &&
         Transfer(io, &e->coords) && Transfer(io, &e->layer) && Transfer(io, &e->width) &&
         Transfer(io, &e->height) && Transfer(io, &e->visibility) && Transfer(io, &e->multiply) &&
         Transfer(io, &e->fadeState) && Transfer(io, &e->flags) && Transfer(io, &e->desaturate) &&
         Transfer(io, &e->mirror);
}

}  // namespace

int drevOverlay_Save(SaveTransferFn write) {
  // Layout: saved overlay count, image count, lastId, 6 separators; then per image its name
  // buffer, lastUse, uses, loadable and cache; 6 separators; then per saved overlay its image
  // index and 13 words; 3 separators. Returns 1 only for a null function or manager or a failed
  // count write.
  OverlayManager* m = drevOverlay_GetManager();
  if (!write || !m) return 1;
  // Overlays shown for something that a save does not keep (the
  // commentary's strip) are left out, and so are their uses of images.
  int32_t saved = 0;
  for (int i = 0; i < m->overlayCount; ++i) saved += m->overlays[i].notSaved ? 0 : 1;
  if (!Transfer(write, &saved) || !Transfer(write, &m->imageCount) ||
      !Transfer(write, &m->lastId)) {
    return 1;
  }
  // Past the counts, a failed write is the save's own to notice.
  Separator(write, 6);
  for (int i = 0; i < m->imageCount; ++i) {
    OverlayImage* image = m->images[i];
    char name[OVERLAY_NAME_SIZE] = {};
    // The whole zeroed buffer is written, so each name takes a fixed OVERLAY_NAME_SIZE bytes.
    std::memcpy(name, image->name, sizeof name);
    write(name, sizeof name);
    int32_t uses = image->useCount;
    for (int k = 0; k < m->overlayCount; ++k) {
      // The saved count leaves out the overlays not written, so a restore counts no uses without
      // an overlay.
      if (m->overlays[k].notSaved && m->overlays[k].image == image) --uses;
    }
    Transfer(write, &image->lastUse);
    Transfer(write, &uses);
    Transfer(write, &image->loadable);
    Transfer(write, &image->cache);
  }
  Separator(write, 6);
  for (int i = 0; i < m->overlayCount; ++i) {
    OverlayEntry* e = &m->overlays[i];
    if (e->notSaved) continue;
    // An overlay without an image saves index -1.
    int32_t index = e->image ? IndexOfImage(m, e->image) : -1;
    Transfer(write, &index);
    TransferEntry(write, e);
  }
  Separator(write, 3);
  return 0;
}

int drevOverlay_Restore(SaveTransferFn read) {
  OverlayManager* m = drevOverlay_GetManager();
  if (!read || !m) return 1;
  // The manager is cleared before reading; saveWaitId -1 means no restored overlay is treated as
  // the save-wait icon.
  DeleteImages(m);
  ClearOverlays(m);
  m->saveWaitId = -1;
  // Any failure logs its reason, leaves the manager empty with lastId -1, and returns 1.
  const auto fail = [m](const char* why) {
    kv_Log_Printf("[Overlay] - OVRS restore failed: %s", why);
    DeleteImages(m);
    ClearOverlays(m);
    m->lastId = -1;
    return 1;
  };
  int32_t overlays = 0, images = 0, lastId = -1;
  if (!Transfer(read, &overlays) || !Transfer(read, &images) || !Transfer(read, &lastId)) {
    return fail("short read");
  }
  // The overlay count is checked against the table before anything is read for it.
  if (!g_table.RestoreFits("OVRS", overlays)) return fail("more overlays than this build allows");
  if (images < 0 || images > OVERLAY_MAX_IMAGES) return fail("counts out of range");
  if (!Separator(read, 6)) return fail("short read");
  for (int i = 0; i < images; ++i) {
    char name[OVERLAY_NAME_SIZE];
    if (read(name, sizeof name) != 0) return fail("short read");
    // The last byte is forced to 0, so an unterminated name from the file stays inside the buffer.
    name[OVERLAY_NAME_SIZE - 1] = 0;
    OverlayImage* image = NewImage(name);
    if (!image) return fail("out of memory");
    m->images[m->imageCount++] = image;
    if (!Transfer(read, &image->lastUse) || !Transfer(read, &image->useCount) ||
        !Transfer(read, &image->loadable) || !Transfer(read, &image->cache)) {
      return fail("short read");
    }
  }
  if (!Separator(read, 6)) return fail("short read");
  // Every overlay is read and the whole asked of the draw budget before the
  // table takes them.
  std::vector<OverlayEntry> entries(static_cast<size_t>(overlays));
  std::vector<bool> taken(OVERLAY_TABLE_SIZE, false);
  int64_t cost = 0;
  for (OverlayEntry& e : entries) {
    int32_t index = -1;
    if (!Transfer(read, &index) || !TransferEntry(read, &e)) return fail("short read");
    // -1 means no image; any other index must name an image read above.
    if (index < -1 || index >= images) return fail("image index out of range");
    if (e.id < 0 || e.id >= OVERLAY_TABLE_SIZE) return fail("overlay id out of range");
    // An id names one overlay: a second would be drawn but never found.
    if (taken[static_cast<size_t>(e.id)]) return fail("an overlay id used twice");
    taken[static_cast<size_t>(e.id)] = true;
    // Non-finite values from the file become full brightness and no desaturation.
    if (!std::isfinite(e.multiply)) e.multiply = 1.0f;
    if (!std::isfinite(e.desaturate)) e.desaturate = 0.0f;
    e.image = index >= 0 ? m->images[index] : nullptr;
    // A stored flags of -1 is read as 0, so the overlay does not blacken the screen.
    if (e.flags == -1) e.flags = 0;
    e.drawCost = static_cast<int32_t>(CostOf(e));
    cost += e.drawCost;
  }
  // The total restored cost is checked at once, and a refusal fails before any overlay enters the
  // table.
  if (!g_table.RestoreFits("OVRS", overlays, cost)) {
    return fail("overlays that draw more than this build allows");
  }
  for (const OverlayEntry& e : entries) {
    m->overlays[m->overlayCount] = e;
    Place(m, m->overlayCount++);
  }
  // The books are set to the restored totals, not added to.
  g_table.SetLive(overlays, cost);
  // Use counts: each overlay made with an image counts it up and counts it
  // down when destroyed, and an image whose count is 0 may be released or
  // replaced unless it is pinned. The mouse shows its (pinned) cursor images
  // without counting them, so a count may lag its overlays, but never by more
  // than the overlay table holds. An image that is not pinned and counts fewer
  // uses than the overlays showing it is raised to them, so that it is not
  // released or replaced while it is shown.
  for (int i = 0; i < m->imageCount; ++i) {
    OverlayImage* image = m->images[i];
    // A count beyond plus or minus OVERLAY_TABLE_SIZE fails the restore.
    if (image->useCount < -OVERLAY_TABLE_SIZE || image->useCount > OVERLAY_TABLE_SIZE) {
      return fail("an image's use count out of range");
    }
    if (image->cache == 1) continue;
    int32_t users = 0;
    for (int k = 0; k < m->overlayCount; ++k) users += m->overlays[k].image == image;
    if (image->useCount < users) {
      kv_Log_Printf("[Overlay] - OVRS restore: image \"%s\" counted %d uses for %d overlays",
                    image->name, image->useCount, users);
      image->useCount = users;
    }
  }
  if (!Separator(read, 3)) return fail("short read");
  // A lastId out of range falls back to -1, so the next id search starts at 0.
  m->lastId = lastId >= -1 && lastId < OVERLAY_TABLE_SIZE ? lastId : -1;
  return 0;
}
