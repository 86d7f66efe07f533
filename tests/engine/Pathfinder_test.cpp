// The navigation graph: merging, obstacle holes, loops, nodes and weights.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "WalkTestSupport.h"
#include "engine/drevMain.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "std/stdFileUtil.h"

namespace {

using walktest::Square;
using walktest::WalkWorld;

// The obstacle corners the fake actor module hands out.
std::vector<qxVector3> g_boxes;

// Stands in for the actor module's box query: copies the corners held in g_boxes into points,
// stopping at capacity so extra corners are dropped, and sets *count to how many were copied; the
// two unnamed int arguments are ignored.
void FakeBoxes(int, int* count, int capacity, qxVector3* points, int) {
  *count = 0;
  for (const qxVector3& p : g_boxes) {
    if (*count < capacity) points[(*count)++] = p;
  }
}

// Replaces any earlier obstacle with one rectangle at height 0, its corners in the order (x0,y0),
// (x1,y0), (x1,y1), (x0,y1).
void Box(float x0, float y0, float x1, float y1) {
  g_boxes = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

class Graph : public WalkWorld {
 protected:
  void SetUp() override {
    WalkWorld::SetUp();
    // g_boxes is global, so a box left by an earlier test would otherwise cut holes here.
    g_boxes.clear();
    // Installed before any Build so that Pathfinder_RefreshActors sees only the boxes this fixture
    // hands out.
    drevMain_Calls().actorGetNearbyBoxes = FakeBoxes;
  }
  // Refreshes the actors before rebuilding so that the current boxes are in the graph; a rebuild
  // that does not answer 1 fails the calling test.
  Pathfinder* Build() {
    Pathfinder* pf = Pathfinder_Construct();
    Pathfinder_RefreshActors(-1, -1);
    EXPECT_EQ(Pathfinder_Rebuild(), 1);
    return pf;
  }
  // Matches an edge in either direction, with each end allowed to be up to 1e-4 away from the
  // point asked for.
  static bool HasEdgeBetween(const NavRegion* r, const qxVector3& a, const qxVector3& b) {
    for (int e = 0; e < r->edgeCount; ++e) {
      const qxVector3& p = NavVertex_Get(r->edges[e].from)->p;
      const qxVector3& q = NavVertex_Get(r->edges[e].to)->p;
      if ((walktest::Dist(p, a) < 1e-4f && walktest::Dist(q, b) < 1e-4f) ||
          (walktest::Dist(p, b) < 1e-4f && walktest::Dist(q, a) < 1e-4f)) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(Graph, NeighboursAtOneHeightMerge) {
  Read(Square("a", 0, 0, 1, 1) + Square("b", 1, 0, 2, 1));
  Pathfinder* pf = Build();
  ASSERT_EQ(pf->regionCount, 1);
  // The merged 2 by 1 outline keeps its vertices at x = 1: the bottom and the top are split in
  // two, and with the two sides that makes 6 edges.
  EXPECT_EQ(pf->regions[0]->edgeCount, 6);
  EXPECT_FALSE(HasEdgeBetween(pf->regions[0], {1, 0, 0}, {1, 1, 0}));
  EXPECT_EQ(pf->nodeCount, 2);  // a rectangle has no inward corner
  EXPECT_EQ(pf->dirty, 0);
}

TEST_F(Graph, HeightDecidesMerging) {
  // Sharing an edge 0.01 apart in height: two regions.
  Read(Square("a", 0, 0, 1, 1) + Square("b", 1, 0, 2, 1, 0.01f));
  EXPECT_EQ(Build()->regionCount, 2);

  // Overlapping, 0.0002 apart: only an always-merge region takes the other.
  struct Case {
    int alwaysMerge;
    bool merges;
  };
  // The first case leaves alwaysMerge at 0 and must not merge; the second sets it to 1 on the
  // higher region and must merge.
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    // Clears the vertex store of the earlier case so that its vertices do not join this one's.
    NavVertex_Reset();
    const qxVector3 low[4] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    const qxVector3 high[4] = {{1, 0, 0.0002f}, {3, 0, 0.0002f}, {3, 1, 0.0002f}, {1, 1, 0.0002f}};
    // Gives each case its own set name, so the sectors of the two cases never share a set.
    const std::string set = "merge" + std::to_string(c.alwaysMerge) + ".set";
    Sector* s0 = Sector_Init(low, 4, nullptr, 0, set.c_str());
    Sector* s1 = Sector_Init(high, 4, nullptr, 0, set.c_str());
    Use(set);
    s1->alwaysMerge = c.alwaysMerge;
    NavRegion* r0 = NavRegion_FromSector(s0);
    NavRegion* r1 = NavRegion_FromSector(s1);
    NavRegion* u = NavRegion_Combine(r0, r1, NAV_UNION);
    EXPECT_EQ(u != nullptr, c.merges);
    if (u) {
      // x = 1.5 lies where the two rectangles overlap (x from 1 to 2), inside the union that spans
      // 0 to 3.
      const qxVector3 mid{1.5f, 0.5f, 0};
      EXPECT_TRUE(NavRegion_Contains(u, &mid));
      EXPECT_EQ(u->alwaysMerge, 0);  // only when both are
    }
    NavRegion_Free(u);
    NavRegion_Free(r0);
    NavRegion_Free(r1);
  }
}

TEST_F(Graph, ActorBoxCutsAHoleAndSmallMovesDoNotRebuild) {
  Read(Square("floor", 0, 0, 4, 4));
  Box(1.5f, 1.5f, 2.5f, 2.5f);
  Pathfinder* pf = Build();
  ASSERT_EQ(pf->regionCount, 1);
  // 4 outer edges plus the 4 edges of the hole cut by the box.
  EXPECT_EQ(pf->regions[0]->edgeCount, 8);
  EXPECT_EQ(pf->nodeCount, 6);  // the four corners of the hole
  // (2,2) is the centre of the box; (1,2) lies 0.5 left of its edge at x = 1.5.
  const qxVector3 inHole{2, 2, 0}, beside{1, 2, 0};
  EXPECT_FALSE(NavRegion_Contains(pf->regions[0], &inHole));
  EXPECT_TRUE(NavRegion_Contains(pf->regions[0], &beside));

  Box(1.5005f, 1.5f, 2.5005f, 2.5f);
  Pathfinder_RefreshActors(-1, -1);
  EXPECT_EQ(pf->dirty, 0);
  Box(1.6f, 1.5f, 2.6f, 2.5f);
  Pathfinder_RefreshActors(-1, -1);
  EXPECT_EQ(pf->dirty, 1);
  // No rebuild comes between, so removing the box leaves dirty at 1.
  g_boxes.clear();
  Pathfinder_RefreshActors(-1, -1);
  EXPECT_EQ(pf->dirty, 1);
}

TEST_F(Graph, CornersBecomeNodes) {
  // An L-shaped floor: one inward corner.
  Read(Square("a", 0, 0, 1, 1) + Square("b", 1, 0, 2, 1) + Square("c", 0, 1, 1, 2), "l.set");
  Pathfinder* pf = Build();
  ASSERT_EQ(pf->regionCount, 1);
  ASSERT_EQ(pf->nodeCount, 3);
  // Index 2 is the first node after the two reserved ones, here the inward corner at (1,1).
  EXPECT_FLOAT_EQ(pf->nodes[2].p.x, 1.0f);
  EXPECT_FLOAT_EQ(pf->nodes[2].p.y, 1.0f);

  // A ring of eight squares around a hole: one region, four hole corners.
  std::string ring;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      if (x != 1 || y != 1)
        ring += Square("r" + std::to_string(x) + std::to_string(y), x, y, x + 1, y + 1);
    }
  }
  Read(ring, "ring.set");
  pf = Build();
  ASSERT_EQ(pf->regionCount, 1);
  // The two reserved nodes plus the four corners of the 1..2 hole.
  EXPECT_EQ(pf->nodeCount, 6);
  // Corners on opposite sides of the hole do not see each other; neighbours do.
  int a = -1, b = -1, c = -1;
  // Starts at 2 to skip the reserved nodes.
  for (int i = 2; i < pf->nodeCount; ++i) {
    const qxVector3& p = pf->nodes[i].p;
    if (p.x == 1 && p.y == 1) a = i;
    if (p.x == 2 && p.y == 2) b = i;
    if (p.x == 2 && p.y == 1) c = i;
  }
  ASSERT_TRUE(a > 0 && b > 0 && c > 0);
  // (1,1) and (2,2) lie on a diagonal through the hole, so their weight is 0 (no link); (1,1) and
  // (2,1) lie 1 apart along the hole's side, with the same weight in both directions.
  EXPECT_EQ(pf->weights[a][b], 0.0f);
  EXPECT_FLOAT_EQ(pf->weights[a][c], 1.0f);
  EXPECT_FLOAT_EQ(pf->weights[c][a], 1.0f);
}

TEST_F(Graph, FloorWithoutWalkSectorsHasOnlyTheReservedNodes) {
  Read(
      "\tsector cam\n\ttype camera\n\tdefault visibility visible\n\tnumvertices 3\n"
      "\tvertices: 0 0 0\n\t1 0 0\n\t0 1 0\n" +
      Square("hidden", 5, 5, 6, 6, 0, "\tdefault visibility invisible\n"));
  // Neither the camera sector nor the invisible one becomes a walk region.
  Pathfinder* pf = Build();
  EXPECT_EQ(pf->regionCount, 0);
  EXPECT_EQ(pf->nodeCount, 2);
}

TEST_F(Graph, OpenOutlinesFailTheNodeBuild) {
  NavVertex_Reset();
  NavRegion* r = NavRegion_New();
  const qxVector3 p[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const int a = NavVertex_Add(&p[0]), b = NavVertex_Add(&p[1]), c = NavVertex_Add(&p[2]);
  NavRegion_AddEdge(r, a, b, 1);
  NavRegion_AddEdge(r, b, c, 1);
  // Two edges a→b→c leave the outline open, and the build answers -1; once c→a closes it, the same
  // call answers 2.
  EXPECT_EQ(Pathfinder_BuildNodes(2, &r, 1), -1);
  NavRegion_AddEdge(r, c, a, 1);
  EXPECT_EQ(Pathfinder_BuildNodes(2, &r, 1), 2);
  NavRegion_Free(r);
}

TEST_F(Graph, SeparateLoopsBecomeRegionsButHolesStay) {
  Pathfinder* pf = Pathfinder_Construct();
  Pathfinder_Clear();
  NavVertex_Reset();
  // Adds a square's four corners and links them in order, reversing every edge when clockwise is
  // set.
  auto loop = [](NavRegion* r, float x0, float y0, float x1, float y1, bool clockwise) {
    qxVector3 c[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = NavVertex_Add(&c[k]);
    for (int k = 0; k < 4; ++k) {
      if (clockwise) {
        NavRegion_AddEdge(r, v[(k + 1) % 4], v[k], 1);
      } else {
        NavRegion_AddEdge(r, v[k], v[(k + 1) % 4], 1);
      }
    }
  };
  NavRegion* two = NavRegion_New();
  // Two disjoint squares, both counter-clockwise, in one region.
  loop(two, 0, 0, 1, 1, false);
  loop(two, 3, 0, 4, 1, false);
  NavRegion* holed = NavRegion_New();
  loop(holed, 10, 0, 14, 4, false);
  // A clockwise inner loop inside the counter-clockwise outer one forms a hole.
  loop(holed, 11, 1, 12, 2, true);
  pf->regions[0] = two;
  pf->regions[1] = holed;
  pf->regionCount = 2;
  // The split leaves the first square in region 0, keeps the holed region whole at index 1 with
  // its 8 edges, and appends the square at x 3..4 as region 2, hence its minX above 2.9.
  ASSERT_EQ(Pathfinder_SplitLoops(), 1);
  ASSERT_EQ(pf->regionCount, 3);
  EXPECT_EQ(pf->regions[0]->edgeCount, 4);
  EXPECT_EQ(pf->regions[1]->edgeCount, 8);
  EXPECT_EQ(pf->regions[2]->edgeCount, 4);
  EXPECT_GT(pf->regions[2]->minX, 2.9f);
  Pathfinder_Clear();
}

TEST_F(Graph, SegmentTestsAndBoundaries) {
  struct Case {
    qxVector3 p1, p2, p3, p4;
    int strict, meets;
  };
  const Case cases[] = {
      {{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, 1, 1},  // a cross
      {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, {1, 1, 0}, 1, 0},  // touching at an end
      {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, {1, 1, 0}, 0, 1},
      {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 0, 1},  // collinear overlap
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, 0, 0},  // collinear apart
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 0, 0},  // parallel
      {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 1, 0},  // parallel: never strict
  };
  for (const Case& c : cases) {
    // t and s start at -9 but are not checked; only the answer about meeting is.
    float t = -9, s = -9;
    EXPECT_EQ(Nav_SegmentsIntersect(&c.p1, &c.p2, &c.p3, &c.p4, c.strict, &t, &s), c.meets)
        << c.p3.x << "," << c.p3.y << " strict " << c.strict;
  }
  NavVertex_Reset();
  Read(Square("a", 0, 0, 1, 1));
  NavRegion* r = NavRegion_FromSector(Named("a"));
  // (0.5, 0.00005) lies 0.00005 above the bottom edge, close enough to count as on the boundary.
  const qxVector3 edge{0.5f, 0.00005f, 0}, inside{0.5f, 0.5f, 0}, outside{1.5f, 0.5f, 0};
  EXPECT_TRUE(NavRegion_OnBoundary(r, &edge));
  EXPECT_FALSE(NavRegion_OnBoundary(r, &inside));
  EXPECT_TRUE(NavRegion_Contains(r, &inside));
  EXPECT_FALSE(NavRegion_Contains(r, &outside));
  const qxVector3 up{0.2f, 0.2f, 3};
  // The query point is at z = 3 above the square, and the answer is the floor's height of 0, not
  // the query's.
  EXPECT_FLOAT_EQ(NavRegion_NearestVertexHeight(r, &up), 0.0f);
  NavRegion_Free(r);
}

// With "SectorDump" set, the obstacle step writes "sector.txt" into the game
// folder as a tool's output: on the list of outputs (so in their budget),
// written whole each time (a new file that takes the name), again in a later
// run, and never over a file that is no dump: a file of the game's, or a
// link planted at the name (onto a save, say).
TEST_F(Graph, TheRegionDumpIsAnOutputWrittenWhole) {
  kv_Save_InitWriteDirectory();
  const std::string list = kv_Save_GetWriteDirectory() + "outputs.lst";
  const std::string save = kv_Save_GetWriteDirectory() + "dump_test_save.gsv";
  const std::string dump = kSectorDumpName;
  std::filesystem::create_directories(kv_Save_GetWriteDirectory());
  std::filesystem::remove(list);
  // Removes any earlier dump and any list of outputs, so that the first Build writes both fresh.
  std::filesystem::remove(dump);
  stdFileUtil_ResetOutputsForTest();
  kv_Registry_WriteInt("SectorDump", 1);
  Read(Square("floor", 0, 0, 4, 4));
  Box(1.5f, 1.5f, 2.5f, 2.5f);
  // Each Build must produce a file with a new inode, so every dump is a new file put at the name
  // rather than one rewritten in place.
  ino_t last = 0;
  for (int run = 0; run < 2; ++run) {
    for (int dumps = 0; dumps < 2; ++dumps) {
      Build();
      struct stat st;
      ASSERT_EQ(stat(dump.c_str(), &st), 0) << run << dumps;
      EXPECT_NE(st.st_ino, last) << run << dumps;
      last = st.st_ino;
    }
    std::ifstream written(dump);
    int vertexCount = -1;
    // The dump begins with its vertex count, and a square floor with a box has at least one
    // vertex.
    written >> vertexCount;
    EXPECT_GT(vertexCount, 0);
    EXPECT_NE(walktest::ReadFile(list).find("/" + dump + "\n"), std::string::npos);
    stdFileUtil_ResetOutputsForTest();  // a later run
  }

  // A file moved to the dump's name was never written as a dump, so Build must leave its text
  // alone.
  std::ofstream("planted.txt") << "the game's";
  std::filesystem::rename("planted.txt", dump);
  Build();
  EXPECT_EQ(walktest::ReadFile(dump), "the game's");
  std::filesystem::remove(dump);
  std::ofstream(save, std::ios::binary) << "a save";
  // A link at the dump's name that points to a save: Build must leave both the save's bytes and
  // the link in place.
  ASSERT_EQ(symlink(save.c_str(), dump.c_str()), 0);
  Build();
  EXPECT_EQ(walktest::ReadFile(save), "a save");
  EXPECT_TRUE(std::filesystem::is_symlink(dump));
  // Turns the setting off again and removes the files, so that later tests write no dump.
  kv_Registry_WriteInt("SectorDump", 0);
  std::filesystem::remove(dump);
  std::filesystem::remove(save);
  std::filesystem::remove(list);
  stdFileUtil_ResetOutputsForTest();
}

}  // namespace
