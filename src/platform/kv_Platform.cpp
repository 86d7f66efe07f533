// Platform main, event pump and main loop.
#include "platform/kv_Platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kv_Input.h"
#include "platform/kv_Log.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Save.h"
#include "platform/kv_Steam.h"
#include "platform/kv_ToolWindow.h"
#include "platform/kv_Watchdog.h"
#include "platform/stdCallTable.h"
#include "platform/steam/steam_api.h"

namespace {

kvPlatformState g_state{};

stdCallTable<kvPlatformGameHooks> g_gameHooks;

// The receiver of the Steam overlay callback: the mouse cursor is shown while
// the overlay is open and hidden again when it closes.
class cSteamOverlayCallback {
 public:
  cSteamOverlayCallback() : callback_(this, &cSteamOverlayCallback::OnGameOverlayActivated) {}
  void OnGameOverlayActivated(GameOverlayActivated_t* data) {
    SDL_ShowCursor(data && data->m_bActive ? SDL_ENABLE : SDL_DISABLE);
  }

 private:
  CCallback<cSteamOverlayCallback, GameOverlayActivated_t> callback_;
};
cSteamOverlayCallback* g_overlayCallback = nullptr;

// A quit noted where it cannot be posted (a signal's handler, Xlib's error
// handler), taken by the next pump; and whether it ends the run as a failure.
std::atomic<int> g_quitNoted{0};
std::atomic<int> g_quitFails{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The quit signals and the dispositions they had before.
constexpr int kQuitSignals[] = {SIGHUP, SIGTERM, SIGINT};
constexpr int kQuitSignalCount = 3;
struct sigaction g_previousQuitSignal[kQuitSignalCount];
bool g_quitSignalInstalled[kQuitSignalCount] = {};
// The program took the signals at its first instructions: they stay its own
// until the process ends.
bool g_quitSignalsKept = false;

void OnQuitSignal(int) {
  g_quitNoted.store(1);
  kv_Watchdog_QuitAsked();
}

// The thread that runs the platform main: the one that owns the display.
std::atomic<SDL_threadID> g_mainThread{0};

// Ends the process on the spot with a line on standard error: for a lost
// display that cannot be shut down in order from where it was noticed.
[[noreturn]] void EndAtOnce(const char* why) {
  kv_Platform_EndProcess(1, (std::string(why) + ": ending at once").c_str());
}

// The tick of the last pump that kv_Platform_QuitPending made.
uint32_t g_lastQuitPump = 0;
bool g_quitPumped = false;

// A close of the game's window waits in the queue (the pump turns it into
// the quit event; a developer tool's window closes only itself).
bool WindowCloseQueued() {
  SDL_Event events[32];
  const int count = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  const kvWindowState* window = kv_Platform_GetWindowState();
  const uint32_t gameWindow = window->window ? SDL_GetWindowID(window->window) : 0;
  for (int i = 0; i < count; ++i) {
    if (events[i].window.event == SDL_WINDOWEVENT_CLOSE && events[i].window.windowID == gameWindow)
      return true;
  }
  return false;
}

// Set while the game shuts down after a quit: the quit stays pending for
// whatever runs meanwhile (a script then ends as it would before the quit
// was taken), so the shutdown cannot be held up.
std::atomic<bool> g_quitTaken{false};

// What the quit event runs, once: the loop flag is cleared first.
void ShutDownGame() {
  if (!g_state.loopRunning) return;
  g_state.loopRunning = 0;
  g_quitTaken = true;
  // Whatever asked for the quit, the watchdog now guards the shutdown.
  kv_Watchdog_QuitAsked();
  kv_Watchdog_ShutdownBegins(g_quitFails.load() ? 1 : 0);
  if (g_gameHooks.live.shutdown) g_gameHooks.live.shutdown();
  g_state.quit = 1;
}

// The end of a run of the platform main: whatever the start-up or the game
// left open is shut, and the log's last line tells an orderly end from a
// kill (which writes none, or the watchdog's).
int EndRun(int status) {
  kv_Platform_Shutdown();
  kv_Platform_RemoveQuitSignals();
  g_quitTaken = false;
  kv_Log_Printf(status == 0 ? "[Platform] - shutdown complete: the program ends normally"
                            : "[Platform] - shutdown complete: the program ends with a failure");
  return status;
}

// Offers an event to the active handlers in index order until one takes it.
void OfferToHandlers(const SDL_Event* event) {
  for (kvEventHandlerEntry& entry : g_state.handlers) {
    if (entry.active && entry.handler && entry.handler(event)) return;
  }
}

}  // namespace

kvPlatformState* kv_Platform_GetState(void) {
  return &g_state;
}
kvPlatformGameHooks* kv_Platform_GetGameHooks(void) {
  return &g_gameHooks.live;
}
void kv_Platform_SetGameHooks(const kvPlatformGameHooks* hooks) {
  g_gameHooks.Install(hooks);
}

int kv_Platform_RunProtected(const char* commandLine) {
  kv_Platform_InstallCrashGuard();
  return kv_Platform_Main(commandLine);
}

int kv_Platform_Main(const char* commandLine) {
  if (!commandLine) commandLine = "";
  // One program per game folder: a second one would write the same save slots
  // and settings (and start the first one's log afresh), so it ends here.
  if (!kv_Save_LockWriteDirectory()) return -1;
  g_mainThread.store(SDL_ThreadID());
  kv_Where_ClaimThread();
  if (std::strstr(commandLine, "-log")) {
    kv_Log_Open(kv_Log_FileName);
    kv_Log_Printf("Args: %s", commandLine);
    kv_Platform_LogSystemInfo();
  }
  for (kvEventHandlerEntry& entry : g_state.handlers) entry = {};
  g_state.handlerCount = 0;
  g_state.quit = 0;
  g_state.loopRunning = 0;
  g_quitFails.store(0);
  g_quitTaken = false;  // a quit noted before the run stays pending
  kv_Platform_InstallQuitSignals();

  kv_Save_InitWriteDirectory();
  // The start-up looks at a pending quit between its stages (the window's
  // between its own): a quit asked for meanwhile ends it before the next
  // one begins.
  const bool windowUp = !kv_Platform_QuitPending() && kv_Platform_InitWindow();
  // Leave nothing open behind a failed start: Steam, window, SDL.
  if (!windowUp && !kv_Platform_QuitPending()) return EndRun(-1);
  if (!kv_Platform_QuitPending() && g_gameHooks.live.initRenderBackends)
    g_gameHooks.live.initRenderBackends();

  int started = 0;
  if (!kv_Platform_QuitPending()) {
    kv_Log_Printf("Initializing game");
    if (!g_gameHooks.live.init) kv_Log_Printf("No game is installed");
    g_state.gameStarting = 1;
    started = g_gameHooks.live.init && !kv_Platform_QuitPending()
                  ? g_gameHooks.live.init(commandLine)
                  : 0;
    g_state.gameStarting = 0;
  }
  if (!started) {
    // A quit asked for while the game started (the scripts it ran stop when
    // one is pending) is a normal end: the game has shut down what it began.
    const bool quit = kv_Platform_QuitPending() != 0;
    kv_Log_Printf(quit ? "A quit request ended the start-up" : "Unable to initialize game!");
    kv_Watchdog_ShutdownBegins(quit && !g_quitFails.load() ? 0 : 1);
    return EndRun(quit && !g_quitFails.load() ? 0 : -1);
  }

  kv_Steam_InitAchievements();
  // Lives until the process ends, as Steam's callbacks do.
  if (!g_overlayCallback) g_overlayCallback = new cSteamOverlayCallback();

  // No sleep and no frame limit here: pacing comes from the buffer swap.
  g_state.loopRunning = 1;
  do {
    kv_Platform_RunOnce();
  } while (!g_state.quit);

  return EndRun(g_quitFails.load() ? -1 : 0);
}

int kv_Platform_RunOnce(void) {
  if (!kv_Platform_PumpEvents() && g_gameHooks.live.tick) g_gameHooks.live.tick();
  SteamAPI_RunCallbacks();
  return 0;
}

int kv_Platform_PumpEvents(void) {
  if (g_quitNoted.exchange(0)) kv_Platform_PostQuit();
  SDL_Event event;
  if (!SDL_PollEvent(&event)) return 0;
  // Once a quit or close was handled, no later event of this drain reaches
  // the handlers.
  bool quitHandled = false;
  do {
    // The events of a developer tool's window are the tool's, but for the
    // keys it lets go on to the game.
    if (kv_ToolWindow_HandleEvent(&event)) continue;
    bool offer = true;
    switch (event.type) {
      case SDL_QUIT:
        ShutDownGame();
        offer = false;
        quitHandled = true;
        break;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_HIDDEN:
            g_state.windowShown = 0;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            g_state.windowShown = 1;
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            kv_Platform_OnWindowResized();
            break;
          case SDL_WINDOWEVENT_CLOSE:
            kv_Platform_PostQuit();
            offer = false;
            quitHandled = true;
            break;
          default:
            break;
        }
        break;
      case SDL_MOUSEMOTION:
        kv_Input_MouseMotionEvent(event.motion.x, event.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // Kept for the frame's reading of the buttons (a short click ends
        // before the frame looks).
        kv_Input_MouseButtonEvent(event.button.button, event.button.state == SDL_PRESSED);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (g_gameHooks.live.keyEvent) {
          g_gameHooks.live.keyEvent(event.key.keysym.sym, event.key.state, event.key.timestamp, 0);
        }
        break;
      default:
        break;
    }
    if (offer && !quitHandled) OfferToHandlers(&event);
  } while (SDL_PollEvent(&event));
  return 1;
}

int kv_Platform_AddEventHandler(kv_EventHandler handler) {
  for (kvEventHandlerEntry& entry : g_state.handlers) {
    if (!entry.active) {
      entry.handler = handler;
      entry.active = 1;
      ++g_state.handlerCount;
      return 1;
    }
  }
  return 0;  // all 16 in use: not added, and the caller is told so
}

int kv_Platform_RemoveEventHandler(kv_EventHandler handler) {
  for (kvEventHandlerEntry& entry : g_state.handlers) {
    if (entry.active && entry.handler == handler) {
      entry = {};
      --g_state.handlerCount;
      break;
    }
  }
  return 1;
}

void kv_Platform_PostQuit(void) {
  kv_Watchdog_QuitAsked();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

void kv_Platform_InstallQuitSignals(void) {
  for (int i = 0; i < kQuitSignalCount; ++i) {
    if (g_quitSignalInstalled[i]) continue;
    struct sigaction current {};
    if (sigaction(kQuitSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(kQuitSignals[i], &action, &g_previousQuitSignal[i]) == 0)
      g_quitSignalInstalled[i] = true;
  }
}

void kv_Platform_TakeProcessSignals(void) {
  kv_Platform_InstallQuitSignals();
  g_quitSignalsKept = true;
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  for (const int signal : kQuitSignals) sigaddset(&quitSignals, signal);
  sigprocmask(SIG_UNBLOCK, &quitSignals, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void kv_Platform_RemoveQuitSignals(void) {
  for (int i = 0; i < kQuitSignalCount; ++i) {
    if (!g_quitSignalInstalled[i] || g_quitSignalsKept) continue;
    sigaction(kQuitSignals[i], &g_previousQuitSignal[i], nullptr);
    g_quitSignalInstalled[i] = false;
  }
  g_quitNoted.store(0);
}

void kv_Platform_NoteQuit(int fails) {
  if (fails) {
    g_quitFails.store(1);
    kv_Watchdog_QuitFails();
  }
  g_quitNoted.store(1);
  kv_Watchdog_QuitAsked();
}

void kv_Platform_EndForLostDisplay(void) {
  // Only the main thread talks to the display in this program, and only it
  // can run the shutdown.
  const SDL_threadID mainThread = g_mainThread.load();
  if (mainThread != 0 && SDL_ThreadID() != mainThread) {
    EndAtOnce("[Platform] - the display was lost on a thread other than the main one");
  }
  // A second loss reported from inside this shutdown means the shutdown
  // touched the display after all: end at once rather than start over.
  static std::atomic<int> entered{0};
  if (entered.exchange(1)) EndAtOnce("[Platform] - the display was lost again");
  // The watchdog guards this shutdown too.
  kv_Watchdog_QuitAsked();
  kv_Watchdog_ShutdownBegins(1);
  kv_Log_Printf("[Platform] - the connection to the display was lost: shutting down");
  std::fprintf(stderr, "[Platform] - the connection to the display was lost: shutting down\n");
  // The game may be up, or still starting (its start-up then ends here).
  if (g_state.gameStarting) {
    g_state.gameStarting = 0;
    if (g_gameHooks.live.shutdown) g_gameHooks.live.shutdown();
  } else {
    ShutDownGame();
  }
  kv_Platform_ShutdownWithoutDisplay();
  kv_Platform_RemoveQuitSignals();
  kv_Log_Printf("[Platform] - shutdown complete after the lost display");
  // The display is gone under SDL and Xlib: no static destructor may reach
  // it, nor a thread the shutdown missed run on while they do.
  kv_Platform_EndProcess(1, nullptr);
}

int kv_Platform_QuitPending(void) {
  if (g_quitNoted.load() || g_quitTaken) return 1;
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  // Whatever asked (a close of the window, a quit event SDL posted itself),
  // the watchdog guards the quit from the moment it is seen.
  if (SDL_HasEvent(SDL_QUIT)) {
    kv_Watchdog_QuitAsked();
    return 1;
  }
  // The display and the pump belong to the main thread.
  const SDL_threadID mainThread = g_mainThread.load();
  if (mainThread == 0 || SDL_ThreadID() != mainThread || !SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  // The pump turns a noted SIGTERM or SIGINT into the quit event and brings
  // in the window system's close.
  const uint32_t now = SDL_GetTicks();
  if (!g_quitPumped || now - g_lastQuitPump >= 20) {
    g_quitPumped = true;
    g_lastQuitPump = now;
    SDL_PumpEvents();
  }
  if (!SDL_HasEvent(SDL_QUIT) && !WindowCloseQueued()) return 0;
  kv_Watchdog_QuitAsked();
  return 1;
}

int kv_Platform_IsWindowShown(void) {
  return g_state.windowShown.load();
}

int kv_Platform_GetCurrentDirectory(int size, char* buffer) {
  std::vector<char> path(4096);
  while (!getcwd(path.data(), path.size())) {
    if (path.size() >= (1u << 20)) return 0;
    path.resize(path.size() * 2);
  }
  const int length = static_cast<int>(std::strlen(path.data()));
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, path.data(), static_cast<size_t>(length) + 1);
  return length;
}

void* kv_Platform_OpenLibrary(const char* fileName) {
  if (!fileName) return nullptr;
  std::vector<char> exe(4096);
  ssize_t n;
  while ((n = readlink("/proc/self/exe", exe.data(), exe.size())) >= 0 &&
         static_cast<size_t>(n) >= exe.size()) {
    exe.resize(exe.size() * 2);
  }
  std::string path = fileName;
  if (n > 0) {
    const std::string program(exe.data(), static_cast<size_t>(n));
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) path = program.substr(0, slash + 1) + fileName;
  }
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void kv_Platform_LogSystemInfo(void) {
  struct utsname name;
  if (uname(&name) == 0) {
    kv_Log_Printf("OS: %s %s %s", name.sysname, name.release, name.machine);
  } else {
    kv_Log_Printf("OS: %s", "Unknown Linux version.");
  }
  struct sysinfo info;
  if (sysinfo(&info) == 0) {
    const unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    kv_Log_Printf("RAM: %i MB", static_cast<int>(bytes / 1048576ull));
  }
}
