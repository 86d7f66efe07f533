// The software rasterizer's hot paths in one run: a 640-pixel span of the
// 8-bit flat filler against memset of its 640 bytes; 640-pixel spans of
// the 16-bit z-buffered fillers (every pixel passes its depth test): the
// solid (flat), the affine (unlit) and the perspective Gouraud one, each
// against memset of the same bytes: its 1,280-byte pixel row and its
// 1,280-byte depth row; and z-buffered perspective-textured Gouraud
// triangles of about 100 pixels on a 640 x 480 16-bit canvas, per second,
// drawn directly and flushed through the face cache (which reaches the
// rasterizer through the 3D library's table, one call per face). Prints
// each span's speed as memset's time over ours (no goal: a span does far more
// a pixel than a store, and the ratio says only how much more), and the
// direct triangles' time over the flushed ones'.
//
// The goal is the perspective Gouraud span's against a reference that does
// the same work: a plain scalar span of the same rule written here (exact u
// and v every 16 pixels, the depth value exact every 4, each pixel's depth
// test, texel, light entry and writes), of the thread's CPU times, at most
// kPerspSpanGoal: the two take turns of half a millisecond within each of
// several repetitions (BM_ZSpanPerspGouraudTurns), and the goal is the
// median of the repetitions' ratios. The filler reads 1.08 to 1.14 of the
// plain span at a load of 35; one that divides for u and v at every pixel
// reads 3.7.
//
// The memset is the C library's, called as a function on rows
// aligned to 64 bytes: with a constant size the compiler would otherwise
// expand it in line into a `rep stos`, whose start-up costs more than the
// whole store and would flatter every ratio.
#include "raster/qxRaster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "quadrix/qxCache.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxMaterial.h"
#include "raster/qxZRaster.h"
#include "std/std.h"
#include "std/stdDisplay.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
// The repetitions of the goal's turns (BM_ZSpanPerspGouraudTurns).
constexpr int kGoalRepetitions = 7;
constexpr double kPerspSpanGoal = 1.25;

// The C library's memset, behind a pointer the compiler cannot see through.
void* (*volatile g_memset)(void*, int, size_t) = std::memset;

DisplayBuffer* g_video8 = nullptr;
DisplayBuffer* g_video16 = nullptr;
DisplayBuffer* g_z = nullptr;
qxCanvas* g_canvas8 = nullptr;
qxCanvas* g_canvas16 = nullptr;
qxCamera* g_camera = nullptr;
qxColormap g_colormap{};
std::vector<uint8_t> g_light8(kColormapLightEntries), g_trans(kColormapTableEntries),
    g_inverse(kColormapTableEntries);
std::vector<uint16_t> g_light16(kColormapLightEntries);
qxMaterialTexture g_texture{};
qxMaterialCel g_cels[2]{};
qxMaterial g_material{};

DisplayBuffer* NewBuffer(int bpp, int width, int height) {
  BufferFormat f{};
  f.width = width;
  f.height = height;
  f.format.colorMode = bpp == 8 ? 0 : 1;
  f.format.bitsPerPixel = bpp;
  return stdDisplay_NewBuffer(&f, 0, 0, nullptr);
}

