// Where a frame of the deferred back end goes: the GL time of each phase of
// the frame (a GL_TIME_ELAPSED query for each stretch, switched at the
// passes' debug markers), with the frame thread's CPU time and the draws of
// each phase. The frame benchmark prints their medians over 30 frames; the
// player's path, which times its frames without the queries, prints the CPU
// time and draws of each phase for each frame that misses its goal.
#pragma once

#include <GL/glew.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/kv_RenderContext.h"

// The phases, and the passes' markers that start each.
enum FramePhase {
  FramePhase_Engine,      // from the start of the tick to the frame begin's clear
  FramePhase_Begin,       // phase 0: the immediate target cleared
  FramePhase_Background,  // the background and its depth image, the Z shapes
  FramePhase_GBuffer,     // the meshes' albedo, distance, normal and light
  FramePhase_Smooth,      // smooth lighting
  FramePhase_Shadows,     // shadow maps
  FramePhase_Lights,      // the lights pass's set-up, cutscene lights and actor shadows
  FramePhase_LightGradient,
  FramePhase_LightPoint,
  FramePhase_LightSpot,
  FramePhase_LightDirectional,
  FramePhase_Occlusion,  // ambient occlusion
  FramePhase_Resolve,
  FramePhase_Fxaa,
  FramePhase_Overlays,  // bitmap and hardware overlays
  FramePhase_Present,   // onto the back buffer, then the window and the swap
  FramePhase_Count
};
inline const char* const kFramePhaseNames[FramePhase_Count] = {"engine, frame begin",
                                                               "clear immediate",
                                                               "background, depth",
                                                               "G-buffer",
                                                               "smooth lighting",
                                                               "shadow maps",
                                                               "lights (other)",
                                                               "  gradient lights",
                                                               "  point lights",
                                                               "  spot lights",
                                                               "  directional",
                                                               "  ambient occl.",
                                                               "resolve",
                                                               "FXAA",
                                                               "overlays",
                                                               "present, swap"};

struct FrameMarkerPhase {
  const char* marker;
  FramePhase phase;
};
// The debug overlay bucket is empty in the demo: what its marker starts is
// the end of the frame (the back buffer blitted to the window, the swap).
inline constexpr FrameMarkerPhase kFrameMarkerPhases[] = {
    {"Deferred_Immediate", FramePhase_Begin},
    {"Deferred_PostProcess", FramePhase_Background},
    {"Bitmap underlays", FramePhase_Background},
    {"Deferred_VirtualDepth", FramePhase_Background},
    {"Virtual depth", FramePhase_Background},
    {"Z shapes", FramePhase_Background},
    {"Mesh albedo", FramePhase_GBuffer},
    {"Albedo", FramePhase_GBuffer},
    {"Copy normal", FramePhase_Smooth},
    {"Generate smooth lighting data", FramePhase_Smooth},
    {"Smooth lighting resolve", FramePhase_Smooth},
    {"Render shadow map", FramePhase_Shadows},
    {"Character Shadow Casters", FramePhase_Shadows},
    {"Deferred lights", FramePhase_Lights},
    {"Clear light buffer", FramePhase_Lights},
    {"Gradient light", FramePhase_LightGradient},
    {"Point light", FramePhase_LightPoint},
    {"Spot light", FramePhase_LightSpot},
    {"Directional light", FramePhase_LightDirectional},
    {"Ambient Occlusion", FramePhase_Occlusion},
    {"Rasterize cutscene light sources", FramePhase_Lights},
    {"Shadows", FramePhase_Lights},
    {"Deferred resolve", FramePhase_Resolve},
    {"Deferred Post Process", FramePhase_Fxaa},
    {"Bitmap overlays", FramePhase_Overlays},
    {"Hardware overlay", FramePhase_Overlays},
    {"Deferred_Done", FramePhase_Present},
    {"Debug overlay", FramePhase_Present},
};

