// Object states: creation, list operations, preparation and drawing through
// a recording render-hook table.
#include "engine/ObjectState.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <random>

#include "RoomTestSupport.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "std/stdLiveTable.h"

namespace {

using roomtest::kSmallSet;
using roomtest::RoomTest;

// One call of the BlitObjectStates hook, kept as its two halves of source, position, flags and
// destination. The tests read the first half and check that the second source is null.
struct BlitCall {
  DisplayBuffer* source[2];
  int x[2], y[2], flags[2];
  DisplayBuffer* destination[2];
};

// One call of the Blit hook. The rectangle is kept by value and is left empty when the call passes
// none.
struct CopyCall {
  DisplayBuffer* destination;
  DisplayBuffer* source;
  stdRect rect;
};

std::vector<BlitCall> g_blits;
std::vector<CopyCall> g_copies;

// Records the call and returns 1 as the hook's result.
int RecordBlitObjectStates(DisplayBuffer* s0, int x0, int y0, int f0, DisplayBuffer* d0, int,
                           DisplayBuffer* s1, int x1, int y1, int f1, DisplayBuffer* d1, int) {
  g_blits.push_back({{s0, s1}, {x0, x1}, {y0, y1}, {f0, f1}, {d0, d1}});
  return 1;
}

void RecordBlit(DisplayBuffer* destination, kvSurface*, DisplayBuffer* source, kvSurface*, int, int,
                const stdRect* rect, int) {
  g_copies.push_back({destination, source, rect ? *rect : stdRect{}});
}

// Registers a hook table with only Blit and BlitObjectStates set, so prepares and draws are
// recorded in g_copies and g_blits. The world also holds the bitmaps door.bm and doorz.bm, and the
// target and depth buffers are each 64 by 64.
class ObjectStates : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    kv_RenderHooks_ResetForTest();
    // Value-initialising the table leaves every other hook pointer null.
    table_ = RenderHookTable{};
    table_.Blit = RecordBlit;
    table_.BlitObjectStates = RecordBlitObjectStates;
    ASSERT_NE(kv_RenderHooks_Register(&table_), nullptr);
    g_blits.clear();
    g_copies.clear();
    world_.backgrounds = {"wide.bmp", "close.bmp", "door.bm", "doorz.bm"};
    world_.colormaps = {"room.cmp"};
    room_ = Load(Write("small.set", kSmallSet));
    ASSERT_NE(room_, nullptr);
    drevRoom_MakeCurrent(room_, nullptr);
    target_ = roomtest::NewBuffer(64, 64);
    depth_ = roomtest::NewBuffer(64, 64);
  }
  // The buffers are freed before the room teardown, and the hooks are reset last so the next test
  // starts with none registered.
  void TearDown() override {
    stdDisplay_FreeBuffer(target_);
    stdDisplay_FreeBuffer(depth_);
    RoomTest::TearDown();
    kv_RenderHooks_ResetForTest();
  }

  // The bitmap a part is bound to, or null when the reference holds none.
  static Bitmap* BitmapOf(const ObjectStateImage& part) {
    return static_cast<Bitmap*>(part.bitmapRef.object);
  }

  RenderHookTable table_{};
  Room* room_ = nullptr;
  DisplayBuffer* target_ = nullptr;
  DisplayBuffer* depth_ = nullptr;
};

