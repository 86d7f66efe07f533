// The deferred back end's pixel conversion of a 640 x 480 classic picture
// (8-bit paletted, 5-6-5, 16-bit depth) against memcpy of the bytes it
// writes, and the light-probe evaluation of one model in a set of 16 lights
// (absolute: there is no outside reference for it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"
#include "render/Lightprobe.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

std::vector<uint8_t> Source(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  // Fills the bytes from the index times a fixed constant, shifted right 13 and truncated to 8
  // bits, giving the same varied pattern on every run.
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return v;
}

// Sizes the source at width × height × bytesPerSource (640 × 480 × 2 = 614,400 bytes for 5-6-5 and
// depth) and the output at 4 bytes a pixel, so every format writes the same 1,228,800 bytes as
// BM_memcpy.
void Convert(benchmark::State& state, int format, int bytesPerSource) {
  const std::vector<uint8_t> source =
      Source(static_cast<size_t>(kWidth) * kHeight * bytesPerSource);
  std::vector<uint8_t> palette = Source(768);
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    Deferred_ConvertPixels(out.data(), kWidth, kHeight, 4, source.data(), kWidth, kHeight, format,
                           palette.data(), 1, 7, 0);
    // DoNotOptimize and ClobberMemory make the written pixels count as used, so the conversion
    // inside the timed loop is not dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_Palette_ours(benchmark::State& state) {
  Convert(state, 8, 1);
}
void BM_565_ours(benchmark::State& state) {
  Convert(state, Deferred_Source565, 2);
}
void BM_Depth_ours(benchmark::State& state) {
  Convert(state, Deferred_SourceDepth, 2);
}

// The reference: copying the 640 x 480 x 4 bytes the conversions write.
void BM_memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = Source(static_cast<size_t>(kWidth) * kHeight * 4);
  std::vector<uint8_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Sixteen lights, every kind, all reaching the model at the origin.
DeferredLightInfo g_lights[16];
uint32_t g_types[16];

int CountLights(void) {
  return 16;
}
// Copies a light out only when the index is in 0..15 and that slot's type equals the requested
// one; otherwise it returns 0. For example, index 7 answers only type 2.
int GetLight(int index, uint32_t type, DeferredLightInfo* out) {
  if (index < 0 || index >= 16 || g_types[index] != type) return 0;
  *out = g_lights[index];
  return 1;
}
void Nothing(void) {}
void Enable(int, uint32_t) {}
// Hands back an all-zero setup name.
void SetupName(char buffer[DeferredScene_SetupNameSize]) {
  std::memset(buffer, 0, DeferredScene_SetupNameSize);
}
int NoCasters(void) {
  return 0;
}

void BM_ProbeEvaluate(benchmark::State& state) {
  for (int i = 0; i < 16; ++i) {
    DeferredLightInfo& l = g_lights[i];
    l = DeferredLightInfo{};
    // The scale cycles 3, 4, 5. The translation row puts light i at x = 0.1 × i, from 0 to 1.5,
    // with y 0.5 and z 1.
    const float s = 3.0f + static_cast<float>(i % 3);
    l.transform[0] = {s, 0, 0, 0};
    l.transform[1] = {0, s, 0, 0};
    l.transform[2] = {0, 0, s, 0};
    l.transform[3] = {0.1f * static_cast<float>(i), 0.5f, 1.0f, 1.0f};
    // Position repeats the translation row so the two agree.
    l.position = {l.transform[3].x, l.transform[3].y, l.transform[3].z};
    l.innerColour = {0.5f, 0.4f, 0.3f};
    l.outerColour = {0.1f, 0.1f, 0.2f};
    l.innerRadius = 0.25f;
    l.falloffPower = 2.0f;
    l.verticalInnerRadius = 0.5f;
    l.verticalFalloffPower = 1.0f;
    l.shadingEnd = 1.0f;
    // Types cycle 0..4. Type 0 goes to four lights (0, 5, 10, 15) and each other type to three.
    g_types[i] = static_cast<uint32_t>(i % 5);
  }
  // The slots after these six are left null: the program's own stand in.
  DeferredSceneCalls calls{};
  calls.countDeferredLights = &CountLights;
  calls.getDeferredLight = &GetLight;
  calls.selectSetupLights = &Nothing;
  calls.setDeferredLightEnabled = &Enable;
  calls.getCurrentSetupName = &SetupName;
  calls.countShadowCasters = &NoCasters;
  DeferredScene_Set(&calls);
  Lightprobe_ResetForTest();
  const int slot = Lightprobe_FindOrAddSlot("model");
  Lightprobe_BeginLattice("model", {0, 0, 0}, 1.0f, nullptr);
  for (auto _ : state) {
    Lightprobe_Evaluate(slot);
    benchmark::DoNotOptimize(Lightprobe_GetSlot(slot)->irradiance);
    benchmark::ClobberMemory();
  }
  // Clears the registered table because `calls` is a local that goes out of scope when the
  // function returns.
  DeferredScene_Set(nullptr);
}

BENCHMARK(BM_Palette_ours);
BENCHMARK(BM_565_ours);
BENCHMARK(BM_Depth_ours);
BENCHMARK(BM_memcpy);
BENCHMARK(BM_ProbeEvaluate);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The RatioReporter collects each benchmark's time. The lines after the run then print
  // conversion time over memcpy time for each source format. The probe benchmark gets no ratio.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_Palette_ours", "BM_memcpy", "Palette", "conversion / memcpy time ratio");
  reporter.PrintRatio("BM_565_ours", "BM_memcpy", "5-6-5", "conversion / memcpy time ratio");
  reporter.PrintRatio("BM_Depth_ours", "BM_memcpy", "Depth", "conversion / memcpy time ratio");
  benchmark::Shutdown();
  return 0;
}
