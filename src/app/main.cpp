// Program entry: make the executable's folder the current directory (every
// relative path of the game hangs on it), join the arguments into the one
// command line the front end parses, install the program's calls into the
// lower modules, and run the platform main under the crash guard.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/voskdemo.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Watchdog.h"

int main(int argc, char** argv) {
  // From here on a quit signal is a quit in order, however early it comes,
  // and a reader of the log's echo that goes away ends only the echo.
  kv_Platform_TakeProcessSignals();
  // A quit always ends, whatever the main thread is doing then; the
  // watchdog's thread lives until the process ends (test programs have none).
  kv_Watchdog_Start();
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) break;
    if (static_cast<size_t>(length) < path.size()) {
      std::string exe(path.data(), static_cast<size_t>(length));
      const size_t slash = exe.rfind('/');
      if (slash != std::string::npos) {
        const std::string folder = slash == 0 ? "/" : exe.substr(0, slash);
        if (chdir(folder.c_str()) != 0) break;
      }
      break;
    }
    path.resize(path.size() * 2);
  }

  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
#ifdef VQ_TEST_HOLD_SWITCH
  // The quit tests' own build of the program (never the one players run):
  // VQ_TEST_HOLD_IN names an engine call or file that holds the main thread
  // for ever, so that a test sees the watchdog end the program.
  kv_Where_HoldInForTest(std::getenv("VQ_TEST_HOLD_IN"));
#endif
  const int status = voskdemo_Run(commandLine.c_str());
  // Every thread is joined: what is left (the static destructors, the
  // sanitizers' checks) is no quit's to cut short.
  kv_Watchdog_ShutdownEnds();
  return status;
}
