// The window, its mode, message boxes, whole-file loading, the engine key
// handler and the platform shutdown.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kv_Audio.h"
#include "platform/kv_ImageBound.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_Registry.h"
#include "platform/kv_ToolWindow.h"
#include "platform/stdCallTable.h"
#include "platform/steam/steam_api.h"

// stb_image with internal linkage: other modules may carry their own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

kvWindowState g_window{};

kv_MessageBoxHandler g_messageBoxHandler = nullptr;
// Off in test programs and fuzz targets: no box may wait for a person there,
// whether or not a display is at hand.
std::atomic<int> g_messageBoxesShown{1};

stdCallTable<kvEngineKeyHooks> g_keyHooks;
int g_debugKeysArmed = 0;

struct OfferedSize {
  int width, height;
};
constexpr OfferedSize kOfferedSizes[] = {
    {2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}, {854, 480}};

SDL_Rect DisplayBounds() {
  SDL_Rect bounds{0, 0, g_window.desktopMode.w, g_window.desktopMode.h};
  if (g_window.window) {
    const int index = SDL_GetWindowDisplayIndex(g_window.window);
    if (index >= 0) SDL_GetDisplayBounds(index, &bounds);
  }
  return bounds;
}

// --- Signals while a box is up ------------------------------------------------
// SDL shows a box in a child process and waits for it, so the main thread
// pumps no events and a SIGTERM, SIGINT or SIGHUP would only be noted for a
// pump that never comes. While a box is up these signals are taken here: a
// watcher thread kills the box's process, the box answers -1, and the signal
// is handed on to the handler it would have reached (the quit signals'
// handler), which ends the program in order at the next pump.
constexpr int kBoxSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kBoxSignalCount = 3;
std::atomic<int> g_boxSignal{0};     // the signal that ended a box, 0 none
std::atomic<int> g_boxSignalFd{-1};  // the write end the handler wakes the watcher with
bool g_programEnding = false;        // a signal ended a box: no more boxes
kv_MessageBoxHandler g_boxShower = SDL_ShowMessageBox;

void OnSignalDuringBox(int signalNumber) {
  const int saved = errno;
  int expected = 0;
  g_boxSignal.compare_exchange_strong(expected, signalNumber);
  const int fd = g_boxSignalFd.load();
  const char byte = 's';
  if (fd >= 0 && write(fd, &byte, 1) < 0) {
    // The watcher is already awake.
  }
  errno = saved;
}

// The processes whose parent is this one.
std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file) continue;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = 0;
    // "pid (name) state ppid ...": the name may hold anything, so the fields
    // are read after its last ')'.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return children;
}

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  for (const pid_t p : pids)
    if (p == pid) return true;
  return false;
}

// Waits for a signal byte or the stop byte on fd; on a signal, kills the
// processes started since the box began (the box's own) until the box is
// gone, which the stop byte tells.
void WatchBox(int fd, std::vector<pid_t> before) {
  bool signalled = false;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    // Once signalled, the box's process is looked for again until it is
    // gone: the signal may come before SDL has started it.
    const int ready = poll(&wait, 1, signalled ? 20 : -1);
    if (ready < 0 && errno != EINTR) return;
    char bytes[16];
    const ssize_t n = ready > 0 ? read(fd, bytes, sizeof bytes) : 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == 'd') return;
      signalled = true;
    }
    if (!signalled) continue;
    for (const pid_t child : ChildProcesses()) {
      if (!Contains(before, child)) kill(child, SIGKILL);
    }
  }
}

