// The game loop: the frame, the display step and the game's start and stop,
// read top to bottom. Every module it drives sits below it; the game state it
// steers is the engine core's.
#include "game/drevGameLoop.h"

#include "actors/drevActor.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "gfx/kv_RenderContext.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Thread.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevControl.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevRender.h"
#include "script/drevLua.h"

namespace {

struct LoopState {
  int gameStarted = 0;
  int firstFrame = 1;
  int previousDisplayState = -1;  // -1: the display step has not run yet
};
LoopState gLoop;

}  // namespace

void drevMain_ResetLoopState(void) {
  gLoop = LoopState{};
  drevMain_ResetFrameState();
}

// ---- Frame and display ---------------------------------------------------------

void drevMain_Frame(int draw, uint32_t forcedStepMs) {
  // The profiler's "Frame" scope is closed at the start of the next call rather than at the end of
  // this one, because this function can return early; skipping the very first call avoids ending a
  // scope that was never begun.
  if (!gLoop.firstFrame) kv_Profile_End();
  gLoop.firstFrame = 0;
  kv_Profile_NewFrame();
  kv_Profile_Begin("Frame");
  kv_Platform_OnFrameStart();

  drevMain_SaveDispatch();

  drevMain_PerfBegin(kPerfVosklib);
  drevMain_PerfBegin(kPerfSound);
  Sounds_Update();
  drevMain_PerfEnd(kPerfSound);

  // With no game running, the frame stops after the sound: no controls, clock, scripts, render
  // frame or queued music state.
  if (GameState == kGameNone) return;

  drevMain_PerfBegin(kPerfControls);
  // The controls update before the pause check, so they also run while paused.
  drevControl_Update(drevTime_GetFrameSeconds(), drevTime_GetFrameMs());
  drevMain_PerfEnd(kPerfControls);

  // Paused with forcedStepMs 33: advance is true and the clock takes exactly 33 ms. Paused with 0:
  // nothing moves and no render frame is drawn.
  const bool advance = GameState != kGamePaused || forcedStepMs != 0;
  if (advance) {
    if (forcedStepMs != 0)
      drevTime_SetFrameMs(forcedStepMs);
    else
      drevTime_Update();
    if (drevMain_GetScriptUpdate()) {
      drevMain_PerfBegin(kPerfLua);
      drevLua_Update();
      drevMain_PerfEnd(kPerfLua);
    }
    // Actors stand still in cutscene and user-paint states, while the scripts and the commentary
    // still update.
    if (GameState != kGameCutscene && GameState != kGameUserPaint) {
      drevMain_PerfBegin(kPerfActors);
      drevActor_UpdateAll(drevTime_GetFrameSeconds());
      drevMain_PerfEnd(kPerfActors);
    }
    drevCommentary_Update();
  }

  int begun = 0;
  if (GameState != kGameNoRender) begun = kv_Platform_BeginFrame();
  // All three must hold: the caller asked to draw, the game advanced, and the platform began a
  // frame (never in kGameNoRender).
  if (draw && advance && begun) drevRender_DrawFrame();

  drevMain_PerfEnd(kPerfVosklib);

  const int musicState = drevMain_GetQueuedMusicState();
  if (musicState != -1) {
    Melos_SetState(musicState);
    // Clearing the queue to -1 applies each queued state once.
    drevMain_QueueMusicState(-1);
  }
}

void drevMain_Display(void) {
  if (GameState == kGameNoRender) return;
  drevMain_PerfBegin(kPerfDisplay);
  // The first call takes the current state as the previous one, so no transition is seen on it.
  if (gLoop.previousDisplayState == -1) gLoop.previousDisplayState = GameState;
  if (gLoop.previousDisplayState == kGameScriptWide && GameState != kGameScriptWide &&
      static_cast<int>(kv_Registry_ReadFloat("RenderingMode", 0.0f)) != 0) {
    drevRender_DrawIris(1.0f, 320, 240);
    drevOverlay_FillBlack();
    drevOverlay_DrawLayer(40, 0);
  }
  // This is recorded after the check, so the iris and blackout happen only on the first display
  // after leaving wide mode.
  gLoop.previousDisplayState = GameState;
  drevRender_Present();
  drevMain_PerfEnd(kPerfDisplay);
}

// ---- Game control ---------------------------------------------------------------

int drevMain_StartGame(int newGame, const char* bootParameter) {
  // An already started game returns 1, the same as a failed start.
  if (gLoop.gameStarted) return 1;
  drevCommentary_LoadDefinitions();
  if (!drevLua_CallBoot(newGame, bootParameter)) return 1;
  // The state becomes running only after the boot script succeeds, and the camera actor is created
  // under that state.
  GameState = kGameRunning;
  drevRender_CreateCameraActor();
  if (!drevControl_Activate()) {
    // The game did not start: no state says it runs.
    GameState = kGameNone;
    return 1;
  }
  // This is set last, so every failed path leaves it 0 and a later call may try again.
  gLoop.gameStarted = 1;
  return 0;
}

void drevMain_StopGame(void) {
  if (!gLoop.gameStarted) return;
  // The state drops to none first, then the controls, the render buffers and the current room go.
  GameState = kGameNone;
  drevControl_Deactivate();
  drevRender_FreeBuffers();
  drevRoom_MakeCurrent(nullptr, nullptr);
  gLoop.gameStarted = 0;
}

int drevMain_IsGameStarted(void) {
  return gLoop.gameStarted;
}

int drevMain_CallPauseHandler(void) {
  return drevLua_CallPauseHandler();
}
int drevMain_CallCharacterHandler(int character) {
  return drevLua_CallCharacterHandler(character);
}

int drevMain_DetachDisplay(void) {
  drevRender_FreeBuffers();
  return 0;
}

int drevMain_StartScripts(void) {
  // Turns the script call's success into 0 and its failure into 1.
  return drevLua_RunSystemScript() ? 0 : 1;
}

// ---- The chore tool's costume hand-over -------------------------------------------

namespace {

// The chore tool's actor: the selected one while it is in use; else -1.
int ToolActor() {
  const int index = drevActor_GetSelected();
  const Actor* actor = drevActor_FromIndex(index);
  return actor && actor->inUse ? index : -1;
}

}  // namespace

void drevMain_ApplyToolCostume(void* costume) {
  const int actor = ToolActor();
  if (actor < 0 || !costume) return;
  drevLua_CallCostumeOverrideHandler(actor, 1);
  // The costume pointer carries the handle as an integer, and it is turned back through intptr_t.
  const auto handle = static_cast<CosCostumeHandle>(reinterpret_cast<intptr_t>(costume));
  drevActor_PushCostumeHandle(drevActor_FromIndex(actor), handle);
}

void drevMain_EndToolCostume(void) {
  const int actor = ToolActor();
  if (actor < 0) return;
  // The handler hears 0 before the top costume comes off, mirroring apply's order of 1 then push.
  drevLua_CallCostumeOverrideHandler(actor, 0);
  drevActor_PopCostume(drevActor_FromIndex(actor), 0);
}
