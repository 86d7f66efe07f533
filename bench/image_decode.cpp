// Decoding the same 640x480 GIF, BMP and PIC files with the general
// library's readers and with stb_image, in one run; prints each pair's
// throughput (decoded pixels) and ratio. PCX is measured alone: stb_image
// has no PCX reader. Each pair gives the same output: stb_image expands a
// GIF to RGBA through its palette, so our indexed picture is expanded the
// same way in the timed loop ("Ours/gif"; "Ours/gif-indexed" is the decode
// alone), and the two RGBA pictures are checked equal before timing. Goal:
// ours at least as fast as stb_image on each of the three.
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "RateReporter.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdBmp.h"
#include "std/stdGif.h"
#include "std/stdPcx.h"
#include "std/stdPic.h"

namespace {

// Every decode is counted as kWidth * kHeight pixels in items per second, whatever size the file
// itself reports, and WritePic puts these two values into its header.
constexpr int kWidth = 640, kHeight = 480;

// A background-like picture: a sky gradient, flat walls, a textured floor.
void Colour(int x, int y, uint8_t* rgb) {
  // Rows above 180 are sky: at y = 100 the colour is (90, 113, 200). Left of x = 260 is a grey
  // checker of 32 x 24 cells, and the rest is floor with red 90..106 and green 70..78.
  if (y < 180) {
    rgb[0] = static_cast<uint8_t>(40 + y / 2), rgb[1] = static_cast<uint8_t>(80 + y / 3);
    rgb[2] = 200;
  } else if (x < 260) {
    rgb[0] = rgb[1] = rgb[2] = ((x / 32 + y / 24) % 2) ? 150 : 120;
  } else {
    rgb[0] = static_cast<uint8_t>(90 + ((x * 7 + y * 13) % 17));
    rgb[1] = static_cast<uint8_t>(70 + ((x + y) / 5) % 9);
    rgb[2] = 50;
  }
}

Bitmap* MakePicture(int bitsPerPixel) {
  const ColorFormat k8 = {0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const ColorFormat k24 = {1, 24, 8, 8, 8, 16, 8, 0, 0, 0, 0, 0, 0, 0};
  const ColorFormat& cf = bitsPerPixel == 8 ? k8 : k24;
  uint8_t* palette = nullptr;
  // The palette's byte i holds i / 3, so entry j is (j, j, j), a grey ramp. An 8-bit pixel's index
  // is therefore its grey level.
  if (bitsPerPixel == 8) {
    palette = static_cast<uint8_t*>(std_pHS->memAlloc(768, __FILE__, __LINE__));
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
  }
  Bitmap* bm = stdBitmap_New(1, palette, STDBITMAP_RAW, palette ? STDBITMAP_PALETTE : 0u, &cf);
  BufferFormat f{};
  f.width = kWidth;
  f.height = kHeight;
  f.format = cf;
  bm->frames[0] = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = static_cast<uint8_t*>(bm->frames[0]->pixels) +
                static_cast<size_t>(y) * bm->frames[0]->format.bytesPerRow;
    for (int x = 0; x < kWidth; ++x) {
      uint8_t rgb[3];
      Colour(x, y, rgb);
      if (bitsPerPixel == 8) {
        // This is the average of the three channels, so the sky pixel (90, 113, 200) is stored as
        // index 134.
        row[x] = static_cast<uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
      } else {
        std::memcpy(row + 3 * x, rgb, 3);
      }
    }
  }
  return bm;
}

// A PIC file of the picture: one red-green-blue packet, mixed run-length.
void WritePic(const char* path) {
  std::vector<uint8_t> b = {0x53, 0x80, 0xF6, 0x34, 0x40, 0x73, 0x33, 0x33};
  b.resize(88, 0);
  // Width and height are written high byte first, so 640 becomes 0x02, 0x80.
  b.insert(b.end(), {'P', 'I', 'C', 'T', kWidth >> 8, kWidth & 0xFF, kHeight >> 8, kHeight & 0xFF,
                     0x3F, 0x80, 0, 0, 0, 3, 0, 0});
  b.insert(b.end(), {0, 8, 2, 0xE0});
  for (int y = 0; y < kHeight; ++y) {
    std::vector<std::array<uint8_t, 3>> row(kWidth);
    for (int x = 0; x < kWidth; ++x) Colour(x, y, row[static_cast<size_t>(x)].data());
    // A repeat of 2..128 equal pixels is written as the byte run + 127 (129..255) followed by one
    // pixel. Anything else becomes a literal group of 1..128 pixels behind the byte n - 1
    // (0..127).
    for (int x = 0; x < kWidth;) {
      int run = 1;
      while (x + run < kWidth && run < 128 &&
             row[static_cast<size_t>(x + run)] == row[static_cast<size_t>(x)])
        ++run;
      if (run >= 2) {
        b.push_back(static_cast<uint8_t>(run + 127));
        b.insert(b.end(), row[static_cast<size_t>(x)].begin(), row[static_cast<size_t>(x)].end());
        x += run;
      } else {
        int n = 1;
        // A literal group stops before a pair of equal pixels so that the pair can open a run. For
        // A A A B C D D this gives 130 A, then 1 B C, then 129 D.
        while (x + n < kWidth && n < 128 &&
               !(x + n + 1 < kWidth &&
                 row[static_cast<size_t>(x + n)] == row[static_cast<size_t>(x + n + 1)])) {
          ++n;
        }
        b.push_back(static_cast<uint8_t>(n - 1));
        for (int k = 0; k < n; ++k) {
          b.insert(b.end(), row[static_cast<size_t>(x + k)].begin(),
                   row[static_cast<size_t>(x + k)].end());
        }
        x += n;
      }
    }
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The files, written once.
void Prepare() {
  static bool ready = false;
  // The flag is set before any work, so a failed write is not retried by later benchmarks.
  // std_Startup must run before MakePicture, which allocates through std_pHS.
  if (ready) return;
  ready = true;
  static HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  Bitmap* indexed = MakePicture(8);
  Bitmap* rgb = MakePicture(24);
  if (!stdGif_Save("bench_image.gif", indexed) || !stdPcx_Save("bench_image.pcx", indexed) ||
      !stdBmp_Save("bench_image.bmp", rgb)) {
    // A failed save is only reported here. The benchmark that reads the missing file then skips
    // itself with its reader's error.
    std::fprintf(stderr, "could not write the benchmark's pictures\n");
  }
  WritePic("bench_image.pic");
  // The source pictures are freed now, but the files stay on disk until main removes them after
  // the run.
  stdBitmap_Free(indexed);
  stdBitmap_Free(rgb);
}

// Each iteration opens and reads the file again, so the time includes file access as well as
// decoding.
void Ours(benchmark::State& state, Bitmap* (*Load)(const char*, int, int), const char* path) {
  Prepare();
  for (auto _ : state) {
    Bitmap* bm = Load(path, 0, 0);
    if (bm == nullptr) {
      state.SkipWithError("our reader failed");
      return;
    }
    benchmark::DoNotOptimize(bm->frames[0]->pixels);
    stdBitmap_Free(bm);
  }
  // With items set to pixels decoded, the reporter's items_per_second is pixels a second.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// stb_image gives the file's own channel count (1 would be grey for GIF;
// GIF always comes out as 4).
void Stb(benchmark::State& state, const char* path, int channels) {
  Prepare();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    // The channels argument forces stb_image's output layout: 4 gives RGBA and 3 gives RGB.
    stbi_uc* pixels = stbi_load(path, &w, &h, &n, channels);
    if (pixels == nullptr) {
      state.SkipWithError(stbi_failure_reason());
      return;
    }
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Our 8-bit picture through its palette to RGBA, as stb_image gives a GIF.
void ExpandToRgba(const Bitmap* bm, std::vector<uint8_t>* rgba) {
  const DisplayBuffer* f = bm->frames[0];
  const int w = f->format.width, h = f->format.height;
  rgba->resize(static_cast<size_t>(w) * h * 4);
  // The table holds each palette entry as a packed 4-byte word. Building it costs 256 copies,
  // after which each pixel is a single 4-byte copy. memcpy keeps the bytes in R, G, B, 255 order
  // in memory on any byte order.
  uint32_t lut[256];
  for (int i = 0; i < 256; ++i) {
    // All 256 palette entries are read, so the bitmap's palette must hold 768 bytes.
    const uint8_t px[4] = {bm->palette[3 * i], bm->palette[3 * i + 1], bm->palette[3 * i + 2], 255};
    std::memcpy(&lut[i], px, 4);
  }
  uint8_t* out = rgba->data();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row =
        static_cast<const uint8_t*>(f->pixels) + static_cast<size_t>(y) * f->format.bytesPerRow;
    for (int x = 0; x < w; ++x, out += 4) std::memcpy(out, &lut[row[x]], 4);
  }
}

// Whether our expanded GIF and stb_image's are the same pixels.
bool GifPicturesMatch() {
  Prepare();
  Bitmap* bm = stdGif_Load("bench_image.gif", 0, 0);
  int w = 0, h = 0, n = 0;
  stbi_uc* theirs = stbi_load("bench_image.gif", &w, &h, &n, 4);
  bool same = false;
  // Pixels are compared only when stb_image's size equals the picture's. The memcmp length comes
  // from our bitmap's own width and height.
  if (bm && bm->palette && theirs && w == kWidth && h == kHeight) {
    std::vector<uint8_t> ours;
    ExpandToRgba(bm, &ours);
    same = std::memcmp(ours.data(), theirs, ours.size()) == 0;
  }
  if (bm) stdBitmap_Free(bm);
  stbi_image_free(theirs);
  return same;
}

void OursGifIndexed(benchmark::State& s) {
  Ours(s, stdGif_Load, "bench_image.gif");
}
void OursGif(benchmark::State& state) {
  // The equality check runs once, before the timed loop, so its cost does not enter the
  // measurement.
  if (!GifPicturesMatch()) {
    state.SkipWithError("our GIF through its palette differs from stb_image's RGBA");
    return;
  }
  // The vector is kept across iterations. After the first resize, later resizes to the same size
  // do not allocate, so the loop times decoding and expansion only.
  std::vector<uint8_t> rgba;
  for (auto _ : state) {
    Bitmap* bm = stdGif_Load("bench_image.gif", 0, 0);
    if (bm == nullptr) {
      state.SkipWithError("our reader failed");
      return;
    }
    ExpandToRgba(bm, &rgba);
    benchmark::DoNotOptimize(rgba.data());
    stdBitmap_Free(bm);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void StbGif(benchmark::State& s) {
  Stb(s, "bench_image.gif", 4);
}
void OursBmp(benchmark::State& s) {
  Ours(s, stdBmp_Load, "bench_image.bmp");
}
void StbBmp(benchmark::State& s) {
  Stb(s, "bench_image.bmp", 3);
}
void OursPic(benchmark::State& s) {
  Ours(s, stdPic_Load, "bench_image.pic");
}
void StbPic(benchmark::State& s) {
  Stb(s, "bench_image.pic", 3);
}
void OursPcx(benchmark::State& s) {
  Ours(s, stdPcx_Load, "bench_image.pcx");
}
// These names are the keys the reporter's callback looks rates up by, so the two must stay in
// step.
BENCHMARK(OursGifIndexed)->Name("Ours/gif-indexed");
BENCHMARK(OursGif)->Name("Ours/gif");
BENCHMARK(StbGif)->Name("Stb/gif");
BENCHMARK(OursBmp)->Name("Ours/bmp");
BENCHMARK(StbBmp)->Name("Stb/bmp");
BENCHMARK(OursPic)->Name("Ours/pic");
BENCHMARK(StbPic)->Name("Stb/pic");
BENCHMARK(OursPcx)->Name("Ours/pcx");

// Millions of pixels a second, one decimal.
std::string Mpixels(double rate) {
  // For example, a rate of 123456789 prints as "123.5".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", rate / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter("items_per_second", [](RateReporter::Rates& rates) {
    for (const char* format : {"gif", "bmp", "pic"}) {
      // Looking up a benchmark that did not run inserts a rate of 0, which makes that format's
      // ratio 0. A ratio below 1.0 means ours is slower than stb_image.
      const double ours = rates[std::string("Ours/") + format];
      const double stb = rates[std::string("Stb/") + format];
      const std::string what = std::string(format) + ": ours " + Mpixels(ours) +
                               " Mpixel/s, stb_image " + Mpixels(stb) +
                               " Mpixel/s, ratio ours/stb";
      char why[160];
      std::snprintf(why, sizeof why,
                    "ours decodes at %.2f of stb_image's speed, each run once at a load average "
                    "of %.2f",
                    stb > 0 ? ours / stb : 0.0, LoadAverage());
      PrintGoal(format, what.c_str(), stb > 0 ? ours / stb : 0.0, 1.0, true, why);
    }
    // The indexed ratio is printed only when both benchmarks ran, which avoids dividing by zero.
    if (rates["Ours/gif-indexed"] > 0 && rates["Stb/gif"] > 0)
      std::printf("gif (earlier, unequal outputs): ours 8-bit indexed / stb RGBA %.2f\n",
                  rates["Ours/gif-indexed"] / rates["Stb/gif"]);
    if (rates["Ours/pcx"] > 0) std::printf("pcx: ours %.1f Mpixel/s\n", rates["Ours/pcx"] / 1e6);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarize();
  benchmark::Shutdown();
  // The generated pictures are removed before returning. The exit status comes from the goals
  // printed above.
  for (const char* file :
       {"bench_image.gif", "bench_image.pcx", "bench_image.bmp", "bench_image.pic"})
    std::remove(file);
  return GoalsExitStatus();
}
