// 2D primitives: the queue, its draw pass, its save block and its script
// functions.
#include "presentation/drevPrimitive.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ScriptHandles.h"
#include "platform/kv_Log.h"
#include "platform/kv_QuitLook.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/GRAPH.h"
#include "presentation/drevRender.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCore.h"
#include "std/std.h"
#include "std/stdDisplay.h"
#include "std/stdLiveTable.h"

namespace {

// The costliest primitives a script can make: rectangles over the whole
// screen, half transparent, filled while the fill budget takes them (two
// screens), outlined after that (four lines each).
static_assert(PRIMITIVE_FILL_MOST == int64_t{2} * 640 * 480, "the fill script fills two screens");
// A format string with one %d for the loop's bound; the loop ends early once DrawRectangle returns
// nil, which is what a refusal returns.
constexpr char kFillScript[] =
    "table_filled = 0\n"
    "while table_filled < %d and DrawRectangle(0, 0, 639, 479,\n"
    "                                {filled = table_filled < 2, alpha = 0.5}) do\n"
    "  table_filled = table_filled + 1\n"
    "end\n";

// The table is bounded at PRIMITIVES_MOST records and PRIMITIVE_FILL_MOST filled pixels; the
// Admit, Added, Removed and RestoreFits calls below keep its books against both.
constexpr stdLiveTable::Declaration kDeclaration = {
    "primitives",
    "Primitive",
    PRIMITIVES_MOST,
    "a line, four lines for an outlined rectangle, or a filled rectangle",
    "screen pixels filled",
    PRIMITIVE_FILL_MOST,
    kFillScript};
// One record is one item in these books, charged its FilledArea; an outlined rectangle is a single
// record, though it draws four lines.
stdLiveTable g_table(kDeclaration);

// The queue is doubly linked through next and prev in creation order, which is also draw order;
// the records of one id are chained again through nextOfId and prevOfId, with the chain's two ends
// kept in the ids map.
struct PrimitiveState {
  HostServices* services = nullptr;
  Primitive* first = nullptr;
  Primitive* last = nullptr;
  int count = 0;  // records in the queue
  // Ids start at 1 because 0 is what a refused creation returns, and PushId turns 0 into nil.
  int nextId = 1;
  int initialized = 0;
  int started = 0;
  int suspended = 0;
  // Each id's first and last record in the queue.
  std::unordered_map<int, std::pair<Primitive*, Primitive*>> ids;
};
PrimitiveState g_prim;

constexpr uint32_t kSolid = 0xffffffffu;

HostServices* Services() {
  // Falls back to std_pHS before Initialize has given services or after Uninitialize has cleared
  // them.
  return g_prim.services ? g_prim.services : std_pHS;
}

int CreationLayer(int layer) {
  // Layers are bits tested against the draw mask; any value other than 1, 2, 4 or 8 becomes 2, so
  // 3 gives 2.
  return layer == 1 || layer == 2 || layer == 4 || layer == 8 ? layer : 2;
}

// The COLR value in the display's 16-bit format.
int DisplayColour(uint32_t packed) {
  static const ColorFormat k565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  // The fixed format is used only while no display raster exists.
  const ColorFormat& f =
      drevRender_pDisplayRaster ? drevRender_pDisplayRaster->format.format : k565;
  // Red is the low byte, green the next, blue the third; the top byte is not used.
  const int r = packed & 0xff, g = (packed >> 8) & 0xff, b = (packed >> 16) & 0xff;
  // Each channel drops its loss bits and then shifts into place, and the result is cut to 16 bits.
  return ((r >> f.redLoss) << f.redShift | (g >> f.greenLoss) << f.greenShift |
          (b >> f.blueLoss) << f.blueShift) &
         0xffff;
}

// Marks the screen rectangle a primitive covers dirty, without the z-restore
// flag. Worked out in 64 bits and cut to the screen.
void MarkDirty(const Primitive* p) {
  const int64_t left = std::max<int64_t>(std::min(p->x0, p->x1), 0);
  const int64_t top = std::max<int64_t>(std::min(p->y0, p->y1), 0);
  // The corners are inclusive, hence the +1; the work is in 64 bits so that a corner at INT32_MAX
  // does not overflow. For example, x0 = 700 and x1 = 650 give left 650 and right 640, so nothing
  // is marked.
  const int64_t right = std::min<int64_t>(int64_t{std::max(p->x0, p->x1)} + 1, 640);
  const int64_t bottom = std::min<int64_t>(int64_t{std::max(p->y0, p->y1)} + 1, 480);
  if (right <= left || bottom <= top) return;
  // The rectangle is passed as left, top, width and height.
  const int rect[4] = {static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(right - left), static_cast<int>(bottom - top)};
  drevRender_InvalidateRect(rect, 0);
}

// The screen pixels a filled rectangle covers (what the draw pass fills);
// 0 for every other primitive.
int64_t FilledArea(int kind, int filled, int x0, int y0, int x1, int y1) {
  // Only filled rectangles count, with inclusive corners cut to 0..639 and 0..479: (-10,-10) to
  // (9,9) gives 10 x 10 = 100, and (0,0) to (639,479) gives 307200.
  if (kind != kPrimitiveRect || !filled) return 0;
  const int64_t left = std::max(std::min(x0, x1), 0), right = std::min(std::max(x0, x1), 639);
  const int64_t top = std::max(std::min(y0, y1), 0), bottom = std::min(std::max(y0, y1), 479);
  return right < left || bottom < top ? 0 : (right - left + 1) * (bottom - top + 1);
}

int64_t FilledArea(const Primitive* p) {
  return FilledArea(p->kind, p->filled, p->x0, p->y0, p->x1, p->y1);
}

// A new record at the end of the queue and of its id's records, its
// coordinates to be set; Tracked takes it into the books once they are.
Primitive* Append(int kind, int id, int layer) {
  // On a failed allocation nothing is linked and the caller sees null.
  auto* p = static_cast<Primitive*>(Services()->memAlloc(sizeof(Primitive), __FILE__, __LINE__));
  if (!p) return nullptr;
  *p = Primitive{};
  p->kind = kind;
  p->id = id;
  p->layer = layer;
  // Zero-initialised first, so links are null, filled is 0 and alpha is 0 until the caller sets
  // them; the pattern starts solid.
  p->pattern = kSolid;
  p->prev = g_prim.last;
  if (g_prim.last)
    g_prim.last->next = p;
  else
    g_prim.first = p;
  g_prim.last = p;
  // The first record of an id becomes both ends of its chain; a later one links after the id's
  // current last, so the chain keeps queue order.
  auto [ends, first] = g_prim.ids.try_emplace(id, p, p);
  if (!first) {
    p->prevOfId = ends->second.second;
    ends->second.second->nextOfId = p;
    ends->second.second = p;
  }
  ++g_prim.count;
  return p;
}

void Tracked(const Primitive* p) {
  // Charged only once the coordinates are set, because FilledArea reads them; Append alone charges
  // nothing.
  g_table.Added(1, FilledArea(p));
}

void Remove(Primitive* p) {
  // Marked while its coordinates are still valid, so the pixels it covered are redrawn.
  MarkDirty(p);
  // The current area is debited; changes made through ChangePrimitive were booked with Added, so
  // this debit matches what is on the books.
  g_table.Removed(1, FilledArea(p));
  if (p->prev)
    p->prev->next = p->next;
  else
    g_prim.first = p->next;
  if (p->next)
    p->next->prev = p->prev;
  else
    g_prim.last = p->prev;
  // A record in the middle of its id's chain is spliced out, and the chain's ends stay as they
  // were.
  if (p->prevOfId && p->nextOfId) {
    p->prevOfId->nextOfId = p->nextOfId;
    p->nextOfId->prevOfId = p->prevOfId;
  } else if (auto ends = g_prim.ids.find(p->id); ends != g_prim.ids.end()) {
    // The id's only record: the entry goes, and FirstOf returns null for that id.
    if (!p->prevOfId && !p->nextOfId) {
      g_prim.ids.erase(ends);
    } else if (!p->prevOfId) {
      ends->second.first = p->nextOfId;
      p->nextOfId->prevOfId = nullptr;
    } else {
      // The last of several: its predecessor becomes the chain's last.
      ends->second.second = p->prevOfId;
      p->prevOfId->nextOfId = nullptr;
    }
  }
  --g_prim.count;
  // Freed through the same services Append allocated from.
  Services()->memFree(p);
}

// The id's first record in the queue, or null.
Primitive* FirstOf(int id) {
  const auto ends = g_prim.ids.find(id);
  return ends != g_prim.ids.end() ? ends->second.first : nullptr;
}

void RemoveAll() {
  while (g_prim.first) Remove(g_prim.first);
}

int TakeId() {
  const int id = g_prim.nextId;
  // The unsigned addition wraps from INT32_MAX to INT32_MIN without a signed overflow.
  g_prim.nextId = static_cast<int>(static_cast<uint32_t>(id) + 1u);
  return id;
}

void SetColour(Primitive* p, uint32_t packed, int hasColour) {
  // Without a colour, both the packed and the display values are 0.
  p->packedColour = hasColour ? packed : 0;
  p->colour = hasColour ? DisplayColour(packed) : 0;
}

// A line clipped to the screen, then through the clipping line hook.
void DrawClippedLine(qxCanvas* canvas, int x0, int y0, int x1, int y1, const Primitive* p) {
  const GraphRect screen{0, 0, 640, 480};
  // A line wholly off the screen is dropped.
  if (!Graph_ClipLine(&screen, &x0, &y0, &x1, &y1)) return;
  kv_RenderHooks_DrawLine(0, canvas, x0, y0, x1, y1, p->colour, static_cast<int>(p->pattern));
}

void DrawOne(qxCanvas* canvas, const Primitive* p) {
  // Lines and polygon edges both take this path.
  if (p->kind != kPrimitiveRect) {
    DrawClippedLine(canvas, p->x0, p->y0, p->x1, p->y1, p);
    return;
  }
  if (!p->filled) {
    // The outline's four sides in the order of the 3D library's rectangle.
    DrawClippedLine(canvas, p->x0, p->y0, p->x1, p->y0, p);
    DrawClippedLine(canvas, p->x1, p->y0, p->x1, p->y1, p);
    DrawClippedLine(canvas, p->x0, p->y0, p->x0, p->y1, p);
    DrawClippedLine(canvas, p->x0, p->y1, p->x1, p->y1, p);
    return;
  }
  // Axis-aligned: cutting the corners to the screen is the clip.
  const int left = std::min(p->x0, p->x1), right = std::max(p->x0, p->x1);
  const int top = std::min(p->y0, p->y1), bottom = std::max(p->y0, p->y1);
  // A rectangle wholly off the screen is skipped; otherwise its corners are clamped, so (-20,10)
  // to (700,50) fills (0,10) to (639,50) using the packed colour and alpha.
  if (right < 0 || left > 639 || bottom < 0 || top > 479) return;
  kv_RenderHooks_FillRect(canvas, std::max(left, 0), std::max(top, 0), std::min(right, 639),
                          std::min(bottom, 479), static_cast<int>(p->packedColour),
                          static_cast<int>(p->pattern), p->alpha);
}

}  // namespace

