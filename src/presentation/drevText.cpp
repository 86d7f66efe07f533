// Text objects and say-lines: the module, the object list, draw passes,
// software drawing, draw information for the hardware renderer, say-line
// objects, option tables, translation, and the "TEXS" save block.
#include "presentation/drevText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "actors/drevActor.h"
#include "engine/Polyglot.h"
#include "engine/Res.h"
#include "engine/ScriptHandles.h"
#include "engine/drevTime.h"
#include "platform/kv_Log.h"
#include "platform/kv_QuitLook.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/GRAPH.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevRender.h"
#include "render/Font.h"
#include "render/HardwareOverlay.h"
#include "std/stdDisplay.h"
#include "std/stdLiveTable.h"
#include "std/stdMemory.h"

namespace {

// Alpha moves by 1/18 on each draw pass, not by elapsed time, so a full fade in or out takes 18
// passes.
constexpr float kFadeStep = 1.0f / 18.0f;
constexpr int kPoolFirst = 16;
constexpr int kPoolGrowth = 8;
// Translation ids longer than 31 characters are cut to fit this buffer size with its terminator.
constexpr int kIdSize = 32;

// The names are indexed by TextKey, so their order must follow the enumeration; keyRefs and
// drevText_GetOption rely on it.
constexpr const char* kKeyNames[static_cast<int>(TextKey::Count)] = {
    "x",        "y",          "cache",   "font",      "width",     "leftclip",
    "height",   "fgcolor",    "bgcolor", "fxcolor",   "duration",  "center",
    "ljustify", "rjustify",   "layer",   "highlight", "coords",    "volume",
    "pan",      "background", "alpha",   "fade",      "mirrormode"};

// All of the text module's state lives in this one global, g_text.
struct TextModule {
  HostServices* services = nullptr;
  bool initialized = false;
  bool started = false;
  bool suspended = false;
  TextObject* head = nullptr;
  MemoryPool* pool = nullptr;
  TextCanvas canvas{};
  DisplayBuffer* overlay = nullptr;
  // palette is the four-entry palette shared by every layout and rewritten by
  // drevText_DrawTextObject before each software draw.
  uint16_t palette[4] = {};
  // translationMode is held in 0..2 by drevText_SetTranslationMode.
  int translationMode = 0;
  // While emergencyFont is set, new objects use it instead of their template's font, and scripts
  // cannot choose a font.
  TextFont* emergencyFont = nullptr;
  TextFont* builtIn = nullptr;
  TextLayout templates[3] = {};
  // The print-line template's clip points here, so script options that change that template's clip
  // change this record.
  TextClip printLineClip{0, 0, 1920, 1080};
  // keyRefs holds Lua references to the option-name strings made at startup; 0 means no reference
  // was made.
  int keyRefs[static_cast<int>(TextKey::Count)] = {};
  // Serials start at 1, so a savedId of 0 means the object has none and is not indexed.
  int64_t nextSerial = 1;
  // While a full-screen movie plays: the first serial made since it began.
  // The actors' lines said before it are not drawn over its frames.
  int64_t movieFirstSerial = 0;
  // The listed objects by serial (those with one: a subtitle has none).
  std::unordered_map<int64_t, TextObject*> bySerial;
  // Two listed objects shared a serial (only a save can make that).
  bool sharedSerials = false;
  ModuleDescriptor graphDescriptor{};
  ModuleDescriptor fontDescriptor{};
};

TextModule g_text;

// The two tables: what the scripts show (text objects and printed lines) and
// what the actors say (and the commentary's subtitles). Each entry is drawn
// every frame, glyph by glyph; the say-lines' reserve is their own, so that
// scripts that fill theirs never keep a line from being said.
// The scripts that fill them (for the check that walks every table) add
// objects of wide letters until one is refused: text objects over the whole
// screen, and a say-line of an actor of its own each, at the screen's middle.
stdLiveTable g_textTable({"text objects", "Text", TEXT_OBJECTS_MAX,
                          "one draw of its glyphs' quads (its mesh is laid out once)",
                          "glyph pixels", TEXT_GLYPH_AREA_MOST,
                          "local n = 0\n"
                          "while n < %d and MakeTextObject(\"WWWWWWWW WWWWWWW\",\n"
                          "    {x = 0, y = mod(n, 48) * 10, width = 640, height = 480}) do\n"
                          "  n = n + 1\n"
                          "end\n"
                          "table_filled = n\n"});
stdLiveTable g_sayTable(
    {"say-lines", "Text", SAYLINES_MOST,
     "one draw of its glyphs' quads (its mesh is laid out once)", "glyph pixels",
     SAYLINE_GLYPH_AREA_MOST,
     "if not table_speakers then table_speakers = {} table_said = 0 end\n"
     "local n = 0\n"
     "local going = 1\n"
     "while n < %d and going do\n"
     "  local k = table_said\n"
     "  if not table_speakers[k] then table_speakers[k] = LoadActor(\"s\" .. k) end\n"
     "  SayLine(table_speakers[k], \"WWWWWWWW WWWWWWW\", {x = 320, y = 100 + mod(k, 8) * 40})\n"
     "  going = IsMessageGoing(table_speakers[k])\n"
     "  if going then n = n + 1 table_said = k + 1 end\n"
     "end\n"
     "table_filled = n\n"});

// The sayLine flag alone decides which table an object is charged to.
stdLiveTable& TableOf(const TextObject* object) {
  return object->sayLine ? g_sayTable : g_textTable;
}

void ResetCanvas(void) {
  drevText_ResetCanvas();
}

// PointCanvasAt returns false when the buffer is not a locked 16-bit buffer; the canvas is then
// left reset.
bool PointCanvasAt(DisplayBuffer* buffer) {
  return drevText_PointCanvasAt(buffer) != 0;
}

int TruncateNumber(float value) {
  return drevLua_ToInt(value);
}

// IsNumber checks the tag only, so a numeric string is never taken as a number by the option
// readers.
bool IsNumber(lua_Object o) {
  return lua_tag(o) == LUA_T_NUMBER;
}

// CopyText writes at most TEXT_MAX-1 bytes and always terminates them, so out must hold TEXT_MAX
// bytes. A null text becomes the empty string.
void CopyText(char* out, const char* text) {
  const char* source = text ? text : "";
  const size_t n = strnlen(source, TEXT_MAX - 1);
  std::memcpy(out, source, n);
  out[n] = 0;
}

size_t TextLength(const char* text) {
  return text ? strnlen(text, TEXT_MAX - 1) : 0;
}

// The font an object draws with: its own, or the built-in one.
TextFont* FontOrBuiltIn(TextFont* font) {
  return font ? font : g_text.builtIn;
}

uint16_t ToRgb565(uint32_t packed) {
  const uint32_t r = packed & 0xFF, g = (packed >> 8) & 0xFF, b = (packed >> 16) & 0xFF;
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// The renderer is told, keyed by the object's address, that whatever it built for the object no
// longer holds. This happens on every fade step and on destruction.
void SendInvalidation(TextObject* object) {
  kv_RenderHooks_SurfaceFreed(object);
}

// Only the head has no prev while listed, and Unlink clears prev, so head-or-prev marks exactly
// the listed objects.
bool IsListed(const TextObject* object) {
  return object && (object == g_text.head || object->prev != nullptr);
}

void Unlink(TextObject* object) {
  if (!IsListed(object)) return;
  if (object->prev) object->prev->next = object->next;
  if (object->next) object->next->prev = object->prev;
  if (g_text.head == object) g_text.head = object->next;
  object->next = object->prev = nullptr;
  // Once the list is empty no serial can be shared, so the flag is cleared.
  if (!g_text.head) g_text.sharedSerials = false;
  const auto found = g_text.bySerial.find(object->savedId);
  // The map entry is erased only when it points at this object, since another object of the same
  // serial may own it.
  if (found == g_text.bySerial.end() || found->second != object) return;
  g_text.bySerial.erase(found);
  if (!g_text.sharedSerials) return;
  // Another listed object of this serial (a save may hold two) is found by
  // it now: the latest listed, as the list's order gives it.
  for (TextObject* other = g_text.head; other; other = other->next) {
    if (other->savedId == object->savedId) {
      g_text.bySerial.emplace(other->savedId, other);
      break;
    }
  }
}

// Listed objects are found by serial; of two with one serial (a save may
// hold them), the later listed.
void LinkAtHead(TextObject* object) {
  object->prev = nullptr;
  object->next = g_text.head;
  if (g_text.head) g_text.head->prev = object;
  g_text.head = object;
  // Objects without a serial, such as subtitles, are linked but never indexed.
  if (object->savedId == 0) return;
  const auto [at, added] = g_text.bySerial.try_emplace(object->savedId, object);
  if (!added) {
    at->second = object;
    g_text.sharedSerials = true;
  }
}

// The owner's say-line reference, cleared whichever path destroys the object.
void ForgetOwner(TextObject* object) {
  Actor* owner = object->owner;
  object->owner = nullptr;
  // The actor's reference is cleared only while it still points at this object, so a newer
  // say-line of the same actor is kept.
  if (owner && owner->pExtra && owner->pExtra->sayLineText == object) {
    owner->pExtra->sayLineText = nullptr;
  }
}

int Baseline(TextFont* font) {
  return font ? TextFont_GetBaseline(font) : 0;
}

// Positions come from scripts and saved games: moving one (by the baseline, by
// half the text's width) wraps as 32-bit arithmetic does instead of
// overflowing.
int32_t MovedBy(int32_t position, int offset) {
  // For example, INT32_MAX moved by 1 gives INT32_MIN, not undefined behaviour.
  return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(offset));
}

// Each drevText_Destroy unlinks the head, so the loop ends when the list is empty.
void DestroyAll(void) {
  while (g_text.head) drevText_Destroy(g_text.head);
}

// Time left after a step, held in range.
int32_t Age(int32_t timeLeft, uint32_t step) {
  // The subtraction is done in 64 bits and floored, so INT32_MIN+5 aged by 10 stays INT32_MIN
  // instead of wrapping to a large positive time.
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, int64_t{timeLeft} - step));
}

}  // namespace

