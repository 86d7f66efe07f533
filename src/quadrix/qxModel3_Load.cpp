// Models: loading and freeing, the hooks, node search, the checks shared by
// both readers, and the small editing helpers.
#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxFileIO.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxModel3_Internal.h"

namespace {

// The optional hook that takes over reading by path; when it is set, qxModel3_Load passes it the
// path and only runs post-load on the record it returns.
qxModel3LoaderFn g_loader = nullptr;
// The optional hook that takes over releasing a whole record; FreeRecord calls it instead of
// freeing the contents and then the record.
qxModel3UnloaderFn g_unloader = nullptr;

// Releases a record made by qxModel3_Load: through the unloader hook when one is set, otherwise by
// freeing every owned array with render notification and the materials, then the record itself.
void FreeRecord(qxModel3* model) {
  if (g_unloader) {
    g_unloader(model);
  } else {
    qxModel3_FreeEntry(model);
    qxCore_Free(model);
  }
}

// Frees an owned array, telling the render hooks first when asked (the
// hardware renderer keys its caches by these addresses).
template <typename T>
void Release(T*& pointer, bool notify) {
  if (!pointer) return;
  if (notify) kv_RenderHooks_SurfaceFreed(pointer);
  qxCore_Free(pointer);
  // Nulling the caller's pointer means a later pass over the same model skips this array instead
  // of freeing it twice.
  pointer = nullptr;
}

// Empties a model: each mesh's arrays, then each geoset's mesh array, then the nodes and the
// material list. notify chooses whether the render hooks hear of each freed array, and
// releaseMaterials whether the materials themselves are freed; the list array always goes. Each
// count is zeroed as its array goes, so the model reads as empty afterwards.
void FreeContents(qxModel3* model, bool notify, bool releaseMaterials) {
  // The loop covers every entry of model->geosets, not just the first geosetCount, so a geoset
  // past the count is still emptied.
  for (qxModel3Geoset& geoset : model->geosets) {
    if (!geoset.meshes) continue;
    for (int32_t m = 0; m < geoset.meshCount; ++m) {
      qxModel3Mesh& mesh = geoset.meshes[m];
      Release(mesh.vertices, notify);
      Release(mesh.texVertices, notify);
      if (mesh.faces) {
        for (int32_t f = 0; f < mesh.faceCount; ++f) {
          qxFace& face = mesh.faces[f];
          // With an index block, the faces' index lists point into it, so they are only cleared
          // here and the block is freed once below; otherwise each face frees its own lists.
          if (mesh.indexBlock) {
            face.vertexIndices = face.texVertexIndices = nullptr;  // in the block
          } else {
            qxFace_FreeEntry(&face);
          }
        }
      }
      Release(mesh.indexBlock, false);  // the faces' lists were never announced
      Release(mesh.faces, notify);
      Release(mesh.vertexIntensities, notify);
      Release(mesh.litIntensities, notify);
      Release(mesh.vertexNormals, notify);
      Release(mesh.shadowBox, notify);
    }
    Release(geoset.meshes, notify);
    geoset.meshCount = 0;
  }
  model->geosetCount = 0;
  Release(model->nodes, false);
  model->nodeCount = 0;
  // The materials are freed only for a full free; the array holding them is released either way.
  if (model->materials && releaseMaterials) {
    for (uint32_t i = 0; i < model->materialCount; ++i) qxMaterial_Free(model->materials[i]);
  }
  Release(model->materials, notify);
  model->materialCount = 0;
}

}  // namespace

