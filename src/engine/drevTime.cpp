// The frame clock.
#include "engine/drevTime.h"

#include "std/std.h"

namespace {

// lastTick is the tick reading the last step was measured to, stepMs and stepSeconds are that step
// after the clamp, and totalMs is the sum of every clamped step since Startup.
struct {
  uint32_t lastTick;
  uint32_t stepMs;
  float stepSeconds;
  uint32_t totalMs;
  int initialized;
  int started;
} gClock;

uint32_t (*gTicks)(void) = nullptr;

uint32_t Now() {
  return gTicks ? gTicks() : std_GetTicks();
}

void TakeStep(uint32_t step, uint32_t now) {
  // A measured gap of 1000 ms becomes a 300 ms step (kMaxFrameStepMs), so stepSeconds is 0.3 and
  // totalMs grows by 300, not 1000.
  gClock.stepMs = step >= kMaxFrameStepMs ? kMaxFrameStepMs : step;
  gClock.stepSeconds = static_cast<float>(gClock.stepMs) * 0.001f;
  gClock.totalMs += gClock.stepMs;
  gClock.lastTick = now;
}

void Uninitialize() {
  gClock.initialized = 0;
}
int Startup() {
  // A second Startup answers 1 and leaves the totals running. The first one starts lastTick at the
  // current ticks, so the first Update measures from Startup.
  if (gClock.started) return 1;
  gClock.totalMs = 0;
  gClock.stepMs = 0;
  gClock.stepSeconds = 0.0f;
  gClock.lastTick = Now();
  gClock.started = 1;
  return 0;
}
void Shutdown() {
  gClock.started = 0;
}

}  // namespace

int drevTime_Initialize(HostServices*, ModuleDescriptor* descriptor) {
  descriptor->uninitialize = Uninitialize;
  descriptor->startup = Startup;
  descriptor->shutdown = Shutdown;
  gClock.initialized = 1;
  return 0;
}

void drevTime_Update(void) {
  const uint32_t now = Now();
  // After the tick counter wrapped the step is one short; kept as it always was.
  const uint32_t step = now >= gClock.lastTick ? now - gClock.lastTick : now - gClock.lastTick - 1;
  // Worked wrap: lastTick 0xFFFFFFF0 and now 5 give an unsigned difference of 21, and the second
  // branch takes 20.
  TakeStep(step, now);
}

// A forced step still goes through the clamp. It also moves lastTick to now, so the next Update
// measures from this call.
void drevTime_SetFrameMs(uint32_t milliseconds) {
  TakeStep(milliseconds, Now());
}
uint32_t drevTime_GetFrameMs(void) {
  return gClock.stepMs;
}
float drevTime_GetFrameSeconds(void) {
  return gClock.stepSeconds;
}
uint32_t drevTime_GetTotalMs(void) {
  return gClock.totalMs;
}
uint32_t drevTime_GetTicks(void) {
  return Now();
}
void drevTime_SetTickSource(uint32_t (*ticks)(void)) {
  gTicks = ticks;
}