// ---- Module ----------------------------------------------------------------------

int drevText_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  // The function returns 0 on success and 1 on failure. When the font module fails, the graph
  // module is uninitialized again, so a failed call leaves neither nested module set up.
  g_text.services = services;
  if (descriptor) {
    *descriptor = ModuleDescriptor{};
    descriptor->initialize = drevText_Initialize;
    descriptor->uninitialize = drevText_Uninitialize;
    descriptor->startup = drevText_Startup;
    descriptor->shutdown = drevText_Shutdown;
    descriptor->save = drevText_Save;
    descriptor->restore = drevText_Restore;
  }
  // The two nested modules: the 8-bit raster canvas, then the bitmap font.
  if (Graph_Initialize(services, &g_text.graphDescriptor) != 0) return 1;
  if (TextFont_Initialize(services, &g_text.fontDescriptor) != 0) {
    Graph_Uninitialize();
    g_text.graphDescriptor = ModuleDescriptor{};
    return 1;
  }
  g_text.initialized = true;
  ResetCanvas();
  return 0;
}

void drevText_Uninitialize(void) {
  g_text.services = nullptr;
  if (g_text.graphDescriptor.uninitialize) g_text.graphDescriptor.uninitialize();
  if (g_text.fontDescriptor.uninitialize) g_text.fontDescriptor.uninitialize();
  g_text.initialized = false;
}

