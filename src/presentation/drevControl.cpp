// The control module: input open and activation, the control handler list,
// the per-frame update, the controls' enabled bits and the developer
// field-of-view keys.
#include "presentation/drevControl.h"

#include "engine/drevRoom.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxCamera.h"
#include "std/stdInput.h"

namespace {

// Module state: initialized guards Initialize, started guards Startup, active follows Activate and
// Deactivate, and handlers holds the registered handlers in order, with handlerCount giving how
// many of the slots are filled.
struct ControlModule {
  HostServices* services = nullptr;
  int initialized = 0;
  int started = 0;
  int active = 0;
  ControlHandlerFn handlers[kControlHandlerCount] = {};
  int handlerCount = 0;
};
ControlModule g_control;

// The developer keys: hold code 224, then 87 widens and 86 narrows the view.
constexpr int32_t kFovModifierKey = 224;
constexpr int32_t kFovWiderKey = 87;
constexpr int32_t kFovNarrowerKey = 86;
constexpr float kFovStep = 0.5f;

// Gives null when there is no current room, the room has no setups array, or currentSetup is not
// below numSetups; otherwise gives that setup's camera.
qxCamera* CurrentSetupCamera() {
  Room* room = drevRoom_GetCurrent();
  if (!room || !room->setups || room->currentSetup >= room->numSetups) return nullptr;
  return room->setups[room->currentSetup].camera;
}

// The query FieldOfViewKeys asks for its camera; drevControl_SetCameraQuery replaces it, and a
// null query puts CurrentSetupCamera back.
qxCamera* (*g_cameraQuery)(void) = CurrentSetupCamera;

// The module's own handler: the field of view of the current setup's camera
// follows the developer keys while the scripts enabled the debug keys.
int FieldOfViewKeys(float) {
  // Answers 0 so that later handlers still see this frame unless the debug switch is on and the
  // modifier key is held.
  if (!drevControl_DebugKeysEnabled() || !drevControl_KeyHeld(kFovModifierKey)) return 0;
  qxCamera* camera = g_cameraQuery();
  if (!camera) return 0;
  // Wider is checked first, so holding both keys widens. Each frame a key is held moves the view
  // by 0.5, so a 60 becomes 60.5, and answering 1 keeps the later handlers from seeing this frame.
  if (drevControl_KeyHeld(kFovWiderKey)) {
    qxCamera_SetFOV(camera, camera->fov + kFovStep);
    return 1;
  }
  if (drevControl_KeyHeld(kFovNarrowerKey)) {
    qxCamera_SetFOV(camera, camera->fov - kFovStep);
    return 1;
  }
  return 0;
}

}  // namespace

int drevControl_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  // A repeated call answers 0 without touching services or the descriptor.
  if (g_control.initialized) return 0;
  g_control.services = services;
  if (descriptor) {
    *descriptor = ModuleDescriptor{};
    descriptor->initialize = drevControl_Initialize;
    descriptor->uninitialize = drevControl_Uninitialize;
    descriptor->startup = drevControl_Startup;
    descriptor->shutdown = drevControl_Shutdown;
  }
  g_control.initialized = 1;
  return 0;
}

void drevControl_Uninitialize(void) {
  g_control.services = nullptr;
  g_control.initialized = 0;
}

int drevControl_Startup(void) {
  // A second Startup answers 1 before the handler is added, so the field-of-view handler cannot
  // take two slots.
  if (g_control.started) return 1;
  // The input layer is opened only when it is not already open. A failed open leaves started at 0,
  // so a later Startup tries again.
  if (!stdInput_IsOpen() && !stdInput_Open()) return 1;
  drevControl_ResetControls();
  drevControl_AddHandler(FieldOfViewKeys);
  g_control.started = 1;
  return 0;
}

void drevControl_Shutdown(void) {
  // Only the game controllers are closed and started is cleared; the handler list and the active
  // flag stay as they are.
  stdInput_CloseGameControllers();
  g_control.started = 0;
}

