// Reading every entry of a 50 MB LABN archive through the file layer (the
// services record's open/read/close on archive windows) against plain pread
// of the same bytes from the same file, in 1000-byte chunks (served from the
// window's buffer) and in whole-entry reads (straight to the archive).
// Prints the ratio file layer / pread of the median CPU times of five runs
// for each chunk size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "engine/Res.h"
#include "std/std.h"

namespace {

constexpr int kEntries = 200;
constexpr uint32_t kEntrySize = 256 * 1024;  // 200 x 256 KB = 50 MB
const char kArchive[] = "bench_labn.lab";

// One archive entry: its name for the file layer and where its data starts in the archive, so that
// BM_Pread reads the same bytes.
struct Entry {
  std::string name;
  uint32_t offset;
};
std::vector<Entry> gEntries;
HostServices gServices;

// Appends v little-endian, low byte first: 0x01020304 appends 04 03 02 01.
void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Both benchmarks call this; the static flag makes only the first call build the archive and start
// the services. Layout: a 16-byte head (tag, 1, count, name-table size), one 16-byte record per
// entry (name offset, data offset, size, 0), the NUL-terminated names, then the data.
void Setup() {
  static bool ready = false;
  if (ready) return;
  std::string names;
  std::vector<uint32_t> nameOffsets;
  for (int i = 0; i < kEntries; ++i) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    const std::string name = "entry" + std::to_string(i) + ".bin";
    names += name;
    names.push_back('\0');
    gEntries.push_back({name, 0});
  }
  std::string head = "LABN";
  Put32(&head, 1);
  Put32(&head, kEntries);
  Put32(&head, static_cast<uint32_t>(names.size()));
  // First data offset: the names take 10 entries of 11 bytes, 90 of 12 and 100 of 13, which is
  // 2490, so 16 + 3200 + 2490 = 5706.
  uint32_t offset = 16 + 16 * kEntries + static_cast<uint32_t>(names.size());
  for (int i = 0; i < kEntries; ++i) {
    Put32(&head, nameOffsets[i]);
    Put32(&head, offset);
    Put32(&head, kEntrySize);
    Put32(&head, 0);
    gEntries[i].offset = offset;
    offset += kEntrySize;
  }
  head += names;
  FILE* out = std::fopen(kArchive, "wb");
  std::fwrite(head.data(), 1, head.size(), out);
  std::vector<char> data(kEntrySize);
  for (int i = 0; i < kEntries; ++i) {
    // Entry i is filled with byte i, so each entry's bytes differ from its neighbours'.
    std::memset(data.data(), i, data.size());
    std::fwrite(data.data(), 1, data.size(), out);
  }
  std::fclose(out);

  // The services are set up before the archive opens: defaults, std startup, then Res, whose file
  // services go into gServices for BM_FileLayer to call.
  HostServices_CopyDefaults(&gServices);
  std_DefaultServices(&gServices);
  std_Startup(&gServices);
  Res_Initialize(&gServices, nullptr);
  Res_Startup();
  Res_InstallFileServices(&gServices);
  Res_OpenPack(kArchive);
  ready = true;
}

void BM_FileLayer(benchmark::State& state) {
  Setup();
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(chunk);
  for (auto _ : state) {
    for (const Entry& e : gEntries) {
      const stdFile_t f = gServices.fileOpen(e.name.c_str(), "rb");
      // Reads until fileRead returns 0 or less, which is how the whole entry gets read without
      // knowing its size.
      while (gServices.fileRead(f, buffer.data(), chunk) > 0) {
      }
      gServices.fileClose(f);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kEntries} * kEntrySize);
}
BENCHMARK(BM_FileLayer)->Arg(1000)->Arg(kEntrySize)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_Pread(benchmark::State& state) {
  Setup();
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(chunk);
  const int fd = ::open(kArchive, O_RDONLY);
  for (auto _ : state) {
    for (const Entry& e : gEntries) {
      // min() shortens the last read to the entry's end: 1000-byte chunks make 262 full reads and
      // one of 144 bytes.
      for (uint32_t at = 0; at < kEntrySize;) {
        const ssize_t n =
            ::pread(fd, buffer.data(), std::min<size_t>(chunk, kEntrySize - at), e.offset + at);
        // A failed or empty read stops this entry instead of looping forever.
        if (n <= 0) break;
        at += static_cast<uint32_t>(n);
      }
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kEntries} * kEntrySize);
}
BENCHMARK(BM_Pread)->Arg(1000)->Arg(kEntrySize)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // "262144" is kEntrySize, the name the second Arg gives the benchmarks.
  for (const char* arg : {"1000", "262144"}) {
    const std::string what =
        std::string("file layer / pread, ") + arg + "-byte reads, median CPU time ratio";
    reporter.PrintMedianRatio(std::string("BM_FileLayer/") + arg, std::string("BM_Pread/") + arg,
                              "labn_read", what.c_str());
  }
  benchmark::Shutdown();
  std::remove(kArchive);
  return 0;
}
