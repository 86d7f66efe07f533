// The scripting runtime started for an engine test, and what lets the test see
// what the engine core asked of it: script globals that hand their calls to
// the test, and a watch that notices a full garbage collection.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "lua31/lua31.h"
#include "lua31/lua31_State.h"
#include "std/std.h"

namespace scripttest {

// Called with the global's name and its first argument (null for nil).
using CallRecorder = void (*)(const char* name, const char* argument);

inline CallRecorder& Recorder() {
  static CallRecorder recorder = nullptr;
  return recorder;
}

// The engine function behind the recording globals: (name, argument).
inline void RecordCall() {
  const lua_Object name = lua_lua2C(1);
  const lua_Object argument = lua_lua2C(2);
  if (Recorder() && lua_isstring(name))
    Recorder()(lua_getstring(name), lua_isstring(argument) ? lua_getstring(argument) : nullptr);
}

// Runs source text as a chunk: 0 on success.
inline int RunScript(const std::string& code) {
  {
    std::ofstream out("engine_test_chunk.lua", std::ios::binary);
    out << code;
  }
  return lua_dofile("engine_test_chunk.lua");
}

// A fresh runtime state with the recording function registered.
class ScriptRuntime {
 public:
  void Start(HostServices* services) {
    ASSERT_EQ(lua_Initialize(services, &descriptor_), 0);
    ASSERT_EQ(descriptor_.startup(), 0);
    lua_strlibopen();
    static const lua_Reg kRecord[] = {{"record_call", RecordCall}};
    lua_openlib(kRecord, 1);
  }
  void Stop() {
    if (descriptor_.shutdown) descriptor_.shutdown();
    if (descriptor_.uninitialize) descriptor_.uninitialize();
    descriptor_ = lua_Descriptor{};
    Recorder() = nullptr;
  }
  // Script globals of these names that hand each call to `recorder`.
  static void DefineRecorders(std::initializer_list<const char*> names, CallRecorder recorder) {
    Recorder() = recorder;
    std::string code;
    for (const char* name : names)
      code += std::string("function ") + name + "(a) record_call('" + name + "', a) end\n";
    ASSERT_EQ(RunScript(code), 0);
  }

 private:
  lua_Descriptor descriptor_{};
};

// Notices a full collection: an unlocked reference to a table that nothing
// else holds reads as no object once the table was collected. A restored
// save replaces the runtime's state, references included: the watch then
// goes on with its reference when the new state holds it, and plants one
// when it does not, without reporting a collection either way.
class CollectionWatch {
 public:
  void Plant() {
    state_ = lua31::g_state;
    lua_beginblock();
    // A reference outlives its collected object: the old one is let go, so
    // that the runtime's state keeps one reference of the watch.
    if (reference_ > 0) lua_unref(reference_);
    lua_pushobject(lua_createtable());
    reference_ = lua_ref(0);
    lua_endblock();
  }
  // True when a collection ran since the last plant; plants again then.
  bool Collected() {
    if (lua31::g_state != state_) {
      state_ = lua31::g_state;
      if (!Alive()) Plant();
      return false;
    }
    if (Alive()) return false;
    Plant();
    return true;
  }

 private:
  bool Alive() const {
    lua_beginblock();
    const bool alive = lua_getref(reference_) != 0;
    lua_endblock();
    return alive;
  }
  int reference_ = -1;
  const lua31::State* state_ = nullptr;
};

}  // namespace scripttest
