// The small pieces every class of the video-clip player uses: its exception,
// its replaceable log function, the mutex holder behind every lock of the
// player, and the thread base class of the decoding workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

// The largest coded frame the player takes: 4096 x 4096 pixels. A clip whose
// frame is larger is refused before any buffer is made for it, and the
// high-definition preparation makes nothing for a file that announces one.
constexpr uint64_t kKineMostFramePixels = uint64_t{4096} * 4096;
constexpr bool Kine_FrameFits(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kKineMostFramePixels / height;
}

// The player's log function: one process-wide pointer taking a text.
using KineLogFunctionPtr = void (*)(const std::string& text);
// The default: the text as one line of the program log (kv_Log_Printf),
// which the log also echoes to standard output, in order with every other
// module's lines.
void KineLogFunction(const std::string& text);
void KineLog(const std::string& text);
void KineSetLogFunction(KineLogFunctionPtr function);

// A recursive mutex: its holder may lock it again, as with a Win32 mutex.
class KineMutex {
 public:
  void Lock() { mutex.lock(); }
  // Locks it when no other thread holds it; false (without waiting) else.
  bool TryLock() { return mutex.try_lock(); }
  void Unlock() { mutex.unlock(); }

 private:
  std::recursive_mutex mutex;
};

// A scoped lock over a KineMutex.
class KineLock {
 public:
  explicit KineLock(KineMutex& m) : mutex(m) { mutex.Lock(); }
  ~KineLock() { mutex.Unlock(); }
  KineLock(const KineLock&) = delete;
  KineLock& operator=(const KineLock&) = delete;

 private:
  KineMutex& mutex;
};

class KineThread {
 public:
  KineThread() = default;
  virtual ~KineThread();
  KineThread(const KineThread&) = delete;
  KineThread& operator=(const KineThread&) = delete;

  virtual void Execute() = 0;
  // running = 1, then starts the thread that calls Execute.
  void Start();
  // running = 0, then waits for the thread; at once when its body has returned.
  void Join();
  bool IsRunning() const { return running.load(); }

 protected:
  std::atomic<bool> running{false};

 private:
  std::thread thread;
};

class _KineGenericException : public std::exception {
 public:
  // The stored file is the part of the path after the first "src" and the
  // one character that follows it; without "src" the whole path.
  _KineGenericException(const std::string& message, const std::string& sourcePath, int line,
                        const std::string& type = "KineGenericException");
  // type ": " "[" file ":" line "] - " message, each part only when present.
  virtual std::string GetFullText() const;
  virtual std::string GetMessageText() const { return message; }
  // Logs the framed full text through the log function.
  void Report() const;
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  std::string file;
  std::string type;
  int line;
};

#define KINE_EXCEPTION(msg) _KineGenericException((msg), __FILE__, __LINE__)
