// Things and puppets: hierarchy composition, node flags, freeing, track
// states, markers and the priority blend.
#include "quadrix/qxThing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "RandomPuppets.h"
#include "quadrix/qxLight.h"
#include "quadrix/qxPuppet.h"
#include "qxSceneTest.h"

namespace {

// One record per callback invocation, holding the owner, track index and value in the order the
// callback receives them.
struct CallbackCall {
  int32_t owner, track, value;
};
// Shared by every test in this file. SetUp empties it, and some tests empty it again partway
// through so that only the calls after that point are checked.
std::vector<CallbackCall> g_calls;

// Has the track callback's signature, so it can be passed straight to qxPuppet_SetTrackCallback.
// Each call is appended, so g_calls keeps the order in which the calls happened.
void Record(int32_t owner, int32_t track, int32_t value) {
  g_calls.push_back({owner, track, value});
}

// Keeps only the values, in the order they fired. For example, markers of values 1 and 3 firing in
// that order give {1, 3}.
std::vector<int32_t> Values() {
  std::vector<int32_t> v;
  for (const auto& c : g_calls) v.push_back(c.value);
  return v;
}

class QxThing : public ::testing::Test {
 protected:
  // The library is started before anything else is created. g_calls is emptied so that no calls
  // from an earlier test are left over.
  void SetUp() override {
    qxTest_StartLibrary();
    g_calls.clear();
    FakeRaster::Install();
  }
  // Puts the geometry mode back to 5. A mode set inside a test, such as 0 for the model row of
  // ThingsThatDrawNothingAnswerZero, would otherwise carry into the next test.
  void TearDown() override {
    FakeRaster::Remove();
    qxCore_SetGeometryMode(5);
  }
};

// ---- Things ----

TEST_F(QxThing, NewThingHasTheCreationValues) {
  // The argument to qxThing_New becomes the thing's owner, which is 77 here.
  qxThing* t = qxThing_New(77);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, QXTHING_NONE);
  EXPECT_EQ(t->drawGeometryMode, 4);
  EXPECT_EQ(t->drawLightingMode, 3);
  EXPECT_EQ(t->drawTextureMode, 2);
  EXPECT_EQ(t->cel, -1);
  EXPECT_EQ(t->geoset, -1);
  EXPECT_EQ(t->frustumTest, 1);
  EXPECT_EQ(t->owner, 77);
  qxThing_Free(t);
  // Freeing a null thing must return without effect.
  qxThing_Free(nullptr);
}

TEST_F(QxThing, ThingsThatDrawNothingAnswerZero) {
  TestView view;
  TestModel m(1);
  // One triangle on node 0, so the model row has a face it could draw. That row expects nothing
  // drawn only because it runs at geometry mode 0.
  m.AddMesh(0, {{0, 5, 0}, {1, 5, 0}, {0, 5, 1}}, {{0, 1, 2}}, {0, -1, 0});
  qxCamera* camera = view.camera;
  qxLight light{};
  // Only the address of this int is used, as a non-null object for the particle cloud and polyline
  // setters.
  int particles = 0;
  struct Row {
    const char* what;
    std::function<void(qxThing*)> make;
    int geometry;
  } rows[] = {
      {"typeless", [](qxThing*) {}, 5},
      {"camera", [&](qxThing* t) { qxThing_SetCamera(t, camera); }, 5},
      {"light", [&](qxThing* t) { qxThing_SetLight(t, &light); }, 5},
      {"particle cloud", [&](qxThing* t) { qxThing_SetParticleCloud(t, &particles); }, 5},
      {"polyline", [&](qxThing* t) { qxThing_SetPolyline(t, &particles); }, 5},
      {"model, geometry 0", [&](qxThing* t) { qxThing_SetModel3(t, &m.model); }, 0},
  };
  // A fresh thing is made for each row, so no type set by an earlier row stays behind.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The mode is set before the thing is created and drawn, so each row draws under its own mode.
    qxCore_SetGeometryMode(row.geometry);
    qxThing* t = qxThing_New(0);
    row.make(t);
    EXPECT_EQ(qxThing_Draw(t, &qxMatrix34_identity, nullptr), 0);
    EXPECT_EQ(qxThing_DrawSkeleton(t, &qxMatrix34_identity, 1), 0);
    // A zero draw result alone is not enough: nothing may have reached the face cache either.
    EXPECT_EQ(qxCache_GetFaceCount(), 0);
    qxThing_Free(t);
  }
}

