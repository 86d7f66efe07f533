#include "quadrix/qxPuppet.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/kv_Log.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxMatrix.h"
#include "quadrix/qxMatrix_Lanes.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxThing.h"
#include "std/stdMath_Lanes.h"

namespace {

qxPuppetTrack* Track(qxPuppet* puppet, int track) {
  if (!puppet || track < 0 || track >= QXPUPPET_MAX_TRACKS) return nullptr;
  return &puppet->tracks[track];
}

int32_t Owner(const qxPuppet* puppet) {
  return puppet->thing ? puppet->thing->owner : 0;
}

const qxModel3* ThingModel(const qxThing* thing) {
  if (!thing || thing->type != QXTHING_MODEL) return nullptr;
  return static_cast<const qxModel3*>(thing->object);
}

int32_t ModelNodeCount(const qxPuppet* puppet) {
  const qxModel3* model = ThingModel(puppet->thing);
  return model && model->nodeCount > 0 ? model->nodeCount : 0;
}

// The stored entry index of node n, or null when the track keeps none for it.
int32_t* FrameIndex(qxPuppetTrack* t, int32_t n) {
  if (n < 0) return nullptr;
  if (n < QXPUPPET_INLINE_NODES) return &t->frameIndices[n];
  n -= QXPUPPET_INLINE_NODES;
  return n < t->moreFrameIndexCount ? &t->moreFrameIndices[n] : nullptr;
}

// Gives the track frame indices for every node of the model. When the
// allocation fails the nodes beyond the inline ones use their first entry.
void EnsureFrameIndices(qxPuppetTrack* t, int32_t nodeCount) {
  const int32_t more = nodeCount - QXPUPPET_INLINE_NODES;
  if (more <= t->moreFrameIndexCount) return;
  qxCore_Free(t->moreFrameIndices);
  t->moreFrameIndexCount = 0;
  t->moreFrameIndices = static_cast<int32_t*>(
      qxCore_Alloc(static_cast<size_t>(more) * sizeof(int32_t), "qxPuppet", __LINE__));
  if (!t->moreFrameIndices) {
    kv_Log_Printf("[Quadrix] - qxPuppet: no memory for the frame indices of %d nodes", nodeCount);
    return;
  }
  t->moreFrameIndexCount = more;
}

void ResetFrameIndices(qxPuppetTrack* t, int32_t nodeCount) {
  for (int32_t n = 0; n < nodeCount; ++n) {
    if (int32_t* index = FrameIndex(t, n)) *index = 0;
  }
}

void Clear(qxPuppetTrack* t) {
  t->status = 0;
  t->keyframe = nullptr;
  t->callback = nullptr;
  ++t->generation;
}

// The end of a track: its callback with 0, then the track is free. The
// callback runs before the clear; when it reused the track, the new use stays.
void EndTrack(qxPuppet* puppet, int track) {
  qxPuppetTrack* t = &puppet->tracks[track];
  const qxPuppetCallback callback = t->callback;
  const uint32_t generation = t->generation;
  t->callback = nullptr;  // a re-entrant removal must not call it again
  if (callback) callback(Owner(puppet), track, 0);
  if (t->generation == generation) Clear(t);
}

void FadeRate(qxPuppetTrack* t, float seconds) {
  t->fadeRate = seconds > 0.0f ? 1.0f / seconds : 1.0f;
}

// One accumulation level of the blend: position and angles in lanes. Each
// lane takes the same single-precision operations in the same order as the
// components of a qxVector3 would, so the results are the same to the bit.
struct Level {
  int32_t priority = 0;
  float weight = 0.0f;
  __m128 position = _mm_setzero_ps();
  __m128 angles = _mm_setzero_ps();
};

void AddTo(Level* level, __m128 position, __m128 angles, float weight) {
  level->position = _mm_add_ps(level->position, position);
  level->angles = _mm_add_ps(level->angles, angles);
  level->weight += weight;
}

void Scale(Level* level, float s) {
  const __m128 by = _mm_set1_ps(s);
  level->position = _mm_mul_ps(level->position, by);
  level->angles = _mm_mul_ps(level->angles, by);
}

// Per keyframe node, moves the stored entry index forward to the entry that
// holds the track's current time.
void SearchEntries(qxPuppetTrack* t) {
  const qxKeyframe* kf = t->keyframe;
  const float time = t->currentTime;
  for (int32_t j = 0; j < kf->nodeCount; ++j) {
    const qxKeyframeNode& kn = kf->nodes[j];
    if (kn.entryCount <= 0 || !kn.entries) continue;
    const int32_t* from = FrameIndex(t, kn.index);
    int32_t e = from ? *from : 0;
    if (static_cast<uint32_t>(e) >= static_cast<uint32_t>(kn.entryCount)) e = 0;
    while (e < kn.entryCount - 1 && kn.entries[e + 1].frame <= time) ++e;
    if (int32_t* to = FrameIndex(t, j)) *to = e;
  }
}

// A track that plays, with what the blend of every node reads from it
// taken once per build (nothing changes the track or its keyframe while
// the nodes are blended).
struct PlayingTrack {
  const qxPuppetTrack* track;
  const qxKeyframeNode* nodes;
  int32_t nodeCount;
  uint32_t type;
  int32_t lowPriority, highPriority;
  float weight;
  float time;
  bool hold;
};

// The tracks that play, in track order: the blend of every node looks at
// these only.
struct Playing {
  PlayingTrack tracks[QXPUPPET_MAX_TRACKS];
  int count = 0;
};

void AddPlaying(Playing* playing, const qxPuppetTrack& t) {
  const qxKeyframe* kf = t.keyframe;
  playing->tracks[playing->count++] = {&t,       kf->nodes,     kf->nodeCount,
                                       kf->type, t.lowPriority, t.highPriority,
                                       t.weight, t.currentTime, (kf->flags & QXKEYFRAME_HOLD) != 0};
}

// The track's entry for node n: the stored index when the track keeps one
// and it is within the node's entries, else the first.
const qxKeyframeEntry& EntryOf(const PlayingTrack& t, const qxKeyframeNode& kn, int32_t n) {
  int32_t e;
  if (n < QXPUPPET_INLINE_NODES) {
    e = t.track->frameIndices[n];
  } else {
    const int32_t more = n - QXPUPPET_INLINE_NODES;
    e = more < t.track->moreFrameIndexCount ? t.track->moreFrameIndices[more] : 0;
  }
  if (static_cast<uint32_t>(e) >= static_cast<uint32_t>(kn.entryCount)) e = 0;
  return kn.entries[e];
}

// The vectors of an entry and of a node are read with one 16-byte load each,
// which stays within the record.
static_assert(offsetof(qxKeyframeEntry, orientation) ==
                      offsetof(qxKeyframeEntry, position) + sizeof(qxVector3) &&
                  offsetof(qxKeyframeEntry, positionRate) ==
                      offsetof(qxKeyframeEntry, orientation) + sizeof(qxVector3) &&
                  offsetof(qxKeyframeEntry, orientationRate) ==
                      offsetof(qxKeyframeEntry, positionRate) + sizeof(qxVector3),
              "an entry's vectors follow each other");
static_assert(offsetof(qxModel3Node, angles) ==
                      offsetof(qxModel3Node, position) + sizeof(qxVector3) &&
                  offsetof(qxModel3Node, restMatrix) ==
                      offsetof(qxModel3Node, angles) + sizeof(qxVector3),
              "a node's angles follow its position, its rest placement follows them");

// The local placement of model node n blended from the playing tracks, its
// rotation's sines and cosines from the circle table.
void BlendNode(const Playing& playing, const stdMathSinCos* circle, const qxModel3Node& node,
               int32_t n, const qxVector3& angleOffset, qxMatrix34* out) {
  Level top, second;
  const __m128 restPosition = qxVector3_LoadFollowed(node.position),
               restAngles = qxVector3_LoadFollowed(node.angles);
  for (int i = 0; i < playing.count; ++i) {
    const PlayingTrack& t = playing.tracks[i];
    if (n >= t.nodeCount) continue;
    const qxKeyframeNode& kn = t.nodes[n];
    if (kn.entryCount <= 0 || !kn.entries) continue;
    const int32_t p = (t.type & node.type) ? t.highPriority : t.lowPriority;
    if (p < second.priority || (p < top.priority && top.weight >= 1.0f)) continue;
    const qxKeyframeEntry& entry = EntryOf(t, kn, n);
    const __m128 dt = _mm_set1_ps(t.hold ? 0.0f : t.time - entry.frame);
    __m128 position = qxVector3_LoadFollowed(entry.position),
           angles = qxVector3_LoadFollowed(entry.orientation);
    if (entry.flags & QXKEYFRAME_ENTRY_POSITION_RATE) {
      position = _mm_add_ps(position, _mm_mul_ps(qxVector3_LoadFollowed(entry.positionRate), dt));
    }
    if (entry.flags & QXKEYFRAME_ENTRY_ORIENTATION_RATE) {
      angles = _mm_add_ps(angles, _mm_mul_ps(qxVector3_LoadPreceded(entry.orientationRate), dt));
    }
    position = _mm_sub_ps(position, restPosition);
    angles = stdMath_NormalizeAnglesSigned4(_mm_sub_ps(angles, restAngles));
    const float w = t.weight;
    if (w < 1.0f) {
      const __m128 by = _mm_set1_ps(w);
      position = _mm_mul_ps(position, by);
      angles = _mm_mul_ps(angles, by);
    }
    if (p == top.priority) {
      AddTo(&top, position, angles, w);
    } else if (p > top.priority) {
      second = top;
      top = Level{p, w, position, angles};
    } else if (p > second.priority) {
      second = Level{p, w, position, angles};
    } else {  // p == second.priority
      AddTo(&second, position, angles, w);
    }
  }
  if (top.weight < 1.0f && second.weight > 0.0f) {
    if (second.weight > 1.0f) Scale(&second, 1.0f / second.weight);
    Scale(&second, 1.0f - top.weight);
    AddTo(&top, second.position, second.angles, 0.0f);
  } else if (top.weight > 1.0f) {
    Scale(&top, 1.0f / top.weight);
  }
  // qxMatrix34_Build of the blended angles and position, in lanes.
  qxMatrix34Lanes local = qxMatrix34_BuildRotateLanes(
      circle, _mm_add_ps(stdMath_NormalizeAnglesSigned4(top.angles), restAngles));
  local.t = _mm_add_ps(restPosition, top.position);
  qxMatrix34_Store(out, local);
  if (_mm_movemask_ps(_mm_cmpneq_ps(qxVector3_Load(angleOffset), _mm_setzero_ps())) != 0) {
    qxMatrix34_PostRotate(out, &angleOffset);
  }
}

}  // namespace

