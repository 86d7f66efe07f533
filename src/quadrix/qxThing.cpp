/*
 * Holds one scene object of a chosen type and, for models, the per-node arrays that posing and
 * drawing read. qxThing_SetModel3 allocates the node matrices, angle offsets, hidden flags and
 * draw flags and starts every matrix at the node's rest placement. The puppet code then overwrites
 * each node matrix with its local blend and calls qxThing_AccumulateNodeMatrices, which turns
 * those local matrices in place into placed ones, parent before child. qxThing_Draw chooses a
 * drawer by type, and qxThing_FreeEntry ends the puppet's tracks, which runs their callbacks,
 * before freeing the puppet.
 */
#include "quadrix/qxThing.h"

#include <cstddef>
#include <cstring>

#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxMatrix_Lanes.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxModel3_Draw.h"
#include "quadrix/qxPuppet.h"

namespace {

// Frees the per-node arrays of a model thing and nulls them.
void FreeNodeArrays(qxThing* thing) {
  qxCore_Free(thing->nodeMatrices);
  thing->nodeMatrices = nullptr;
  qxCore_Free(thing->nodeAngleOffsets);
  thing->nodeAngleOffsets = nullptr;
  qxCore_Free(thing->drawFlags);
  thing->drawFlags = nullptr;
  qxCore_Free(thing->hiddenFlags);
  thing->hiddenFlags = nullptr;
}

// Tells qxThing_SetModel3 whether an earlier model left arrays behind; any one non-null array
// counts.
bool HasNodeArrays(const qxThing* thing) {
  return thing->nodeMatrices || thing->nodeAngleOffsets || thing->drawFlags || thing->hiddenFlags;
}

// For count 0 the request is itemSize bytes, not zero; for count 5 it is 5 * itemSize.
void* AllocArray(int32_t count, size_t itemSize) {
  // A model of 0 nodes still gets (empty) arrays.
  const size_t bytes = (count > 0 ? static_cast<size_t>(count) : 1) * itemSize;
  return qxCore_Alloc(bytes, "qxThing", __LINE__);
}

// Data-driven types the library does not draw: one log line each, not an abort.
int NotDrawn(bool* said, const char* what) {
  // The flag is a function-level static in qxThing_Draw, one per type, so only the first call
  // logs; every call returns 0 as its draw result.
  if (!*said) {
    *said = true;
    kv_Log_Printf("[Quadrix] - qxThing_Draw: %s are not drawn by the 3D library", what);
  }
  return 0;
}

// Parent must already be placed. The node's entry is read as a local matrix and rewritten as
// parent times the local matrix with its translation moved by pivots. Example with identity
// rotation: t (1,0,0), pivot (0,2,0) and parent pivot (0,1,0) give the translation (1,1,0).
void Accumulate(qxThing* thing, const qxModel3* model, qxModel3Node* node, const qxMatrix34* parent,
                int depth) {
  const int32_t i = node->index;
  if (i < 0 || i >= model->nodeCount) return;
  // local x T(pivot), then T(-parent pivot) in front: the rotation stays the
  // local one and only the translation changes.
  qxMatrix34& matrix = thing->nodeMatrices[i];
  static_assert(
      offsetof(qxModel3Node, position) == offsetof(qxModel3Node, pivot) + sizeof(qxVector3),
      "a node's position follows its pivot");
  const qxMatrix34Lanes local = qxMatrix34_Load(matrix);
  __m128 t =
      _mm_add_ps(qxMatrix34_RotateLanes(local, qxVector3_LoadFollowed(node->pivot)), local.t);
  if (node->parent) t = _mm_sub_ps(t, qxVector3_LoadFollowed(node->parent->pivot));
  const qxMatrix34Lanes from = qxMatrix34_Load(*parent);
  qxMatrix34_Store(&matrix, qxMatrix34_MultiplyLanes(from, {local.x, local.y, local.z, t}));
  // The chain below ends at a null sibling; the child count only bounds it,
  // and the depth bounds the recursion of a corrupt hierarchy.
  if (depth >= model->nodeCount) return;
  qxModel3Node* child = node->child;
  for (int32_t k = 0; child && k < node->childCount; ++k, child = child->sibling) {
    const int32_t c = child->index;
    // A hidden child is skipped with all its descendants, so their entries keep their local
    // matrices.
    if (c < 0 || c >= model->nodeCount || thing->hiddenFlags[c]) continue;
    Accumulate(thing, model, child, &thing->nodeMatrices[i], depth + 1);
  }
}

}  // namespace

qxThing* qxThing_New(int32_t owner) {
  auto* thing = static_cast<qxThing*>(qxCore_Alloc(sizeof(qxThing), "qxThing", __LINE__));
  if (!thing) return nullptr;
  std::memset(thing, 0, sizeof *thing);
  qxThing_NewEntry(thing, owner);
  return thing;
}

// Pointers are set to null here without being freed; on a thing that already holds arrays or a
// puppet, qxThing_FreeEntry must run first.
int qxThing_NewEntry(qxThing* thing, int32_t owner) {
  thing->type = QXTHING_NONE;
  thing->object = nullptr;
  thing->geometryMode = 4;
  thing->lightingMode = 3;
  thing->textureMode = 2;
  thing->puppet = nullptr;
  thing->frozen = 0;
  thing->matrixFrame = 0;
  thing->nodeMatrices = nullptr;
  thing->nodeAngleOffsets = nullptr;
  thing->hiddenFlags = nullptr;
  thing->drawFlags = nullptr;
  thing->cel = -1;
  thing->geoset = -1;
  thing->drawGeometryMode = 4;
  thing->drawLightingMode = 3;
  thing->drawTextureMode = 2;
  thing->frustumTest = 1;
  thing->owner = owner;
  return 1;
}