// Zero nodes is still a valid model. SetModel3 answers 1 and allocates a non-null matrix array,
// and a build over no nodes must touch nothing.
TEST_F(QxThing, ModelOfNoNodesGivesEmptyArrays) {
  TestModel m(0);
  qxThing* t = qxThing_New(0);
  EXPECT_EQ(qxThing_SetModel3(t, &m.model), 1);
  EXPECT_EQ(t->type, QXTHING_MODEL);
  EXPECT_NE(t->nodeMatrices, nullptr);
  qxPuppet_BuildJointMatrices(t, &qxMatrix34_identity);  // nothing to compose
  qxThing_Free(t);
}

// The second model has more nodes than the first. The per-node arrays must therefore be rebuilt at
// its size of 5 and re-initialised.
TEST_F(QxThing, SecondModelReplacesTheArrays) {
  TestModel a(2), b(5);
  qxThing* t = qxThing_New(0);
  ASSERT_EQ(qxThing_SetModel3(t, &a.model), 1);
  // Marks a node of the first model as hidden, to show that this flag does not survive the
  // replacement.
  t->hiddenFlags[1] = 1;
  ASSERT_EQ(qxThing_SetModel3(t, &b.model), 1);  // the sanitizer sees any leak
  EXPECT_EQ(t->object, &b.model);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t->hiddenFlags[i], 0);
    EXPECT_EQ(t->drawFlags[i], 1);
  }
  qxThing_Free(t);
}

// Three nodes in a chain; the pivots cancel between a node and its child, so
// node k's origin lands at P L0 ... Lk (pivot k).
TEST_F(QxThing, ChainComposesWithPivotsAsTheHandProduct) {
  TestModel m(3);
  m.nodes[0].angles = {0, 180, 0};
  m.nodes[0].position = {1, 0, 0};
  m.nodes[0].pivot = {0.5f, 0, 0};
  m.nodes[1].position = {0, 2, 0};
  m.nodes[1].pivot = {0, 1, 0};
  m.nodes[2].position = {0, 0, 3};
  m.nodes[2].pivot = {0, 0, 1};
  qxThing* t = qxThing_New(0);
  ASSERT_EQ(qxThing_SetModel3(t, &m.model), 1);
  const qxMatrix34 placement = At(10, 0, 0);
  // Node 0, worked by hand: L0 takes pivot (0.5, 0, 0) to (-0.5, 0, 0) by the yaw, then adds (1,
  // 0, 0), giving (0.5, 0, 0). The placement then adds 10, giving x 10.5.
  qxPuppet_BuildJointMatrices(t, &placement);
  // Yaw 180 turns (x, y) into (-x, -y).
  ExpectNearVector(t->nodeMatrices[0].t, {10.5f, 0, 0});
  // Node 1: L1 takes (0, 1, 0) to (0, 3, 0). L0 turns that to (0, -3, 0) and adds 1 to x, and P
  // adds 10, giving (11, -3, 0).
  ExpectNearVector(t->nodeMatrices[1].t, {11, -3, 0});
  // Node 2: (0, 0, 1) becomes (0, 0, 4) after L2 and (0, 2, 4) after L1. L0 turns that to (1, -2,
  // 4), and P gives (11, -2, 4).
  ExpectNearVector(t->nodeMatrices[2].t, {11, -2, 4});
  // Only node 0 turns, so its 180-degree yaw reaches node 2's axes unchanged.
  ExpectNearVector(t->nodeMatrices[2].x, {-1, 0, 0});
  ExpectNearVector(t->nodeMatrices[2].y, {0, -1, 0});
  // A vertex v of node 1 lands at P L0 T(p0) T(-p0) L1 T(p1) v.
  qxVector3 v = {1, 0, 0}, out;
  // Node 1's matrix has translation (11, -3, 0) and the 180-degree yaw. (1, 0, 0) turns to (-1, 0,
  // 0) and lands at (10, -3, 0).
  qxMatrix34_TransformPoint(&out, &v, &t->nodeMatrices[1]);
  ExpectNearVector(out, {10, -3, 0});
  // Each build stamps the current frame count on the thing.
  EXPECT_EQ(t->matrixFrame, qxCore_frameCount);
  qxThing_Free(t);
}

