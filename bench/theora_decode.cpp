// Every frame of a 640x480 clip decoded through the player (load, decode
// steps with the clock paused, TH_RGBX) against bare libtheora decoding of
// the same file (libogg paging, th_decode_packetin, th_decode_ycbcr_out), the
// player once per conversion path the processor has (second argument: 0 plain
// code, 1 SSE2, 2 AVX2, 3 AVX-512; the player uses the widest). A second
// pair converts one 640x480 picture of the detailed scene to the player's
// TH_RGBX pixels against SDL_ConvertPixels from IYUV to the same byte order
// (XBGR8888 on a little-endian machine: R, G, B, spare), ours again on each
// path. Goal: the player on the AVX2 path at most 1.2 times libtheora's
// decode alone, on both clips, the two decoding in turns (BM_DecodeTurns);
// on a processor without AVX2 the goal is not applicable, and says so.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <theora/theoradec.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "OggWriter.h"
#include "TheoraReference.h"
#include "video/KineVideoClip_Theora.h"
#include "video/KineVideoManager.h"

namespace {

// Two 640x480 clips: the writer's gradient (60 frames, cheap to decode, so
// the player's own work weighs most) and a detailed scene panning over
// textures with grain (120 frames, closer to filmed pictures).
constexpr int kFrames[2] = {60, 120};

void Scene(int f, int w, int h, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  uint32_t seed = 12345u + static_cast<uint32_t>(f) * 7919u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double px = x + f * 2.0;
      const double v = 110 + 45 * std::sin(px * 0.045) * std::cos(y * 0.06) +
                       25 * std::sin((px + y) * 0.21) + 15 * std::sin(px * 0.9 + y * 0.4) +
                       static_cast<int>(seed >> 28) - 8;
      luma[y * w + x] = static_cast<uint8_t>(v < 16 ? 16 : (v > 235 ? 235 : v));
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      cb[y * (w / 2) + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + f) * 0.03));
      cr[y * (w / 2) + x] = static_cast<uint8_t>(128 + 40 * std::cos(y * 0.05 + f * 0.02));
    }
  }
}

const std::vector<uint8_t>& Clip(int which) {
  static const std::vector<uint8_t> bytes[2] = {[] {
                                                  OggWriterOptions o;
                                                  o.width = 640;
                                                  o.height = 480;
                                                  o.frames = kFrames[0];
                                                  o.keyframeInterval = 32;
                                                  return OggWriter_Write(o);
                                                }(),
                                                [] {
                                                  OggWriterOptions o;
                                                  o.width = 640;
                                                  o.height = 480;
                                                  o.frames = kFrames[1];
                                                  o.keyframeInterval = 32;
                                                  o.picture = Scene;
                                                  return OggWriter_Write(o);
                                                }()};
  return bytes[which];
}

void Quiet(const std::string&) {}

constexpr const char* kLacksPath = "the processor lacks these instructions";

// The conversion path for a run, or an error when the processor lacks it;
// PathGuard puts the widest back at the end.
struct PathGuard {
  const int widest = Kine_ConvertPath();
  bool Use(benchmark::State& state, int path) {
    if (Kine_SetConvertPath(path) == path) return true;
    state.SkipWithError(kLacksPath);
    return false;
  }
  ~PathGuard() { Kine_SetConvertPath(widest); }
};

// The frames the player decodes of the clip (load, decode steps with the
// clock paused, TH_RGBX).
int PlayerDecodeClip(int which) {
  static KineVideoManager* manager = [] {
    KineSetLogFunction(Quiet);
    return new KineVideoManager(1);
  }();
  (void)manager;
  const std::vector<uint8_t>& bytes = Clip(which);
  auto* source =
      new KineMemoryFileDataSource("bench", bytes.data(), static_cast<int32_t>(bytes.size()));
  KineVideoClip_Theora clip(source, TH_RGBX, 4, false, 0);
  clip.Load(source);
  clip.Pause();
  int frames = 0;
  while (!clip.lastStepMetEnd.load()) {
    clip.DecodeFrame();
    if (clip.GetFrameQueue()->PeekReady()) {
      ++frames;
      clip.GetFrameQueue()->Pop();
    }
  }
  return frames;
}

// The frames bare libtheora decodes of the clip.
int LibtheoraDecodeClip(int which) {
  int frames = 0;
  TheoraReference_Decode(Clip(which), [&frames](const th_ycbcr_buffer& planes) {
    benchmark::DoNotOptimize(planes[0].data[0]);
    ++frames;
  });
  return frames;
}

// Arguments: the clip, then the conversion path (0 plain code, 1 SSE2,
// 2 AVX2, 3 AVX-512).
void BM_PlayerDecode(benchmark::State& state) {
  PathGuard path;
  if (!path.Use(state, static_cast<int>(state.range(1)))) return;
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (PlayerDecodeClip(which) != kFrames[which]) state.SkipWithError("frames missing");
  }
}
// The decodes run in repetitions, interleaved with one another (the program
// asks for it), as the other goals' runs do; their ratios are printed
// without a goal.
constexpr int kDecodeRepetitions = 5;
BENCHMARK(BM_PlayerDecode)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kDecodeRepetitions);