// ---- Module -------------------------------------------------------------------------

int drevPrimitive_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  g_prim.services = services;
  if (descriptor) {
    // Zeroed first, so any hook not set below is null.
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->initialize = drevPrimitive_Initialize;
    descriptor->uninitialize = drevPrimitive_Uninitialize;
    descriptor->startup = drevPrimitive_Startup;
    descriptor->shutdown = drevPrimitive_Shutdown;
    descriptor->save = drevPrimitive_Save;
    descriptor->restore = drevPrimitive_Restore;
  }
  g_prim.initialized = 1;
  return 0;
}

void drevPrimitive_Uninitialize(void) {
  g_prim.services = nullptr;
  g_prim.initialized = 0;
}

int drevPrimitive_Startup(void) {
  // A second startup returns 1 and does not register the functions again.
  if (g_prim.started) return 1;
  // A new game: the queue is empty (the shutdown emptied it) and its next
  // refusal is logged again.
  g_table.Reset();
  int count = 0;
  const lua_Reg* table = drevPrimitive_GetScriptFunctions(&count);
  lua_openlib(table, count);
  g_prim.started = 1;
  return 0;
}

void drevPrimitive_Shutdown(void) {
  // Empties the queue but keeps nextId; only Purge restarts the ids.
  RemoveAll();
  g_prim.started = 0;
}

