// The drawing half of the render context: setters, clears, target setup, the
// draw setup and the draw calls.
#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx/kv_Layout.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

// Cached buffer of generated list indices 0, 1, 2 and so on; null until the first non-indexed list
// draw, then replaced only by a larger one.
kvIndexBuffer* g_listIndices = nullptr;
// Cached buffer of generated quad indices; it grows like the list buffer, but the two are never
// shared because their index patterns differ.
kvIndexBuffer* g_quadIndices = nullptr;

// Skipped draws are reported once per frame.
uint32_t g_lastReportFrame = UINT32_MAX;
// Returns true only for the first call in each frame serial, so one skipped-draw message is logged
// per frame. The caller is shared between kv_RenderContext_DrawSetup and
// kv_RenderContext_DrawPrimitives, so the two compete for that one message.
bool ReportOncePerFrame(kvRenderContext*) {
  const uint32_t frame = kv_RenderContext_FrameSerial();
  if (frame == g_lastReportFrame) return false;
  g_lastReportFrame = frame;
  return true;
}

// Set once an incomplete framebuffer has been logged and cleared at the next complete one, so a
// run of incomplete setups logs one line.
bool g_incompleteReported = false;

// Entry i names the sampler uniform that PrepareProgram points at texture unit i.
const char* const kTextureUniforms[kvMaxTextures] = {"ps_Texture0", "ps_Texture1", "ps_Texture2",
                                                     "ps_Texture3", "ps_Texture4", "ps_Texture5",
                                                     "ps_Texture6", "ps_Texture7"};

// Keeps a caller's count within 0..limit; with a limit of 8, an input of 10 gives 8 and an input
// of -1 gives 0.
int ClampCount(int count, int limit) {
  return count < 0 ? 0 : (count > limit ? limit : count);
}

// What GL holds of the draw state, as the context last set it, so that a draw
// repeating a program, texture, sampler, blend or vertex layout of the one
// before it makes no GL call for it (each such call costs the driver a state
// check, and some a revalidation at the next draw). Everything is forgotten
// at frame begin; code that changes such GL state itself tells the context
// (texture binds and deletions of kv_Surface, buffer deletions).
constexpr uint32_t kUnknown = UINT32_MAX;
// Sampler parameters as GL integers, held per unit so an unchanged sampler state is not set again.
struct SamplerParams {
  GLint wrap, mag, min;
};
// A kUnknown or -1 entry means the context cannot tell what GL holds and must make the call. A 0
// texture entry means the unit is known to hold no texture.
struct GLMirror {
  uint32_t program = kUnknown;
  int activeUnit = -1;
  // Texture name bound on each unit, kUnknown when not known.
  uint32_t unitTexture[kvMaxTextures];
  // Whether the context's sampler for unit i has been bound to unit i since the units were last
  // forgotten.
  bool samplerBound[kvMaxTextures];
  // Whether samplerParams[i] matches what was last set on the context's sampler for unit i.
  bool samplerKnown[kvMaxTextures];
  SamplerParams samplerParams[kvMaxTextures];
  bool blendKnown = false;
  // Blend state as last applied by kv_RenderContext_SetAlphaBlendEnabled; only meaningful while
  // blendKnown is set.
  int blendEnabled = 0;
  int blendMode = 0;
  // The vertex attributes: set for this program and layout from this GL
  // buffer at this base offset.
  bool attributesKnown = false;
  const kvShader* attributeProgram = nullptr;
  const LayoutDescriptor* attributeLayout = nullptr;
  uint32_t attributeBuffer = 0;
  ptrdiff_t attributeBase = 0;
};
// The single mirror shared by every context call in this file; it tracks the GL context, not any
// one kvRenderContext.
GLMirror g_gl;

// Forgets the active unit and each unit's texture and sampler binding, but not the sampler
// parameters, which live on the sampler objects themselves.
void ForgetTextureUnits() {
  g_gl.activeUnit = -1;
  for (int i = 0; i < kvMaxTextures; ++i) {
    g_gl.unitTexture[i] = kUnknown;
    g_gl.samplerBound[i] = false;
  }
}

// Calls glActiveTexture only when the unit differs from the mirrored one; after a forget (-1) the
// first call always goes to GL.
void ActivateUnit(int unit) {
  if (g_gl.activeUnit == unit) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  g_gl.activeUnit = unit;
}

}  // namespace

// Resets every part of the mirror, and the buffer module's block bindings with it, so the next
// draw reissues each piece of state it needs.
void kv_RenderContext_ForgetGLState(void) {
  g_gl.program = kUnknown;
  ForgetTextureUnits();
  for (bool& known : g_gl.samplerKnown) known = false;
  g_gl.blendKnown = false;
  g_gl.attributesKnown = false;
  kv_Buffer_ForgetBlockBindings();
}

// With the active unit unknown, the texture bind could have landed on any unit, so every unit is
// forgotten; otherwise only the active unit's entry is.
void kv_RenderContext_NoteTextureBound(void) {
  // The next draw binds its textures again, the same ones too.
  kv_RenderContext_Get()->texturesDirty = 1;
  if (g_gl.activeUnit < 0) {
    ForgetTextureUnits();
  } else {
    g_gl.unitTexture[g_gl.activeUnit] = kUnknown;
  }
}

// Matching by name only; units holding other textures keep their mirrored entries.
void kv_RenderContext_NoteTextureDeleted(uint32_t texture) {
  // GL unbinds a deleted texture from every unit, and may hand its name out again.
  for (uint32_t& bound : g_gl.unitTexture) {
    if (bound == texture) bound = kUnknown;
  }
}

void kv_RenderContext_NoteBufferDeleted(void) {
  // Attributes that read from a deleted buffer read from none; its name may come back.
  g_gl.attributesKnown = false;
}