// A second call while started fails with 1. When the font module's startup fails, the graph module
// is shut down again.
int drevText_Startup(void) {
  if (g_text.started) return 1;
  if (!g_text.graphDescriptor.startup || g_text.graphDescriptor.startup() != 0) return 1;
  if (!g_text.fontDescriptor.startup || g_text.fontDescriptor.startup() != 0) {
    g_text.graphDescriptor.shutdown();
    return 1;
  }
  g_text.builtIn = TextFont_GetDefault();

  // print-line: pen y 100, foreground 0, wrap, its own clip record;
  // say-line: pen y 100, foreground 0, centred and wrapped, anchor 0.5;
  // text-object: pen y 200, foreground 10, wrap.
  struct {
    int y;
    uint32_t fg, flags;
    TextClip* clip;
  } const kinds[3] = {
      {100, 0, 0x4, &g_text.printLineClip}, {100, 0, 0x45, nullptr}, {200, 10, 0x4, nullptr}};
  // Every template starts from a cleared layout that draws on the shared canvas with the built-in
  // font at unit scale, no highlight index and full alpha.
  for (int i = 0; i < 3; ++i) {
    TextLayout& t = g_text.templates[i];
    t = TextLayout{};
    t.canvas = &g_text.canvas;
    t.clip = kinds[i].clip;
    t.font = g_text.builtIn;
    t.y = kinds[i].y;
    t.fgColor = kinds[i].fg;
    t.xScale = t.yScale = TEXTFONT_SCALE_ONE;
    t.flags = kinds[i].flags;
    t.hiIndex = -1;
    t.alpha = 1.0f;
  }
  // The print-line clip is put back to the full 1920 by 1080 screen on each startup, undoing any
  // change scripts made to it.
  g_text.printLineClip = TextClip{0, 0, 1920, 1080};

  int count = 0;
  const lua_Reg* table = drevText_GetScriptTable(&count);
  lua_openlib(table, count);
  for (int i = 0; i < static_cast<int>(TextKey::Count); ++i) {
    lua_pushstring(kKeyNames[i]);
    // Each option name is kept as a Lua reference, so drevText_GetOption pushes the stored string
    // instead of building it on every lookup.
    g_text.keyRefs[i] = lua_ref(1);
  }
  g_text.pool = Memory_PoolCreate(sizeof(TextObject), kPoolFirst, kPoolGrowth);
  g_textTable.Reset();
  g_sayTable.Reset();
  // The overlay is made only once, as a 640 by 480 16-bit 5-6-5 buffer with colour key 0xF0F0, and
  // it is kept across startups until shutdown frees it.
  if (!g_text.overlay) {
    BufferFormat format{};
    format.width = 640;
    format.height = 480;
    format.format = ColorFormat{1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
    g_text.overlay = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
    if (g_text.overlay) {
      g_text.overlay->name = "drevText_OverlayBuffer";
      stdDisplay_SetBufferColorKey(g_text.overlay, 0xF0F0);
    }
  }
  g_text.started = true;
  return 0;
}

void drevText_Shutdown(void) {
  stdDisplay_FreeBuffer(g_text.overlay);
  g_text.overlay = nullptr;
  if (g_text.graphDescriptor.shutdown) g_text.graphDescriptor.shutdown();
  if (g_text.fontDescriptor.shutdown) g_text.fontDescriptor.shutdown();
  for (int& ref : g_text.keyRefs) {
    if (ref > 0) lua_unref(ref);
    ref = 0;
  }
  // Objects are destroyed before the pool, because drevText_Destroy returns each one to it.
  DestroyAll();
  Memory_PoolDestroy(g_text.pool);
  g_text.pool = nullptr;
  g_text.bySerial.clear();
  g_text.sharedSerials = false;
  g_textTable.Reset();
  g_sayTable.Reset();
  TextFont_Free(g_text.emergencyFont);
  g_text.emergencyFont = nullptr;
  g_text.builtIn = nullptr;
  for (TextLayout& t : g_text.templates) t.font = nullptr;
  g_text.started = false;
}

// ---- Objects -----------------------------------------------------------------------

int64_t drevText_GlyphArea(TextFont* font, const char* text) {
  // Each glyph is charged the largest of three values: the floor TEXT_GLYPH_AREA_LEAST, its bitmap
  // area scaled to the overlay screen, and its hardware quad area. Every byte of the text adds its
  // glyph's charge. An empty or null text costs 0.
  const size_t length = TextLength(text);
  if (length == 0) return 0;
  font = FontOrBuiltIn(font);
  uint32_t bitmap[256];
  TextFont_GlyphAreas(font, bitmap);
  // The hardware renderer draws with the face registered for the font's
  // block, or the overlay font.
  HostServices* hs = g_text.services ? g_text.services : std_pHS;
  // The handle is locked only to learn the data pointer that keys the font registry, and it is
  // unlocked at once.
  void* data = font && hs && hs->handleLock ? hs->handleLock(font) : nullptr;
  if (data && hs->handleUnlock) hs->handleUnlock(font);
  HdFont* face = data ? HdFontRegistry_Find(data) : nullptr;
  const uint32_t* quads = HdFont_QuadAreas(face ? face : OverlayFont);
  int64_t each[256];
  for (int code = 0; code < 256; ++code) {
    // The bitmap font's canvas, 640 x 480, stretched over the overlay's
    // screen of 1920 x 1080: 6.75 of its pixels a pixel.
    const int64_t drawn = int64_t{bitmap[code]} * 27 / 4;
    // Codes at or past HdFont_GlyphCount, or a face with no quad table, add no quad area.
    const int64_t quad = quads && code < static_cast<int>(HdFont_GlyphCount) ? quads[code] : 0;
    each[code] = std::max({TEXT_GLYPH_AREA_LEAST, drawn, quad});
  }
  int64_t area = 0;
  for (size_t i = 0; i < length; ++i) area += each[static_cast<unsigned char>(text[i])];
  return area;
}

namespace {

// The table admits the object before anything is allocated, and it is charged only after
// allocation succeeds, so a refused or failed create leaves its books unchanged. The object is not
// listed until drevText_Register links it.
TextObject* CreateIn(stdLiveTable& table, const TextLayout* layoutTemplate, const char* text) {
  if (!layoutTemplate || !g_text.pool) return nullptr;
  TextFont* font = g_text.emergencyFont ? g_text.emergencyFont : layoutTemplate->font;
  const int64_t area = drevText_GlyphArea(font, text);
  if (!table.Admit(&table == &g_sayTable ? "a say-line" : "a text object", 1, area)) return nullptr;
  auto* object = static_cast<TextObject*>(Memory_PoolAlloc(g_text.pool));
  if (!object) return nullptr;
  table.Added(1, area);
  object->next = object->prev = nullptr;
  object->sayLine = &table == &g_sayTable ? 1 : 0;
  object->glyphArea = area;
  object->notSaved = 0;
  CopyText(object->text, text);
  object->homeX = layoutTemplate->x;
  object->homeY = layoutTemplate->y;
  object->layout = *layoutTemplate;
  object->layout.font = font;
  // The object keeps its own copy of the clip, and its layout points at that copy, so options that
  // change the clip change only this object.
  object->layout.clip = &object->clip;
  if (layoutTemplate->clip) {
    object->clip = *layoutTemplate->clip;
  } else {
    // Without a template clip, the default is the screen band from x 240, 1440 wide, full height,
    // converted to game coordinates with the template's coords.
    object->clip = TextClip{240, 0, 1440, 1080};
    drevOverlay_ScreenToGameRect(&object->clip, layoutTemplate->coords);
  }
  object->layout.palette = g_text.palette;
  object->owner = nullptr;
  object->timeLeft = 0;
  object->state = 0;
  // Every object takes a new serial, even one that drevText_CreateSubtitle then clears.
  object->savedId = g_text.nextSerial++;
  object->firstLine = 0;
  object->lineCount = 999999;
  return object;
}

// Charges an object's table for the object with another text or font: true,
// and the books hold its new area, or false (with the table's log line) when
// the area would pass the budget.
bool Recharge(TextObject* object, TextFont* font, const char* text) {
  stdLiveTable& table = TableOf(object);
  const int64_t area = drevText_GlyphArea(font, text);
  // Only growth is checked against the budget; a text or font that costs the same or less is
  // always accepted.
  if (area > object->glyphArea && !table.Admit("a longer text", 0, area - object->glyphArea)) {
    return false;
  }
  table.Removed(0, object->glyphArea);
  table.Added(0, area);
  object->glyphArea = area;
  return true;
}

}  // namespace

TextObject* drevText_Create(const TextLayout* layoutTemplate, const char* text) {
  return CreateIn(g_textTable, layoutTemplate, text);
}

TextObject* drevText_CreateSubtitle(const TextLayout* layoutTemplate, const char* text) {
  // A subtitle is charged to the say-line table, but with its serial cleared it is never indexed,
  // found by handle, or saved.
  TextObject* object = CreateIn(g_sayTable, layoutTemplate, text);
  if (object) {
    object->savedId = 0;
    object->notSaved = 1;
  }
  return object;
}

TextObject* drevText_Register(TextObject* object, int timeLeft, uint32_t state) {
  if (!object) return nullptr;
  object->timeLeft = timeLeft;
  object->state = state;
  object->homeX = object->layout.x;
  // The stored home y is the pen y moved up by the font's baseline, which is where drawing is
  // measured from. The object is linked only if it is not already listed.
  object->homeY = MovedBy(object->layout.y, -Baseline(object->layout.font));
  object->layout.y = object->homeY;
  if (!IsListed(object)) LinkAtHead(object);
  return object;
}

void drevText_Destroy(TextObject* object) {
  if (!object) return;
  // The object is unlinked and its owner's reference cleared before it goes back to the pool, so
  // no list, map or actor is left pointing at freed memory.
  Unlink(object);
  ForgetOwner(object);
  SendInvalidation(object);
  TableOf(object).Removed(1, object->glyphArea);
  Memory_PoolFree(object);
}

bool drevText_SetText(TextObject* object, const char* text) {
  // When the table refuses the new area, the old text is kept and false is returned.
  if (!object || !Recharge(object, object->layout.font, text)) return false;
  CopyText(object->text, text);
  return true;
}

bool drevText_SetFont(TextObject* object, TextFont* font) {
  // A null font is charged as the built-in font, because drevText_GlyphArea falls back to it.
  if (!object || !Recharge(object, font, object->text)) return false;
  object->layout.font = font;
  return true;
}

TextObject* drevText_FindBySavedId(uint32_t low, uint32_t high) {
  // For example, high 1 and low 2 make the id 0x100000002.
  const int64_t id = static_cast<int64_t>(uint64_t{high} << 32 | low);
  const auto found = g_text.bySerial.find(id);
  return found != g_text.bySerial.end() ? found->second : nullptr;
}

TextObject* drevText_First(void) {
  return g_text.head;
}

int drevText_LayerOf(const TextObject* object) {
  const uint32_t flags = object->layout.flags;
  // When several layer bits are set, layer 4 wins, then 1, 2 and 3 in that order.
  if (flags & TEXT_LAYER_4) return 4;
  if (flags & TEXT_LAYER_1) return 1;
  if (flags & TEXT_LAYER_2) return 2;
  if (flags & TEXT_LAYER_3) return 3;
  return 0;
}

namespace {
// An actor's line said before the full-screen movie that plays began: it
// lives on (it ends as its sound or its time ends) but the movie's frames
// stay clean of it; the lines said while the movie plays are its subtitles.
bool SaidBeforeTheMovie(const TextObject* object) {
  // Only owned objects, the actors' say-lines, are held back. Subtitles have no owner and serial
  // 0, so they are always shown.
  return g_text.movieFirstSerial > 0 && object->owner && object->savedId < g_text.movieFirstSerial;
}
}  // namespace

void drevText_BeginFullscreenMovie(void) {
  // Objects created from now on get serials at or above this one and are shown over the movie.
  g_text.movieFirstSerial = g_text.nextSerial;
}

void drevText_EndFullscreenMovie(void) {
  g_text.movieFirstSerial = 0;
}

// Each call advances every listed object's fade and ages its time by the frame's milliseconds,
// whatever layer it is drawn on. Only objects of the given layer are drawn.
void drevText_DrawPass(int all, int layer) {
  if (g_text.suspended) return;
  // The overlay is unlocked at the end only if this call locked it.
  const bool locked = stdDisplay_LockBuffer(g_text.overlay) != 0;
  PointCanvasAt(g_text.overlay);
  const uint32_t step = drevTime_GetFrameMs();
  // A quit waiting ends the drawing (the frame is not shown); the objects
  // still age and expire.
  kvQuitLook quit(16);
  bool quitting = false;
  for (TextObject* object = g_text.head; object;) {
    // next is taken before the object can be destroyed, so the walk survives the object's removal.
    TextObject* next = object->next;
    uint32_t& flags = object->layout.flags;
    bool fadeDone = false;
    if (flags & TEXT_FADE_IN) {
      object->layout.alpha += kFadeStep;
      if (object->layout.alpha >= 1.0f) {
        object->layout.alpha = 1.0f;
        flags &= ~TEXT_FADE_IN;
      }
      SendInvalidation(object);
    } else if (flags & (TEXT_FADE_OUT | TEXT_FADE_OUT_DESTROY)) {
      object->layout.alpha -= kFadeStep;
      if (object->layout.alpha <= 0.0f) {
        object->layout.alpha = 0.0f;
        fadeDone = (flags & TEXT_FADE_OUT_DESTROY) != 0;
        flags &= ~(TEXT_FADE_OUT | TEXT_FADE_OUT_DESTROY);
      }
      SendInvalidation(object);
    }
    // An object is removed when its time is up and it is not persistent, or when a destroying fade
    // reaches zero. An object registered with no time and without the persistent state goes on its
    // first pass, undrawn.
    if ((object->timeLeft <= 0 && !(object->state & TEXT_PERSISTENT)) || fadeDone) {
      drevText_Destroy(object);
      object = next;
      continue;
    }
    // Once a quit is found pending, no later object in this pass is drawn, but all of them still
    // age.
    if (((object->state & TEXT_EVERY_PASS) || all) && !(object->state & TEXT_HIDDEN) &&
        drevText_LayerOf(object) == layer && !SaidBeforeTheMovie(object) && !quitting) {
      quitting = quit.Pending();
      if (!quitting) kv_RenderHooks_DrawTextObject(object, 1);
    }
    object->timeLeft = Age(object->timeLeft, step);
    object = next;
  }
  // The hooks are told the overlay's pixels changed, and the canvas is reset before the unlock so
  // it no longer points into the buffer.
  if (g_text.overlay && g_text.overlay->pixels)
    kv_RenderHooks_SurfaceChanged(g_text.overlay->pixels);
  ResetCanvas();
  if (locked) stdDisplay_UnlockBuffer(g_text.overlay);
}

void drevText_SuspendDrawing(void) {
  g_text.suspended = true;
}

void drevText_ResumeDrawing(void) {
  g_text.suspended = false;
}

int drevText_IsDrawingSuspended(void) {
  return g_text.suspended ? 1 : 0;
}

// This is the software path. The layout's colours become indices 0 to 3 into the shared palette
// for the draw, and their real values are put back afterwards. hiColor is left at 3, and x and y
// are left at the pen position.
int drevText_DrawTextObject(TextObject* object, int invalidate) {
  if (!object) return 0;
  TextLayout& layout = object->layout;
  const int baseline = Baseline(layout.font);
  const int width = TextFont_MeasureWidth(&layout, object->text);
  const int height = TextFont_MeasureHeight(&layout, object->text);
  int rect[4] = {object->homeX, object->homeY, width, height};
  // The invalidated rectangle of a centred text starts half its width to the left. For example,
  // home x 320 with width 100 gives 270.
  if (layout.flags & TEXTFONT_CENTRE) rect[0] = MovedBy(rect[0], -(width / 2));

  // The shared palette: foreground, background, effect and a highlight 75
  // brighter in each channel, through the display gamma.
  const uint32_t fg = layout.fgColor;
  // Each channel of the highlight is capped at 255. For example, red 160, green 192 and blue 0
  // give 235, 255 and 75.
  const uint32_t bright = std::min<uint32_t>((fg & 0xFF) + 75, 255) |
                          std::min<uint32_t>(((fg >> 8) & 0xFF) + 75, 255) << 8 |
                          std::min<uint32_t>(((fg >> 16) & 0xFF) + 75, 255) << 16;
  g_text.palette[0] = ToRgb565(fg);
  g_text.palette[1] = ToRgb565(layout.bgColor);
  g_text.palette[2] = ToRgb565(layout.fxColor);
  g_text.palette[3] = ToRgb565(bright);
  drevRender_ApplyGammaToPixels(g_text.palette, 4);

  const uint32_t bg = layout.bgColor, fx = layout.fxColor;
  layout.canvas = &g_text.canvas;
  layout.palette = g_text.palette;
  layout.fgColor = 0;
  layout.bgColor = 1;
  layout.fxColor = 2;
  layout.hiColor = 3;
  layout.x = object->homeX;
  layout.y = MovedBy(object->homeY, baseline);
  TextFont_DrawText(&layout, object->text);
  layout.x = object->homeX;
  layout.y = MovedBy(object->homeY, baseline);
  layout.fgColor = fg;
  layout.bgColor = bg;
  layout.fxColor = fx;
  if (invalidate) drevRender_InvalidateRect(rect, 0);
  return 1;
}

// Every output pointer may be null. A layout without a font is given the built-in one and loses
// its persistent state, so it expires when its time runs out.
int drevText_GetTextObjectDrawInfo(TextObject* object, const char** text, float* x, float* y,
                                   int* clip, void** owner, uint32_t* foreground,
                                   uint32_t* background, uint32_t* effect, void** fontData,
                                   float* justification, int* firstLine, int* lineCount,
                                   int* wrapWidth, float* verticalAnchor, float* alpha) {
  if (!object) return 0;
  TextLayout& layout = object->layout;
  if (!layout.font) {
    layout.font = g_text.builtIn;
    object->state &= ~TEXT_PERSISTENT;
  }
  // The pen y is moved up by the baseline before conversion. The clip's size is converted with the
  // mode for sizes rather than points.
  int32_t px = layout.x, py = MovedBy(layout.y, -Baseline(layout.font));
  drevOverlay_GameToScreen(&px, &py, layout.coords, 0);
  TextClip c = object->clip;
  drevOverlay_GameToScreen(&c.x, &c.y, layout.coords, 0);
  drevOverlay_GameToScreen(&c.width, &c.height, layout.coords, 1);
  float justify = 0.0f;
  // The wrap width is the room to the right edge for left-justified text, twice the smaller room
  // on either side for centred text, and the room to the left edge for right-justified text. For
  // example, clip x 0, width 1920 and pen x 600 centred give 2 * min(600, 1320) = 1200.
  int64_t wrap = int64_t{c.x} + c.width - px;
  if (layout.flags & TEXTFONT_CENTRE) {
    justify = 0.5f;
    wrap = 2 * std::min(int64_t{px} - c.x, int64_t{c.x} + c.width - px);
  } else if (layout.flags & TEXTFONT_RIGHT) {
    justify = 1.0f;
    wrap = int64_t{px} - c.x;
  }
  float anchor = 0.0f;
  if (layout.flags & TEXT_ANCHOR_BOTTOM) {
    anchor = 1.0f;
  } else if (layout.flags & TEXT_ANCHOR_MIDDLE) {
    anchor = 0.5f;
  }
  if (text) *text = object->text;
  if (x) *x = static_cast<float>(px);
  if (y) *y = static_cast<float>(py);
  if (clip) {
    clip[0] = c.x;
    clip[1] = c.y;
    clip[2] = c.width;
    clip[3] = c.height;
  }
  if (owner) *owner = object->owner;
  if (foreground) *foreground = layout.fgColor;
  if (background) *background = layout.bgColor;
  if (effect) *effect = layout.fxColor;
  if (fontData) {
    *fontData = nullptr;
    HostServices* hs = g_text.services ? g_text.services : std_pHS;
    if (layout.font && hs && hs->handleLock) {
      *fontData = hs->handleLock(layout.font);
      if (hs->handleUnlock) hs->handleUnlock(layout.font);
    }
  }
  if (justification) *justification = justify;
  if (firstLine) *firstLine = object->firstLine;
  if (lineCount) *lineCount = object->lineCount;
  // The 64-bit wrap width is clamped into int range before it is returned.
  if (wrapWidth) *wrapWidth = static_cast<int>(std::clamp<int64_t>(wrap, INT_MIN, INT_MAX));
  if (verticalAnchor) *verticalAnchor = anchor;
  if (alpha) *alpha = layout.alpha;
  return 1;
}

// The string is drawn at once through a temporary text object, which is destroyed right after.
// When the text table is full, nothing is drawn.
void drevText_DrawStringImmediate(const char* text, uint32_t colour, int x, int y, int centred,
                                  TextFont* font) {
  DisplayBuffer* buffer = drevText_GetImmediateBuffer();
  // The display buffer is borrowed: locked here when nobody holds it.
  const bool locked = buffer && !buffer->pixels && stdDisplay_LockBuffer(buffer);
  PointCanvasAt(buffer);
  TextLayout layout = g_text.templates[static_cast<int>(TextTemplate::TextObject)];
  // The clip covers the whole canvas. If the buffer could not be pointed at, that is the reset 640
  // by 480 canvas.
  TextClip clip{0, 0, g_text.canvas.width, g_text.canvas.height};
  layout.clip = &clip;
  layout.fgColor = colour;
  if (font) layout.font = font;
  layout.x = x;
  layout.y = y;
  // Centring replaces the template's flags outright.
  if (centred) layout.flags = TEXTFONT_CENTRE | TEXTFONT_WRAP;
  if (TextObject* object = drevText_Create(&layout, text)) {
    kv_RenderHooks_DrawTextObject(object, 0);
    drevText_Destroy(object);
  }
  ResetCanvas();
  if (locked) stdDisplay_UnlockBuffer(buffer);
}

// The say-line is made in the say-line table and owned by the actor, but it is not registered
// here. Its colour is the actor's talk colour, or white without one.
TextObject* drevText_MakeSayLineObject(Actor* actor, const char* text, int x, int y) {
  TextLayout layout = g_text.templates[static_cast<int>(TextTemplate::SayLine)];
  layout.fgColor = actor && actor->pExtra ? actor->pExtra->talkColor : 0xFFFFFF;
  layout.bgColor = 0;
  layout.fxColor = 0;
  layout.coords = 0;
  if (x == -1 && y == -1) {
    // Passing -1, -1 places the line at the canvas's bottom centre, 40 pixels up; on the reset 640
    // by 480 canvas that is 320, 440.
    x = g_text.canvas.width / 2;
    y = g_text.canvas.height - 40;
  }
  layout.x = x;
  layout.y = y;
  // The clip is the screen band from x 320, 1280 wide, converted to game coordinates.
  TextClip clip{320, 0, 1280, 1080};
  drevOverlay_ScreenToGameRect(&clip, 0);
  layout.clip = &clip;
  layout.flags |= 0x25;
  TextObject* object = CreateIn(g_sayTable, &layout, text);
  if (!object) return nullptr;
  object->owner = actor;
  // The speaking actor is marked so that frustum culling does not skip it.
  if (actor) actor->flags |= ACTOR_NO_FRUSTUM_CULL;
  return object;
}

void drevText_ReadSayLineOptions(lua_Object table, int* background, int* volume, int* pan, int* x,
                                 int* y) {
  if (!lua_istable(table)) return;
  const struct {
    TextKey key;
    int* value;
  } numbers[] = {{TextKey::X, x}, {TextKey::Y, y}, {TextKey::Volume, volume}, {TextKey::Pan, pan}};
  for (const auto& n : numbers) {
    const lua_Object value = drevText_GetOption(table, n.key);
    // A value is replaced only when its pointer is given and it already holds a non-zero value, so
    // a zero stays zero whatever the table says.
    if (n.value && *n.value != 0 && IsNumber(value))
      *n.value = TruncateNumber(lua_getnumber(value));
  }
  const lua_Object bg = drevText_GetOption(table, TextKey::Background);
  // Any non-nil background option sets the background out-value to 0.
  if (background && bg && !lua_isnil(bg)) *background = 0;
}

// The function returns the duration option, or -1 when the table has none. The options are applied
// in a fixed order: coords before x and y, and justification before layer and fade.
int drevText_ParseOptions(TextLayout* t, TextObject* object, lua_Object table) {
  int duration = -1;
  if (!t || !lua_istable(table)) return duration;
  const auto get = [&](TextKey key) { return drevText_GetOption(table, key); };
  const auto number = [&](TextKey key, int* out) {
    const lua_Object v = get(key);
    if (!IsNumber(v)) return false;
    *out = TruncateNumber(lua_getnumber(v));
    return true;
  };
  const auto colour = [&](TextKey key, uint32_t* out) {
    const lua_Object v = get(key);
    if (lua_isuserdata(v) && lua_tag(v) == kTagColor) {
      *out = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_getuserdata(v)));
    }
  };
  const auto present = [&](TextKey key) {
    const lua_Object v = get(key);
    return v != 0 && !lua_isnil(v);
  };
  int value = 0;
  if (number(TextKey::Coords, &value)) t->coords = value;
  if (number(TextKey::X, &value)) {
    t->x = value;
    if (object) object->homeX = value;
  }
  if (number(TextKey::Y, &value)) {
    t->y = value;
    if (object) object->homeY = value;
  }
  const lua_Object font = get(TextKey::Font);
  // The font option is ignored while an emergency font is set.
  if (lua_isuserdata(font) && lua_tag(font) == kTagFont && !g_text.emergencyFont) {
    auto* chosen = static_cast<TextFont*>(lua_getuserdata(font));
    // A listed object's font is charged to its table (kept when refused).
    if (object && t == &object->layout) {
      drevText_SetFont(object, chosen);
    } else {
      t->font = chosen;
    }
  }
  // Width, left clip and height are applied only when the layout has a clip record; for the
  // print-line template, that record is the module's shared printLineClip.
  if (t->clip) {
    if (number(TextKey::Width, &value)) t->clip->width = value;
    if (number(TextKey::LeftClip, &value)) t->clip->x = value;
    if (number(TextKey::Height, &value)) t->clip->height = value;
  }
  // A colour option that is not a colour handle leaves the colour as it was.
  colour(TextKey::FgColor, &t->fgColor);
  colour(TextKey::BgColor, &t->bgColor);
  colour(TextKey::FxColor, &t->fxColor);
  if (present(TextKey::Alpha)) t->alpha = lua_getnumber(get(TextKey::Alpha));
  // Each justification option replaces the whole flags word, erasing any layer or fade bits set
  // earlier; when several are given, rjustify wins over ljustify, and ljustify over center.
  if (present(TextKey::Center)) t->flags = TEXTFONT_CENTRE | TEXTFONT_WRAP;
  if (present(TextKey::LJustify)) t->flags = TEXTFONT_WRAP;
  if (present(TextKey::RJustify)) t->flags = TEXTFONT_RIGHT | TEXTFONT_WRAP;
  number(TextKey::Duration, &duration);
  if (number(TextKey::Layer, &value)) {
    constexpr uint32_t kLayerBits[5] = {0, TEXT_LAYER_1, TEXT_LAYER_2, TEXT_LAYER_3, TEXT_LAYER_4};
    // A layer from 1 to 4 adds its bit without clearing others, so drevText_LayerOf's precedence
    // decides between them. Any other number is ignored.
    if (value >= 1 && value <= 4) t->flags |= kLayerBits[value];
  }
  if (number(TextKey::Fade, &value)) {
    // Any fade number clears the running fade. Then 1 fades in from alpha 0, 2 fades out, 3 fades
    // out and destroys, and other values leave no fade.
    t->flags &= ~(TEXT_FADE_IN | TEXT_FADE_OUT | TEXT_FADE_OUT_DESTROY);
    if (value == 1) {
      t->flags |= TEXT_FADE_IN;
      t->alpha = 0.0f;
    } else if (value == 2) {
      t->flags |= TEXT_FADE_OUT;
    } else if (value == 3) {
      t->flags |= TEXT_FADE_OUT_DESTROY;
    }
  }
  if (number(TextKey::Highlight, &value)) t->hiIndex = value;
  return duration;
}