// ---- Queue ----------------------------------------------------------------------------

stdLiveTable& drevPrimitive_Table(void) {
  return g_table;
}

Primitive* drevPrimitive_GetFirst(void) {
  return g_prim.first;
}

int drevPrimitive_GetNextId(void) {
  return g_prim.nextId;
}

int drevPrimitive_AddLine(int x0, int y0, int x1, int y1, uint32_t packedColour, int hasColour,
                          int layer) {
  // A refusal returns 0; a line fills no pixels, so Tracked charges it only as one record.
  if (!g_table.Admit("a new line")) return 0;
  const int id = TakeId();
  Primitive* p = Append(kPrimitiveLine, id, CreationLayer(layer));
  if (!p) return id;
  p->x0 = x0, p->y0 = y0, p->x1 = x1, p->y1 = y1;
  SetColour(p, packedColour, hasColour);
  Tracked(p);
  return id;
}

int drevPrimitive_AddRect(int x0, int y0, int x1, int y1, uint32_t packedColour, int hasColour,
                          int filled, float alpha, int layer) {
  // The clipped filled area is checked before an id is taken; an outline checks 0 pixels.
  if (!g_table.Admit("a new rectangle", 1, FilledArea(kPrimitiveRect, filled, x0, y0, x1, y1)))
    return 0;
  const int id = TakeId();
  Primitive* p = Append(kPrimitiveRect, id, CreationLayer(layer));
  if (!p) return id;
  p->x0 = x0, p->y0 = y0, p->x1 = x1, p->y1 = y1;
  SetColour(p, packedColour, hasColour);
  p->filled = filled ? 1 : 0;
  // DrawOne uses alpha only for filled rectangles.
  p->alpha = alpha;
  Tracked(p);
  return id;
}