TEST_F(QxThing, HiddenSubtreeKeepsItsMatricesAndDrawFlagStillPassesOn) {
  TestModel m(3);
  // Each node sits one unit above its parent, so the chain puts node k at z = k + 1.
  for (auto& n : m.nodes) n.position = {0, 0, 1};
  qxThing* t = qxThing_New(0);
  ASSERT_EQ(qxThing_SetModel3(t, &m.model), 1);

  t->drawFlags[1] = 0;  // only the node's own mesh is skipped when drawing
  qxPuppet_BuildJointMatrices(t, &qxMatrix34_identity);
  // Node 1 has drawFlags 0, yet its child still composes through it: 1 + 1 + 1 = 3.
  EXPECT_FLOAT_EQ(t->nodeMatrices[2].t.z, 3.0f);

  // The same marker matrix is written into nodes 1 and 2. If either is rewritten, it will no
  // longer equal the marker.
  const qxMatrix34 stale = At(7, 7, 7);
  t->nodeMatrices[1] = t->nodeMatrices[2] = stale;
  t->hiddenFlags[1] = 1;
  // If the rest matrices were used here, node 0 would land at z 2. The expectation of 1 below
  // shows that they are not.
  for (auto& n : m.nodes) n.restMatrix = At(0, 0, 2);
  qxThing_AccumulateNodeMatrices(t, &m.nodes[0], &qxMatrix34_identity);
  EXPECT_FLOAT_EQ(t->nodeMatrices[0].t.z, 1.0f);  // node 0 composed from its local matrix
  // Hiding node 1 skips both it and its whole subtree, so both keep the marker.
  ExpectNearMatrix(t->nodeMatrices[1], stale);
  ExpectNearMatrix(t->nodeMatrices[2], stale);
  qxThing_Free(t);
}

TEST_F(QxThing, ChildWalkEndsAtTheChainAndAtTheChildCount) {
  TestModel m(4);
  // Clears the chain so that the Link calls below make nodes 1, 2 and 3 direct children of node 0.
  m.Unlink();
  m.Link(0, 1);
  m.Link(0, 2);
  m.Link(0, 3);
  m.nodes[0].childCount = 2;  // the count bounds the walk: node 3 is not reached
  for (auto& n : m.nodes) n.position = {0, 0, 1};
  qxThing* t = qxThing_New(0);
  ASSERT_EQ(qxThing_SetModel3(t, &m.model), 1);
  // Marker matrix showing that node 3 is not visited while the child count is 2.
  t->nodeMatrices[3] = At(9, 9, 9);
  qxThing_AccumulateNodeMatrices(t, &m.nodes[0], &qxMatrix34_identity);
  // Node 2 is a direct child of node 0: 1 + 1 = 2.
  EXPECT_FLOAT_EQ(t->nodeMatrices[2].t.z, 2.0f);
  EXPECT_FLOAT_EQ(t->nodeMatrices[3].t.x, 9.0f);

  m.nodes[0].childCount = 10;  // more than the chain holds: the chain's end stops it
  qxPuppet_BuildJointMatrices(t, &qxMatrix34_identity);
  // With the count raised to 10, all three linked children are now reached, and node 3 also lands
  // at z 2.
  EXPECT_FLOAT_EQ(t->nodeMatrices[3].t.z, 2.0f);
  qxThing_Free(t);
}

