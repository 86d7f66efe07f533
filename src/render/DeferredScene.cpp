/*
 * Holds the table of calls through which the deferred back end reaches the set, its actors and the
 * render module. DeferredScene_SetCalls hands the program's own table to the shared holder, and
 * DeferredScene returns the live table. DeferredScene_Set replaces the live table, filling each
 * null slot of the given table from the program's installed one, so it should follow
 * DeferredScene_SetCalls for those slots to be found. Passing null brings back the program's
 * table.
 */
#include "render/DeferredScene.h"

#include "platform/stdCallTable.h"

namespace {

stdCallTable<DeferredSceneCalls> g_calls;

// Fills the null slots of a table with the program's.
DeferredSceneCalls Completed(const DeferredSceneCalls& calls) {
  const DeferredSceneCalls& program = g_calls.installed;
  DeferredSceneCalls out = calls;
  // Generic, so one lambda serves every slot's pointer type; a slot the caller already filled is
  // kept as it is.
  auto fill = [](auto& slot, auto program) {
    if (!slot) slot = program;
  };
  fill(out.countDeferredLights, program.countDeferredLights);
  fill(out.getDeferredLight, program.getDeferredLight);
  fill(out.selectSetupLights, program.selectSetupLights);
  fill(out.setDeferredLightEnabled, program.setDeferredLightEnabled);
  fill(out.getCurrentSetupName, program.getCurrentSetupName);
  fill(out.countShadowCasters, program.countShadowCasters);
  fill(out.countCutsceneLights, program.countCutsceneLights);
  fill(out.getCutsceneLight, program.getCutsceneLight);
  fill(out.countFlaggedDeferredLights, program.countFlaggedDeferredLights);
  fill(out.getShadowCaster, program.getShadowCaster);
  fill(out.countZShapes, program.countZShapes);
  fill(out.getZShape, program.getZShape);
  fill(out.findNearestResolvePoint, program.findNearestResolvePoint);
  fill(out.isInvSet, program.isInvSet);
  fill(out.countFlaggedActors, program.countFlaggedActors);
  fill(out.getFlaggedActorTransform, program.getFlaggedActorTransform);
  fill(out.getDrawListCount, program.getDrawListCount);
  fill(out.getDrawListActorBounds, program.getDrawListActorBounds);
  fill(out.animateLights, program.animateLights);
  fill(out.setLightGroup, program.setLightGroup);
  fill(out.addDynamicLight, program.addDynamicLight);
  fill(out.isLightOnByName, program.isLightOnByName);
  return out;
}

}  // namespace

const DeferredSceneCalls& DeferredScene(void) {
  return g_calls.live;
}

void DeferredScene_Set(const DeferredSceneCalls* calls) {
  // The completed table is stored by value, so the caller's table may go away after this call, but
  // a later DeferredScene_SetCalls does not refill it.
  g_calls.live = calls ? Completed(*calls) : g_calls.installed;
}

void DeferredScene_SetCalls(const DeferredSceneCalls* calls) {
  g_calls.Install(calls);
}
