// bench_bound_cost's rows of the 3D library's files: models and keyframes in
// their text and binary forms, materials and colormaps, each through the
// library's own loader.
#pragma once

#include <string>

#include "BoundCost_World.h"
#include "platform/kv_DataBounds.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"

namespace boundcost_world {

// A model or keyframe of either form, loaded and freed.
inline bool LoadModel(const std::string& path) {
  qxModel3* model = qxModel3_Load(Reach(path).c_str());
  qxModel3_Free(model);
  return model != nullptr;
}
inline bool LoadKeyframe(const std::string& path) {
  qxKeyframe* keyframe = qxKeyframe_Load(Reach(path).c_str());
  qxKeyframe_Free(keyframe);
  return keyframe != nullptr;
}

}  // namespace boundcost_world

// Face and normal lines parsed field by field or with sscanf, an index list
// allocated for each face, the normals derived after the load: about 300
// times a plain read from the system's cache here, a goal of 800.
inline const BoundCostRow kTextModelRow{{
    "text model",
    kv_DataBound_Most(kvDataFormat::kModel),
    800,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".3do", worstfiles::TextModel(bytes));
    },
    boundcost_world::StartEngine,
    boundcost_world::LoadModel,
}};

// Empty meshes of 96 bytes: a dozen fields each through the reader's window,
// and each mesh's derived data after the load: about 16 times the plain
// read here, a goal of 40.
inline const BoundCostRow kBinaryModelRow{{
    "binary model",
    kv_DataBound_Most(kvDataFormat::kModel),
    40,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".3do", worstfiles::BinaryModel(bytes));
    },
    boundcost_world::StartEngine,
    boundcost_world::LoadModel,
}};

// Two lines of fifteen numbers parsed with sscanf for each entry of 31
// bytes: 200 to 360 times the plain read here at a load of 20 to 30, a goal
// of 600 (the reader made three times slower read 656).
inline const BoundCostRow kTextKeyframeRow{{
    "text keyframe",
    kv_DataBound_Most(kvDataFormat::kKeyframe),
    600,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".key", worstfiles::TextKeyframe(bytes));
    },
    boundcost_world::StartEngine,
    boundcost_world::LoadKeyframe,
}};

// Three reads of each 56-byte entry, each a call of the file layer with its
// lock: 20 to 24 times the plain read here at a load of 20 to 30, a goal of
// 50 (the reader made three times slower read 65).
inline const BoundCostRow kBinaryKeyframeRow{{
    "binary keyframe",
    kv_DataBound_Most(kvDataFormat::kKeyframe),
    50,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".key", worstfiles::BinaryKeyframe(bytes));
    },
    boundcost_world::StartEngine,
    boundcost_world::LoadKeyframe,
}};

// The pictures are read straight into their buffers, which are cleared
// first: about twice the plain read, a goal of 6.
inline const BoundCostRow kMaterialRow{{
    "material",
    kv_DataBound_Most(kvDataFormat::kMaterial),
    6,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".mat", worstfiles::Material(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      qxMaterial material;
      const int loaded =
          qxMaterial_LoadEntry(boundcost_world::Reach(path).c_str(), &material, 0, 0);
      qxMaterial_FreeEntry(&material);
      return loaded == 1;
    },
}};

// A colormap's tables have a size of their own (197 KB); a file up to the
// bound holds more bytes after them, which the reader does not need: the
// worst files at a quarter (256 KB) and at the bound (1 MB) are the tables
// and as many bytes after them as fit, so a reader that walked or kept its
// file's rest would miss the growth goal. Its 16-bit light table is built
// from the palette after the read: about 17 times the plain read, a goal
// of 50.
inline const BoundCostRow kColormapRow{{
    "colormap",
    kv_DataBound_Most(kvDataFormat::kColormap),
    50,
    [](const std::string& folder, uint64_t bytes) {
      std::string file = worstfiles::Colormap(bytes);
      if (file.size() < bytes) file.resize(static_cast<size_t>(bytes), '\0');
      return boundcost_world::Put(folder, ".cmp", file);
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      static const ColorFormat k565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
      qxColormap* colormap = qxColormap_LoadWithRamp(boundcost_world::Reach(path).c_str(), &k565);
      const bool loaded = colormap && colormap->translucencyTable;
      qxColormap_Free(colormap);
      return loaded;
    },
}};