int qxThing_SetModel3(qxThing* thing, qxModel3* model) {
  // A thing given a second model must not leak the first one's arrays.
  if (HasNodeArrays(thing)) FreeNodeArrays(thing);
  thing->type = QXTHING_MODEL;
  thing->object = model;
  thing->geoset = -1;
  // A negative node count is treated as 0.
  const int32_t n = model->nodeCount > 0 ? model->nodeCount : 0;
  thing->nodeMatrices = static_cast<qxMatrix34*>(AllocArray(n, sizeof(qxMatrix34)));
  thing->nodeAngleOffsets = static_cast<qxVector3*>(AllocArray(n, sizeof(qxVector3)));
  // On a failed allocation the function returns 0 with the type already set to model, so
  // qxThing_FreeEntry still frees any arrays that were allocated.
  if (!thing->nodeMatrices || !thing->nodeAngleOffsets) return 0;
  // Zero offsets make BlendNode skip its extra rotation, and zero hidden flags let Accumulate
  // reach every node.
  std::memset(thing->nodeAngleOffsets, 0, static_cast<size_t>(n) * sizeof(qxVector3));
  thing->hiddenFlags = static_cast<int32_t*>(AllocArray(n, sizeof(int32_t)));
  if (!thing->hiddenFlags) return 0;
  std::memset(thing->hiddenFlags, 0, static_cast<size_t>(n) * sizeof(int32_t));
  thing->drawFlags = static_cast<int32_t*>(AllocArray(n, sizeof(int32_t)));
  if (!thing->drawFlags) return 0;
  for (int32_t i = 0; i < n; ++i) thing->drawFlags[i] = 1;
  // The rest matrix is written into the shared model node, not the thing.
  // qxPuppet_BuildJointMatrices copies it back whenever the thing has no puppet or its puppet is
  // disabled.
  for (int32_t i = 0; i < n; ++i) {
    qxModel3Node& node = model->nodes[i];
    qxMatrix34_Build(&node.restMatrix, &node.angles, &node.position);
    thing->nodeMatrices[i] = node.restMatrix;
  }
  return 1;
}

int qxThing_SetCamera(qxThing* thing, qxCamera* camera) {
  thing->type = QXTHING_CAMERA;
  thing->object = camera;
  return 1;
}

int qxThing_SetLight(qxThing* thing, qxLight* light) {
  thing->type = QXTHING_LIGHT;
  thing->object = light;
  return 1;
}

int qxThing_SetSprite3(qxThing* thing, qxSprite* sprite) {
  thing->type = QXTHING_SPRITE;
  thing->object = sprite;
  thing->cel = -1;
  return 1;
}

int qxThing_SetParticleCloud(qxThing* thing, void* object) {
  thing->type = QXTHING_PARTICLES;
  thing->object = object;
  return 1;
}

int qxThing_SetPolyline(qxThing* thing, void* object) {
  thing->type = QXTHING_POLYLINE;
  thing->object = object;
  thing->cel = -1;
  return 1;
}

int qxThing_Draw(qxThing* thing, const qxMatrix34* placement, qxThing* second) {
  // With geometry mode 0 nothing is drawn. Cameras, lights and unset things reach the default case
  // and return 0 as well.
  if (qxCore_GetGeometryMode() == 0) return 0;
  static bool saidParticles = false, saidPolylines = false;
  switch (thing->type) {
    case QXTHING_MODEL:
      return qxModel3_Draw(thing, placement, second);
    case QXTHING_SPRITE:
      return kv_RenderHooks_DrawSprite(thing, placement);
    case QXTHING_PARTICLES:
      return NotDrawn(&saidParticles, "particle clouds");
    case QXTHING_POLYLINE:
      return NotDrawn(&saidPolylines, "polylines");
    default:
      return 0;
  }
}

int qxThing_DrawSkeleton(qxThing* thing, const qxMatrix34* placement, int colour) {
  if (qxCore_GetGeometryMode() == 0 || thing->type != QXTHING_MODEL) return 0;
  return qxModel3_DrawSkeleton(thing, placement, colour);
}

void qxThing_AccumulateNodeMatrices(qxThing* thing, qxModel3Node* node, const qxMatrix34* parent) {
  // The cast happens before the type check, but the model is only dereferenced after that check
  // passes.
  const auto* model = static_cast<const qxModel3*>(thing->object);
  if (thing->type != QXTHING_MODEL || !model || !node || !thing->nodeMatrices ||
      !thing->hiddenFlags) {
    return;
  }
  Accumulate(thing, model, node, parent, 0);
}

void qxThing_FreeEntry(qxThing* thing) {
  if (thing->type == QXTHING_MODEL) {
    FreeNodeArrays(thing);
    // The tracks end while the puppet still points at this thing, so each callback gets the
    // thing's owner.
    if (qxPuppet* puppet = thing->puppet) {
      for (int t = 0; t < QXPUPPET_MAX_TRACKS; ++t) {
        if (puppet->tracks[t].status & QXTRACK_IN_USE) qxPuppet_RemoveTrack(puppet, t);
      }
    }
  }
  // The puppet is freed for every type, not only for models.
  if (thing->puppet) {
    qxPuppet_Free(thing->puppet);
    thing->puppet = nullptr;
  }
}

void qxThing_Free(qxThing* thing) {
  if (!thing) return;
  qxThing_FreeEntry(thing);
  qxCore_Free(thing);
}
