// The program's wiring fills every row of every table of calls: a row left
// empty would be a call through null the first time a game reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "app/voskdemo.h"
#include "engine/drevMain.h"
#include "engine/drevRoom.h"
#include "gfx/kv_File.h"
#include "gfx/kv_RenderContext.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_ToolWindow.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevRender.h"
#include "quadrix/qxRasterizer.h"
#include "render/DeferredScene.h"
#include "render/RenderHost.h"
#include "std/stdInput.h"
#include "vembra/drevTolve.h"
#include "video/MovieHD.h"

namespace {

// The tables hold function pointers only: the index of the first empty row
// other than the one the program leaves empty on purpose, or -1.
template <class Calls>
int FirstEmptyRow(const Calls& calls, int leftEmpty = -1) {
  static_assert(sizeof(Calls) % sizeof(void (*)()) == 0, "a table of function pointers");
  constexpr int kRows = sizeof(Calls) / sizeof(void (*)());
  for (int i = 0; i < kRows; ++i) {
    void (*row)() = nullptr;
    std::memcpy(&row, reinterpret_cast<const char*>(&calls) + i * sizeof row, sizeof row);
    if (!row && i != leftEmpty) return i;
  }
  return -1;
}

// The key hooks' row the program leaves empty: Num Lock starts nothing.
int StartDebugOutputRow() {
  kvEngineKeyHooks hooks{};
  return static_cast<int>((reinterpret_cast<const char*>(&hooks.startDebugOutput) -
                           reinterpret_cast<const char*>(&hooks)) /
                          sizeof(void (*)()));
}

TEST(ProgramWiring, FillsEveryRowOfEveryTable) {
  EXPECT_EQ(FirstEmptyRow(*kv_Platform_GetGameHooks()), -1) << "kvPlatformGameHooks";
  EXPECT_EQ(FirstEmptyRow(*kv_Platform_GetEngineKeyHooks(), StartDebugOutputRow()), -1)
      << "kvEngineKeyHooks";
  EXPECT_EQ(FirstEmptyRow(kv_PlatformFile_Calls()), -1) << "kvPlatformFileCalls";
  EXPECT_EQ(FirstEmptyRow(kv_RenderHooks_Host()), -1) << "kvRenderHooksHost";
  EXPECT_EQ(FirstEmptyRow(kv_ToolWindow_Hooks()), -1) << "kvToolWindowHooks";
  EXPECT_EQ(FirstEmptyRow(kv_File_Calls()), -1) << "kvFileCalls";
  EXPECT_EQ(FirstEmptyRow(kv_RenderContext_Calls()), -1) << "kvRenderContextCalls";
  EXPECT_EQ(FirstEmptyRow(stdInput_MappingCalls()), -1) << "stdInputMappingCalls";
  EXPECT_EQ(FirstEmptyRow(qxRasterizer_Calls()), -1) << "qxRasterizerCalls";
  EXPECT_EQ(FirstEmptyRow(drevMain_Calls()), -1) << "drevMainCalls";
  EXPECT_EQ(FirstEmptyRow(drevRoom_Calls()), -1) << "drevRoomCalls";
  EXPECT_EQ(FirstEmptyRow(RenderHost_Calls()), -1) << "RenderHostCalls";
  EXPECT_EQ(FirstEmptyRow(drevRender_Calls()), -1) << "drevRenderCalls";
  EXPECT_EQ(FirstEmptyRow(drevCommentary_Calls()), -1) << "drevCommentaryCalls";
  EXPECT_EQ(FirstEmptyRow(drevActor_Calls()), -1) << "drevActorCalls";
  EXPECT_EQ(FirstEmptyRow(drevCostume_Calls()), -1) << "drevCostumeCalls";
  EXPECT_EQ(FirstEmptyRow(drevTolve_Calls()), -1) << "drevTolveCalls";
  EXPECT_EQ(FirstEmptyRow(MovieHD_Calls()), -1) << "MovieHDCalls";
  EXPECT_EQ(FirstEmptyRow(DeferredScene()), -1) << "DeferredSceneCalls";
}

// A fake goes in a row; reset brings back the program's row, not an empty one.
TEST(ProgramWiring, ResetGoesBackToTheProgramsRows) {
  const auto program = drevActor_Calls().textHide;
  drevActor_Calls().textHide = [](TextObject*) {};
  drevActor_ResetCalls();
  EXPECT_EQ(drevActor_Calls().textHide, program);
  EXPECT_NE(program, nullptr);
}

}  // namespace