int drevControl_Activate(void) {
  if (!stdInput_Startup()) return 0;
  g_control.active = 1;
  return 1;
}

int drevControl_Deactivate(void) {
  // When the input layer refuses to shut down, active stays 1.
  if (!g_control.active || !stdInput_Shutdown()) return 0;
  g_control.active = 0;
  return 1;
}

int drevControl_IsActive(void) {
  return g_control.active;
}

void drevControl_AddHandler(ControlHandlerFn handler) {
  // A duplicate handler takes another slot; anything past the eighth is dropped.
  if (g_control.handlerCount >= kControlHandlerCount) return;
  g_control.handlers[g_control.handlerCount++] = handler;
}

void drevControl_RemoveAllHandlers(void) {
  for (ControlHandlerFn& handler : g_control.handlers) handler = nullptr;
  g_control.handlerCount = 0;
}

int drevControl_GetHandlerCount(void) {
  return g_control.handlerCount;
}

void drevControl_Update(float seconds, uint32_t) {
  // With no handler registered, the input is not read at all, so the previous read's key states
  // stay in place.
  if (g_control.handlerCount == 0) return;
  stdInput_ReadControls();
  for (int i = 0; i < g_control.handlerCount; ++i) {
    ControlHandlerFn handler = g_control.handlers[i];
    // Null slots are skipped. The first handler to answer non-zero ends the loop, so handlers
    // registered earlier see the frame first.
    if (handler && handler(seconds) != 0) break;
  }
}

void drevControl_ResetControls(void) {
  for (ControlRecord& control : drevControl_Controls) {
    // The axis and key bits say what kind of control this is, so they survive the reset.
    control.flags &= ~(kControlEnabled | kControlInverted);
    // A key held through the reset (the N of a new game, whose restart
    // resets the controls) keeps its down state: its auto-repeat is not a
    // fresh press, and its release is still reported.
    const KeyState* key = (control.flags & kControlKey) != 0
                              ? stdInput_GetKeyRecord(static_cast<int32_t>(control.code))
                              : nullptr;
    control.lastDown = key != nullptr && key->state != 0 ? 1 : 0;
    control.lastValue = 0.0f;
  }
  stdInput_ResetState();
  stdInput_ToggleMouse();
}

void drevControl_EnableControl(uint32_t index) {
  if (index >= static_cast<uint32_t>(kControlCount)) return;
  ControlRecord& control = drevControl_Controls[index];
  if (control.flags & kControlAxis) stdInput_EnableAxis(static_cast<int>(control.code));
  control.flags |= kControlEnabled;
}

void drevControl_DisableControl(uint32_t index) {
  if (index >= static_cast<uint32_t>(kControlCount)) return;
  // The input axis enabled by drevControl_EnableControl stays enabled.
  drevControl_Controls[index].flags &= ~kControlEnabled;
}

float drevControl_GetAxisClamped(int axis, int negate) {
  float value = stdInput_GetAxis(axis);
  if (negate) value = -value;
  // Negation comes before the clamp, so -1.3 with negate set becomes 1.3 and then 1.
  if (value > 1.0f) return 1.0f;
  if (value < -1.0f) return -1.0f;
  return value;
}

void drevControl_SetCameraQuery(qxCamera* (*query)(void)) {
  g_cameraQuery = query ? query : CurrentSetupCamera;
}

int drevControl_DebugKeysEnabled(void) {
  const kvEngineKeyHooks* hooks = kv_Platform_GetEngineKeyHooks();
  // Missing hooks or a missing debugKeysEnabled function count as disabled.
  return hooks && hooks->debugKeysEnabled && hooks->debugKeysEnabled() ? 1 : 0;
}

int drevControl_KeyHeld(int32_t code) {
  // Only the read's result is used; its three out-parameters are passed as null.
  return stdInput_ReadKey(code, nullptr, nullptr, nullptr) != 0 ? 1 : 0;
}
