// The program wires the house: the tables of calls and the hooks that the
// lower modules offer start empty, and are filled here with the real
// functions before the platform main starts.
#include "app/voskdemo.h"
#include "engine/LightMgr.h"
#include "engine/Res.h"
#include "engine/drevMain.h"
#include "game/drevGameLoop.h"
#include "gfx/kv_File.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Shader.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Save.h"
#include "platform/kv_ToolWindow.h"
#include "presentation/drevRender.h"
#include "render/Deferred.h"
#include "render/Font.h"
#include "render/HardwareBackend.h"
#include "render/SoftwareBackend.h"
#include "script/drevLua.h"
#include "script/drevLua_KeyMapping.h"
#include "std/stdDevice3D.h"
#include "std/stdFileUtil.h"
#include "std/stdInput.h"

void voskdemo_InitRenderBackends(void) {
  // Linked programs are kept in the save folder, the one folder the program
  // writes to; the next start loads them instead of compiling.
  kv_Shader_SetProgramCacheFolder((kv_Save_GetWriteDirectory() + "ProgramCache/").c_str());
  // A quit asked for while they start ends their start-up between two of
  // them (the game's start-up then ends too).
  RenderHookTable* hardware = InitHardwareBackend();
  RenderHookTable* deferred = kv_Platform_QuitPending() ? nullptr : InitDeferredBackend();
  RenderHookTable* software = kv_Platform_QuitPending() ? nullptr : InitSoftwareBackend();
  kv_RenderHooks_SetBackends(hardware, deferred, software);
  if (software) software->active = 0;
  if (deferred) deferred->active = 1;
  if (hardware) hardware->active = 1;
  // The scripts ask whether the new rendering can be chosen.
  drevRender_SetHardwareAccelerated(deferred ? 1 : 0);
  if (!deferred && software && !kv_Platform_QuitPending()) {
    kv_Log_Printf("[OpenGL] The new rendering is not available: showing the classic rendering.");
    kv_RenderHooks_UseClassicOnly();
    software->active = 1;
    kv_RenderHooks_classicPicture = 1;
  }
}

void voskdemo_InstallCalls(void) {
  voskdemo_InstallEngineCalls();

  const kvPlatformGameHooks game = {
      .init = voskdemo_Init,                              // app, floor 14
      .tick = voskdemo_Tick,                              // app, floor 14
      .shutdown = voskdemo_Shutdown,                      // app, floor 14
      .keyEvent = stdInput_KeyEvent,                      // std, floor 3
      .initRenderBackends = voskdemo_InitRenderBackends,  // app, floor 14
      .initRenderContext = kv_Platform_InitGFX,           // gfx, floor 2
  };
  kv_Platform_SetGameHooks(&game);
  const kvPlatformFileCalls paths = {
      .resolvePath = stdFileUtil_ResolvePath,            // std, floor 3
      .resolveWritePath = stdFileUtil_ResolveWritePath,  // std, floor 3
      .noteEntryChanged = stdFileUtil_NoteEntryChanged,  // std, floor 3
      .openData = stdFileUtil_OpenData,                  // std, floor 3
  };
  kv_PlatformFile_SetCalls(&paths);

  const kvEngineKeyHooks keys = {
      .debugKeysEnabled = drevLua_IsDebugKeysEnabled,          // script, floor 12
      .toggleChoreTool = voskdemo_ToggleChoreTool,             // app, floor 14
      .toggleFrameRate = voskdemo_ToggleFrameRateDisplay,      // app, floor 14
      .togglePerformance = voskdemo_TogglePerformanceDisplay,  // app, floor 14
      .saveScreenImage = drevRender_SaveScreenImage,           // presentation, floor 11
      .saveZBufferImage = drevRender_SaveZBufferImage,         // presentation, floor 11
      .flushTextures = stdDevice3D_FlushTextures,              // std, floor 3
      .callPauseHandler = drevMain_CallPauseHandler,           // game loop, floor 13
      .startDebugOutput = nullptr,  // none: Num Lock starts nothing of its own
      .callCharacterHandler = drevMain_CallCharacterHandler,  // game loop, floor 13
  };
  kv_Platform_SetEngineKeyHooks(&keys);

  const kvRenderHooksHost host = {
      .getTimeMs = nullptr,                                     // none: the lower module's own
      .readFloatSetting = nullptr,                              // none: the lower module's own
      .getResolutionScaling = drevRender_GetResolutionScaling,  // presentation, floor 11
      .markDisplayChanged = nullptr,                            // none: the lower module's own
  };
  kv_RenderHooks_SetHost(&host);

  const kvRenderContextCalls context = {
      .inMovieMode = drevRender_InMovieMode,  // presentation, floor 11
      .relayoutFonts = Font_RelayoutAll,      // render, floor 7
  };
  kv_RenderContext_SetCalls(&context);
  const kvFileCalls files = {
      .open = Res_FileOpen,              // engine, floor 8
      .close = Res_FileClose,            // engine, floor 8
      .read = Res_FileRead,              // engine, floor 8
      .sizeByName = Res_FileSizeByName,  // engine, floor 8
      .seek = Res_FileSeek,              // engine, floor 8
  };
  kv_File_SetCalls(&files);
  const stdInputMappingCalls mapping = {
      .isMappingMode = drevLua_IsKeyMappingMode,  // script, floor 12
      .keyMapped = drevLua_KeyMapped,             // script, floor 12
  };
  stdInput_SetMappingCalls(&mapping);
  const kvToolWindowHooks tool = {
      .draw = LightMgr_DrawWindow,  // engine, floor 8
      .close = LightMgrShutdown,    // engine, floor 8
      .key = LightMgr_WindowKey,    // engine, floor 8
  };
  kv_ToolWindow_SetHooks(&tool);

  voskdemo_InstallModuleCalls();
}