int drevPrimitive_AddPolygon(const int* points, int count, uint32_t packedColour, int hasColour,
                             int layer) {
  // n points make n - 1 edges under one id, not closed back to the first point: 4 points give 3
  // edges, and 1 point gives none but still takes an id.
  if (!g_table.Admit("a new polygon", std::max(count - 1, 0))) return 0;
  const int id = TakeId();
  for (int j = 0; j + 1 < count; ++j) {
    Primitive* p = Append(kPrimitiveEdge, id, CreationLayer(layer));
    // A failed allocation stops the loop, and the edges already made stay in the queue.
    if (!p) break;
    p->x0 = points[2 * j], p->y0 = points[2 * j + 1];
    p->x1 = points[2 * j + 2], p->y1 = points[2 * j + 3];
    SetColour(p, packedColour, hasColour);
    Tracked(p);
  }
  return id;
}

void drevPrimitive_Kill(int id) {
  for (Primitive* p = FirstOf(id); p;) {
    // The next record is taken before Remove frees this one.
    Primitive* next = p->nextOfId;
    Remove(p);
    p = next;
  }
}

void drevPrimitive_Purge(void) {
  RemoveAll();
  // Unlike Shutdown, this also restarts the ids at 1.
  g_prim.nextId = 1;
}

// A record draws when its layer shares a bit with the mask: mask 3 draws layers 1 and 2. The
// result is always 0.
int drevPrimitive_DrawPass(int mask) {
  if (g_prim.suspended) return 0;
  qxCanvas* canvas = qxCore_pCurrentCamera ? qxCore_pCurrentCamera->canvas : nullptr;
  // Without a current camera and its canvas, nothing is drawn.
  if (!canvas) return 0;
  // A quit waiting ends the pass: the frame is not shown.
  kvQuitLook quit(64);
  // Queue order is draw order, so later records draw over earlier ones.
  for (const Primitive* p = g_prim.first; p && !quit.Pending(); p = p->next)
    if (p->layer & mask) DrawOne(canvas, p);
  return 0;
}

void drevPrimitive_Suspend(void) {
  for (const Primitive* p = g_prim.first; p; p = p->next)
    if (p->layer & 3) MarkDirty(p);
  g_prim.suspended = 1;
}

void drevPrimitive_Resume(void) {
  // Only clears the flag; the next draw pass draws the queue again.
  g_prim.suspended = 0;
}

// ---- Save block -------------------------------------------------------------------

namespace {

// The twelve words of one record, in file order.
struct PrimitiveRecord {
  int32_t kind, id, layer, x0, y0, x1, y1;
  uint32_t colour, packedColour;
  float alpha;
  uint32_t pattern;
  int32_t filled;
};
// Twelve four-byte words per record.
static_assert(sizeof(PrimitiveRecord) == 48);

}  // namespace