const char* drevText_TranslateText(const char* text, char* idBuffer) {
  if (idBuffer) idBuffer[0] = 0;
  if (!text) text = "";
  const char* translated = Polyglot_Translate(text);
  if (!translated) translated = text;
  // A text of the form "/id/rest" carries an id between its first two slashes. For example,
  // "/greet/Hello" gives the id "greet", and mode 1 shows "Hello".
  const char* second = text[0] == '/' ? std::strchr(text + 1, '/') : nullptr;
  if (idBuffer && second) {
    const size_t n = std::min<size_t>(static_cast<size_t>(second - text - 1), kIdSize - 1);
    std::memcpy(idBuffer, text + 1, n);
    idBuffer[n] = 0;
  }
  switch (g_text.translationMode) {
    case 1:
      // In mode 1, a text without a second slash is shown whole.
      return second ? second + 1 : text;
    case 2:
      return text;
    default:
      // Mode 0 shows the translation, or the text itself when Polyglot has none.
      return translated;
  }
}

// ---- Module state ------------------------------------------------------------------

TextLayout* drevText_GetTemplate(TextTemplate which) {
  return &g_text.templates[static_cast<int>(which)];
}

lua_Object drevText_GetOption(lua_Object table, TextKey key) {
  // A non-table gives 0, which the option readers treat as absent.
  if (!lua_istable(table)) return 0;
  lua_pushobject(table);
  const int ref = g_text.keyRefs[static_cast<int>(key)];
  if (ref > 0) {
    lua_pushobject(lua_getref(ref));
  } else {
    // Before startup makes the references, the key string is pushed afresh.
    lua_pushstring(kKeyNames[static_cast<int>(key)]);
  }
  return lua_gettable();
}