qxPuppet* qxPuppet_New(qxThing* thing) {
  auto* puppet = static_cast<qxPuppet*>(qxCore_Alloc(sizeof(qxPuppet), "qxPuppet", __LINE__));
  if (!puppet) return nullptr;
  std::memset(puppet, 0, sizeof *puppet);
  qxPuppet_NewEntry(puppet, thing);
  if (thing) thing->puppet = puppet;
  return puppet;
}

int qxPuppet_NewEntry(qxPuppet* puppet, qxThing* thing) {
  puppet->disabled = 0;
  puppet->thing = thing;
  for (int i = 0; i < QXPUPPET_MAX_TRACKS; ++i) {
    qxPuppetTrack& t = puppet->tracks[i];
    t.currentTime = t.previousTime = 0.0f;
    if (t.callback) EndTrack(puppet, i);
    Clear(&t);
  }
  return 1;
}

void qxPuppet_Free(qxPuppet* puppet) {
  if (!puppet) return;
  for (qxPuppetTrack& t : puppet->tracks) qxCore_Free(t.moreFrameIndices);
  qxCore_Free(puppet);
}

int qxPuppet_AddTrack(qxPuppet* puppet, qxKeyframe* keyframe, int32_t lowPriority,
                      int32_t highPriority) {
  if (!puppet || !keyframe) return -1;
  int index = -1;
  // An eviction's callback may itself take tracks: look again after each one.
  for (int attempt = 0; index < 0 && attempt <= QXPUPPET_MAX_TRACKS; ++attempt) {
    for (int i = 0; i < QXPUPPET_MAX_TRACKS && index < 0; ++i) {
      if (puppet->tracks[i].status == 0) index = i;
    }
    if (index >= 0) break;
    int evict = -1;
    for (int i = 0; i < QXPUPPET_MAX_TRACKS && evict < 0; ++i) {
      const uint32_t s = puppet->tracks[i].status;
      if ((s & QXTRACK_FADE_OUT) && !(s & (QXTRACK_HOLD_AT_END | QXTRACK_KEEP_AFTER_FADE))) {
        evict = i;
      }
    }
    if (evict < 0) return -1;
    EndTrack(puppet, evict);
  }
  if (index < 0) return -1;
  qxPuppetTrack& t = puppet->tracks[index];
  const int32_t nodes = ModelNodeCount(puppet);
  t.status |= QXTRACK_IN_USE;
  t.rate = keyframe->rate;
  t.keyframe = keyframe;
  t.lowPriority = lowPriority;
  t.highPriority = highPriority;
  t.weight = 0.0f;
  EnsureFrameIndices(&t, nodes);
  ResetFrameIndices(&t, nodes);
  t.currentTime = t.previousTime = 0.0f;
  t.status = QXTRACK_IN_USE | QXTRACK_PLAYING;
  ++t.generation;
  return index;
}

