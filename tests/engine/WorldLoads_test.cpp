// The world's loaders while the program is quitting: a set (its sectors),
// its hotspots and cutscene lights, models and keyframes in both forms, each
// read from its worst file, abandon the load when a quit waits (the line
// reader and the binary readers look for one as they go) and leave nothing
// behind; the same file loads when none waits.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "../WorstWorldFiles.h"
#include "Library3DTestSupport.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/hotspots.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxModel3.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace {

class WorldLoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(0, SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    StartResourcesAnd3DLibrary(&hs_, &resources_);
    if (HasFatalFailure()) return;
    ASSERT_EQ(drevRoom_Initialize(&hs_, nullptr), 0);
    drevRoom_Startup();
    hotspots_FreeAll();
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    home_ = buffer;
    const std::string dir = home_ + "/world_loads";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
  }
  void TearDown() override {
    SDL_FlushEvent(SDL_QUIT);
    hotspots_FreeAll();
    drevRoom_Shutdown();
    drevRoom_Uninitialize();
    ASSERT_EQ(chdir(home_.c_str()), 0);
    stdFileUtil_ForgetAllFolders();
    resources_.shutdown();
    resources_.uninitialize();
  }
  HostServices hs_;
  ModuleDescriptor resources_{};
  std::string home_;
};

// A set record of its own for the cutscene lights.
bool ReadLights(const char* path) {
  Room* room = static_cast<Room*>(std::calloc(1, sizeof(Room)));
  const int lights = drevRoom_ReadL3dLights(path, room);
  std::free(room);
  return lights > 0;
}

// A model or keyframe of either form, loaded and freed.
bool LoadModel(const char* path) {
  qxModel3* model = qxModel3_Load(path);
  qxModel3_Free(model);
  return model != nullptr;
}
bool LoadKeyframe(const char* path) {
  qxKeyframe* keyframe = qxKeyframe_Load(path);
  qxKeyframe_Free(keyframe);
  return keyframe != nullptr;
}

TEST_F(WorldLoads, ALoadWhileTheProgramIsQuittingIsAbandonedWhole) {
  const struct {
    const char* file;
    std::string bytes;
    std::function<bool(const char*)> load;  // true when the file loaded
  } kLoads[] = {
      {"quit.set", worstfiles::Set(40 << 10),
       [](const char* path) {
         const int corners = WalkPlane_GetVertexCount();
         Room* room = drevRoom_Create(path);
         const bool sectors = WalkPlane_GetSetSectors("quit.set") != nullptr;
         drevRoom_Destroy(room);
         EXPECT_EQ(WalkPlane_GetVertexCount(), corners);
         EXPECT_EQ(room != nullptr, sectors);
         return room != nullptr;
       }},
      {"quit.hot", worstfiles::Hotspots(64 << 10),
       [](const char*) {
         hotspots_LoadForSet("quit.set");
         const int count = hotspots_Init()->numHotspots;
         hotspots_FreeAll();
         EXPECT_TRUE(count == 0 || count == 127) << count;
         return count == 127;
       }},
      {"quit_lca.l3d", worstfiles::Scene(40 << 10), ReadLights},
      {"quit.3do", worstfiles::TextModel(64 << 10), LoadModel},
      {"quitb.3do", worstfiles::BinaryModel(64 << 10), LoadModel},
      {"quit.key", worstfiles::TextKeyframe(64 << 10), LoadKeyframe},
      {"quitb.key", worstfiles::BinaryKeyframe(128 << 10), LoadKeyframe},
  };
  for (const auto& l : kLoads) {
    SCOPED_TRACE(l.file);
    PutFile(l.file, l.bytes);
    EXPECT_TRUE(l.load(l.file));
    kv_Platform_PostQuit();
    ASSERT_EQ(kv_Platform_QuitPending(), 1);
    EXPECT_FALSE(l.load(l.file));
    SDL_FlushEvent(SDL_QUIT);
    EXPECT_TRUE(l.load(l.file));
  }
}

}  // namespace
