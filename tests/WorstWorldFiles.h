// The worst files of the world's formats that fit in a given size: the most
// elements of the smallest size, all alike (or all apart where a match is
// what a reader looks for), so that a reader whose cost grows faster than its
// file shows it at once. Each writer answers the file's bytes, at most
// `bytes` long. The tests of the readers, the quit test and
// bench_bound_cost use them.
//
//   Set: a set file (one colormap, then sectors of ten corners, every corner
//     its own), what MakeCurrentSet reads.
//   Costume: a costume of components of one script-variable tag, all of one
//     name (ordinals 0, 1, 2, ...), and one chore with a track on each.
//   Hotspots: a ".hot" file of the most hotspots a set takes, each with the
//     longest path and region, then lines that hold no hotspot.
//   Setx: a ".setx" companion of the most records of each kind, the texts
//     as long as the file allows.
//   Scene: an ".l3d" scene description of light records.
//   TextModel / BinaryModel: one geoset of meshes (text: of one vertex and
//     512 faces of one corner; binary: empty meshes).
//   TextKeyframe / BinaryKeyframe: one node of entries.
//   Material: the most textures, the first as large as fits.
//   Colormap: a colormap with its translucency and inverse tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../tools/demodata/SetxWriter.h"
#include "quadrix/qxAssetFiles.h"

