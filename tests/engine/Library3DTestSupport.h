// The 3D library started for a test over the resource layer: it keeps the
// first services record it is given, so it gets one that lives on, holding
// the resource layer's file operations.
#pragma once

#include <gtest/gtest.h>

#include "engine/drevResource.h"
#include "quadrix/qxCore.h"
#include "std/std.h"

// Starts the resource layer over `hs` (a record std_Startup took) and the 3D
// library over a lasting copy of it.
inline void StartResourcesAnd3DLibrary(HostServices* hs, ModuleDescriptor* resources) {
  ASSERT_EQ(drevResource_Initialize(hs, resources), 0);
  ASSERT_EQ(resources->startup(), 0);
  static HostServices library;
  library = *hs;
  qxCore_Startup(&library);
}
