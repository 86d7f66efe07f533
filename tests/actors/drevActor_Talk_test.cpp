// Actor talking: say-lines with voice files, text-only lines and their time,
// lip sync through the talk chores, the mumble chore, the talking slots and
// the talk settings, on the music host (paused) in a current set; the mouth
// is a material component whose frame each talk chore sets.
#include <string>
#include <vector>

#include "ActorTestSupport.h"
#include "CostumeTestSupport.h"
#include "platform/kv_Language.h"
#include "presentation/drevText.h"

namespace {

using namespace costumetest;

// A lip-sync table: one mouth shape from the start of the sound on.
std::string LipTable(uint16_t shape) {
  std::string s = "LIP!";
  auto le16 = [&s](uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  for (uint16_t v : {2, 0, 0, static_cast<int>(shape), 1000, 0}) le16(v);
  return s;
}

bool VoicePlays() {
  return Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING) > 0;
}

class Talk : public CostumeTest {
 protected:
  void SetUp() override {
    CostumeTest::SetUp();
    ASSERT_EQ(drevText_Initialize(&hs_, &text_), 0);
    ASSERT_EQ(text_.startup(), 0);
    sounds_.Start(&hs_);
    // Talk chores 1 to 3 show mouth frames 0 to 2; chore 3 mumbles.
    ASSERT_NE(Load("talker.cos", {{MMDL, -1, "head.3do"}, {MAT, 0, "skin.mat"}},
                   {{"talk1", 100, {{1, {{0, 0}}}}},
                    {"talk2", 100, {{1, {{0, 1}}}}},
                    {"talk3", 100, {{1, {{0, 2}}}}},
                    {"mumble", 100, {{1, {{0, 1}}}}}}),
              0);
    actor_ = NewActor();
    ASSERT_EQ(drevActor_SetCostume(actor_, "talker.cos", 0), 1);
    CostumeNode* n = actor_->costumeTop;
    for (int i = 0; i < 3; ++i) n->talkChores[i] = i;
    n->mumbleChore = 3;
    code_ = kv_Language_GetCode();
    drevActor_SetSpeechMode(2);
    drevActor_SetTextSpeed(6);
  }
  // A voice file of a second's tone, seen by the next look-up; with a
  // lip-sync table beside it when a shape is given.
  void PutVoice(const std::string& name, int shape = -1) {
    melos_fixtures::WriteFile(dir_ + "/" + name, melos_fixtures::ToneWave(22050));
    if (shape >= 0)
      Put(name.substr(0, name.rfind('.')) + ".lip", LipTable(static_cast<uint16_t>(shape)));
    stdFileUtil_ForgetAllFolders();
  }
  // The voice stream's lip-sync table from now on: one shape.
  void LipShape(uint16_t shape) {
    Put("now.lip", LipTable(shape));
    Sounds_BindLipSync("now.lip", SOUNDS_VOICE);
  }
  void TearDown() override {
    for (int i = 0; i < drevActor_GetRecordCount(); ++i) {
      Actor* a = drevActor_FromIndex(i);
      if (a && a->inUse) drevActor_ShutUp(a);
    }
    text_.shutdown();
    text_.uninitialize();
    sounds_.Stop();
    CostumeTest::TearDown();
  }
  int Mouth() const { return Data<CostumeMaterialData>(actor_->costumeTop->instance, 1)->frame; }
  bool Mumbles() const { return Cos_InstChoreStatus(actor_->costumeTop->instance, 3) != 0; }

  ModuleDescriptor text_{};
  SoundSet sounds_;
  Actor* actor_ = nullptr;
  std::string code_;
};

TEST_F(Talk, TheSameLineIsNotRestarted) {
  PutVoice(code_ + "_ABC.wav");
  drevActor_SayLine(actor_, "/ABC/Hello there", 1, 100, 30, -1, -1);
  ASSERT_TRUE(VoicePlays());
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), 100);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PAN), 30);
  Melos_SetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME, 5);
  drevActor_SayLine(actor_, "/ABC/Hello there", 1, 100, 30, -1, -1);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), 5) << "started again";
  EXPECT_EQ(drevActor_CountTalking(), 1);
  EXPECT_EQ(drevActor_GetTalkingSlot(0), drevActor_ToIndex(actor_));
  EXPECT_EQ(actor_->pExtra->voiceSound, 10000);
  EXPECT_EQ(actor_->pExtra->talkTimeLeft, -1);
  // Voice only (speech mode 2): no text; without lip sync the mouth mumbles.
  EXPECT_EQ(actor_->pExtra->sayLineText, nullptr);
  EXPECT_TRUE(Mumbles());
  // Another line ends this one first.
  drevActor_SayLine(actor_, "/DEF/Bye", 1, 100, 30, -1, -1);
  EXPECT_FALSE(VoicePlays());
  EXPECT_EQ(drevActor_CountTalking(), 1);
}