void Start() {
  static HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  qxCore_Startup(&hs);
  qxCore_Open(0);
  std::mt19937 rng(7);
  for (auto& v : g_light8) v = static_cast<uint8_t>(rng());
  for (auto& v : g_light16) v = static_cast<uint16_t>(rng());
  for (auto& v : g_trans) v = static_cast<uint8_t>(rng());
  for (auto& v : g_inverse) v = static_cast<uint8_t>(rng());
  g_colormap.lightTable = g_light8.data();
  g_colormap.lightTable16 = g_light16.data();
  g_colormap.translucencyTable = g_trans.data();
  g_colormap.inverseTable = g_inverse.data();
  qxCore_pCurrentColormap = &g_colormap;
  qxCore_pDisplayColormap = &g_colormap;

  // A 64 x 64 texture of four mip levels.
  g_texture.log2Width = 6;
  g_texture.widthMask = 63;
  g_texture.heightMask = 63;
  g_texture.mipCount = 4;
  for (int k = 0; k < 4; ++k) {
    g_texture.mipLevels[k] = NewBuffer(8, 64 >> k, 64 >> k);
    auto* p = static_cast<uint8_t*>(g_texture.mipLevels[k]->pixels);
    for (int i = 0; i < g_texture.mipLevels[k]->format.byteSize; ++i) p[i] = uint8_t(rng() | 1);
  }
  g_cels[0].colour = 17;
  g_cels[1].flags = QXMATERIAL_CEL_TEXTURED;
  g_cels[1].texture = &g_texture;
  g_material.cels[0] = &g_cels[0];
  g_material.cels[1] = &g_cels[1];
  g_material.celCount = 2;

  g_video8 = NewBuffer(8, kWidth, kHeight);
  g_video16 = NewBuffer(16, kWidth, kHeight);
  g_z = NewBuffer(16, kWidth, kHeight);
  g_canvas8 = qxCanvas_New(0, g_video8, g_z, 0, 0, 0, 0, 0);
  g_canvas16 = qxCanvas_New(0, g_video16, g_z, 0, 0, 0, 0, 0);
  g_camera = qxCamera_New(90.0f, 1, 1.0f, 1000.0f, 1.0f);
  qxCamera_SetCurrent(g_camera);
}

// Queues a face through the cache (textured, Gouraud) and returns it.
qxCacheFace* Queue(const qxVector3* v, const qxVector2* uv, const float* levels, int n) {
  qxCacheFace* f = qxCache_NewFace();
  for (int i = 0; i < n; ++i) {
    f->screenVerts[i] = v[i];
    f->texVerts[i] = uv[i];
    f->levels[i] = levels[i];
  }
  f->faceFlags = 0;
  f->geometryMode = 4;
  f->lightingMode = 3;
  f->textureMode = 1;
  f->material = &g_material;
  f->celIndex = 1;
  f->reverseWinding = 0;
  if (!qxCache_CommitFace(0, n, QXCACHE_POOL_SCREEN | QXCACHE_POOL_TEXTURE | QXCACHE_POOL_LIGHT)) {
    return nullptr;
  }
  return &qxCache_GetFaces()[qxCache_GetFaceCount() - 1];
}

// The span fillers the benchmark times.
enum class SpanKind { kFlat8, kZFlat16, kZAffine16, kZPersp16 };

// Draws a 640-pixel strip (rows 10 and 11, depth 3 to 12, u over two
// tiles) with the face rasterizer of the span's kind, so that the family's
// face state is set up, and returns its two edges on row 10 as the face
// rasterizer would hand them to the span filler.
void SpanEdges(SpanKind kind, qxRasterEdge* left, qxRasterEdge* right) {
  g_camera->canvas = kind == SpanKind::kFlat8 ? g_canvas8 : g_canvas16;
  qxCache_Reset();
  const qxVector3 v[4] = {{0, 10, 3}, {0, 12, 3}, {640, 12, 12}, {640, 10, 12}};
  const qxVector2 uv[4] = {{0, 0}, {0, 20}, {128, 20}, {128, 0}};
  const float levels[4] = {10, 10, 50, 50};
  qxCacheFace* face = Queue(v, uv, levels, 4);
  *left = {};
  *right = {};
  left->nextVertex = right->nextVertex = face->topVertex;
  std::memset(g_z->pixels, 0, static_cast<size_t>(g_z->format.byteSize));
  switch (kind) {
    case SpanKind::kFlat8:
      qxRaster_DrawSolidUnlit(face, &g_cels[0]);
      qxRaster_StepEdgeLeft(left);
      qxRaster_StepEdgeRight(right);
      break;
    case SpanKind::kZFlat16:
      qxZRaster_DrawSolidUnlit(face, &g_cels[0]);
      qxZRaster_StepEdgeLeft(left);
      qxZRaster_StepEdgeRight(right);
      break;
    case SpanKind::kZAffine16:
      qxZRaster_DrawAffineUnlit(face, &g_cels[1]);
      qxZRaster_StepAffineEdgeLeft(left);
      qxZRaster_StepAffineEdgeRight(right);
      break;
    case SpanKind::kZPersp16:
      qxZRaster_DrawPerspGouraud(face, &g_cels[1]);
      qxZRaster_StepPerspGouraudEdgeLeft(left);
      qxZRaster_StepPerspGouraudEdgeRight(right);
      break;
  }
  qxCache_Reset();
}

