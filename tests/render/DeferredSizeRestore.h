// For tests that change the display's size or stand in for a driver short of
// room: at the end of the scope the window's drawable size is put back, the
// driver may make targets of any size again, and the deferred targets are
// made again at that size.
#pragma once

#include "gfx/kv_RenderTarget.h"
#include "platform/kv_Platform.h"
#include "render/Deferred.h"

struct DeferredSizeRestore {
  kvWindowState* window = kv_Platform_GetWindowState();
  const int width = window->drawableWidth;
  const int height = window->drawableHeight;
  DeferredSizeRestore() = default;
  DeferredSizeRestore(const DeferredSizeRestore&) = delete;
  DeferredSizeRestore& operator=(const DeferredSizeRestore&) = delete;
  ~DeferredSizeRestore() {
    kv_RenderTarget_SetLargestSideForTest(0);
    window->drawableWidth = width;
    window->drawableHeight = height;
    Deferred_CreateTargets();
  }
};