// The attribute mirror is keyed on the program too, so it is dropped along with the program.
void kv_RenderContext_NoteProgramChanged(void) {
  g_gl.program = kUnknown;
  g_gl.attributesKnown = false;
}

// Tables ------------------------------------------------------------------------

uint32_t kv_DepthCompareFunction(int code) {
  // Codes 0 to 5 map in order; for example, code 2 gives GL_LEQUAL. Any other code gives GL_NEVER,
  // so nothing passes the depth test.
  static constexpr uint32_t kFunctions[] = {GL_ALWAYS, GL_LESS,   GL_LEQUAL,
                                            GL_EQUAL,  GL_GEQUAL, GL_GREATER};
  return code >= 0 && code <= 5 ? kFunctions[code] : GL_NEVER;
}

// Fields run colour equation, alpha equation, then source and destination factors for colour, then
// for alpha.
kvBlendParams kv_BlendModeParams(int mode) {
  switch (mode) {
    // Additive: both colour and alpha are summed with factors of one.
    case 1:
      return {GL_FUNC_ADD, GL_FUNC_ADD, GL_ONE, GL_ONE, GL_ONE, GL_ONE};
    // Per-channel minimum of the colours; GL ignores the factors for GL_MIN, while alpha takes the
    // source's (ONE, ZERO).
    case 2:
      return {GL_MIN, GL_FUNC_ADD, GL_ONE, GL_ONE, GL_ONE, GL_ZERO};
    // Per-channel maximum; alpha handled as in mode 2.
    case 3:
      return {GL_MAX, GL_FUNC_ADD, GL_ONE, GL_ONE, GL_ONE, GL_ZERO};
    // Any other mode: the source colour added over the destination scaled by one minus source
    // alpha, with alpha taken from the source alone.
    default:
      return {GL_FUNC_ADD, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO};
  }
}

// Without mipmaps, a mip filter would sample levels that do not exist, so the mip choice is
// dropped first.
uint32_t kv_SamplerMinFilter(int filter, int mipFilter, bool mipmapped) {
  if (!mipmapped) mipFilter = 0;
  if (filter < 0 || filter > 3) return GL_NEAREST;
  // Filters 1 and 3 are linear, 0 and 2 nearest. For example, filter 3 with mip filter 2 gives
  // GL_LINEAR_MIPMAP_LINEAR when mipmapped and GL_LINEAR when not.
  const bool linear = filter == 1 || filter == 3;
  switch (mipFilter) {
    case 0:
      return linear ? GL_LINEAR : GL_NEAREST;
    case 1:
      return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    case 2:
      return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    default:
      return GL_NEAREST;
  }
}

uint32_t kv_SamplerMagFilter(int filter) {
  // Any filter other than 0 magnifies linearly, including values the min filter treats as out of
  // range.
  return filter == 0 ? GL_NEAREST : GL_LINEAR;
}

uint32_t kv_SamplerWrap(int wrap) {
  // 0 repeats, 1 mirrors, and every other value clamps to the edge.
  return wrap == 0 ? GL_REPEAT : (wrap == 1 ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE);
}

// Kind 19 is the quad kind, as in kv_PlanDrawWithoutIndices; any other kind gets the identity
// sequence.
void kv_GenerateIndices(int kind, uint16_t* out, int n) {
  if (kind == 19) {
    // Whole groups of six: each quad's four vertices make 0-1-2 and 1-2-3.
    int i = 0;
    for (int k = 0; i + 6 <= n; ++k, i += 6) {
      // Quad k's first vertex: quad 2 uses vertices 8 to 11, giving 8,9,10 and 9,10,11.
      const int v = 4 * k;
      const uint16_t group[6] = {uint16_t(v),     uint16_t(v + 1), uint16_t(v + 2),
                                 uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)};
      std::memcpy(out + i, group, sizeof group);
    }
    // A tail shorter than six cannot form a quad and is zero-filled. For n = 14 that is two groups
    // and then two zeros.
    for (; i < n; ++i) out[i] = 0;
  } else {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(i);
  }
}

// The plan's fields are base vertex, index start, index count and whether quad indices are used.
kvIndexPlan kv_PlanDrawWithoutIndices(int kind, int first, int count) {
  // The generated indices count from 0; the first vertex is the base vertex.
  if (kind == 19) return {first, 0, count / 4 * 6, true};  // whole quads only
  return {first, 0, count, false};
}

// Rounds up to a multiple of 1024 so growing draws reallocate rarely; 1500 gives 2048 and 0 gives
// 1024.
int kv_GeneratedIndexCapacity(int needed) {
  if (needed < 1) needed = 1;
  return (needed + 1023) / 1024 * 1024;
}

kvIndexBuffer* kv_RenderContext_GeneratedIndexBuffer(bool quads) {
  return quads ? g_quadIndices : g_listIndices;
}

// Setters -----------------------------------------------------------------------

void kv_RenderContext_SetProgram(kvRenderContext* context, kvShader* program) {
  // Setting the same program again dirties nothing.
  if (context->program == program) return;
  context->program = program;
  // A new program needs its textures and samplers bound again, since its uniforms and units may
  // differ.
  context->programDirty = 1;
  context->texturesDirty = 1;
  context->samplersDirty = 1;
}

void kv_RenderContext_SetConstants(kvRenderContext* context, const kvConstantBlock* block,
                                   int stage) {
  // A null block is stored as an empty one, which kv_ConstantBlock_IsUsable then judges at the
  // draw.
  const kvConstantBlock value = block ? *block : kvConstantBlock{0, nullptr, nullptr};
  // Stage 1 is the vertex stage and stage 0 the pixel stage; any other stage stores nothing but
  // still marks the program dirty.
  if (stage == 1) context->vertexConstants = value;
  if (stage == 0) context->pixelConstants = value;
  context->programDirty = 1;
}

