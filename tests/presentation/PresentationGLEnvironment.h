// The presentation GL tests' one context: a hidden 640 x 480 window with a
// 3.3 core context, the render context and the hardware overlay on it, the
// general library started, and the demo's cursor picture in the working
// folder. Made once before the first test of the program and closed after
// the last.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    fs::create_directory_symlink(game + "/x86", "x86");
    // Copies: the resolver follows no link out of the game folder.
    fs::copy(game + "/FontsHD", "FontsHD", fs::copy_options::recursive);
    fs::copy_file(game + "/cursor00.png", "cursor00.png");
    static HostServices hs;
    HostServices_CopyDefaults(&hs);
    std_DefaultServices(&hs);
    std_Startup(&hs);

    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window_ = SDL_CreateWindow("Vosk Quorvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                               480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    ASSERT_TRUE(kv_Platform_InitGFX());
    ASSERT_EQ(HardwareOverlay_Init(), 1);
  }
  void TearDown() override {
    drevOverlay_DeleteManager();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
};

// Registered once for the whole program, whichever files include this.
inline ::testing::Environment* const g_presentationGLEnvironment =
    ::testing::AddGlobalTestEnvironment(new PresentationGLEnvironment);
