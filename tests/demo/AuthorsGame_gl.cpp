// A game made as the author's pages (docs/) tell an author to make one, played by the
// staged program: the page's vq_make commands make the room's picture and
// depth image, the card's material, a classic cutscene and its
// high-definition twin from PNG pictures and WAVE sounds of the author's;
// the page's set file (its setup naming the depth image), costume, keyframe,
// two-node model, music table and sound call are copied from it as they
// stand. A script of the test's own walks through them in the program and
// says what it finds; the sound the device plays is captured (SDL's disk
// driver) and holds the sound effect's, the music's and the movie's tones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../ReadmeExamples.h"
#include "../StereoTones.h"
#include "../TestPictures.h"
#include "../TestStagedGame.h"
#include "MeloWriter.h"
#include "RunStagedProgram.h"

namespace {

namespace fs = std::filesystem;

// The tones of the author's sounds, each its own.
constexpr double kClickHz = 1000, kMusicHz = 250, kMovieHz = 500;
// A pitch none of them has.
constexpr double kSilentHz = 3100;
// The clip player's line as it opens a high-definition movie.
constexpr const char* kVideo = "Creating video from data source: ";

// A 16-bit WAVE of a tone.
melowriter::Bytes Tone(int rate, int channels, double hz, double seconds) {
  const int frames = static_cast<int>(rate * seconds);
  melowriter::Bytes data;
  for (int i = 0; i < frames; ++i) {
    const auto sample = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    for (int c = 0; c < channels; ++c) {
      data.push_back(static_cast<uint8_t>(sample & 0xFF));
      data.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
  }
  return melowriter::Wave(rate, 16, channels, data);
}

bool Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  return vqtest::ReplaceGameFile(path, bytes);
}
bool Put(const fs::path& path, const melowriter::Bytes& bytes) {
  return Put(path, std::string(bytes.begin(), bytes.end()));
}

// The author's own files in art/: the room's picture and its depth (the
// left half black, the right half white), the card, the cutscene's sound
// and frames.
void PutAuthorsArt() {
  fs::remove_all("art");
  fs::create_directories("art/intro");
  ASSERT_TRUE(vqtest::WritePng("art/room.png", 640, 480, [](int x, int y) {
    return std::array<uint8_t, 3>{uint8_t(x * 255 / 639), uint8_t(y * 255 / 479), 80};
  }));
  ASSERT_TRUE(vqtest::WritePng("art/room_depth.png", 640, 480, [](int x, int) {
    const uint8_t grey = x < 320 ? 0 : 255;
    return std::array<uint8_t, 3>{grey, grey, grey};
  }));
  ASSERT_TRUE(vqtest::WritePng("art/card.png", 32, 32, [](int, int y) {
    return y < 16 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255};
  }));
  for (int f = 0; f < 15; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "art/intro/%03d.png", f);
    ASSERT_TRUE(vqtest::WritePng(name, 64, 48, [f](int x, int) {
      return std::array<uint8_t, 3>{uint8_t(f * 17), uint8_t(x * 4), 128};
    }));
  }
  ASSERT_TRUE(Put("art/intro.wav", Tone(24000, 1, kMovieHz, 1.0)));
}

// Runs every command of the page's vq_make example in the working folder.
void RunThePagesCommands() {
  std::istringstream lines(vqtest::ReadmeExample("vq_make"));
  const std::string tool = "build/vq_make ";
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind(tool, 0), 0u) << line;
    const int status = std::system((std::string(VQ_MAKE) + " " + line.substr(tool.size())).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    ++commands;
  }
  EXPECT_EQ(commands, 5);
}

