// The start of a deferred GL test: a frame begun afresh, with the deferred
// programs and targets made. Call it through ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include "gfx/kv_RenderContext.h"
#include "render/Deferred.h"

inline void BeginDeferredTestFrame() {
  kv_Platform_EndFrame();
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  ASSERT_NE(Deferred_CreatePrograms(), nullptr);
  if (!Deferred_IsReady()) {
    ASSERT_NE(Deferred_CreateTargets(), nullptr);
  }
}