TEST_F(QxThing, FreeingAModelThingEndsItsTracksFreeingASpriteThingDoesNot) {
  TestModel m(1);
  TestKeyframe k(1, 10);
  for (int type : {QXTHING_MODEL, QXTHING_SPRITE}) {
    g_calls.clear();
    qxThing* t = qxThing_New(42);
    // Only this int's address is used, as a non-null sprite object.
    int sprite = 0;
    if (type == QXTHING_MODEL) {
      qxThing_SetModel3(t, &m.model);
    } else {
      qxThing_SetSprite3(t, reinterpret_cast<qxSprite*>(&sprite));
    }
    qxPuppet* p = qxPuppet_New(t);
    ASSERT_EQ(t->puppet, p);
    // Two tracks with callbacks, which take indices 0 and 1.
    for (int i = 0; i < 2; ++i) {
      const int track = qxPuppet_AddTrack(p, &k.kf, 1, 1);
      qxPuppet_SetTrackCallback(p, track, Record);
      qxPuppet_PlayTrack(p, track);
    }
    qxThing_Free(t);
    if (type == QXTHING_MODEL) {
      // A model thing ends each track once, with value 0, in index order and with its own owner
      // 42.
      ASSERT_EQ(g_calls.size(), 2u);
      EXPECT_EQ(g_calls[0].owner, 42);
      EXPECT_EQ(g_calls[0].track, 0);
      EXPECT_EQ(g_calls[1].track, 1);
      EXPECT_EQ(Values(), (std::vector<int32_t>{0, 0}));
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
}

// ---- Puppets ----

class QxPuppet : public QxThing {
 protected:
  // The model lives in the fixture so that its nodes outlive the thing that points at them. An
  // ASSERT failing here returns only from Make, not from the calling test.
  void Make(int nodes) {
    model = std::make_unique<TestModel>(nodes);
    thing = qxThing_New(5);
    ASSERT_EQ(qxThing_SetModel3(thing, &model->model), 1);
    puppet = qxPuppet_New(thing);
    ASSERT_NE(puppet, nullptr);
  }
  // The thing is freed before the base TearDown. Tests that never call Make leave it null, which
  // qxThing_Free accepts.
  void TearDown() override {
    qxThing_Free(thing);
    QxThing::TearDown();
  }
  // Node n's world position after a build at the identity placement.
  qxVector3 Position(int n) {
    // Each call rebuilds first, so any change to nodes, tracks or flags since the last call shows
    // up in the result.
    qxPuppet_BuildJointMatrices(thing, &qxMatrix34_identity);
    qxMatrix34 m;
    EXPECT_EQ(qxModel3_GetNodeMatrix(thing, n, &m), 1);
    return m.t;
  }
  std::unique_ptr<TestModel> model;
  qxThing* thing = nullptr;
  qxPuppet* puppet = nullptr;
};

// 36,000 random puppet builds (RandomPuppets.h: 6,000 puppets built six times
// each) place every node to the bit as the scalar builds did before the
// blends and placements went into SSE lanes: the hash is what that code
// (828c1f75) gave, and the code before the lanes' second change (4f104492)
// gave the same.
TEST_F(QxPuppet, RandomBuildsPlaceEveryNodeAsTheScalarBuildsDid) {
  // Builds takes a seed, and Hash takes the number of puppets. The constant is compared whole, so
  // this passes only when every build matches bit for bit.
  EXPECT_EQ(0xc12ae893283abfb3u, randompuppets::Builds(20261216).Hash(6000));
}

TEST_F(QxPuppet, MarkersFireByHowOftenTheStepWraps) {
  struct Row {
    const char* what;
    float first, second;  // two advances; markers recorded during the second
    std::vector<int32_t> fired;
  } rows[] = {
      {"no wrap: after the previous time up to the new one", 3, 6, {2, 3}},
      {"one wrap: after the previous time, and up to the new time", 6, 6, {1, 3}},
      {"two wraps: every marker once", 6, 15, {1, 2, 3}},
      {"the end of the keyframe itself", 7, 3, {3}},
  };
  // Length 10, with markers at frames 2, 5 and 8 carrying values 1, 2 and 3.
  TestKeyframe k(1, 10);
  k.Markers({{2, 1}, {5, 2}, {8, 3}});
  Make(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh track at time 0. Times, worked: 3 to 9 fires frames 5 and 8; 6
    // to 12 wraps to 2 and fires frames 2 and 8; 6 to 21 wraps twice and fires all three; 7 to
    // exactly 10 fires frame 8.
    const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
    qxPuppet_SetTrackCallback(puppet, t, Record);
    qxPuppet_AdvanceTrack(puppet, t, row.first);
    g_calls.clear();
    qxPuppet_AdvanceTrack(puppet, t, row.second);
    // After one wrap, the values come out in marker order, {1, 3}, not in the order the time
    // passed them.
    EXPECT_EQ(Values(), row.fired);
    // The callback is cleared first so that the removal's end call is not recorded.
    qxPuppet_SetTrackCallback(puppet, t, nullptr);
    qxPuppet_RemoveTrack(puppet, t);
  }
}

TEST_F(QxPuppet, MarkerAtFrameZeroFiresOnTheFirstAdvance) {
  TestKeyframe k(1, 10);
  k.Markers({{0, 9}, {4, 8}});
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_SetTrackCallback(puppet, t, Record);
  // The first advance, from 0 to 1, includes frame 0 itself and fires 9. Frame 4 is not yet
  // reached.
  qxPuppet_AdvanceTrack(puppet, t, 1);
  EXPECT_EQ(Values(), (std::vector<int32_t>{9}));
  g_calls.clear();
  qxPuppet_AdvanceTrack(puppet, t, 1);
  // The second advance, from 1 to 2, does not fire frame 0 again.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(QxPuppet, EndBehaviours) {
  TestKeyframe k(1, 10);
  Make(1);
  struct Row {
    uint32_t flags;
    uint32_t statusAfter;  // 0 = freed
    float timeAfter;
  } rows[] = {
      {QXTRACK_STOP_AT_END, 0, 0},
      {QXTRACK_HOLD_AT_END, QXTRACK_IN_USE | QXTRACK_PLAYING | QXTRACK_HOLD_AT_END | QXTRACK_PAUSED,
       10},
      {0, QXTRACK_IN_USE | QXTRACK_PLAYING, 2},  // loops
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    g_calls.clear();
    const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
    qxPuppet_SetTrackCallback(puppet, t, Record);
    qxPuppet_SetTrackFlags(puppet, t, row.flags);
    // 12 is past the length of 10. Stop frees the track and calls back with 0, hold pauses at 10,
    // and the default wraps to 12 - 10 = 2.
    qxPuppet_AdvanceTrack(puppet, t, 12);
    EXPECT_EQ(puppet->tracks[t].status, row.statusAfter);
    if (row.statusAfter) {
      EXPECT_FLOAT_EQ(puppet->tracks[t].currentTime, row.timeAfter);
    } else {
      EXPECT_EQ(Values(), (std::vector<int32_t>{0}));
    }
    qxPuppet_SetTrackCallback(puppet, t, nullptr);
    qxPuppet_RemoveTrack(puppet, t);
  }
}

TEST_F(QxPuppet, FadeAtEndFadesOutAndPauses) {
  TestKeyframe k(1, 10);
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_PlayTrack(puppet, t);
  qxPuppet_SetTrackFlags(puppet, t, QXTRACK_FADE_AT_END);
  qxPuppet_AdvanceTrack(puppet, t, 12);  // past the end
  // tr is a reference into the puppet's track array, so it shows every later change.
  const qxPuppetTrack& tr = puppet->tracks[t];
  EXPECT_TRUE(tr.status & QXTRACK_FADE_OUT);
  EXPECT_TRUE(tr.status & QXTRACK_PAUSED);
  // A fade rate of 4 per second empties a full weight within 0.25 seconds.
  EXPECT_FLOAT_EQ(tr.fadeRate, 4.0f);
  EXPECT_FLOAT_EQ(tr.currentTime, 10.0f);
  qxPuppet_UpdateTracks(puppet, 0.3f);
  // After 0.3 seconds, the weight has lost 1.2, which is more than it had, so the track is
  // removed.
  EXPECT_EQ(tr.status, 0u);  // faded away and removed
}

TEST_F(QxPuppet, FadeOutKeptPausesAndCanPlayAgain) {
  TestKeyframe k(1, 10);
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_PlayTrack(puppet, t);
  qxPuppet_SetTrackFlags(puppet, t, QXTRACK_KEEP_AFTER_FADE);
  // Fading out over 0.5 seconds gives a rate of 2 per second, so after 0.25 seconds the weight is
  // 1 - 0.5 = 0.5.
  qxPuppet_FadeOutTrack(puppet, t, 0.5f);
  const qxPuppetTrack& tr = puppet->tracks[t];
  EXPECT_EQ(qxPuppet_UpdateTracks(puppet, 0.25f), 1);
  EXPECT_NEAR(tr.weight, 0.5f, 1e-6f);
  // A further 0.3 seconds would take the weight to -0.1. It stops at 0, and because of
  // KEEP_AFTER_FADE the track stays with its keyframe, paused.
  qxPuppet_UpdateTracks(puppet, 0.3f);
  EXPECT_EQ(tr.weight, 0.0f);
  EXPECT_TRUE(tr.status & QXTRACK_PAUSED);
  EXPECT_FALSE(tr.status & QXTRACK_FADE_OUT);
  EXPECT_EQ(tr.keyframe, &k.kf);
  const float time = tr.currentTime;
  qxPuppet_UpdateTracks(puppet, 0.5f);
  EXPECT_EQ(tr.currentTime, time);  // paused
  // Playing the track again restores full weight, and time moves again.
  qxPuppet_PlayTrack(puppet, t);
  qxPuppet_UpdateTracks(puppet, 0.1f);
  EXPECT_GT(tr.currentTime, time);
  EXPECT_EQ(tr.weight, 1.0f);
}

TEST_F(QxPuppet, FadeInReachesFullWeight) {
  TestKeyframe k(1, 100);
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  // A track that has been added but not played starts at weight 0.
  EXPECT_EQ(puppet->tracks[t].weight, 0.0f);
  qxPuppet_FadeInTrack(puppet, t, 0.0f);  // 0 seconds: rate 1 per second
  qxPuppet_UpdateTracks(puppet, 0.5f);
  EXPECT_NEAR(puppet->tracks[t].weight, 0.5f, 1e-6f);
  // 0.5 + 0.75 would be 1.25. The weight stops at 1, and the fade-in bit is cleared.
  qxPuppet_UpdateTracks(puppet, 0.75f);
  EXPECT_EQ(puppet->tracks[t].weight, 1.0f);
  EXPECT_FALSE(puppet->tracks[t].status & QXTRACK_FADE_IN);
}

// One node at rest at the origin; tracks hold it at fixed offsets.
TEST_F(QxPuppet, PriorityBlend) {
  TestKeyframe a(1, 10), b(1, 10), high(1, 10);
  // Each keyframe holds the node at a single offset.
  a.Set(0, {Entry(0, {2, 0, 0})});
  b.Set(0, {Entry(0, {0, 4, 0})});
  high.Set(0, {Entry(0, {0, 0, 8})});
  struct Row {
    const char* what;
    float wa, wb, wHigh;  // a negative weight leaves the track out
    qxVector3 expected;
  } rows[] = {
      {"one track at 0.5 goes half-way", 0.5f, -1, -1, {1, 0, 0}},
      {"two equal tracks at 0.5 sum their halves", 0.5f, 0.5f, -1, {1, 2, 0}},
      {"two equal tracks at 1 average", 1, 1, -1, {1, 2, 0}},
      {"a higher track at 1 hides the lower", 1, -1, 1, {0, 0, 8}},
      {"a higher track at 0.25 lets 0.75 through", 1, -1, 0.25f, {1.5f, 0, 2}},
  };
  Make(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The high track goes first so that the order of the tracks does not help.
    const struct {
      qxKeyframe* kf;
      int32_t priority;
      float weight;
    } tracks[] = {{&high.kf, 2, row.wHigh}, {&a.kf, 1, row.wa}, {&b.kf, 1, row.wb}};
    for (const auto& tr : tracks) {
      if (tr.weight < 0) continue;
      // The same value is given for both priorities, so the node's type does not matter in this
      // test.
      const int t = qxPuppet_AddTrack(puppet, tr.kf, tr.priority, tr.priority);
      qxPuppet_PlayTrack(puppet, t);
      // The weight is written directly, with no fade.
      puppet->tracks[t].weight = tr.weight;
    }
    // Worked for the last row: the high track takes 0.25 of (0, 0, 8), giving (0, 0, 2). The lower
    // track gets the remaining 0.75 of (2, 0, 0), giving (1.5, 0, 0).
    ExpectNearVector(Position(0), row.expected);
    // Every slot is removed between rows, so each row starts with no tracks.
    for (int t = 0; t < QXPUPPET_MAX_TRACKS; ++t) qxPuppet_RemoveTrack(puppet, t);
  }
}

TEST_F(QxPuppet, HighPriorityForNodesOfTheKeyframesType) {
  TestKeyframe low(1, 10), typed(1, 10);
  low.Set(0, {Entry(0, {2, 0, 0})});
  typed.Set(0, {Entry(0, {0, 0, 8})});
  typed.kf.type = 0x4;
  Make(1);
  const int a = qxPuppet_AddTrack(puppet, &low.kf, 3, 3);
  // The last two arguments are this track's priorities: 1 in general, and 5 where the node's type
  // shares a bit with the keyframe's type.
  const int b = qxPuppet_AddTrack(puppet, &typed.kf, 1, 5);
  qxPuppet_PlayTrack(puppet, a);
  qxPuppet_PlayTrack(puppet, b);
  ExpectNearVector(Position(0), {2, 0, 0});  // the node's type shares no bit: priority 1 < 3
  // 0x6 & 0x4 is 0x4, a shared bit, so the typed track's priority becomes 5, which is above 3.
  model->nodes[0].type = 0x6;
  ExpectNearVector(Position(0), {0, 0, 8});  // now priority 5
}

TEST_F(QxPuppet, EntriesInterpolateByTheirRatesAndAnglesFoldIntoHalfTurns) {
  TestKeyframe k(1, 30);
  qxKeyframeEntry e0 = Entry(0, {0, 0, 0}, {0, 350, 0});
  // With a position rate, the position moves by that rate each frame, (1, 0, 0) per frame, instead
  // of going toward the next entry.
  e0.flags = QXKEYFRAME_ENTRY_POSITION_RATE;
  e0.positionRate = {1, 0, 0};
  const qxKeyframeEntry e1 = Entry(10, {-5, 0, 0}, {0, 90, 0});
  k.Set(0, {e0, e1});
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_PlayTrack(puppet, t);
  qxPuppet_AdvanceTrack(puppet, t, 4);
  // Four frames at rate 1 give x 4.
  ExpectNearVector(Position(0), {4, 0, 0});
  qxMatrix34 expected;
  // Yaw -10 is the same turn as the entry's 350, folded into the half-turn range.
  const qxVector3 angles = {0, -10, 0}, origin = {4, 0, 0};
  qxMatrix34_Build(&expected, &angles, &origin);
  ExpectNearMatrix(thing->nodeMatrices[0], expected);
  // 4 + 7 = frame 11, which is past the second entry at frame 10.
  qxPuppet_AdvanceTrack(puppet, t, 7);  // frame 11: the second entry
  ExpectNearVector(Position(0), {-5, 0, 0});
  k.kf.flags = QXKEYFRAME_HOLD;  // entries hold their values
  qxPuppet_ResetTrack(puppet, t);
  qxPuppet_AdvanceTrack(puppet, t, 4);
  // With HOLD set, the rate is ignored and the entry keeps its position of 0.
  ExpectNearVector(Position(0), {0, 0, 0});
}

TEST_F(QxPuppet, NodeAngleOffsetTurnsTheNode) {
  Make(2);
  model->nodes[1].position = {0, 1, 0};
  // A 90-degree yaw on node 0 should carry the child's offset (0, 1, 0) round with it.
  thing->nodeAngleOffsets[0] = {0, 90, 0};
  const qxVector3 child = Position(1);
  qxMatrix34 turn;
  qxMatrix34_BuildRotate(&turn, &thing->nodeAngleOffsets[0]);
  qxVector3 expected;
  qxMatrix34_TransformVector(&expected, &model->nodes[1].position, &turn);
  ExpectNearVector(child, expected);
}

TEST_F(QxPuppet, DisabledPuppetShowsTheRestPose) {
  TestKeyframe k(1, 10);
  k.Set(0, {Entry(0, {3, 0, 0})});
  Make(1);
  model->nodes[0].position = {0, 0, 1};
  // The node's position was changed after Make, so SetModel3 is called again to pick up the new
  // position.
  qxThing_SetModel3(thing, &model->model);  // rebuilds the rest matrices
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_PlayTrack(puppet, t);
  ExpectNearVector(Position(0), {3, 0, 0});
  puppet->disabled = 1;
  // A disabled puppet shows the rest pose, (0, 0, 1), instead of the track's (3, 0, 0).
  ExpectNearVector(Position(0), {0, 0, 1});
  // While disabled, no track advances, and the update answers 0.
  EXPECT_EQ(qxPuppet_UpdateTracks(puppet, 1.0f), 0);
  EXPECT_EQ(puppet->tracks[t].currentTime, 0.0f);
  thing->frozen = 1;
  thing->nodeMatrices[0] = At(5, 5, 5);
  // The marker matrix survives the rebuild inside Position.
  EXPECT_FLOAT_EQ(Position(0).x, 5.0f);  // a frozen thing keeps its matrices
}

TEST_F(QxPuppet, SeventhTrackAndEviction) {
  TestKeyframe k(1, 10);
  Make(1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(qxPuppet_AddTrack(puppet, &k.kf, 1, 1), i);
    qxPuppet_SetTrackCallback(puppet, i, Record);
    qxPuppet_PlayTrack(puppet, i);
  }
  // All six slots are playing, so there is no room for a seventh track.
  EXPECT_EQ(qxPuppet_AddTrack(puppet, &k.kf, 1, 1), -1);
  qxPuppet_FadeOutTrack(puppet, 2, 1.0f);
  qxPuppet_SetTrackFlags(puppet, 2, QXTRACK_HOLD_AT_END);
  // Track 2 is fading out but set to hold at its end, so it cannot be taken.
  EXPECT_EQ(qxPuppet_AddTrack(puppet, &k.kf, 1, 1), -1);  // held: not taken
  qxPuppet_FadeOutTrack(puppet, 4, 1.0f);
  // Track 4 is fading out without a hold, so it is taken. Its old callback ends it once with 0,
  // and the new use gets no callback.
  EXPECT_EQ(qxPuppet_AddTrack(puppet, &k.kf, 1, 1), 4);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].track, 4);
  EXPECT_EQ(g_calls[0].value, 0);
  EXPECT_EQ(puppet->tracks[4].status, QXTRACK_IN_USE | QXTRACK_PLAYING);
  EXPECT_EQ(puppet->tracks[4].callback, nullptr);
  // All six slots are in use again.
  EXPECT_EQ(qxPuppet_UpdateTracks(puppet, 0.0f), 6);
}