int drevText_GetTranslationMode(void) {
  return g_text.translationMode;
}

void drevText_SetTranslationMode(int mode) {
  // Out-of-range modes are clamped, so 5 becomes 2 and -1 becomes 0.
  g_text.translationMode = std::clamp(mode, 0, 2);
}

void drevText_SetEmergencyFont(TextFont* font) {
  // The module takes ownership of the new font and frees the one it held; passing null ends
  // emergency mode.
  TextFont_Free(g_text.emergencyFont);
  g_text.emergencyFont = font;
}

const uint16_t* drevText_GetSharedPalette(void) {
  return g_text.palette;
}

TextCanvas* drevText_GetCanvas(void) {
  return &g_text.canvas;
}

void drevText_ResetCanvas(void) {
  g_text.canvas = TextCanvas{nullptr, 640, 480, 2, 16, 1280};
}

int drevText_PointCanvasAt(DisplayBuffer* buffer) {
  // The canvas is reset first, so a refused buffer leaves a canvas with no pixels. Only a 16-bit
  // buffer whose pixels are mapped, that is locked, is accepted.
  drevText_ResetCanvas();
  if (!buffer || !buffer->pixels || buffer->format.format.bitsPerPixel != 16) return 0;
  g_text.canvas.pixels = buffer->pixels;
  g_text.canvas.width = buffer->format.width;
  g_text.canvas.height = buffer->format.height;
  g_text.canvas.bytesPerRow = buffer->format.bytesPerRow;
  return 1;
}

