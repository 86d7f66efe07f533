// The scripting runtime the save-game restore fuzz target restores into, and
// its seed writer (tools/luarestorecorpus) saves from: the script below, with
// tasks suspended in nested calls, closures with up-values, tagged tables with
// tag methods and cycles, user data, a chunk made by dostring and engine
// references.
#pragma once

#include <cstdint>

#include "lua31/lua31.h"
#include "std/std.h"

namespace lua_restore_fuzz {

inline const char* kScript = R"(
Counter = newtag()
settagmethod(Counter, "add", function(c, n) c.value = c.value + n return c end)
settagmethod(Counter, "index", function(t, k) return "no " .. k end)
shared = {hits = 0}
function hit(n) %shared.hits = %shared.hits + n return %shared.hits end
function leaf(x) local t = {x, x * 2; name = "leaf"} break_here() return t[2] + x end
function middle(x) local r = leaf(x + 1) trail = (trail or "") .. r return r end
function counter()
  local c = settag({value = 0}, Counter)
  local prefix = "tick "
  local say = function(n) last = %prefix .. n end
  while 1 do
    c = c + 1
    say(c.value)
    if mod(c.value, 3) == 0 then middle(c.value) end
    break_here()
  end
end
ring = {} ring.next = {back = ring} ring.next.next = ring
byFunction = {[hit] = "hit"}
hero = Handle(3)
heroes = {[hero] = strrep("x", 5)}
dostring("function late(n) return format('%d late', n) end", "late chunk")
start_task(counter)
start_task(function() local i = 0 while i < 2 do i = i + 1 break_here() end done = 1 end)
)";

inline void Handle() {
  lua_pushusertag(reinterpret_cast<void*>(static_cast<intptr_t>(lua_getnumber(lua_lua2C(1)))),
                  lua_MakeTag("ACTR"));
}
inline void Concat() {
  lua_pushstring("joined");
}

inline const lua_Reg kRows[] = {{"Handle", Handle}};
inline const lua_Reg kValues[] = {{"  concat", Concat}};

inline int64_t SaveHook(int32_t, void* value) {
  return reinterpret_cast<intptr_t>(value);
}
inline void* RestoreHook(int32_t, uint32_t low, uint32_t) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(low & 0xFFFF));
}

inline HostServices g_hs;
inline lua_Descriptor g_desc;

// The general library and the engine references' hooks, once.
inline void Prepare() {
  HostServices_CopyDefaults(&g_hs);
  std_DefaultServices(&g_hs);
  std_Startup(&g_hs);
  lua_savehook = SaveHook;
  lua_restorehook = RestoreHook;
}

// A fresh runtime that ran the script (g_desc.shutdown ends it).
inline void Start() {
  lua_Initialize(&g_hs, &g_desc);
  g_desc.startup();
  lua_iolibopen();
  lua_strlibopen();
  lua_mathlibopen();
  lua_openlib(kRows, 1);
  lua_recognizelib(kValues, 1);
  lua_beginblock();
  lua_pushobject(lua_setfallback("concat", Concat));
  lua_ref(1);
  lua_pushstring(kScript);
  lua_callfunction(lua_getglobal("dostring"));
  lua_endblock();
}

}  // namespace lua_restore_fuzz