int qxPuppet_RemoveTrack(qxPuppet* puppet, int track) {
  if (!Track(puppet, track)) return 0;
  EndTrack(puppet, track);
  return 1;
}

int qxPuppet_SetTrackFlags(qxPuppet* puppet, int track, uint32_t bits) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->status |= bits;
  return 1;
}

int qxPuppet_SetTrackCallback(qxPuppet* puppet, int track, qxPuppetCallback callback) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->callback = callback;
  return 1;
}

int qxPuppet_PlayTrack(qxPuppet* puppet, int track) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->weight = 1.0f;
  t->status = (t->status & ~uint32_t{QXTRACK_PAUSED}) | QXTRACK_PLAYING;
  return 1;
}

int qxPuppet_FadeInTrack(qxPuppet* puppet, int track, float seconds) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->status = (t->status & ~uint32_t{QXTRACK_FADE_OUT}) | QXTRACK_PLAYING | QXTRACK_FADE_IN;
  FadeRate(t, seconds);
  return 1;
}

int qxPuppet_FadeOutTrack(qxPuppet* puppet, int track, float seconds) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->status = (t->status & ~uint32_t{QXTRACK_FADE_IN}) | QXTRACK_FADE_OUT;
  FadeRate(t, seconds);
  return 1;
}

int qxPuppet_ResetTrack(qxPuppet* puppet, int track) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  const int32_t nodes = ModelNodeCount(puppet);
  EnsureFrameIndices(t, nodes);
  ResetFrameIndices(t, nodes);
  t->currentTime = t->previousTime = 0.0f;
  t->status = QXTRACK_IN_USE | QXTRACK_PLAYING;
  return 1;
}

