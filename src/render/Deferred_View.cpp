// The views shown before the last changes of camera, set aside with their
// pictures: the targets that keep pixels from one frame to the next (the
// background, the virtual depth, the resolve and the final picture) and
// what they were drawn from. A frame that goes back to one of them (a
// return to a set left a moment ago, then the follow camera's switch to
// the view it showed there) takes them back and redoes only what changed
// there, as any kept frame does; the picture's key and the items decide
// that, as always. A view left takes the place of the one set aside
// longest ago. The views' targets are made by the first frame drawn after
// the targets in use are made (a frame drawn whole): a change of camera
// then costs no allocation of them.
#include <utility>

#include "gfx/kv_RenderTarget.h"
#include "render/Deferred.h"
#include "render/Deferred_Frame.h"

DeferredViewState Deferred_View;

namespace {

DeferredTarget* const kViewTargets[] = {&ImmediateTarget, &VirtualDepthTarget, &ResolveTarget,
                                        &FinalTarget};
constexpr int kViewTargetCount = sizeof kViewTargets / sizeof kViewTargets[0];
struct AsideView {
  DeferredTarget targets[kViewTargetCount] = {};
  DeferredViewState state;
  uint64_t setAside = 0;  // when the view was set aside (0: never)
};
AsideView g_aside[Deferred_AsideViews];
uint64_t g_changes = 0;  // the changes of camera that set a view aside
// Whether the camera changed since the last frame began.
bool g_viewChanged = false;
// The targets in use were made anew: the next frame makes the views'.
bool g_makeAside = true;

uint64_t CameraPrint(void) {
  const DeferredCamera camera = Deferred_GetCamera();
  uint64_t h = Deferred_HashValue(Deferred_HashStart, camera.focal);
  h = Deferred_HashValue(h, camera.view);
  h = Deferred_HashValue(h, camera.cameraToWorld);
  return h == 0 ? 1 : h;
}

// The view set aside for camera; -1 when none is.
int AsideViewOf(uint64_t camera) {
  for (int i = 0; i < Deferred_AsideViews; ++i) {
    if (g_aside[i].state.camera == camera) return i;
  }
  return -1;
}

// The view set aside longest ago (one never set aside first).
int OldestAsideView(void) {
  int oldest = 0;
  for (int i = 1; i < Deferred_AsideViews; ++i) {
    if (g_aside[i].setAside < g_aside[oldest].setAside) oldest = i;
  }
  return oldest;
}

// Makes a set-aside view's targets as the ones in use are (again when their
// size or format differs); false when one cannot be made.
bool MakeAsideTargets(AsideView& view) {
  for (int i = 0; i < kViewTargetCount; ++i) {
    const DeferredTarget& used = *kViewTargets[i];
    DeferredTarget& aside = view.targets[i];
    int width = 0, height = 0, asideWidth = -1, asideHeight = -1;
    uint32_t format = 0, asideFormat = 0;
    if (!used.target || !used.surface) return false;
    kv_RenderTarget_GetInfo(used.target, &width, &height, &format);
    if (aside.target)
      kv_RenderTarget_GetInfo(aside.target, &asideWidth, &asideHeight, &asideFormat);
    if (aside.target && asideWidth == width && asideHeight == height && asideFormat == format) {
      continue;
    }
    RenderTarget_RecreateWithSurface(&aside.target, &aside.surface, width, height, format);
    if (!aside.target || !aside.surface) {
      Deferred_FreeAsideViews();  // the driver is out of room: no view's targets are kept
      return false;
    }
    view.state = DeferredViewState{};  // new, empty pixels
  }
  return true;
}

// The targets in use, what they hold and last frame's items trade places
// with those of the view set aside in slot: the view left is set aside
// there.
void TradePlaces(int slot) {
  AsideView& aside = g_aside[slot];
  for (int i = 0; i < kViewTargetCount; ++i) std::swap(*kViewTargets[i], aside.targets[i]);
  std::swap(Deferred_View, aside.state);
  Deferred_ExchangeAsideItems(slot);
  aside.setAside = ++g_changes;
}

// The camera changed to camera: the view left is set aside and the one set
// aside for camera taken back, else the camera's view starts fresh in the
// targets of the view set aside longest ago. False when the targets in use
// stay: no view was shown before, or there is no room for a view set
// aside; they then draw the camera's view whole.
bool TakeChangedView(uint64_t camera) {
  // Find: the camera's view, else the place of the one set aside longest ago.
  const int found = AsideViewOf(camera);
  const int slot = found >= 0 ? found : OldestAsideView();
  if (Deferred_View.camera == 0 || !MakeAsideTargets(g_aside[slot])) {
    Deferred_ForgetAllViews();
    return false;
  }
  // Targets made again (at another size) hold nothing of the view.
  const bool takeBack = found >= 0 && g_aside[slot].state.camera == camera;
  // Take back (or take the oldest view's targets), setting the view left aside.
  TradePlaces(slot);
  // Start fresh: the targets taken hold another view's pictures, and last
  // frame's items are that view's, which a picture key of 0 never compares.
  if (!takeBack) Deferred_View = DeferredViewState{};
  return true;
}

}  // namespace

void Deferred_ViewChanged(void) {
  g_viewChanged = true;
}

bool Deferred_TakeView(void) {
  if (g_makeAside) {
    g_makeAside = false;
    for (AsideView& view : g_aside) {
      if (!MakeAsideTargets(view)) break;  // all freed: the driver is out of room
    }
  }
  const uint64_t camera = CameraPrint();
  const bool taken = g_viewChanged && camera != Deferred_View.camera && TakeChangedView(camera);
  g_viewChanged = false;
  Deferred_View.camera = camera;
  return taken;
}

void Deferred_MakeAsideViews(void) {
  g_makeAside = true;
}

void Deferred_ForgetAsideViews(void) {
  for (AsideView& view : g_aside) {
    view.state = DeferredViewState{};
    view.setAside = 0;
  }
}

void Deferred_FreeAsideViews(void) {
  for (AsideView& view : g_aside) {
    for (DeferredTarget& target : view.targets) {
      target.surface = nullptr;
      kv_RenderTarget_Free(target.target);
      target.target = nullptr;
    }
    view.state = DeferredViewState{};
    view.setAside = 0;
  }
}

const DeferredTarget* Deferred_AsideViewTargetsForTest(int view) {
  return view >= 0 && view < Deferred_AsideViews ? g_aside[view].targets : nullptr;
}

void Deferred_ResetViewsForTest(void) {
  Deferred_View.camera = 0;
  g_viewChanged = false;
}
