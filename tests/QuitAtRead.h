// A quit noted while the program reads a given file, as a signal arriving
// at that moment would note it: while a QuitAtRead lives, the platform's
// data opener notes a quit before it opens a name that ends with the text
// given to At (none while that is empty); the program's opener is put back
// when it goes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"

namespace vqtest {

class QuitAtRead {
 public:
  QuitAtRead() : program_(kv_PlatformFile_Calls()) {
    Program() = program_;
    kvPlatformFileCalls noting = program_;
    noting.openData = OpenNotingAQuit;
    kv_PlatformFile_SetCalls(&noting);
  }
  ~QuitAtRead() {
    Tail().clear();
    kv_PlatformFile_SetCalls(&program_);
  }
  QuitAtRead(const QuitAtRead&) = delete;
  QuitAtRead& operator=(const QuitAtRead&) = delete;

  // The end of the name whose read notes the quit; empty for none.
  void At(std::string tail) { Tail() = std::move(tail); }

 private:
  static kvPlatformFileCalls& Program() {
    static kvPlatformFileCalls calls{};
    return calls;
  }
  static std::string& Tail() {
    static std::string tail;
    return tail;
  }
  static int OpenNotingAQuit(const char* name, const char* mode, std::string* hostPath) {
    if (!Tail().empty() && name && std::string_view(name).ends_with(Tail()))
      kv_Platform_NoteQuit(0);
    return Program().openData(name, mode, hostPath);
  }

  kvPlatformFileCalls program_;
};

}  // namespace vqtest