void BM_SpanFlat8(benchmark::State& state) {
  qxRasterEdge left, right;
  SpanEdges(SpanKind::kFlat8, &left, &right);
  // The span must fill the whole row, or the figures mean nothing.
  uint8_t* row = static_cast<uint8_t*>(g_video8->pixels) + left.y * g_video8->format.bytesPerRow;
  std::memset(row, 0, kWidth);
  qxRaster_SpanFlat8(&left, &right);
  if (std::count(row, row + kWidth, uint8_t{17}) != kWidth) state.SkipWithError("short span");
  for (auto _ : state) {
    qxRaster_SpanFlat8(&left, &right);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth);
}
BENCHMARK(BM_SpanFlat8);

// Two rows of 16-bit pixels, aligned to cache lines.
alignas(64) uint8_t g_rows[2][kWidth * 2];

void BM_Memset640(benchmark::State& state) {
  for (auto _ : state) {
    g_memset(g_rows[0], 17, kWidth);
    benchmark::DoNotOptimize(g_rows[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth);
}
BENCHMARK(BM_Memset640);

// A 640-pixel span of a z-buffered 16-bit filler. Each pass draws the span
// nearer than the last: the edges' depth fields grow by 16 x 2^-16 (1/z on
// both edges of solid and affine faces; 1/z and 1/(z + 1) on the left edge
// of a perspective face), so every pixel passes its depth test without
// clearing the row in the timed loop; the row is cleared and the edges put
// back once every 256 passes.
class ZSpanPasses {
 public:
  using Fill = void (*)(const qxRasterEdge*, const qxRasterEdge*);
  // False when the span does not fill the whole row (the figures would
  // mean nothing).
  bool Start(SpanKind kind, Fill fill) {
    fill_ = fill;
    SpanEdges(kind, &left_, &right_);
    depthRow_ = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(g_z->pixels) +
                                            left_.y * g_z->format.bytesPerRow);
    left0_ = left_;
    right0_ = right_;
    std::memset(depthRow_, 0, kWidth * 2);
    fill_(&left_, &right_);
    return std::count(depthRow_, depthRow_ + kWidth, uint16_t{0}) == 0;
  }
  void Pass() {
    if (++pass_ == 256) {
      pass_ = 0;
      left_ = left0_;
      right_ = right0_;
      std::memset(depthRow_, 0, kWidth * 2);
    }
    constexpr float kNearer = 16.0f / 65536.0f;
    left_.w += kNearer;
    right_.w += kNearer;
    left_.invZ += kNearer;
    fill_(&left_, &right_);
    benchmark::ClobberMemory();
  }

 private:
  Fill fill_ = nullptr;
  qxRasterEdge left_{}, right_{}, left0_{}, right0_{};
  uint16_t* depthRow_ = nullptr;
  int pass_ = 0;
};

void ZSpan(benchmark::State& state, SpanKind kind, ZSpanPasses::Fill fill) {
  ZSpanPasses passes;
  if (!passes.Start(kind, fill)) state.SkipWithError("short span");
  for (auto _ : state) passes.Pass();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 4);
}

void BM_ZSpanFlat16(benchmark::State& state) {
  ZSpan(state, SpanKind::kZFlat16, qxZRaster_SpanFlat16);
}
BENCHMARK(BM_ZSpanFlat16);