// A count of 0 or less gives null without allocating, so callers treat null as "none" for an empty
// count. The size is count times itemBytes, e.g. 3 items of 8 bytes ask for 24 bytes.
void* qxModel3_AllocZeroed(int64_t count, size_t itemBytes, int line) {
  if (count <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(count) * itemBytes;
  void* items = qxCore_Alloc(bytes, "qxModel3", line);
  if (items) std::memset(items, 0, bytes);
  return items;
}

// A count of 0 or less succeeds and leaves meshes and meshCount untouched; meshCount is set only
// after the allocation succeeds, so a failure leaves no meshes to walk.
bool qxModel3_AllocMeshes(qxModel3Geoset* geoset, int32_t count, const char** why) {
  if (count <= 0) return true;
  geoset->meshes =
      static_cast<qxModel3Mesh*>(qxModel3_AllocZeroed(count, sizeof(qxModel3Mesh), __LINE__));
  if (!geoset->meshes) {
    *why = "out of memory";
    return false;
  }
  geoset->meshCount = count;
  return true;
}

// Returns the hook it replaces so a caller can put it back; passing null removes the hook.
qxModel3LoaderFn qxModel3_SetLoader(qxModel3LoaderFn hook) {
  const qxModel3LoaderFn previous = g_loader;
  g_loader = hook;
  return previous;
}

qxModel3UnloaderFn qxModel3_SetUnloader(qxModel3UnloaderFn hook) {
  const qxModel3UnloaderFn previous = g_unloader;
  g_unloader = hook;
  return previous;
}

void qxModel3_NewEntry(qxModel3* model) {
  std::memset(static_cast<void*>(model), 0, sizeof *model);
  qxCopyName(model->name, sizeof model->name, "UNKNOWN");
  model->defaultGeoset = 0;
}

// Without a loader hook, the record is allocated here, reset, and filled by the file readers; a
// failed read releases it through FreeRecord and yields null.
qxModel3* qxModel3_Load(const char* path) {
  if (g_loader) {
    qxModel3* model = g_loader(path, 0);
    if (model) qxModel3_PostLoad(model);
    return model;
  }
  auto* model = static_cast<qxModel3*>(qxCore_Alloc(sizeof(qxModel3), "qxModel3", __LINE__));
  if (!model) return nullptr;
  qxModel3_NewEntry(model);
  if (!qxModel3_LoadEntry(path, model)) {
    FreeRecord(model);
    return nullptr;
  }
  qxModel3_PostLoad(model);
  return model;
}

// Returns 0 when there are no host services, no path or no file to open.
int qxModel3_LoadEntry(const char* path, qxModel3* model) {
  HostServices* hs = qxCore_pHS;
  if (!hs || !path) return 0;
  const stdFile_t file = qxFile_OpenData(hs, path, kvDataFormat::kModel);
  if (!file) return 0;
  char magic[4] = {};
  // A file that starts with the four bytes LDOM goes to the binary reader on the open file;
  // anything else, including a file shorter than four bytes, is closed and read again by path as
  // text.
  if (hs->fileRead(file, magic, 4) == 4 && std::memcmp(magic, "LDOM", 4) == 0) {
    const int ok = qxModel3_LoadBinary(file, model, path);
    hs->fileClose(file);
    return ok;
  }
  hs->fileClose(file);
  return qxModel3_LoadText(path, model);
}

void qxModel3_Free(qxModel3* model) {
  if (model) FreeRecord(model);
}

// Frees every array with render notification and also frees each listed material; the record
// itself stays allocated.
void qxModel3_FreeEntry(qxModel3* model) {
  if (model) FreeContents(model, true, true);
}

// Frees the geometry, nodes and material list without render notification, leaving the materials
// themselves loaded.
void qxModel3_FreeGeometry(qxModel3* model) {
  if (model) FreeContents(model, false, false);
}

// Names compare without regard to case, and the first match in array order wins; null when the
// model has no nodes.
qxModel3Node* qxModel3_FindNode(const char* name, qxModel3* model) {
  if (!name || !model || !model->nodes) return nullptr;
  for (int32_t i = 0; i < model->nodeCount; ++i) {
    if (strcasecmp(model->nodes[i].name, name) == 0) return &model->nodes[i];
  }
  return nullptr;
}

// Returns 0 for a geoset outside 0 to kModelMaxGeosets-1 or a mesh index outside the geoset's
// allocated meshes. The assignment replaces the whole entry with the given mesh's fields, pointers
// included; the old entry's arrays are not released here.
int qxModel3_SetMesh(qxModel3* model, int geoset, int meshIndex, const qxModel3Mesh* mesh) {
  if (!model || !mesh || geoset < 0 || geoset >= kModelMaxGeosets) return 0;
  qxModel3Geoset& g = model->geosets[geoset];
  if (!g.meshes || meshIndex < 0 || meshIndex >= g.meshCount) return 0;
  g.meshes[meshIndex] = *mesh;
  return 1;
}

// Returns 1 only when every face with a geometry mode above 0 has a material and every face with a
// mode above 3 has a textured one; e.g. a face with mode 4 and an untextured material gives 0.
// Null mesh or face arrays are skipped.
int qxModel3_CheckFaceModes(const qxModel3* model) {
  for (int g = 0; g < model->geosetCount && g < kModelMaxGeosets; ++g) {
    const qxModel3Geoset& geoset = model->geosets[g];
    for (int32_t m = 0; geoset.meshes && m < geoset.meshCount; ++m) {
      const qxModel3Mesh& mesh = geoset.meshes[m];
      for (int32_t f = 0; mesh.faces && f < mesh.faceCount; ++f) {
        const qxFace& face = mesh.faces[f];
        if (face.geometryMode > 0 && !face.material) return 0;
        if (face.geometryMode > 3 && face.material &&
            !(face.material->flags & QXMATERIAL_TEXTURED)) {
          return 0;
        }
      }
    }
  }
  return 1;
}

// ---- Checks shared by the readers ----------------------------------------------------

const char* qxModel3_CheckFaces(const qxModel3* model) {
  // Walks exactly geosetCount geosets and their meshCount meshes and faceCount faces, so these
  // counts must match the allocated arrays, as the readers set them. The corner count is tested
  // before the lists, and a null list skips its range test.
  for (int g = 0; g < model->geosetCount; ++g) {
    const qxModel3Geoset& geoset = model->geosets[g];
    for (int32_t m = 0; m < geoset.meshCount; ++m) {
      const qxModel3Mesh& mesh = geoset.meshes[m];
      for (int32_t f = 0; f < mesh.faceCount; ++f) {
        const qxFace& face = mesh.faces[f];
        if (face.vertexCount < 0) return "a face has a negative corner count";
        for (int32_t i = 0; face.vertexIndices && i < face.vertexCount; ++i) {
          if (face.vertexIndices[i] < 0 || face.vertexIndices[i] >= mesh.vertexCount) {
            return "a face names a vertex outside its mesh";
          }
        }
        for (int32_t i = 0; face.texVertexIndices && i < face.vertexCount; ++i) {
          if (face.texVertexIndices[i] < 0 || face.texVertexIndices[i] >= mesh.texVertexCount) {
            return "a face names a texture vertex outside its mesh";
          }
        }
      }
    }
  }
  return nullptr;
}

// Gives each node its number of parent links to a root, e.g. node 0 a root, node 1 with parent 0
// and node 2 with parent 1 get depths 0, 1 and 2. Each walk climbs from a node to a known depth or
// a root, marking its path -2, then numbers the path back down.
bool qxModel3_ComputeDepths(qxModel3* model) {
  const int32_t count = model->nodeCount;
  if (count <= 0 || !model->nodes) return true;
  // -1 unknown, -2 on the path being walked; each node is walked once.
  std::vector<int32_t> depth(static_cast<size_t>(count), -1);
  std::vector<int32_t> path;
  for (int32_t start = 0; start < count; ++start) {
    int32_t i = start;
    while (i >= 0 && depth[static_cast<size_t>(i)] == -1) {  // up to a known node or a root
      depth[static_cast<size_t>(i)] = -2;
      path.push_back(i);
      const qxModel3Node* parent = model->nodes[i].parent;
      i = parent ? static_cast<int32_t>(parent - model->nodes) : -1;
      // A parent pointer that lands before or past the node array ends the climb as if the node
      // were a root.
      if (i >= count) i = -1;  // not a node of this model: a root
    }
    // A node still marked -2 means the climb came back onto its own path: node 0 with parent 1 and
    // node 1 with parent 0 mark 0, then 1, then meet 0. Node depths are written only after every
    // walk passes.
    if (i >= 0 && depth[static_cast<size_t>(i)] == -2) return false;  // back on the path
    int32_t d = i >= 0 ? depth[static_cast<size_t>(i)] + 1 : 0;
    while (!path.empty()) {
      // The last node pushed sits just below the known node, so it takes d first and each earlier
      // node one more.
      depth[static_cast<size_t>(path.back())] = d++;
      path.pop_back();
    }
  }
  for (int32_t i = 0; i < count; ++i) model->nodes[i].depth = depth[static_cast<size_t>(i)];
  return true;
}

// Checks each node's three links and mesh index before setting that node's pointers, so an error
// can leave earlier nodes linked. linkedTo counts the child and sibling links reaching each node;
// parent links are not counted, since siblings share a parent.
const char* qxModel3_LinkNodes(qxModel3* model, const qxModel3NodeLinks* links) {
  const int32_t count = model->nodeCount;
  // E.g. with 3 meshes in geoset 0, mesh indices -1 to 2 pass; with no geosets only -1 passes.
  const int32_t meshes = model->geosetCount > 0 ? model->geosets[0].meshCount : 0;
  std::vector<uint8_t> linkedTo(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const qxModel3NodeLinks& l = links[i];
    for (int32_t index : {l.parent, l.child, l.sibling}) {
      if (index < -1 || index >= count) return "a node link is outside the node array";
    }
    if (model->nodes[i].meshIndex < -1 || model->nodes[i].meshIndex >= meshes) {
      return "a node's mesh is not a mesh of geoset 0";
    }
    for (int32_t index : {l.child, l.sibling}) {
      if (index < 0) continue;
      // The post-increment tests the count before this link, so the second link to reach a node
      // fails.
      if (linkedTo[static_cast<size_t>(index)]++) return "a node is reached by two links";
    }
    qxModel3Node& node = model->nodes[i];
    node.parent = l.parent >= 0 ? &model->nodes[l.parent] : nullptr;
    node.child = l.child >= 0 ? &model->nodes[l.child] : nullptr;
    node.sibling = l.sibling >= 0 ? &model->nodes[l.sibling] : nullptr;
  }
  // With every node reached by at most one link, the walks from the nodes
  // that no link reaches cover every node outside a cycle.
  std::vector<uint8_t> seen(static_cast<size_t>(count), 0);
  std::vector<int32_t> stack;
  for (int32_t i = 0; i < count; ++i) {
    // Only nodes that no link reaches start a walk.
    if (linkedTo[static_cast<size_t>(i)]) continue;
    stack.push_back(i);
    while (!stack.empty()) {
      const int32_t n = stack.back();
      stack.pop_back();
      seen[static_cast<size_t>(n)] = 1;
      for (int32_t next : {links[n].child, links[n].sibling}) {
        if (next >= 0) stack.push_back(next);
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!seen[static_cast<size_t>(i)]) return "the child and sibling links hold a cycle";
  }
  // Needs the parent pointers set above.
  if (!qxModel3_ComputeDepths(model)) return "the parent links hold a cycle";
  return nullptr;
}
