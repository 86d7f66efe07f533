// The scripting runtime's interpreter: the instruction loop, calls and
// returns, tag methods and the events that reach them, errors and the error
// method, protected calls and chunks.
//
// Script-to-script calls never nest on the C stack: a call pushes a frame
// and the loop goes on in the callee, so a task can be suspended (and saved)
// with any number of script frames active. Native code that calls back into
// the scripts (tag methods, `call`, the engine) enters the loop again; a
// task cannot yield below such an entry.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "lua31/lua31_Code.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace lua31 {

namespace {

// The most values one thread's stack may hold: EnsureStack raises "stack overflow" past 1,048,576
// slots, or past 1,048,576 + 4096 while the error method runs.
constexpr uint32_t kMaxStack = 1u << 20;  // values per thread
// The most call frames on one thread; PushLuaFrame raises "stack overflow" at this count, or at 64
// more while the error method runs.
constexpr size_t kMaxFrames = 20000;
// The deepest nesting of Call entries on one thread, which counts native code re-entering the
// loop; the error method gets 8 more.
constexpr int kMaxCcalls = 180;

const Value kNil = NilValue();

}  // namespace

namespace {
// When set, every line from LogLine goes here and neither to the program log nor to standard
// error.
OutputSink g_logSink = nullptr;
}  // namespace

void SetLogSink(OutputSink sink) {
  g_logSink = sink;
}