void kv_RenderContext_SetVertexBuffer(kvRenderContext* context, kvVertexBuffer* buffer) {
  // Not dirty-tracked: kv_RenderContext_DrawSetup compares the buffer, layout and offset against
  // the attribute mirror at every draw.
  context->vertexBuffer = buffer;
}

void kv_RenderContext_SetTextures(kvRenderContext* context, int count, kvSurface* const* surfaces) {
  // A null array clears all slots, the same as a count of 0.
  count = surfaces ? ClampCount(count, kvMaxTextures) : 0;
  bool changed = context->textureCount != static_cast<uint32_t>(count);
  for (int i = 0; i < kvMaxTextures; ++i) {
    // Slots at or past the count are set to null, so a shorter list drops the textures that came
    // after it.
    kvSurface* surface = i < count ? surfaces[i] : nullptr;
    // Every surface passed in is flagged as bound, even when its slot is unchanged.
    if (surface) surface->bound = 1;
    if (context->textures[i] != surface) {
      context->textures[i] = surface;
      changed = true;
    }
  }
  context->textureCount = static_cast<uint32_t>(count);
  if (changed) {
    context->texturesDirty = 1;
    context->samplersDirty = 1;
  }
}

void kv_RenderContext_SetSamplers(kvRenderContext* context, int count,
                                  const kvSamplerState* states) {
  // Only the first count states are compared and copied; the states in later slots stay as they
  // were, and a count of 0 changes nothing.
  count = states ? ClampCount(count, kvMaxTextures) : 0;
  if (count == 0) return;
  if (std::memcmp(context->samplerStates, states, sizeof(kvSamplerState) * count) != 0) {
    context->samplersDirty = 1;
  }
  std::memcpy(context->samplerStates, states, sizeof(kvSamplerState) * count);
}

void kv_RenderContext_SetDepthState(kvRenderContext* context, int code, int write) {
  // Stored only; kv_RenderContext_DrawSetup applies depth state when depthDirty is set.
  context->depthCompare = kv_DepthCompareFunction(code);
  context->depthWrite = write ? 1 : 0;
  context->depthDirty = 1;
}

int kv_RenderContext_SetRenderTarget(kvRenderContext* context, int index, kvRenderTarget* target) {
  // An out-of-range index is ignored, still returning 0, and does not reach the trace.
  if (index < 0 || index >= kvMaxColourTargets) return 0;
  if (const kvRenderContextTrace* trace = kv_RenderContext_GetTrace();
      trace && trace->renderTarget) {
    trace->renderTarget(index, target);
  }
  if (index == 0) {
    // Returns before colourTargets is checked, so resetting the main target changes nothing else.
    if (target == context->mainTarget) return 0;
    context->mainTarget = target;
    // A new main target drops any requested scissor.
    context->scissorRequested = 0;
  }
  if (context->colourTargets[index] != target) {
    context->colourTargets[index] = target;
    context->targetsDirty = 1;
  }
  return 0;
}

void kv_RenderContext_SetDepthTarget(kvRenderContext* context, kvRenderTarget* target) {
  if (const kvRenderContextTrace* trace = kv_RenderContext_GetTrace();
      trace && trace->depthTarget) {
    trace->depthTarget(target);
  }
  // The trace hook sees every call, including calls that change nothing.
  if (context->depthTarget == target) return;
  context->depthTarget = target;
  context->targetsDirty = 1;
}

void kv_RenderContext_GetRenderTargets(kvRenderContext* context, kvRenderTarget** main,
                                       kvRenderTarget** depth) {
  // Either out pointer may be null to skip that target.
  if (main) *main = context->mainTarget;
  if (depth) *depth = context->depthTarget;
}

// The scissor is only noted: no scissor test is ever enabled.
void kv_RenderContext_SetScissor(kvRenderContext* context, int, int, int, int) {
  context->scissorRequested = 1;
}
void kv_RenderContext_ClearScissor(kvRenderContext* context) {
  context->scissorRequested = 0;
}

void kv_RenderContext_SetClipRect(kvRenderContext* context, int x, int y, int width, int height) {
  // Negative sizes are clamped to 0, which clips everything.
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int rect[4] = {x, y, width, height};
  // Only skipped when the test is already on with the same rectangle, so the first call always
  // reaches GL.
  if (context->clipEnabled && std::memcmp(context->clipRect, rect, sizeof rect) == 0) return;
  kv_GL_SetDebugTag("set clip rectangle", "kv_RenderContext_SetClipRect", 502);
  if (!context->clipEnabled) glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, width, height);
  kv_GL_CheckErrors();
  context->clipEnabled = 1;
  std::memcpy(context->clipRect, rect, sizeof rect);
}

void kv_RenderContext_ClearClipRect(kvRenderContext* context) {
  // The stored rectangle is kept, but the next kv_RenderContext_SetClipRect reapplies it anyway
  // because clipEnabled is off.
  if (!context->clipEnabled) return;
  glDisable(GL_SCISSOR_TEST);
  context->clipEnabled = 0;
}

void kv_RenderContext_SetAlphaBlendEnabled(kvRenderContext*, int enabled, int mode) {
  // The modes differ only when blending is on.
  if (g_gl.blendKnown && g_gl.blendEnabled == (enabled ? 1 : 0) &&
      (!enabled || g_gl.blendMode == mode)) {
    return;
  }
  g_gl.blendKnown = true;
  g_gl.blendEnabled = enabled ? 1 : 0;
  g_gl.blendMode = mode;
  kv_GL_SetDebugTag("set blend settings", "kv_RenderContext_SetAlphaBlendEnabled", 500);
  if (enabled) {
    const kvBlendParams p = kv_BlendModeParams(mode);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(p.colourEquation, p.alphaEquation);
    glBlendFuncSeparate(p.srcColour, p.dstColour, p.srcAlpha, p.dstAlpha);
  } else {
    glDisable(GL_BLEND);
    // The function is reset to plain replacement as well as the blend being disabled.
    glBlendFunc(GL_ONE, GL_ZERO);
  }
  kv_GL_CheckErrors();
}