// The new state becomes setup 0's list head. Its shared bitmap starts at frame -1 (hidden), and
// the state is placed at x 10 with the bitmap's width of 8. A draw for kind 2 does nothing. Once
// frame 0 is shown, a kind-1 draw makes one blit with the given flag 5 at (10, 20) into the
// target.
TEST_F(ObjectStates, ANewKind1StateStartsHiddenAndShowsTheFrameItIsGiven) {
  ObjectState* s = ObjectState_Create(0, 1, "door.bm", "", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->setupIndex, 0);
  EXPECT_EQ(room_->setups[0].objectStates, s);
  Bitmap* bitmap = BitmapOf(s->stateImage);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->currentFrame, -1);
  EXPECT_EQ(s->stateImage.x, 10);
  EXPECT_EQ(s->stateImage.width, 8);
  ObjectState_Draw(s, 2, target_, depth_);  // another kind: nothing
  EXPECT_TRUE(g_blits.empty());
  bitmap->currentFrame = 0;
  ObjectState_Draw(s, 1, target_, depth_);
  ASSERT_EQ(g_blits.size(), 1u);
  EXPECT_EQ(g_blits[0].source[0], bitmap->frames[0]);
  EXPECT_EQ(g_blits[0].flags[0], 5);
  EXPECT_EQ(g_blits[0].x[0], 10);
  EXPECT_EQ(g_blits[0].y[0], 20);
  EXPECT_EQ(g_blits[0].destination[0], target_);
  EXPECT_EQ(g_blits[0].source[1], nullptr);  // no z-image
  EXPECT_TRUE(world_.dirty.empty());
}

// A script that makes states without end is held to OBJECT_STATES_MAX in
// all; a freed state is room for a new one.
TEST_F(ObjectStates, NoMoreThanTheMostStatesExist) {
  // Creation stops at the first refusal or after OBJECT_STATES_MAX + 1 successes. Only new states
  // are counted in `made`, so the set's own states shrink what the cap leaves.
  int made = 0;
  while (made <= OBJECT_STATES_MAX && ObjectState_Create(0, 1, "door.bm", "", 0)) ++made;
  // The set's own states count too.
  EXPECT_LE(made, OBJECT_STATES_MAX);
  EXPECT_GT(made, OBJECT_STATES_MAX - 16);
  EXPECT_EQ(ObjectState_Create(0, 1, "door.bm", "", 0), nullptr);
  // Freeing setup 0's head makes room for exactly one more state.
  ObjectState_Free(room_->setups[0].objectStates);
  EXPECT_NE(ObjectState_Create(0, 1, "door.bm", "", 0), nullptr);
}

// What the states may draw together is bounded by its area: a state is
// charged the most its image and its depth image can cover of the picture,
// whichever frame shows, so a frame chosen later never passes the budget.
// Past it a creation makes nothing, the first refusal of a game in one log
// line and the later ones counted; a freed state is room again.
TEST_F(ObjectStates, WhatTheStatesDrawIsHeldToTheBudget) {
  world_.frameWidth = 640;
  world_.frameHeight = 480;
  // Each frame may cover everything from (10, 20) to the picture's edge, 630 by 460, which is
  // 289800 pixels. A depth image doubles the charge, and a missing depth image adds nothing.
  const int64_t part = int64_t{640 - 10} * (480 - 20);  // at (10, 20), cut by the picture
  EXPECT_EQ(ObjectState_CostOf("door.bm", "doorz.bm"), 2 * part);
  EXPECT_EQ(ObjectState_CostOf("door.bm", "missing.bm"), part);
  const stdLiveTable& table = ObjectState_Table();
  const uint64_t refusedBefore = table.Refused();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("object_state_budget.log"), 1);
  std::vector<ObjectState*> made;
  while (made.size() < 100) {
    ObjectState* s = ObjectState_Create(0, 1, "door.bm", "", 0);
    if (!s) break;
    made.push_back(s);
  }
  // The budget in the log, 2457600, divided by 289800 gives 8 whole states. The ninth creation is
  // refused and ends the loop.
  ASSERT_EQ(static_cast<int64_t>(made.size()), OBJECT_STATES_DRAW_MOST / part);
  // A refused state leaves the image's frame as the shown states have it.
  Bitmap* bitmap = BitmapOf(made[0]->stateImage);
  bitmap->currentFrame = 2;
  // The state with a depth image would cost twice the charge and is refused. The shared bitmap
  // keeps frame 2 rather than being reset.
  EXPECT_EQ(ObjectState_Create(0, 3, "door.bm", "doorz.bm", -1), nullptr);
  EXPECT_EQ(bitmap->currentFrame, 2);
  ObjectState_Free(made.back());
  made.pop_back();
  // Freeing one state leaves room for one charge, not two. The depth-image state is still refused,
  // while a state without one fits. That makes three refusals in all: the one that ended the loop
  // and the two depth-image states.
  EXPECT_EQ(ObjectState_Create(0, 3, "door.bm", "doorz.bm", -1), nullptr);
  ASSERT_NE(ObjectState_Create(0, 2, "door.bm", "", 0), nullptr);
  EXPECT_EQ(table.Live(), static_cast<int64_t>(made.size()) + 1);
  EXPECT_EQ(table.Drawn(), (static_cast<int64_t>(made.size()) + 1) * part);
  EXPECT_EQ(table.Refused() - refusedBefore, 3u);
  kv_Log_ResetForTest();
  std::ifstream in("object_state_budget.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[ObjectState] - object states: a new object state is refused: 289800 "
                     "screen pixels more would pass the 2457600 the object states may draw"),
            std::string::npos)
      << log;
  // "refused" appears only once in the log, so only the first refusal was logged.
  EXPECT_EQ(log.find("refused"), log.rfind("refused")) << log;
  // The frame drawn is the one a costume chose.
  bitmap->currentFrame = 2;
  ObjectState_Draw(made[0], 1, target_, depth_);
  ASSERT_EQ(g_blits.size(), 1u);
  EXPECT_EQ(g_blits[0].source[0], bitmap->frames[2]);
}

