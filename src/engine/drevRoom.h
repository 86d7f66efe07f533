// Sets: the set record, the set module and set switching, the set file and
// its companions, and the set's lights.
//
// A set is one place of the game world, read from a text set file (colormaps,
// camera setups with their background and depth images, lights, walk
// sectors) and kept as a "SET " resource. One set is current: its images and
// colormaps are bound, and every setup has a 3D camera with the set's lights.
// The module also keeps the rosters of actors per set name (one outlives its
// set while an actor is in it), places sounds in space relative to the
// current camera setup, and writes and reads the "ROMS" block of a saved game.
//
// Beside the set file a set may have a binary companion NAME.setx with the
// deferred renderer's lights, resolve points, shadow casters and Z shapes;
// without one, the cutscene lights come from NAME_lca.l3d (a text scene
// description). drevRoom_Lights.cpp animates the lights and answers the
// renderer's and the scripts' light queries.
//
// Main thread only; nothing here is locked.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Res.h"
#include "engine/drevMain.h"
#include "melos/Sounds.h"
#include "quadrix/qxLight.h"
#include "quadrix/qxMatrix.h"
#include "quadrix/qxVector.h"

struct Actor;
struct DisplayBuffer;
struct ObjectState;
struct qxCamera;
struct qxThing;
struct Sector;

constexpr int kRoomNameSize = 32;      // setup, image, colormap and light names
constexpr int kRoomSetNameSize = 256;  // the set's own name (254 characters)
constexpr int kRoomFilterSize = 256;   // setup filters of the companion file
constexpr int kRoomMaxLights = 64;     // set-file lights, and cutscene lights
constexpr int kRoomMaxRecords = 128;   // companion records of each kind
constexpr int kRoomMaxDynamicLights = 16;
constexpr int kRoomMaxSections = 32;

// ---- Records ----------------------------------------------------------------------

// One light of the set file (or of the cutscene list).
struct RoomLight {
  char name[kRoomNameSize];
  qxVector3 position;
  qxLight light;
};

// Seven values: first colour r, g, b; second colour r, g, b; intensity.
struct RoomLightColors {
  float first[3];
  float second[3];
  float intensity;
};

// A light of the deferred renderer, from the companion file or added per frame.
struct DeferredLight {
  char name[kRoomNameSize];
  uint32_t type;  // 3 and 4 scale the first extra parameter by 8 when read
  qxVector3 position;
  qxVector3 rotation;  // degrees
  qxVector3 size;
  float parameters[6];
  uint32_t animationMode;  // 0 none, 1 pulse, 2 flicker
  float animationRate;
  uint32_t flag;
  uint32_t secondFlag;
  float extra[4];
  uint32_t group;  // 0 = every group
  uint16_t filterLength;
  char filter[kRoomFilterSize];  // setups for which the light is switched on
  RoomLightColors a, b;
  RoomLightColors from, to, current;
  float period;
  float time;
  uint32_t enabled;
};

struct ResolvePoint {
  char name[kRoomNameSize];
  qxVector3 position;
  qxVector3 firstVector;
  qxVector3 secondVector;
  float values[4];
};

struct ShadowCaster {
  char name[kRoomNameSize];
  uint32_t type;
  qxVector3 position;
  qxVector3 rotation;  // degrees
  qxVector3 size;
  qxVector3 rotationRate;     // x 90 degrees per animation unit
  qxVector3 currentRotation;  // degrees, kept in [0, 360]
};

struct ZShape {
  char name[kRoomNameSize];
  uint32_t type;
  qxVector3 position;
  qxVector3 rotation;  // degrees
  qxVector3 size;
  uint32_t code;
  uint32_t value;
  uint16_t filterLength;
  char filter[kRoomFilterSize];
};