// SDL_ShowMessageBox with the signals above taken while it waits.
int ShowBoxUntilSignalled(const SDL_MessageBoxData& data, int* button) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return g_boxShower(&data, button);
  struct sigaction previous[kBoxSignalCount];
  bool taken[kBoxSignalCount] = {};
  g_boxSignal.store(0);
  g_boxSignalFd.store(fds[1]);
  for (int i = 0; i < kBoxSignalCount; ++i) {
    // A signal the program ignores (SIGHUP under nohup) stays ignored.
    if (sigaction(kBoxSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = OnSignalDuringBox;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    taken[i] = sigaction(kBoxSignals[i], &action, nullptr) == 0;
  }
  std::thread watcher(WatchBox, fds[0], ChildProcesses());

  const int result = g_boxShower(&data, button);

  const char stop = 'd';
  while (write(fds[1], &stop, 1) < 0 && errno == EINTR) {
  }
  watcher.join();
  for (int i = 0; i < kBoxSignalCount; ++i) {
    if (taken[i]) sigaction(kBoxSignals[i], &previous[i], nullptr);
  }
  g_boxSignalFd.store(-1);
  close(fds[0]);
  close(fds[1]);
  const int signalNumber = g_boxSignal.exchange(0);
  if (signalNumber == 0) return result;
  g_programEnding = true;
  kv_Log_Printf("[Platform] - signal %d closed the message box \"%s\"; the program ends",
                signalNumber, data.title ? data.title : "");
  // Handed on to the handler that was there before the box.
  raise(signalNumber);
  return -1;
}

int ShowBox(const SDL_MessageBoxData& data) {
  int button = -1;
  if (!g_messageBoxHandler && !g_messageBoxesShown.load()) {
    // Answered as a box that could not be shown.
    kv_Log_Printf("Message box not shown (boxes are off): %s: %s", data.title, data.message);
    std::fprintf(stderr, "Message box not shown (boxes are off): %s: %s\n", data.title,
                 data.message);
    return -1;
  }
  if (!g_messageBoxHandler && g_programEnding) {
    kv_Log_Printf("Message box not shown (the program is ending): %s: %s", data.title,
                  data.message);
    return -1;
  }
  const int result = g_messageBoxHandler ? g_messageBoxHandler(&data, &button)
                                         : ShowBoxUntilSignalled(data, &button);
  if (result < 0 && !g_messageBoxHandler && !g_programEnding) {
    // No message system (no window manager, some compositors): the caller
    // gets -1 and decides without the player, so the log says why.
    kv_Log_Printf("[Platform] - the message box could not be shown (%s): %s: %s", SDL_GetError(),
                  data.title ? data.title : "", data.message ? data.message : "");
  }
  return result < 0 ? -1 : button;
}

// A numbered file name that is not taken yet ("shot0001.bmp", ...): the
// developer keys never write over an earlier image.
void NextFreeName(const char* pattern, char* name, size_t size) {
  static int counter = 0;
  struct stat info;
  do {
    ++counter;
    std::snprintf(name, size, pattern, counter);
  } while (stat(name, &info) == 0 && counter < 9999);
}

void SetIcon(SDL_Window* window) {
  if (SDL_Surface* icon = kv_Platform_LoadIcon("icon.png")) {
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
  }
}

}  // namespace

kvWindowState* kv_Platform_GetWindowState(void) {
  return &g_window;
}

SDL_Surface* kv_Platform_LoadIcon(const char* path) {
  uint8_t* file = nullptr;
  size_t size = 0;
  // An icon is a small image: a larger file is skipped unread.
  constexpr size_t kIconMost = size_t{16} << 20;
  if (kv_Platform_LoadFileAtMost(&file, &size, path, kIconMost) != 1) return nullptr;
  int width = 0, height = 0, channels = 0;
  // A header that claims more pixels than the file can hold is not decoded.
  if (size <= INT32_MAX &&
      stbi_info_from_memory(file, static_cast<int>(size), &width, &height, &channels) &&
      int64_t{width} * height > kv_Image_MostPixels(file, size)) {
    kv_Log_Printf("%s: %dx%d pixels are more than its %zu bytes can hold", path, width, height,
                  size);
    kv_Platform_FreeFileData(file);
    return nullptr;
  }
  stbi_uc* pixels = size <= INT32_MAX ? stbi_load_from_memory(file, static_cast<int>(size), &width,
                                                              &height, &channels, 4)
                                      : nullptr;
  kv_Platform_FreeFileData(file);
  if (!pixels) {
    kv_Log_Printf("%s could not be decoded", path);
    return nullptr;
  }
  // stb_image gives the bytes R, G, B, A in memory order; RGBA32 names
  // exactly that order on any machine (fixed masks would swap red and blue
  // on a little-endian one).
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (surface) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch,
                  pixels + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
    }
  }
  stbi_image_free(pixels);
  return surface;
}

