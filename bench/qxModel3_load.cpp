// Loading a binary model of 5,000, 20,000 and 100,000 faces (10 meshes of
// textured quads, one node each) through the services record's file
// operations served from memory, with every derivation after the load,
// against a memcpy of the same bytes, with the heap's free memory kept
// between loads and given back to the system. Prints the times and the ratios
// load / memcpy at each size: a load linear in the faces keeps the ratio.
// Goal: the load with the heap kept at most 16 memcpys at every size, the two
// timed in turns (BM_LoadTurns): separate runs let the memcpy loop keep its
// own bytes in the processor's cache, which no copy after a load finds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxModel3.h"
#include "std/std.h"

namespace {

constexpr int kMeshes = 10;
// Quads per mesh, as columns x rows: 500, 2,000 and 10,000.
struct Size {
  int columns, rows;
};
constexpr Size kSizes[] = {{20, 25}, {40, 50}, {100, 100}};
constexpr int kSizeCount = 3;
const char kFile[] = "bench_model.3do";

std::vector<char> gModels[kSizeCount];
std::vector<char> gBytes;  // the model the file operations serve
size_t gPosition = 0;

// The file operations: every open reads the model from memory.
stdFile_t MemOpen(const char*, const char* mode) {
  if (mode[0] != 'r') return 0;
  gPosition = 0;
  return 1;
}
int MemClose(stdFile_t) {
  return 0;
}
size_t MemRead(stdFile_t, void* buffer, size_t count) {
  const size_t n = std::min(count, gBytes.size() - gPosition);
  std::memcpy(buffer, gBytes.data() + gPosition, n);
  gPosition += n;
  return n;
}
int64_t MemTell(stdFile_t) {
  return static_cast<int64_t>(gPosition);
}
int MemSeek(stdFile_t, int64_t offset, int origin) {
  const int64_t base = origin == 1   ? static_cast<int64_t>(gPosition)
                       : origin == 2 ? static_cast<int64_t>(gBytes.size())
                                     : 0;
  if (base + offset < 0 || base + offset > static_cast<int64_t>(gBytes.size())) return -1;
  gPosition = static_cast<size_t>(base + offset);
  return 0;
}

qxMaterial gMaterial;
qxMaterial* LoadMaterial(const char*, int, int) {
  return &gMaterial;
}
void ReleaseMaterial(qxMaterial*) {}

// Writes the model with the library's writer (to a real file) and keeps its bytes.
bool MakeModel(int quadColumns, int quadRows, std::vector<char>* bytes) {
  std::snprintf(gMaterial.name, sizeof gMaterial.name, "bench.mat");
  gMaterial.flags = QXMATERIAL_TEXTURED;
  qxMaterial* materials[1] = {&gMaterial};
  const int columns = quadColumns + 1, rows = quadRows + 1;
  std::vector<qxVector3> vertices;
  std::vector<qxVector2> texVertices;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      vertices.push_back({static_cast<float>(x), static_cast<float>(y), 0.1f * ((x * y) % 7)});
      texVertices.push_back({x / float(quadColumns), y / float(quadRows)});
    }
  }
  std::vector<float> intensities(vertices.size(), 1.0f);
  std::vector<qxVector3> normals(vertices.size(), qxVector3{0, 0, 1});
  std::vector<int32_t> indices;
  for (int y = 0; y < quadRows; ++y) {
    for (int x = 0; x < quadColumns; ++x) {
      const int32_t v = y * columns + x;
      indices.insert(indices.end(), {v, v + 1, v + 1 + columns, v + columns});
    }
  }
  std::vector<qxFace> faces(quadColumns * quadRows);
  for (size_t f = 0; f < faces.size(); ++f) {
    qxFace_NewEntry(&faces[f]);
    faces[f].index = static_cast<int32_t>(f);
    faces[f].geometryMode = 4;
    faces[f].lightingMode = 3;
    faces[f].textureMode = 1;
    faces[f].vertexCount = 4;
    faces[f].vertexIndices = &indices[f * 4];
    faces[f].texVertexIndices = &indices[f * 4];
    faces[f].material = &gMaterial;
  }
  std::vector<qxModel3Mesh> meshes(kMeshes);
  std::vector<qxModel3Node> nodes(kMeshes + 1);
  for (int m = 0; m < kMeshes; ++m) {
    qxModel3Mesh& mesh = meshes[m];
    std::snprintf(mesh.name, sizeof mesh.name, "mesh%d", m);
    mesh.meshIndex = m;
    mesh.geometryMode = 4;
    mesh.lightingMode = 3;
    mesh.textureMode = 1;
    mesh.vertices = vertices.data();
    mesh.texVertices = texVertices.data();
    mesh.vertexIntensities = intensities.data();
    mesh.litIntensities = intensities.data();
    mesh.vertexNormals = normals.data();
    mesh.faces = faces.data();
    mesh.vertexCount = static_cast<int32_t>(vertices.size());
    mesh.texVertexCount = static_cast<int32_t>(texVertices.size());
    mesh.faceCount = static_cast<int32_t>(faces.size());
    qxModel3Node& node = nodes[m + 1];
    std::snprintf(node.name, sizeof node.name, "node%d", m);
    node.index = m + 1;
    node.meshIndex = m;
    node.parent = &nodes[0];
    node.sibling = m + 1 < kMeshes ? &nodes[m + 2] : nullptr;
    node.position = {0, 0, static_cast<float>(m)};
  }
  std::snprintf(nodes[0].name, sizeof nodes[0].name, "root");
  nodes[0].meshIndex = -1;
  nodes[0].child = &nodes[1];
  nodes[0].childCount = kMeshes;
  qxModel3 model{};
  std::snprintf(model.name, sizeof model.name, "bench");
  model.geosets[0] = {kMeshes, meshes.data()};
  model.geosetCount = 1;
  model.materials = materials;
  model.materialCount = 1;
  model.nodes = nodes.data();
  model.nodeCount = kMeshes + 1;
  if (!qxModel3_WriteBinary(kFile, &model)) return false;
  std::ifstream in(kFile, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(kFile);
  return !bytes->empty();
}

