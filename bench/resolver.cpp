// The path resolver against the file system's own look-up: resolving a data
// name (other letter case, backslashes) through the cached listings, next to
// a stat() of the exact host path, over a folder of 2000 files; and a name
// that misses in a folder of 20,000 files, next to a stat() of a missing
// path (the ratio is printed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchRatio.h"
#include "std/stdFileUtil.h"

namespace {

constexpr int kFiles = 2000;
const char kFolder[] = "bench_resolver/Data/Sets";

void MakeTree() {
  static bool made = false;
  if (made) return;
  std::filesystem::create_directories(kFolder);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(std::string(kFolder) + "/Room" + std::to_string(i) + ".SET") << "x";
  }
  made = true;
}

void BM_Resolve(benchmark::State& state) {
  MakeTree();
  int i = 0;
  std::string host;
  for (auto _ : state) {
    const std::string name =
        "bench_resolver\\data\\sets\\room" + std::to_string(i++ % kFiles) + ".set";
    benchmark::DoNotOptimize(stdFileUtil_ResolvePath(name.c_str(), &host));
  }
}
BENCHMARK(BM_Resolve);

void BM_StatExactPath(benchmark::State& state) {
  MakeTree();
  int i = 0;
  struct stat st;
  for (auto _ : state) {
    const std::string name = std::string(kFolder) + "/Room" + std::to_string(i++ % kFiles) + ".SET";
    benchmark::DoNotOptimize(stat(name.c_str(), &st));
  }
}
BENCHMARK(BM_StatExactPath);

// A folder of many files, last changed an hour ago as an installed game's are.
constexpr int kManyFiles = 20000;
const char kManyFolder[] = "bench_resolver/Many";

void MakeManyFiles() {
  static bool made = false;
  if (made) return;
  std::filesystem::create_directories(kManyFolder);
  for (int i = 0; i < kManyFiles; ++i) {
    std::ofstream(std::string(kManyFolder) + "/Entry" + std::to_string(i) + ".TXT") << "x";
  }
  const time_t hourAgo = time(nullptr) - 3600;
  const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
  utimensat(AT_FDCWD, kManyFolder, times, 0);
  made = true;
}

void BM_ResolveMissInManyFiles(benchmark::State& state) {
  MakeManyFiles();
  std::string host;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stdFileUtil_ResolvePath("bench_resolver\\many\\absent.txt", &host));
  }
}
BENCHMARK(BM_ResolveMissInManyFiles);

void BM_StatMissingPath(benchmark::State& state) {
  MakeManyFiles();
  struct stat st;
  const std::string name = std::string(kManyFolder) + "/absent.txt";
  for (auto _ : state) benchmark::DoNotOptimize(stat(name.c_str(), &st));
}
BENCHMARK(BM_StatMissingPath);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_ResolveMissInManyFiles", "BM_StatMissingPath", "Miss",
                      "among 20,000 files / a stat() of a missing path");
  benchmark::Shutdown();
  std::filesystem::remove_all("bench_resolver");  // the tree lives in the current folder
  return 0;
}