// Not mirrored, so every call reaches GL. A cull of 1 culls back faces, and any other nonzero
// value culls front faces.
void kv_RenderContext_SetSolidFillModeEnabled(kvRenderContext*, int solid, int cull) {
  kv_GL_SetDebugTag("set cull mode", "kv_RenderContext_SetSolidFillModeEnabled", 501);
  glPolygonMode(GL_FRONT_AND_BACK, solid ? GL_FILL : GL_LINE);
  if (cull == 0) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(cull == 1 ? GL_BACK : GL_FRONT);
  }
  kv_GL_CheckErrors();
}

void kv_RenderContext_SetCullMode(kvRenderContext* context, int cull) {
  // Fill mode is forced to solid when only culling is set.
  kv_RenderContext_SetSolidFillModeEnabled(context, 1, cull);
}

void kv_RenderContext_SetColorMask(kvRenderContext*, int red, int green, int blue, int alpha) {
  glColorMask(red ? GL_TRUE : GL_FALSE, green ? GL_TRUE : GL_FALSE, blue ? GL_TRUE : GL_FALSE,
              alpha ? GL_TRUE : GL_FALSE);
}

void kv_RenderContext_ResetColorMask(kvRenderContext*) {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Accepts its flag and does nothing.
void kv_RenderContext_SetFlagStub(kvRenderContext*, int) {}

// Operations ----------------------------------------------------------------------

void kv_RenderContext_RenderTargetSetup(kvRenderContext* context) {
  // Clears the flag first and always rebinds and reattaches every slot, whether or not it changed.
  context->targetsDirty = 0;
  kv_GL_SetDebugTag("glBindFramebuffer", "kv_RenderContext_RenderTargetSetup", 510);
  glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
  kv_GL_CheckErrors();
  GLenum drawBuffers[kvMaxColourTargets];
  int drawCount = 0;
  for (int i = 0; i < kvMaxColourTargets; ++i) {
    kv_GL_SetDebugTag("glFramebufferTexture2D", "kv_RenderContext_RenderTargetSetup", 511);
    const kvRenderTarget* target = context->colourTargets[i];
    const GLuint texture = target && target->surface ? target->surface->texture : 0;
    // A slot without a target or surface is given texture 0, which detaches whatever that slot
    // held before.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, texture, 0);
    kv_GL_CheckErrors();
    // Draw buffers are packed: with targets in slots 0 and 2, draw buffers 0 and 1 map to
    // attachments 0 and 2. ClearColourTargets relies on this order.
    if (texture) drawBuffers[drawCount++] = GL_COLOR_ATTACHMENT0 + i;
  }
  kv_GL_SetDebugTag("glFramebufferRenderbuffer", "kv_RenderContext_RenderTargetSetup", 512);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            context->depthTarget ? context->depthTarget->renderbuffer : 0);
  kv_GL_CheckErrors();
  if (drawCount > 0) {
    glDrawBuffers(drawCount, drawBuffers);
  } else {
    const GLenum none = GL_NONE;
    // With no colour attachment, drawing to none is set explicitly, so the framebuffer can still
    // take depth-only output.
    glDrawBuffers(1, &none);
  }
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    if (!g_incompleteReported) {
      kv_Log_Printf("[OpenGL] Framebuffer incomplete: 0x%04x", status);
      g_incompleteReported = true;
    }
  } else {
    g_incompleteReported = false;
  }
  kv_GL_SetDebugTag("glViewport", "kv_RenderContext_RenderTargetSetup", 513);
  // The viewport follows the main target's size; without one, the previous viewport stays.
  if (context->mainTarget) {
    glViewport(0, 0, context->mainTarget->width, context->mainTarget->height);
  }
  kv_GL_CheckErrors();
}

namespace {

// Clears every bound colour target to the colour (inside the scissor
// rectangle when one is in force).
void ClearColourTargets(kvRenderContext* context, float red, float green, float blue, float alpha) {
  const GLfloat colour[4] = {red, green, blue, alpha};
  // glClearBufferfv's index is the draw buffer's, which counts filled slots only.
  GLint drawBuffer = 0;
  for (int i = 0; i < kvMaxColourTargets; ++i) {
    const kvRenderTarget* target = context->colourTargets[i];
    if (!target || !target->surface) continue;
    // The counter advances only for filled slots, matching the packing in
    // kv_RenderContext_RenderTargetSetup.
    glClearBufferfv(GL_COLOR, drawBuffer++, colour);
    kv_GL_CheckErrors();
  }
}

// The bound depth target, when depth writes are on.
void ClearDepthTarget(kvRenderContext* context, float depth) {
  // Skipped when depth writes are off, so the depth buffer keeps its contents.
  if (!context->depthTarget || !context->depthWrite) return;
  kv_GL_SetDebugTag("clear depth target", "ClearDepthTarget", 521);
  glEnable(GL_DEPTH_TEST);
  kv_GL_CheckErrors();
  // These calls replace the draw's depth state in GL, which is why depthDirty is set below so the
  // next draw setup restores it.
  glDepthFunc(GL_ALWAYS);
  kv_GL_CheckErrors();
  glDepthMask(GL_TRUE);
  kv_GL_CheckErrors();
  glClearBufferfv(GL_DEPTH, 0, &depth);
  kv_GL_CheckErrors();
  context->depthDirty = 1;
}

}  // namespace