DisplayBuffer* drevText_GetImmediateBuffer(void) {
  return &stdDisplay_backBuffer;
}

DisplayBuffer* drevText_GetOverlayBuffer(void) {
  return g_text.overlay;
}

int drevText_LockOverlayBuffer(void) {
  return stdDisplay_LockBuffer(g_text.overlay);
}

int drevText_UnlockOverlayBuffer(void) {
  return stdDisplay_UnlockBuffer(g_text.overlay);
}

TextObject* drevText_FromHandle(lua_Object value) {
  if (!lua_isuserdata(value) || lua_tag(value) != kTagText) return nullptr;
  // The userdata holds the serial, which is looked up in the map, so a handle to a destroyed
  // object finds nothing.
  const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(lua_getuserdata(value)));
  if (serial == 0) return nullptr;
  return drevText_FindBySavedId(static_cast<uint32_t>(serial), static_cast<uint32_t>(serial >> 32));
}

void drevText_PushHandle(const TextObject* object) {
  // A subtitle's handle carries serial 0, which drevText_FromHandle rejects.
  lua_pushusertag(reinterpret_cast<void*>(static_cast<uintptr_t>(object->savedId)), kTagText);
}

// ---- Save and restore ----------------------------------------------------------------

namespace {

// Font identity: the resource's saved id; 0 names the built-in font.
uint64_t FontIdentity(TextFont* font) {
  // A null font and the built-in font both save as 0 and restore as the built-in font.
  if (!font || font == g_text.builtIn) return 0;
  return Res_SavedIdOf(font);
}

TextFont* FontFromIdentity(uint64_t identity) {
  if (identity == 0) return g_text.builtIn;
  return static_cast<TextFont*>(
      Res_FindBySavedId(static_cast<uint32_t>(identity), static_cast<uint32_t>(identity >> 32)));
}

template <typename T>
bool Transfer(SaveTransferFn io, T* value) {
  // The transfer function returns 0 on success, so Transfer is true when the whole value moved.
  return io(value, sizeof *value) == 0;
}

}  // namespace