// A script's handle finds its live state, and a state its place in its
// list, without a walk of the lists; a freed state's handle finds nothing.
TEST_F(ObjectStates, HandlesAndPlacesFindTheirStates) {
  // Each new state becomes its list's head, so the first one made sits at place 2. Sending the
  // head to the front moves it to the last place, and freeing middle moves back to place 0. Setup
  // 2 does not exist, so asking it for a place finds nothing.
  ObjectState* back = ObjectState_Create(1, 1, "door.bm", "", 0);
  ObjectState* middle = ObjectState_Create(1, 1, "door.bm", "", 0);
  ObjectState* head = ObjectState_Create(1, 1, "door.bm", "", 0);
  EXPECT_EQ(ObjectState_FromHandle(middle), middle);
  EXPECT_EQ(ObjectState_PlaceOf(head), 0);
  EXPECT_EQ(ObjectState_PlaceOf(back), 2);
  EXPECT_EQ(ObjectState_AtPlace(room_, 1, 1), middle);
  room_->setups[1].objectStates = ObjectState_SendToFront(head, room_->setups[1].objectStates);
  EXPECT_EQ(ObjectState_PlaceOf(head), 2);
  EXPECT_EQ(ObjectState_AtPlace(room_, 1, 0), middle);
  ObjectState_Free(middle);
  EXPECT_EQ(ObjectState_FromHandle(middle), nullptr);
  EXPECT_EQ(ObjectState_PlaceOf(back), 0);
  EXPECT_EQ(ObjectState_AtPlace(room_, 1, 2), nullptr);
  EXPECT_EQ(ObjectState_AtPlace(room_, 2, 0), nullptr);
  ObjectState unlisted{};
  EXPECT_EQ(ObjectState_FromHandle(&unlisted), nullptr);
  EXPECT_EQ(ObjectState_PlaceOf(&unlisted), -1);
}

// A draw flag of -1 becomes 1 for kind 3. For kind 2, the depth part's flag is 0.
TEST_F(ObjectStates, DefaultDrawFlagIs1ForKind3Only) {
  EXPECT_EQ(ObjectState_Create(0, 3, "door.bm", "", -1)->stateImage.drawFlag, 1);
  EXPECT_EQ(ObjectState_Create(0, 2, "door.bm", "", -1)->zImage.drawFlag, 0);
}