namespace worstfiles {

inline std::string Set(uint64_t bytes) {
  std::string s = "section: colormaps\nnumcolormaps 1\ncolormap worst.cmp\nsection: sectors\n";
  // Sector j: the corners (x + i, y + i * i), i = 0..9, counter-clockwise;
  // the x of the sectors sit 10 apart, their y 100 apart.
  for (uint64_t j = 0;; ++j) {
    const uint64_t x = (j % 1000) * 10, y = (j / 1000) * 100;
    std::string sector = "sector s\nnumvertices 10\nvertices: ";
    char line[64];
    for (uint64_t i = 0; i < 10; ++i) {
      std::snprintf(line, sizeof line, "%llu %llu 0\n", static_cast<unsigned long long>(x + i),
                    static_cast<unsigned long long>(y + i * i));
      sector += line;
    }
    if (s.size() + sector.size() > bytes) break;
    s += sector;
  }
  return s;
}

// The tag's line of the tags section names the one tag (the engine's script
// variables by default).
inline std::string Costume(uint64_t bytes, const char* tag = "'luav' int Lua Variable") {
  const std::string head =
      std::string("costume v0.1\nsection tags\nnumtags 1\n0 ") + tag + "\nsection components\n";
  auto row = [](uint64_t i) { return "0 0 " + std::to_string(i) + " -1 a\n"; };
  auto track = [](uint64_t i) { return std::to_string(i) + " 0\n"; };
  // The most components whose rows and tracks fit.
  uint64_t count = 0, size = head.size() + 100;
  while (size + row(count).size() + track(count).size() <= bytes) {
    size += row(count).size() + track(count).size();
    ++count;
  }
  std::string s = head + "numcomponents " + std::to_string(count) + "\n";
  for (uint64_t i = 0; i < count; ++i) s += row(i);
  s += "section chores\nnumchores 1\n0 0 " + std::to_string(count) + " c\nsection keys\nchore 0\n";
  for (uint64_t i = 0; i < count; ++i) s += track(i);
  return s;
}

inline std::string Hotspots(uint64_t bytes) {
  std::string s = "hotspots_total: 127\nsetup 0:\nnum_hotspots: 127\n";
  for (int h = 0; h < 127; ++h) {
    s += "hotspot hotspot" + std::to_string(h) + "\nid id" + std::to_string(h) +
         "\ntype object\ncursor hotspot\npath 6:";
    for (int i = 0; i < 6; ++i) s += " (1.5 2.5 3.5)";
    s += " wait 1\nregion 14:";
    for (int i = 0; i < 14; ++i) s += " (" + std::to_string(i * 10) + " " + std::to_string(i) + ")";
    s += "\n";
  }
  while (s.size() + 2 <= bytes) s += "x\n";
  return s;
}

inline std::string Setx(uint64_t bytes) {
  const std::string name(31, 'n');
  std::vector<setx::Light> lights(127);
  std::vector<setx::ResolvePoint> points(127);
  std::vector<setx::ShadowCaster> casters(127);
  std::vector<setx::ZShape> shapes(127);
  for (auto& l : lights) l.name = name;
  for (auto& p : points) p.name = name;
  for (auto& c : casters) c.name = name;
  for (auto& z : shapes) z.name = name;
  // The rest of the file goes to the 254 setup filters, each at most 65535.
  const size_t fixed = setx::Encode(4, 7, lights, points, casters, shapes).size();
  const size_t each = bytes > fixed ? std::min<size_t>((bytes - fixed) / 254, 65535) : 0;
  for (auto& l : lights) l.filter.assign(each, 'f');
  for (auto& z : shapes) z.filter.assign(each, 'f');
  const std::vector<uint8_t> file = setx::Encode(4, 7, lights, points, casters, shapes);
  return std::string(file.begin(), file.end());
}

inline std::string Scene(uint64_t bytes) {
  std::string s = "section light:\ntotal lights 1\n";
  for (uint64_t i = 0;; ++i) {
    const std::string line = "light id " + std::to_string(i % 10) + "\n";
    if (s.size() + line.size() > bytes) break;
    s += line;
  }
  return s;
}

inline std::string TextModel(uint64_t bytes) {
  constexpr int kFaces = 512;
  std::string mesh =
      "name m\nradius 1\ngeometrymode 3\nlightingmode 0\ntexturemode 0\nvertices 1\n0: 0 0 0 1\n"
      "texture vertices 0\nvertex normals\n0: 0 0 1\nfaces " +
      std::to_string(kFaces) + "\n";
  for (int f = 0; f < kFaces; ++f) mesh += "0: -1 0 3 0 0 0 1 0,0\n";
  mesh += "face normals\n";
  for (int f = 0; f < kFaces; ++f) mesh += "0: 0 0 1\n";
  const std::string tail = "section: hierarchydef\nhierarchy nodes 0\n";
  std::string head =
      "section: header\n3do 2.1\nsection: modelresource\nmaterials 0\nsection: geometrydef\n"
      "radius 1\ninsert offset 0 0 0\ngeosets 1\ngeoset 0\n";
  const uint64_t room = bytes - std::min<uint64_t>(bytes, head.size() + tail.size() + 32);
  const uint64_t meshes = room / (mesh.size() + 12);
  std::string s = head + "meshes " + std::to_string(meshes) + "\n";
  for (uint64_t j = 0; j < meshes; ++j) s += "mesh " + std::to_string(j) + "\n" + mesh;
  return s + tail;
}

inline std::string BinaryModel(uint64_t bytes) {
  // An empty mesh takes 96 bytes; the rest of the file less than 200.
  Ldom m;
  m.nodes.clear();
  const uint64_t meshes = bytes > 200 ? (bytes - 200) / 96 : 0;
  m.geosets.assign(1, std::vector<LdomMesh>(meshes));
  return LdomBuild(m);
}

inline std::string TextKeyframe(uint64_t bytes) {
  const std::string head =
      "section: header\nflags 0\ntype 0\nframes 100\nfps 15\njoints 1\nsection: nodes\nnodes 1\n"
      "node 0\nmesh name root\n";
  const std::string entry = "0: 1 0 0 0 0 0 0 0\n0 0 0 0 0 0\n";
  const uint64_t entries = (bytes - std::min<uint64_t>(bytes, head.size() + 32)) / entry.size();
  std::string s = head + "entries " + std::to_string(entries) + "\n";
  s.reserve(s.size() + entries * entry.size());
  for (uint64_t i = 0; i < entries; ++i) s += entry;
  return s;
}

inline std::string BinaryKeyframe(uint64_t bytes) {
  Fyek k;
  k.joints = 1;
  const uint64_t entries = bytes > 300 ? (bytes - 300) / 56 : 0;
  k.nodes = {{"root", 0, std::vector<FyekEntry>(entries, FyekEntry{1.0f, 0, {}})}};
  return FyekBuild(k);
}

inline std::string Material(uint64_t bytes) {
  // The most textures a material holds (256), 8-bit pixels of one mip level
  // each, the first ones as large as the file leaves room for (sides of
  // powers of two, the width twice the height at most); one cel shows the
  // first.
  Mat m;
  m.format[1] = 8;
  m.cels = {{8, 0, 0, 0}};
  uint64_t left = bytes > 200 ? bytes - 200 : 0;
  for (int t = 0; t < 256; ++t) {
    const uint64_t keep = 25 * static_cast<uint64_t>(255 - t);  // the rest at 1 x 1
    int32_t width = 1, height = 1;
    while (left >= keep + 24 + 2 * uint64_t(width) * uint64_t(height)) {
      if (width > height) {
        height *= 2;
      } else {
        width *= 2;
      }
    }
    left -= std::min(left, 24 + uint64_t(width) * uint64_t(height));
    m.textures.push_back(MatTexture{width, height, 0, 0, 0, 1});
  }
  return MatBuild(m);
}

inline std::string Colormap(uint64_t) {
  return CmpBuild(1 | 4, CmpPalette());
}

}  // namespace worstfiles
