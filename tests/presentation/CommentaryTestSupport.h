// What the commentary tests share: two definitions (one with four
// subtitles), their sounds as tones on the music host (paused: a sound's
// position stays where the test puts it), the script runtime, the text
// module and the commentary module started, and a recording of the scripts'
// notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../melos/SoundsTestHost.h"
#include "../script/ScriptTestSupport.h"
#include "engine/Polyglot.h"
#include "engine/ScriptHandles.h"
#include "melos/MelosInternal.h"
#include "platform/kv_Registry.h"
#include "presentation/TextFont.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevText.h"

namespace commentary_test {

struct Fakes {
  std::vector<int> notified;
};
inline Fakes* g_fakes = nullptr;

inline drevCommentaryCalls FakeCalls() {
  drevCommentaryCalls c{};
  c.notifyScripts = [](int playing) { g_fakes->notified.push_back(playing); };
  return c;
}

inline const char* kDefinitions = R"(# two tracks
Outro
outro.wav
0
; the long one
Intro
intro.wav
4
0 /LINE_A/ 0 1000
14 /LINE_B/ 1000 5000
15 /LINE_C/ 5000 6000
3 /LINE_D/ 6000 7000
)";

class Commentary : public ScriptModuleTest {
 protected:
  void SetUp() override {
    ScriptModuleTest::SetUp();
    tones_.Start({"intro.wav", "outro.wav"}, kToneFrames);
    for (int group = 0; group < 6; ++group) groupVolumes_[group] = Melos_GroupVolume(group, -1);
    g_fakes = &fakes_;
    drevCommentary_Calls() = FakeCalls();
    kv_Registry_WriteInt("DirectorsCommentary", 1);
    ASSERT_EQ(0, drevText_Initialize(&hs_, &text_));
    ASSERT_EQ(0, text_.startup());
    // The subtitles' font, as the game's scripts set it.
    ASSERT_NE(nullptr, TextFont_GetDefault());
    lua_pushusertag(TextFont_GetDefault(), kTagFont);
    lua_setglobal("talk_font");
    ASSERT_EQ(0, drevCommentary_Initialize(&hs_, &com_));
    ASSERT_EQ(drevCommentary_Save, com_.save);
    ASSERT_EQ(0, com_.startup());
    WriteFile("commentary_def.txt", kDefinitions);
    ASSERT_EQ(0, drevCommentary_LoadDefinitions());
  }
  void TearDown() override {
    drevCommentary_StopImmediately();
    com_.shutdown();
    com_.uninitialize();
    drevCommentary_ResetCalls();
    drevOverlay_DeleteManager();
    text_.shutdown();
    text_.uninitialize();
    Polyglot_Shutdown();
    g_fakes = nullptr;
    for (int group = 0; group < 6; ++group) Melos_GroupVolume(group, groupVolumes_[group]);
    tones_.Stop();
    ScriptModuleTest::TearDown();
  }
  // The commentary plays with the sound "intro.wav" at this position (the
  // library is paused: the position stays where it is put).
  void At(int ms) {
    {
      MelosLockGuard lock;
      MelosTrack* track = MelosTracks_Find(Sounds_ResolveSound("intro.wav"));
      ASSERT_NE(track, nullptr) << "intro.wav plays";
      track->dispatch->position = static_cast<uint32_t>(ms) * kBytesPerMs;
    }
    drevCommentary_Update();
  }
  static int Volumes(int group) { return Melos_GroupVolume(group, -1); }
  // The overlays that show the strip's image.
  static std::vector<const OverlayEntry*> Strips() {
    std::vector<const OverlayEntry*> strips;
    const OverlayManager* m = drevOverlay_GetManager();
    for (int i = 0; i < m->overlayCount; ++i) {
      const OverlayEntry& e = m->overlays[i];
      if (e.image && std::strcmp(e.image->name, "fadebox-top.png") == 0) strips.push_back(&e);
    }
    return strips;
  }
  // The text module's objects, newest first.
  static std::vector<TextObject*> Texts() {
    std::vector<TextObject*> all;
    for (TextObject* o = drevText_First(); o; o = o->next) all.push_back(o);
    return all;
  }

  // 16-bit mono tones at 22050 Hz, 8 seconds: longer than any subtitle.
  static constexpr size_t kToneFrames = 8 * 22050;
  static constexpr uint32_t kBytesPerMs = 44;
  melos_fixtures::TonesOnHost tones_;
  int groupVolumes_[6] = {};
  Fakes fakes_;
  ModuleDescriptor com_{};
  ModuleDescriptor text_{};
};

}  // namespace commentary_test
