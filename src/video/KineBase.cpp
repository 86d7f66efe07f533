/*
 * Logs the player's text through a replaceable function, and provides the worker thread base and
 * the exception whose text names the file and line it was thrown from.
 */
#include "video/KineBase.h"

#include "platform/kv_Log.h"

namespace {
std::atomic<KineLogFunctionPtr> g_logFunction{KineLogFunction};
}

void KineLogFunction(const std::string& text) {
  kv_Log_Printf("%s", text.c_str());
}

void KineLog(const std::string& text) {
  g_logFunction.load()(text);
}

void KineSetLogFunction(KineLogFunctionPtr function) {
  // A null function restores the default rather than leaving the pointer null.
  g_logFunction.store(function ? function : KineLogFunction);
}

KineThread::~KineThread() {
  // A thread still held is stopped and waited for rather than left running
  // over a freed object.
  if (thread.joinable()) {
    running = false;
    thread.join();
  }
}

void KineThread::Start() {
  running = true;
  thread = std::thread([this] { Execute(); });
}

void KineThread::Join() {
  // Clearing running first lets an Execute that polls it return, so the join can finish.
  running = false;
  if (thread.joinable()) thread.join();
}

_KineGenericException::_KineGenericException(const std::string& message_,
                                             const std::string& sourcePath, int line_,
                                             const std::string& type_)
    : message(message_), type(type_), line(line_) {
  // For example, "src/video/KineBase.cpp" gives at 0 and from 4, so the file is
  // "video/KineBase.cpp".
  size_t at = sourcePath.find("src");
  if (at == std::string::npos) {
    file = sourcePath;
  } else {
    size_t from = at + 4;
    file = from < sourcePath.size() ? sourcePath.substr(from) : std::string();
  }
}

std::string _KineGenericException::GetFullText() const {
  std::string text;
  if (!type.empty()) text += type + ": ";
  if (!file.empty()) text += "[" + file + ":" + std::to_string(line) + "] - ";
  return text + message;
}

void _KineGenericException::Report() const {
  KineLog("----------------\nException Error!\n\n" + GetFullText() + "\n----------------");
}
