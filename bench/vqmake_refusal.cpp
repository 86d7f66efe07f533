// bench_vqmake_refusal: vq_make given a picture far too large for any of its
// commands, a grey PNG of 16000 x 16000 pixels (some 250 KB, 768 MB once
// decoded as red, green and blue), which each command that reads a picture
// refuses from the size its header gives, before decoding it. Each run is a
// process of its own: its wall time from start to end and its peak resident
// memory, against the program's start alone (vq_make with no arguments,
// which prints its usage and ends).
//
// Goals, for each command (colormap, background, depth, material): refused
// within 0.5 s, and under 50 MB at its peak. VQ_MAKE in the environment names
// another build's vq_make to measure in place of this build's (the figures of
// an earlier build).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/TestPictures.h"
#include "BenchRatio.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSecondsGoal = 0.5;
constexpr double kMegabytesGoal = 50.0;

// The commands, their picture the far too large one, and the status each
// ends with (1: refused; 2: the usage).
struct Command {
  const char* name;
  const char* arguments;
  int status;
};
const Command kCommands[] = {
    {"start alone", "", 2},
    {"colormap", "colormap huge.png out.cmp", 1},
    {"background", "background huge.png out.bm", 1},
    {"depth", "depth huge.png 2 8 out.zbm", 1},
    {"material", "material huge.png dfltcmp.cmp out.mat", 1},
};

fs::path g_folder;

const char* Program() {
  const char* named = std::getenv("VQ_MAKE");
  return named && *named ? named : VQ_MAKE;
}

struct Run {
  double seconds = -1, megabytes = -1;
  int status = -1;
};

// One run of the program with the arguments in the bench's folder, its
// standard error to /dev/null.
Run RunProgram(const std::string& arguments) {
  std::vector<std::string> words = {Program()};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 2) < 0 || chdir(g_folder.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The least time and the most memory of each command's runs.
std::map<std::string, Run>& Kept() {
  static std::map<std::string, Run> kept;
  return kept;
}

void Measure(benchmark::State& state, size_t index) {
  const Command& command = kCommands[index];
  for (auto _ : state) {
    const Run run = RunProgram(command.arguments);
    if (run.status != command.status) {
      state.SkipWithError(("ended with status " + std::to_string(run.status) + ", not " +
                           std::to_string(command.status))
                              .c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["peak_MB"] = run.megabytes;
    Run& kept = Kept().try_emplace(command.name, run).first->second;
    kept.seconds = std::min(kept.seconds, run.seconds);
    kept.megabytes = std::max(kept.megabytes, run.megabytes);
  }
}

double Value(const std::string& name, double Run::*field) {
  const auto it = Kept().find(name);
  return it == Kept().end() ? std::numeric_limits<double>::quiet_NaN() : it->second.*field;
}

}  // namespace

int main(int argc, char** argv) {
  g_folder = fs::temp_directory_path() / ("bench_vqmake_refusal." + std::to_string(getpid()));
  fs::create_directories(g_folder);
  if (!vqtest::WriteGreyPng((g_folder / "huge.png").string(), 16000, 16000, 90)) {
    std::fprintf(stderr, "bench_vqmake_refusal: the picture could not be written\n");
    return 1;
  }
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    benchmark::RegisterBenchmark(kCommands[i].name, Measure, i)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  const double pictureKb = static_cast<double>(fs::file_size(g_folder / "huge.png")) / 1024.0;
  InitializeInterleaved(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);

  std::printf("\n%s refusing a PNG of 16000 x 16000 pixels (%.0f KB; the machine's load %.1f):\n",
              Program(), pictureKb, LoadAverage());
  const double startSeconds = Value("start alone", &Run::seconds);
  const double startMegabytes = Value("start alone", &Run::megabytes);
  std::printf("%-16s %.3f s, %.0f MB at its peak\n", "start alone", startSeconds, startMegabytes);
  for (const Command& command : kCommands) {
    if (command.status != 1) continue;
    const double seconds = Value(command.name, &Run::seconds);
    const double megabytes = Value(command.name, &Run::megabytes);
    char why[160];
    std::snprintf(why, sizeof why, "the refusal took %.3f s, the program's start alone %.3f s",
                  seconds, startSeconds);
    PrintGoal(command.name, "refused, s", seconds, kSecondsGoal, false, why, 3);
    std::snprintf(why, sizeof why, "the refusal held %.0f MB, the program's start alone %.0f MB",
                  megabytes, startMegabytes);
    PrintGoal(command.name, "peak, MB", megabytes, kMegabytesGoal, false, why, 0);
  }
  return GoalsExitStatus();
}