TEST_F(QxPuppet, TrackIndexOutsideTheSixDoesNothing) {
  TestKeyframe k(1, 10);
  Make(1);
  // -1, 6 and 1000 all fall outside 0 to 5, and every call answers 0 for them.
  for (int bad : {-1, 6, 1000}) {
    EXPECT_EQ(qxPuppet_RemoveTrack(puppet, bad), 0);
    EXPECT_EQ(qxPuppet_PlayTrack(puppet, bad), 0);
    EXPECT_EQ(qxPuppet_FadeInTrack(puppet, bad, 1), 0);
    EXPECT_EQ(qxPuppet_FadeOutTrack(puppet, bad, 1), 0);
    EXPECT_EQ(qxPuppet_ResetTrack(puppet, bad), 0);
    EXPECT_EQ(qxPuppet_SetTrackFlags(puppet, bad, 1), 0);
    EXPECT_EQ(qxPuppet_SetTrackCallback(puppet, bad, Record), 0);
    EXPECT_EQ(qxPuppet_AdvanceTrack(puppet, bad, 1), 0);
    EXPECT_EQ(qxPuppet_SetTrackRate(puppet, bad, 1), 0);
    EXPECT_EQ(qxPuppet_SetTrackPriorities(puppet, bad, 1, 1), 0);
    EXPECT_EQ(qxPuppet_SetTrackSecondaryWeight(puppet, bad, 1), 0);
  }
  // A null keyframe gets no track.
  EXPECT_EQ(qxPuppet_AddTrack(puppet, nullptr, 1, 1), -1);
}

