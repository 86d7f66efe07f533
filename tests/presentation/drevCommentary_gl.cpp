// The director's commentary on a real GL context: the subtitles page through
// the lines the hardware renderer lays them out in, and a high-definition
// movie that plays (a clip written by the project's Ogg writer, opened by
// the real player) is ducked while the commentary speaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CommentaryTestSupport.h"
#include "OggWriter.h"
#include "PresentationGLEnvironment.h"
#include "platform/kv_RenderHooks.h"
#include "render/HardwareBackend.h"
#include "video/MovieHD.h"

namespace fs = std::filesystem;

namespace {

class CommentaryGL : public commentary_test::Commentary {
 protected:
  void SetUp() override {
    Commentary::SetUp();
    // The hardware renderer's hooks, as the program registers them: a text
    // object that dies takes its layout with it.
    ASSERT_NE(nullptr, InitHardwareBackend());
  }
  void TearDown() override {
    Commentary::TearDown();
    kv_RenderHooks_ResetForTest();
  }
};

TEST_F(CommentaryGL, SubtitlesPageTwoLaidOutLinesAtATime) {
  // The second subtitle wraps into many lines in the clip 490 wide.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "subtitle" + std::to_string(i) + " ";
  WriteFile("vosk.test.tab", "LINE_A\tLine one\nLINE_B\t" + words + "\n");
  ASSERT_EQ(1, Polyglot_LoadTable("vosk.test.tab"));
  drevCommentary_Select("intro");
  drevCommentary_TogglePlay();
  At(0);
  ASSERT_EQ(1u, Texts().size());
  EXPECT_EQ(1u, TextCache_GetLineCount(Texts()[0]));
  At(999);
  EXPECT_EQ(0, Texts()[0]->firstLine) << "one line: nothing to page";
  At(1001);
  ASSERT_EQ(1u, Texts().size());
  TextObject* second = Texts()[0];
  ASSERT_EQ(2, second->lineCount) << "two lines show at a time";
  const uint32_t lines = TextCache_GetLineCount(second);
  ASSERT_GE(lines, 6u);
  int32_t chars[20] = {};
  ASSERT_EQ(std::min(lines, 20u), TextCache_GetLineValues(second, chars, 20));
  // Each pair stays for its share of the text's characters, of the
  // subtitle's 4000 ms.
  const float length = static_cast<float>(std::strlen(second->text));
  auto stay = [&](int first) {
    return static_cast<int>(static_cast<float>(chars[first] + chars[first + 1]) / length * 4000.0f);
  };
  int next = 1000 + stay(0);
  At(next - 1);
  EXPECT_EQ(0, second->firstLine);
  At(next);
  EXPECT_EQ(2, second->firstLine);
  next += stay(2);
  At(next - 1);
  EXPECT_EQ(2, second->firstLine);
  At(next);
  EXPECT_EQ(4, second->firstLine);
  for (int ms = next; ms < 5000; ms += 50) At(ms);
  At(4999);
  EXPECT_EQ(0, second->firstLine % 2);
  EXPECT_LT(second->firstLine + 1, static_cast<int>(lines)) << "never past the laid-out lines";
}

TEST_F(CommentaryGL, APlayingMovieIsDuckedWhileTheCommentarySpeaks) {
  fs::create_directories("MoviesHD");
  OggWriterOptions clip;
  clip.width = 32;
  clip.height = 32;
  clip.frames = 5;
  ASSERT_TRUE(OggWriter_WriteFile("MoviesHD/scene.ogv", clip));
  ASSERT_EQ(1, MovieHD_Start("scene.snm", 0));
  ASSERT_EQ(1, MovieHD_IsActive());
  drevCommentary_Select("intro");
  drevCommentary_TogglePlay();
  EXPECT_EQ(1, MovieHD_GetState().commentaryDuck);
  drevCommentary_StopImmediately();
  EXPECT_EQ(0, MovieHD_GetState().commentaryDuck);
  MovieHD_Stop();
  std::error_code ignored;
  fs::remove_all("MoviesHD", ignored);
}

}  // namespace