int drevPrimitive_Save(SaveTransferFn write) {
  uint32_t count = 0;
  // The queue is walked for the count rather than read from g_prim.count.
  for (const Primitive* p = g_prim.first; p; p = p->next) ++count;
  // Any non-zero result from write fails the whole save with 1.
  if (write(&count, 4) != 0) return 1;
  for (const Primitive* p = g_prim.first; p; p = p->next) {
    PrimitiveRecord r{
        p->kind,         p->id,    p->layer,   p->x0,
        p->y0,           p->x1,    p->y1,      static_cast<uint32_t>(p->colour) & 0xffff,
        p->packedColour, p->alpha, p->pattern, p->filled};
    // Word by word through copies: the float is not read as an integer.
    int32_t words[12];
    std::memcpy(words, &r, sizeof words);
    for (int32_t& w : words) {
      if (write(&w, 4) != 0) return 1;
    }
  }
  return 0;
}

int drevPrimitive_Restore(SaveTransferFn read) {
  // The queue is emptied first, so a failed restore leaves it empty.
  RemoveAll();
  // A load: the books start empty and the next refusal is logged again.
  g_table.Reset();
  uint32_t count = 0;
  if (read(&count, 4) != 0) return 1;
  // The raw count is checked before anything is reserved, so an oversized count is refused without
  // a large allocation.
  if (!g_table.RestoreFits("PRMS", count)) return 1;
  // Every record is read and the whole checked before the queue is built.
  std::vector<PrimitiveRecord> records;
  records.reserve(count);
  int64_t filled = 0;
  for (uint32_t n = 0; n < count; ++n) {
    int32_t words[12];
    for (int32_t& w : words) {
      if (read(&w, 4) != 0) return 1;
    }
    // Copied, not aliased: an optimised build lost the alpha read through
    // integer words.
    PrimitiveRecord r;
    std::memcpy(&r, words, sizeof r);
    // Records of a kind this engine does not draw are dropped.
    if (r.kind != kPrimitiveLine && r.kind != kPrimitiveRect && r.kind != kPrimitiveEdge) continue;
    filled += FilledArea(r.kind, r.filled, r.x0, r.y0, r.x1, r.y1);
    records.push_back(r);
  }
  // The second check uses the kept records and their total filled area.
  if (!g_table.RestoreFits("PRMS", static_cast<int64_t>(records.size()), filled)) return 1;
  for (const PrimitiveRecord& r : records) {
    // Layers are normalised as at creation, and the saved ids are kept so that Kill and
    // ChangePrimitive still find them.
    Primitive* p = Append(r.kind, r.id, CreationLayer(r.layer));
    if (!p) {
      // A failed allocation empties the queue, and its books, rather than leaving part of it.
      RemoveAll();
      return 1;
    }
    p->x0 = r.x0, p->y0 = r.y0, p->x1 = r.x1, p->y1 = r.y1;
    p->colour = static_cast<int>(r.colour & 0xffff);
    p->packedColour = r.packedColour;
    p->alpha = r.alpha;
    p->pattern = r.pattern;
    p->filled = r.filled ? 1 : 0;
    Tracked(p);
    // nextId ends one past the last record's id: records with ids 4, 4 and 9 leave it at 10; with
    // no records it keeps its value.
    g_prim.nextId = static_cast<int>(static_cast<uint32_t>(r.id) + 1u);
  }
  return 0;
}

// ---- Script functions ---------------------------------------------------------------

namespace {

lua_Object Field(lua_Object table, const char* name) {
  // Pushes the table and the key, then reads the field; Index does the same with a number key.
  lua_pushobject(table);
  lua_pushstring(name);
  return lua_gettable();
}

lua_Object Index(lua_Object table, int index) {
  lua_pushobject(table);
  lua_pushnumber(static_cast<float>(index));
  return lua_gettable();
}

int Int(lua_Object o) {
  return drevLua_ToInt(lua_getnumber(o));
}

// Coordinate arithmetic saturates at the int range.
int Add(int64_t a, int64_t b) {
  // Saturates instead of wrapping: INT32_MAX + 10 gives INT32_MAX.
  return static_cast<int>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

void Move(Primitive* p, int64_t dx, int64_t dy) {
  // The old position is marked before the move.
  MarkDirty(p);
  p->x0 = Add(p->x0, dx), p->x1 = Add(p->x1, dx);
  p->y0 = Add(p->y0, dy), p->y1 = Add(p->y1, dy);
}

// The option table's colour, layer, filled flag and alpha.
struct Options {
  // Defaults: no colour, layer 2, an outline, opaque.
  uint32_t colour = 0;
  int hasColour = 0;
  int layer = 2;
  int filled = 0;
  float alpha = 1.0f;
};

Options ReadOptions(lua_Object table) {
  Options o;
  if (!lua_istable(table)) return o;
  const lua_Object colour = Field(table, "color");
  // A colour is userdata tagged kTagColor whose pointer value is the packed colour itself.
  if (lua_isuserdata(colour) && lua_tag(colour) == kTagColor) {
    o.colour = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_getuserdata(colour)));
    o.hasColour = 1;
  }
  const lua_Object layer = Field(table, "layer");
  if (lua_isnumber(layer)) o.layer = CreationLayer(Int(layer));
  // Any non-nil value fills, including 0.
  o.filled = lua_isnil(Field(table, "filled")) ? 0 : 1;
  const lua_Object alpha = Field(table, "alpha");
  if (lua_isnumber(alpha)) o.alpha = lua_getnumber(alpha);
  return o;
}

