// Where vq_make writes: every command makes its file under a bare name in the
// working folder, as under a path with folders; and an output it cannot
// write is told on one line that names the file and says why, with nothing
// left behind. A material's colormap that does not load is refused the same
// way (the library's grey default would stand in for it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../ReadmeExamples.h"
#include "../TestPictures.h"
#include "MeloWriter.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const melowriter::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A folder of the test's own made the working folder for as long as it
// lives, holding what an author brings to each command.
class VqMakeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    fs::remove_all("bare");
    fs::create_directories("bare/frames");
    ASSERT_EQ(chdir("bare"), 0);
    const auto grey = [](int x, int y) {
      return std::array<uint8_t, 3>{uint8_t(x), uint8_t(y), 90};
    };
    ASSERT_TRUE(vqtest::WritePng("colours.png", 4, 2, grey));
    ASSERT_TRUE(vqtest::WritePng("room.png", 640, 480, grey));
    ASSERT_TRUE(vqtest::WritePng("card.png", 16, 16, grey));
    ASSERT_TRUE(vqtest::WritePng("frames/000.png", 32, 24, grey));
    ASSERT_TRUE(vqtest::WritePng("frames/001.png", 32, 24, grey));
    WriteBytes("voice.wav", melowriter::Wave(24000, 16, 1, melowriter::Bytes(4800, 0)));
    // The material's colormap, made by the first command of the table.
    ASSERT_EQ(vqtest::RunVqMake("colormap colours.png ./palette.cmp").status, 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  // Each command with its output last, "OUT" standing for it.
  static constexpr const char* kCommands[] = {
      "colormap colours.png OUT",          "background room.png OUT",
      "material card.png palette.cmp OUT", "depth room.png 2 8 OUT",
      "cutscene voice.wav frames OUT",     "movie voice.wav frames 15 OUT",
  };
  static std::string With(std::string command, const std::string& out) {
    return command.replace(command.find("OUT"), 3, out);
  }

 private:
  char previous_[4096] = {};
};

TEST_F(VqMakeOutput, EveryCommandWritesToABareFileName) {
  for (const char* command : kCommands) {
    fs::remove("mine.out");
    const vqtest::VqMakeRun run = vqtest::RunVqMake(With(command, "mine.out"));
    EXPECT_EQ(run.status, 0) << command << ": " << run.errors;
    EXPECT_EQ(run.errors, "") << command;
    EXPECT_TRUE(fs::exists("mine.out") && fs::file_size("mine.out") > 0) << command;
  }
}

// An output under a folder that cannot be made (a file stands in its place),
// and an output that is a folder: one line, naming the file and why.
TEST_F(VqMakeOutput, AFileThatCannotBeWrittenIsToldOnOneLineNamingItAndWhy) {
  std::ofstream("blocked") << "a file, not a folder\n";
  const struct {
    const char* out;
    const char* why;
  } outputs[] = {
      {"blocked/mine.out", "its folder blocked cannot be made"},
      {"frames", "Is a directory"},
  };
  for (const char* command : kCommands) {
    for (const auto& o : outputs) {
      const vqtest::VqMakeRun run = vqtest::RunVqMake(With(command, o.out));
      EXPECT_EQ(run.status, 1) << command << " " << o.out;
      const std::string start = std::string("vq_make: could not write ") + o.out + ": " + o.why;
      EXPECT_EQ(run.errors.rfind(start, 0), 0u) << command << " " << o.out << ": " << run.errors;
      EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << command << ": " << run.errors;
    }
  }
  EXPECT_TRUE(fs::is_regular_file("blocked"));
  EXPECT_TRUE(fs::is_directory("frames"));
}

TEST_F(VqMakeOutput, AMaterialsColormapThatDoesNotLoadIsRefused) {
  std::ofstream("notes.cmp") << "not a colormap\n";
  for (const char* colormap : {"notes.cmp", "card.png"}) {
    const vqtest::VqMakeRun run =
        vqtest::RunVqMake(std::string("material card.png ") + colormap + " card.mat");
    EXPECT_EQ(run.status, 1) << colormap;
    EXPECT_EQ(run.errors, std::string("vq_make: ") + colormap + " is not a colormap that loads\n");
    EXPECT_FALSE(fs::exists("card.mat")) << colormap;
  }
}

}  // namespace
