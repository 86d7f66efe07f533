// 2D primitives: lines, rectangles and open polygons that scripts create,
// change and remove by id, drawn into the picture every frame by layer.
//
// The queue runs from the oldest to the newest primitive. A draw pass draws
// the primitives whose layer bit is in its mask: lines and polygon edges
// through the line hook, filled rectangles through the fill hook, outlined
// rectangles as four lines. Everything is clipped to the 640x480 screen
// before it reaches a hook, and the screen rectangle a primitive marks dirty
// is computed in 64 bits and cut to the screen, so any script coordinates
// are safe. The queue is saved in the "PRMS" block.
//
// Every frame draws the whole queue, so what it may hold is bounded, for a
// script and a save alike: the queue is a table of the one kind
// (stdLiveTable, "primitives") of at most PRIMITIVES_MOST records (a
// polygon's edges count one each), whose filled rectangles cover at most
// PRIMITIVE_FILL_MOST screen pixels in all (its draw budget). Past either, a
// creation makes nothing (the script gets nil) and a change is taken back,
// in time that does not follow the queue's length (the first refusal of a
// game is logged, the later ones counted); a restore is refused before it
// builds anything, with a line naming the "PRMS" block and the bound. The
// records of one id are found through a hash of the ids, each id's records
// linked in queue order. A draw pass ends early while a quit waits.
//
// An engine module of group B; main thread only.
#pragma once

#include <cstdint>

#include "engine/drevMain.h"

constexpr int PRIMITIVES_MOST = 512;
constexpr int64_t PRIMITIVE_FILL_MOST = int64_t{2} * 640 * 480;

enum PrimitiveKind : int {
  kPrimitiveLine = 0,
  kPrimitiveRect = 1,
  kPrimitiveEdge = 2,  // one edge of a polygon
};

struct Primitive {
  Primitive* next;
  Primitive* prev;
  Primitive* nextOfId;  // the id's next record in the queue
  Primitive* prevOfId;
  int kind;
  int id;     // shared by all edges of one polygon
  int layer;  // 1, 2, 4 or 8
  int x0, y0, x1, y1;
  int colour;             // display pixel (16 bits), 0 without a colour
  uint32_t packedColour;  // the COLR value, 0xAABBGGRR
  float alpha;            // rectangles: 1.0 by default; 0 otherwise
  uint32_t pattern;       // always solid
  int filled;             // rectangles only
};

int drevPrimitive_Initialize(HostServices* services, ModuleDescriptor* descriptor);
void drevPrimitive_Uninitialize(void);
// 1 when already started.
int drevPrimitive_Startup(void);
void drevPrimitive_Shutdown(void);
// The "PRMS" block: 0 on success, 1 when a transfer fails or the block holds
// more than the bounds (a failed restore leaves the queue empty).
int drevPrimitive_Save(SaveTransferFn write);
int drevPrimitive_Restore(SaveTransferFn read);

// Draws the primitives whose layer is in the mask; answers 0.
int drevPrimitive_DrawPass(int mask);
// Marks the primitives of layers 1 and 2 dirty and stops drawing until resumed.
void drevPrimitive_Suspend(void);
void drevPrimitive_Resume(void);

// The queue's table: its bounds and its books.
class stdLiveTable;
stdLiveTable& drevPrimitive_Table(void);

// The queue, oldest first, and the id the next creation takes.
Primitive* drevPrimitive_GetFirst(void);
int drevPrimitive_GetNextId(void);

// Creation as the script functions do it; each answers the new id, 0 when
// the queue would pass its bounds. The polygon takes count
// points (x, y pairs) and adds count - 1 edges.
int drevPrimitive_AddLine(int x0, int y0, int x1, int y1, uint32_t packedColour, int hasColour,
                          int layer);
int drevPrimitive_AddRect(int x0, int y0, int x1, int y1, uint32_t packedColour, int hasColour,
                          int filled, float alpha, int layer);
int drevPrimitive_AddPolygon(const int* points, int count, uint32_t packedColour, int hasColour,
                             int layer);
void drevPrimitive_Kill(int id);
void drevPrimitive_Purge(void);

// The six script functions.
const struct lua_Reg* drevPrimitive_GetScriptFunctions(int* count);