// One camera view of a set.
struct RoomSetup {
  char name[kRoomNameSize];
  qxVector3 position;
  qxVector3 interest;
  float roll;
  float fov;
  float nclip;
  float fclip;
  qxCamera* camera;                    // built at bind; null before
  qxThing* viewThing;                  // camera thing of the camera
  qxMatrix34 viewMatrix;               // look-at matrix; its x axis is the camera's right
  char backgroundName[kRoomNameSize];  // "<none>" = none
  char zbufferName[kRoomNameSize];     // empty or "<none>" = none
  ResourceRef background;              // "BKND" (a Bitmap)
  ResourceRef zbuffer;                 // "ZBUF" (a DisplayBuffer)
  ObjectState* objectStates;           // head of the list, drawn first
};

// The actors placed in one set name; exists whether or not the set is loaded,
// while an actor is in it or a loaded set holds it (stdLiveTable "set
// rosters": at most kRoomMostRosters at once).
struct RosterNode {
  uint32_t actor;  // actor index
  RosterNode* prev;
  RosterNode* next;
};

struct SetRoster {
  char name[kRoomSetNameSize];
  RosterNode* head;  // newest first
  SetRoster* prev;   // the rosters, newest first
  SetRoster* next;
};

struct Room {
  char name[kRoomSetNameSize];  // file-name part of the set's path
  ResourceRef* apColormaps;     // null until the colormaps section allocates it
  uint32_t numColormaps;
  uint32_t currentColormap;
  char colormapName[kRoomNameSize];  // one name for all entries; "<none>" = default
  RoomSetup* setups;
  uint32_t numSetups;
  uint32_t currentSetup;
  uint32_t numLights;
  RoomLight lights[kRoomMaxLights];
  uint32_t numCutsceneLights;
  RoomLight cutsceneLights[kRoomMaxLights];
  uint32_t companionStamp;
  char companionName[kRoomNameSize];
  uint32_t numDeferredLights;
  DeferredLight deferredLights[kRoomMaxRecords];
  uint32_t numFlaggedLights;
  uint32_t lightGroup;
  DeferredLight dynamicLights[kRoomMaxDynamicLights];
  uint32_t numDynamicLights;
  uint32_t numResolvePoints;
  ResolvePoint resolvePoints[kRoomMaxRecords];
  uint32_t numShadowCasters;
  ShadowCaster shadowCasters[kRoomMaxRecords];
  uint32_t numZShapes;
  ZShape zShapes[kRoomMaxRecords];
  SetRoster* roster;
  Room* loadedPrev;  // the table of loaded sets, oldest first (drevRoom_Table.cpp)
  Room* loadedNext;
  ResourceRef lockRef;  // valid while the scripts hold the set locked
  uint32_t memorySize;
  uint8_t minVolume;
  uint8_t maxVolume;
  float range;
  float panFactor;
  float nearDistance;
};

// ---- Module -----------------------------------------------------------------------

int drevRoom_Initialize(HostServices* services, ModuleDescriptor* descriptor);
void drevRoom_Uninitialize(void);
// 0 when started, 1 when it was started already.
int drevRoom_Startup(void);
void drevRoom_Shutdown(void);
// The "ROMS" block: 0 on success, 1 on failure.
int drevRoom_Save(SaveTransferFn write);
int drevRoom_Restore(SaveTransferFn read);
// The restore with a look-ahead (the save stream's peek, or null): with it
// the sectors' records are read up to the block's end marker "ROME".
int drevRoom_RestoreFrom(SaveTransferFn read, SaveTransferFn peek);

// ---- Set lifetime (the "SET " type loader) ----------------------------------------

// A set made by drevRoom_Create joins the table of loaded sets (below) and
// leaves it in drevRoom_Destroy.
Room* drevRoom_Create(const char* path);
void drevRoom_Destroy(Room* room);
void drevRoom_DestroyContents(Room* room);
int drevRoom_ReadInto(const char* path, Room* room);

