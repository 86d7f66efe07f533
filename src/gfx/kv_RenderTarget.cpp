#include "gfx/kv_RenderTarget.h"

#include <GL/glew.h>

#include <cstdlib>

#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {
int g_largestSideForTest = 0;
}  // namespace

kvRenderTarget* kv_RenderTarget_Create(int width, int height, uint32_t format) {
  auto* target = static_cast<kvRenderTarget*>(std::calloc(1, sizeof(kvRenderTarget)));
  if (!target || !kv_RenderTarget_Init(target, width, height, format)) {
    kv_Log_Printf("Unable to create render-target: w:%i h:%i f:%s", width, height,
                  kv_Surface_GetFormatName(format));
    std::free(target);
    return nullptr;
  }
  return target;
}

namespace {
// What Init made of a target the driver could not complete is given back.
int Abandon(kvRenderTarget* target) {
  if (kvSurface* surface = target->surface) {
    target->surface = nullptr;
    surface->owner = nullptr;
    kv_Surface_Release(surface);
  }
  if (target->renderbuffer) {
    glDeleteRenderbuffers(1, &target->renderbuffer);
    target->renderbuffer = 0;
  }
  return 0;
}
}  // namespace

int kv_RenderTarget_Init(kvRenderTarget* target, int width, int height, uint32_t format) {
  if (!target || width < 1 || height < 1) return 0;
  // Beyond the driver's limits GL makes no storage, or a framebuffer it
  // cannot draw into.
  const int largest = kv_RenderTarget_GetLargestSide();
  if (width > largest || height > largest) return 0;
  kv_GL_CheckErrors();  // what came before is reported under its own tag
  const uint32_t outOfMemory = kv_GL_OutOfMemoryCount();
  target->width = width;
  target->height = height;
  target->format = format;
  if (format == kvFormat_Depth) {
    kv_GL_SetDebugTag("create depth buffer", "kv_RenderTarget_Init", 300);
    glGenRenderbuffers(1, &target->renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, target->renderbuffer);
    kv_GL_CheckErrors();
    // Sized 24-bit depth, like the window's depth buffer.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    const GLenum error = glGetError();
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (error != GL_NO_ERROR) {
      kv_Log_Printf("GL error: %s (Context: %s | Function: %s | Line: %i))",
                    kv_GL_ErrorString(error), "create depth buffer", "kv_RenderTarget_Init", 301);
      glDeleteRenderbuffers(1, &target->renderbuffer);
      target->renderbuffer = 0;
      return 0;
    }
  } else {
    // Nothing ever locks a target's surface: it gets no CPU copy.
    target->surface = kv_Surface_AllocateForTarget(width, height, format);
    if (!target->surface) return 0;
    target->surface->owner = target;
  }
  // A driver short of memory may report it on the way, or leave the storage
  // out: either way there is nothing to draw into.
  if (!kv_RenderTarget_IsComplete(target) || kv_GL_OutOfMemoryCount() != outOfMemory) {
    return Abandon(target);
  }
  return 1;
}

void kv_RenderTarget_Free(kvRenderTarget* target) {
  if (!target) return;
  kvRenderContext* context = kv_RenderContext_Get();
  // The record must not keep a freed target bound.
  for (auto& slot : context->colourTargets) {
    if (slot == target) {
      slot = nullptr;
      context->targetsDirty = 1;
    }
  }
  if (context->mainTarget == target) context->mainTarget = nullptr;
  if (context->depthTarget == target) {
    context->depthTarget = nullptr;
    context->targetsDirty = 1;
  }
  kvSurface* surface = target->surface;
  target->surface = nullptr;
  if (surface) {
    surface->owner = nullptr;
    kv_Surface_Release(surface);
  }
  if (target->renderbuffer) glDeleteRenderbuffers(1, &target->renderbuffer);
  target->width = 0;
  target->height = 0;
  std::free(target);
}

kvSurface* kv_RenderTarget_GetSurface(kvRenderTarget* target) {
  return target ? target->surface : nullptr;
}

void kv_RenderTarget_GetInfo(const kvRenderTarget* target, int* width, int* height,
                             uint32_t* format) {
  if (!target) return;
  if (width) *width = target->width;
  if (height) *height = target->height;
  if (format) *format = target->format;
}

int kv_RenderTarget_IsComplete(const kvRenderTarget* target) {
  if (!target) return 0;
  const GLuint texture = target->surface ? target->surface->texture : 0;
  if (!texture && !target->renderbuffer) return 0;
  kv_GL_SetDebugTag("check render target", "kv_RenderTarget_IsComplete", 310);
  kv_GL_CheckErrors();  // what came before is reported under its own tag
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  if (texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  } else {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              target->renderbuffer);
    // A framebuffer of depth alone draws and reads no colour.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
  glDeleteFramebuffers(1, &framebuffer);
  kv_GL_CheckErrors();
  return status == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
}

int kv_RenderTarget_GetLargestSide(void) {
  if (g_largestSideForTest > 0) return g_largestSideForTest;
  GLint texture = 0, renderbuffer = 0;
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  GLint largest = texture;
  for (const GLint limit : {renderbuffer, viewport[0], viewport[1]}) {
    if (limit < largest) largest = limit;
  }
  return largest > 0 ? largest : 0;
}

void kv_RenderTarget_SetLargestSideForTest(int side) {
  g_largestSideForTest = side > 0 ? side : 0;
}
