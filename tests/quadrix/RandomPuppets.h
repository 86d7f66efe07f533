// Random puppet builds and rotations and the hash of what they give, to pin
// the puppet's and the matrices' results to the bit across changes that
// claim to keep them: models of 1 to
// 40 nodes in random hierarchies (a node's parent comes before it) with
// random pivots, positions, rest angles and types; up to six tracks playing
// keyframes of random entries (rates or none, held or not, angles beyond a
// turn either way), priorities, weights and times; a random placement; each
// puppet built six times as its tracks advance. The hash is FNV-1a over the
// bits of every node matrix (a NaN counts as one pattern, whatever its sign
// and payload). The random source is the tests' own (TestRandom.h), so a seed
// gives the same builds on any machine; it uses the 3D library's public
// records and calls alone, so the same header builds against earlier commits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../TestRandom.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxMatrix.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxPuppet.h"
#include "quadrix/qxThing.h"

namespace randompuppets {

class Builds : vqtest::TestRandom {
 public:
  explicit Builds(uint64_t seed) : TestRandom(seed) {}

  // The hash of `puppets` random puppets' six builds each.
  uint64_t Hash(int puppets) {
    for (int i = 0; i < puppets; ++i) Puppet();
    return hash_;
  }

  // The hash of `count` random rotations: each three angles' rotation
  // matrix, the same turned once more by three other angles, and a random
  // vector rotated by it. Now and then an angle is one of the edges of the
  // circle table's quadrants, a negative zero or a whole number of turns.
  uint64_t RotationsHash(int count) {
    for (int i = 0; i < count; ++i) {
      qxVector3 angles = Angles();
      if (Below(8) == 0) angles.x = Edge();
      if (Below(8) == 0) angles.z = Edge();
      const qxVector3 more = Angles();
      qxMatrix34 m;
      qxMatrix34_BuildRotate(&m, &angles);
      MixMatrix(m);
      qxMatrix34_PostRotate(&m, &more);
      MixMatrix(m);
      const qxVector3 v = Vector(10.0f);
      qxVector3 out;
      qxMatrix34_TransformVector(&out, &v, &m);
      Mix(&out, sizeof out);
    }
    return hash_;
  }

 private:
  // An angle in degrees: mostly within a turn, now and then several turns
  // either way, now and then a whole number of degrees.
  float Angle() {
    const int kind = Below(10);
    if (kind < 6) return In(-180.0f, 180.0f);
    if (kind < 8) return In(-1500.0f, 1500.0f);
    return static_cast<float>(Below(1441) - 720);
  }
  qxVector3 Angles() { return {Angle(), Angle(), Angle()}; }
  float Edge() {
    static const float kEdges[] = {0.0f,   -0.0f,   90.0f,  -90.0f, 180.0f,    -180.0f,   270.0f,
                                   360.0f, -360.0f, 720.0f, 45.0f,  89.99999f, 180.00002f};
    return kEdges[Below(13)];
  }
  qxVector3 Vector(float size) { return {In(-size, size), In(-size, size), In(-size, size)}; }

  void Mix(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ull;
  }
  void MixMatrix(const qxMatrix34& m) {
    float f[12];
    std::memcpy(f, &m, sizeof f);
    for (float v : f) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      if (std::isnan(v)) bits = 0x7FC00000u;
      Mix(&bits, 4);
    }
  }

  void Puppet() {
    const int count = 1 + Below(40);
    std::vector<qxModel3Node> nodes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      qxModel3Node& n = nodes[static_cast<size_t>(i)];
      n = qxModel3Node{};
      n.index = i;
      n.meshIndex = -1;
      n.type = static_cast<uint32_t>(Below(4));
      n.pivot = Vector(0.5f);
      n.position = Vector(2.0f);
      n.angles = Below(3) == 0 ? qxVector3{0.0f, 0.0f, 0.0f} : Angles();
      if (i > 0) {
        qxModel3Node& parent = nodes[static_cast<size_t>(Below(i))];
        n.parent = &parent;
        qxModel3Node** slot = &parent.child;
        while (*slot) slot = &(*slot)->sibling;
        *slot = &n;
        ++parent.childCount;
      }
    }
    qxModel3 model{};
    model.nodeCount = count;
    model.nodes = nodes.data();

