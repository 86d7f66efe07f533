// The front end's display choice: the table of display devices, the default
// and the chosen display, and the opening of a mode with its z-buffer.
#include <cstring>

#include "app/voskdemo.h"
#include "engine/drevMain.h"
#include "game/drevGameLoop.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender.h"
#include "std/std.h"
#include "std/stdInput.h"

namespace {

// 640 x 480 in RGB 5-6-5.
constexpr VideoMode kWantedMode = {
    0, 1.0f, {640, 480, 0, 0, 0, {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0}}};
// The wanted 3D device: the identity and both matching words 1, capability 2.
constexpr stdDevice3DRecord kWanted3DDevice = {1, 1, 1, 0, 0, 0, 2, 0};

HostServices* Services() {
  // The installed host services when std_pHS is set, else the general library's own record; every
  // allocation and free in this file goes through it.
  return std_pHS ? std_pHS : &std_Services;
}

template <typename T>
T* CopyRecords(const T* records, int count) {
  // A null source or a count of 0 or less gives null. Otherwise the result is a bytewise copy from
  // the host allocator, null when allocation fails; the caller frees it with memFree.
  if (!records || count <= 0) return nullptr;
  T* copy = static_cast<T*>(
      Services()->memAlloc(sizeof(T) * static_cast<size_t>(count), __FILE__, __LINE__));
  if (copy) std::memcpy(copy, records, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

// The modes of the open device, as the display layer lists them.
VideoMode* CopyOpenModes(int* count) {
  const int n = stdDisplay_numVideoModes;
  *count = 0;
  // On no modes or a failed allocation, *count stays 0, so an entry's numModes never claims
  // records its null array lacks.
  if (n <= 0) return nullptr;
  VideoMode* modes = static_cast<VideoMode*>(
      Services()->memAlloc(sizeof(VideoMode) * static_cast<size_t>(n), __FILE__, __LINE__));
  if (!modes) return nullptr;
  for (int i = 0; i < n; ++i) {
    const VideoMode* mode = stdDisplay_GetVideoMode(i);
    if (mode) {
      modes[i] = *mode;
    } else {
      // A mode the display layer cannot give becomes a zeroed record, so the indices still match
      // the display layer's.
      modes[i] = VideoMode{};
    }
  }
  *count = n;
  return modes;
}

const DisplayDevice* Device(int index) {
  return stdDisplay_GetDevice(index);
}

// The display layer picks the device from the criteria, handed over in the
// integer fields of a device record.
int ChooseDevice(const int criteria[5]) {
  DisplayDevice wanted{};
  // The criteria land in this order: ownBuffers, reserved0, reserved1, reserved2, has3DDevice. The
  // caller checks the index that comes back against the device table.
  wanted.ownBuffers = criteria[0];
  wanted.reserved0 = criteria[1];
  wanted.reserved1 = criteria[2];
  wanted.reserved2 = criteria[3];
  wanted.has3DDevice = criteria[4];
  return stdDisplay_GetCurrentDevice(&wanted);
}

// The render module keeps one dirty-rectangle countdown per display page,
// then opens its rasters over the back buffer with the engine's fixed render
// options.
void AttachDisplay(DisplayBuffer* display, DisplayBuffer* zBuffer) {
  drevRender_SetBufferCount(STDDISPLAY_PAGE_COUNT);
  RenderOptions options = {4, 3, 1, 1, 0, 0, 2};
  // The rasters cover the whole back buffer: a 640x480 buffer gives the rectangle 0,0 to 639,479.
  drevRender_OpenBuffers(display, zBuffer, 0, 0, display->format.width - 1,
                         display->format.height - 1, &options);
}

// The mode of a device that matches the wanted format, or -1.
int FindMode(int device) {
  // There is no bound check on device; both callers pass an index already below numDisplayInfo.
  // The display layer's answer is range-checked, so anything outside 0..numModes-1 becomes -1.
  const voskdemo_DisplayInfo& info = voskdemo_GetState()->displayInfo[device];
  if (info.numModes <= 0) return -1;
  const int mode = stdDisplay_FindVideoMode(&kWantedMode, info.modes, info.numModes);
  return (mode >= 0 && mode < info.numModes) ? mode : -1;
}

}  // namespace

int voskdemo_BuildDisplayInfo(void) {
  voskdemo_State* state = voskdemo_GetState();
  // Any earlier table is freed first, so the build can run again.
  voskdemo_FreeDisplayInfo();
  const int count = stdDisplay_GetNumDevices();
  if (count <= 0) {
    kv_Log_Printf("[voskdemo] - no display device");
    return 0;
  }
  state->displayInfo = static_cast<voskdemo_DisplayInfo*>(Services()->memAlloc(
      sizeof(voskdemo_DisplayInfo) * static_cast<size_t>(count), __FILE__, __LINE__));
  if (!state->displayInfo) return 0;
  std::memset(state->displayInfo, 0, sizeof(voskdemo_DisplayInfo) * static_cast<size_t>(count));
  state->numDisplayInfo = count;
  for (int i = 0; i < count; ++i) {
    voskdemo_DisplayInfo& info = state->displayInfo[i];
    // Each device is opened just long enough to copy its lists, then closed. A device that fails
    // to open keeps a zeroed entry (FindMode then answers -1), and the build still answers 1.
    if (!stdDisplay_Open(i)) continue;
    info.modes = CopyOpenModes(&info.numModes);
    const DisplayDevice* device = Device(i);
    if (device && device->has3DDevice) {
      const stdDevice3DRecord* records = nullptr;
      const int n = stdDisplay_Get3DDevices(i, &records);
      info.devices3D = CopyRecords(records, n);
      // The count follows the copy, so a failed allocation leaves 0 records rather than a count
      // over a null array.
      info.num3DDevices = info.devices3D ? n : 0;
    }
    stdDisplay_Close();
  }
  return 1;
}

void voskdemo_FreeDisplayInfo(void) {
  voskdemo_State* state = voskdemo_GetState();
  if (!state->displayInfo) return;
  HostServices* services = Services();
  for (int i = 0; i < state->numDisplayInfo; ++i) {
    if (state->displayInfo[i].devices3D) services->memFree(state->displayInfo[i].devices3D);
    if (state->displayInfo[i].modes) services->memFree(state->displayInfo[i].modes);
  }
  services->memFree(state->displayInfo);
  state->displayInfo = nullptr;
  // The count is reset along with the pointer, so a second call is a no-op.
  state->numDisplayInfo = 0;
}

int voskdemo_DefaultDisplay(int* device, int* mode, int* device3D) {
  voskdemo_State* state = voskdemo_GetState();
  // Nothing remembered (an identity of zeros): the display is chosen, with
  // no line, as at every start of a program that keeps no device.
  static constexpr uint8_t kNothing[sizeof state->rememberedDevice] = {};
  // An answer of 0 from here makes voskdemo_OpenDisplay fall back to voskdemo_ChooseDisplay, which
  // overwrites all three outputs.
  if (std::memcmp(state->rememberedDevice, kNothing, sizeof kNothing) == 0) return 0;
  // A device's identity is the last 16 bytes of its record.
  int found = -1;
  for (int i = 0; i < state->numDisplayInfo && found < 0; ++i) {
    const DisplayDevice* record = Device(i);
    if (!record) continue;
    // One past the record, less 16 bytes: the start of the identity at the record's end.
    const uint8_t* identity = reinterpret_cast<const uint8_t*>(record + 1) - 16;
    if (std::memcmp(identity, state->rememberedDevice, 16) == 0) found = i;
  }
  if (found < 0) {
    std_DebugPrintf("voskdemo_DefaultDisplay: Could not find matching device.\n");
    return 0;
  }
  *device = found;
  *mode = FindMode(found);
  *device3D = -1;
  // A remembered 3D identity of 0 wants no 3D device. Any other value must match one of the copied
  // records, or the default display is refused.
  if (state->remembered3DDevice != 0) {
    const voskdemo_DisplayInfo& info = state->displayInfo[found];
    for (int i = 0; i < info.num3DDevices && *device3D < 0; ++i) {
      if (info.devices3D[i].identity == state->remembered3DDevice) *device3D = i;
    }
    if (*device3D < 0) {
      std_DebugPrintf("voskdemo_DefaultDisplay: 3D device no longer present.\n");
      return 0;
    }
  }
  // A device can be found with no 640x480 mode; *device is then set, but the answer is still 0.
  return *mode >= 0;
}

int voskdemo_ChooseDisplay(int* device, int* mode, int* device3D, int windowed, int hardware) {
  voskdemo_State* state = voskdemo_GetState();
  // Examples: hardware and full screen give {0,1,1,0,1}; software and windowed give {0,1,0,1,0}.
  const int criteria[5] = {0, 1, hardware ? 1 : 0, hardware ? 0 : 1, windowed ? 0 : 1};
  const int chosen = ChooseDevice(criteria);
  if (chosen < 0 || chosen >= state->numDisplayInfo) {
    kv_Log_Printf("[voskdemo] - the display layer chose no usable device (%d)", chosen);
    return 0;
  }
  *device = chosen;
  *mode = FindMode(chosen);
  *device3D = -1;
  const voskdemo_DisplayInfo& info = state->displayInfo[chosen];
  // A 3D device is sought only for hardware rendering, and kept only when the record at the
  // answered index has a nonzero identity.
  if (info.num3DDevices > 0 && hardware) {
    const int index = stdDevice3D_FindDevice(&kWanted3DDevice, info.devices3D, info.num3DDevices);
    if (info.devices3D[index].identity != 0) *device3D = index;
  }
  // The mode is checked last, so a refusal still leaves *device and *device3D filled.
  if (*mode < 0) {
    kv_Log_Printf("[voskdemo] - display device %d has no 640x480 5-6-5 mode", chosen);
    return 0;
  }
  return 1;
}

void voskdemo_CloseDisplay(void) {
  voskdemo_State* state = voskdemo_GetState();
  if (!state->displayOpen) return;
  // The engine lets go of the display before its z-buffer is freed. Then the current 3D device is
  // cleared, the mode reset and the device closed.
  drevMain_DetachDisplay();
  // The z-buffer is always a display buffer of ours, also with a 3D device.
  stdDisplay_FreeBuffer(state->zBuffer);
  state->zBuffer = nullptr;
  stdDevice3D_SetCurrentDevice(nullptr);
  stdDisplay_ResetMode();
  stdDisplay_Close();
  state->displayOpen = 0;
}

int voskdemo_SetDisplayMode(int device, int mode) {
  voskdemo_State* state = voskdemo_GetState();
  if (state->displayOpen) {
    voskdemo_CloseDisplay();
    if (state->displayOpen) return 0;
  }
  const DisplayDevice* record = Device(device);
  // Both checks are needed: the device's record must exist, and the index must fit the table that
  // is read further down.
  if (!record || device >= state->numDisplayInfo) {
    kv_Log_Printf("[voskdemo] - no display device %d", device);
    return 0;
  }
  const bool has3D = record->has3DDevice != 0;
  // The input hook gets 0 for a device with 3D devices, 1 otherwise. A failure before the end
  // leaves that value; success sets it to 0.
  stdInput_DisplayHook(has3D ? 0 : 1);

  if (!stdDisplay_Open(device)) {
    kv_Log_Printf("[voskdemo] - display device %d could not be opened", device);
    return 0;
  }
  if (!stdDisplay_SetMode(mode, nullptr, 0)) {
    kv_Log_Printf("[voskdemo] - display mode %d could not be set", mode);
    stdDisplay_Close();
    return 0;
  }
  state->displayOpen = 1;

  voskdemo_DisplayInfo& info = state->displayInfo[device];
  // A device with 3D devices is opened a second time, once per run, and its
  // mode list taken again.
  if (has3D && !state->reopened) {
    // This is set before the second opening is tried, so a failed one is not tried again in this
    // run.
    state->reopened = 1;
    // The chosen mode is copied by value before its list is freed, then found again by content.
    // Example: the record at index 3 of the old list may now sit at index 5. The mode count must
    // not change.
    const VideoMode remembered = info.modes[mode];
    stdDisplay_ResetMode();
    stdDisplay_Close();
    state->displayOpen = 0;
    if (!stdDisplay_Open(device)) {
      kv_Log_Printf("[voskdemo] - display device %d could not be opened again", device);
      return 0;
    }
    int count = 0;
    VideoMode* modes = CopyOpenModes(&count);
    if (count != info.numModes) {
      kv_Log_Printf("[voskdemo] - display device %d now lists %d modes instead of %d", device,
                    count, info.numModes);
      if (modes) Services()->memFree(modes);
      stdDisplay_Close();
      return 0;
    }
    if (info.modes) Services()->memFree(info.modes);
    info.modes = modes;
    mode = -1;
    for (int i = 0; i < count && mode < 0; ++i) {
      if (std::memcmp(&modes[i], &remembered, sizeof remembered) == 0) mode = i;
    }
    if (mode < 0 || !stdDisplay_SetMode(mode, nullptr, 0)) {
      kv_Log_Printf("[voskdemo] - the display mode could not be set again");
      stdDisplay_Close();
      return 0;
    }
    state->displayOpen = 1;
  }

  // This reads the mode in its possibly moved place, from the list that is now kept.
  const BufferFormat& format = info.modes[mode].format;
  drevMain_SetDisplayColorFormat(&format.format);
  kv_Log_Printf("[voskdemo] - display device %d \"%s\", mode %d: %dx%d at %d bits per pixel",
                device, record->name, mode, format.width, format.height,
                format.format.bitsPerPixel);

  // One cleared frame on the screen, and a cleared buffer behind it.
  kv_RenderHooks_FillBuffer(&stdDisplay_frontBuffer, 0, nullptr);
  stdDisplay_Flip();
  kv_RenderHooks_FillBuffer(&stdDisplay_frontBuffer, 0, nullptr);

  BufferFormat zFormat = format;
  // Same width and height as the display, at 16 bits per pixel: a 640x480 display gives a 640x480
  // z-buffer.
  zFormat.format.bitsPerPixel = 16;
  state->zBuffer = stdDisplay_NewBuffer(&zFormat, 0, 0, nullptr);
  if (!state->zBuffer) {
    kv_Log_Printf("[voskdemo] - the z-buffer \"voskdemo_pZBuffer\" could not be created");
    // The display is open here, so CloseDisplay undoes the whole opening, not just this step.
    voskdemo_CloseDisplay();
    return 0;
  }
  state->zBuffer->name = "voskdemo_pZBuffer";
  kv_Log_Printf("[voskdemo] - z-buffer \"voskdemo_pZBuffer\" created (%dx%d, 16 bits per pixel)",
                zFormat.width, zFormat.height);
  AttachDisplay(&stdDisplay_backBuffer, state->zBuffer);

  stdInput_DisplayHook(0);
  // The windowed flag follows the device, not the request: 0 with 3D devices, 1 without.
  state->windowed = has3D ? 0 : 1;
  return 1;
}

int voskdemo_OpenDisplay(void) {
  voskdemo_State* state = voskdemo_GetState();
  int device = -1, mode = -1, device3D = -1;
  // The remembered device comes first. Choosing is windowed only when both -w and the developer
  // setting are on.
  if (!voskdemo_DefaultDisplay(&device, &mode, &device3D) &&
      !voskdemo_ChooseDisplay(&device, &mode, &device3D, state->windowed && state->developer,
                              state->hardware)) {
    kv_Log_Printf("[voskdemo] - no display device and mode to open");
    return 0;
  }
  if (!voskdemo_SetDisplayMode(device, mode)) return 0;
  // The 3D device is made current only after the mode is set, because a re-opening runs
  // voskdemo_CloseDisplay, which clears the current 3D device.
  if (device3D >= 0) {
    voskdemo_DisplayInfo& info = state->displayInfo[device];
    stdDevice3D_SetCurrentDevice(&info.devices3D[device3D]);
    kv_Log_Printf("[voskdemo] - 3D device %d (identity %d) in use", device3D,
                  info.devices3D[device3D].identity);
  }
  return 1;
}