int qxPuppet_SetTrackRate(qxPuppet* puppet, int track, float rate) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->rate = rate;
  return 1;
}

int qxPuppet_SetTrackPriorities(qxPuppet* puppet, int track, int32_t low, int32_t high) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->lowPriority = low;
  t->highPriority = high;
  return 1;
}

int qxPuppet_SetTrackSecondaryWeight(qxPuppet* puppet, int track, float value) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  t->secondaryWeight = value;
  if (value != 0.0f) {
    t->status |= QXTRACK_SECONDARY_WEIGHT;
  } else {
    t->status &= ~uint32_t{QXTRACK_SECONDARY_WEIGHT};
  }
  return 1;
}

int qxPuppet_AdvanceTrack(qxPuppet* puppet, int track, float frames) {
  qxPuppetTrack* t = Track(puppet, track);
  if (!t) return 0;
  qxKeyframe* kf = t->keyframe;
  if (!kf || frames == 0.0f) return 1;
  const uint32_t generation = t->generation;
  const float prev = t->previousTime;
  const float time = prev + frames;
  const float length = static_cast<float>(kf->frameCount);
  float cur = time;
  float wraps = 0.0f;
  bool stop = false;
  if (time >= length) {
    if (t->status & QXTRACK_STOP_AT_END) {
      cur = length;
      stop = true;
    } else if (t->status & QXTRACK_HOLD_AT_END) {
      cur = length;
      t->status |= QXTRACK_PAUSED;
    } else if (t->status & QXTRACK_FADE_AT_END) {
      cur = length;
      qxPuppet_FadeOutTrack(puppet, track, 0.25f);
      t->status |= QXTRACK_PAUSED;
    } else if (length <= 0.0f) {
      // Nothing to loop over: an empty keyframe holds at its end.
      cur = length;
      t->status |= QXTRACK_PAUSED;
    } else {
      wraps = std::floor(time / length);
      cur = time - length * wraps;
      ResetFrameIndices(t, ModelNodeCount(puppet));
    }
  }
  t->currentTime = cur;

  // Markers, in ascending frame order. A callback may change the track:
  // firing stops as soon as the track is no longer this use of it.
  const int markers = kf->markerCount < kKeyframeMaxMarkers ? kf->markerCount : kKeyframeMaxMarkers;
  for (int i = 0; i < markers && t->callback && t->generation == generation; ++i) {
    const float frame = kf->markerFrames[i];
    bool fire;
    if (wraps == 0.0f) {
      if (frame > cur) break;
      fire = prev < frame || prev == 0.0f;
    } else if (wraps == 1.0f) {
      fire = prev < frame || cur >= frame;
    } else {
      fire = true;
    }
    if (fire) t->callback(Owner(puppet), track, kf->markerValues[i]);
  }
  if (t->generation != generation) return 1;
  if (stop) {
    EndTrack(puppet, track);
  } else {
    t->previousTime = t->currentTime;
  }
  return 1;
}