TEST_F(Talk, TheLocalisedVoiceFileComesFirst) {
  // Each file's lip-sync table tells which one the voice plays.
  PutVoice("ABC.wvc", 0x61);
  drevActor_SayLine(actor_, "/ABC/Hi", 1, 127, 64, -1, -1);
  EXPECT_TRUE(VoicePlays());
  EXPECT_EQ(actor_->pExtra->lipSync, 0x61);
  drevActor_ShutUp(actor_);
  PutVoice(code_ + "_ABC.wav", 0x64);
  drevActor_SayLine(actor_, "/ABC/Hi", 1, 127, 64, -1, -1);
  EXPECT_TRUE(VoicePlays());
  EXPECT_EQ(actor_->pExtra->lipSync, 0x64);
  char file[32];
  EXPECT_EQ(drevActor_FindVoiceFile("", file, sizeof file), 0);
  EXPECT_EQ(drevActor_FindVoiceFile("NOPE", file, sizeof file), 0);
  EXPECT_STREQ(file, "");
}

TEST_F(Talk, ASpeechSoundIsPlacedAndTimedByTheSound) {
  melos_fixtures::WriteFile(dir_ + "/ABC.mlu", melos_fixtures::ToneMelo(22050));
  stdFileUtil_ForgetAllFolders();
  actor_->flags |= ACTOR_VOICE_3D;
  // Within the near distance, right of the setup: the set keeps the volume
  // and pans the sound to the right.
  actor_->position = {0.5f, 0, 0};
  drevActor_SayLine(actor_, "/ABC/Hi", 0, 90, 64, -1, -1);
  EXPECT_EQ(Sounds_IsSoundPlaying("ABC.mlu"), 1);
  EXPECT_EQ(Sounds_GetParam("ABC.mlu", MELOS_PARAM_PRIORITY), 124);  // 127 asked: the highest
  EXPECT_EQ(Sounds_GetParam("ABC.mlu", MELOS_PARAM_GROUP), 2);
  EXPECT_EQ(Sounds_GetParam("ABC.mlu", MELOS_PARAM_VOLUME), 90);
  EXPECT_EQ(Sounds_GetParam("ABC.mlu", MELOS_PARAM_PAN), 127);
  EXPECT_STREQ(actor_->pExtra->speechName, "ABC.mlu");
  drevActor_UpdateTalking(1.0f);
  EXPECT_EQ(drevActor_CountTalking(), 1);
  // The line lasts as long as the sound.
  Sounds_StopSound("ABC.mlu");
  drevActor_UpdateTalking(0.016f);
  EXPECT_EQ(drevActor_CountTalking(), 0);
  EXPECT_FALSE(Mumbles());
  // Ending the line stops its sound.
  drevActor_SayLine(actor_, "/ABC/Hi", 0, 90, 64, -1, -1);
  ASSERT_EQ(Sounds_IsSoundPlaying("ABC.mlu"), 1);
  drevActor_ShutUp(actor_);
  EXPECT_EQ(Sounds_IsSoundPlaying("ABC.mlu"), 0);
}

TEST_F(Talk, ATextLineLastsByItsLengthAndTheTextSpeed) {
  ASSERT_EQ(drevActor_GetTextSpeed(), 6);
  drevActor_SayLine(actor_, "/XYZ/twenty chars in here", 1, 127, 64, -1, -1);  // no voice file
  ASSERT_NE(actor_->pExtra->sayLineText, nullptr);
  EXPECT_EQ(actor_->pExtra->talkTimeLeft, 2140);
  EXPECT_EQ(actor_->pExtra->sayLineText->state, 0xDu);
  EXPECT_TRUE(Mumbles());
  drevActor_UpdateTalking(2.1f);
  EXPECT_EQ(drevActor_CountTalking(), 1);
  drevActor_UpdateTalking(0.05f);
  EXPECT_EQ(drevActor_CountTalking(), 0);
  EXPECT_EQ(actor_->pExtra->sayLineText, nullptr);
  EXPECT_EQ(drevText_First(), nullptr);
  EXPECT_FALSE(Mumbles());
  EXPECT_EQ(drevActor_GetTalkingSlot(0), -1);
}