TEST_F(QxPuppet, EmptyKeyframeHoldsAtItsEnd) {
  // Length 0: the track holds at once, and the marker at frame 0 fires once.
  TestKeyframe k(1, 0);
  k.Markers({{0, 4}});
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_SetTrackCallback(puppet, t, Record);
  qxPuppet_PlayTrack(puppet, t);
  EXPECT_EQ(qxPuppet_UpdateTracks(puppet, 1.0f), 1);
  EXPECT_EQ(puppet->tracks[t].currentTime, 0.0f);
  EXPECT_TRUE(puppet->tracks[t].status & QXTRACK_PAUSED);
  EXPECT_EQ(Values(), (std::vector<int32_t>{4}));
}

// Any nonzero secondary weight sets the bit, and 0 clears it.
TEST_F(QxPuppet, SecondaryWeightSetsAndClearsItsBit) {
  TestKeyframe k(1, 10);
  Make(1);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_SetTrackSecondaryWeight(puppet, t, 0.5f);
  EXPECT_TRUE(puppet->tracks[t].status & QXTRACK_SECONDARY_WEIGHT);
  qxPuppet_SetTrackSecondaryWeight(puppet, t, 0.0f);
  EXPECT_FALSE(puppet->tracks[t].status & QXTRACK_SECONDARY_WEIGHT);
}