void BM_LibtheoraDecode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (LibtheoraDecodeClip(which) != kFrames[which]) state.SkipWithError("frames missing");
  }
}
BENCHMARK(BM_LibtheoraDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kDecodeRepetitions);

// The goal's measure: the player on the conversion path of the argument
// and libtheora decode the clip in turns, each timed on the thread's CPU
// clock, so that the two meet the machine within a tenth of a second of
// each other (separate runs met this kind of machine's spells of twice or
// half the speed apart: their leasts read the player on the AVX2 path at
// 1.13 to 1.23 of libtheora on the gradient in five runs at a load of 25 to
// 72). The counter "ours_over_reference" is the repetition's ratio of the
// two sums.
void BM_DecodeTurns(benchmark::State& state) {
  PathGuard path;
  if (!path.Use(state, static_cast<int>(state.range(1)))) return;
  const int which = static_cast<int>(state.range(0));
  double oursSeconds = 0, referenceSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    const int ours = PlayerDecodeClip(which);
    const double middle = ThreadCpuSeconds();
    const int theirs = LibtheoraDecodeClip(which);
    oursSeconds += middle - start;
    referenceSeconds += ThreadCpuSeconds() - middle;
    if (ours != kFrames[which] || theirs != kFrames[which]) state.SkipWithError("frames missing");
  }
  state.counters["ours_over_reference"] =
      referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0.0;
}
constexpr int kBoundPath = 2;  // AVX2, the path most processors take
BENCHMARK(BM_DecodeTurns)
    ->Args({0, kBoundPath})
    ->Args({1, kBoundPath})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kDecodeRepetitions);

// One picture of the detailed scene as IYUV: the luma plane, then Cb, then
// Cr, each packed (the layout SDL_ConvertPixels expects).
constexpr int kConvertWidth = 640, kConvertHeight = 480;
const std::vector<uint8_t>& ScenePicture() {
  static const std::vector<uint8_t> planes = [] {
    const int w = kConvertWidth, h = kConvertHeight;
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* luma = p.data();
    uint8_t* cb = luma + w * h;
    uint8_t* cr = cb + (w / 2) * (h / 2);
    Scene(17, w, h, luma, cb, cr);
    return p;
  }();
  return planes;
}

void BM_ConvertOurs(benchmark::State& state) {
  YuvTables_Build();
  PathGuard path;
  if (!path.Use(state, static_cast<int>(state.range(0)))) return;
  const int w = kConvertWidth, h = kConvertHeight;
  const std::vector<uint8_t>& planes = ScenePicture();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0xFF);
  const uint8_t* cb = planes.data() + w * h;
  const uint8_t* cr = cb + (w / 2) * (h / 2);
  const KineConversionJob job{nullptr, planes.data(), cb, cr, out.data(), w, h, 0, w, w / 2, w / 2};
  for (auto _ : state) {
    g_kineConverters[TH_RGBX](job);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ConvertOurs)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ConvertSdl(benchmark::State& state) {
  const int w = kConvertWidth, h = kConvertHeight;
  const std::vector<uint8_t>& planes = ScenePicture();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0xFF);
  for (auto _ : state) {
    if (SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_IYUV, planes.data(), w, SDL_PIXELFORMAT_XBGR8888,
                          out.data(), w * 4) != 0) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ConvertSdl)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Per path: the fastest repetitions' ratio and the medians', without a
  // goal; the goal is the turns' (BM_DecodeTurns), on the AVX2 path.
  const char* paths[] = {"plain", "SSE2", "AVX2", "AVX-512"};
  constexpr double kBound = 1.2;
  const char* clips[] = {"gradient", "detailed scene"};
  for (int path = 0; path <= 3; ++path) {
    for (int which = 0; which < 2; ++which) {
      const std::string ours =
          "BM_PlayerDecode/" + std::to_string(which) + "/" + std::to_string(path);
      const std::string theirs = "BM_LibtheoraDecode/" + std::to_string(which);
      const std::string what =
          std::string("player (") + paths[path] + ") / libtheora, " + clips[which];
      reporter.PrintRatio(ours, theirs, "theora_decode", (what + ", separate runs").c_str());
      reporter.PrintMedianRatio(ours, theirs, "theora_decode", (what + ", medians").c_str());
      if (path == kBoundPath) {
        const std::string turns =
            "BM_DecodeTurns/" + std::to_string(which) + "/" + std::to_string(path);
        const std::string goalWhat = what + ", CPU time in turns, median of the repetitions";
        const auto error = reporter.errors.find(turns);
        // A processor without the path has no such decode to time.
        if (error != reporter.errors.end() && error->second == kLacksPath) {
          PrintNotApplicable("theora_decode", goalWhat.c_str(), kBound, false,
                             std::string(kLacksPath) + " (the goal is of the AVX2 path)");
        } else {
          reporter.PrintTurnsGoal(turns, "theora_decode", goalWhat.c_str(), kBound);
        }
      }
    }
  }
  for (int path = 0; path <= 3; ++path) {
    const std::string what =
        std::string("conversion ours (") + paths[path] + ") / SDL_ConvertPixels, 640x480 TH_RGBX";
    reporter.PrintRatio("BM_ConvertOurs/" + std::to_string(path), "BM_ConvertSdl", "theora_decode",
                        what.c_str());
  }
  benchmark::Shutdown();
  return GoalsExitStatus();
}
