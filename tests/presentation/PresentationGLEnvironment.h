// The presentation GL tests' one context: a hidden 640 x 480 window with a
// 3.3 core context, the render context and the hardware overlay on it, the
// general library started, and the demo's cursor picture in the working
// folder. Made once before the first test of the program and closed after
// the last.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../TestGLWindow.h"
#include "gfx/kv_RenderContext.h"
#include "presentation/drevOverlay.h"
#include "render/HardwareOverlay.h"
#include "std/std.h"

class PresentationGLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const char* name : {"x86", "FontsHD", "cursor00.png"}) fs::remove_all(name, ignored);
    const char* dir = std::getenv("VQ_GAME_DIR");
    const std::string game = dir ? dir : "";
    fs::copy(game + "/x86", "x86", fs::copy_options::recursive);  // links out are refused
    // Copies: the resolver follows no link out of the game folder.
    fs::copy(game + "/FontsHD", "FontsHD", fs::copy_options::recursive);
    fs::copy_file(game + "/cursor00.png", "cursor00.png");
    static HostServices hs;
    HostServices_CopyDefaults(&hs);
    std_DefaultServices(&hs);
    std_Startup(&hs);

    ASSERT_NO_FATAL_FAILURE(window_.Open());
    ASSERT_TRUE(kv_Platform_InitGFX());
    ASSERT_EQ(HardwareOverlay_Init(), 1);
  }
  void TearDown() override {
    drevOverlay_DeleteManager();
    window_.Close();
  }

 private:
  TestGLWindow window_;
};

// Registered once for the whole program, whichever files include this.
inline ::testing::Environment* const g_presentationGLEnvironment =
    ::testing::AddGlobalTestEnvironment(new PresentationGLEnvironment);
