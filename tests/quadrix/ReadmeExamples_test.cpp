// The README's keyframe and model, as an author copies them from the page:
// the keyframe moves the model's node by its place in the list and by its
// entries' rates; a stored vertex intensity of 1.0 is full light that no light
// changes, and a surface written in both windings is not lit from both sides.
#include "../ReadmeExamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "quadrix/qxKeyframe.h"
#include "quadrix/qxLight.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxPuppet.h"
#include "quadrix/qxThing.h"
#include "qxAssetFiles.h"
#include "qxSceneTest.h"
#include "qxTestLibrary.h"

namespace {

// Node 0's height after the track has played the given frames.
float NodeHeightAfter(qxKeyframe* keyframe, float frames) {
  TestModel model(2);
  qxThing* thing = qxThing_New(1);
  EXPECT_EQ(qxThing_SetModel3(thing, &model.model), 1);
  qxPuppet* puppet = qxPuppet_New(thing);
  const int track = qxPuppet_AddTrack(puppet, keyframe, 1, 5);
  qxPuppet_PlayTrack(puppet, track);
  qxPuppet_AdvanceTrack(puppet, track, frames);
  qxPuppet_BuildJointMatrices(thing, &qxMatrix34_identity);
  qxMatrix34 placement;
  EXPECT_EQ(qxModel3_GetNodeMatrix(thing, 0, &placement), 1);
  qxThing_Free(thing);
  return placement.t.z;
}

TEST(ReadmeKeyframe, TheNodeRisesAtItsEntrysRateAndHoldsAtTheNext) {
  qxTest_StartLibrary();
  const std::string text = vqtest::ReadmeExample("nod.key");
  ASSERT_FALSE(text.empty());
  PutFile("nod.key", text);
  qxKeyframe* keyframe = qxKeyframe_Load("nod.key");
  ASSERT_NE(keyframe, nullptr);
  ASSERT_EQ(keyframe->nodeCount, 1);
  EXPECT_NEAR(NodeHeightAfter(keyframe, 5), 0.15f, 1e-5f);  // 0.03 a frame
  EXPECT_NEAR(NodeHeightAfter(keyframe, 12), 0.3f, 1e-5f);  // the second entry holds
  // The node's index field does not bind it: the first node still moves the
  // model's first node.
  keyframe->nodes[0].index = 1;
  EXPECT_NEAR(NodeHeightAfter(keyframe, 5), 0.15f, 1e-5f);
  qxKeyframe_Free(keyframe);
}

class ReadmeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    qxTest_StartLibrary();
    Mat flat;
    flat.flags = 0;
    flat.cels = {{0, 9, 0, 0}};
    PutFile("card.mat", MatBuild(flat));
    text_ = vqtest::ReadmeExample("card.3do");
    ASSERT_FALSE(text_.empty());
  }
  qxModel3* Load(const std::string& text) {
    PutFile("card.3do", text);
    return qxModel3_Load("card.3do");
  }
  // The lit intensities of the card's vertices, from the stored ones, under
  // a point light 2 units out on one side of the card (y = -2 or 2).
  static std::vector<float> Lit(const qxModel3Mesh& mesh, float stored, float side) {
    qxLight light;
    qxLight_NewEntry(&light);
    light.type = QXLIGHT_POINT;
    light.active = 1;
    light.intensity = 1.0f;
    light.range = 10.0f;
    qxLight* lights[1] = {&light};
    const qxVector3 at = {0.0f, 2.0f * side, 0.5f};
    const qxVector3 away = {0, 0, 0};
    std::vector<float> in(static_cast<size_t>(mesh.vertexCount), stored);
    std::vector<float> out(in.size(), -1.0f);
    qxLight_CalcVertexIntensities(lights, &at, &away, 1, mesh.vertexNormals, mesh.vertices,
                                  in.data(), out.data(), mesh.vertexCount, 0.0f);
    return out;
  }
  std::string text_;
};

TEST_F(ReadmeModel, AStoredIntensityOfOneIsFullLightThatNoLightChanges) {
  qxModel3* model = Load(text_);
  ASSERT_NE(model, nullptr);
  const qxModel3Mesh& mesh = model->geosets[0].meshes[0];
  ASSERT_EQ(mesh.vertexCount, 5);
  // The card faces y = -1: lit from that side, dark from the other.
  for (float lit : Lit(mesh, 0.0f, -1.0f)) EXPECT_GT(lit, 0.1f) << "the light shades the vertex";
  for (float lit : Lit(mesh, 0.0f, 1.0f)) EXPECT_EQ(lit, 0.0f);
  for (float lit : Lit(mesh, 1.0f, -1.0f)) EXPECT_EQ(lit, 1.0f);
  for (float lit : Lit(mesh, 1.0f, 1.0f)) EXPECT_EQ(lit, 1.0f);
  qxModel3_Free(model);
}

TEST_F(ReadmeModel, ASurfaceWrittenInBothWindingsIsNotLitFromBothSides) {
  // Each face again with its corners the other way round, after the four.
  std::string faces, normals;
  for (int f = 0; f < 4; ++f) {
    const std::string line = "  " + std::to_string(f) + ": 0 0x0 3 3 0 0 3 ";
    const size_t at = text_.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text_;
    std::istringstream corners(
        text_.substr(at + line.size(), text_.find('\n', at) - at - line.size()));
    std::string a, b, c;
    corners >> a >> b >> c;
    faces += "  " + std::to_string(f + 4) + ": 0 0x0 3 3 0 0 3 " + c + " " + b + " " + a + "\n";
    normals += "  " + std::to_string(f + 4) + ": 0 1 0\n";
  }
  std::string twice = text_;
  twice.replace(twice.find("FACES 4\n"), 8, "FACES 8\n");
  twice.insert(twice.find("FACE NORMALS"), faces);
  twice.insert(twice.find("SECTION: HIERARCHYDEF"), normals);
  qxModel3* model = Load(twice);
  ASSERT_NE(model, nullptr);
  const qxModel3Mesh& mesh = model->geosets[0].meshes[0];
  ASSERT_EQ(mesh.faceCount, 8);
  const std::vector<float> front = Lit(mesh, 0.0f, -1.0f), back = Lit(mesh, 0.0f, 1.0f);
  for (size_t v = 0; v < front.size(); ++v) {
    EXPECT_FALSE(front[v] > 0.0f && back[v] > 0.0f) << "vertex " << v << " is lit from both sides";
  }
  qxModel3_Free(model);
}

}  // namespace
