/*
 * Manages the renderer's vertex, index and uniform memory. Long-lived buffers hold a CPU copy and
 * their own GL buffer; transient ones take bytes from the per-frame rings in kvFrameData and are
 * queued for destruction at the next kv_FrameData_Reset. flushBufferToGpu uploads a whole buffer,
 * or only the part of a ring not yet uploaded, and then fills the uploaded ring bytes with 0xBA so
 * that debug builds can spot late writes at reset. Uniform blocks upload once per ring slot per
 * frame and bind through a mirror of the GL binding points, which skips repeated calls until
 * kv_Buffer_ForgetBlockBindings clears it.
 */
#include "gfx/kv_Buffer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/kv_Layout.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

// The layout of buffers that are never drawn from through a program (the
// frame's mirror of the vertex ring).
const LayoutDescriptor kNoLayout = {0, "none", 0, nullptr};

// The pointer must lie inside the ring for the difference to mean anything.
ptrdiff_t OffsetInRing(const kvRing& ring, const void* pointer) {
  return static_cast<const uint8_t*>(pointer) - ring.base;
}

}  // namespace

// A bump allocator with no wrap-around: space comes back only when kv_FrameData_Reset sets used to
// 0. A zero-byte request reserves nothing and returns the current end.
void* kv_Ring_Alloc(kvRing* ring, size_t n) {
  if (!ring || !ring->base) return nullptr;
  if (n == 0) return ring->base + ring->used;
  const size_t alignment = ring->alignment ? ring->alignment : 1;
  // This is checked before rounding, so n + alignment - 1 cannot overflow for a huge n.
  if (n > ring->size) return nullptr;
  // Requests round up to the alignment: with alignment 128, n = 200 reserves 256 bytes.
  const size_t rounded = (n + alignment - 1) / alignment * alignment;
  // Comparing against size - used avoids overflowing used + rounded; it relies on used never
  // exceeding size, which each successful allocation keeps.
  if (rounded > ring->size - ring->used) return nullptr;
  void* result = ring->base + ring->used;
  ring->used += rounded;
  return result;
}

bool kv_FrameData_InitRings(kvFrameData* frame, size_t uniformAlignment) {
  if (uniformAlignment == 0) uniformAlignment = 256;
  auto* uniformBase = static_cast<uint8_t*>(std::calloc(kvRingSize, 1));
  auto* vertexBase = static_cast<uint8_t*>(std::calloc(kvRingSize, 1));
  auto* indexBase = static_cast<uint8_t*>(std::calloc(kvRingSize, 1));
  // There is one flag per alignment-sized stretch of the uniform ring; with alignment 256, each
  // 256 bytes form one slot.
  const size_t slots = kvRingSize / uniformAlignment;
  // At least one byte is requested, so a zero slot count cannot make calloc's possible null look
  // like a failure.
  auto* flags = static_cast<uint8_t*>(std::calloc(slots ? slots : 1, 1));
  // Either all four allocations succeed or all are freed; free ignores the null ones.
  if (!uniformBase || !vertexBase || !indexBase || !flags) {
    std::free(uniformBase);
    std::free(vertexBase);
    std::free(indexBase);
    std::free(flags);
    return false;
  }
  frame->uniformRing = {kvRingSize, 0, uniformAlignment, uniformBase};
  // The vertex and index rings align to 128 bytes whatever GL reports for uniforms.
  frame->vertexRing = {kvRingSize, 0, 128, vertexBase};
  frame->indexRing = {kvRingSize, 0, 128, indexBase};
  frame->uniformSlotCount = slots;
  frame->uniformSlotFlags = flags;
  frame->indexBytesFlushed = 0;
  frame->vertexBytesFlushed = 0;
  return true;
}

