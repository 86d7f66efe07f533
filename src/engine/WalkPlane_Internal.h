// Shared helpers of the walk-plane sources (sectors, frames, paths, shrinking).
#pragma once

#include "quadrix/qxVector.h"

// A coordinate by axis index: 0 x, 1 y, 2 z.
float Walk_Axis(const qxVector3& v, int axis);
void Walk_SetAxis(qxVector3& v, int axis, float value);
// The squared distance of two points.
inline float Walk_DistSq(const qxVector3& a, const qxVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
// The slot of the current sector list, -1 none.
int Walk_CurrentSlot(void);
// Entries of the vertex database were moved or their counts set directly:
// the count of entries in use is taken again, and the index that finds a
// point's entry is made again before its next use.
void Walk_VerticesChanged(void);
// A sector list gained or lost a sector: a vertex cache built from it is dropped.
void Walk_ListChanged(int slot);