// The test's boot script: the page's BOOT with bob in Pip's place, then a
// task that reports what the program shows and plays, and ends it.
std::string BootScript(const std::string& soundCall) {
  std::string boot = vqtest::ReadmeFunction("function BOOT(resume, bootParameter)");
  for (size_t at = boot.find("pip"); at != std::string::npos; at = boot.find("pip", at))
    boot.replace(at, 3, "bob");
  return boot + R"(recipeBoot = BOOT
function BOOT(resume, bootParameter)
  recipeBoot(resume, bootParameter)
  start_task(check)
end

function report(text)
  PrintMessage("[Made] - " .. text)
end

function check()
  break_here()
  if GetCurrentSetup("room.set") == 0 then report("the room is entered") end
  local x, y, z = ScreenToWorld(160, 240)
  if y then report(format("near at %.2f", y)) end
  x, y, z = ScreenToWorld(480, 240)
  if y then report(format("far at %.2f", y)) end
  local bx, by, bz = GetActorNodeLocation(bob, 0)
  local mx, my, mz = GetActorNodeLocation(bob, 1)
  report(format("at rest: body %.2f, mouth %.2f", bz, mz))
  PlayActorChoreLooping(bob, 0, "bob.cos")
  local highest, apart, frames = bz, mz - bz, 0
  while highest < 0.29 and frames < 3000 do
    break_here()
    bx, by, bz = GetActorNodeLocation(bob, 0)
    mx, my, mz = GetActorNodeLocation(bob, 1)
    if bz > highest then
      highest = bz
      apart = mz - bz
    end
    frames = frames + 1
  end
  -- The frames fall anywhere on the nod's curve: the highest one seen is
  -- within a frame's step of the key's 0.30.
  report(format("nodding: body %.1f, mouth %.2f above it", highest, apart))
  StopActorChore(bob, 0, "bob.cos")

)" + soundCall +
         R"(
  if click > 0 then report("the sound starts") end
  if MelosGetParam(click, 256) > 0 then report("the sound plays") end
  frames = 0
  while MelosGetParam(click, 256) > 0 and frames < 3000 do
    break_here()
    frames = frames + 1
  end
  report("the sound is over")

  MelosSetState(1001)
  local start = GetSystemTime()
  while GetSystemTime() - start < 1500 do break_here() end
  report("the music played")

  if StartFullscreenMovie("intro.snm", nil) then
    report("the movie starts")
    while IsMoviePlaying() do break_here() end
    report("the movie is over")
  end
  exit(0)
end
)";
}

struct Play {
  int status = -1;
  std::string messages, log;
  std::vector<int16_t> heard;  // the device's 48 kHz stereo
};

Play PlayTheGame(const fs::path& game, std::vector<std::string> arguments) {
  const fs::path capture = game / "heard.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  Play play;
  play.status = vqtest::RunStagedProgram(game, std::move(arguments));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("SDL_DISKAUDIOFILE");
  play.messages = vqtest::ReadText(game / "messages.txt");
  play.log = vqtest::ReadText(game / "Vosk.log");
  const std::string raw = vqtest::ReadText(capture);
  play.heard.resize(raw.size() / 2);
  std::memcpy(play.heard.data(), raw.data(), play.heard.size() * 2);
  return play;
}

double Heard(const Play& play, double hz) {
  return TonePower(play.heard, 0, hz) + TonePower(play.heard, 1, hz);
}