void kv_FrameData_FreeRings(kvFrameData* frame) {
  std::free(frame->uniformRing.base);
  std::free(frame->vertexRing.base);
  std::free(frame->indexRing.base);
  std::free(frame->uniformSlotFlags);
  frame->uniformRing.base = frame->vertexRing.base = frame->indexRing.base = nullptr;
  frame->uniformSlotFlags = nullptr;
  frame->uniformSlotCount = 0;
}

// Builds the frame data: the frame's index buffer, a vertex buffer as large as the vertex ring,
// and a GL uniform buffer of the same size. If the rings cannot be allocated, this is only logged;
// their bases stay null, and every ring allocation then returns null.
void allocateFrameData(void) {
  kvRenderContext* context = kv_RenderContext_Get();
  auto* frame = new kvFrameData();
  context->frameData = frame;
  frame->frameIndexBuffer = kv_IndexBuffer_Allocate(kvFrameIndexCount, 0);
  frame->frameVertexBuffer = kv_VertexBuffer_Allocate(kvRingSize, &kNoLayout);

  kv_GL_SetDebugTag("create uniform buffer", "allocateFrameData", 200);
  glGenBuffers(1, &frame->uniformBuffer);
  glBindBuffer(GL_UNIFORM_BUFFER, frame->uniformBuffer);
  glBufferData(GL_UNIFORM_BUFFER, kvRingSize, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  kv_GL_CheckErrors();

  GLint alignment = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  kv_GL_CheckErrors();
  // This falls back to 256 if GL reports a value below 1.
  if (alignment < 1) alignment = 256;
  if (!kv_FrameData_InitRings(frame, static_cast<size_t>(alignment))) {
    kv_Log_Printf("Unable to allocate the frame rings");
  }
}

namespace {
// Transient data must be complete before the draw that uploads it: what is
// written later never reaches the GPU. Debug builds look for such late writes
// in the uploaded spans, which were filled with 0xBA after their upload.
void CheckLateWrites(const kvRing& ring, size_t flushed, const char* what) {
#ifndef NDEBUG
  if (!ring.base) return;
  // Only bytes that were both used and uploaded are checked, and the first mismatch ends the scan
  // with one log line.
  const size_t end = std::min(flushed, ring.used);
  for (size_t i = 0; i < end; ++i) {
    if (ring.base[i] != 0xBA) {
      kv_Log_Printf("[OpenGL] %s data written after its upload (ring offset %zu)", what, i);
      std::fprintf(stderr, "%s data written after its upload (ring offset %zu)\n", what, i);
      return;
    }
  }
#else
  (void)ring;
  (void)flushed;
  (void)what;
#endif
}
}  // namespace

void kv_FrameData_Reset(kvFrameData* frame) {
  if (!frame) return;
  // These checks must come before the rings are zeroed below, which would erase the 0xBA pattern.
  CheckLateWrites(frame->vertexRing, frame->vertexBytesFlushed, "Vertex");
  CheckLateWrites(frame->indexRing, frame->indexBytesFlushed, "Index");
  // Buffers queued during the frame by the Release and AllocateTransient calls are destroyed here.
  for (kvSurface* surface : frame->surfaceReleases) kv_Surface_Destroy(surface);
  for (kvIndexBuffer* buffer : frame->indexReleases) kv_IndexBuffer_Destroy(buffer);
  for (kvVertexBuffer* buffer : frame->vertexReleases) kv_VertexBuffer_Destroy(buffer);
  frame->surfaceReleases.clear();
  frame->indexReleases.clear();
  frame->vertexReleases.clear();
  // The rings start zeroed by calloc; re-zeroing the used part keeps every later ring allocation
  // zeroed as well.
  for (kvRing* ring : {&frame->uniformRing, &frame->vertexRing, &frame->indexRing}) {
    // Only what was used can hold bytes other than zero.
    if (ring->base) std::memset(ring->base, 0, std::min(ring->size, ring->used));
    ring->used = 0;
  }
  frame->indexBytesFlushed = 0;
  frame->vertexBytesFlushed = 0;
  // Clearing the flags makes each uniform slot upload again on its first bind next frame.
  if (frame->uniformSlotFlags) std::memset(frame->uniformSlotFlags, 0, frame->uniformSlotCount);
}

kvVertexBuffer* kv_VertexBuffer_Allocate(size_t size, const LayoutDescriptor* layout) {
  size = std::max<size_t>(size, 16);
  auto* buffer = static_cast<kvVertexBuffer*>(std::calloc(1, sizeof(kvVertexBuffer)));
  if (!buffer) return nullptr;
  buffer->data = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!buffer->data) {
    std::free(buffer);
    return nullptr;
  }
  buffer->size = size;
  buffer->attributes = new std::vector<kvVertexAttribute*>();
  buffer->needsUpload = 1;
  buffer->layout = layout;
  // For buffer objects, this flag decides at destroy time whether data is freed; transient buffers
  // keep it 0, so their ring bytes are left alone.
  buffer->ownsGLBuffer = 1;
  kv_GL_SetDebugTag("create vertex buffer", "kv_VertexBuffer_Allocate", 210);
  glGenBuffers(1, &buffer->glBuffer);
  kv_GL_CheckErrors();
  glBindBuffer(GL_ARRAY_BUFFER, buffer->glBuffer);
  kv_GL_CheckErrors();
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_DRAW);
  kv_GL_CheckErrors();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  kv_GL_CheckErrors();
  return buffer;
}