void BM_ZSpanAffineUnlit16(benchmark::State& state) {
  ZSpan(state, SpanKind::kZAffine16, qxZRaster_SpanAffineUnlit16);
}
BENCHMARK(BM_ZSpanAffineUnlit16);

void BM_ZSpanPerspGouraud16(benchmark::State& state) {
  ZSpan(state, SpanKind::kZPersp16, qxZRaster_SpanPerspGouraud16);
}
BENCHMARK(BM_ZSpanPerspGouraud16);

// The reference of the perspective Gouraud span: the same rule written
// plainly, one pixel at a time, over the same 640 pixels of the same strip
// (1/z planar from 1/3 to 1/12, u/z from 0 to 128/12, the light level from
// 10 to 50): u and v exact at the ends of runs of 16 pixels (one division a
// run) and stepped in 16.16 between, the depth value 1/(z + 1) exact every
// 4 pixels and stepped between, and for each pixel its depth test, its
// texel, its light row's entry at that texel, the pixel and the depth
// written. Each pass draws nearer than the last, as the filler's do.
struct ScalarSpan {
  float q0, dq;    // 1/z at the first pixel and its step a pixel
  float uq0, duq;  // u/z, in texels
  int32_t level0, dlevel;
};

int32_t ScalarDepth(float q) {
  return static_cast<int32_t>(q / (1.0f + q) * 65536.0f);
}

void ScalarPerspGouraud(const ScalarSpan& s, float nearer, const uint8_t* texels,
                        const uint16_t* light, uint16_t* dst, uint16_t* zrow, int n) {
  int32_t level = s.level0;
  for (int x0 = 0; x0 < n; x0 += 16) {
    const int m = std::min(16, n - x0);
    const float qa = s.q0 + s.dq * static_cast<float>(x0);
    const float qb = s.q0 + s.dq * static_cast<float>(x0 + m);
    const float ua = (s.uq0 + s.duq * static_cast<float>(x0)) / qa;
    const float ub = (s.uq0 + s.duq * static_cast<float>(x0 + m)) / qb;
    int32_t u = static_cast<int32_t>(ua * 65536.0f);
    const int32_t du = static_cast<int32_t>((ub - ua) / static_cast<float>(m) * 65536.0f);
    int32_t v = 0;
    const int32_t dv = 0;
    int32_t za = ScalarDepth(qa + nearer);
    for (int j = 0; j < m; j += 4) {
      const int k = std::min(4, m - j);
      const int32_t zb = ScalarDepth(s.q0 + nearer + s.dq * static_cast<float>(x0 + j + k));
      const int32_t dz = (zb - za) / k;
      int32_t z = za;
      for (int i = 0; i < k; ++i) {
        const int x = x0 + j + i;
        const uint16_t zz = static_cast<uint16_t>(z);
        if (zz > zrow[x]) {
          const uint8_t t = texels[((v >> 16) & 63) * 64 + ((u >> 16) & 63)];
          dst[x] = light[((level >> 16) & 63) * 256 + t];
          zrow[x] = zz;
        }
        z += dz;
        u += du;
        v += dv;
        level += s.dlevel;
      }
      za = zb;
    }
  }
}

// The reference's passes over its own two rows, nearer each pass as the
// filler's are.
class ScalarPasses {
 public:
  bool Start() {
    dst_ = reinterpret_cast<uint16_t*>(g_rows[0]);
    zrow_ = reinterpret_cast<uint16_t*>(g_rows[1]);
    std::memset(zrow_, 0, kWidth * 2);
    Draw();
    return std::count(zrow_, zrow_ + kWidth, uint16_t{0}) == 0;
  }
  void Pass() {
    if (++pass_ == 256) {
      pass_ = 0;
      nearer_ = 0.0f;
      std::memset(zrow_, 0, kWidth * 2);
    }
    nearer_ += 16.0f / 65536.0f;
    Draw();
    benchmark::ClobberMemory();
  }