int kv_Platform_InitWindow(void) {
  kv_Log_Printf("Initializing window");
  if (!SteamAPI_Init()) {
    kv_Log_Printf("Unable to initlaize Steam API");
    // Debugger output goes to standard error.
    std::fputs(
        "FAILED Initializing Steam API. Missing [steam_appid.txt] or the client is not running.\n",
        stderr);
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    kv_Log_Printf("Unable to initialize SDL");
    kv_Log_Printf("SDL: %s", SDL_GetError());
    return 0;
  }
  // Each stage can take long on a loaded machine (the display's connection,
  // the window, the driver's context): a quit asked for meanwhile ends the
  // start-up before the next one, and the platform main ends the run as a
  // quit (whatever was made is shut down there).
  if (kv_Platform_QuitPending()) return 0;
  kv_Platform_InstallDisplayLossHandler();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);

  g_window.window =
      SDL_CreateWindow("Vosk Quorvale", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!g_window.window) {
    kv_Log_Printf("Unable to create SDL window");
    kv_Platform_ShowError(
        "Unable to initialize game.\nMake sure the latest graphics card drivers are installed.",
        "Error");
    return 0;
  }
  SetIcon(g_window.window);
  kv_Platform_WatchWindow(g_window.window);
  if (kv_Platform_QuitPending()) return 0;

  const int display = SDL_GetWindowDisplayIndex(g_window.window);
  SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &g_window.desktopMode);
  g_window.glContext = SDL_GL_CreateContext(g_window.window);
  if (!g_window.glContext) {
    kv_Log_Printf("Unable to create OpenGL context: %s", SDL_GetError());
  }
  if (kv_Platform_QuitPending()) return 0;

  kv_Platform_ApplyWindowMode();  // settings not loaded yet: defaults apply

  bool (*const initRenderContext)(void) = kv_Platform_GetGameHooks()->initRenderContext;
  if (!initRenderContext) kv_Log_Printf("No render context installed");
  if (!g_window.glContext || !initRenderContext || !initRenderContext()) {
    // A render context cut short by a quit is not at fault.
    if (kv_Platform_QuitPending()) return 0;
    kv_Log_Printf("Unable to initialize graphics system");
    kv_Platform_ShowError(
        "Vosk Quorvale can't run because required OpenGL features aren't available.\nMake sure "
        "the latest graphics card drivers are installed.",
        "Error");
    return 0;
  }
  SDL_ShowCursor(SDL_DISABLE);
  return 1;  // the window stays hidden until the first frame is presented
}

void kv_Platform_ResolveResolution(float rx, float ry, int* width, int* height) {
  int w = static_cast<int>(rx);
  int h = static_cast<int>(ry);
  if (w <= 0 || h <= 0) w = h = 0;
  *width = w;
  *height = h;
}

void kv_Platform_PickWindowedSize(int desktopWidth, int desktopHeight, int* width, int* height) {
  if (*width != 0 && *height != 0) return;
  for (const OfferedSize& s : kOfferedSizes) {
    if (s.width < desktopWidth && s.height < desktopHeight) {
      *width = s.width;
      *height = s.height;
      return;
    }
  }
  *width = 854;
  *height = 480;
}

void kv_Platform_CenteredPosition(const SDL_Rect& display, int width, int height, int* x, int* y) {
  const int px = display.x + (display.w - width) / 2;
  const int py = display.y + (display.h - height) / 2;
  *x = px < 0 ? 0 : px;
  *y = py < 0 ? 0 : py;
}

void kv_Platform_ApplyWindowMode(void) {
  int width = 0, height = 0;
  kv_Platform_ResolveResolution(kv_Registry_ReadFloat("ResolutionX", 0.0f),
                                kv_Registry_ReadFloat("ResolutionY", 0.0f), &width, &height);
  // Fullscreen 0 (or missing) means a borderless window covering the display.
  kv_Platform_SetBorderless(kv_Registry_ReadInt("Fullscreen", 0) == 0 ? 1 : 0);
  kv_Platform_SetWindowedSize(width, height);
  kv_Platform_SetDrawableSize(width, height);
}

