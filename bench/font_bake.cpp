// Baking a font's start-up sizes, as Font_Bake does them without the upload
// (the pixel size it chooses, then the rasterisation into a 2048 x 2048
// atlas), for the overlay's two fonts on a 1080-line display (44 and 14
// pixels), for the worst font of each costly kind that the font check accepts
// (the most corners it takes, found by halving up to a cap) and for a real
// text font in the same run. Prints each kind's corners, its CPU time against
// the text font's, and the worst in ms (CPU time: the bake is one thread's
// work, and the machine may be busy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "TrueTypeWriter.h"
#include "render/Font.h"

namespace {

struct Kind {
  const char* name;
  std::function<std::string(int)> make;  // a font of n corners
  int most;                              // the cap of the search
};

// Tall zigzags on every code; one tall curved zigzag; a zigzag beside its
// glyph's box (the rasteriser's slow path on every pixel of each row), in a
// box 30 lines wide and in one 3 lines wide.
const Kind kKinds[] = {
    {"zigzags", [](int n) { return ttf::WithGlyph(ttf::Zigzag(n, 32000, 40, false), 0, 254); },
     512},
    {"curved_zigzags",
     [](int n) { return ttf::WithGlyph(ttf::Zigzag(n, 32000, 40, true), 0, 254); }, 512},
    {"curved_zigzag_one_code",
     [](int n) { return ttf::WithGlyph(ttf::Zigzag(n, 32000, 40, true), 'A', 'A'); }, 16000},
    {"beside_the_box",
     [](int n) {
       return ttf::WithGlyph(ttf::WithBox(ttf::Zigzag(n, 20000, 800, false, -900), 0, 30000), 'A',
                             'A');
     },
     64},
    {"beside_a_smaller_box",
     [](int n) {
       return ttf::WithGlyph(ttf::WithBox(ttf::Zigzag(n, 2000, 200, false, -900), 0, 3000), 'A',
                             'A');
     },
     16000},
};

bool Accepted(const std::string& file) {
  stbtt_fontinfo info;
  return HdFont_Open(&info, reinterpret_cast<const uint8_t*>(file.data()),
                     static_cast<uint32_t>(file.size()))
      .empty();
}

// The most corners the check takes, at most kind.most; 0 when it takes none.
int Worst(const Kind& kind) {
  if (Accepted(kind.make(kind.most))) return kind.most;
  int accepted = 0, refused = kind.most;
  while (refused - accepted > 1) {
    const int n = (accepted + refused) / 2;
    (Accepted(kind.make(n)) ? accepted : refused) = n;
  }
  return accepted < 2 ? 0 : accepted;
}

std::vector<uint8_t> g_atlas(size_t{HdFont_AtlasSize} * HdFont_AtlasSize);
BakedGlyph g_glyphs[HdFont_GlyphCount];

void BakeStartUpSizes(benchmark::State& state, const std::string& file) {
  stbtt_fontinfo info;
  if (!HdFont_Open(&info, reinterpret_cast<const uint8_t*>(file.data()),
                   static_cast<uint32_t>(file.size()))
           .empty()) {
    state.SkipWithError("the font is refused");
    return;
  }
  for (auto _ : state) {
    for (float asked : {44.0f, 14.0f}) {
      const float p = HdFont_FitPixelSize(&info, asked);
      std::fill(g_atlas.begin(), g_atlas.end(), 0);
      HdFont_Rasterize(&info, p, g_atlas.data(), HdFont_AtlasSize, g_glyphs);
    }
    benchmark::DoNotOptimize(g_atlas.data());
  }
}

std::string TextFont() {
  std::ifstream in(VQ_TEST_FONT, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::string text = TextFont();
  benchmark::RegisterBenchmark("BM_Bake/text_font",
                               [](benchmark::State& state) { BakeStartUpSizes(state, text); })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  std::vector<std::string> names;
  static std::vector<std::string> files;
  files.reserve(std::size(kKinds));
  for (const Kind& kind : kKinds) {
    const int corners = Worst(kind);
    std::printf("%-24s the check takes %d corners (of at most %d tried)\n", kind.name, corners,
                kind.most);
    if (corners == 0) continue;
    files.push_back(kind.make(corners));
    const std::string* file = &files.back();
    names.push_back(std::string("BM_Bake/") + kind.name);
    benchmark::RegisterBenchmark(
        names.back().c_str(), [file](benchmark::State& state) { BakeStartUpSizes(state, *file); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double worst = 0;
  for (const std::string& name : names) {
    reporter.PrintRatio(name, "BM_Bake/text_font", "font_bake",
                        (name.substr(8) + " / text font, start-up sizes, CPU time").c_str());
    worst = std::max(worst, reporter.times[name]);
  }
  std::printf(
      "%-16s worst accepted font, start-up sizes baked: %.1f ms CPU time (text font %.1f)\n",
      "font_bake", worst, reporter.times["BM_Bake/text_font"]);
  benchmark::Shutdown();
  return 0;
}