int qxPuppet_UpdateTracks(qxPuppet* puppet, float seconds) {
  if (!puppet || puppet->disabled) return 0;
  int inUse = 0;
  for (int i = 0; i < QXPUPPET_MAX_TRACKS; ++i) {
    qxPuppetTrack& t = puppet->tracks[i];
    if (t.status == 0) continue;
    ++inUse;
    if (t.status & QXTRACK_FROZEN) continue;
    if (!(t.status & QXTRACK_PAUSED)) qxPuppet_AdvanceTrack(puppet, i, seconds * t.rate);
    // The advance's callbacks may have ended or changed the track.
    if (t.status == 0) continue;
    if (t.status & QXTRACK_FADE_IN) {
      t.weight += t.fadeRate * seconds;
      if (t.weight >= 1.0f) {
        t.weight = 1.0f;
        t.status &= ~uint32_t{QXTRACK_FADE_IN};
      }
    } else if (t.status & QXTRACK_FADE_OUT) {
      t.weight -= t.fadeRate * seconds;
      if (t.weight <= 0.0f) {
        if (t.status & QXTRACK_KEEP_AFTER_FADE) {
          // Kept at no weight, so that a paused track adds nothing to the blend.
          t.weight = 0.0f;
          t.status = (t.status & ~uint32_t{QXTRACK_FADE_OUT}) | QXTRACK_PAUSED;
        } else {
          EndTrack(puppet, i);
        }
      }
    }
  }
  return inUse;
}

void qxPuppet_BuildJointMatrices(qxThing* thing, const qxMatrix34* placement) {
  if (!thing || thing->frozen) return;
  const qxModel3* model = ThingModel(thing);
  if (!model || !model->nodes || !thing->nodeMatrices || !thing->nodeAngleOffsets ||
      !thing->hiddenFlags) {
    return;
  }
  const int32_t count = model->nodeCount;
  qxPuppet* puppet = thing->puppet;
  if (!puppet || puppet->disabled) {
    for (int32_t n = 0; n < count; ++n) thing->nodeMatrices[n] = model->nodes[n].restMatrix;
  } else {
    Playing playing;
    for (qxPuppetTrack& t : puppet->tracks) {
      if (!t.keyframe) continue;
      if (t.status & QXTRACK_IN_USE) SearchEntries(&t);
      if (t.status & QXTRACK_PLAYING) AddPlaying(&playing, t);
    }
    const stdMathSinCos* circle = stdMath_GetSinCosCircle();
    for (int32_t n = 0; n < count; ++n) {
      BlendNode(playing, circle, model->nodes[n], n, thing->nodeAngleOffsets[n],
                &thing->nodeMatrices[n]);
    }
  }
  if (count > 0) qxThing_AccumulateNodeMatrices(thing, &model->nodes[0], placement);
  thing->matrixFrame = qxCore_frameCount;
}
