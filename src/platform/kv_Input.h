// Game controllers, mouse state and the player's key remapping: the
// platform's input back end under the general library's input layer.
//
// Remapping works by translation: a key bound to an action is turned into
// that action's default key before it reaches the input state, so the game
// only ever sees default keys.
#pragma once

#include <cstdint>

constexpr int KV_INPUT_MAX_CONTROLLERS = 4;
constexpr int KV_INPUT_BUTTON_COUNT = 12;   // the game's controller button indexes
constexpr int KV_INPUT_BINDING_COUNT = 13;  // remappable game actions
// The most mappings for the running platform that controllerdef.txt adds
// (SDL's time grows with the square of their count); a real file holds some
// hundreds.
constexpr int KV_INPUT_MAPPINGS_MOST = 2048;

// Rebinding results of kv_Input_ValidateBinding.
enum : int {
  KV_BIND_ACCEPTED = 0,
  KV_BIND_RESERVED = 1,
  KV_BIND_BAD_ACTION = 2,
  KV_BIND_DUPLICATE = 3,
  KV_BIND_ESCAPE = 4,
};

// Starts SDL's game controllers and adds the mappings of the game's
// controllerdef.txt: its lines for the running platform, at most
// KV_INPUT_MAPPINGS_MOST (a line says when more are left out); a quit
// request ends the reading between batches of them.
void kv_Input_Init(void);
int kv_Input_OpenController(int id);
int kv_Input_CloseController(int id);
void kv_Input_CloseControllers(void);
int kv_Input_GetControllerAxis(int id, int axis);
int kv_Input_GetControllerButton(int id, int index);
int kv_Input_GetControllerButtonCount(int id);
int kv_Input_GetControllerHat(int id, int hat);
// Button n (1 left, 2 middle, 3 right, 4 and 5 the extra ones) as the frame
// should see it: the oldest change the event pump saw and no frame has read
// yet, else the button's state now. A press and release between two frames
// so reads down in one frame and up in the next; read each button once a
// frame.
int kv_Input_GetMouseButton(int n);
// The event pump's entry for a button event of the game's window.
void kv_Input_MouseButtonEvent(int n, int down);
// Forgets the changes no frame has read (a frame that does not read the
// mouse).
void kv_Input_ClearMouseButtonEvents(void);
// Where the pointer is over the game's window, in window pixels: where the
// last motion event of that window that the event pump handled put it (before
// the first, SDL's own idea); while the pointer is over another window of the
// program, where it last was over the game's.
void kv_Input_GetMouseState(int* x, int* y);
// The event pump's entry for a motion event of the game's window.
void kv_Input_MouseMotionEvent(int x, int y);
void kv_Input_SetMouseSpeedScale(float factor);
float kv_Input_GetMouseSpeedScale(void);

int kv_Input_GetKeyBindingCount(void);
int kv_Input_GetKeyBinding(int index);            // 0 for an index outside 0..12
void kv_Input_SetKeyBinding(int index, int key);  // ignores an index outside 0..12
void kv_Input_ResetKeyBindings(void);
int kv_Input_RemapKey(int key);
int kv_Input_IsRemapped(void);
int kv_Input_ValidateBinding(int index, int key);

const char* kv_Input_GetKeyName(int key);
const char* kv_Input_GetKeyHintText(int key);
const char* kv_Input_GetKeyHintImage(int key);
int kv_Input_IsReservedKey(int key);
int kv_Input_IsUsableKey(int key);
