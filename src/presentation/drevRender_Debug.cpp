// The render module's debug views and the debug-key control handler.
#include <algorithm>

#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "engine/WalkPlane.h"
#include "presentation/drevControl.h"
#include "presentation/drevRender_Internal.h"
#include "quadrix/qxMatrix.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxPrimitive.h"
#include "quadrix/qxThing.h"

namespace {

// All state here lives in the shared render state, so the debug flags and key latches persist
// between calls.
RenderState& S() {
  return drevRender_State();
}

constexpr int kSolid = -1;
constexpr int kGridPattern = static_cast<int>(0xff00ff00u);

void Line(const qxVector3& a, const qxVector3& b, int colour, int pattern = kSolid) {
  drevRender_DebugLine(a, b, colour, pattern);
}

// Before drevRender_RebuildColorTables fills drevRender_debugColours, every entry is zero.
int Colour(NamedColour c) {
  return drevRender_debugColours[c];
}

// The debug keys in handling order, with the flag each toggles (0: the view).
struct DebugKey {
  int code;
  uint32_t flag;
};
// The order matters: index 0 is the view itself, index 1 works even with the view off, later
// indices work only with it on, and each index also picks its entry in keyLatches.
constexpr DebugKey kKeys[6] = {{32, 0},
                               {104, kDebugHotspots},
                               {98, kDebugSectors},
                               {108, kDebugLights},
                               {99, kDebugCameras},
                               {114, kDebugDirtyRects}};
constexpr int kModifierCode = 224;

}  // namespace

void drevRender_DebugLine(const qxVector3& a, const qxVector3& b, int colour, int pattern) {
  qxPrimitive_DrawLine3(&a, &b, nullptr, nullptr, nullptr, nullptr, colour, pattern);
}

// On switching off, the canvas viewport is queued dirty for every buffer with zRestore 1, so later
// flushes paint clean colour and depth back over the debug drawing.
void drevRender_ToggleDebugView(void) {
  RenderState& s = S();
  s.debugFlags ^= kDebugView;
  int viewport[4];
  if (!(s.debugFlags & kDebugView) && drevRender_CanvasViewport(viewport))
    drevRender_AddDirtyRectAllBuffers(viewport, 1);
}

int drevRender_IsDebugView(void) {
  return (S().debugFlags & kDebugView) ? 1 : 0;
}

// Returns 0 when debug keys are disabled or the modifier is up, else 1; the float argument is
// unused. A key toggles once per press: its latch is set when it is first seen held and cleared
// when it is seen released.
int drevRender_DebugKeyHandler(float) {
  RenderState& s = S();
  if (!drevControl_DebugKeysEnabled()) return 0;
  if (!drevControl_KeyHeld(kModifierCode)) return 0;
  for (int i = 0; i < 6; ++i) {
    // The view's own keys act only while the view is on; their latches wait.
    if (i >= 2 && !(s.debugFlags & kDebugView)) break;
    const bool held = drevControl_KeyHeld(kKeys[i].code) != 0;
    if (!held) {
      s.keyLatches[i] = 0;
      continue;
    }
    if (s.keyLatches[i]) continue;
    s.keyLatches[i] = 1;
    // The view goes through drevRender_ToggleDebugView so that switching it off also repaints the
    // viewport.
    if (kKeys[i].flag == 0)
      drevRender_ToggleDebugView();
    else
      s.debugFlags ^= kKeys[i].flag;
  }
  return 1;
}

void drevRender_DrawGroundGrid(void) {
  const int grey = Colour(kColourGrey);
  float a = -1.0f;
  // Steps from -1 by 0.1 twenty times, so the last grid line sits near 0.9 and none is drawn at
  // +1.
  for (int i = 0; i < 20; ++i, a += 0.1f) {
    Line({-1.0f, a, 0.0f}, {1.0f, a, 0.0f}, grey, kGridPattern);
    Line({a, -1.0f, 0.0f}, {a, 1.0f, 0.0f}, grey, kGridPattern);
  }
  const int white = Colour(kColourWhite);
  Line({0, 0, 0}, {2, 0, 0}, white);
  Line({0, 0, 0}, {0, 2, 0}, white);
  Line({0, 0, 0}, {0, 0, 2}, white);
}

void drevRender_DrawSectors(void) {
  for (Sector* sector = WalkPlane_GetSectors(); sector; sector = sector->next) {
    // Later tests override earlier ones, so SECTOR_CHERNOBYL wins over the other type bits, and a
    // sector that any walk frame points at is magenta whatever its type.
    int colour = Colour(kColourLightGrey);
    if (sector->type & SECTOR_WALK) colour = Colour(kColourWhite);
    if (sector->type & SECTOR_CAMERA) colour = Colour(kColourBlue);
    if (sector->type & SECTOR_SPECIAL) colour = Colour(kColourGreen);
    if (sector->type & SECTOR_CHERNOBYL) colour = Colour(kColourYellow);
    for (const WalkFrame* f = WalkFrame_GetList(); f; f = f->next) {
      if (f->sector == sector) {
        colour = Colour(kColourMagenta);
        break;
      }
    }
    Sector_DrawOutline(sector, colour);
  }
}

void drevRender_DrawActorDebug(Actor* actor) {
  const ActorExtra* extra = actor ? actor->pExtra : nullptr;
  if (!extra) return;
  if (extra->walkFrame) WalkFrame_DrawAxes(extra->walkFrame, Colour(kColourPaleGreen));
  if (actor->state & ACTOR_MOVING) {
    // At most 128 points are joined; a count of 0 or 1 draws nothing.
    const int count = std::min<int>(extra->pathCount, 128);
    for (int i = 0; i + 1 < count; ++i)
      Line(extra->path[i], extra->path[i + 1], Colour(kColourMaroon));
  }
  // The collision circle is drawn only for a QXTHING_MODEL main model, centred on its box centre
  // carried into the world by the actor's transform, with radius collisionScale times the model
  // radius.
  if (extra->collided && actor->costumeTop && actor->costumeTop->mainModel) {
    const qxThing* thing = actor->costumeTop->mainModel;
    const auto* model =
        thing->type == QXTHING_MODEL ? static_cast<const qxModel3*>(thing->object) : nullptr;
    if (!model) return;
    qxVector3 centre;
    qxMatrix34_TransformPoint(&centre, &model->boxCentre, &actor->transform);
    qxPrimitive_DrawCircle3(&centre, extra->collisionScale * model->radius, 10.0f, 0xffff, kSolid);
  }
}

void drevRender_DrawSpotPyramid(const qxVector3* position, const qxVector3* direction,
                                float intensity, float cosOuter, int colour) {
  // The base square sits at local y = length in a look-at frame from position toward position +
  // direction, with half-width length * (1 - cosOuter). Example: intensity 50 and cosOuter 0.8
  // give length 5 and half-width 1.
  const float length = intensity * 0.1f;
  const float half = length * (1.0f - cosOuter);
  const qxVector3 target{position->x + direction->x, position->y + direction->y,
                         position->z + direction->z};
  qxMatrix34 frame;
  qxMatrix34_BuildLookAt(&frame, position, &target, 0.0f);
  const qxVector3 local[4] = {
      {half, length, half}, {half, length, -half}, {-half, length, -half}, {-half, length, half}};
  qxVector3 corner[4];
  for (int i = 0; i < 4; ++i) {
    qxMatrix34_TransformPoint(&corner[i], &local[i], &frame);
    Line(*position, corner[i], colour);
  }
  for (int i = 0; i < 4; ++i) Line(corner[i], corner[(i + 1) % 4], colour);
}