kvIndexBuffer* kv_IndexBuffer_Allocate(int indexCount, int second) {
  if (indexCount < 0) indexCount = 0;
  auto* buffer = static_cast<kvIndexBuffer*>(std::calloc(1, sizeof(kvIndexBuffer)));
  if (!buffer) return nullptr;
  // Capacity is in bytes, two per 16-bit index, with a floor of 16: 100 indices give 200 bytes,
  // and 3 give 16.
  buffer->capacity = std::max<size_t>(16, 2 * static_cast<size_t>(indexCount));
  buffer->data = static_cast<uint16_t*>(std::calloc(buffer->capacity, 1));
  if (!buffer->data) {
    std::free(buffer);
    return nullptr;
  }
  buffer->indexCount = indexCount;
  buffer->second = second;
  buffer->ownsGLBuffer = 1;
  buffer->needsUpload = 1;
  kv_GL_SetDebugTag("create index buffer", "kv_IndexBuffer_Allocate", 220);
  glGenBuffers(1, &buffer->glBuffer);
  kv_GL_CheckErrors();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->glBuffer);
  kv_GL_CheckErrors();
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer->capacity), nullptr,
               GL_DYNAMIC_DRAW);
  kv_GL_CheckErrors();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  kv_GL_CheckErrors();
  return buffer;
}

kvVertexBuffer* kv_VertexBuffer_AllocateTransient(kvRenderContext* context, size_t size,
                                                  const LayoutDescriptor* layout) {
  if (!context || !context->frameData) return nullptr;
  // No GL buffer is created, so glBuffer stays 0 from calloc and destroying it makes no GL delete
  // call.
  auto* buffer = static_cast<kvVertexBuffer*>(std::calloc(1, sizeof(kvVertexBuffer)));
  if (!buffer) return nullptr;
  buffer->size = size;
  buffer->ownsGLBuffer = 0;
  // Null when the ring is full: the draw setup then skips draws from it.
  buffer->data = static_cast<uint8_t*>(kv_Ring_Alloc(&context->frameData->vertexRing, size));
  buffer->attributes = new std::vector<kvVertexAttribute*>();
  buffer->layout = layout;
  buffer->needsUpload = 1;
  // It is destroyed at the next reset, the same point at which its ring bytes are reclaimed.
  context->frameData->vertexReleases.push_back(buffer);
  return buffer;
}