// Nodes beyond the 64th follow their own entries.
TEST_F(QxPuppet, LargeHierarchyAnimatesEveryNode) {
  constexpr int kNodes = 70;
  TestKeyframe k(kNodes, 30);
  // Node 69's entries sit at frames 0 and 5, with z 1 and z 7.
  k.Set(69, {Entry(0, {0, 0, 1}), Entry(5, {0, 0, 7})});
  k.Set(3, {Entry(0, {0, 0, 1}), Entry(5, {0, 0, 3})});
  Make(kNodes);
  model->Unlink();
  // A flat hierarchy: every node is a child of node 0.
  for (int i = 1; i < kNodes; ++i) model->Link(0, i);
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_PlayTrack(puppet, t);
  // Frame 6 is past frame 5, so node 69 reads its second entry, z 7, and node 3 reads its z 3.
  qxPuppet_AdvanceTrack(puppet, t, 6);
  EXPECT_FLOAT_EQ(Position(69).z, 7.0f);
  EXPECT_FLOAT_EQ(Position(3).z, 3.0f);
  // 6 + 25 = 31, which wraps to frame 1 on length 30. Node 69 then reads its first entry, z 1,
  // again.
  qxPuppet_AdvanceTrack(puppet, t, 25);  // wraps to frame 1: indices start again
  EXPECT_FLOAT_EQ(Position(69).z, 1.0f);
}