namespace {

// The colour targets and the depth target cleared: the whole targets, or
// within the clip rectangle in force.
void ClearTargets(kvRenderContext* context, const float colour[4], float depth, bool whole,
                  const char* tag, const char* function, int line) {
  if (const kvRenderContextTrace* trace = kv_RenderContext_GetTrace(); trace && trace->clear) {
    trace->clear(colour, depth);
  }
  // Targets are always set up again before clearing, whether dirty or not.
  kv_RenderContext_RenderTargetSetup(context);
  // Only a whole clear with the scissor on needs the test lifted and restored afterwards.
  const bool lifted = whole && context->clipEnabled;
  if (lifted) glDisable(GL_SCISSOR_TEST);
  kv_GL_SetDebugTag(tag, function, line);
  ClearColourTargets(context, colour[0], colour[1], colour[2], colour[3]);
  ClearDepthTarget(context, depth);
  if (lifted) glEnable(GL_SCISSOR_TEST);
}

}  // namespace

void kv_RenderContext_Clear(kvRenderContext* context, float red, float green, float blue,
                            float alpha, float depth) {
  // A clear covers the whole target, whatever clip rectangle is in force.
  const float colour[4] = {red, green, blue, alpha};
  ClearTargets(context, colour, depth, true, "clear color targets", "kv_RenderContext_Clear", 520);
}

void kv_RenderContext_ClearInClip(kvRenderContext* context, float red, float green, float blue,
                                  float alpha, float depth) {
  const float colour[4] = {red, green, blue, alpha};
  // Passes whole as false, so an enabled scissor limits both the colour clear and the depth clear.
  ClearTargets(context, colour, depth, false, "clear targets in the clip",
               "kv_RenderContext_ClearInClip", 523);
}

void kv_RenderContext_ClearColourInClip(kvRenderContext* context, float red, float green,
                                        float blue, float alpha) {
  // The trace gets 0.0 as depth, although no depth is cleared here.
  if (const kvRenderContextTrace* trace = kv_RenderContext_GetTrace(); trace && trace->clear) {
    const float colour[4] = {red, green, blue, alpha};
    trace->clear(colour, 0.0f);
  }
  kv_RenderContext_RenderTargetSetup(context);
  kv_GL_SetDebugTag("clear color targets in the clip", "kv_RenderContext_ClearColourInClip", 522);
  // Unlike ClearTargets, the depth target is left untouched.
  ClearColourTargets(context, red, green, blue, alpha);
}

void kv_RenderContext_CopyFromTarget(kvRenderContext* context, const kvRenderTarget* source,
                                     int sourceX, int sourceY, int width, int height, int x,
                                     int y) {
  if (!context || !source || !source->surface || !source->surface->texture || width <= 0 ||
      height <= 0) {
    return;
  }
  // Cut to both targets: where the one or the other ends, so does the copy.
  const int dx = x - sourceX, dy = y - sourceY;
  // Example: sourceX = -5, x = 10 and width 20 give dx = 15, x0 = max(-5, 0, -15) = 0 and x1 =
  // min(15, source width, target width - 15). The source's 0..15 lands on 15..30.
  int x0 = std::max({sourceX, 0, -dx}), y0 = std::max({sourceY, 0, -dy});
  int x1 = std::min(sourceX + width, source->width),
      y1 = std::min(sourceY + height, source->height);
  // The destination is colour slot 0; without one, nothing is copied.
  if (const kvRenderTarget* target = context->colourTargets[0]) {
    x1 = std::min(x1, target->width - dx);
    y1 = std::min(y1, target->height - dy);
  } else {
    return;
  }
  if (x1 <= x0 || y1 <= y0) return;
  // The draw framebuffer must hold the current targets before the blit writes to it.
  if (context->targetsDirty) kv_RenderContext_RenderTargetSetup(context);
  // The read framebuffer is made once and kept on the context for later copies and reads.
  if (!context->readFramebuffer) glGenFramebuffers(1, &context->readFramebuffer);
  kv_GL_SetDebugTag("copy from a target", "kv_RenderContext_CopyFromTarget", 523);
  // A blit of one size to the same, without the scissor test, is a plain
  // copy of the pixels to the driver.
  if (context->clipEnabled) glDisable(GL_SCISSOR_TEST);
  // The source texture is attached only for the blit and detached after, so the read framebuffer
  // never keeps it.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, context->readFramebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         source->surface->texture, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBlitFramebuffer(x0, y0, x1, y1, x0 + dx, y0 + dy, x1 + dx, y1 + dy, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // The read binding goes back to the context's framebuffer, which RenderTargetSetup binds to both
  // read and draw.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, context->framebuffer);
  if (context->clipEnabled) glEnable(GL_SCISSOR_TEST);
  kv_GL_CheckErrors();
}

bool kv_RenderContext_ReadTarget(kvRenderContext* context, const kvRenderTarget* source, int x,
                                 int y, int width, int height, void* out) {
  // The whole rectangle must lie inside the source; unlike the copy, nothing is clipped and the
  // read is refused instead.
  if (!context || !source || !source->surface || !source->surface->texture || !out || x < 0 ||
      y < 0 || width <= 0 || height <= 0 || x + width > source->width ||
      y + height > source->height) {
    return false;
  }
  const kvSurfaceFormatInfo info =
      kv_Surface_GetFormatInfo(source->surface->format, source->surface->singleChannel);
  // The format gives the pixel layout passed to glReadPixels; an unknown format reads nothing.
  if (!info.valid || info.bytesPerPixel <= 0) return false;
  if (context->targetsDirty) kv_RenderContext_RenderTargetSetup(context);
  if (!context->readFramebuffer) glGenFramebuffers(1, &context->readFramebuffer);
  kv_GL_SetDebugTag("read a target", "kv_RenderContext_ReadTarget", 524);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, context->readFramebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         source->surface->texture, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // An alignment of 1 packs rows tightly into out, so it needs width times height times
  // bytesPerPixel bytes. 4 is GL's default, restored after.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, info.dataFormat, info.dataType, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, context->framebuffer);
  // Errors are checked by hand here so the read can report failure through its return value.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    kv_Log_Printf("GL error: %s (Context: read a target | Function: kv_RenderContext_ReadTarget)",
                  kv_GL_ErrorString(error));
    kv_GL_CheckErrors();
    return false;
  }
  return true;
}