kvIndexBuffer* kv_IndexBuffer_AllocateTransient(kvRenderContext* context, int indexCount,
                                                int second) {
  if (!context || !context->frameData) return nullptr;
  if (indexCount < 0) indexCount = 0;
  auto* buffer = static_cast<kvIndexBuffer*>(std::calloc(1, sizeof(kvIndexBuffer)));
  if (!buffer) return nullptr;
  buffer->indexCount = indexCount;
  buffer->second = second;
  buffer->ownsGLBuffer = 0;
  // This takes two bytes per index; data is null when the index ring is full.
  buffer->data = static_cast<uint16_t*>(
      kv_Ring_Alloc(&context->frameData->indexRing, 2 * static_cast<size_t>(indexCount)));
  buffer->needsUpload = 1;
  context->frameData->indexReleases.push_back(buffer);
  return buffer;
}

void* kv_Buffer_Lock(kvVertexBuffer* buffer) {
  if (!buffer) return nullptr;
  // Locking maps nothing: it counts nesting and hands out the CPU copy directly.
  buffer->lockCount += 1;
  return buffer->data;
}

void kv_Buffer_Unlock(kvVertexBuffer* buffer) {
  if (!buffer) return;
  if (buffer->lockCount > 0) buffer->lockCount -= 1;
  // Each unlock marks the whole buffer for upload at the next flush, even when locks are still
  // open.
  buffer->needsUpload = 1;
}

uint16_t* kv_IndexBuffer_Lock(kvIndexBuffer* buffer) {
  if (!buffer) return nullptr;
  buffer->lockCount += 1;
  return buffer->data;
}

void kv_IndexBuffer_Unlock(kvIndexBuffer* buffer) {
  if (!buffer) return;
  if (buffer->lockCount > 0) buffer->lockCount -= 1;
  buffer->needsUpload = 1;
}

void kv_Buffer_Release(kvVertexBuffer* buffer) {
  if (!buffer) return;
  // When frame data exists, destruction waits for the frame reset; without it, the buffer is
  // destroyed at once.
  kvFrameData* frame = kv_RenderContext_Get()->frameData;
  if (frame) {
    frame->vertexReleases.push_back(buffer);
  } else {
    kv_VertexBuffer_Destroy(buffer);
  }
}

void kv_IndexBuffer_Release(kvIndexBuffer* buffer) {
  if (!buffer) return;
  kvFrameData* frame = kv_RenderContext_Get()->frameData;
  if (frame) {
    frame->indexReleases.push_back(buffer);
  } else {
    kv_IndexBuffer_Destroy(buffer);
  }
}

void kv_IndexBuffer_Destroy(kvIndexBuffer* buffer) {
  if (!buffer) return;
  if (buffer->glBuffer) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer->glBuffer);
  }
  if (buffer->ownsGLBuffer) std::free(buffer->data);
  buffer->indexCount = 0;
  buffer->data = nullptr;
  buffer->lockCount = 9999;
  std::free(buffer);
}

void kv_VertexBuffer_Destroy(kvVertexBuffer* buffer) {
  if (!buffer) return;
  kvRenderContext* context = kv_RenderContext_Get();
  // This clears the context's current vertex buffer so that it does not point at freed memory.
  if (context->vertexBuffer == buffer) context->vertexBuffer = nullptr;
  if (buffer->glBuffer) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer->glBuffer);
    kv_RenderContext_NoteBufferDeleted();
  }
  if (buffer->ownsGLBuffer) std::free(buffer->data);
  if (buffer->attributes) {
    // The attributes were calloc'ed by kv_VertexBuffer_AddAttribute, so free matches them.
    for (kvVertexAttribute* attribute : *buffer->attributes) std::free(attribute);
    delete buffer->attributes;
  }
  std::free(buffer);
}