 private:
  void Draw() {
    static const ScalarSpan span{1.0f / 3.0f, (1.0f / 12.0f - 1.0f / 3.0f) / kWidth, 0.0f,
                                 (128.0f / 12.0f) / kWidth, 10 << 16, (40 << 16) / kWidth};
    ScalarPerspGouraud(span, nearer_, static_cast<const uint8_t*>(g_texture.mipLevels[0]->pixels),
                       g_light16.data(), dst_, zrow_, kWidth);
  }
  uint16_t* dst_ = nullptr;
  uint16_t* zrow_ = nullptr;
  float nearer_ = 0.0f;
  int pass_ = 0;
};

void BM_ZSpanPerspGouraudScalar(benchmark::State& state) {
  ScalarPasses passes;
  if (!passes.Start()) state.SkipWithError("short span");
  for (auto _ : state) passes.Pass();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 4);
}
BENCHMARK(BM_ZSpanPerspGouraudScalar);

// The goal's measure: the filler and the reference in turns of 256 passes
// each (half a millisecond) within one run, each turn timed on the thread's
// CPU clock, so that the two meet the machine within a millisecond of each
// other. Separate runs meet this kind of machine's spells of twice or half
// the speed at different times: their leasts read the filler at 0.93 to
// 1.15 of the reference in three runs at a load of 37. The counter
// "ours_over_reference" is the repetition's ratio of the two sums.
void BM_ZSpanPerspGouraudTurns(benchmark::State& state) {
  ZSpanPasses ours;
  ScalarPasses reference;
  if (!ours.Start(SpanKind::kZPersp16, qxZRaster_SpanPerspGouraud16) || !reference.Start()) {
    state.SkipWithError("short span");
  }
  constexpr int kTurn = 256;
  double oursSeconds = 0, referenceSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < kTurn; ++i) ours.Pass();
    const double middle = ThreadCpuSeconds();
    for (int i = 0; i < kTurn; ++i) reference.Pass();
    oursSeconds += middle - start;
    referenceSeconds += ThreadCpuSeconds() - middle;
  }
  state.counters["ours_over_reference"] =
      referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0.0;
}
BENCHMARK(BM_ZSpanPerspGouraudTurns)->Repetitions(kGoalRepetitions);