    const int tracks = Below(QXPUPPET_MAX_TRACKS + 1);
    std::vector<qxKeyframe> keyframes(static_cast<size_t>(tracks));
    std::vector<std::vector<qxKeyframeNode>> keyNodes(static_cast<size_t>(tracks));
    std::vector<std::vector<qxKeyframeEntry>> entries(static_cast<size_t>(tracks));
    for (int k = 0; k < tracks; ++k) {
      qxKeyframe& kf = keyframes[static_cast<size_t>(k)];
      kf = qxKeyframe{};
      kf.rate = In(5.0f, 30.0f);
      kf.frameCount = 10 + Below(90);
      kf.nodeCount = count;
      kf.type = static_cast<uint32_t>(Below(4));
      kf.flags = Below(4) == 0 ? static_cast<uint32_t>(QXKEYFRAME_HOLD) : 0u;
      const int perNode = 1 + Below(6);
      std::vector<qxKeyframeNode>& kn = keyNodes[static_cast<size_t>(k)];
      std::vector<qxKeyframeEntry>& e = entries[static_cast<size_t>(k)];
      kn.assign(static_cast<size_t>(count), qxKeyframeNode{});
      e.resize(static_cast<size_t>(count * perNode));
      for (int n = 0; n < count; ++n) {
        kn[static_cast<size_t>(n)].index = n;
        kn[static_cast<size_t>(n)].entryCount = perNode;
        kn[static_cast<size_t>(n)].entries = &e[static_cast<size_t>(n * perNode)];
        float frame = 0.0f;
        for (int j = 0; j < perNode; ++j) {
          qxKeyframeEntry& entry = e[static_cast<size_t>(n * perNode + j)];
          entry.frame = frame;
          frame += In(0.5f, static_cast<float>(kf.frameCount) / static_cast<float>(perNode));
          entry.flags = static_cast<uint32_t>(Below(4));
          entry.position = Vector(2.0f);
          entry.orientation = Angles();
          entry.positionRate = Vector(0.05f);
          entry.orientationRate = Vector(8.0f);
        }
      }
      kf.nodes = kn.data();
    }

    qxThing* thing = qxThing_New(0);
    qxThing_SetModel3(thing, &model);
    qxPuppet* puppet = qxPuppet_New(thing);
    for (int k = 0; k < tracks; ++k) {
      const int32_t low = Below(5);
      const int t =
          qxPuppet_AddTrack(puppet, &keyframes[static_cast<size_t>(k)], low, low + Below(5));
      if (t < 0) continue;
      if (Below(4) != 0) qxPuppet_PlayTrack(puppet, t);
      if (Below(3) == 0) qxPuppet_SetTrackRate(puppet, t, In(0.0f, 40.0f));
      puppet->tracks[t].weight = Below(3) == 0 ? 1.0f : In(0.0f, 1.0f);
      puppet->tracks[t].currentTime = In(0.0f, static_cast<float>(keyframes[k].frameCount));
    }
    qxMatrix34 placement;
    float p[12];
    for (float& v : p) v = In(-3.0f, 3.0f);
    std::memcpy(&placement, p, sizeof p);
    for (int build = 0; build < 6; ++build) {
      qxPuppet_BuildJointMatrices(thing, &placement);
      for (int n = 0; n < count; ++n) MixMatrix(thing->nodeMatrices[n]);
      qxPuppet_UpdateTracks(puppet, In(0.0f, 0.5f));
    }
    qxThing_Free(thing);
  }

  uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace randompuppets