// Sets wrap and filters on the sampler object. The per-unit mirror is used only when the sampler
// is one of the context's own, found by matching it in context->samplers.
void applySamplerState(const kvSurface* surface, uint32_t sampler, const kvSamplerState* state) {
  const SamplerParams params = {
      static_cast<GLint>(kv_SamplerWrap(state->wrap)),
      static_cast<GLint>(kv_SamplerMagFilter(state->filter)),
      static_cast<GLint>(
          kv_SamplerMinFilter(state->filter, state->mipFilter, surface && surface->mipmapped))};
  // The context's own samplers keep what was last set on them.
  const kvRenderContext* context = kv_RenderContext_Get();
  int unit = -1;
  for (int i = 0; i < kvMaxTextures && unit < 0; ++i) {
    // Sampler 0 and unknown samplers match no unit, so they are set every time and never cached.
    if (context->samplers[i] == sampler && sampler != 0) unit = i;
  }
  if (unit >= 0 && g_gl.samplerKnown[unit]) {
    const SamplerParams& held = g_gl.samplerParams[unit];
    if (held.wrap == params.wrap && held.mag == params.mag && held.min == params.min) return;
  }
  kv_GL_SetDebugTag("set sampler state", "applySamplerState", 530);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, params.wrap);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, params.wrap);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, params.mag);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, params.min);
  kv_GL_CheckErrors();
  if (unit >= 0) {
    g_gl.samplerKnown[unit] = true;
    g_gl.samplerParams[unit] = params;
  }
}

void bindTextures(kvRenderContext* context) {
  kv_GL_SetDebugTag("bind textures", "bindTextures", 540);
  // Both flags are read once, and both are cleared at the end, whichever branch ran.
  const bool texturesDirty = context->texturesDirty != 0;
  const bool samplersDirty = context->samplersDirty != 0;
  kv_GL_SetDebugTag("bind samplers", "bindTextures", 541);
  const int count = ClampCount(static_cast<int>(context->textureCount), kvMaxTextures);
  for (int i = 0; i < kvMaxTextures; ++i) {
    kvSurface* surface = i < count ? context->textures[i] : nullptr;
    if (texturesDirty) {
      if (surface) {
        // A surface with pending pixels and no owner is uploaded on its unit, and the mirror takes
        // its texture as that unit's binding.
        if (surface->needsUpload && !surface->owner && surface->pixels) {
          ActivateUnit(i);
          kv_Surface_Upload(surface, surface->pixels);
          g_gl.unitTexture[i] = surface->texture;
        } else if (g_gl.unitTexture[i] != surface->texture) {
          ActivateUnit(i);
          glBindTexture(GL_TEXTURE_2D, surface->texture);
          g_gl.unitTexture[i] = surface->texture;
        }
        // The pending upload flag is cleared even when no upload ran, such as for a surface with
        // an owner or without pixels.
        surface->needsUpload = 0;
      } else if (g_gl.unitTexture[i] != 0) {
        ActivateUnit(i);
        glBindTexture(GL_TEXTURE_2D, 0);
        g_gl.unitTexture[i] = 0;
      }
    }
    // Samplers are set and bound only for units with a surface, and sampler i always goes to unit
    // i.
    if (surface) {
      if (samplersDirty) {
        applySamplerState(surface, context->samplers[i], &context->samplerStates[i]);
      }
      if (!g_gl.samplerBound[i]) {
        glBindSampler(static_cast<GLuint>(i), context->samplers[i]);
        g_gl.samplerBound[i] = true;
      }
      kv_GL_CheckErrors();
    }
  }
  // Surfaces bind on unit 0 when they are created or uploaded.
  if (g_gl.activeUnit != 0) {
    ActivateUnit(0);
    kv_GL_CheckErrors();
  }
  context->texturesDirty = 0;
  context->samplersDirty = 0;
}

namespace {
// At a program's first draw: its constant blocks' indices, connected to
// their binding points, and its texture samplers set to their units (the
// program is in use).
void PrepareProgram(kvShader* program) {
  // Block 0 is the vertex constants and block 1 the pixel constants; each gets binding point b,
  // which kv_RenderContext_DrawSetup's block binds pass as the same index.
  static const char* const kBlockNames[2] = {"VSConstants", "PSConstants"};
  for (uint32_t b = 0; b < 2; ++b) {
    kv_GL_SetDebugTag("glGetUniformBlockIndex", "bindUniformBlock", 240);
    const GLuint index = glGetUniformBlockIndex(program->program, kBlockNames[b]);
    kv_GL_CheckErrors();
    // GL_INVALID_INDEX is stored too, for a program without that block.
    program->constantBlockIndex[b] = index;
    if (index != GL_INVALID_INDEX) {
      kv_GL_SetDebugTag("glUniformBlockBinding", "bindUniformBlock", 242);
      glUniformBlockBinding(program->program, index, b);
      kv_GL_CheckErrors();
    }
  }
  kv_GL_SetDebugTag("bind textures", "bindTextures", 540);
  // glProgramUniform1i is beyond 3.3: the program is in use here.
  for (int i = 0; i < kvMaxTextures; ++i) {
    const int location = kv_Shader_GetUniformLocation(program, kTextureUniforms[i]);
    if (location >= 0) glUniform1i(location, i);
    kv_GL_CheckErrors();
  }
  // Runs only once per program, until something clears the flag.
  program->drawStateReady = 1;
}
}  // namespace