kvVertexAttribute* kv_VertexBuffer_AddAttribute(kvVertexBuffer* buffer, int typeCode, int offset,
                                                int stride, int vertexCount, const char* memberName,
                                                const char* memberTypeName, int memberOffset,
                                                int memberSize) {
  if (!buffer || !buffer->attributes) return nullptr;
  auto* attribute = static_cast<kvVertexAttribute*>(std::calloc(1, sizeof(kvVertexAttribute)));
  if (!attribute) return nullptr;
  buffer->attributes->push_back(attribute);
  attribute->buffer = buffer;
  attribute->typeCode = typeCode;
  // The attribute points into the buffer's bytes at offset, which is not checked against the size;
  // it is null when the buffer got no ring space.
  attribute->data = buffer->data ? buffer->data + offset : nullptr;
  attribute->stride = stride;
  attribute->vertexCount = vertexCount;
  attribute->described = 1;
  attribute->memberName = memberName;
  attribute->memberTypeName = memberTypeName;
  attribute->memberOffset = memberOffset;
  attribute->memberSize = memberSize;
  return attribute;
}

size_t kv_VertexBuffer_GetSize(const kvVertexBuffer* buffer) {
  return buffer ? buffer->size : 0;
}

void kv_RenderContext_AllocConstants(kvConstantBlock* block, kvRenderContext* context, size_t size,
                                     const LayoutDescriptor* layout) {
  if (!block) return;
  block->size = size;
  block->layout = layout;
  block->data = nullptr;
  // Without frame data, or when the uniform ring is full, data stays null, and binding then
  // unbinds the point.
  if (!context || !context->frameData) return;
  kvFrameData* frame = context->frameData;
  block->data = kv_Ring_Alloc(&frame->uniformRing, size);
  if (block->data && size > 0) {
    const size_t slot = static_cast<size_t>(OffsetInRing(frame->uniformRing, block->data)) /
                        frame->uniformRing.alignment;
    // Clearing the slot's flag makes the first bind of this block upload its bytes.
    if (slot < frame->uniformSlotCount) frame->uniformSlotFlags[slot] = 0;
  }
}

void flushBufferToGpu(kvVertexBuffer* buffer) {
  kv_GL_SetDebugTag("glBindBuffer", "flushBufferToGpu", 230);
  // The buffer is bound even when nothing needs uploading, so it is left bound either way.
  glBindBuffer(GL_ARRAY_BUFFER, buffer->glBuffer);
  kv_GL_CheckErrors();
  if (buffer->needsUpload && buffer->data) {
    // The whole size is uploaded, not only the bytes written.
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(buffer->size), buffer->data);
    kv_GL_CheckErrors();
    buffer->needsUpload = 0;
  }
}

void flushBufferToGpu(kvIndexBuffer* buffer) {
  kv_GL_SetDebugTag("glBindBuffer", "flushBufferToGpu", 231);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->glBuffer);
  kv_GL_CheckErrors();
  if (buffer->needsUpload && buffer->data) {
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(buffer->capacity),
                    buffer->data);
    kv_GL_CheckErrors();
    buffer->needsUpload = 0;
  }
}

void flushBufferToGpu(kvRing* ring, uint32_t target, uint32_t glBuffer, size_t* flushed) {
  kv_GL_SetDebugTag("glBindBuffer", "flushBufferToGpu", 232);
  glBindBuffer(target, glBuffer);
  kv_GL_CheckErrors();
  // Only [flushed, used) is sent, at the same offset in the GL buffer, so several flushes in one
  // frame send each byte once: with flushed 256 and used 640, 384 bytes go at offset 256.
  if (*flushed < ring->used) {
    kv_GL_SetDebugTag("glBufferSubData", "flushBufferToGpu", 233);
    glBufferSubData(target, static_cast<GLintptr>(*flushed),
                    static_cast<GLsizeiptr>(ring->used - *flushed), ring->base + *flushed);
    kv_GL_CheckErrors();
    // Uploaded bytes are spoiled on purpose: writes after the upload are lost,
    // and the pattern makes such late writes easy to spot.
    std::memset(ring->base + *flushed, 0xBA, ring->used - *flushed);
    *flushed = ring->used;
  }
}