// The "TEXS" block holds the count, then for each object its text as TEXT_MAX bytes, the canvas
// and clip presence flags, the font identity, 19 words, the owner index, the state and the serial,
// then the three template font identities. drevText_Restore reads the same order. It returns 1 on
// the first failed write.
int drevText_Save(SaveTransferFn write) {
  if (!write) return 1;
  // Objects shown for something that a save does not keep (the
  // commentary's subtitles) are left out: no owner would take them back.
  uint32_t count = 0;
  // The count skips objects that are not saved, so it matches the objects the loop below writes.
  for (TextObject* o = g_text.head; o; o = o->next) count += o->notSaved ? 0 : 1;
  if (!Transfer(write, &count)) return 1;
  for (TextObject* o = g_text.head; o; o = o->next) {
    if (o->notSaved) continue;
    const TextLayout& l = o->layout;
    uint64_t canvas = l.canvas ? 1 : 0, clip = l.clip ? 1 : 0, font = FontIdentity(l.font);
    int32_t words[19] = {l.x,
                         l.y,
                         static_cast<int32_t>(l.fgColor),
                         static_cast<int32_t>(l.bgColor),
                         static_cast<int32_t>(l.fxColor),
                         static_cast<int32_t>(l.xScale),
                         static_cast<int32_t>(l.yScale),
                         static_cast<int32_t>(l.flags),
                         static_cast<int32_t>(l.hiColor),
                         l.hiIndex,
                         l.coords,
                         0,
                         o->homeX,
                         o->homeY,
                         o->clip.x,
                         o->clip.y,
                         o->clip.width,
                         o->clip.height,
                         o->timeLeft};
    // Word 11 carries the alpha float's bits unchanged.
    std::memcpy(&words[11], &l.alpha, 4);
    // An object without an owner saves owner index -1.
    int32_t owner = o->owner ? drevActor_ToIndex(o->owner) : -1;
    uint32_t state = o->state;
    int64_t savedId = o->savedId;
    if (write(o->text, TEXT_MAX) != 0 || !Transfer(write, &canvas) || !Transfer(write, &clip) ||
        !Transfer(write, &font) || write(words, sizeof words) != 0 || !Transfer(write, &owner) ||
        !Transfer(write, &state) || !Transfer(write, &savedId)) {
      return 1;
    }
  }
  for (const TextLayout& t : g_text.templates) {
    uint64_t font = FontIdentity(t.font);
    if (!Transfer(write, &font)) return 1;
  }
  return 0;
}

