/*
 * Checks a file's size against its format's bound, logging one refusal line when it exceeds it.
 */
#include "platform/kv_DataBounds.h"

#include "platform/kv_Log.h"

bool kv_DataBound_Fits(const char* name, kvDataFormat format, int64_t bytes) {
  if (kv_DataBound_Allows(format, bytes)) return true;
  // A longer name is cut to fit this buffer, never overrun.
  char text[512];
  kv_DataBound_Refusal(text, sizeof text, name, format);
  kv_Log_Printf("[Res] - %s", text);
  return false;
}