// What every play of the game shows: each file the page made was found, read
// and used as the page says.
void ExpectThePagesGame(const Play& play) {
  EXPECT_EQ(play.status, 0) << play.messages;
  const std::string& said = play.messages;
  // The camera is 4 units before the set's middle, looking 12.7 degrees
  // down: the depth image's black (2 units away) and white (8) stand at
  // y = -4 + 0.9756 d.
  for (const char* line :
       {"[Made] - the room is entered", "[Made] - near at -2.05", "[Made] - far at 3.80",
        "[Made] - at rest: body 0.00, mouth 0.80",
        "[Made] - nodding: body 0.3, mouth 0.80 above it", "[Made] - the sound starts",
        "[Made] - the sound plays", "[Made] - the sound is over", "[Made] - the music played",
        "[Made] - the movie starts", "[Made] - the movie is over"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  }
  EXPECT_NE(play.log.find("[Room] - setup front: depth image room.zbm loaded"), std::string::npos)
      << play.log;
  EXPECT_NE(play.log.find("[Sounds] - music.txt: 3 states, 1 sequences"), std::string::npos)
      << play.log;
  for (const char* complaint :
       {"refused", "does not load", "did not load", "cannot load", "could not be loaded",
        "partly bound", "never plays", "Unable to open", "cannot be read", "Unknown error"}) {
    EXPECT_EQ(play.log.find(complaint), std::string::npos) << complaint << "\n" << play.log;
  }
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  // The device played the sound effect, the music and the movie's sound.
  ASSERT_GT(play.heard.size(), 48000u);
  const double silent = Heard(play, kSilentHz);
  for (double hz : {kClickHz, kMusicHz, kMovieHz})
    EXPECT_GT(Heard(play, hz), 1000 * silent) << hz << " Hz";
}

TEST(AuthorsGame, MadeFromThePagePlaysInTheProgram) {
  PutAuthorsArt();
  const fs::path game = vqtest::StagedGameCopy(fs::current_path() / "mygame", "VQ_FIRST_GAME_DIR");
  ASSERT_FALSE(game.empty());
  RunThePagesCommands();

  // The set file as the page shows it, its setup naming the depth image on
  // the line after its background, as the page says.
  std::string set = vqtest::ReadmeExample("room.set");
  const std::string background = "\tbackground\troom.bm\n";
  const size_t at = set.find(background);
  ASSERT_NE(at, std::string::npos) << set;
  set.insert(at + background.size(), "\tzbuffer\troom.zbm\n");
  ASSERT_TRUE(Put(game / "Sets/room.set", set));
  const std::string head = vqtest::ReadmeExample("costume head");
  const std::string costume = vqtest::ReadmeExample("bob.cos");
  const std::string model = vqtest::ReadmeExample("bob.3do");
  const std::string keyframe = vqtest::ReadmeExample("nod.key");
  const std::string music = vqtest::ReadmeExample("music.txt");
  const std::string sound = vqtest::ReadmeExample("sound");
  for (const std::string* text : {&head, &costume, &model, &keyframe, &music, &sound})
    ASSERT_FALSE(text->empty());
  ASSERT_TRUE(Put(game / "Costumes/bob.cos", head + "\n" + costume));
  ASSERT_TRUE(Put(game / "Models/bob.3do", model));
  ASSERT_TRUE(Put(game / "Animation/nod.key", keyframe));
  ASSERT_TRUE(Put(game / "music.txt", music));
  ASSERT_TRUE(Put(game / "Loops/calm.wav", Tone(44100, 2, kMusicHz, 3.0)));
  // The script asks whether the sound plays in the frame that starts it,
  // so that no frame's length (a second or more on a loaded machine) decides;
  // the captured output shows that it was heard.
  ASSERT_TRUE(Put(game / "SFX/click.wav", Tone(22050, 1, kClickHz, 0.5)));
  const std::string script = BootScript(sound);
  ASSERT_NE(script.find("SetActorCostume(bob, \"bob.cos\")"), std::string::npos) << script;
  ASSERT_TRUE(Put(game / "_system.lua", script));

  // The high-definition movie plays in the cutscene's place...
  const Play hd = PlayTheGame(game, {"-log"});
  ExpectThePagesGame(hd);
  const size_t creating = hd.log.find(kVideo);
  ASSERT_NE(creating, std::string::npos) << hd.log;
  EXPECT_TRUE(hd.log.substr(creating, hd.log.find('\n', creating) - creating)
                  .ends_with("MoviesHD/intro.ogv"))
      << hd.log;
  // ... and the classic cutscene without it.
  const Play classic = PlayTheGame(game, {"-log", "-nofmv"});
  ExpectThePagesGame(classic);
  EXPECT_EQ(classic.log.find(kVideo), std::string::npos) << classic.log;
}

}  // namespace
