// The light manager's editing logic, the controls it enables and its
// rewrite of a set file's lights. Its message boxes are answered here.
#include "engine/LightMgr.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "RoomTestSupport.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxCamera.h"
#include "std/stdLiveTable.h"

namespace {

using roomtest::RoomTest;

// The message boxes shown, as "title: text".
std::vector<std::string> g_boxes;
// Stands in for the platform's message box. It records "title: text" in g_boxes and answers with
// button 0, then returns 0 so the caller carries on. The tests compare g_boxes with the exact
// boxes they expect, so an extra or missing box fails them.
int AnswerBox(const SDL_MessageBoxData* data, int* button) {
  g_boxes.push_back(std::string(data->title) + ": " + data->message);
  *button = 0;
  return 0;
}

// Builds a set file with one colormap, two setups and `count` lights named l0 to l(count-1). Only
// setup a has an interest point (1 2 3). For example, count 2 gives "numlights 2" followed by
// "light l0" and "light l1".
std::string SetWithLights(int count) {
  std::string text =
      "section: colormaps\n numcolormaps 1\n colormap room.cmp\n"
      "section: setups\n numsetups 2\n setup a\n background a.bmp\n interest 1 2 3\n fov 60\n"
      " setup b\n background a.bmp\n fov 60\n"
      "section: lights\n numlights " +
      std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) text += " light l" + std::to_string(i) + "\n";
  return text;
}

// Gives each test a world that holds the background and colormap that SetWithLights names, and
// answers every message box through AnswerBox.
class LightManager : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_.backgrounds = {"a.bmp"};
    world_.colormaps = {"room.cmp"};
    // Cleared before the handler goes in, so boxes from an earlier test never count against this
    // one.
    g_boxes.clear();
    kv_Platform_SetMessageBoxHandler(AnswerBox);
  }
  void TearDown() override {
    // The tool lets go of the room before RoomTest tears the room down. The handler is also
    // removed, so AnswerBox does not outlive the fixture.
    LightMgr_Begin(nullptr);
    kv_Platform_SetMessageBoxHandler(nullptr);
    RoomTest::TearDown();
  }
  // Writes, loads and makes current a set with `lights` lights, then hands it to the tool.
  // Beginning with a room selects row 0.
  Room* Enter(int lights) {
    Room* room = Load(Write("lm.set", SetWithLights(lights)));
    EXPECT_NE(room, nullptr);
    drevRoom_MakeCurrent(room, nullptr);
    LightMgr_Begin(room);
    return room;
  }
  // Reads the whole file as bytes, so the saved text is compared exactly, tabs and newlines
  // included.
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(LightManager, The64thLightIsAddedThe65thRefused) {
  // The light table counts refusals over the whole run, so this test checks only the change it
  // causes.
  const uint64_t refusedBefore = drevRoom_LightTable().Refused();
  Room* room = Enter(63);
  EXPECT_EQ(LightMgr_GetSelected(), 0);
  EXPECT_EQ(LightMgr_Add(), 63);
  EXPECT_EQ(room->numLights, 64u);
  const RoomLight& added = room->lights[63];
  EXPECT_STREQ(added.name, "newlight63");
  EXPECT_EQ(added.light.type, QXLIGHT_POINT);
  EXPECT_EQ(added.light.active, 1);
  EXPECT_EQ(added.light.color, 0xFFFFFFu);
  EXPECT_FLOAT_EQ(added.position.z, 3.0f);  // the current setup's interest point
  // The added light reaches setup b's camera too, not only the current setup's camera.
  EXPECT_EQ(room->setups[1].camera->lightCount, 64);
  EXPECT_EQ(LightMgr_GetSelected(), 63);
  EXPECT_TRUE(g_boxes.empty());
  // The room is full at 64 lights, so the add returns -1, leaves the count as it was, shows one
  // box and counts one refusal.
  EXPECT_EQ(LightMgr_Add(), -1);
  EXPECT_EQ(room->numLights, 64u);
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Can't Add Light: Maximum number of lights already "
                                              "in room.  Try deleting a few."});
  EXPECT_EQ(drevRoom_LightTable().Refused() - refusedBefore, 1u);
  // Light lookup ignores case, so "NEWLIGHT63" finds "newlight63".
  EXPECT_EQ(drevRoom_FindLight(room, "NEWLIGHT63"), 63);
}