void kv_Platform_SetBorderless(int flag) {
  const uint8_t value = flag ? 1 : 0;
  if (value == g_window.borderless) return;
  g_window.borderless = value;
  if (g_window.window) {
    SDL_SetWindowBordered(g_window.window, value ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowResizable(g_window.window, value ? SDL_FALSE : SDL_TRUE);
    if (value) {
      const SDL_Rect bounds = DisplayBounds();
      SDL_SetWindowSize(g_window.window, bounds.w, bounds.h);
      SDL_SetWindowPosition(g_window.window, bounds.x, bounds.y);
    } else {
      kv_Platform_CenterWindow();
    }
  }
  kv_Platform_MarkDisplayChanged();
}

void kv_Platform_CenterWindow(void) {
  if (g_window.borderless || !g_window.window) return;
  SDL_SetWindowSize(g_window.window, g_window.windowedWidth, g_window.windowedHeight);
  int x = 0, y = 0;
  kv_Platform_CenteredPosition(DisplayBounds(), g_window.windowedWidth, g_window.windowedHeight, &x,
                               &y);
  SDL_SetWindowPosition(g_window.window, x, y);
}

void kv_Platform_SetWindowedSize(int width, int height) {
  kv_Platform_PickWindowedSize(g_window.desktopMode.w, g_window.desktopMode.h, &width, &height);
  if (width == g_window.windowedWidth && height == g_window.windowedHeight) return;
  g_window.windowedWidth = width;
  g_window.windowedHeight = height;
  if (!g_window.borderless && g_window.window) {
    SDL_SetWindowSize(g_window.window, width, height);
    kv_Platform_CenterWindow();
  }
  kv_Platform_MarkDisplayChanged();
}

void kv_Platform_SetDrawableSize(int width, int height) {
  if (width == 0 || height == 0) {
    if (g_window.borderless) {
      width = g_window.desktopMode.w;
      height = g_window.desktopMode.h;
    } else if (g_window.window) {
      SDL_GetWindowSize(g_window.window, &width, &height);
    }
  }
  if (width == g_window.drawableWidth && height == g_window.drawableHeight) return;
  g_window.drawableWidth = width;
  g_window.drawableHeight = height;
  kv_Platform_MarkDisplayChanged();
}

void kv_Platform_MarkDisplayChanged(void) {
  if (g_window.renderContextUp) g_window.displayChanged = 1;
}

void kv_Platform_OnWindowResized(void) {
  kv_Platform_ApplyWindowMode();
  kv_Platform_MarkDisplayChanged();
}

void kv_Platform_SetMessageBoxHandler(kv_MessageBoxHandler handler) {
  g_messageBoxHandler = handler;
}

void kv_Platform_SetMessageBoxesShown(int shown) {
  g_messageBoxesShown.store(shown ? 1 : 0);
}

void kv_Platform_SetMessageBoxShowerForTest(kv_MessageBoxHandler shower) {
  g_boxShower = shower ? shower : SDL_ShowMessageBox;
  g_programEnding = false;
}

void kv_Platform_ShowError(const char* text, const char* title) {
  const SDL_MessageBoxButtonData button = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "Ok"};
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_ERROR;
  data.title = title;
  data.message = text;
  data.numbuttons = 1;
  data.buttons = &button;
  ShowBox(data);
}

void kv_Platform_ShowErrorText(const char* text) {
  kv_Platform_ShowError(text, "Error");
}

int kv_Platform_ShowMessageBox(SDL_Window* window, const char* text, const char* title,
                               int buttonCount, const char* const* buttonLabels, int defaultIndex,
                               int error) {
  if (buttonCount < 0 || (buttonCount > 0 && !buttonLabels)) return -1;
  SDL_MessageBoxButtonData buttons[16];
  if (buttonCount > 16) buttonCount = 16;
  for (int i = 0; i < buttonCount; ++i) {
    buttons[i].flags = i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    buttons[i].buttonid = i;
    buttons[i].text = buttonLabels[i];
  }
  SDL_MessageBoxData data{};
  data.flags = error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  data.window = window;
  data.title = title;
  data.message = text;
  data.numbuttons = buttonCount;
  data.buttons = buttons;
  return ShowBox(data);
}

int kv_Platform_LoadFile(uint8_t** data, size_t* size, const char* path) {
  return kv_Platform_LoadFileAtMost(data, size, path, SIZE_MAX - 1) == 1 ? 1 : 0;
}

int kv_Platform_LoadFileAtMost(uint8_t** data, size_t* size, const char* path, size_t most) {
  *data = nullptr;
  *size = 0;
  if (!path) return 0;
  // Through the resolver's opener: inside the search roots, no link swapped
  // on the way, only a regular file (a folder or a pipe is refused at once).
  const int fd = kv_PlatformFile_OpenData(path, "rb");
  if (fd < 0) {
    kv_Log_Printf("File not found: %s", path);
    std::fprintf(stderr, "Not found: '%s'\n", path);
    return 0;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return 0;
  }
  const auto length = static_cast<uint64_t>(info.st_size);
  if (length > most || length >= SIZE_MAX) {
    close(fd);
    *size = static_cast<size_t>(std::min<uint64_t>(length, SIZE_MAX));
    return -1;
  }
  auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!buffer) {
    close(fd);
    return 0;
  }
  size_t got = 0;
  while (got < static_cast<size_t>(length)) {
    const ssize_t n = read(fd, buffer + got, static_cast<size_t>(length) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != static_cast<size_t>(length)) {  // a short file is a failure
    std::free(buffer);
    return 0;
  }
  buffer[length] = 0;
  *data = buffer;
  *size = got;
  return 1;
}

void kv_Platform_FreeFileData(void* data) {
  std::free(data);
}

