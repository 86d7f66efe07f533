// The video GL tests' one context: a hidden 640 x 480 window with a 3.3 core
// context, the render context and the hardware overlay on it (its programs
// read from the staged game's shaders), and the log open in "Vosk.log". Made
// once before the first test of the program and closed after the last.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    fs::create_directory_symlink(dir + "/x86", "x86");
    fs::create_directory_symlink(dir + "/FontsHD", "FontsHD");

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
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("Vosk.log"), 1);
    ASSERT_TRUE(kv_Platform_InitGFX());
    ASSERT_EQ(HardwareOverlay_Init(), 1);
  }
  void TearDown() override {
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
};

// Registered once for the whole program, whichever files include this.
inline ::testing::Environment* const g_movieGLEnvironment =
    ::testing::AddGlobalTestEnvironment(new MovieGLEnvironment);