// With two lights, the first name tried is newlight2. Light 0 is renamed "NEWLIGHT2", so the check
// for names in use ignores case and the add moves on to newlight3.
TEST_F(LightManager, NewLightNamesSkipNamesInUse) {
  Room* room = Enter(2);
  std::strcpy(room->lights[0].name, "NEWLIGHT2");
  EXPECT_EQ(LightMgr_Add(), 2);
  EXPECT_STREQ(room->lights[2].name, "newlight3");
}

// A rename turns blanks into underscores and cuts the name to 31 characters. It returns 0 and
// leaves the name as it was when another light already has that name.
TEST_F(LightManager, RenameReplacesBlanksCutsAndRefusesDuplicates) {
  Room* room = Enter(3);
  LightMgr_Select(1);
  const std::string before = room->lights[1].name;
  EXPECT_EQ(LightMgr_Rename("desk lamp by the door"), 1);
  EXPECT_STREQ(room->lights[1].name, "desk_lamp_by_the_door");
  // The scripts find it by its new name only.
  EXPECT_EQ(drevRoom_FindLight(room, "Desk_Lamp_By_The_Door"), 1);
  EXPECT_EQ(drevRoom_FindLight(room, before.c_str()), -1);
  // A name longer than 31 characters is still accepted (the rename returns 1) but is cut to 31
  // characters.
  EXPECT_EQ(LightMgr_Rename("a very long name that is longer than thirty-one"), 1);
  EXPECT_EQ(std::strlen(room->lights[1].name), 31u);
  // "L2" clashes with light l2 even though the case differs, so the light keeps its 31-character
  // name and one duplicate box is shown.
  EXPECT_EQ(LightMgr_Rename("L2"), 0);
  EXPECT_EQ(std::strlen(room->lights[1].name), 31u);
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Duplicate light name: That name is already being "
                                              "used.  Enter a different one."});
}

// LightMgr_Key takes the key, 1 for a press or 0 for a release, and whether Alt is held. Each
// repeated press of a held key adds 0.005 to the step, giving 0.01, 0.015 and 0.02, so the light
// moves 0.045 in all. The move reaches the light and setup 0's camera.
TEST_F(LightManager, HeldArrowKeysMoveFasterWithEveryRepeat) {
  Room* room = Enter(1);
  const float x = room->lights[0].position.x;
  std::vector<float> steps;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LightMgr_Key(LightMgrKey::Right, 1, 0), 1);
    steps.push_back(LightMgr_GetPositionStep());
  }
  EXPECT_NEAR(steps[0], 0.01f, 1e-6);
  EXPECT_NEAR(steps[1], 0.015f, 1e-6);
  EXPECT_NEAR(steps[2], 0.02f, 1e-6);
  EXPECT_NEAR(room->lights[0].position.x, x + 0.045f, 1e-5);
  EXPECT_NEAR(room->setups[0].camera->lightPositions[0].x, x + 0.045f, 1e-5);
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Right, 0, 0), 1);  // release: swallowed, reset
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Up, 1, 1), 1);     // with Alt: z
  // The release reset the step, so this one Alt press moves z by the slow step of 0.01.
  EXPECT_NEAR(room->lights[0].position.z, 0.01f, 1e-6);
  // Angle keys speed up the same way: steps of 1.0 and then 1.5 turn the yaw to 2.5.
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Pad6, 1, 0), 1);
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Pad6, 1, 0), 1);
  EXPECT_FLOAT_EQ(LightMgr_GetAngleStep(), 1.5f);
  qxVector3 angles;
  LightMgr_GetAngles(&angles);
  EXPECT_FLOAT_EQ(angles.y, 2.5f);
  // Any other key goes on, and the next nudge starts slow again; Alt is taken.
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Other, 1, 0), 0);
  // The unrelated key broke the run of repeats, so the angle step starts again at 1.0.
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Pad6, 1, 0), 1);
  EXPECT_FLOAT_EQ(LightMgr_GetAngleStep(), 1.0f);
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Alt, 1, 1), 1);
  // Selecting -1 clears the selection, after which arrow keys are left to the caller.
  LightMgr_Select(-1);
  EXPECT_EQ(LightMgr_Key(LightMgrKey::Right, 1, 0), 0);  // no row selected: not the tool's
}

