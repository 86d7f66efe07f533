// The GL test programs' window: hidden, 640 x 480, with a 3.3 core context
// made as the window layer makes it. Opened once by a program's test
// environment (ASSERT_NO_FATAL_FAILURE(window.Open())) and closed after its
// last test, which also quits SDL.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

struct TestGLWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;

  // extraFlags: window flags beyond OpenGL and hidden (SDL_WINDOW_RESIZABLE).
  void Open(Uint32 extraFlags = 0) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window = SDL_CreateWindow("Vosk Quorvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                              480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | extraFlags);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
  }
  void Close() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    gl = nullptr;
    window = nullptr;
    SDL_Quit();
  }
};