// ---- Loaded sets (drevRoom_Table.cpp) ---------------------------------------------
//
// Every set the resource cache holds is an entry of one table of the kind
// (stdLiveTable "sets"): at most kRoomMostLoaded at once. A load at the bound
// first lets go of the oldest loaded set that nothing holds (neither current,
// nor locked, nor referenced), as the cache's purge would; with none, it is
// refused with the kind's one log line. A set costs a frame only while it is
// current. A saved game's "ROMS" block holds at most the bound.

constexpr int kRoomMostLoaded = 64;

// ---- Current set ------------------------------------------------------------------

// The name argument is not used.
void drevRoom_MakeCurrent(Room* room, const char* name);
Room* drevRoom_GetCurrent(void);
// Changes every time a set record is made current (a set switch, a loaded
// game), also when the new record sits at the address of the one before.
uint32_t drevRoom_GetCurrentSerial(void);
const char* drevRoom_GetCurrentName(void);
// Tests of the modules that read the current set: makes a set built in
// memory current as it is, without the resource layer, binding nothing and
// telling no other module (a set made current the usual way is let go
// first). Null clears it; a set given here is cleared here too.
void drevRoom_SetCurrentForTest(Room* room);
// Copies the current setup's name (at most 31 characters) into the buffer
// of kRoomNameSize bytes and answers that setup; without a current set an
// empty name and null.
RoomSetup* drevRoom_GetCurrentSetupName(char* buffer);
int drevRoom_BindResources(Room* room);
void drevRoom_ReleaseResources(Room* room);
DisplayBuffer* drevRoom_GetSetupBackground(Room* room, int setup);
DisplayBuffer* drevRoom_GetSetupZBuffer(Room* room, int setup);

// ---- Positional sound -------------------------------------------------------------

void drevRoom_SetSoundParameters(Room* room, float range, int minVolume, int maxVolume,
                                 float panFactor, float nearDistance);
void drevRoom_GetSoundParameters(Room* room, float* range, int* minVolume, int* maxVolume,
                                 float* panFactor, float* nearDistance);
// 1 when placed, 0 when the sound does not play.
// The sound parameters a set takes when it becomes current and again at each
// change of camera setup.
constexpr float kRoomSoundRange = 8.0f;
constexpr int kRoomSoundMinVolume = 20;
constexpr int kRoomSoundMaxVolume = 127;
constexpr float kRoomSoundPanFactor = 1.5f;
constexpr float kRoomSoundNearDistance = 0.8f;

int drevRoom_AddPositionalSound(SoundName sound, const qxVector3* position, int minVolume,
                                int maxVolume, float range, float nearDistance);
void drevRoom_UpdatePositionalSounds(void);

// ---- Rosters ----------------------------------------------------------------------

// Rosters are known by the set's file name (the text after the last '/' or
// '\\'), whatever its case: "Sets/Yard.SET" and "yard.set" are one roster, and
// an actor's set name holds that file name. A roster is found by that name
// through a hashed index, never a walk, and lives while an actor is in it or
// a loaded set holds it: a script that names many sets and leaves them keeps
// none of them.
//
// The rosters are one table of the kind (stdLiveTable "set rosters"): a
// roster past kRoomMostRosters is refused with the kind's one log line. A
// roster costs nothing a frame of its own (the current set's actors are the
// actors' table's cost).
constexpr int kRoomMostRosters = 1024;

