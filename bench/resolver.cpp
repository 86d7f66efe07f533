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
#include <set>
#include <string>

#include "BenchRatio.h"
#include "std/stdFileUtil.h"

namespace {

constexpr int kFiles = 2000;
const char kFolder[] = "bench_resolver/Data/Sets";

// Fills a folder with one-byte files named stem<i>.extension, once a run, and
// puts its time an hour back, as the folders of an installed game are.
void MakeFolder(const char* folder, int files, const char* stem, const char* extension) {
  static std::set<std::string> made;
  if (!made.insert(folder).second) return;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    std::ofstream(std::string(folder) + "/" + stem + std::to_string(i) + extension) << "x";
  }
  const time_t hourAgo = time(nullptr) - 3600;
  const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
  utimensat(AT_FDCWD, folder, times, 0);
}

void MakeTree() {
  MakeFolder(kFolder, kFiles, "Room", ".SET");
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

// A folder of many files.
constexpr int kManyFiles = 20000;
const char kManyFolder[] = "bench_resolver/Many";

void MakeManyFiles() {
  MakeFolder(kManyFolder, kManyFiles, "Entry", ".TXT");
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