// Which controls take input for the selected light.
TEST_F(LightManager, ControlsFollowTheSelectedLightsType) {
  Room* room = Enter(3);
  room->lights[0].light.type = QXLIGHT_POINT;
  room->lights[1].light.type = QXLIGHT_SPOT;
  room->lights[2].light.type = 1;  // direct
  const int controls[] = {kLightMgrAdd,   kLightMgrRevertAll, kLightMgrDelete,
                          kLightMgrSave,  kLightMgrPositionX, kLightMgrAngleY,
                          kLightMgrInner, kLightMgrOuter,     kLightMgrIntensityUpDown,
                          kLightMgrRename};
  struct Case {
    int row;
    std::vector<int> enabled;  // one per control above
  };
  const Case cases[] = {
      {-1, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, {1, 1, 1, 1, 1, 0, 0, 0, 1, 1}},  // omni: no angles, no cones
      {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // spot: everything
      {2, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1}},  // direct: no cones
  };
  // Each row is selected in turn and all ten controls are read. With no row selected, only Add and
  // RevertAll take input. An omni light has no angle or cone controls, and a direct light has
  // angles but no cones.
  for (const Case& c : cases) {
    LightMgr_Select(c.row);
    std::vector<int> enabled;
    for (int control : controls) enabled.push_back(LightMgr_IsEnabled(control));
    EXPECT_EQ(enabled, c.enabled) << "row " << c.row;
  }
}

TEST_F(LightManager, DeleteRevertAndEdits) {
  Room* room = Enter(3);
  LightMgr_Select(2);
  // One up-down line adds one step unit, and intensity has 1000 units to the unit, so 0.5 becomes
  // 0.501.
  LightMgr_SetIntensity(LightMgr_UpDown(0.5f, 1000, 1));
  EXPECT_FLOAT_EQ(room->lights[2].light.intensity, 0.501f);
  // A 10-degree inner cone has a larger cosine than a 30-degree outer cone.
  LightMgr_SetConeAngles(10, 30);
  EXPECT_GT(room->lights[2].light.cosInner, room->lights[2].light.cosOuter);
  LightMgr_SetAngle(1, 90);  // yaw: (0, 1, 0) turns to -x
  EXPECT_NEAR(room->lights[2].light.direction.x, -1.0f, 1e-3);
  // Reverting the selected light puts back the values it was loaded with, here an intensity of
  // 1.0.
  LightMgr_RevertSelected();
  EXPECT_FLOAT_EQ(room->lights[2].light.intensity, 1.0f);
  // Deleting the last row selects the row before it and updates the camera's light count. Deleting
  // row 0 moves l1 down into its place and keeps row 0 selected.
  LightMgr_Delete();
  EXPECT_EQ(room->numLights, 2u);
  EXPECT_EQ(LightMgr_GetSelected(), 1);  // the last row was deleted: the one before
  EXPECT_EQ(room->setups[0].camera->lightCount, 2);
  LightMgr_Select(0);
  LightMgr_Delete();
  EXPECT_STREQ(room->lights[0].name, "l1");
  EXPECT_EQ(LightMgr_GetSelected(), 0);
  LightMgr_SetAllOn(0);
  EXPECT_EQ(room->lights[0].light.active, 0);
  // RevertAll brings back all three lights as loaded, names and camera counts included, even after
  // the deletes.
  LightMgr_RevertAll();
  EXPECT_EQ(room->numLights, 3u);
  EXPECT_STREQ(room->lights[0].name, "l0");
  EXPECT_EQ(room->setups[1].camera->lightCount, 3);
}

// A loaded game makes a set record current without a word to the tool, and
// the new record may sit where the freed one was: the tool sees the change
// by more than the address. Here the restore makes the very same record
// current again.
TEST_F(LightManager, ALoadedGameIsANewSetAtTheSameAddressToo) {
  // These are static because the save and restore callbacks are lambdas that capture nothing, so
  // they can only reach data that is not local to the test.
  static std::vector<uint8_t> block;
  static size_t read = 0;
  const auto write = [](void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    block.insert(block.end(), bytes, bytes + length);
    return 0;
  };
  Room* room = Enter(3);
  LightMgr_Select(2);
  EXPECT_EQ(LightMgr_HoldsCurrentSet(), 1);
  // Cleared after Res_Save, so the block holds only the room's own saved bytes for the restore to
  // read back.
  block.clear();
  ASSERT_EQ(Res_Save(write), 0);  // gives the sets their saved identities
  block.clear();
  ASSERT_EQ(drevRoom_Save(write), 0);
  // The reader fails (returns 1) if a request would run past the saved bytes, and otherwise copies
  // them in order.
  ASSERT_EQ(drevRoom_Restore([](void* data, size_t length) {
              if (read + length > block.size()) return 1;
              std::memcpy(data, block.data() + read, length);
              read += length;
              return 0;
            }),
            0);
  // The restored set is current at the same address, yet the tool no longer claims to hold it.
  // Beginning again takes it back and resets the selection to row 0.
  ASSERT_EQ(drevRoom_GetCurrent(), room);
  EXPECT_EQ(LightMgr_HoldsCurrentSet(), 0);
  LightMgr_Begin(drevRoom_GetCurrent());
  EXPECT_EQ(LightMgr_HoldsCurrentSet(), 1);
  EXPECT_EQ(LightMgr_GetSelected(), 0);
}

