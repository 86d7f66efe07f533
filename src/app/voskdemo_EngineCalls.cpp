// The program's rows for the engine's and the music script's tables of
// calls, and the engine's module table: the engine core, the set module and
// the music script reach the modules above them only through these. And the
// game loop's rows that its tests still fake.
#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "app/voskdemo.h"
#include "chore/costume.h"
#include "engine/Res.h"
#include "engine/drevDialogLog.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "melos/Sounds.h"
#include "platform/kv_Registry.h"
#include "presentation/TextFont.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevControl.h"
#include "presentation/drevMouse.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevRender.h"
#include "presentation/drevText.h"
#include "script/drevLua.h"
#include "std/stdFileUtil.h"
#include "std/stdMemory.h"
#include "vembra/drevTolve.h"

namespace {

// The fixed module table: group A is initialised and started first.
const ModuleTableEntry kGroupA[kModuleGroupSize] = {
    {FileUtil_SysInitialize, "FileUtil_SysInitialize"},
    {Memory_SysInitialize, "Memory_SysInitialize"},
    {drevRoom_Initialize, "drevRoom_Initialize"},
    {drevTime_Initialize, "drevTime_Initialize"},
    {drevLua_Initialize, "drevLua_Initialize"},
    {drevCostume_Initialize, "drevCostume_Initialize"},
    {drevActor_Initialize, "drevActor_Initialize"},
    {drevResource_Initialize, "drevResource_Initialize"},
    {drevCommentary_Initialize, "drevCommentary_Initialize"},
};
const ModuleTableEntry kGroupB[kModuleGroupSize] = {
    {drevControl_Initialize, "drevControl_Initialize"},
    {SoundsInitialize, "SoundsInitialize"},
    {drevRender_Initialize, "drevRender_Initialize"},
    {drevText_Initialize, "drevText_Initialize"},
    {drevPrimitive_Initialize, "drevPrimitive_Initialize"},
    {drevTolve_Initialize, "drevTolve_Initialize"},
    {drevOverlay_Initialize, "drevOverlay_Initialize"},
    {drevDialogLog_Initialize, "drevDialogLog_Initialize"},
    {drevMouse_Initialize, "drevMouse_Initialize"},
};

void ForgetShadowMaterial() {
  drevCostume_pShadowMaterial = nullptr;
}

void OverlaySetVisibility(int id, int visibility) {
  if (OverlayEntry* overlay = drevOverlay_Manager_FindOverlay(drevOverlay_GetManager(), id))
    overlay->visibility = visibility;
}
void OverlayRaiseLayer(int id, int levels) {
  if (OverlayEntry* overlay = drevOverlay_Manager_FindOverlay(drevOverlay_GetManager(), id))
    overlay->layer += levels;
}
void OverlayDestroy(int id) {
  drevOverlay_Manager_DestroyOverlay(drevOverlay_GetManager(), id);
}

DisplayBuffer* DecompressionBuffer() {
  return drevRender_pDecompressionBuffer;
}
int ActorToIndex(const Actor* actor) {
  return drevActor_ToIndex(actor);
}

drevMainCalls EngineCalls() {
  const drevMainCalls c = {
      .tolvePause = drevTolve_Pause,                                // vembra, floor 9
      .tolveCreateFrameBuffer = drevTolve_CreateFrameBuffer,        // vembra, floor 9
      .tolveStart = drevTolve_Start,                                // vembra, floor 9
      .luaCallCamChangeHandler = drevLua_CallCamChangeHandler,      // script, floor 12
      .luaCallUserPaintHandler = drevLua_CallUserPaintHandler,      // script, floor 12
      .renderSelectSetupCamera = drevRender_SelectSetupCamera,      // presentation, floor 11
      .renderSetWaitTimerEnabled = drevRender_SetWaitTimerEnabled,  // presentation, floor 11
      .tolveStop = drevTolve_Stop,                                  // vembra, floor 9
      .tolveUpdate = drevTolve_Update,                              // vembra, floor 9
      .forgetShadowMaterial = ForgetShadowMaterial,                 // actors, floor 10
      .luaRunSystemScript = drevLua_RunSystemScript,                // script, floor 12
      .luaSaveGameCallback = drevLua_SaveGameCallback,              // script, floor 12
      .luaSetSaveStatus = drevLua_SetSaveStatus,                    // script, floor 12
      .luaSetInputMode = drevLua_SetInputMode,                      // script, floor 12
      .renderDrawProgressBar = drevRender_DrawProgressBar,          // presentation, floor 11
      .renderPrepareSetup = drevRender_PrepareSetup,                // presentation, floor 11
      .renderInvalidateRectAllBuffers =
          drevRender_InvalidateRectAllBuffers,                          // presentation, floor 11
      .actorGetNearbyBoxes = drevActor_GetNearbyActorBoxes,             // actors, floor 10
      .actorFromIndex = drevActor_FromIndex,                            // actors, floor 10
      .actorToIndex = drevActor_ToIndex,                                // actors, floor 10
      .overlayGameToScreen = drevOverlay_GameToScreen,                  // presentation, floor 11
      .overlayScreenToGame = drevOverlay_ScreenToGame,                  // presentation, floor 11
      .overlayDestroy = OverlayDestroy,                                 // presentation, floor 11
      .overlaySetVisibility = OverlaySetVisibility,                     // presentation, floor 11
      .overlayRaiseLayer = OverlayRaiseLayer,                           // presentation, floor 11
      .textDrawStringImmediate = drevText_DrawStringImmediate,          // presentation, floor 11
      .textFontNew = TextFont_New,                                      // presentation, floor 11
      .textFontFree = TextFont_Free,                                    // presentation, floor 11
      .renderApplyGammaToPixels = drevRender_ApplyGammaToPixels,        // presentation, floor 11
      .renderConvertPixel = drevRender_ConvertPixel,                    // presentation, floor 11
      .renderTickWaitTimer = drevRender_TickWaitTimer,                  // presentation, floor 11
      .actorNew = drevActor_New,                                        // actors, floor 10
      .actorTableSerial = drevActor_GetTableSerial,                     // actors, floor 10
      .actorSetCostume = drevActor_SetCostume,                          // actors, floor 10
      .actorTopCostumeName = drevActor_GetTopCostumeName,               // actors, floor 10
      .actorSetFollowBoxes = drevActor_SetFollowBoxes,                  // actors, floor 10
      .actorSetPosition = drevActor_SetPosition,                        // actors, floor 10
      .actorSetRotation = drevActor_SetRotation,                        // actors, floor 10
      .commentaryStopBeforeReplace = drevCommentary_StopBeforeReplace,  // presentation, floor 11
  };
  return c;
}

drevRoomCalls RoomCalls() {
  const drevRoomCalls c = {
      .actorFromIndex = drevActor_FromIndex,                        // actors, floor 10
      .actorToIndex = ActorToIndex,                                 // actors, floor 10
      .actorClearShadows = drevActor_ClearShadows,                  // actors, floor 10
      .actorUpdateAll = drevActor_UpdateAll,                        // actors, floor 10
      .renderInvalidateRect = drevRender_InvalidateRectAllBuffers,  // presentation, floor 11
      .renderPrepareBackground = drevRender_PrepareBackground,      // presentation, floor 11
      .renderDecompressionBuffer = DecompressionBuffer,             // presentation, floor 11
      .actorsForgetSectors = drevActor_ForgetSectors,               // actors, floor 10
  };
  return c;
}

}  // namespace

void voskdemo_InstallEngineCalls(void) {
  drevMain_InstallModuleTables(kGroupA, kGroupB);
  const drevMainCalls engine = EngineCalls();
  drevMain_SetCalls(&engine);
  const drevRoomCalls room = RoomCalls();
  drevRoom_SetCalls(&room);
}