// After one shown frame, the first hidden draw marks the state's rectangle dirty. Each hidden draw
// blits the saved background with flag 0, and the second hidden draw adds no further dirty
// rectangle.
TEST_F(ObjectStates, TurningAStateOffMarksItsRectangleDirtyOnceThenDrawsTheSavedBackground) {
  ObjectState* s = ObjectState_Create(0, 1, "door.bm", "", 3);
  Bitmap* bitmap = BitmapOf(s->stateImage);
  bitmap->currentFrame = 1;
  ObjectState_Draw(s, 1, target_, depth_);
  bitmap->currentFrame = -1;
  ObjectState_Draw(s, 1, target_, depth_);
  ObjectState_Draw(s, 1, target_, depth_);
  EXPECT_EQ(world_.dirty, (std::vector<std::vector<int>>{{10, 20, 8, 4, 1}}));
  ASSERT_EQ(g_blits.size(), 3u);
  EXPECT_EQ(g_blits[2].source[0], s->stateImage.savedBackground);
  EXPECT_EQ(g_blits[2].flags[0], 0);
}

// The last frame of door.bm is index 2, so frame 17 is lowered to 2, and that 2 is written back to
// both the bitmap and the state.
TEST_F(ObjectStates, AFrameBeyondTheBitmapIsLoweredToTheLast) {
  ObjectState* s = ObjectState_Create(0, 2, "door.bm", "", 0);
  Bitmap* bitmap = BitmapOf(s->stateImage);
  bitmap->currentFrame = 17;
  ObjectState_Draw(s, 2, target_, depth_);
  EXPECT_EQ(g_blits.at(0).source[0], bitmap->frames[2]);
  EXPECT_EQ(bitmap->currentFrame, 2);
  EXPECT_EQ(s->stateImage.currentIndex, 2);
}

// Prepare saves what lies under the placement: the target into savedBackground, then the depth
// buffer. A kind-3 draw makes blits only when the frame has changed. Frame 1 gives the image blit
// into the target and the depth frame blit into the depth buffer, and the unchanged third draw
// adds none.
TEST_F(ObjectStates, Kind3IsRedrawnOnlyAfterItsFrameChanged) {
  ObjectState* s = ObjectState_Create(0, 3, "door.bm", "doorz.bm", -1);
  ObjectState_Prepare(s, target_, depth_);
  ASSERT_EQ(g_copies.size(), 2u);  // the clean background and depth under the placement
  EXPECT_EQ(g_copies[0].destination, s->stateImage.savedBackground);
  EXPECT_EQ(g_copies[0].source, target_);
  EXPECT_EQ(g_copies[0].rect.x, 10);
  EXPECT_EQ(g_copies[0].rect.height, 4);
  EXPECT_EQ(g_copies[1].source, depth_);
  ObjectState_Draw(s, 3, target_, depth_);
  EXPECT_TRUE(g_blits.empty());  // hidden before and after
  BitmapOf(s->stateImage)->currentFrame = 1;
  ObjectState_Draw(s, 3, target_, depth_);
  ASSERT_EQ(g_blits.size(), 2u);
  EXPECT_EQ(g_blits[0].source[0], BitmapOf(s->stateImage)->frames[1]);
  EXPECT_EQ(g_blits[0].source[1], nullptr);
  EXPECT_EQ(g_blits[1].source[0], BitmapOf(s->zImage)->frames[1]);  // the matching depth frame
  EXPECT_EQ(g_blits[1].destination[0], depth_);
  EXPECT_EQ(world_.dirty, (std::vector<std::vector<int>>{{10, 20, 8, 4, 1}}));
  ObjectState_Draw(s, 3, target_, depth_);
  EXPECT_EQ(g_blits.size(), 2u);
}

