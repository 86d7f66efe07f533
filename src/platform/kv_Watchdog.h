// The quit watchdog, the notes of where the main thread is, and the end of
// the process without its shutdown.
//
// A quit always ends. Once a quit is asked for (SIGTERM, SIGINT, SIGHUP, the
// window's close or its loss, a script's exit, the save message's "Exit"),
// the watchdog, a thread of its own, gives the main thread 2 s of its CPU
// time to take it (the pump's next pass starts the shutdown; 10 s in all,
// for a main thread that waits on something) and the shutdown as much again
// (its 10 s in all counted from a save's last written block while one is
// being written). The time in all is the time the machine gives the program,
// not the wall clock's: it leaves out the time a thread of the program waits
// for a free core (yet it is never less than the time the program's threads
// ran: threads of the program that wait for a core while others of it run
// there wait on the program itself), and it counts each moment's wall time
// at most by the share of a core that a runnable thread gets then (the cores
// the program may run on over the machine's runnable threads, a whole core on
// a quiet machine). On a loaded machine a main thread that works its way to
// the quit waits for its share of a core, for another thread of the program
// that waits for its own, or for another process that does (the X server,
// behind the GL driver's swap and every round trip to it): none of it is held
// against it, and at a load of six times the cores 10 s in all take a minute
// of wall time. When the main thread has not ended the program by then, the
// watchdog does: one log line saying where the main thread was (the engine
// call or loader it noted), the program's other threads halted, the logs
// flushed, and _exit with the status the quit would have given (0; 1 after
// an error of the window system), so that no static destructor runs while a
// thread still works. Once the shutdown is over it guards nothing more.
// Every file the program keeps is whole or old at any instant, so such an end
// loses nothing but the log's lines that would have followed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Where the main thread is ----------------------------------------------------------

// A note of what the main thread runs, for the watchdog's line: an engine
// call of the scripts ("the engine call", its name), a loader ("loading", the
// file's name). Notes nest (an engine call that loads a file) up to four
// deep; each lasts while the object lives. Only the thread that claimed the
// notes (kv_Where_ClaimThread: the platform main's) writes them; on any
// other thread a note does nothing. Cheap: a copy of the name's first 95
// bytes, read by the watchdog without a lock.
class kv_Where {
 public:
  kv_Where(const char* what, const char* name);
  ~kv_Where();
  kv_Where(const kv_Where&) = delete;
  kv_Where& operator=(const kv_Where&) = delete;

 private:
  bool noted_;
};
// The calling thread's notes are the ones the watchdog reads from now on.
void kv_Where_ClaimThread(void);
// Tests only (the program players run never calls it): a note whose name
// equals `name` holds the claimed thread there for ever, sleeping, never
// looking at a pending quit (what a hostile call would do that nothing can
// cut short), so that a test can see the watchdog end the program. Null or
// "" holds nowhere.
void kv_Where_HoldInForTest(const char* name);
// "the engine call MakeCurrentSet, loading huge.set", cut to fit (size > 0);
// "" when no note is open. Safe from any thread while the notes change.
void kv_Where_Describe(char* buffer, size_t size);

// ---- The watchdog ------------------------------------------------------------------------

inline constexpr uint32_t kv_Watchdog_kQuitMs = 2000;  // of the main thread's CPU time
inline constexpr uint32_t kv_Watchdog_kQuitInAllMs = 10000;
inline constexpr uint32_t kv_Watchdog_kShutdownCpuMs = 2000;
inline constexpr uint32_t kv_Watchdog_kShutdownMs = 10000;

// Starts the watchdog's thread, once; the program's main does it, before
// anything else (a test program never has one: its end would look like
// success). The calling thread is the one whose CPU time the shutdown's
// allowance counts. The thread lives until the process ends and holds
// nothing a static destructor frees, so it guards the end of main too.
void kv_Watchdog_Start(void);
// Tests only (the program players run never calls it): every bound of the
// watchdog multiplied by `factor` (above 0), so that a test sees an end
// within a share of the time; the lines still name the bounds as they are.
void kv_Watchdog_ScaleForTest(double factor);
// A quit was asked for: the main thread has kv_Watchdog_kQuitMs of its CPU
// time (kv_Watchdog_kQuitInAllMs in all) from now to take it. Once per run; later calls change
// nothing. Async-signal-safe: the quit signals' handler calls it.
void kv_Watchdog_QuitAsked(void);
// The main thread takes the quit and shuts the program down; a forced end
// from now on ends with `status` (once a call said 1, a failure, it stays).
// Counts only after kv_Watchdog_QuitAsked.
void kv_Watchdog_ShutdownBegins(int status);
// The quit that was asked for ends the run as a failure (an error of the
// window system): a forced end from now on ends with status 1, whether the
// quit was taken or not. Async-signal-safe.
void kv_Watchdog_QuitFails(void);
// The shutdown is over (the platform main has returned, every thread of the
// program joined): the watchdog ends nothing from now on, neither during
// the static destructors nor the sanitizers' checks at exit, and a later
// quit request arms it no more.
void kv_Watchdog_ShutdownEnds(void);
// A write of a file the program keeps (a save, the settings) goes on: called
// as it starts, after each block and as it ends. The shutdown's
// kv_Watchdog_kShutdownMs count from the latest such call, so a save being
// written when the quit came is finished first, on a slow disk too, while a
// write that stalls for that long is still cut. Any thread.
void kv_Watchdog_WriteGoesOn(void);

// ---- Ending the process without its shutdown ---------------------------------------------

// Halts the program's other threads (kv_Thread_HaltOthers), writes `line`
// (when not null) to the program log and standard error, flushes the logs
// as the crash report does (kv_Log_BeforeCrashReport) and standard output,
// and ends the process with _exit(status): no static destructor runs while
// a thread still works. Should any step block (a log on a full pipe), a
// timer ends the process 1 s later with the same status.
[[noreturn]] void kv_Platform_EndProcess(int status, const char* line);