namespace {
// What each uniform binding point holds in GL, as this module bound it, so
// that a draw binding the same range again makes no GL call. Forgotten at
// every frame begin.
struct BlockBinding {
  bool known;
  uint32_t buffer;
  ptrdiff_t offset;
  size_t size;
};
constexpr uint32_t kMirroredBindingPoints = 16;
BlockBinding g_blockBindings[kMirroredBindingPoints] = {};

bool SameBinding(uint32_t point, uint32_t buffer, ptrdiff_t offset, size_t size) {
  // Points at 16 and above are never mirrored, so they are rebound on every call.
  if (point >= kMirroredBindingPoints) return false;
  const BlockBinding& b = g_blockBindings[point];
  return b.known && b.buffer == buffer && b.offset == offset && b.size == size;
}

void NoteBinding(uint32_t point, uint32_t buffer, ptrdiff_t offset, size_t size) {
  if (point < kMirroredBindingPoints) g_blockBindings[point] = {true, buffer, offset, size};
}
}  // namespace

void kv_Buffer_ForgetBlockBindings(void) {
  for (BlockBinding& b : g_blockBindings) b.known = false;
}

void kv_Buffer_BindConstantBlock(uint32_t program, uint32_t index, kvFrameData* frame,
                                 const kvConstantBlock* block, uint32_t bindingPoint,
                                 bool connect) {
  // Any missing piece (no block index in the program, no frame, or an empty or unallocated block)
  // unbinds the point instead.
  if (index != GL_INVALID_INDEX && frame && block && block->size && block->data) {
    const ptrdiff_t offset = OffsetInRing(frame->uniformRing, block->data);
    // The slot is offset divided by alignment: offset 512 at alignment 256 is slot 2.
    const size_t slot = static_cast<size_t>(offset) / frame->uniformRing.alignment;
    // The flag limits a block's upload to once per frame, however many draws bind it.
    if (slot < frame->uniformSlotCount && !frame->uniformSlotFlags[slot]) {
      frame->uniformSlotFlags[slot] = 1;
      glBindBuffer(GL_UNIFORM_BUFFER, frame->uniformBuffer);
      glBufferSubData(GL_UNIFORM_BUFFER, offset, static_cast<GLsizeiptr>(block->size), block->data);
      glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    if (!SameBinding(bindingPoint, frame->uniformBuffer, offset, block->size)) {
      kv_GL_SetDebugTag("glBindBufferRange", "bindUniformBlock", 241);
      glBindBufferRange(GL_UNIFORM_BUFFER, bindingPoint, frame->uniformBuffer, offset,
                        static_cast<GLsizeiptr>(block->size));
      kv_GL_CheckErrors();
      NoteBinding(bindingPoint, frame->uniformBuffer, offset, block->size);
    }
    // When connect is false, the program's block index is not tied to the point here.
    if (connect) {
      kv_GL_SetDebugTag("glUniformBlockBinding", "bindUniformBlock", 242);
      glUniformBlockBinding(program, index, bindingPoint);
      kv_GL_CheckErrors();
    }
  } else if (!SameBinding(bindingPoint, 0, 0, 0)) {
    kv_GL_SetDebugTag("glBindBufferBase", "bindUniformBlock", 243);
    glBindBufferBase(GL_UNIFORM_BUFFER, bindingPoint, 0);
    kv_GL_CheckErrors();
    NoteBinding(bindingPoint, 0, 0, 0);
  }
}

void bindUniformBlock(uint32_t program, const char* blockName, kvFrameData* frame,
                      const kvConstantBlock* block, uint32_t bindingPoint) {
  kv_GL_SetDebugTag("glGetUniformBlockIndex", "bindUniformBlock", 240);
  // If the program has no block of that name, this gives GL_INVALID_INDEX, and the point is
  // unbound.
  const GLuint index = glGetUniformBlockIndex(program, blockName);
  kv_GL_CheckErrors();
  kv_Buffer_BindConstantBlock(program, index, frame, block, bindingPoint, true);
}