// 1 when the actor is in the named set after the call (or, for null, in
// none); 0 when it could not be put there: a new roster past the bound (the
// actor stays in the set it was in), an actor of no index, no memory.
int drevRoom_PutActorInSet(const char* setName, Actor* actor);
void drevRoom_RemoveActorFromSet(const char* setName, Actor* actor);
RosterNode* drevRoom_GetSetActors(const char* setName);
// 1 when the actor is on the roster of the set of that name: read from the
// actor's own record (Actor::roster), in the time of the name's comparison.
int drevRoom_IsActorInSet(const char* setName, const Actor* actor);
// Changes every time an actor enters or leaves a roster, so that a list made
// from the rosters can tell that it is out of date.
uint32_t drevRoom_GetRosterSerial(void);
// The loaded set of the file that name opens (the file's one identity: any
// spelling or path of that file; a file of the same name in another folder
// is another set), or null. Found through the resource index, not a walk.
Room* drevRoom_FindLoaded(const char* setName);
// The loaded set an actor's set name belongs to: the set its roster (of that
// file name) was made for, or null while none is loaded.
Room* drevRoom_FindLoadedOfRoster(const char* setName);
// Puts the walk frames of the set's actors that follow the walk boxes on the
// set's own sectors, and points their shadows' clip sectors at them.
void drevRoom_AttachRosterToSectors(Room* room);
// Points the actor's shadow clip sectors at the sectors their names give in
// the actor's own set: the current list for an actor of no set or of the
// current set, that set's own list while it is loaded, none while it is
// not. The names stay. Putting an actor into a set or out of one does it.
void drevRoom_ResolveShadowClips(Actor* actor);

// ---- Depth images (the "ZBUF" type loader) ----------------------------------------

DisplayBuffer* drevRoom_LoadZBufferImage(const char* name);
void drevRoom_FreeZBufferImage(DisplayBuffer* buffer);

// ---- Set files (drevRoom_SetFile.cpp) ---------------------------------------------

using SetSectionReader = int (*)(void);
// 1, or 0 when the table is full; a name already there gets the new reader.
int drevRoom_RegisterSection(const char* name, SetSectionReader reader);
int drevRoom_FindSection(const char* name);
int drevRoom_RunSection(const char* name);
// The set being loaded, which the section readers fill.
Room* drevRoom_GetLoadingRoom(void);
void drevRoom_SetLoadingRoom(Room* room);
// Reads a set file into the set being loaded, then its companion.
int drevRoom_ReadSetFile(const char* path);
// Reads a companion file into the room (*readFlag, when given, set to 1 when
// its records were read). 1 also when its stamp is the room's already: a new
// set's stamp is 0, so a companion of stamp 0 is never read (a log line says
// so). 0 when it is missing, of another version, has a count of 128 or more
// or is short; the whole records read before a short end stay in the lists.
int drevRoom_ReadSetx(const char* path, Room* room, int* readFlag);
int drevRoom_ReadL3dLights(const char* path, Room* room);
int drevRoom_WriteSetFile(const char* path, Room* room);
// Setups from the first camera of a scene description; answers how many.
int drevRoom_ImportCameras(const char* path, Room* room);
// The section readers registered at startup.
int drevRoom_ReadColormapsSection(void);
int drevRoom_ReadSetupsSection(void);
int drevRoom_ReadLightsSection(void);
int drevRoom_ReadSectorsSection(void);
// The text of a set file's lights section (the set writer and the light
// manager's rewrite share it).
std::string drevRoom_LightsSectionText(const Room* room);

// ---- Lights (drevRoom_Lights.cpp) -------------------------------------------------
//
// Two tables of the one kind (stdLiveTable): "lights", the set-file lights
// of the set in hand (what the set file gives, the light manager adds and
// the scripts change, at most kRoomMaxLights), and "dynamic lights", the
// lights the drawn models add for one frame (at most kRoomMaxDynamicLights,
// emptied by every frame's animation). An add past either bound is refused
// in constant time (the first refusal of a game is logged, the later ones
// counted). A set-file light is found by name through an index of the
// names, made again after the set file's lights section is read or the
// light manager changed a name or the order (drevRoom_LightsChanged).

class stdLiveTable;
stdLiveTable& drevRoom_LightTable(void);
stdLiveTable& drevRoom_DynamicLightTable(void);
// Whether one more set-file light may be added to the set.
bool drevRoom_AdmitLight(Room* room);
// Some set's lights changed their names or their order.
void drevRoom_LightsChanged(void);
// A new game: the tables' next refusals are logged again.
void drevRoom_ResetLightTables(void);

RoomLight* drevRoom_GetLight(Room* room, int index);
int drevRoom_FindLight(Room* room, const char* name);
int drevRoom_IsLightOnByName(const char* name, int* on);