// The CPU time this thread has used, in milliseconds.
inline double FramePhases_ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// One GL_TIME_ELAPSED query per stretch of a phase; a frame's stretches are
// read after its glFinish. Each stretch's CPU time on this thread (the
// engine's and the driver's submission work) is added to its phase too.
struct FramePhaseClock {
  // False: no timer queries (they cost the frame time of their own), only
  // the thread's CPU time and the draws of each phase; frameMs stays 0.
  bool glQueries = true;
  // True: each stretch ends with a glFinish, so that the GL's work of the
  // stretch is done within it (single-threaded, the thread does the GL's
  // work itself when it flushes: its CPU time is then the phase's cost).
  bool finishEachStretch = false;
  int current = -1;
  double stretchCpuStart = 0.0;
  double cpuSums[FramePhase_Count] = {};
  int drawCounts[FramePhase_Count] = {};
  std::vector<std::pair<int, GLuint>> running;
  std::vector<GLuint> spare;
  // Each frame's figures, by phase.
  std::vector<double> frameMs[FramePhase_Count];
  std::vector<double> frameCpuMs[FramePhase_Count];
  std::vector<double> frameDraws[FramePhase_Count];

  void Clear() {
    for (int p = 0; p < FramePhase_Count; ++p) {
      frameMs[p].clear();
      frameCpuMs[p].clear();
      frameDraws[p].clear();
    }
  }
  void Switch(int phase) {
    if (phase == current) return;
    if (finishEachStretch && current >= 0) glFinish();
    const double cpuNow = FramePhases_ThreadCpuMs();
    if (current >= 0) cpuSums[current] += cpuNow - stretchCpuStart;
    stretchCpuStart = cpuNow;
    const bool stretchRunning = current >= 0;
    current = phase;
    if (!glQueries) return;
    if (stretchRunning) glEndQuery(GL_TIME_ELAPSED);
    GLuint query = 0;
    if (spare.empty()) {
      glGenQueries(1, &query);
    } else {
      query = spare.back();
      spare.pop_back();
    }
    glBeginQuery(GL_TIME_ELAPSED, query);
    running.emplace_back(phase, query);
  }
  void EndFrame() {
    if (glQueries && current >= 0) glEndQuery(GL_TIME_ELAPSED);
    glFinish();
    // The wait for the GPU counts to the last phase.
    if (current >= 0) cpuSums[current] += FramePhases_ThreadCpuMs() - stretchCpuStart;
    current = -1;
    for (int p = 0; p < FramePhase_Count; ++p) {
      frameCpuMs[p].push_back(cpuSums[p]);
      cpuSums[p] = 0.0;
      frameDraws[p].push_back(drawCounts[p]);
      drawCounts[p] = 0;
    }
    double sums[FramePhase_Count] = {};
    for (const auto& [phase, query] : running) {
      GLuint64 ns = 0;
      glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
      sums[phase] += static_cast<double>(ns) * 1e-6;
      spare.push_back(query);
    }
    running.clear();
    for (int p = 0; p < FramePhase_Count; ++p) frameMs[p].push_back(sums[p]);
  }
};

// The clock the trace below feeds.
inline FramePhaseClock g_framePhases;

// Each pushed marker named in kFrameMarkerPhases starts a stretch of its
// phase; the others leave the current one running.
inline void FramePhases_OnMarker(const char* text) {
  for (const FrameMarkerPhase& m : kFrameMarkerPhases) {
    if (std::strcmp(m.marker, text) == 0) {
      g_framePhases.Switch(m.phase);
      return;
    }
  }
}

// Each draw that reaches GL counts to the phase running.
inline void FramePhases_OnDraw(const kvShader*) {
  if (g_framePhases.current >= 0) ++g_framePhases.drawCounts[g_framePhases.current];
}

// The render context's trace that feeds the clock.
inline const kvRenderContextTrace kFramePhasesTrace = {FramePhases_OnMarker, nullptr, nullptr,
                                                       nullptr, FramePhases_OnDraw};

inline double FramePhases_Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The draws that reached GL in one step of the program (a tick), counted by
// the trace above without timer queries.
template <class Step>
int FramePhases_DrawsOf(Step step) {
  g_framePhases.Clear();
  g_framePhases.glQueries = false;
  kv_RenderContext_SetTraceForTest(&kFramePhasesTrace);
  g_framePhases.Switch(FramePhase_Engine);
  step();
  g_framePhases.EndFrame();
  kv_RenderContext_SetTraceForTest(nullptr);
  g_framePhases.glQueries = true;
  double draws = 0;
  for (int p = 0; p < FramePhase_Count; ++p)
    draws += FramePhases_Median(g_framePhases.frameDraws[p]);
  return static_cast<int>(draws);
}
