// The view shown before the last change of camera, set aside with its
// picture: the targets that keep pixels from one frame to the next (the
// background, the virtual depth, the resolve and the final picture) and
// what they were drawn from. A frame that goes back to that view (a return
// to a set left a moment ago) takes them back and redoes only what changed
// there, as any kept frame does; the picture's key and the items decide
// that, as always. The targets are made at the first change of camera.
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
};
AsideView g_aside;
// Whether the camera changed since the last frame began.
bool g_viewChanged = false;

uint64_t CameraPrint(void) {
  const DeferredCamera camera = Deferred_GetCamera();
  uint64_t h = Deferred_HashValue(Deferred_HashStart, camera.focal);
  h = Deferred_HashValue(h, camera.view);
  h = Deferred_HashValue(h, camera.cameraToWorld);
  return h == 0 ? 1 : h;
}

// Makes the set-aside targets as the ones in use are (again when their
// size or format differs); false when one cannot be made.
bool MakeAsideTargets(void) {
  for (int i = 0; i < kViewTargetCount; ++i) {
    const DeferredTarget& used = *kViewTargets[i];
    DeferredTarget& aside = g_aside.targets[i];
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
      Deferred_FreeAsideView();  // the driver is out of room: none of the four is kept
      return false;
    }
    g_aside.state = DeferredViewState{};  // new, empty pixels
  }
  return true;
}

void TakeChangedView(void) {
  const uint64_t camera = CameraPrint();
  if (camera == Deferred_View.camera) return;
  if (Deferred_View.camera == 0 || !MakeAsideTargets()) {
    Deferred_ForgetBackdrop();
    Deferred_View.camera = camera;
    return;
  }
  for (int i = 0; i < kViewTargetCount; ++i) std::swap(*kViewTargets[i], g_aside.targets[i]);
  std::swap(Deferred_View, g_aside.state);
  Deferred_ExchangeAsideItems();
  if (Deferred_View.camera != camera) {
    Deferred_View = DeferredViewState{};
    Deferred_View.camera = camera;
  }
  // The frame begin left this frame target as it was: a redraw clears it
  // first. The back buffer shows the view left.
  Deferred_View.backdrop.clearSkipped = true;
  Deferred_FrameTarget = Deferred_BackdropTarget().target;
  Deferred_ForgetPresent();
}

}  // namespace

void Deferred_ViewChanged(void) {
  g_viewChanged = true;
}

void Deferred_TakeView(void) {
  if (g_viewChanged) TakeChangedView();
  g_viewChanged = false;
  Deferred_View.camera = CameraPrint();
}

void Deferred_ForgetAsideView(void) {
  g_aside.state = DeferredViewState{};
}

void Deferred_FreeAsideView(void) {
  for (DeferredTarget& target : g_aside.targets) {
    target.surface = nullptr;
    kv_RenderTarget_Free(target.target);
    target.target = nullptr;
  }
  g_aside.state = DeferredViewState{};
}

const DeferredTarget* Deferred_AsideViewTargetsForTest(void) {
  return g_aside.targets;
}

void Deferred_ResetViewsForTest(void) {
  Deferred_View.camera = 0;
  g_viewChanged = false;
}
