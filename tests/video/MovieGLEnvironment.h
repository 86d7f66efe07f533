// The video GL tests' one context: a hidden 640 x 480 window with a 3.3 core
// context, the render context and the hardware overlay on it (its programs
// read from the staged game's shaders), and the log open in "Vosk.log". Made
// once before the first test of the program and closed after the last.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../TestGLWindow.h"
#include "gfx/kv_RenderContext.h"
#include "platform/kv_Log.h"
#include "render/HardwareOverlay.h"

class MovieGLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    const char* game = std::getenv("VQ_GAME_DIR");
    const std::string dir = game ? game : "";
    std::error_code ignored;
    fs::remove_all("x86", ignored);
    fs::remove_all("FontsHD", ignored);
    fs::copy(dir + "/x86", "x86", fs::copy_options::recursive);  // links out are refused
    fs::copy(dir + "/FontsHD", "FontsHD", fs::copy_options::recursive);

    ASSERT_NO_FATAL_FAILURE(window_.Open());
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("Vosk.log"), 1);
    ASSERT_TRUE(kv_Platform_InitGFX());
    ASSERT_EQ(HardwareOverlay_Init(), 1);
  }
  void TearDown() override { window_.Close(); }

 private:
  TestGLWindow window_;
};

// Registered once for the whole program, whichever files include this.
inline ::testing::Environment* const g_movieGLEnvironment =
    ::testing::AddGlobalTestEnvironment(new MovieGLEnvironment);