bool kv_RenderContext_DrawSetup(kvRenderContext* context, kvIndexBuffer* indexBuffer) {
  // What the draw needs must exist: a program, vertex data, index data and the
  // data of every constant block (a full ring leaves them without).
  const char* missing = nullptr;
  // The checks run in order and only the first missing item is named in the log.
  kvVertexBuffer* vertices = context->vertexBuffer;
  if (!context->program) {
    missing = "no shader program";
  } else if (!vertices || !vertices->data) {
    missing = "no vertex data";
  } else if (!indexBuffer || !indexBuffer->data) {
    missing = "no index data";
  } else if (!kv_ConstantBlock_IsUsable(context->vertexConstants) ||
             !kv_ConstantBlock_IsUsable(context->pixelConstants)) {
    missing = "no constant data";
  } else if (!context->frameData) {
    missing = "no frame data";
  }
  if (missing) {
    if (ReportOncePerFrame(context)) {
      kv_Log_Printf("[OpenGL] Draw skipped: %s (program '%s')", missing,
                    context->program ? context->program->name : "");
    }
    return false;
  }
  kvFrameData* frame = context->frameData;
  // Targets must be set up before the draw, since a setter may have changed them.
  if (context->targetsDirty) kv_RenderContext_RenderTargetSetup(context);

  kv_GL_SetDebugTag("flush vertex data", "kv_RenderContext_DrawSetup", 550);
  // A buffer with its own GL buffer flushes alone; otherwise the frame's shared vertex ring is
  // flushed into the frame's vertex buffer.
  if (vertices->ownsGLBuffer) {
    flushBufferToGpu(vertices);
  } else {
    flushBufferToGpu(&frame->vertexRing, GL_ARRAY_BUFFER, frame->frameVertexBuffer->glBuffer,
                     &frame->vertexBytesFlushed);
  }
  kv_GL_CheckErrors();
  kv_GL_SetDebugTag("flush index data", "kv_RenderContext_DrawSetup", 551);
  if (indexBuffer->ownsGLBuffer) {
    flushBufferToGpu(indexBuffer);
  } else {
    flushBufferToGpu(&frame->indexRing, GL_ELEMENT_ARRAY_BUFFER, frame->frameIndexBuffer->glBuffer,
                     &frame->indexBytesFlushed);
  }
  kv_GL_CheckErrors();

  // The attributes read from the GL buffer just bound for the vertex data;
  // the same program, layout, buffer and offset need nothing new.
  kvShader* program = context->program;
  const uint32_t arrayBuffer =
      vertices->ownsGLBuffer ? vertices->glBuffer : frame->frameVertexBuffer->glBuffer;
  // Ring-backed vertex data starts at its offset into the ring, so two draws from different parts
  // of the ring differ here and rebind attributes.
  const ptrdiff_t base = vertices->ownsGLBuffer ? 0 : vertices->data - frame->vertexRing.base;
  // A count of enabled attributes below 1 also forces a rebind, whatever the mirror says.
  if (!g_gl.attributesKnown || context->enabledAttributeCount < 1 ||
      g_gl.attributeProgram != program || g_gl.attributeLayout != vertices->layout ||
      g_gl.attributeBuffer != arrayBuffer || g_gl.attributeBase != base) {
    applyVertexBindingsForShader(context, program, vertices);
    g_gl.attributesKnown = true;
    g_gl.attributeProgram = program;
    g_gl.attributeLayout = vertices->layout;
    g_gl.attributeBuffer = arrayBuffer;
    g_gl.attributeBase = base;
  }

  if (g_gl.program != program->program) {
    kv_GL_SetDebugTag("glUseProgram", "kv_RenderContext_DrawSetup", 552);
    glUseProgram(program->program);
    kv_GL_CheckErrors();
    g_gl.program = program->program;
  }
  // Must follow glUseProgram, since glUniform1i acts on the program in use.
  if (!program->drawStateReady) PrepareProgram(program);
  // Constant blocks are bound at every draw, with no dirty check here.
  kv_Buffer_BindConstantBlock(program->program, program->constantBlockIndex[0], frame,
                              &context->vertexConstants, 0, false);
  kv_Buffer_BindConstantBlock(program->program, program->constantBlockIndex[1], frame,
                              &context->pixelConstants, 1, false);
  // Units are touched only when something marked them dirty, such as a new program, new textures
  // or a noted texture bind.
  if (context->texturesDirty || context->samplersDirty) bindTextures(context);

#ifndef NDEBUG
  // A heavy driver call: debug builds only.
  kv_GL_SetDebugTag("glValidateProgram", "kv_RenderContext_DrawSetup", 553);
  glValidateProgram(context->program->program);
  kv_GL_CheckErrors();
  GLint valid = GL_TRUE;
  glGetProgramiv(context->program->program, GL_VALIDATE_STATUS, &valid);
  if (!valid) {
    char log[1024];
    GLsizei length = 0;
    glGetProgramInfoLog(context->program->program, sizeof log, &length, log);
    // Logs longer than two characters are written to stderr; shorter ones are taken as empty.
    if (length > 2) std::fputs(log, stderr);
  }
  kv_GL_CheckErrors();
#endif

  // Only applied when dirty; kv_RenderContext_SetDepthState and the depth clear set the flag.
  if (context->depthDirty) {
    kv_GL_SetDebugTag("set depth state", "kv_RenderContext_DrawSetup", 554);
    glEnable(GL_DEPTH_TEST);
    kv_GL_CheckErrors();
    glDepthFunc(context->depthCompare);
    kv_GL_CheckErrors();
    glDepthMask(context->depthWrite ? GL_TRUE : GL_FALSE);
    kv_GL_CheckErrors();
  }
  context->programDirty = 0;
  context->depthDirty = 0;
  return true;
}