void BM_Memset2x1280(benchmark::State& state) {
  for (auto _ : state) {
    g_memset(g_rows[0], 17, kWidth * 2);
    g_memset(g_rows[1], 17, kWidth * 2);
    benchmark::DoNotOptimize(g_rows[0]);
    benchmark::DoNotOptimize(g_rows[1]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 4);
}
BENCHMARK(BM_Memset2x1280);

// 4096 right triangles with legs of 14 pixels (98 pixels each) spread over
// the canvas at depths 2 to 30, drawn by the default classic path's face
// rasterizer; the depth buffer is cleared between passes, outside the timing.
void BM_ZPerspGouraudTriangles(benchmark::State& state) {
  g_camera->canvas = g_canvas16;
  qxCache_Reset();
  std::mt19937 rng(38);
  std::uniform_real_distribution<float> x(0, kWidth - 15), y(0, kHeight - 15), z(2, 30),
      light(0, 63);
  std::vector<qxCacheFace*> faces;
  while (faces.size() < 4096) {
    const float x0 = x(rng), y0 = y(rng);
    const qxVector3 v[3] = {{x0, y0, z(rng)}, {x0, y0 + 14, z(rng)}, {x0 + 14, y0, z(rng)}};
    const qxVector2 uv[3] = {{0, 0}, {0, 30}, {30, 0}};
    const float levels[3] = {light(rng), light(rng), light(rng)};
    if (qxCacheFace* f = Queue(v, uv, levels, 3)) faces.push_back(f);
  }
  int64_t pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(g_z->pixels, 0, static_cast<size_t>(g_z->format.byteSize));
    state.ResumeTiming();
    for (qxCacheFace* f : faces) qxZRaster_DrawPerspGouraud(f, &g_cels[1]);
    benchmark::ClobberMemory();
    pixels += 98 * int64_t(faces.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(faces.size()));
  state.counters["pixels"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
  qxCache_Reset();
}
BENCHMARK(BM_ZPerspGouraudTriangles);

// The same triangles queued and flushed through the face cache with the
// depth buffer, as a frame draws them: the flush reaches the rasterizer
// through the library's table, one call per face. Queueing and the depth
// clear are outside the timing.
void BM_ZPerspGouraudTrianglesFlushed(benchmark::State& state) {
  g_camera->canvas = g_canvas16;
  qxCache_Reset();
  qxCore_SetZBufferMethod(2);
  std::mt19937 rng(38);
  std::uniform_real_distribution<float> x(0, kWidth - 15), y(0, kHeight - 15), z(2, 30),
      light(0, 63);
  struct Triangle {
    qxVector3 v[3];
    float levels[3];
  };
  std::vector<Triangle> triangles(4096);
  for (Triangle& t : triangles) {
    const float x0 = x(rng), y0 = y(rng);
    t = {{{x0, y0, z(rng)}, {x0, y0 + 14, z(rng)}, {x0 + 14, y0, z(rng)}},
         {light(rng), light(rng), light(rng)}};
  }
  const qxVector2 uv[3] = {{0, 0}, {0, 30}, {30, 0}};
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(g_z->pixels, 0, static_cast<size_t>(g_z->format.byteSize));
    for (const Triangle& t : triangles) Queue(t.v, uv, t.levels, 3);
    state.ResumeTiming();
    qxCache_Flush();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(triangles.size()));
  qxCore_SetZBufferMethod(0);
  qxCache_Reset();
}
BENCHMARK(BM_ZPerspGouraudTrianglesFlushed);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv);
  Start();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto speed = [&](const char* ours, const char* memsetRun, const char* label) {
    if (reporter.times.count(ours) && reporter.times.count(memsetRun) && reporter.times[ours] > 0) {
      std::printf("%-36s memset time / ours: %.3f\n", label,
                  reporter.times[memsetRun] / reporter.times[ours]);
    }
  };
  speed("BM_SpanFlat8", "BM_Memset640", "8-bit flat span (640 px)");
  speed("BM_ZSpanFlat16", "BM_Memset2x1280", "16-bit z flat span (640 px)");
  speed("BM_ZSpanAffineUnlit16", "BM_Memset2x1280", "16-bit z affine span (640 px)");
  speed("BM_ZSpanPerspGouraud16", "BM_Memset2x1280", "16-bit z persp Gouraud span (640 px)");
  reporter.PrintRatio("BM_ZSpanPerspGouraud16", "BM_ZSpanPerspGouraudScalar", "z persp span",
                      "ours / the plain scalar span, separate runs (no goal)");
  // The goal: the median of the turns' repetitions.
  reporter.PrintTurnsGoal("BM_ZSpanPerspGouraudTurns", "z persp span",
                          "16-bit z persp Gouraud span (640 px), ours / a plain scalar span of "
                          "the same rule, CPU time in turns, median of the repetitions",
                          kPerspSpanGoal);
  if (reporter.times.count("BM_ZPerspGouraudTriangles")) {
    std::printf("%-36s %.0f triangles per second\n", "z persp Gouraud triangles (98 px)",
                4096.0 / (reporter.times["BM_ZPerspGouraudTriangles"] / 1e9));
  }
  if (reporter.times.count("BM_ZPerspGouraudTriangles") &&
      reporter.times.count("BM_ZPerspGouraudTrianglesFlushed")) {
    std::printf("%-36s direct time / flushed: %.3f\n", "the triangles through the face cache",
                reporter.times["BM_ZPerspGouraudTriangles"] /
                    reporter.times["BM_ZPerspGouraudTrianglesFlushed"]);
  }
  benchmark::Shutdown();
  return GoalsExitStatus();
}