namespace {

// One object of a "TEXS" block as read, before anything is built.
struct SavedObject {
  char text[TEXT_MAX];
  uint64_t canvas = 0, clip = 0, font = 0;
  int32_t words[19] = {};
  int32_t owner = -1;
  uint32_t state = 0;
  int64_t savedId = 0;
};

bool ReadObject(SaveTransferFn read, SavedObject* o) {
  const bool ok = read(o->text, TEXT_MAX) == 0 && Transfer(read, &o->canvas) &&
                  Transfer(read, &o->clip) && Transfer(read, &o->font) &&
                  read(o->words, sizeof o->words) == 0 && Transfer(read, &o->owner) &&
                  Transfer(read, &o->state) && Transfer(read, &o->savedId);
  // The text is terminated even when the save's bytes are not.
  o->text[TEXT_MAX - 1] = 0;
  return ok;
}

// Whether a table takes what a save holds for it; a line names the block and
// the bound when it does not.
bool SaveFits(const stdLiveTable& table, int64_t count, int64_t area) {
  // SaveFits checks the whole count and area against the table before any object is built; the log
  // line names whichever limit is passed.
  if (table.Fits(count, area)) return true;
  const stdLiveTable::Declaration& d = table.Declared();
  if (count > d.bound) {
    kv_Log_Printf(
        "[Text] - restore refused: the save holds more than this build allows: its \"TEXS\" "
        "block holds %lld %s, past the bound of %lld",
        static_cast<long long>(count), d.name, static_cast<long long>(d.bound));
  } else {
    kv_Log_Printf(
        "[Text] - restore refused: the save holds more than this build allows: its \"TEXS\" "
        "block holds %s of %lld %s, past the budget of %lld",
        d.name, static_cast<long long>(area), d.drawUnit, static_cast<long long>(d.drawBound));
  }
  return false;
}

// Build makes a live object from a read record: it points the layout's canvas and clip back at the
// module's canvas and the object's own clip, and charges the table.
void Build(TextObject* o, const SavedObject& saved, int64_t area) {
  std::memcpy(o->text, saved.text, TEXT_MAX);
  const int32_t* words = saved.words;
  TextLayout& l = o->layout;
  l.canvas = saved.canvas ? &g_text.canvas : nullptr;
  l.clip = saved.clip ? &o->clip : nullptr;
  l.font = FontFromIdentity(saved.font);
  l.x = words[0];
  l.y = words[1];
  l.fgColor = static_cast<uint32_t>(words[2]);
  l.bgColor = static_cast<uint32_t>(words[3]);
  l.fxColor = static_cast<uint32_t>(words[4]);
  l.xScale = static_cast<uint32_t>(words[5]);
  l.yScale = static_cast<uint32_t>(words[6]);
  l.flags = static_cast<uint32_t>(words[7]);
  l.hiColor = static_cast<uint32_t>(words[8]);
  l.hiIndex = words[9];
  l.coords = words[10];
  std::memcpy(&l.alpha, &words[11], 4);
  // A saved alpha that is NaN or infinite becomes 1.
  if (!std::isfinite(l.alpha)) l.alpha = 1.0f;
  l.palette = g_text.palette;
  o->homeX = words[12];
  o->homeY = words[13];
  o->clip = TextClip{words[14], words[15], words[16], words[17]};
  o->timeLeft = words[18];
  o->owner = drevActor_FromIndex(saved.owner);
  o->state = saved.state;
  o->savedId = saved.savedId;
  o->firstLine = 0;
  o->lineCount = 999999;
  o->notSaved = 0;
  // The table is chosen from the saved TEXT_SAYLINE state bit.
  o->sayLine = saved.state & TEXT_SAYLINE ? 1 : 0;
  o->glyphArea = area;
  o->next = o->prev = nullptr;
  TableOf(o).Added(1, area);
  // The serial counter is raised past every restored serial, so later objects never reuse one. The
  // INT64_MAX check keeps the increment from overflowing.
  if (o->savedId < INT64_MAX) g_text.nextSerial = std::max(g_text.nextSerial, o->savedId + 1);
  // Each object is linked at the head, so the restored list runs in the reverse of the saved
  // order.
  LinkAtHead(o);
}

}  // namespace

// The block is read whole and weighed against both tables before anything of
// it is built: a block that is cut short, or that the tables do not take,
// leaves the objects as they were.
int drevText_Restore(SaveTransferFn read) {
  uint32_t count = 0;
  if (!read || !Transfer(read, &count)) return 1;
  // The count is bounded before any vector is sized, so a damaged count cannot demand a huge
  // allocation.
  if (count > static_cast<uint32_t>(TEXT_OBJECTS_MAX + SAYLINES_MOST)) {
    kv_Log_Printf(
        "[Text] - restore refused: the save holds more than this build allows: its \"TEXS\" "
        "block holds %u text objects and say-lines, past the bound of %d (%d text objects, %d "
        "say-lines)",
        count, TEXT_OBJECTS_MAX + SAYLINES_MOST, TEXT_OBJECTS_MAX, SAYLINES_MOST);
    return 1;
  }
  std::vector<SavedObject> saved(count);
  std::vector<int64_t> areas(count);
  int64_t counts[2] = {}, total[2] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadObject(read, &saved[i])) return 1;
    const int which = saved[i].state & TEXT_SAYLINE ? 1 : 0;
    // Areas are weighed with the saved font, resolved now, so a font that is no longer found is
    // weighed as the built-in font.
    areas[i] = drevText_GlyphArea(FontFromIdentity(saved[i].font), saved[i].text);
    ++counts[which];
    total[which] += areas[i];
  }
  uint64_t fonts[3] = {};
  for (uint64_t& font : fonts) {
    if (!Transfer(read, &font)) return 1;
  }
  if (!SaveFits(g_textTable, counts[0], total[0]) || !SaveFits(g_sayTable, counts[1], total[1])) {
    return 1;
  }
  // Only after every read and check succeeds are the current objects destroyed and the tables
  // cleared.
  DestroyAll();
  g_textTable.Reset();
  g_sayTable.Reset();
  for (uint32_t i = 0; i < count; ++i) {
    auto* o = static_cast<TextObject*>(g_text.pool ? Memory_PoolAlloc(g_text.pool) : nullptr);
    if (!o) {
      // If allocation fails partway, every object built so far is destroyed, leaving the list
      // empty rather than half restored.
      DestroyAll();
      return 1;
    }
    Build(o, saved[i], areas[i]);
  }
  for (int i = 0; i < 3; ++i) {
    TextFont* font = FontFromIdentity(fonts[i]);
    // A template font that is not found falls back to the built-in font.
    g_text.templates[i].font = font ? font : g_text.builtIn;
  }
  return 0;
}