void* kv_Platform_Alloc(int, size_t size) {
  return std::malloc(size);
}
void kv_Platform_Free(void* pointer) {
  std::free(pointer);
}
void* kv_Platform_Calloc(int, size_t count, size_t size) {
  return std::calloc(count, size);
}
void* kv_Platform_Realloc(int, void* pointer, size_t size) {
  return std::realloc(pointer, size);
}
void* kv_Platform_AlignedAlloc(int, size_t alignment, size_t size) {
  void* pointer = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&pointer, alignment, size) == 0 ? pointer : nullptr;
}

kvEngineKeyHooks* kv_Platform_GetEngineKeyHooks(void) {
  return &g_keyHooks.live;
}
void kv_Platform_SetEngineKeyHooks(const kvEngineKeyHooks* hooks) {
  g_keyHooks.Install(hooks);
}
int kv_Platform_DebugKeysArmed(void) {
  return g_debugKeysArmed;
}

int kv_Platform_HandleDebugKeys(const SDL_Event* event) {
  if (!event) return 0;
  const SDL_Keycode key = event->key.keysym.sym;
  if (event->type == SDL_KEYUP) {
    if (key == SDLK_BACKSPACE) {
      g_debugKeysArmed = 0;
      return 0;
    }
    return (key == SDLK_c && g_debugKeysArmed) ? 1 : 0;
  }
  if (event->type != SDL_KEYDOWN) return 0;

  const kvEngineKeyHooks& hooks = g_keyHooks.live;
  if (key == SDLK_BACKSPACE) {
    if (hooks.debugKeysEnabled && hooks.debugKeysEnabled()) g_debugKeysArmed = 1;
    return 0;
  }
  // A held key's repeats (the keyboard's own, once it has been held past its
  // delay) do not act again: a toggle held through a slow frame would flip
  // back and forth.
  if (g_debugKeysArmed && !event->key.repeat) {
    char name[32];
    switch (key) {
      case SDLK_c:
        if (hooks.toggleChoreTool) hooks.toggleChoreTool(1);
        break;
      case SDLK_f:
        if (hooks.toggleFrameRate) hooks.toggleFrameRate();
        break;
      case SDLK_p:
        if (hooks.togglePerformance) hooks.togglePerformance();
        break;
      case SDLK_s:
        if (hooks.saveScreenImage) {
          NextFreeName("shot%04d.bmp", name, sizeof name);
          hooks.saveScreenImage(name);
        }
        break;
      case SDLK_z:
        if (hooks.saveZBufferImage) {
          NextFreeName("zbuffer%04d.bm", name, sizeof name);
          hooks.saveZBufferImage(name);
        }
        break;
      case SDLK_t:
        if (hooks.flushTextures) hooks.flushTextures();
        break;
      default:
        break;
    }
  }
  if (key == SDLK_PAUSE) {
    if (hooks.callPauseHandler) hooks.callPauseHandler();
    return 1;
  }
  if (key == SDLK_NUMLOCKCLEAR) {
    if (hooks.startDebugOutput) hooks.startDebugOutput();
    return 1;
  }
  if (key >= SDLK_a && key <= SDLK_z) {
    return (hooks.callCharacterHandler && hooks.callCharacterHandler(key)) ? 1 : 0;
  }
  return 0;
}

int kv_Platform_Shutdown(void) {
  kv_ToolWindow_Close();
  SteamAPI_Shutdown();
  // SDL_Quit would close the device too, behind the channels' backs.
  AudioDevice_CloseAll();
  if (g_window.glContext) SDL_GL_DeleteContext(g_window.glContext);
  if (g_window.window) SDL_DestroyWindow(g_window.window);
  // What the window's end caused (every request fails on a window destroyed
  // from outside) is reported now, to the handler that expects it: SDL_Quit
  // puts back the handler it found (Xlib's own, which calls exit()) before it
  // closes the display.
  kv_Platform_SettleWindowErrors();
  kv_Platform_RemoveDisplayLossHandler();
  SDL_Quit();
  kv_Platform_RemoveWindowLossHandler();
  g_window = kvWindowState{};
  return 1;
}

void kv_Platform_ShutdownWithoutDisplay(void) {
  SteamAPI_Shutdown();
  AudioDevice_CloseAll();
  // Every subsystem but video (and the events it holds), each with the
  // threads SDL runs for it.
  SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_TIMER | SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK |
                    SDL_INIT_HAPTIC | SDL_INIT_SENSOR);
}

int kv_Platform_WaitIconEnabled(void) {
  return 1;
}
void kv_Platform_BeforeDisplay(void) {}
