// The game loop: one frame of the game, the display step, starting and
// stopping a game, and the hand-overs the front end and the developer keys
// make to the scripts and the actors. It sits above every module it drives;
// the game state it steers (GameState, the
// pause, the queued music state, the script-update switch) stays in the
// engine core (engine/drevMain.h), where the scripts, the actors and the
// presentation modules reach it too.
#pragma once

#include <cstdint>

// ---- The loop ------------------------------------------------------------------------

// One frame: the save dispatch and the sound, then, while a game runs, the
// controls, the clock, the scripts, the actors and the commentary (not while
// paused, unless a forced step is given) and the render module's frame
// (when `draw` and a render frame began); last, a queued music state.
void drevMain_Frame(int draw, uint32_t forcedStepMs);
// Presents the frame; leaving the scripts' wide mode with "RenderingMode" set
// first draws a full iris and blacks out the overlays' layer 40 once.
void drevMain_Display(void);

// 0 = started, 1 = not started or already started.
int drevMain_StartGame(int newGame, const char* bootParameter);
void drevMain_StopGame(void);
int drevMain_IsGameStarted(void);

// The developer keys' hand-overs to the scripts' pause and character handlers.
int drevMain_CallPauseHandler(void);
int drevMain_CallCharacterHandler(int character);

// Frees the render module's buffers before the display goes.
int drevMain_DetachDisplay(void);
// Runs the boot script "_system.lua": 0 on success, 1 on failure.
int drevMain_StartScripts(void);

// The chore tool's costume hand-over, for the actor the scripts selected
// (SetSelectedActor) while it is in use. Apply: the scripts' costume-override
// handler hears (actor, 1), then the tool's costume (the chore library's
// handle, passed as the tool's command context) goes on top of the actor's
// costume stack. End: the handler hears (actor, nil), then the top costume
// comes off. Nothing happens without such an actor (or, to apply, without a
// costume).
void drevMain_ApplyToolCostume(void* costume);
void drevMain_EndToolCostume(void);

// Resets the loop's own bookkeeping and the engine's frame and game-state
// bookkeeping (drevMain_ResetFrameState) to their start values (tests).
void drevMain_ResetLoopState(void);