// Both states load the same file and share one Bitmap, so a frame chosen through one is drawn by
// the other.
TEST_F(ObjectStates, TwoStatesShareOneBitmapsFrame) {
  ObjectState* a = ObjectState_Create(0, 1, "door.bm", "", 1);
  ObjectState* b = ObjectState_Create(0, 1, "door.bm", "", 1);
  ASSERT_EQ(BitmapOf(a->stateImage), BitmapOf(b->stateImage));
  BitmapOf(a->stateImage)->currentFrame = 2;
  ObjectState_Draw(b, 1, target_, depth_);
  EXPECT_EQ(g_blits.at(0).source[0], BitmapOf(a->stateImage)->frames[2]);
}

// A state is still made when its bitmap is missing, and its draw passes a null source. Creation
// needs a setup that exists and a current room. Freeing null is accepted.
TEST_F(ObjectStates, AMissingBitmapLeavesThePartUnboundAndCreationNeedsASetup) {
  ObjectState* s = ObjectState_Create(1, 1, "missing.bm", "", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->stateImage.bitmapRef.valid);
  ObjectState_Draw(s, 1, target_, depth_);
  ASSERT_EQ(g_blits.size(), 1u);
  EXPECT_EQ(g_blits[0].source[0], nullptr);
  EXPECT_EQ(ObjectState_Create(2, 1, "door.bm", "", 0), nullptr);
  EXPECT_EQ(ObjectState_Create(-1, 1, "door.bm", "", 0), nullptr);
  ObjectState_Free(nullptr);
  drevRoom_MakeCurrent(nullptr, nullptr);
  EXPECT_EQ(ObjectState_Create(0, 1, "door.bm", "", 0), nullptr);
}

// A second state created becomes the head ahead of `only`, so sending that head back leaves the
// order and links as they were.
TEST_F(ObjectStates, SendingTheHeadBackOrTheOnlyStateForwardChangesNothing) {
  ObjectState* only = ObjectState_Create(0, 1, "door.bm", "", 0);
  EXPECT_EQ(ObjectState_SendToFront(only, only), only);
  EXPECT_EQ(only->next, nullptr);
  EXPECT_EQ(only->prev, nullptr);
  ObjectState* head = ObjectState_Create(0, 1, "door.bm", "", 0);
  EXPECT_EQ(ObjectState_SendToBack(head, head), head);
  EXPECT_EQ(head->next, only);
  EXPECT_EQ(only->prev, head);
}

// Random list operations keep a consistent doubly linked list in the same
// order as a model list.
TEST_F(ObjectStates, RandomListOperationsKeepTheListConsistent) {
  // The fixed seed makes a failing step repeat the same way. The model mirrors the list: creation
  // and SendToBack put a state first, and SendToFront puts it last. Each walk checks every node
  // and its prev link against the model, and then the list's length.
  std::mt19937 random(20);
  std::list<ObjectState*> model;
  RoomSetup& setup = room_->setups[1];
  for (int step = 0; step < 400; ++step) {
    const int op = model.empty() ? 0 : static_cast<int>(random() % 4);
    auto pick = [&] {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      return it;
    };
    if (op == 0) {
      model.push_front(ObjectState_Create(1, 1, "door.bm", "", 0));
    } else if (op == 1) {
      auto it = pick();
      ObjectState_Free(*it);
      model.erase(it);
    } else if (op == 2) {
      auto it = pick();
      ObjectState* s = *it;
      setup.objectStates = ObjectState_SendToBack(s, setup.objectStates);
      model.erase(it);
      model.push_front(s);
    } else {
      auto it = pick();
      ObjectState* s = *it;
      setup.objectStates = ObjectState_SendToFront(s, setup.objectStates);
      model.erase(it);
      model.push_back(s);
    }
    ObjectState* previous = nullptr;
    auto expected = model.begin();
    for (ObjectState* s = setup.objectStates; s; s = s->next, ++expected) {
      ASSERT_NE(expected, model.end()) << "step " << step;
      ASSERT_EQ(s, *expected) << "step " << step;
      ASSERT_EQ(s->prev, previous) << "step " << step;
      previous = s;
    }
    ASSERT_EQ(expected, model.end()) << "step " << step;
  }
}

}  // namespace