int drevRoom_CountCutsceneLights(void);
int drevRoom_GetCutsceneLight(int index, int* type, qxVector3* position, qxVector3* direction,
                              qxVector3* color, float* value1, float* value2, float* cosInner,
                              float* cosOuter);

int drevRoom_CountDeferredLights(void);
int drevRoom_CountFlaggedDeferredLights(void);
int drevRoom_GetDeferredLight(int index, uint32_t type, qxVector3* position, qxMatrix34* box,
                              qxVector3* firstColor, qxVector3* secondColor, float parameters[6],
                              uint32_t* flag, uint32_t* secondFlag, float* extra1, float* extra2,
                              float* sizeX2, float* sizeY2, float* sizeZ2, float* extra3,
                              float* extra4, uint32_t* enabled);
void drevRoom_AddDynamicLight(const char* name, uint32_t type, const qxVector3* position,
                              const qxVector3* rotation, const qxVector3* size,
                              const float parameters[6], uint32_t animationMode,
                              float animationRate, const qxVector3* aFirst,
                              const qxVector3* aSecond, float aIntensity, const qxVector3* bFirst,
                              const qxVector3* bSecond, float bIntensity, uint32_t flag,
                              uint32_t secondFlag, const float extra[4]);
void drevRoom_AddDynamicLightDefault(const char* name, uint32_t type, const qxVector3* position,
                                     const qxVector3* rotation, const qxVector3* size,
                                     const float parameters[6], uint32_t animationMode,
                                     float animationRate, const qxVector3* aFirst,
                                     const qxVector3* aSecond, float aIntensity,
                                     const qxVector3* bFirst, const qxVector3* bSecond,
                                     float bIntensity);
void drevRoom_SetLightGroup(uint32_t group);
void drevRoom_SelectSetupLights(void);
void drevRoom_SetDeferredLightEnabled(int index, uint32_t value);
int drevRoom_AnimateLights(void);
int drevRoom_DebugQuery1(void);
int drevRoom_DebugQuery2(void);
int drevRoom_DebugQuery3(void);

int drevRoom_FindNearestResolvePoint(qxVector3* firstVector, qxVector3* secondVector, float* value1,
                                     float* value2, float* value3, float* value4);
int drevRoom_CountShadowCasters(void);
int drevRoom_CountZShapes(void);
int drevRoom_GetShadowCaster(int index, uint32_t type, qxVector3* position, qxMatrix34* box);
int drevRoom_GetZShape(int index, uint32_t type, uint32_t code, uint32_t* value,
                       qxVector3* position, qxMatrix34* box);
int drevRoom_IsInvSet(void);

// The light animation's random source: R() = (next value mod 10001) / 10000.
void drevRoom_SeedLightRandom(uint32_t seed);

// ---- Calls out of the set module --------------------------------------------------
//
// The set module and the object states reach the actors and the render module
// through this table. It starts empty; the program installs
// the real rows (drevRoom_SetCalls); tests put recording fakes in place and
// restore the installed table with drevRoom_ResetCalls.
struct drevRoomCalls {
  Actor* (*actorFromIndex)(int index);
  int (*actorToIndex)(const Actor* actor);
  void (*actorClearShadows)(Actor* actor);
  void (*actorUpdateAll)(float seconds);
  void (*renderInvalidateRect)(const int* rect, int restore);
  void (*renderPrepareBackground)(DisplayBuffer* packedFrame);
  // where renderPrepareBackground unpacks a packed frame
  DisplayBuffer* (*renderDecompressionBuffer)(void);
  // the sectors of a list about to be freed (the head, the rest by next):
  // every actor lets go of them
  void (*actorsForgetSectors)(const Sector* list);
};

drevRoomCalls& drevRoom_Calls(void);
void drevRoom_SetCalls(const drevRoomCalls* calls);
void drevRoom_ResetCalls(void);
