// What the files of the deferred frame share: the frame's phases
// (Deferred_Frame.cpp), the views set aside with their targets
// (Deferred_View.cpp) and the present with the back buffer's kept picture
// (Deferred_Present.cpp). What the targets in use keep from one frame to the
// next is described here; the frame decides, the other two follow. Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/Deferred.h"

struct kvConstantBlock;
struct kvRenderContext;
struct RenderBucket;

// What the frame target's background and the virtual depth hold: the
// fingerprint of what they were drawn from (with the target's identity), 0
// when unknown (never kept).
struct DeferredBackdrop {
  uint64_t underlays = 0;
  uint64_t virtualDepth = 0;
  // Phase 0 left the frame target as it was (it holds the kept
  // background): a redraw clears it first.
  bool clearSkipped = false;
  // The underlays are those of the kept background, which in a set lit
  // only by its cutscene lights lies in the resolve target under last
  // frame's meshes: they are drawn again at the resolve, where it redoes
  // the picture.
  bool pending = false;
  // The underlays that drew the background cover the frame target whole
  // with opaque pixels: every pixel's alpha is 1.
  bool opaque = false;
};

// What the resolve and final targets hold: the fingerprint of what fed
// last frame's resolve and FXAA besides the items (0 when nothing is
// kept), and whether bitmap overlays were drawn over the final target.
struct DeferredKeptPicture {
  uint64_t key = 0;
  bool overlays = false;
};

// What the targets in use hold besides their pixels: the kept picture, the
// background and the camera of the view they show (0: none). Each view set
// aside keeps its own, traded with these when the camera goes back to it.
struct DeferredViewState {
  DeferredKeptPicture picture;
  DeferredBackdrop backdrop;
  uint64_t camera = 0;
};
extern DeferredViewState Deferred_View;

// Fingerprints ---------------------------------------------------------------------------------

inline constexpr uint64_t Deferred_HashStart = 0xcbf29ce484222325ull;
template <class T>
uint64_t Deferred_HashValue(uint64_t h, const T& value) {
  return Deferred_Hash(h, &value, sizeof value);
}
// A constant block's size, layout and bytes, hashed onto h.
uint64_t Deferred_HashBlock(uint64_t h, const kvConstantBlock& block);
// The target's identity and size, where a fingerprint of what it holds starts.
uint64_t Deferred_TargetSeed(const DeferredTarget& target);

// The frame (Deferred_Frame.cpp) -----------------------------------------------------------------

// The target the frame's background goes to: the immediate target, or the
// resolve target in a set lit only by its cutscene lights (the resolve
// covers the meshes' pixels over it).
const DeferredTarget& Deferred_BackdropTarget(void);
// Draws a bucket and empties it, inside a marker.
void Deferred_DrawBucket(kvRenderContext* context, const char* marker, RenderBucket* bucket);

// A named debug region and profiler region around one pass.
class DeferredPassRegion {
 public:
  DeferredPassRegion(kvRenderContext* context, const char* name);
  ~DeferredPassRegion();
  DeferredPassRegion(const DeferredPassRegion&) = delete;
  DeferredPassRegion& operator=(const DeferredPassRegion&) = delete;

 private:
  kvRenderContext* context_;
  ProfileScope profile_;
};

// The views set aside (Deferred_View.cpp) -------------------------------------------------------

// At the first frame drawn after a change of camera, before its targets
// are drawn into: the view taken is one set aside when the camera goes back
// to it, else the targets of the view set aside longest ago become the ones
// drawn (whole); the view left takes that place. The same camera keeps the
// targets as they are. Then the view in use is the camera's. True when
// other targets are now in use: the caller binds their frame target and
// draws the next present whole.
bool Deferred_TakeView(void);
// The targets in use were made anew: the next frame makes the views'
// targets at their size (a change of camera would make them otherwise).
void Deferred_MakeAsideViews(void);
// The views set aside keep nothing (their targets stay for the next
// changes).
void Deferred_ForgetAsideViews(void);
// The targets of every view set aside are freed (the driver is out of
// room).
void Deferred_FreeAsideViews(void);
// Tests: no view shown yet, no change of camera pending.
void Deferred_ResetViewsForTest(void);

// The present (Deferred_Present.cpp) -------------------------------------------------------------

// Phase 3 of both paths: the picture on the back buffer (cleared first
// with clear), then the hardware back end's overlays.
void Deferred_Present(kvRenderContext* context, bool clear);
// The final target was drawn within the rectangles (GL coordinates) since
// the last present; null: all of it.
void Deferred_NoteFinalDrawn(const DeferredRectList* rects);
// The next present draws the whole back buffer (it shows another picture).
void Deferred_ForgetPresent(void);