int FaceCount(int size) {
  return kMeshes * kSizes[size].columns * kSizes[size].rows;
}

// The argument is the model's face count.
void Select(const benchmark::State& state) {
  for (int i = 0; i < kSizeCount; ++i) {
    if (FaceCount(i) == state.range(0)) gBytes = gModels[i];
  }
}

// coldHeap: the memory the last load freed goes back to the system before
// the next one (untimed), as in a game where other work took the heap's free
// room since: what a load takes from fresh memory costs its page faults.
void LoadModel(benchmark::State& state, bool coldHeap) {
  Select(state);
  int64_t faces = 0;
  for (auto _ : state) {
    qxModel3* model = qxModel3_Load(kFile);
    if (!model) {
      state.SkipWithError("the model did not load");
      return;
    }
    faces = 0;
    for (int m = 0; m < model->geosets[0].meshCount; ++m) {
      faces += model->geosets[0].meshes[m].faceCount;
    }
    state.PauseTiming();
    qxModel3_Free(model);
    if (coldHeap) malloc_trim(0);
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes.size()));
}
void BM_LoadModel(benchmark::State& state) {
  LoadModel(state, false);
}
void BM_LoadModelColdHeap(benchmark::State& state) {
  LoadModel(state, true);
}
BENCHMARK(BM_LoadModel)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadModelColdHeap)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
  Select(state);
  std::vector<char> copy(gBytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), gBytes.data(), gBytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes.size()));
}
BENCHMARK(BM_Memcpy)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The goal's measure: a load and a memcpy of the same bytes in turns, each
// timed on the thread's CPU clock, the model freed between them untimed.
// Each meets the cache as the other left it and the machine within a
// millisecond of the other's turn; in separate runs the memcpy of 5,000
// faces (781 KB) copies from and to bytes its own loop keeps in the
// processor's second-level cache, at 53 GB/s where the 100,000 faces' copy
// reads 19 GB/s, and one repetition of each read the load at 15.3 to 20.1
// memcpys on a quiet machine. A turn of the copy is one copy: its clock
// reads are timed alone (kClockReads) and taken off both sides. The counter
// "ours_over_reference" is the repetition's ratio of the two sums.
constexpr int kGoalRepetitions = 9;
void BM_LoadTurns(benchmark::State& state) {
  Select(state);
  std::vector<char> copy(gBytes.size());
  // The cost of one pair of clock reads, the least of many.
  double clock = 1.0;
  for (int i = 0; i < 1000; ++i) {
    const double a = ThreadCpuSeconds();
    clock = std::min(clock, ThreadCpuSeconds() - a);
  }
  double oursSeconds = 0, referenceSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    qxModel3* model = qxModel3_Load(kFile);
    const double loaded = ThreadCpuSeconds();
    if (!model) {
      state.SkipWithError("the model did not load");
      return;
    }
    qxModel3_Free(model);
    const double copying = ThreadCpuSeconds();
    std::memcpy(copy.data(), gBytes.data(), gBytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    oursSeconds += std::max(0.0, loaded - start - clock);
    referenceSeconds += std::max(0.0, ThreadCpuSeconds() - copying - clock);
  }
  state.counters["ours_over_reference"] =
      referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0.0;
}
BENCHMARK(BM_LoadTurns)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kGoalRepetitions);

}  // namespace

int main(int argc, char** argv) {
  static HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  qxCore_Startup(&hs);
  qxCore_Open(0);
  qxMaterial_SetLoader(LoadMaterial);
  qxMaterial_SetUnloader(ReleaseMaterial);
  for (int i = 0; i < kSizeCount; ++i) {
    if (!MakeModel(kSizes[i].columns, kSizes[i].rows, &gModels[i])) {
      std::fprintf(stderr, "bench_qxModel3_load: could not make the model\n");
      return 1;
    }
    std::printf("model file: %zu bytes, %d faces\n", gModels[i].size(), FaceCount(i));
  }
  hs.fileOpen = MemOpen;
  hs.fileClose = MemClose;
  hs.fileRead = MemRead;
  hs.fileTell = MemTell;
  hs.fileSeek = MemSeek;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < kSizeCount; ++i) {
    // Appended, not concatenated: GCC 12's -O3 warns of an overlapping copy
    // in operator+ on a literal (-Wrestrict).
    std::string arg = "/";
    arg += std::to_string(FaceCount(i));
    const std::string label = std::to_string(FaceCount(i)) + " faces";
    reporter.PrintRatio("BM_LoadModel" + arg, "BM_Memcpy" + arg, label.c_str(),
                        "model load time ours / memcpy, separate runs (no goal)");
    reporter.PrintTurnsGoal("BM_LoadTurns" + arg, label.c_str(),
                            "model load time ours / memcpy, CPU time in turns, median of the "
                            "repetitions",
                            16.0, 2);
    reporter.PrintRatio("BM_LoadModelColdHeap" + arg, "BM_Memcpy" + arg, label.c_str(),
                        "model load time ours / memcpy, heap given back between loads");
  }
  benchmark::Shutdown();
  return GoalsExitStatus();
}