// The up-downs run from 0 to 32000 in their own units (1000 a unit of
// intensity, 100 a degree of cone angle): a line never leaves that range.
TEST(LightManagerUpDown, StaysWithinItsRange) {
  // Each case gives value, step units per unit of value, lines and the expected result. The result
  // is held to 0 to 32000 units. For example, 319.9 at 100 plus 21 lines is 32011 units, cut to
  // 32000, which is 320. Likewise 40 at 1000 plus 6 lines is 40006 units, cut to 32, and -3 at 100
  // plus 1 line is -299 units, raised to 0.
  struct Case {
    float value;
    int step, lines;
    float expected;
  };
  const Case cases[] = {
      {0.5f, 1000, 1, 0.501f},   {0.5f, 1000, -1, 0.499f}, {0.0f, 1000, -1, 0.0f},
      {0.0f, 100, -21, 0.0f},    {-3.0f, 100, 1, 0.0f},    {32.0f, 1000, 1, 32.0f},
      {319.9f, 100, 21, 320.0f}, {40.0f, 1000, 6, 32.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(LightMgr_UpDown(c.value, c.step, c.lines), c.expected)
        << c.value << " " << c.step << " " << c.lines;
}

// One save case. `name` names the test instance and `before` is the source set file. In `after`,
// the "@" marks where the room's lights section text goes.
struct Rewrite {
  const char* name;
  const char* before;
  const char* after;  // the text around the new lights section; null: no output
};

// The temporary copy goes to a folder of the test's own, which must be
// empty again afterwards.
class LightSave : public LightManager, public ::testing::WithParamInterface<Rewrite> {
 protected:
  // TMPDIR points at the test's own folder so the save's temporary copy lands where
  // TempFolderEmpty can see it. The old value is kept so TearDown can put it back, or remove the
  // variable if there was none.
  void SetUp() override {
    LightManager::SetUp();
    std::filesystem::create_directories(Path("tmp"));
    const char* old = std::getenv("TMPDIR");
    oldTemp_ = old ? old : "";
    hadTemp_ = old != nullptr;
    setenv("TMPDIR", Path("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTemp_) {
      setenv("TMPDIR", oldTemp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    LightManager::TearDown();
  }
  bool TempFolderEmpty() const { return std::filesystem::is_empty(Path("tmp")); }

  std::string oldTemp_;
  bool hadTemp_ = false;
};

// The save copies the source file with its lights section replaced by the room's lights. It leaves
// no temporary file behind and shows no box. When a case has no `after`, the save returns 0 and
// creates no output.
TEST_P(LightSave, RewritesTheLightsSection) {
  Room* room = Enter(1);
  room->lights[0].position = {1, 2, 3};
  const std::string source = Write("source.set", GetParam().before);
  const std::string output = Path("out.set");
  const int ok = LightMgr_SaveLights(source.c_str(), output.c_str());
  EXPECT_TRUE(TempFolderEmpty());
  EXPECT_TRUE(g_boxes.empty());
  if (!GetParam().after) {
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(std::filesystem::exists(output));
    return;
  }
  ASSERT_EQ(ok, 1);
  std::string expected = GetParam().after;
  expected.replace(expected.find("@"), 1, drevRoom_LightsSectionText(room));
  EXPECT_EQ(ReadFile(output), expected);
  // Saved again, whole: a new file takes the name.
  struct stat first, second;
  // Saving again gives the output a new inode, so a fresh file takes the name rather than the old
  // one being written over in place. The content is the same both times.
  ASSERT_EQ(stat(output.c_str(), &first), 0);
  ASSERT_EQ(LightMgr_SaveLights(source.c_str(), output.c_str()), 1);
  ASSERT_EQ(stat(output.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(ReadFile(output), expected);
}

// The 403-character comment lines before and after the lights section check that lines are copied
// whole, not cut.
const std::string kLongLine = "# " + std::string(400, 'x') + "\n";
const std::string kLongBefore =
    "section: setups\n" + kLongLine + "section: lights\n old\nsection: sectors\n" + kLongLine;
const std::string kLongAfter = "section: setups\n" + kLongLine + "@section: sectors\n" + kLongLine;

// In "middle" the section between colormaps and sectors is replaced. Both "last" (a lights section
// that ends the file) and "none" (no lights section) save nothing and return 0. "long_lines_whole"
// keeps the long lines intact.
INSTANTIATE_TEST_SUITE_P(
    Cases, LightSave,
    ::testing::Values(
        Rewrite{"middle",
                "section: colormaps\n\tnumcolormaps 1\nsection: lights\n\tnumlights 9\n\tlight x\n"
                "section: sectors\n\tsector s\n",
                "section: colormaps\n\tnumcolormaps 1\n@section: sectors\n\tsector s\n"},
        // A lights section that ends the file leaves nothing written.
        Rewrite{"last", "section: setups\n\tnumsetups 0\nsection: lights\n\tlight x\n", nullptr},
        Rewrite{"none", "section: setups\n\tnumsetups 0\n", nullptr},
        Rewrite{"long_lines_whole", kLongBefore.c_str(), kLongAfter.c_str()}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

// A source that cannot be opened returns 0, shows one error box naming the path as given, and
// leaves no output file.
TEST_F(LightSave, AMissingSetFileIsReported) {
  Enter(1);
  const std::string output = Path("out.set");
  EXPECT_EQ(LightMgr_SaveLights("missing.set", output.c_str()), 0);
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Error: Could not open file \"missing.set\"."});
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The direction lines of the lights section that a save writes.
std::vector<std::string> SavedDirections(const std::string& file) {
  // Keeps each line that holds "\tdirection\t", in file order, which is one line per saved light.
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.find("\tdirection\t") != std::string::npos) lines.push_back(line);
  return lines;
}

// An arrow nudge writes the position alone: the direction a set file gave
// and a new omni light's zero direction are saved as they were.
TEST_F(LightSave, ArrowNudgesKeepTheDirection) {
  // The set holds one direct light with a given direction. The light added after it is an omni
  // light, whose saved direction is all zeros.
  Room* room = Load(Write("sun.set",
                          "section: colormaps\n numcolormaps 1\n colormap room.cmp\n"
                          "section: setups\n numsetups 1\n setup a\n background a.bmp\n"
                          " interest 1 2 3\n fov 60\n"
                          "section: lights\n numlights 1\n light sun\n type direct\n"
                          " direction -0.481108 -0.872008 -0.090208\n position 5 6 7\n"));
  ASSERT_NE(room, nullptr);
  drevRoom_MakeCurrent(room, nullptr);
  LightMgr_Begin(room);
  ASSERT_EQ(LightMgr_Add(), 1);
  // This source holds only an empty lights section followed by sectors, so each saved file is just
  // the room's lights section and the sectors header.
  const std::string source = Write("source.set", "section: lights\nsection: sectors\n");
  const auto Save = [&](const char* name) {
    EXPECT_EQ(LightMgr_SaveLights(source.c_str(), Path(name).c_str()), 1);
    return ReadFile(Path(name));
  };
  const std::vector<std::string> before = SavedDirections(Save("before.set"));
  ASSERT_EQ(before.size(), 2u);
  // Directions are written with six decimals and separated by tabs.
  EXPECT_EQ(before[1], "\tdirection\t0.000000\t0.000000\t0.000000");
  const std::pair<LightMgrKey, int> nudges[] = {{LightMgrKey::Right, 0}, {LightMgrKey::Left, 0},
                                                {LightMgrKey::Left, 0},  {LightMgrKey::Up, 0},
                                                {LightMgrKey::Down, 1},  {LightMgrKey::Up, 1}};
  // Each key is pressed and then released, so every nudge moves by the slow step of 0.01. Right
  // then two Lefts give x -0.01, Up gives y +0.01, and the Alt pair Down and Up cancels out on z.
  for (int row = 0; row < 2; ++row) {
    LightMgr_Select(row);
    const qxVector3 position = room->lights[row].position;
    for (const auto& [key, alt] : nudges) {
      EXPECT_EQ(LightMgr_Key(key, 1, alt), 1);
      EXPECT_EQ(LightMgr_Key(key, 0, alt), 1);
    }
    EXPECT_NEAR(room->lights[row].position.x, position.x - 0.01f, 1e-5) << row;
    EXPECT_NEAR(room->lights[row].position.y, position.y + 0.01f, 1e-5) << row;
    EXPECT_NEAR(room->lights[row].position.z, position.z, 1e-5) << row;
  }
  EXPECT_EQ(SavedDirections(Save("after.set")), before);
}

}  // namespace