// The new primitive's id; nil when it was refused (0).
void PushId(int id) {
  if (id == 0)
    lua_pushnil();
  else
    lua_pushnumber(static_cast<float>(id));
}

// Arguments 1 to 4 must all be numbers; the first one that is not stops the read.
bool FourNumbers(int* v) {
  for (int i = 0; i < 4; ++i) {
    const lua_Object o = lua_lua2C(i + 1);
    if (!lua_isnumber(o)) return false;
    v[i] = Int(o);
  }
  return true;
}

void DrawLine() {
  int v[4];
  // The script gets nil, just as for a refusal.
  if (!FourNumbers(v)) {
    lua_pushnil();
    return;
  }
  const Options o = ReadOptions(lua_lua2C(5));
  PushId(drevPrimitive_AddLine(v[0], v[1], v[2], v[3], o.colour, o.hasColour, o.layer));
}

void DrawRectangle() {
  int v[4];
  if (!FourNumbers(v)) {
    lua_pushnil();
    return;
  }
  const Options o = ReadOptions(lua_lua2C(5));
  PushId(drevPrimitive_AddRect(v[0], v[1], v[2], v[3], o.colour, o.hasColour, o.filled, o.alpha,
                               o.layer));
}

void DrawPolygon() {
  const lua_Object table = lua_lua2C(1);
  if (!lua_istable(table)) {
    lua_pushnil();
    return;
  }
  constexpr int kMaxPoints = 250;
  int points[2 * kMaxPoints];
  int count = 0;
  // At most 250 points are read, from a flat list x1, y1, x2, y2 and so on; reading stops at the
  // first nil x, and a missing y gives 0.
  while (count < kMaxPoints) {
    const lua_Object x = Index(table, 2 * count + 1);
    if (lua_isnil(x)) break;
    const lua_Object y = Index(table, 2 * count + 2);
    points[2 * count] = Int(x);
    points[2 * count + 1] = lua_isnil(y) ? 0 : Int(y);
    ++count;
  }
  if (count == 0) {
    lua_pushnil();
    return;
  }
  const Options o = ReadOptions(lua_lua2C(2));
  PushId(drevPrimitive_AddPolygon(points, count, o.colour, o.hasColour, o.layer));
}