void kv_RenderContext_DrawIndexedPrimitives(kvRenderContext* context, int,
                                            kvIndexBuffer* indexBuffer, int baseVertex, int count) {
  // A count of -2 means the whole buffer; with a null buffer it stays -2 and returns below.
  if (indexBuffer && count == -2) count = indexBuffer->indexCount;  // the whole buffer
  if (count <= 0) return;
  if (!kv_RenderContext_DrawSetup(context, indexBuffer)) return;
  // Never read past the buffer's indices.
  const size_t limit = indexBuffer->ownsGLBuffer ? indexBuffer->capacity / 2
                                                 : static_cast<size_t>(indexBuffer->indexCount);
  if (static_cast<size_t>(count) > limit) count = static_cast<int>(limit);
  if (count <= 0) return;
  if (const kvRenderContextTrace* trace = kv_RenderContext_GetTrace(); trace && trace->draw) {
    trace->draw(context->program);
  }
  ptrdiff_t offset = 0;
  if (!indexBuffer->ownsGLBuffer) {
    // Ring-backed indices are drawn from their byte offset into the frame's index ring, which was
    // bound as the element buffer during setup.
    offset = reinterpret_cast<uint8_t*>(indexBuffer->data) - context->frameData->indexRing.base;
  }
  kv_GL_SetDebugTag("glDrawElementsBaseVertex", "kv_RenderContext_DrawIndexedPrimitives", 560);
  // Every draw is a triangle list whatever the kind argument; quads arrive here already turned
  // into triangle indices.
  glDrawElementsBaseVertex(GL_TRIANGLES, count, GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(offset), baseVertex);
  kv_GL_CheckErrors();
}

void kv_RenderContext_DrawPrimitives(kvRenderContext* context, int kind, int first, int count) {
  if (count == 0) return;
  // A count of -2 draws from first to the end, using the vertex count of the buffer's first
  // attribute stream (0 when there is none).
  if (count == -2) {
    const kvVertexBuffer* vertices = context->vertexBuffer;
    const int total = vertices && vertices->attributes && !vertices->attributes->empty()
                          ? (*vertices->attributes)[0]->vertexCount
                          : 0;
    count = total - first;
  }
  if (count <= 0 || first < 0) return;
  const kvIndexPlan plan = kv_PlanDrawWithoutIndices(kind, first, count);
  if (plan.indexCount <= 0) return;
  // indexStart is always 0 in the plan, so needed equals the index count.
  const int needed = plan.indexStart + plan.indexCount;
  // Generated indices are 16-bit: a list reaches vertex 65535, quads vertex 65535 too.
  const int maxNeeded = plan.quads ? 65536 / 4 * 6 : 65536;
  if (needed > maxNeeded) {
    if (ReportOncePerFrame(context)) {
      kv_Log_Printf("[OpenGL] Draw skipped: %i vertices are beyond 16-bit indices", count);
    }
    return;
  }
  kvIndexBuffer*& buffer = plan.quads ? g_quadIndices : g_listIndices;
  // A buffer with at least the needed indices is reused as it stands; the first vertex goes in as
  // the base vertex, so the same indices serve every range.
  if (!buffer || buffer->indexCount < needed) {
    if (buffer) kv_IndexBuffer_Release(buffer);
    const int n = kv_GeneratedIndexCapacity(needed);
    buffer = kv_IndexBuffer_Allocate(n, 0);
    if (!buffer) return;
    kv_GenerateIndices(kind, kv_IndexBuffer_Lock(buffer), n);
    // Once unlocked, the new indices reach GL through the flush in kv_RenderContext_DrawSetup.
    kv_IndexBuffer_Unlock(buffer);  // uploaded at its first draw
  }
  kv_RenderContext_DrawIndexedPrimitives(context, kind, buffer, plan.baseVertex, plan.indexCount);
}

// Replays one record through the setters. Blend state reaches GL at once, while the rest is
// applied by the draw's setup.
void kv_RenderContext_SubmitDraw(const DrawRecord* record) {
  if (!record) return;
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetProgram(context, record->program);
  kv_RenderContext_SetConstants(context, &record->vertexConstants, 1);
  kv_RenderContext_SetConstants(context, &record->pixelConstants, 0);
  kv_RenderContext_SetVertexBuffer(context, record->vertexBuffer);
  kv_RenderContext_SetTextures(context, record->textureCount, record->textures);
  kv_RenderContext_SetSamplers(context, record->samplerCount, record->samplerStates);
  kv_RenderContext_SetAlphaBlendEnabled(context, record->blendEnabled, record->blendMode);
  kv_RenderContext_SetDepthState(context, record->depthCompare, record->depthWrite);
  if (record->scissorFlag) {
    kv_RenderContext_SetScissor(context, record->scissorRect[0], record->scissorRect[1],
                                record->scissorRect[2], record->scissorRect[3]);
  } else {
    kv_RenderContext_ClearScissor(context);
  }
  // A record with an index buffer draws indexed with first as its base vertex; without one,
  // indices are generated.
  if (record->indexBuffer) {
    kv_RenderContext_DrawIndexedPrimitives(context, record->primitiveKind, record->indexBuffer,
                                           record->first, record->count);
  } else {
    kv_RenderContext_DrawPrimitives(context, record->primitiveKind, record->first, record->count);
  }
}

// The low byte is red, then green, then blue, and the top byte is ignored. For 0x0000FF80 with
// factor 1, this gives red 128/255, about 0.502, green 1, blue 0. Alpha is the factor itself.
void kv_Color_UnpackRGB(uint32_t packed, float* out, float factor) {
  if (!out) return;
  out[0] = static_cast<float>(packed & 0xFF) / 255.0f * factor;
  out[1] = static_cast<float>((packed >> 8) & 0xFF) / 255.0f * factor;
  out[2] = static_cast<float>((packed >> 16) & 0xFF) / 255.0f * factor;
  out[3] = factor;
}