// A callback may remove its own track, or start another, while markers fire.
TEST_F(QxPuppet, CallbacksMayChangeTheirOwnTrack) {
  // These are statics because a lambda without captures converts to the plain function pointer the
  // callback needs. Statics stay reachable from it without any capture.
  static qxPuppet* s_puppet;
  static qxKeyframe* s_other;
  static std::vector<int32_t> s_seen;
  TestKeyframe k(1, 10), other(1, 10);
  // Markers at frame 2 with value 1 and frame 3 with value 2. One advance of 5 would reach both.
  k.Markers({{2, 1}, {3, 2}});
  Make(1);
  s_puppet = puppet;
  s_other = &other.kf;
  s_seen.clear();
  const int t = qxPuppet_AddTrack(puppet, &k.kf, 1, 1);
  qxPuppet_SetTrackCallback(puppet, t, [](int32_t, int32_t track, int32_t value) {
    s_seen.push_back(value);
    if (value == 1) {
      qxPuppet_RemoveTrack(s_puppet, track);  // ends with 0 once, not again
      EXPECT_EQ(qxPuppet_AddTrack(s_puppet, s_other, 1, 1), track);
    }
  });
  qxPuppet_AdvanceTrack(puppet, t, 5);
  // The removal's end call, and not the second marker, which belonged to the old use.
  EXPECT_EQ(s_seen, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(puppet->tracks[t].keyframe, &other.kf);
  // The new use starts from time 0, so the advance that was in progress did not carry into it.
  EXPECT_EQ(puppet->tracks[t].previousTime, 0.0f);
}

}  // namespace