TEST_F(Talk, TextSpeedAndSpeechModeSettings) {
  EXPECT_EQ(drevActor_SetTextSpeed(0), 1);
  EXPECT_EQ(drevActor_SetTextSpeed(15), 10);
  EXPECT_EQ(drevActor_GetTextSpeed(), 10);
  EXPECT_EQ(drevActor_GetSpeechMode(), 2);
  EXPECT_EQ(drevActor_SetSpeechMode(4), 2);
  EXPECT_EQ(drevActor_SetSpeechMode(1), 1);
  // Voice off: a line with a voice file is text, timed.
  PutVoice("ABC.wav");
  drevActor_SayLine(actor_, "/ABC/four", 1, 127, 64, -1, -1);
  EXPECT_FALSE(VoicePlays());
  EXPECT_EQ(actor_->pExtra->talkTimeLeft, 1 * 4 * 15 + 640);
  EXPECT_NE(actor_->pExtra->sayLineText, nullptr);
  drevActor_SetSpeechMode(2);
  drevActor_SetTextSpeed(6);
}

TEST_F(Talk, LipSyncShapesPickTheTalkChores) {
  const struct {
    uint32_t code;
    int mouth;
  } kShapes[] = {{0x5F, 0}, {0x1234, 1}, {0x61, 1}, {0x64, 2}, {0x3B8, 5}, {0x28A, 9}, {0x6F, 7}};
  for (const auto& s : kShapes) EXPECT_EQ(drevActor_LipShapeMouth(s.code), s.mouth) << s.code;

  PutVoice(code_ + "_L1.wav", 0x64);
  drevActor_SayLine(actor_, "/L1/la", 1, 127, 64, -1, -1);
  EXPECT_EQ(actor_->pExtra->lipSync, 0x64);
  EXPECT_FALSE(Mumbles());
  drevActor_UpdateTalking(0.016f);
  EXPECT_EQ(Mouth(), 2);
  LipShape(0x5F);
  drevActor_UpdateTalking(0.016f);
  EXPECT_EQ(Mouth(), 0);
  LipShape(0x1234);  // not a phoneme of the table: mouth 1, talk chore 2
  drevActor_UpdateTalking(0.016f);
  EXPECT_EQ(Mouth(), 1);
  // The lip-sync data ends with the voice: the line ends, the mouth closes.
  Sounds_UnbindLipSync(SOUNDS_VOICE);
  ASSERT_TRUE(VoicePlays());
  drevActor_UpdateTalking(0.016f);
  EXPECT_EQ(drevActor_CountTalking(), 0);
  EXPECT_FALSE(VoicePlays());
  EXPECT_EQ(Mouth(), 0);
}

TEST_F(Talk, NoTalkChoresMeansMumbling) {
  for (int32_t& c : actor_->costumeTop->talkChores) c = -1;
  actor_->costumeTop->talkChores[0] = 0;  // talk chore 1 alone is no lip sync
  PutVoice(code_ + "_L2.wav", 0x64);
  drevActor_SayLine(actor_, "/L2/la", 1, 127, 64, -1, -1);
  EXPECT_EQ(actor_->pExtra->lipSync, 0);
  EXPECT_TRUE(Mumbles());
}

TEST_F(Talk, ShutUpOfASilentActorClosesTheMouth) {
  Cos_InstCompleteChore(actor_->costumeTop->instance, 2);
  ASSERT_EQ(Mouth(), 2);
  drevActor_SayLine(actor_, "/T/talking", 1, 127, 64, -1, -1);
  Actor* silent = NewActor();
  ASSERT_EQ(drevActor_SetCostume(silent, "talker.cos", 0), 1);
  silent->costumeTop->talkChores[0] = 0;
  drevActor_ShutUp(silent);
  EXPECT_EQ(drevActor_CountTalking(), 1);  // the other line goes on
  drevActor_ShutUp(nullptr);
  drevActor_ShutUp(actor_);
  drevActor_ShutUp(actor_);
  EXPECT_EQ(drevActor_CountTalking(), 0);
  EXPECT_EQ(Mouth(), 0);
}

