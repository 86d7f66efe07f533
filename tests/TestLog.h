// What the engine's log says while one step of a test runs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/kv_Log.h"

namespace vqtest {

// The log's lines while `body` ran: the log is opened on `file` in the
// working folder (emptied first) before it, and closed after it.
template <typename Body>
std::string LoggedBy(const char* file, Body&& body) {
  kv_Log_ResetForTest();
  EXPECT_EQ(kv_Log_Open(file), 1);
  body();
  kv_Log_ResetForTest();
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vqtest
