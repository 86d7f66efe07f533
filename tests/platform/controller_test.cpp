#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kv_Input.h"
#include "platform/kv_Log.h"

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

}  // namespace