TEST_F(Talk, AFifthTalkerHasNoSlotButItsLineEnds) {
  std::vector<Actor*> talkers;
  for (int i = 0; i < 5; ++i) {
    talkers.push_back(NewActor());
    drevActor_SayLine(talkers.back(), ("/T" + std::to_string(i) + "/abc").c_str(), 1, 127, 64, -1,
                      -1);
  }
  EXPECT_EQ(drevActor_CountTalking(), 5);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(drevActor_GetTalkingSlot(slot), drevActor_ToIndex(talkers[slot]));
  }
  drevActor_UpdateTalking(0.5f);
  EXPECT_EQ(drevActor_CountTalking(), 5);
  drevActor_UpdateTalking(1.0f);
  EXPECT_EQ(drevActor_CountTalking(), 0);
  EXPECT_EQ(talkers[4]->pExtra->talking, 0);
}

TEST_F(Talk, TheVoiceStreamHidesTheOtherLinesText) {
  drevActor_SetSpeechMode(3);
  Actor* other = NewActor();
  drevActor_SayLine(other, "/O/background", 0, 127, 64, -1, -1);  // text only
  ASSERT_NE(other->pExtra->sayLineText, nullptr);
  PutVoice("V.wav");
  drevActor_SayLine(actor_, "/V/main line", 1, 127, 64, -1, -1);
  EXPECT_EQ(actor_->pExtra->voiceSound, 10000);
  ASSERT_NE(actor_->pExtra->sayLineText, nullptr);
  EXPECT_EQ(other->pExtra->sayLineText->state & TEXT_HIDDEN, TEXT_HIDDEN);
  EXPECT_EQ(actor_->pExtra->sayLineText->state & TEXT_HIDDEN, 0u);
  // A background line said while the voice stream talks hides its own text.
  Actor* third = NewActor();
  drevActor_SayLine(third, "/P/more background", 0, 127, 64, -1, -1);
  EXPECT_EQ(third->pExtra->sayLineText->state & TEXT_HIDDEN, TEXT_HIDDEN);
  drevActor_SetSpeechMode(2);
}

// A speech sound's line lasts while that sound plays, whatever the length of
// its file's name.
TEST_F(Talk, ASpeechSoundOfALongNameLastsAsLongAsItPlays) {
  for (const std::string base : {"ABCDEFGHIJ", "ABCDEFGHIJK", "ABCDEFGHIJKLMNOPQRSTU"}) {
    SCOPED_TRACE(base);
    const std::string file = base + ".mlu";
    melos_fixtures::WriteFile(dir_ + "/" + file, melos_fixtures::ToneMelo(22050));
    stdFileUtil_ForgetAllFolders();
    drevActor_SayLine(actor_, ("/" + base + "/Hi").c_str(), 0, 90, 64, -1, -1);
    ASSERT_EQ(Sounds_IsSoundPlaying(file.c_str()), 1);
    for (int frame = 0; frame < 3; ++frame) drevActor_UpdateTalking(0.05f);
    EXPECT_EQ(drevActor_CountTalking(), 1);
    EXPECT_EQ(Sounds_IsSoundPlaying(file.c_str()), 1);
    Sounds_StopSound(file.c_str());
    drevActor_UpdateTalking(0.05f);
    EXPECT_EQ(drevActor_CountTalking(), 0);
  }
}

// A line that a load brought back goes on when it is said again; another
// line ends it. Line ids longer than the twelve characters a save keeps
// compare by those twelve.
TEST_F(Talk, AfterALoadTheSameLineGoesOn) {
  drevActor_Free(actor_);
  actor_ = nullptr;
  for (const char* line : {"/ABC/Hello there", "/LONGLINE01/Hello there"}) {
    SCOPED_TRACE(line);
    const int index = drevActor_ToIndex(NewActor());
    drevActor_SayLine(drevActor_FromIndex(index), line, 1, 127, 64, -1, -1);  // text only
    drevActor_UpdateTalking(0.5f);
    const int left = drevActor_FromIndex(index)->pExtra->talkTimeLeft;
    ASSERT_EQ(actortest::RestoreActorBlock(actortest::SaveActorBlock()), 0);
    Actor* a = drevActor_FromIndex(index);
    ASSERT_EQ(a->pExtra->talking, 1);
    ASSERT_EQ(a->pExtra->talkTimeLeft, left);
    drevActor_SayLine(a, line, 1, 127, 64, -1, -1);
    EXPECT_EQ(a->pExtra->talkTimeLeft, left) << "started again";
    EXPECT_EQ(drevActor_CountTalking(), 1);
    drevActor_SayLine(a, "/BYE/Bye now", 1, 127, 64, -1, -1);
    EXPECT_NE(a->pExtra->talkTimeLeft, left) << "another line did not start";
    EXPECT_EQ(drevActor_CountTalking(), 1);
    drevActor_ShutUp(a);
    drevActor_Free(a);
  }
}

}  // namespace