// The option table's changes to the primitives of one id, the first of them
// given.
void ApplyChange(Primitive* first, lua_Object table) {
  // Applies an action to every record of the id, from the first along its chain.
  const auto each = [first](auto&& action) {
    for (Primitive* p = first; p; p = p->nextOfId) action(p);
  };

  const lua_Object colour = Field(table, "color");
  if (lua_isuserdata(colour) && lua_tag(colour) == kTagColor) {
    const auto packed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_getuserdata(colour)));
    each([packed](Primitive* p) { SetColour(p, packed, 1); });
  }
  const lua_Object layer = Field(table, "layer");
  if (lua_isnumber(layer)) {
    const int value = Int(layer);
    each([value](Primitive* p) {
      MarkDirty(p);
      // A change of layer takes only 1 or 2 and makes anything else 2; creation also allows 4 and
      // 8.
      p->layer = value == 1 || value == 2 ? value : 2;
    });
  }
  const lua_Object xo = Field(table, "xoffset"), yo = Field(table, "yoffset");
  if (lua_isnumber(xo) || lua_isnumber(yo)) {
    // A missing offset counts as 0, and every record moves by the same offsets.
    const int64_t dx = lua_isnumber(xo) ? Int(xo) : 0, dy = lua_isnumber(yo) ? Int(yo) : 0;
    each([dx, dy](Primitive* p) { Move(p, dx, dy); });
  }
  const lua_Object x = Field(table, "x"), y = Field(table, "y");
  if (lua_isnumber(x) || lua_isnumber(y)) {
    // The whole shape moves with its first point.
    MarkDirty(first);
    int64_t dx = 0, dy = 0;
    if (lua_isnumber(x)) {
      // The delta is worked out in 64 bits: with the first point at (10,20), x = 15 gives dx = 5,
      // and its second point and every later record move by 5.
      dx = int64_t{Int(x)} - first->x0;
      first->x0 = Int(x);
    }
    if (lua_isnumber(y)) {
      dy = int64_t{Int(y)} - first->y0;
      first->y0 = Int(y);
    }
    first->x1 = Add(first->x1, dx), first->y1 = Add(first->y1, dy);
    for (Primitive* p = first->nextOfId; p; p = p->nextOfId) Move(p, dx, dy);
  }
  const lua_Object x2 = Field(table, "x2"), y2 = Field(table, "y2");
  if (lua_isnumber(x2) || lua_isnumber(y2)) {
    MarkDirty(first);
    // Sets only the first record's second point.
    if (lua_isnumber(x2)) first->x1 = Int(x2);
    if (lua_isnumber(y2)) first->y1 = Int(y2);
  }
  const lua_Object w = Field(table, "width"), h = Field(table, "height");
  if (lua_isnumber(w) || lua_isnumber(h)) {
    MarkDirty(first);
    // Relative to the first point, which the x and y options above may already have moved: x0 = 10
    // and width 50 give x1 = 60.
    if (lua_isnumber(w)) first->x1 = Add(first->x0, Int(w));
    if (lua_isnumber(h)) first->y1 = Add(first->y0, Int(h));
  }
}

void ChangePrimitive() {
  const lua_Object idObject = lua_lua2C(1), table = lua_lua2C(2);
  if (!lua_isnumber(idObject) || !lua_istable(table)) return;
  Primitive* first = FirstOf(Int(idObject));
  if (!first) return;
  // A copy of each record is kept so the change can be taken back.
  std::vector<Primitive> before;
  int64_t filledBefore = 0;
  for (const Primitive* p = first; p; p = p->nextOfId) {
    before.push_back(*p);
    filledBefore += FilledArea(p);
  }
  ApplyChange(first, table);
  int64_t filledAfter = 0;
  for (const Primitive* p = first; p; p = p->nextOfId) filledAfter += FilledArea(p);
  const int64_t more = filledAfter - filledBefore;
  // A change that would have the filled rectangles cover more than a frame
  // may fill is taken back whole.
  if (more <= 0 || g_table.Admit("a change of a primitive", 0, more)) {
    // Growth within the budget, and any shrink as a negative amount, is booked here.
    g_table.Added(0, more);
    return;
  }
  auto kept = before.begin();
  // Each record is marked at its changed position, then given back its saved fields while keeping
  // its current links.
  for (Primitive* p = first; p; p = p->nextOfId) {
    MarkDirty(p);
    Primitive links = *p;
    *p = *kept++;
    p->next = links.next, p->prev = links.prev;
    p->nextOfId = links.nextOfId, p->prevOfId = links.prevOfId;
  }
}

void KillPrimitive() {
  const lua_Object id = lua_lua2C(1);
  // A non-number id does nothing.
  if (lua_isnumber(id)) drevPrimitive_Kill(Int(id));
}

void PurgePrimitiveQueue() {
  drevPrimitive_Purge();
}

const lua_Reg kScriptFunctions[] = {
    {"DrawLine", DrawLine},           {"DrawPolygon", DrawPolygon},
    {"DrawRectangle", DrawRectangle}, {"ChangePrimitive", ChangePrimitive},
    {"KillPrimitive", KillPrimitive}, {"PurgePrimitiveQueue", PurgePrimitiveQueue},
};

}  // namespace

const lua_Reg* drevPrimitive_GetScriptFunctions(int* count) {
  if (count) *count = static_cast<int>(sizeof kScriptFunctions / sizeof kScriptFunctions[0]);
  return kScriptFunctions;
}
