/*
 * Implements the Steam API entry points locally: SteamAPI_Init always reports failure, the three
 * interface getters return whatever SteamStandIn_SetInterfaces last stored (null until then), and
 * SteamAPI_RunCallbacks does nothing. Registered callbacks sit in one list and run only when
 * SteamStandIn_Dispatch is handed their id. SteamAPI_SetMiniDumpComment keeps text that
 * SteamAPI_WriteMiniDump later writes, with the code and a backtrace, into the crash file.
 */
#include "platform/steam/steam_api.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/kv_PlatformFile.h"

namespace {

// One row per registration: a callback registered twice runs twice per matching dispatch, and
// unregistering it removes every one of its rows.
struct Registration {
  CCallbackBase* callback;
  int id;
};
// Callbacks are registered and run on the main thread only.
std::vector<Registration>& Registrations() {
  static std::vector<Registration> list;
  return list;
}

ISteamUserStats* g_userStats = nullptr;
ISteamUser* g_user = nullptr;
ISteamUtils* g_utils = nullptr;

// Holds at most 2047 bytes of the last comment plus its terminator; longer comments are cut.
char g_comment[2048];

void WriteText(int fd, const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  kv_Platform_WriteAll(fd, text, length);
}

// Fills digits from the buffer's end backwards, so 305 is stored as 5, 0, 3 right to left and
// written from digits + i; 0 still writes one digit.
void WriteNumber(int fd, uint32_t value) {
  char digits[16];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 0);
  WriteText(fd, digits + i);
}

}  // namespace

void SteamAPI_RegisterCallback(CCallbackBase* callback, int id) {
  callback->m_iCallback = id;
  Registrations().push_back({callback, id});
}

void SteamAPI_UnregisterCallback(CCallbackBase* callback) {
  auto& list = Registrations();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [callback](const Registration& r) { return r.callback == callback; }),
             list.end());
}

bool SteamAPI_Init(void) {
  return false;
}
void SteamAPI_Shutdown(void) {}
void SteamAPI_RunCallbacks(void) {}
ISteamUserStats* SteamUserStats(void) {
  return g_userStats;
}
ISteamUser* SteamUser(void) {
  return g_user;
}
ISteamUtils* SteamUtils(void) {
  return g_utils;
}

void SteamAPI_SetMiniDumpComment(const char* comment) {
  size_t i = 0;
  if (comment) {
    for (; comment[i] && i < sizeof g_comment - 1; ++i) g_comment[i] = comment[i];
  }
  g_comment[i] = '\0';
}

void SteamAPI_WriteMiniDump(uint32_t exceptionCode, void*, uint32_t) {
  // Never through a link planted in the report's place, never into a pipe.
  const int fd = kv_Platform_OpenOwnFile(kSteamStandIn_CrashFile, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  WriteText(fd, "Crash: signal ");
  WriteNumber(fd, exceptionCode);
  WriteText(fd, "\n");
  if (g_comment[0]) {
    WriteText(fd, g_comment);
    WriteText(fd, "\n");
  }
  WriteText(fd, "Backtrace:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  close(fd);
}

void SteamStandIn_SetInterfaces(ISteamUserStats* userStats, ISteamUser* user, ISteamUtils* utils) {
  g_userStats = userStats;
  g_user = user;
  g_utils = utils;
}

void SteamStandIn_Dispatch(int id, void* data) {
  // Copy first: a handler may register or unregister listeners.
  const std::vector<Registration> list = Registrations();
  for (const Registration& r : list) {
    if (r.id == id) r.callback->Run(data);
  }
}
