#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "../TestCpuTime.h"
#include "platform/kv_Input.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

// A virtual game controller under the dummy video driver: SDL maps a virtual
// joystick with the standard axis and button layout as a game controller.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    kv_Input_Init();
    deviceIndex_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                             SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(deviceIndex_, 0) << SDL_GetError();
    ASSERT_EQ(kv_Input_OpenController(deviceIndex_), deviceIndex_);
    joystick_ = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(deviceIndex_));
    ASSERT_NE(joystick_, nullptr);
  }
  void TearDown() override {
    kv_Input_CloseControllers();
    SDL_JoystickDetachVirtual(deviceIndex_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  }
  void Update() { SDL_GameControllerUpdate(); }
  int deviceIndex_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

TEST_F(ControllerTest, AxisDeadZoneAndButtonMap) {
  const struct {
    int16_t raw;
    int expected;
  } cases[] = {{4000, 0}, {4096, 4096}, {-4095, 0}, {-20000, -20000}};
  for (const auto& c : cases) {
    SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, c.raw);
    Update();
    EXPECT_EQ(kv_Input_GetControllerAxis(deviceIndex_, 0), c.expected) << c.raw;
  }
  SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_START, 1);
  Update();
  EXPECT_EQ(kv_Input_GetControllerButton(deviceIndex_, 10), 1);  // game index 10 is Start
  EXPECT_EQ(kv_Input_GetControllerButton(deviceIndex_, 0), 0);
  EXPECT_EQ(kv_Input_GetControllerButton(deviceIndex_, 12), 0) << "no game button 12";
  EXPECT_EQ(kv_Input_OpenController(deviceIndex_), 0) << "slot already open";
  EXPECT_EQ(kv_Input_OpenController(4), -1);
  EXPECT_EQ(kv_Input_GetControllerAxis(3, 0), 0) << "closed slot";
}

// The game's controllerdef.txt adds its mappings when it is within its bound
// of 1 MB; one byte more is refused unread with one log line, and the file
// adds nothing, as a missing one.
TEST(ControllerMappings, AFileBeyondItsBoundAddsNothing) {
  const char* const kGuid = "03000000aaaa0000bbbb000000000000";
  std::string text = std::string(kGuid) + ",Bound Test Pad,a:b0,b:b1,platform:Linux,\n";
  while (text.size() + 80 <= (size_t{1} << 20)) text += "# " + std::string(77, '-') + "\n";
  text.resize(size_t{1} << 20, '\n');
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("controller_bound.log"), 1);
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "one byte over" : "at the bound");
    std::ofstream("controllerdef.txt", std::ios::binary) << text;
    if (over) {
      ASSERT_EQ(truncate("controllerdef.txt", (off_t{1} << 20) + 1), 0);
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    kv_Input_Init();
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(kGuid));
    EXPECT_EQ(mapping != nullptr, !over);
    SDL_free(mapping);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  }
  kv_Log_ResetForTest();
  std::remove("controllerdef.txt");
  std::ifstream in("controller_bound.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line =
      "[Res] - controllerdef.txt is larger than 1 MB, the most the controller mappings may be: "
      "refused";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

// The start's mappings for 19,000 controllers, one line each (1 MB), and one
// for another platform. SDL files each mapping in a list that it walks for
// each one it is given: this took it 18 s. Now it is given this platform's
// lines up to their most, the rest left out with a line, and the CPU time
// of the start is capped far above what those take.
TEST(ControllerMappings, AFileOfManyControllersAddsTheirMost) {
  auto guid = [](int i) {
    char text[40];
    std::snprintf(text, sizeof text, "03000000%04x0000%04x000000000000", i & 0xffff, i >> 16);
    return std::string(text);
  };
  std::string text = guid(99999) + ",Other Pad,a:b0,platform:Windows,\n";
  for (int i = 0; i < 19000; ++i) text += guid(i) + ",,a:b0,platform:" + SDL_GetPlatform() + ",\n";
  std::ofstream("controllerdef.txt", std::ios::binary) << text;
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("controller_many.log"), 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  EXPECT_LT(vqtest::CpuSecondsOf([] { kv_Input_Init(); }), 5.0);
  auto mapped = [&](int i) {
    char* mapping =
        SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid(i).c_str()));
    SDL_free(mapping);
    return mapping != nullptr;
  };
  EXPECT_TRUE(mapped(0));
  EXPECT_TRUE(mapped(KV_INPUT_MAPPINGS_MOST - 1));
  EXPECT_FALSE(mapped(KV_INPUT_MAPPINGS_MOST));
  EXPECT_FALSE(mapped(99999));
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  kv_Log_ResetForTest();
  std::remove("controllerdef.txt");
  std::ifstream in("controller_many.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("controllerdef.txt: more than 2048 mappings for " +
                     std::string(SDL_GetPlatform()) + ", the rest is left out"),
            std::string::npos)
      << log;
}

// A quit asked for while the mappings are read ends the read after the batch
// under way.
TEST(ControllerMappings, AQuitEndsTheirRead) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "03000000%04x00000100000000000000,,a:b0,platform:%s,\n", i,
                  SDL_GetPlatform());
    text += line;
  }
  std::ofstream("controllerdef.txt", std::ios::binary) << text;
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  kv_Platform_PostQuit();
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  kv_Input_Init();
  SDL_FlushEvent(SDL_QUIT);
  // The built-in mappings and the first batch of the file's.
  EXPECT_LT(SDL_GameControllerNumMappings(), 1000);
  char* last = SDL_GameControllerMappingForGUID(
      SDL_JoystickGetGUIDFromString("0300000003e700000100000000000000"));
  EXPECT_EQ(last, nullptr);
  SDL_free(last);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
  std::remove("controllerdef.txt");
}

}  // namespace
