// Decoding a 640x480 Blocky16 frame, block coded (method 2, the encoder's mix
// of motion copies, patterns, fills and subdivisions) and raw (method 0),
// into a 16-bit target through the remap table, against memcpy of the same
// 614400 bytes. Goal: at least 1/20 of memcpy's speed.
#include "vembra/vembra_blocky16.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/vembra/VembraTestHost.h"
#include "BenchRatio.h"
#include "RateReporter.h"
#include "SnmWriter.h"
#include "vembra/vembra_bitmap.h"

namespace {

// Both the frame and the memcpy benchmark count 640x480 pixels at two bytes each, 614400 bytes, so
// their byte rates compare directly.
constexpr int kW = 640, kH = 480;
constexpr int64_t kFrameBytes = int64_t(kW) * kH * 2;

// The pair of nulls ends the list that the fixture's constructor hands to OrnShare_Init.
const OrnModuleListEntry kModules[] = {{vembratest::RegisterTestMemory, nullptr},
                                       {vembra_bitmap_Register, nullptr},
                                       {vembra_blocky16_Register, nullptr},
                                       {nullptr, nullptr}};

// Keeps the top 5, 6 and 5 bits of red, green and blue; for example (255, 200, 90) packs to 31<<11
// | 50<<5 | 11, which is 65099.
uint16_t Rgb565(int r, int g, int b) {
  return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// A scene like the demo's cutscenes: a banded sky, a disc, striped ground
// with fine texture, and a box that moves between frames.
std::vector<uint16_t> Picture(int f) {
  // From one frame to the next the disc moves down 4 rows, the box moves right 5 columns and the
  // ground stripes shift by 3, so frame 1 differs from frame 0 only in parts.
  std::vector<uint16_t> p(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint16_t c;
      if (y < 300) {
        c = Rgb565(60 + y / 8 * 4, 70 + y / 8 * 3, 160 - y / 8 * 2);
        const int dx = x - 320, dy = y - (150 + f * 4);
        if (dx * dx + dy * dy < 40 * 40) c = Rgb565(255, 200, 90);
      } else {
        c = ((x + 2 * y + f * 3) / 16) % 2 ? Rgb565(60, 110, 40) : Rgb565(90, 140, 50);
        if ((x * 7 + y * 13) % 29 == 0) c = Rgb565(30 + x % 50, 90, 30);
      }
      if (y >= 340 && y < 400 && x >= 40 + f * 5 && x < 150 + f * 5) c = Rgb565(150, 80, 30);
      p[size_t(y) * kW + size_t(x)] = c;
    }
  }
  return p;
}

// Built once through F() and shared by both decode benchmarks: it starts the modules, makes the
// 640x480 target, and keeps the encoder's first output of frame 0 as the raw frame and its second
// output of frame 1 as the coded frame.
struct Fixture {
  snm::Bytes raw, coded;
  VembraBitmap* target = nullptr;
  VembraFlobdec* d = vembra_blocky16_Table();
  int16_t sequence = 0;
  Fixture() {
    OrnShare_Init(nullptr, kModules, nullptr, nullptr);
    OrnShare_Startup();
    vembra_bitmap_Table()->Create(&target, kW, kH, 3);
    snm::Bl16Encoder encoder(kW, kH);
    raw = encoder.Encode(Picture(0));
    coded = encoder.Encode(Picture(1));
    std::printf(
        "method 2 frame: %zu bytes; opcodes used at 8x8: copies %d, patterns %d, fills %d, "
        "subdivisions %d\n",
        coded.size(), Uses(encoder, 8, 0, 246), Uses(encoder, 8, 247, 248),
        Uses(encoder, 8, 249, 254), Uses(encoder, 8, 255, 255));
  }
  static int Uses(const snm::Bl16Encoder& e, int size, int from, int to) {
    int n = 0;
    for (int op = from; op <= to; ++op) n += e.Uses(size, op);
    return n;
  }
  // Hands the whole payload to the decoder with the other arguments fixed; callers ignore the
  // returned value.
  uint32_t Decode(snm::Bytes& payload) {
    return d->Decode(target, nullptr, 0, 0, nullptr, payload.data(), int32_t(payload.size()), 0, 1,
                     0);
  }
  // The raw frame starts a sequence; each coded frame must follow the one
  // before it, so its sequence number is moved on before every decode.
  void StartSequence() {
    Decode(raw);
    sequence = 0;
  }
  void DecodeNextCoded() {
    ++sequence;
    // The sequence number sits low byte first at offsets 16 and 17; for example, sequence 300
    // writes 44 and 1.
    coded[16] = uint8_t(sequence);
    coded[17] = uint8_t(sequence >> 8);
    Decode(coded);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Blocky16Method2(benchmark::State& state) {
  Fixture& f = F();
  // The shared fixture may hold any earlier frame, so the coded frames first need the raw one
  // before them.
  f.StartSequence();
  for (auto _ : state) {
    // The sequence field is an int16_t, so after 30000 coded frames the raw frame starts it again,
    // with timing paused, well before it would pass 32767.
    if (f.sequence == 30000) {
      state.PauseTiming();
      f.StartSequence();
      state.ResumeTiming();
    }
    f.DecodeNextCoded();
    benchmark::DoNotOptimize(f.target->pixels);
  }
  // Counts the decoded frame's bytes, not the payload's, so both methods are measured against
  // memcpy's 614400.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Blocky16Method2);

void BM_Blocky16Method0(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    f.Decode(f.raw);
    benchmark::DoNotOptimize(f.target->pixels);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Blocky16Method0);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(kFrameBytes), 7);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    // ClobberMemory keeps the copy from being dropped, since nothing reads the destination.
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Memcpy);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // For each method the callback takes memcpy's rate over the method's rate; for example, 12000
  // MB/s against 400 MB/s prints 1/30.0 and gives a measured value of about 0.033 against 0.05.
  RateReporter reporter("bytes_per_second", [](RateReporter::Rates& rates) {
    const double copy = rates["BM_Memcpy"];
    for (const char* name : {"BM_Blocky16Method2", "BM_Blocky16Method0"}) {
      const double rate = rates[name];
      char what[200];
      std::snprintf(what, sizeof what,
                    "%.1f MB/s, memcpy %.1f MB/s, ratio ours/memcpy 1/%.1f; speed ours / memcpy",
                    rate / 1e6, copy / 1e6, rate > 0 ? copy / rate : 0.0);
      char why[200];
      std::snprintf(why, sizeof why,
                    "ours runs at 1/%.1f of memcpy's speed on this run, measured one after the "
                    "other at a load average of %.2f",
                    rate > 0 ? copy / rate : 0.0, LoadAverage());
      // A zero memcpy rate yields 0 instead of dividing by zero, just as a zero decode rate does
      // in the printed ratio.
      PrintGoal(name, what, copy > 0 ? rate / copy : 0.0, 1.0 / 20, true, why, 3);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarize();
  benchmark::Shutdown();
  return GoalsExitStatus();
}