// Formats into a 512-byte buffer first; only a longer message is formatted a second time into a
// string of its exact length. For a 600-character message, vsnprintf reports 600 and the string is
// sized to 601 for the terminator, then trimmed back to 600.
void LogLine(const char* format, ...) {
  char stack[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  // A negative length means formatting failed, and nothing is logged.
  if (length < 0) return;
  std::string text;
  if (length < static_cast<int>(sizeof stack)) {
    text = stack;
  } else {
    text.resize(static_cast<size_t>(length) + 1);
    // The first va_list was used up by the first vsnprintf, so it has to be started again before
    // the second.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
  }
  // The program log when it is open, else standard error: a script error is
  // never silent.
  if (g_logSink) {
    g_logSink(text.data(), text.size());
  } else if (kv_Log_IsOpen()) {
    kv_Log_Printf("[Lua] - %s", text.c_str());
  } else {
    kv_Log_ToStandardError("[Lua] - " + text);
  }
}

// Arguments are 1-based. An index outside 1..n gets a per-thread nil that is reset on each such
// call, so a value written through it does not carry over to the next out-of-range read.
Value& Args::at(int i) {
  if (i < 1 || i > n) {
    static thread_local Value nil;
    nil = NilValue();
    return nil;
  }
  // Argument i sits at base + i - 1 on the running thread's stack: with base 10, argument 1 is
  // slot 10.
  return L->cur->stack[base + static_cast<uint32_t>(i) - 1];
}

// Makes room for `needed` slots above top. The size doubles from the current size (32 for an empty
// stack) until it is at least want + 16, and it is capped at the limit + 64. Example: top 30, size
// 32, needed 8 gives want 38; 32 doubles to 64, which is at least 54, so 32 more values are
// charged.
void EnsureStack(State* L, uint32_t needed) {
  Thread* th = L->cur;
  // The sum is taken in 64 bits so that a large `needed` cannot wrap around the 32-bit top.
  if (static_cast<uint64_t>(th->top) + needed <= th->size) return;
  const uint64_t want = static_cast<uint64_t>(th->top) + needed;
  // The error method gets 4096 slots past the cap, so that it can still run while reporting a
  // stack overflow.
  const uint64_t limit = kMaxStack + (L->inErrorMethod ? 4096 : 0);
  if (want > limit) RunError(L, "stack overflow");
  uint64_t size = th->size ? th->size : 32;
  while (size < want + 16) size *= 2;
  if (size > limit + 64) size = limit + 64;
  // The growth is charged before the new array is made; if the charge throws, the old stack stays
  // as it was.
  ChargeBytes(L, (size - th->size) * sizeof(Value));
  Value* stack = new Value[size];
  // Values below top are copied and every slot above them is set to nil. The old array is then
  // freed, so any pointer into it is stale afterwards; this is why the loop reloads `base` after
  // each PROTECT.
  for (uint32_t i = 0; i < th->top; ++i) stack[i] = th->stack[i];
  for (uint64_t i = th->top; i < size; ++i) stack[i] = NilValue();
  delete[] th->stack;
  th->stack = stack;
  th->size = static_cast<uint32_t>(size);
}

// ---- Errors -----------------------------------------------------------------------

void FrameInfo(const CallInfo& ci, const char** chunk, int* line) {
  *chunk = "(C)";
  *line = -1;
  // A frame without a closure is a native frame, and it keeps "(C)" and line -1.
  if (!ci.cl) return;
  const Proto* p = ci.cl->p;
  *chunk = p->chunk && p->chunk->name ? p->chunk->name->data() : "?";
  // savedpc is the index of the next instruction, so savedpc - 1 is the one that was running. When
  // savedpc is 0 or past the code, the function's first line is used.
  if (ci.savedpc >= 1 && ci.savedpc <= p->code.size()) {
    *line = p->lines.At(ci.savedpc - 1);
  } else {
    *line = p->linedefined;
  }
}

namespace {

// Calls the error method with the message, at the point of the error (the
// failing frames are still there for a traceback). Its own errors are
// ignored.
void CallErrorMethod(State* L, const Value& message) {
  // With no error method set, or when it is already running, nothing is called; so an error raised
  // inside the error method does not call it again.
  if (IsNil(L->errorMethod) || L->inErrorMethod) return;
  Thread* th = L->cur;
  // The top, the frame count and the nesting count are saved so that restore() drops everything
  // the method pushed. The failing frames stay in place for whoever catches the ScriptError.
  const uint32_t top = th->top;
  const size_t frames = th->ci.size();
  const int nC = th->nCcalls;
  L->inErrorMethod = true;
  auto restore = [&] {
    L->inErrorMethod = false;
    th->ci.resize(frames);
    th->nCcalls = nC;
    th->top = top;
  };
  // The method sits at the old top with the message above it, and it is called for no results.
  try {
    Push(L, L->errorMethod);
    Push(L, message);
    Call(L, top, 0);
  } catch (const QuitError&) {
    restore();
    throw;
  } catch (const ScriptError&) {
  } catch (const std::bad_alloc&) {
  }
  restore();
}

}  // namespace

// errorText gets a string message as it is, or else a fixed text. The error method sees only
// non-nil messages. The ScriptError then unwinds to the nearest PCall, Resume or other catcher.
void RaiseValue(State* L, const Value& message) {
  if (message.tt == TSTRING) {
    L->errorText.assign(message.s->data(), message.s->len);
  } else {
    L->errorText = IsNil(message) ? "(no message)" : "(error object is not a string)";
  }
  if (!IsNil(message)) CallErrorMethod(L, message);
  throw ScriptError{};
}

// The message is cut at 511 characters before it becomes a script string.
void RunError(State* L, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  RaiseValue(L, StringValue(NewString(L, text)));
}

// ---- The script heap and the quit ----------------------------------------------------

size_t g_heapLimit = kDefaultHeapLimit;

namespace {
// The least room between two collections, and the room the error method gets
// past the cap while it reports the error.
constexpr size_t kMinByteStep = size_t{4} << 20;
constexpr size_t kErrorMethodRoom = size_t{4} << 20;
}  // namespace

// Example: with 10 MB live and a 64 MB cap, next is 20 MB and halfway is 37 MB, so the threshold
// is 20 MB. With 40 MB live, next is 80 MB and halfway is 52 MB, giving 52 MB. With 1 MB live,
// next is 5 MB. Once live reaches the cap, the threshold is the cap.
void SetByteThreshold(State* L) {
  // Twice the live bytes (at least 4 MB more), and never past halfway to the
  // cap: a collection comes while garbage can still be made room for.
  const size_t live = L->heapBytes;
  const size_t next = live + std::max(live, kMinByteStep);
  const size_t halfway = live < L->heapLimit ? live + (L->heapLimit - live) / 2 : L->heapLimit;
  L->gcByteThreshold = std::min(next, halfway);
}

// Called after `bytes` has already been added to heapBytes, so heapBytes - bytes is the total
// before this growth.
void HeapGrew(State* L, size_t bytes) {
  // Crossing the threshold makes a collection due at the next safe point.
  if (L->heapBytes - bytes <= L->gcByteThreshold) L->gcThreshold = 0;
  // While the error method runs, the cap is raised by kErrorMethodRoom so that it can report an
  // out-of-memory error.
  const size_t cap = L->heapLimit + (L->inErrorMethod ? kErrorMethodRoom : 0);
  if (L->heapBytes <= cap) return;
  // With memory errors on (inside Resume and PCall), the charge is taken back and the state's
  // memory message is raised as a script error.
  if (L->memoryErrors) {
    L->heapBytes -= bytes;
    RaiseValue(L, StringValue(L->memoryMessage));
  }
  // While `building` is set, the charge is taken back, buildRefused records the refusal and
  // HeapRefused is thrown for the builder to catch.
  if (L->building) {
    L->heapBytes -= bytes;
    L->buildRefused = true;
    throw HeapRefused{};
  }
}

// The Task object plus its stack array at its current size. The task update frees this amount for
// each dead task it removes.
size_t TaskBytes(const Task& t) {
  return sizeof(Task) + size_t{t.th.size} * sizeof(Value);
}

namespace {

// The monotonic clock in microseconds, and the same clock as the kernel last
// stepped it (one of its ticks, a few milliseconds, behind; but a few
// nanoseconds to read, where the first takes tens).
uint64_t ReadMicros(clockid_t clock) {
  // Seconds and nanoseconds become microseconds: 3 s and 2,500,000 ns give 3,002,500.
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}
// The precise monotonic clock, used to time the quit stride.
uint64_t ClockMicros() {
  return ReadMicros(CLOCK_MONOTONIC);
}
// The cheaper coarse clock, used only to decide whether a quit look is due.
uint64_t CoarseClockMicros() {
  return ReadMicros(CLOCK_MONOTONIC_COARSE);
}

}  // namespace

// With no quit pending, clears `quitting` and returns. Otherwise it logs only on the first
// detection, sets the countdown to 1 so that the very next back edge asks again, and throws
// QuitError. PCall and CallErrorMethod let that error pass through.
void CheckQuit(State* L) {
  if (!kv_Platform_QuitPending()) {
    L->quitting = false;
    return;
  }
  if (!L->quitting) LogLine("stopped: the program is quitting");
  L->quitting = true;
  // Every event looks again until the quit is taken: nothing runs on.
  L->quitCountdown = 1;
  L->errorText = "stopped: the program is quitting";
  throw QuitError{};
}

// Runs when the back-edge countdown reaches zero and adapts the stride to the time taken since the
// last call. Taking more than twice the aim halves the stride, down to 1; taking less than half
// the aim doubles it, up to kQuitStrideMax. Example: stride 1024 that took 3× the aim becomes 512.
void QuitClock(State* L) {
  // After the quit error, every event asks until the quit is taken.
  if (L->quitting) CheckQuit(L);
  const uint64_t now = ClockMicros();
  const uint64_t since = now - L->quitClockUs;
  L->quitClockUs = now;
  if (since > 2 * kQuitClockAimUs) {
    L->quitStride = L->quitStride > 1 ? L->quitStride / 2 : 1;
  } else if (since < kQuitClockAimUs / 2 && L->quitStride < kQuitStrideMax) {
    L->quitStride *= 2;
  }
  L->quitCountdown = L->quitStride;
  // However short the stride, the platform is asked at most once every kQuitLookMs.
  if (now - L->quitLookUs >= uint64_t{kQuitLookMs} * 1000) {
    L->quitLookUs = now;
    CheckQuit(L);
  }
}

// After an engine call, the coarse clock alone decides whether a look is due. It may lag by one
// kernel tick, so the look can come a few milliseconds late.
void QuitAfterEngineCall(State* L) {
  if (L->quitting || CoarseClockMicros() >= L->quitLookUs + uint64_t{kQuitLookMs} * 1000) {
    QuitClock(L);
  }
}

// ---- Calls --------------------------------------------------------------------------

// Sets up the frame of a script function at stack index func with nargs
// arguments above it: missing parameters become nil, a vararg function's
// extra arguments go into its `arg` table.
void PushLuaFrame(State* L, uint32_t func, int nargs, int nresults) {
  QuitTick(L);
  Thread* th = L->cur;
  // The frame count is checked before anything is changed, so an overflow leaves the stack as it
  // was.
  if (th->ci.size() >= kMaxFrames + (L->inErrorMethod ? 64 : 0)) RunError(L, "stack overflow");
  Closure* cl = th->stack[func].cl;
  const Proto* p = cl->p;
  const uint32_t base = func + 1;
  // Top is set just past the arguments so that EnsureStack measures the frame's needs from there.
  th->top = base + static_cast<uint32_t>(nargs);
  if (base + p->maxstack > th->top) EnsureStack(L, base + p->maxstack - th->top);
  // The array pointer is read only after EnsureStack, which may have replaced it.
  Value* stack = th->stack;
  const int np = p->numparams;
  // Example: with 2 parameters and 5 arguments, extra is 3, so arg holds arguments 3..5 at keys
  // 1..3 with n = 3, and arg goes into register 2. With 1 argument, extra is 0, register 1 becomes
  // nil and register 2 gets an empty arg table.
  if (p->isVararg) {
    const int extra = nargs > np ? nargs - np : 0;
    Table* arg = NewTable(L, static_cast<uint32_t>(extra), 1);
    for (int j = 0; j < extra; ++j) TableSetListItem(L, arg, j + 1, stack[base + np + j]);
    TableSetStr(L, arg, L->nameN, NumberValue(extra));
    for (int j = nargs; j < np; ++j) stack[base + j] = NilValue();
    // This overwrites the first extra argument, which has already been copied into the table.
    stack[base + np] = TableValue(arg);
  } else {
    for (int j = nargs; j < np; ++j) stack[base + j] = NilValue();
  }
  CallInfo ci;
  ci.cl = cl;
  ci.func = func;
  ci.base = base;
  ci.savedpc = 0;
  ci.nresults = nresults;
  th->ci.push_back(ci);
  // Top ends at the end of the frame's register window, not after the arguments.
  th->top = base + p->maxstack;
}

namespace {

// Moves n results from the top of the stack to func and adjusts them to
// nresults (-1: all); top ends after them.
void MoveResults(State* L, uint32_t func, int n, int nresults) {
  // Example: 3 results on top with nresults 1 keeps the first one; with nresults 5, the 3 results
  // are followed by 2 nils; with -1, all 3 are kept.
  Thread* th = L->cur;
  const uint32_t src = th->top - static_cast<uint32_t>(n);
  const int wanted = nresults < 0 ? n : nresults;
  if (func + static_cast<uint32_t>(wanted) > th->size) {
    th->top = func;
    EnsureStack(L, static_cast<uint32_t>(wanted));
  }
  Value* stack = th->stack;
  const int copy = n < wanted ? n : wanted;
  for (int j = 0; j < copy; ++j) stack[func + j] = stack[src + j];
  for (int j = copy; j < wanted; ++j) stack[func + j] = NilValue();
  th->top = func + static_cast<uint32_t>(wanted);
}

// Pushes a frame without a closure for the duration of the native call. FrameInfo reports such a
// frame as "(C)", and break_here refuses to suspend above it. The native returns how many results
// it pushed on top. If the native throws, the frame is not popped here; the catcher's restore
// trims the frame list instead.
int CallNative(State* L, uint32_t func, int nargs, int nresults) {
  Thread* th = L->cur;
  CFunction* cf = th->stack[func].cf;
  CallInfo ci;
  ci.func = func;
  ci.base = func + 1;
  ci.nresults = nresults;
  th->ci.push_back(ci);
  Args a{L, func + 1, nargs};
  const int n = cf->native(a);
  th->ci.pop_back();
  return n;
}

// A call of a value that is not a function goes to its `function` tag
// method, which gets the value as its first argument.
void CallFunctionEvent(State* L, uint32_t func, int* nargs) {
  // Example: calling table t with (1, 2) turns the stack t, 1, 2 into m, t, 1, 2, and nargs
  // becomes 3. Call's loop then calls m; if m is not a function either, m goes through its own
  // event.
  Thread* th = L->cur;
  const Value* tm = TagMethod(L, TagOf(th->stack[func]), EV_FUNCTION);
  if (!tm) RunError(L, "call expression not a function");
  const Value m = *tm;
  th->top = func + 1 + static_cast<uint32_t>(*nargs);
  EnsureStack(L, 1);
  Value* stack = th->stack;
  // The shift runs from the top down, so no value is overwritten before it has been moved.
  for (uint32_t j = th->top; j > func; --j) stack[j] = stack[j - 1];
  stack[func] = m;
  ++th->top;
  ++*nargs;
}

// Pushes f, a, b and c (when given) at the top and calls for one result. The result is copied out
// before top is reset.
Value CallTM(State* L, const Value& f, const Value& a, const Value& b, const Value* c) {
  Thread* th = L->cur;
  const uint32_t func = th->top;
  Push(L, f);
  Push(L, a);
  Push(L, b);
  if (c) Push(L, *c);
  Call(L, func, 1);
  const Value r = th->stack[func];
  th->top = func;
  return r;
}

// The event's name string, passed as the last argument to arithmetic, order and concatenation
// methods.
Value EventName(State* L, Event e) {
  return StringValue(L->eventNames[e]);
}

// Looks first at the left operand's tag, then at the right one's, then at the userdata tag. For
// number + table, with no method on the number tag, the table's method is used.
const Value* BinTM(State* L, const Value& a, const Value& b, Event e) {
  const Value* m = TagMethod(L, TagOf(a), e);
  if (!m) m = TagMethod(L, TagOf(b), e);
  if (!m) m = TagMethod(L, TAG_USERDATA, e);
  return m;
}

}  // namespace

// Each entry counts as one level of native nesting, and break_here refuses to suspend while any
// such level is open. A script callee runs in a fresh Execute whose floor is the current frame
// count, so that Execute returns as soon as the callee returns.
void Call(State* L, uint32_t func, int nresults) {
  Thread* th = L->cur;
  if (th->nCcalls >= kMaxCcalls + (L->inErrorMethod ? 8 : 0))
    RunError(L, "stack overflow (nested calls)");
  ++th->nCcalls;
  int nargs = static_cast<int>(th->top - func - 1);
  for (;;) {
    const uint8_t tt = th->stack[func].tt;
    if (tt == TLFUNC) {
      const size_t floor = th->ci.size();
      PushLuaFrame(L, func, nargs, nresults);
      Execute(L, floor);
      break;
    }
    if (tt == TCFUNC) {
      const int n = CallNative(L, func, nargs, nresults);
      MoveResults(L, func, n, nresults);
      break;
    }
    CallFunctionEvent(L, func, &nargs);
  }
  // This is reached only on a normal return; after a throw, the catcher restores nCcalls from its
  // own snapshot.
  --th->nCcalls;
}

// Returns 0 with the results at func, or 1 with the message in errorText, the frames trimmed back
// and top at func. Memory errors are on during the call, so going over the heap cap becomes a
// catchable script error.
int PCall(State* L, uint32_t func, int nresults) {
  Thread* th = L->cur;
  const size_t frames = th->ci.size();
  const int nC = th->nCcalls;
  const bool memoryErrors = L->memoryErrors;
  L->memoryErrors = true;
  auto restore = [&] {
    L->memoryErrors = memoryErrors;
    th->ci.resize(frames);
    th->nCcalls = nC;
    th->top = func;
    L->yieldRequested = false;
  };
  try {
    Call(L, func, nresults);
    L->memoryErrors = memoryErrors;
    return 0;
  } catch (const QuitError&) {
    // Not the caller's to handle: it goes on to the engine's entry point.
    restore();
    throw;
  } catch (const ScriptError&) {
  } catch (const std::bad_alloc&) {
    // A failed native allocation raised no script error, so the text is set and logged here.
    L->errorText = "not enough memory";
    LogLine("error: not enough memory");
  }
  restore();
  return 1;
}

// ---- Events -----------------------------------------------------------------------------

const char* TypeName(const Value& v) {
  switch (v.tt) {
    case TNIL:
      return "nil";
    case TNUMBER:
      return "number";
    case TSTRING:
      return "string";
    case TTABLE:
      return "table";
    case TLFUNC:
    case TCFUNC:
      return "function";
    case TUSERDATA:
      return "userdata";
    default:
      return "?";
  }
}

// For tables the order is: a `gettable` method (even when the key is present), then the raw value,
// then an `index` method when the value is missing, else nil. Other values have only their tag's
// `gettable` method, else an error.
Value GetTable(State* L, const Value& t, const Value& key) {
  if (t.tt == TTABLE) {
    const int32_t tag = t.h->tag;
    if (const Value* m = TagMethod(L, tag, EV_GETTABLE)) return CallTM(L, *m, t, key, nullptr);
    if (const Value* v = TableGet(t.h, key)) return *v;
    if (const Value* m = TagMethod(L, tag, EV_INDEX)) return CallTM(L, *m, t, key, nullptr);
    return NilValue();
  }
  if (const Value* m = TagMethod(L, TagOf(t), EV_GETTABLE)) return CallTM(L, *m, t, key, nullptr);
  RunError(L, "indexed expression not a table");
}

void SetTable(State* L, const Value& t, const Value& key, const Value& val) {
  if (t.tt == TTABLE) {
    if (const Value* m = TagMethod(L, t.h->tag, EV_SETTABLE)) {
      CallTM(L, *m, t, key, &val);
      return;
    }
    // Nil and NaN keys are refused only for raw stores; when a `settable` method exists, they
    // reach the method unchecked.
    if (key.tt == TNIL) RunError(L, "table index is nil");
    if (key.tt == TNUMBER && std::isnan(key.n)) RunError(L, "table index is NaN");
    TableSet(L, t.h, key, val);
    return;
  }
  if (const Value* m = TagMethod(L, TagOf(t), EV_SETTABLE)) {
    CallTM(L, *m, t, key, &val);
    return;
  }
  RunError(L, "indexed expression not a table");
}

// The `getglobal` method is chosen by the tag of the current value (nil's tag when the global is
// unset). It gets the name and the value, and its one result replaces the value. Without the flag,
// no tag lookup is made.
Value GetGlobal(State* L, TString* name) {
  const Value* raw = TableGetStr(L->globals, name);
  const Value v = raw ? *raw : NilValue();
  if (L->getglobalMethods) {
    if (const Value* m = TagMethod(L, TagOf(v), EV_GETGLOBAL)) {
      Thread* th = L->cur;
      const uint32_t func = th->top;
      Push(L, *m);
      Push(L, StringValue(name));
      Push(L, v);
      Call(L, func, 1);
      const Value r = th->stack[func];
      th->top = func;
      return r;
    }
  }
  return v;
}

// The `setglobal` method is chosen by the tag of the old value and gets the name, the old value
// and the new value. Its result is dropped and no raw store follows.
void SetGlobal(State* L, TString* name, const Value& val) {
  if (L->setglobalMethods) {
    const Value* raw = TableGetStr(L->globals, name);
    const Value old = raw ? *raw : NilValue();
    if (const Value* m = TagMethod(L, TagOf(old), EV_SETGLOBAL)) {
      CallTM(L, *m, StringValue(name), old, &val);
      return;
    }
  }
  TableSetStr(L, L->globals, name, val);
}

namespace {

// Except for pow, operands that ToNumber converts are computed on directly, with division as the
// default case. Pow always goes to a tag method, which gets a, b and the event's name.
Value Arith(State* L, const Value& a, const Value& b, Event e) {
  if (e != EV_POW) {
    double x, y;
    if (ToNumber(a, &x) && ToNumber(b, &y)) {
      switch (e) {
        case EV_ADD:
          return NumberValue(x + y);
        case EV_SUB:
          return NumberValue(x - y);
        case EV_MUL:
          return NumberValue(x * y);
        default:
          return NumberValue(x / y);
      }
    }
  }
  const Value* m = BinTM(L, a, b, e);
  if (!m) RunError(L, "unexpected type at arithmetic operation");
  const Value name = EventName(L, e);
  return CallTM(L, *m, a, b, &name);
}

// The method gets the operand, nil in place of a second operand, and the name "unm".
Value Negate(State* L, const Value& a) {
  double x;
  if (ToNumber(a, &x)) return NumberValue(-x);
  const Value* m = TagMethod(L, TagOf(a), EV_UNM);
  if (!m) m = TagMethod(L, TAG_USERDATA, EV_UNM);
  if (!m) RunError(L, "unexpected type at arithmetic operation");
  const Value name = EventName(L, EV_UNM);
  return CallTM(L, *m, a, NilValue(), &name);
}

// Bytes are compared over the shorter length, and on a tie the shorter string is less: "ab" sorts
// before "abc".
int StringCompare(const TString* a, const TString* b) {
  const size_t n = a->len < b->len ? a->len : b->len;
  const int c = std::memcmp(a->data(), b->data(), n);
  if (c != 0) return c;
  return a->len < b->len ? -1 : (a->len > b->len ? 1 : 0);
}

// < <= > >=: two numbers or two strings compare directly (1 or nil);
// anything else goes to the event of that operator (never swapped), whose
// result is answered as it is.
Value OrderValue(State* L, const Value& a, const Value& b, Event e) {
  int c;
  if (a.tt == TNUMBER && b.tt == TNUMBER) {
    // An unordered pair (a NaN) gives 2, which none of the four operators accepts, so 1 < NaN
    // answers nil.
    c = a.n < b.n ? -1 : (a.n > b.n ? 1 : (a.n == b.n ? 0 : 2));
  } else if (a.tt == TSTRING && b.tt == TSTRING) {
    c = StringCompare(a.s, b.s);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else {
    const Value* m = BinTM(L, a, b, e);
    if (!m) RunError(L, "unexpected type at comparison");
    const Value name = EventName(L, e);
    // A method's result is answered unchanged, even when it is neither 1 nor nil.
    return CallTM(L, *m, a, b, &name);
  }
  bool r;
  switch (e) {
    case EV_LT:
      r = c == -1;
      break;
    case EV_LE:
      r = c == -1 || c == 0;
      break;
    case EV_GT:
      r = c == 1;
      break;
    default:
      r = c == 1 || c == 0;
      break;
  }
  return r ? NumberValue(1) : NilValue();
}

bool Order(State* L, const Value& a, const Value& b, Event e) {
  return !IsNil(OrderValue(L, a, b, e));
}

bool Concatenable(const Value& v) {
  return v.tt == TSTRING || v.tt == TNUMBER;
}

template <typename Text>
void AppendText(Text& out, const Value& v) {
  if (v.tt == TSTRING) {
    out.append(v.s->data(), v.s->len);
  } else {
    char b[32];
    out.append(b, static_cast<size_t>(NumberToText(v.n, b)));
  }
}

// The longest text a join builds in the state's buffer, which keeps its
// room; a longer one is built in place as its string (TextBuilder), so that
// it is copied once and meets a pending quit as it is made.
constexpr size_t kJoinBufferKept = size_t{64} << 10;

// Gives a TextBuilder the append(s, n) shape that AppendText expects.
struct BuilderText {
  TextBuilder& b;
  void append(const char* s, size_t n) { b.Append(s, n); }
};

// Joins strings and numbers into one string.
Value JoinTexts(State* L, const Value* values, uint32_t count) {
  // The length is estimated as each string's length plus 32 per number. Example: "abc" joined with
  // 5 needs 35 bytes, which fits in the kept buffer.
  size_t need = 0;
  for (uint32_t j = 0; j < count; ++j) need += values[j].tt == TSTRING ? values[j].s->len : 32;
  if (need <= kJoinBufferKept) {
    // The state's shared buffer is cleared on each join but keeps its capacity between joins.
    std::string& s = L->buffer;
    s.clear();
    for (uint32_t j = 0; j < count; ++j) AppendText(s, values[j]);
    return StringValue(NewString(L, s));
  }
  // Past 64 KiB, the room is reserved up front in the builder and the text is written straight
  // into the new string.
  TextBuilder out(L);
  out.Reserve(need);
  BuilderText text{out};
  for (uint32_t j = 0; j < count; ++j) AppendText(text, values[j]);
  return StringValue(out.Finish());
}

}  // namespace

Value Concat2(State* L, const Value& a, const Value& b) {
  if (Concatenable(a) && Concatenable(b)) {
    const Value pair[2] = {a, b};
    return JoinTexts(L, pair, 2);
  }
  const Value* m = BinTM(L, a, b, EV_CONCAT);
  if (!m) RunError(L, "unexpected type for concatenation");
  const Value name = EventName(L, EV_CONCAT);
  return CallTM(L, *m, a, b, &name);
}

// A table or function prints its identity pointer; a userdata prints its stored value pointer.
std::string ToText(State* L, const Value& v) {
  (void)L;
  char b[64];
  switch (v.tt) {
    case TNIL:
      return "nil";
    case TNUMBER:
      NumberToText(v.n, b);
      return b;
    case TSTRING:
      return std::string(v.s->data(), v.s->len);
    case TTABLE:
      std::snprintf(b, sizeof b, "table: %p", Identity(v));
      return b;
    case TLFUNC:
    case TCFUNC:
      std::snprintf(b, sizeof b, "function: %p", Identity(v));
      return b;
    case TUSERDATA:
      std::snprintf(b, sizeof b, "userdata: %p", v.u->value);
      return b;
    default:
      return "?";
  }
}

// ---- Finalizers -----------------------------------------------------------------------

void RunFinalizers(State* L, std::vector<Value>& pending) {
  // Each pending value's `gc` method is called in protected mode with that value. After them, the
  // nil tag's `gc` method is called once with nil. An error is logged and the pass moves on to the
  // next value.
  Thread* th = L->cur;
  auto run = [&](const Value& m, const Value& arg) {
    const uint32_t func = th->top;
    Push(L, m);
    Push(L, arg);
    if (PCall(L, func, 0) != 0) LogLine("error in a gc tag method: %s", L->errorText.c_str());
    // Top goes back to func after each call, whatever the call left on the stack.
    th->top = func;
  };
  // A quit ends the pass: the methods left are not run (the next event of
  // the running script raises the quit again).
  try {
    for (const Value& v : pending) {
      if (const Value* m = TagMethod(L, TagOf(v), EV_GC)) run(*m, v);
    }
    if (const Value* m = TagMethod(L, TAG_NIL, EV_GC)) run(*m, NilValue());
  } catch (const QuitError&) {
  }
}

// ---- The instruction loop ---------------------------------------------------------------

// A table read that needs no tag method (the table's tag has neither a
// `gettable` nor, when the field is missing, an `index` method): stores the
// value and answers true; false sends the read to GetTable.
template <typename Lookup>
inline bool FastRead(State* L, const Value& t, Lookup lookup, Value* out) {
  // Non-tables and tables whose tag has a `gettable` method go the slow way. A present value is
  // stored. A missing value goes the slow way only when the tag has an `index` method; otherwise
  // it reads as nil.
  if (t.tt != TTABLE) return false;
  const uint32_t mask = TableTagMask(L, t.h);
  if (mask & (1u << EV_GETTABLE)) return false;
  if (const Value* v = lookup(t.h)) {
    *out = *v;
    return true;
  }
  if (mask & (1u << EV_INDEX)) return false;
  *out = NilValue();
  return true;
}

// Saves the pc so that errors report the right line and a frame resumed later continues after this
// instruction. x may grow the stack (a new array) or push frames (the frame vector may move), so
// ci and base are reloaded afterwards.
#define PROTECT(x)                                  \
  do {                                              \
    ci->savedpc = static_cast<uint32_t>(pc - code); \
    x;                                              \
    ci = &th->ci.back();                            \
    base = th->stack + ci->base;                    \
  } while (0)

// Before a collection, top is raised to the end of this frame's registers, so that every register
// of the frame lies below top.
#define GCCHECK()                       \
  do {                                  \
    if (L->gcCount >= L->gcThreshold) { \
      th->top = ci->base + p->maxstack; \
      PROTECT(FullCollect(L));          \
    }                                   \
  } while (0)

// A jump back (a loop's turn) counts down to the next look at a pending quit.
#define BACK_EDGE()                                     \
  do {                                                  \
    if (--L->quitCountdown == 0) PROTECT(QuitClock(L)); \
  } while (0)

// The instruction after a test is a jump. When the test passes, pc skips that jump and adds its
// offset; when it fails, ++pc steps over the jump. Only backward jumps count toward the quit look.
#define JUMP_IF(cond)                \
  do {                               \
    if (cond) {                      \
      const int32_t sj = GetSJ(*pc); \
      pc += sj + 1;                  \
      if (sj < 0) BACK_EDGE();       \
    } else {                         \
      ++pc;                          \
    }                                \
  } while (0)

// Runs frames until the frame count falls to `floor`, answering true. It answers false when a
// native call returns at native nesting 0 in a task that asked to yield or was stopped. Script
// calls and returns go through newframe and never recurse on the C stack.
bool Execute(State* L, size_t floor) {
  Thread* th = L->cur;
newframe:
  // Everything is reloaded from the top frame; its savedpc is where a pushed frame starts (0) or
  // where a returned-to or resumed frame continues.
  CallInfo* ci = &th->ci.back();
  Closure* cl = ci->cl;
  Proto* p = cl->p;
  const Value* k = p->k.data();
  const Instr* code = p->code.data();
  const Instr* pc = code + ci->savedpc;
  Value* base = th->stack + ci->base;
  for (;;) {
    const Instr i = *pc++;
    switch (GetOp(i)) {
      case OP_MOVE:
        base[GetA(i)] = base[GetB(i)];
        break;
      case OP_LOADK:
        base[GetA(i)] = k[GetBx(i)];
        break;
      case OP_LOADNUM:
        // Bx is biased by 32767: Bx 32767 loads 0, and Bx 32769 loads 2.
        base[GetA(i)] = NumberValue(static_cast<double>(static_cast<int32_t>(GetBx(i)) - 32767));
        break;
      case OP_LOADNIL: {
        Value* r = base + GetA(i);
        // Clears B + 1 registers starting at A, so B = 0 clears one register.
        for (uint32_t j = 0; j <= GetB(i); ++j) r[j] = NilValue();
        break;
      }
      case OP_GETUPVAL:
        base[GetA(i)] = cl->up()[GetB(i)];
        break;
      case OP_GETGLOBAL: {
        TString* name = k[GetBx(i)].s;
        if (!L->getglobalMethods) {
          const Value* v = TableGetStr(L->globals, name);
          base[GetA(i)] = v ? *v : NilValue();
        } else {
          Value r;
          PROTECT(r = GetGlobal(L, name));
          base[GetA(i)] = r;
        }
        break;
      }
      case OP_SETGLOBAL: {
        TString* name = k[GetBx(i)].s;
        // The value is copied before PROTECT, because base can point at a freed array afterwards.
        const Value v = base[GetA(i)];
        if (!L->setglobalMethods) {
          TableSetStr(L, L->globals, name, v);
        } else {
          PROTECT(SetGlobal(L, name, v));
        }
        break;
      }
      case OP_GETFIELD: {
        const Value t = base[GetB(i)];
        TString* key = k[GetC(i)].s;
        if (!FastRead(
                L, t, [key](const Table* h) { return TableGetStr(h, key); }, base + GetA(i))) {
          Value r;
          PROTECT(r = GetTable(L, t, StringValue(key)));
          base[GetA(i)] = r;
        }
        break;
      }
      case OP_GETTABLE: {
        const Value t = base[GetB(i)];
        const Value key = base[GetC(i)];
        auto lookup = [&key](const Table* h) {
          // Number keys use the numeric lookup; all other keys use the general one.
          return key.tt == TNUMBER ? TableGetNum(h, key.n) : TableGet(h, key);
        };
        if (!FastRead(L, t, lookup, base + GetA(i))) {
          Value r;
          PROTECT(r = GetTable(L, t, key));
          base[GetA(i)] = r;
        }
        break;
      }
      case OP_SETFIELD: {
        const Value t = base[GetA(i)];
        TString* key = k[GetB(i)].s;
        // A raw store is made only when the table's tag has no `settable` method. The key is a
        // string constant, so it can be neither nil nor NaN.
        if (t.tt == TTABLE && !(TableTagMask(L, t.h) & (1u << EV_SETTABLE))) {
          TableSetStr(L, t.h, key, base[GetC(i)]);
          break;
        }
        const Value v = base[GetC(i)];
        PROTECT(SetTable(L, t, StringValue(key), v));
        break;
      }
      case OP_SETTABLE: {
        const Value t = base[GetA(i)];
        const Value key = base[GetB(i)];
        const Value v = base[GetC(i)];
        // Only string keys take the fast path; any other key goes through SetTable, which checks
        // for nil and NaN.
        if (t.tt == TTABLE && !(TableTagMask(L, t.h) & (1u << EV_SETTABLE)) && key.tt == TSTRING) {
          TableSetStr(L, t.h, key.s, v);
          break;
        }
        PROTECT(SetTable(L, t, key, v));
        break;
      }
      case OP_NEWTABLE:
        base[GetA(i)] = TableValue(NewTable(L, GetB(i), GetC(i)));
        GCCHECK();
        break;
      case OP_SETLIST: {
        const Value t = base[GetA(i)];
        if (t.tt != TTABLE) PROTECT(RunError(L, "table constructor lost its table"));
        // The low 6 bits of Bx give the item count, and the rest gives the block number. Example:
        // Bx = (2 << 6) | 5 stores registers A+1..A+5 at keys 2·kListBlock + 1 through
        // 2·kListBlock + 5.
        const uint32_t n = GetBx(i) & 63;
        const uint32_t first = (GetBx(i) >> 6) * kListBlock;
        for (uint32_t j = 1; j <= n; ++j) TableSetListItem(L, t.h, first + j, base[GetA(i) + j]);
        break;
      }
      case OP_SELF: {
        const Value obj = base[GetB(i)];
        TString* key = k[GetC(i)].s;
        // The object is copied first and lands in A+1 as the method's first argument, so B may be
        // the same register as A.
        base[GetA(i) + 1] = obj;
        if (!FastRead(
                L, obj, [key](const Table* h) { return TableGetStr(h, key); }, base + GetA(i))) {
          Value r;
          PROTECT(r = GetTable(L, obj, StringValue(key)));
          base[GetA(i)] = r;
        }
        break;
      }
// Two numbers are combined directly. Any other pair is copied out of the registers before PROTECT,
// because the references into base can go stale once the tag method grows the stack.
#define ARITH(OPR, OPK, EV, EXPR)             \
  case OPR: {                                 \
    const Value& b = base[GetB(i)];           \
    const Value& c = base[GetC(i)];           \
    if (b.tt == TNUMBER && c.tt == TNUMBER) { \
      const double x = b.n, y = c.n;          \
      base[GetA(i)] = NumberValue(EXPR);      \
    } else {                                  \
      const Value bb = b, cc = c;             \
      Value r;                                \
      PROTECT(r = Arith(L, bb, cc, EV));      \
      base[GetA(i)] = r;                      \
    }                                         \
    break;                                    \
  }                                           \
  case OPK: {                                 \
    const Value& b = base[GetB(i)];           \
    const Value& c = k[GetC(i)];              \
    if (b.tt == TNUMBER) {                    \
      const double x = b.n, y = c.n;          \
      base[GetA(i)] = NumberValue(EXPR);      \
    } else {                                  \
      const Value bb = b, cc = c;             \
      Value r;                                \
      PROTECT(r = Arith(L, bb, cc, EV));      \
      base[GetA(i)] = r;                      \
    }                                         \
    break;                                    \
  }
        ARITH(OP_ADD, OP_ADDK, EV_ADD, x + y)
        ARITH(OP_SUB, OP_SUBK, EV_SUB, x - y)
        ARITH(OP_MUL, OP_MULK, EV_MUL, x * y)
        ARITH(OP_DIV, OP_DIVK, EV_DIV, x / y)
#undef ARITH
      case OP_POW: {
        // Pow has no fast path here, so it always goes through Arith and, from there, a tag
        // method.
        const Value b = base[GetB(i)], c = base[GetC(i)];
        Value r;
        PROTECT(r = Arith(L, b, c, EV_POW));
        base[GetA(i)] = r;
        break;
      }
      case OP_UNM: {
        const Value b = base[GetB(i)];
        if (b.tt == TNUMBER) {
          base[GetA(i)] = NumberValue(-b.n);
        } else {
          Value r;
          PROTECT(r = Negate(L, b));
          base[GetA(i)] = r;
        }
        break;
      }
      case OP_NOT:
        // Nil becomes 1 and every other value becomes nil.
        base[GetA(i)] = base[GetB(i)].tt == TNIL ? NumberValue(1) : NilValue();
        break;
      case OP_CONCAT: {
        const uint32_t first = GetB(i), last = GetC(i);
        bool plain = true;
        for (uint32_t j = first; j <= last; ++j) {
          if (!Concatenable(base[j])) {
            plain = false;
            break;
          }
        }
        if (plain) {
          // When every operand is a string or a number, all of them are joined in one pass with a
          // single new string.
          const Value joined = JoinTexts(L, base + first, last - first + 1);
          base[GetA(i)] = joined;
        } else {
          // Left to right, one pair at a time, each through the event
          // when needed; the running value stays in the first register.
          for (uint32_t j = first + 1; j <= last; ++j) {
            const Value a = base[first], b = base[j];
            Value r;
            PROTECT(r = Concat2(L, a, b));
            base[first] = r;
          }
          base[GetA(i)] = base[first];
        }
        // Runs after both branches, since each may have made new strings.
        GCCHECK();
        break;
      }
      case OP_JMP:
        pc += GetSJ(i);
        if (GetSJ(i) < 0) BACK_EDGE();
        break;
      case OP_TEST:
        // With C nonzero, the jump is taken when the register is non-nil; with C zero, when it is
        // nil.
        JUMP_IF((base[GetA(i)].tt != TNIL) == (GetC(i) != 0));
        break;
      case OP_EQ:
        // Equality is raw, with no tag method; A selects whether the jump comes on equal or on
        // unequal.
        JUMP_IF(RawEqual(base[GetB(i)], base[GetC(i)]) == (GetA(i) != 0));
        break;
      case OP_EQK:
        JUMP_IF(RawEqual(base[GetB(i)], k[GetC(i)]) == (GetA(i) != 0));
        break;
// The register and constant forms share a case and differ only in where C is read. Two numbers
// compare directly, so a NaN makes the test false. Any other pair goes to Order, where a non-nil
// method result counts as true.
#define ORDER(OPR, OPK, EV, CMP)                                   \
  case OPR:                                                        \
  case OPK: {                                                      \
    const Value& b = base[GetB(i)];                                \
    const Value& c = GetOp(i) == OPR ? base[GetC(i)] : k[GetC(i)]; \
    bool res;                                                      \
    if (b.tt == TNUMBER && c.tt == TNUMBER) {                      \
      res = b.n CMP c.n;                                           \
    } else {                                                       \
      const Value bb = b, cc = c;                                  \
      PROTECT(res = Order(L, bb, cc, EV));                         \
    }                                                              \
    JUMP_IF(res == (GetA(i) != 0));                                \
    break;                                                         \
  }
        ORDER(OP_LT, OP_LTK, EV_LT, <)
        ORDER(OP_LE, OP_LEK, EV_LE, <=)
        ORDER(OP_GT, OP_GTK, EV_GT, >)
        ORDER(OP_GE, OP_GEK, EV_GE, >=)
#undef ORDER
      case OP_LTV:
      case OP_LEV:
      case OP_GTV:
      case OP_GEV: {
        const Value b = base[GetB(i)], c = base[GetC(i)];
        // Indexed by the distance from OP_LTV, which relies on the four value-producing opcodes
        // being consecutive in this order.
        static const Event events[] = {EV_LT, EV_LE, EV_GT, EV_GE};
        Value r;
        PROTECT(r = OrderValue(L, b, c, events[GetOp(i) - OP_LTV]));
        base[GetA(i)] = r;
        break;
      }
      case OP_CALL: {
        const uint32_t func = ci->base + GetA(i);
        // B = 0 means the arguments run up to top, as a previous multi-result call left it;
        // otherwise there are B - 1 arguments. C - 1 results are wanted, and -1 means all of them.
        int nargs = GetB(i) ? static_cast<int>(GetB(i)) - 1 : static_cast<int>(th->top - func - 1);
        const int nresults = static_cast<int>(GetC(i)) - 1;
        // Saved before any frame is pushed, so that the return, or a resumed task, continues after
        // this call.
        ci->savedpc = static_cast<uint32_t>(pc - code);
        for (;;) {
          const uint8_t tt = th->stack[func].tt;
          if (tt == TLFUNC) {
            PushLuaFrame(L, func, nargs, nresults);
            goto newframe;
          }
          if (tt == TCFUNC) break;
          PROTECT(CallFunctionEvent(L, func, &nargs));
        }
        // The native's arguments end at top, so top is set after the last argument.
        th->top = func + 1 + static_cast<uint32_t>(nargs);
        int n;
        PROTECT(n = CallNative(L, func, nargs, nresults));
        MoveResults(L, func, n, nresults);
        // The native may have grown the stack or re-entered the loop, so ci and base are reloaded.
        ci = &th->ci.back();
        base = th->stack + ci->base;
        // For a fixed result count, top goes back to the frame window; for all results, top stays
        // after them for a following call or return with B = 0.
        if (nresults >= 0) th->top = ci->base + p->maxstack;
        // This is the only suspension point. It fires in a task at native nesting 0 when
        // break_here asked to yield or the task was stopped. The frames stay in place and savedpc
        // already points past the call, so the next Execute continues from here.
        if (th->task && th->nCcalls == 0 && (L->yieldRequested || th->task->dead)) {
          L->yieldRequested = false;
          return false;
        }
        // GCCHECK resets top, which here marks the end of a variable number of results, so the
        // check runs only for a fixed count.
        if (nresults >= 0) GCCHECK();
        break;
      }
      case OP_RETURN: {
        const uint32_t from = ci->base + GetA(i);
        const int n = GetB(i) ? static_cast<int>(GetB(i)) - 1 : static_cast<int>(th->top - from);
        const uint32_t dst = ci->func;
        const int asked = ci->nresults;
        const int wanted = asked < 0 ? n : asked;
        // The frame is popped first; `dst` and `asked` were read from it before that.
        th->ci.pop_back();
        if (dst + static_cast<uint32_t>(wanted) > th->size) {
          th->top = from + static_cast<uint32_t>(n);
          EnsureStack(L, static_cast<uint32_t>(wanted));
        }
        Value* stack = th->stack;
        const int copy = n < wanted ? n : wanted;
        for (int j = 0; j < copy; ++j) stack[dst + j] = stack[from + j];
        for (int j = copy; j < wanted; ++j) stack[dst + j] = NilValue();
        th->top = dst + static_cast<uint32_t>(wanted);
        // The frame this Execute was entered for has returned, so control goes back to Call or
        // Resume.
        if (th->ci.size() <= floor) return true;
        ci = &th->ci.back();
        // A fixed result count restores the caller's register window; otherwise top stays after
        // the results.
        if (asked >= 0) th->top = ci->base + ci->cl->p->maxstack;
        goto newframe;
      }
      case OP_CLOSURE: {
        // Upvalues are captured by value at creation: a copy of the register, or the global's
        // value at that moment, read through the `getglobal` event when those methods are on.
        Proto* child = p->children[GetBx(i)];
        Closure* ncl = NewClosure(L, child);
        Value* up = ncl->up();
        for (size_t j = 0; j < child->upvals.size(); ++j) {
          const UpvalDesc& d = child->upvals[j];
          if (!d.global) {
            up[j] = base[d.reg];
          } else if (!L->getglobalMethods) {
            const Value* v = TableGetStr(L->globals, d.global);
            up[j] = v ? *v : NilValue();
          } else {
            // The closure is anchored in its register while the event runs.
            base[GetA(i)] = ClosureValue(ncl);
            Value r;
            PROTECT(r = GetGlobal(L, d.global));
            up = ncl->up();
            up[j] = r;
          }
        }
        base[GetA(i)] = ClosureValue(ncl);
        GCCHECK();
        break;
      }
      default:
        // An unknown opcode is reported with the current pc saved, so the error names the right
        // line.
        PROTECT(RunError(L, "invalid instruction"));
    }
  }
}

// ---- Chunks ------------------------------------------------------------------------------

int DoChunk(State* L, const char* source, size_t length, const char* name, int* nresults) {
  // A compile error sets errorText and goes to the error method without a throw, and 1 is
  // returned. Otherwise the main function runs in protected mode for all results. On success,
  // nresults gets the count of results, which stay on the stack from func up to top.
  Thread* th = L->cur;
  std::string error;
  Chunk* chunk = Compile(L, source, length, NewString(L, name), nullptr, &error);
  if (!chunk) {
    L->errorText = error;
    CallErrorMethod(L, StringValue(NewString(L, error)));
    return 1;
  }
  Closure* cl = NewClosure(L, chunk->protos[0].get());
  const uint32_t func = th->top;
  Push(L, ClosureValue(cl));
  if (PCall(L, func, -1) != 0) return 1;
  if (nresults) *nresults = static_cast<int>(th->top - func);
  return 0;
}

}  // namespace lua31
