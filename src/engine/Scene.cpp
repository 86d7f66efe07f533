// Text scene descriptions: the reader.
#include "engine/Scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/CLocaleScope.h"
#include "platform/kv_Log.h"
#include "std/stdConffile.h"
#include "std/stdDataFile.h"

namespace {

// The last failure's line text and code, kept for Scene_GetLastError. Only Fail and an abandoned
// read set them, and each Scene_ReadFile clears them first, so they describe the latest read
// whatever Scene it filled.
std::string g_lastErrorText;
int g_lastErrorCode = 0;

// One read in progress.
struct Reader {
  // Both point into the caller's Scene. The readers fill these structures in place, so whatever
  // was read before a failure or an early end stays in the Scene.
  Scene* scene;
  SceneModel* model;
  // Tails of the camera and light lists. ReadRecordKey links each new record after these, and the
  // settings lines that follow apply to them; both start null for each read.
  SceneCamera* lastCamera = nullptr;
  SceneLight* lastLight = nullptr;
  bool atEnd = false;  // the file ended inside a section
};

// Records the code and a copy of the current line for Scene_GetLastError, and logs the file name
// and line number. It returns the code so a parser can write `return Fail(code)` and the nonzero
// value stops the read in Scene_ReadFile.
int Fail(int code) {
  g_lastErrorCode = code;
  g_lastErrorText = stdConffile_line ? stdConffile_line : "";
  kv_Log_Printf("[Scene] - %s(%d): cannot read \"%s\" (error %d)", stdConffile_GetFileName(),
                stdConffile_GetLineNumber(), g_lastErrorText.c_str(), code);
  return code;
}

// The next line of a section or of a counted block; false at the end of the
// file, which ends the read with what was read so far.
bool NextLine(Reader& r) {
  // Setting atEnd here is how Scene_ReadFile learns that a section reader stopped because the file
  // ran out. Without it, that loop would test the last line again and could read the same section
  // twice.
  if (stdConffile_NextLine()) return true;
  r.atEnd = true;
  return false;
}

// Whether the line starts with the key words (blanks before and between
// them are free); on a match *rest points behind the key.
bool Key(const char* line, const char* key, const char** rest) {
  // A space in the key matches one or more blanks, and blanks before the line's first word are
  // skipped. Only a prefix has to match: "  global\t axis rhand-yup" matches "global axis" with
  // rest " rhand-yup", and "diffuse rgba 1 1 1 1" also matches "diffuse", where the number parse
  // that follows then fails.
  const char* l = line;
  const char* k = key;
  while (*l == ' ' || *l == '\t') ++l;
  while (*k) {
    if (*k == ' ') {
      if (*l != ' ' && *l != '\t') return false;
      while (*l == ' ' || *l == '\t') ++l;
      ++k;
      continue;
    }
    if (*l != *k) return false;
    ++l;
    ++k;
  }
  *rest = l;
  return true;
}

void Trim(std::string& text) {
  // A line of blanks only gives npos for first, and the text becomes empty. Otherwise the kept
  // span runs from the first to the last non-blank byte, inclusive.
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool Word(const char* rest, std::string* out) {
  char word[kConffileLineSize];
  // Takes only the first blank-delimited word of rest. Text after it is ignored, so a name with
  // spaces keeps only its first word.
  if (std::sscanf(rest, "%1023s", word) != 1) return false;
  *out = word;
  return true;
}

bool Int(const char* rest, int32_t* out) {
  // %d skips leading blanks and ignores what follows the number, so " 3 extra" reads 3. A failed
  // parse leaves *out unchanged.
  return std::sscanf(rest, "%d", out) == 1;
}

bool Real(const char* rest, float* out) {
  return std::sscanf(rest, "%f", out) == 1;
}

bool Vector(const char* rest, SceneVector* out) {
  double x, y, z;
  // The scene vector is written only when all three numbers parse.
  if (std::sscanf(rest, "%lf %lf %lf", &x, &y, &z) != 3) return false;
  *out = {x, y, z};
  return true;
}

bool Rgba(const char* rest, double out[4]) {
  double v[4];
  // Values go into a local array first, so out is untouched unless all four numbers parse.
  if (std::sscanf(rest, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  for (int i = 0; i < 4; ++i) out[i] = v[i];
  return true;
}

int64_t NonNegative(int32_t count) {
  // Turns a negative count into 0, so a block reads no lines for it. The 64-bit result lets
  // ReadKeyLines sum up to seven counts without overflow.
  return count > 0 ? count : 0;
}

// Key lines: index, time, letter, then the letter's values.
struct KeyLine {
  float time;
  char letter;
  const char* values;
};

bool ParseKeyLine(const char* line, KeyLine* key) {
  // Example: "  3 0.5 p 1 2 3" gives time 0.5 and letter 'p'. values then points at " 1 2 3",
  // because used counts the bytes consumed through the letter. The leading index is read and
  // dropped.
  int index = 0;
  int used = -1;
  if (std::sscanf(line, " %d %f %c%n", &index, &key->time, &key->letter, &used) != 3 || used < 0)
    return false;
  key->values = line + used;
  return true;
}

// Appends a key of one kind unless the kind already holds its announced count.
template <typename T>
bool Append(std::vector<T>& list, int32_t count, const T& key) {
  // The announced count caps each kind. A key beyond it makes the store fail, and so fails the
  // read with kSceneBadKey. With counts[0] = 2, a third 'p' line fails, and so does any 'p' line
  // when the count is 0 or negative.
  if (static_cast<int64_t>(list.size()) >= count) return false;
  list.push_back(key);
  return true;
}

bool VectorKey(const KeyLine& k, std::vector<SceneVectorKey>& list, int32_t count) {
  double x, y, z;
  // The three values come before the key's time in the stored record.
  if (std::sscanf(k.values, "%lf %lf %lf", &x, &y, &z) != 3) return false;
  return Append(list, count, SceneVectorKey{x, y, z, k.time});
}

bool ValueKey(const KeyLine& k, std::vector<SceneValueKey>& list, int32_t count) {
  double v;
  if (std::sscanf(k.values, "%lf", &v) != 1) return false;
  return Append(list, count, SceneValueKey{v, k.time});
}

// Reads a counted block of lines with one parser; the parser answers false
// for a line it cannot take, which fails the read with the code.
template <typename Parse>
int ReadBlock(Reader& r, int64_t lines, int code, Parse parse) {
  // A file that ends inside the block returns 0 with the lines read so far kept. NextLine has set
  // atEnd, which ends the whole read. Only a line the parser refuses is an error.
  for (int64_t i = 0; i < lines; ++i) {
    if (!NextLine(r)) return 0;
    if (!parse(stdConffile_line)) return Fail(code);
  }
  return 0;
}

// Reads a counted block of "index x y z" lines into out.
int ReadVectors(Reader& r, int64_t lines, int code, std::vector<SceneVector>* out) {
  // The leading index of each line is parsed and ignored, so vectors land in file order whatever
  // their indices say.
  return ReadBlock(r, lines, code, [out](const char* line) {
    int index;
    SceneVector v;
    if (std::sscanf(line, " %d %lf %lf %lf", &index, &v.x, &v.y, &v.z) != 4) return false;
    out->push_back(v);
    return true;
  });
}

// Reads the key lines announced by the counts of a key record; store takes
// one parsed line and answers false for a line it cannot take.
template <size_t N, typename Store>
int ReadKeyLines(Reader& r, const int32_t (&counts)[N], Store store) {
  int64_t total = 0;
  // One block holds every kind's lines mixed in any order. Its length is the sum of the counts,
  // with negative counts taken as 0. A line whose letter the store ignores still uses up one of
  // these lines.
  for (int32_t n : counts) total += NonNegative(n);
  return ReadBlock(r, total, kSceneBadKey, [&store](const char* line) {
    KeyLine key;
    return ParseKeyLine(line, &key) && store(key);
  });
}

// ---- general: ---------------------------------------------------------------------

int ReadGeneral(Reader& r) {
  // Any line that is not one of these keys ends the section and stays in stdConffile_line.
  // Scene_ReadFile then tests that same line for a section header, which is how a section ends
  // without its own end marker.
  Scene* s = r.scene;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    std::string word;
    if (Key(l, "version", &rest) && Int(rest, &s->version)) continue;
    if (Key(l, "global axis", &rest) && Word(rest, &word)) {
      if (word == "rhand-yup") s->globalAxis = 1;
      if (word == "rhand-zup") s->globalAxis = 2;
      continue;
    }
    if (Key(l, "scale", &rest)) {
      float scale;
      char unit[kConffileLineSize];
      // The scale is kept when only the number parses. The unit changes only when a second word is
      // one of the six names, and its index in that list is stored: "2.5 cm" gives scale 2.5 and
      // unit 2. A line without a number falls through the remaining keys and ends the section.
      const int n = std::sscanf(rest, "%f %1023s", &scale, unit);
      if (n >= 1) {
        s->scale = scale;
        static const char* const kUnits[] = {"un", "in", "cm", "m", "yd", "mi"};
        for (int i = 0; n == 2 && i < 6; ++i)
          if (std::strcmp(unit, kUnits[i]) == 0) s->unit = i;
        continue;
      }
    }
    if (Key(l, "input type", &rest)) {
      // The whole rest of the line is compared after trimming, so the words of "3 ds max" must be
      // separated by exactly one space. An unknown type leaves inputType unchanged.
      std::string type(rest);
      Trim(type);
      if (type == "alias") s->inputType = 1;
      if (type == "softimage") s->inputType = 2;
      if (type == "3ds max") s->inputType = 3;
      continue;
    }
    if (Key(l, "type version", &rest) && Int(rest, &s->typeVersion)) continue;
    return 0;
  }
  return 0;
}

// ---- camera: ----------------------------------------------------------------------

int ReadCameraKeys(Reader& r, SceneCamera* c) {
  SceneCameraKeys& k = c->keys;
  // The letters p, i, r, v, n, f store into counts[0] to counts[5] in that order. Each kind is
  // capped by its own count.
  return ReadKeyLines(r, k.counts, [&k](const KeyLine& key) {
    switch (key.letter) {
      case 'p':
        return VectorKey(key, k.position, k.counts[0]);
      case 'i':
        return VectorKey(key, k.interest, k.counts[1]);
      case 'r':
        return ValueKey(key, k.roll, k.counts[2]);
      case 'v':
        return ValueKey(key, k.fov, k.counts[3]);
      case 'n':
        return ValueKey(key, k.nearClip, k.counts[4]);
      case 'f':
        return ValueKey(key, k.farClip, k.counts[5]);
      default:
        return true;  // counted, not stored
    }
  });
}

// Keys that camera and light records share: a new record by its id, the
// name, the scalar settings, position and direction. Keys before the first
// record are read and ignored. True when the line was one of them.
template <typename Record>
struct RecordKeys {
  // idKey starts a new record, and nameKey and the scalar keys set fields of the newest record.
  // Each scalar pairs its key text with a pointer to the float member it fills.
  const char* idKey;
  const char* nameKey;
  std::initializer_list<std::pair<const char*, float Record::*>> scalars;
};

template <typename Record>
bool ReadRecordKey(const char* l, const RecordKeys<Record>& keys, Record** head, Record** last) {
  const char* rest;
  int32_t id;
  float f;
  std::string word;
  SceneVector v;
  Record* record = *last;
  // An id line allocates a record and links it as the list's head or after the current tail. The
  // lists own the records, and Scene_Free walks next to delete them.
  if (Key(l, keys.idKey, &rest) && Int(rest, &id)) {
    auto* created = new Record;
    created->id = id;
    (record ? record->next : *head) = created;
    *last = created;
    return true;
  }
  if (Key(l, keys.nameKey, &rest) && Word(rest, &word)) {
    if (record) record->name = word;
    return true;
  }
  // The scalars are tried in list order and the first key that matches with a number wins. A
  // matching key whose value does not parse moves on to the next candidate.
  for (const auto& [key, field] : keys.scalars) {
    if (Key(l, key, &rest) && Real(rest, &f)) {
      if (record) record->*field = f;
      return true;
    }
  }
  if (Key(l, "position", &rest) && Vector(rest, &v)) {
    if (record) record->position = v;
    return true;
  }
  if (Key(l, "direction", &rest) && Vector(rest, &v)) {
    if (record) record->direction = v;
    return true;
  }
  return false;
}

// The text of the camera keys and the float fields they fill, in the order ReadRecordKey tries
// them.
const RecordKeys<SceneCamera> kCameraKeys = {"camera id",
                                             "camera name",
                                             {{"field of view", &SceneCamera::fov},
                                              {"focal length", &SceneCamera::focalLength},
                                              {"near clipping", &SceneCamera::nearClip},
                                              {"far clipping", &SceneCamera::farClip},
                                              {"roll", &SceneCamera::roll}}};

const RecordKeys<SceneLight> kLightKeys = {"light id",
                                           "light name",
                                           {{"int cone angle", &SceneLight::innerCone},
                                            {"ext cone angle", &SceneLight::outerCone},
                                            {"start falloff", &SceneLight::startFalloff},
                                            {"end falloff", &SceneLight::endFalloff}}};

int ReadCamera(Reader& r) {
  Scene* s = r.scene;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    int32_t i;
    // The total is stored as read and is not compared with how many camera id lines follow.
    if (Key(l, "total cameras", &rest) && Int(rest, &s->cameraCount)) continue;
    if (ReadRecordKey(l, kCameraKeys, &s->cameras, &r.lastCamera)) continue;
    SceneCamera* c = r.lastCamera;
    if (Key(l, "total frames", &rest) && Int(rest, &i)) {
      if (c) c->frameCount = i;
      continue;
    }
    int32_t n[3];
    // The format's blanks match any run of blanks, including none. This first count line only
    // stores counts[0] to counts[2]; no key lines follow it.
    if (std::sscanf(l, " poskeys: %d intkeys: %d rollkeys: %d", &n[0], &n[1], &n[2]) == 3) {
      if (c) {
        c->hasKeys = true;
        for (int j = 0; j < 3; ++j) c->keys.counts[j] = n[j];
      }
      continue;
    }
    // The second count line completes counts[3] to counts[5] and reads the key block at once, so
    // the poskeys line must come before it. Without that line, counts[0] to counts[2] stay as they
    // were.
    if (std::sscanf(l, " fovkeys: %d nclipkeys: %d fclipkeys: %d", &n[0], &n[1], &n[2]) == 3) {
      // With no camera yet, the key lines are not consumed. The next of them matches no key and
      // ends the section.
      if (!c) continue;
      c->hasKeys = true;
      for (int j = 0; j < 3; ++j) c->keys.counts[3 + j] = n[j];
      if (const int code = ReadCameraKeys(r, c)) return code;
      continue;
    }
    return 0;
  }
  return 0;
}

// ---- light: -----------------------------------------------------------------------

int ReadLightKeys(Reader& r, SceneLight* light) {
  SceneLightKeys& k = light->keys;
  // The letters p, i, r, c, s, b, e store into counts[0] to counts[6]; 'r' takes four color values
  // per key.
  return ReadKeyLines(r, k.counts, [&k](const KeyLine& key) {
    switch (key.letter) {
      case 'p':
        return VectorKey(key, k.position, k.counts[0]);
      case 'i':
        return VectorKey(key, k.interest, k.counts[1]);
      case 'r': {
        double v[4];
        if (std::sscanf(key.values, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4)
          return false;
        return Append(k.color, k.counts[2], SceneColorKey{v[0], v[1], v[2], v[3], key.time});
      }
      case 'c':
        return ValueKey(key, k.innerCone, k.counts[3]);
      case 's':
        return ValueKey(key, k.outerCone, k.counts[4]);
      case 'b':
        return ValueKey(key, k.startFalloff, k.counts[5]);
      case 'e':
        return ValueKey(key, k.endFalloff, k.counts[6]);
      default:
        return true;
    }
  });
}

int ReadLight(Reader& r) {
  Scene* s = r.scene;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    int32_t i;
    double rgba[4];
    if (Key(l, "total lights", &rest) && Int(rest, &s->lightCount)) continue;
    if (ReadRecordKey(l, kLightKeys, &s->lights, &r.lastLight)) continue;
    SceneLight* light = r.lastLight;
    if (Key(l, "type", &rest) && Int(rest, &i)) {
      if (light) light->type = i;
      continue;
    }
    // memcpy copies all four doubles of the parsed color.
    if (Key(l, "color", &rest) && Rgba(rest, rgba)) {
      if (light) std::memcpy(light->color, rgba, sizeof rgba);
      continue;
    }
    int32_t n[3];
    if (std::sscanf(l, " poskeys: %d intkeys: %d rgbkeys: %d", &n[0], &n[1], &n[2]) == 3) {
      if (light) {
        light->hasKeys = true;
        for (int j = 0; j < 3; ++j) light->keys.counts[j] = n[j];
      }
      continue;
    }
    // Sets counts[3] and counts[4] only. The key block waits for the sfallkeys line, which
    // completes the counts and reads every light key in one block.
    if (std::sscanf(l, " ciangkeys: %d ceangkeys: %d", &n[0], &n[1]) == 2) {
      if (light) {
        light->hasKeys = true;
        light->keys.counts[3] = n[0];
        light->keys.counts[4] = n[1];
      }
      continue;
    }
    if (std::sscanf(l, " sfallkeys: %d efallkeys: %d", &n[0], &n[1]) == 2) {
      if (!light) continue;
      light->hasKeys = true;
      light->keys.counts[5] = n[0];
      light->keys.counts[6] = n[1];
      if (const int code = ReadLightKeys(r, light)) return code;
      continue;
    }
    return 0;
  }
  return 0;
}

// ---- material: --------------------------------------------------------------------

int ReadMaterial(Reader& r) {
  SceneModel* m = r.model;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    // back() needs materials to hold an entry whenever this section is read. The first material is
    // filled in place.
    SceneMaterial* mat = &m->materials.back();
    std::string word;
    int32_t i;
    float f;
    double d;
    if (Key(l, "material name", &rest) && Word(rest, &word)) {
      // A name starts a new material only when the current one is already named. For example,
      // "steel" fills the initial entry and "wood" appends a second one.
      if (!mat->name.empty()) {
        m->materials.emplace_back();
        mat = &m->materials.back();
      }
      mat->name = word;
      continue;
    }
    if (Key(l, "total materials", &rest) && Int(rest, &m->materialCount)) continue;
    if (Key(l, "material id", &rest) && Int(rest, &i)) {
      mat->id = i;
      continue;
    }
    if (Key(l, "shading", &rest) && Word(rest, &word)) {
      // The word's index in the list is stored, so "phong" gives 2; an unknown word leaves shading
      // as it was.
      static const char* const kShading[] = {"flat", "lambert", "phong", "blinn"};
      for (int j = 0; j < 4; ++j)
        if (word == kShading[j]) mat->shading = j;
      continue;
    }
    if (Key(l, "double-sided", &rest) && Word(rest, &word)) {
      // Any word other than "false" counts as double-sided.
      mat->doubleSided = word == "false" ? 0 : 1;
      continue;
    }
    if (Key(l, "ambient rgba", &rest) && Rgba(rest, mat->ambient)) continue;
    if (Key(l, "specular rgba", &rest) && Rgba(rest, mat->specular)) continue;
    if (Key(l, "diffuse rgba", &rest) && Rgba(rest, mat->diffuseColor)) continue;
    if (Key(l, "shininess", &rest) && std::sscanf(rest, "%lf", &d) == 1) {
      mat->shininess = d;
      continue;
    }
    if (Key(l, "transparency", &rest) && std::sscanf(rest, "%lf", &d) == 1) {
      mat->transparency = d;
      continue;
    }
    if (Key(l, "self_illum", &rest) && Real(rest, &f)) {
      mat->selfIllum = f;
      continue;
    }
    if (Key(l, "diffuse", &rest) && Real(rest, &f)) {
      mat->diffuse = f;
      continue;
    }
    bool matched = false;
    // Tries textmap1 to textmap3 and text1uv count to text3uv count, stopping at the first that
    // matches. The digit selects the slot of textureMaps and uvCounts, so "textmap2 wood" fills
    // textureMaps[1].
    for (int map = 0; map < 3 && !matched; ++map) {
      const std::string textmap = "textmap" + std::to_string(map + 1);
      // The space in "uv count" matches any run of blanks, as Key does for every key.
      const std::string uvCount = "text" + std::to_string(map + 1) + "uv count";
      if (Key(l, textmap.c_str(), &rest) && Word(rest, &word)) {
        mat->textureMaps[map] = word;
        matched = true;
      } else if (Key(l, uvCount.c_str(), &rest) &&
                 std::sscanf(rest, "%d %d", &mat->uvCounts[map][0], &mat->uvCounts[map][1]) == 2) {
        matched = true;
      }
    }
    if (matched) continue;
    // Map keys that store one word into a string member of the material. The first match wins.
    struct {
      const char* key;
      std::string SceneMaterial::*field;
    } const kMaps[] = {{"opacity", &SceneMaterial::opacityMap},
                       {"bump map", &SceneMaterial::bumpMap},
                       {"specular map", &SceneMaterial::specularMap},
                       {"self-illum", &SceneMaterial::selfIllumMap},
                       {"reflect map", &SceneMaterial::reflectMap}};
    for (const auto& map : kMaps) {
      if (Key(l, map.key, &rest) && Word(rest, &word)) {
        mat->*map.field = word;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    return 0;
  }
  return 0;
}

// ---- geometry: --------------------------------------------------------------------

bool ParseFace(const char* line, SceneFace* face) {
  // Example: "0 2 3 1 1 1 0 2 2 2 0 3 3 3 0" gives material 2 and three vertices of (vertex,
  // normal, uv, color). A negative count, or fewer quadruples than announced, fails the line.
  int index, materialId, count, used = -1;
  if (std::sscanf(line, " %d %d %d%n", &index, &materialId, &count, &used) != 3 || used < 0 ||
      count < 0)
    return false;
  face->materialId = materialId;
  const char* p = line + used;
  for (int i = 0; i < count; ++i) {
    SceneFaceVertex v;
    int n = -1;
    if (std::sscanf(p, " %d %d %d %d%n", &v.vertex, &v.normal, &v.uv, &v.color, &n) != 4 || n < 0)
      return false;
    face->vertices.push_back(v);
    p += n;
  }
  return true;
}

int ReadGeometry(Reader& r) {
  SceneModel* m = r.model;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    // g is taken before this line's keys are tested. A new "geometry name" therefore applies only
    // to the lines after it, and lines before any geometry are read and ignored.
    SceneGeometry* g = m->geometries.empty() ? nullptr : &m->geometries.back();
    std::string word;
    int32_t n;
    // The total is stored but never checked against the number of geometries read.
    if (Key(l, "total geometry", &rest) && Int(rest, &m->geometryCount)) continue;
    if (Key(l, "geometry name", &rest) && Word(rest, &word)) {
      m->geometries.emplace_back();
      m->geometries.back().name = word;
      continue;
    }
    if (Key(l, "geometry id", &rest) && Int(rest, &n)) {
      if (g) g->id = n;
      continue;
    }
    // A negative count reads no lines, as ReadBlock's loop does not run.
    if (Key(l, "vertices", &rest) && Int(rest, &n)) {
      if (!g) continue;
      if (const int code = ReadVectors(r, n, kSceneBadVertex, &g->vertices)) return code;
      continue;
    }
    if (Key(l, "vertex normal", &rest) && Int(rest, &n)) {
      if (!g) continue;
      if (const int code = ReadVectors(r, n, kSceneBadNormal, &g->normals)) return code;
      continue;
    }
    if (Key(l, "uv", &rest) && Int(rest, &n)) {
      if (!g) continue;
      // Each uv line is "index u v" and each color line is "index r g b a". The index is ignored
      // and the values are appended in file order.
      if (const int code = ReadBlock(r, n, kSceneBadUv, [g](const char* line) {
            int index;
            SceneUv uv;
            if (std::sscanf(line, " %d %lf %lf", &index, &uv.u, &uv.v) != 3) return false;
            g->uvs.push_back(uv);
            return true;
          }))
        return code;
      continue;
    }
    if (Key(l, "color", &rest) && Int(rest, &n)) {
      if (!g) continue;
      if (const int code = ReadBlock(r, n, kSceneBadColor, [g](const char* line) {
            int index;
            SceneColor c;
            if (std::sscanf(line, " %d %lf %lf %lf %lf", &index, &c.r, &c.g, &c.b, &c.a) != 5)
              return false;
            g->colors.push_back(c);
            return true;
          }))
        return code;
      continue;
    }
    if (Key(l, "polygon faces", &rest) && Int(rest, &n)) {
      if (!g) continue;
      if (const int code = ReadBlock(r, n, kSceneBadFace, [g](const char* line) {
            SceneFace face;
            if (!ParseFace(line, &face)) return false;
            g->faces.push_back(std::move(face));
            return true;
          }))
        return code;
      continue;
    }
    return 0;
  }
  return 0;
}

// ---- transformation: and hierarchy: -----------------------------------------------

int ReadTransformation(Reader& r) {
  SceneModel* m = r.model;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    int32_t n;
    // This overwrites the count that "total geometry" stored in the geometry section. The rotation
    // order line reads that many nodes.
    if (Key(l, "geometry nodes", &rest) && Int(rest, &n)) {
      m->geometryCount = n;
      continue;
    }
    if (Key(l, "rotation order", &rest) && Int(rest, &m->rotationOrder)) {
      // Three lines per node; the placement records are made as their
      // lines arrive, so a count the file cannot back allocates nothing.
      m->placements.clear();
      const int64_t nodes = NonNegative(m->geometryCount);
      int64_t line = 0;
      if (const int code =
              ReadBlock(r, nodes * 3, kSceneBadTransform, [m, &line](const char* text) {
                if (line++ % 3 == 0) m->placements.emplace_back();
                ScenePlacement& p = m->placements.back();
                int id;
                char letter;
                SceneVector v;
                if (std::sscanf(text, " %d %c %lf %lf %lf", &id, &letter, &v.x, &v.y, &v.z) != 5)
                  return false;
                p.id = id;
                switch (letter) {
                  case 't':
                  case 'T':
                    p.translation = v;
                    return true;
                  case 'r':
                  case 'R':
                    p.rotation = v;
                    return true;
                  case 's':
                  case 'S':
                    p.scale = v;
                    return true;
                  default:
                    return false;
                }
              }))
        return code;
      continue;
    }
    return 0;
  }
  return 0;
}

int ReadHierarchy(Reader& r) {
  SceneModel* m = r.model;
  while (NextLine(r)) {
    const char* rest;
    int32_t n;
    // Every line of the section must be "geometry nodes N"; any other line ends it. Each such line
    // clears the hierarchy before reading its N lines, so the last such block is what remains.
    if (!Key(stdConffile_line, "geometry nodes", &rest) || !Int(rest, &n)) return 0;
    m->hasHierarchy = true;
    m->hierarchy.clear();
    // Each line is "index count child..." and the index is ignored. With n = 3, "2 2 0 1" gives
    // children {0, 1}.
    if (const int code = ReadBlock(r, n, kSceneBadHierarchy, [m, n](const char* line) {
          int index, count, used = -1;
          if (std::sscanf(line, " %d %d%n", &index, &count, &used) != 2 || used < 0 || count < 0)
            return false;
          SceneHierarchyNode node;
          const char* p = line + used;
          for (int i = 0; i < count; ++i) {
            int child, step = -1;
            if (std::sscanf(p, " %d%n", &child, &step) != 1 || step < 0) return false;
            if (child < 0 || child >= n) return false;  // names no node of the hierarchy
            node.children.push_back(child);
            p += step;
          }
          m->hierarchy.push_back(std::move(node));
          return true;
        }))
      return code;
  }
  return 0;
}

// ---- animation: -------------------------------------------------------------------

int ReadAnimation(Reader& r) {
  SceneModel* m = r.model;
  while (NextLine(r)) {
    const char* l = stdConffile_line;
    const char* rest;
    // Taken before this line's keys, so a "geometry id" line opens a node that only later lines
    // fill.
    SceneAnimationNode* node = m->animation.empty() ? nullptr : &m->animation.back();
    int32_t i, j;
    std::string word;
    // The total number of nodes is parsed and dropped, and only the geometry id lines decide how
    // many nodes there are.
    if (Key(l, "total nodes", &rest) && Int(rest, &i)) continue;
    if (Key(l, "total frames", &rest) && Int(rest, &m->totalFrames)) continue;
    // Both numbers must parse, and then both frames are set together.
    if (std::sscanf(l, " begin frame %d end frame %d", &i, &j) == 2) {
      m->beginFrame = i;
      m->endFrame = j;
      continue;
    }
    if (Key(l, "frame rate", &rest) && Int(rest, &m->frameRate)) continue;
    if (Key(l, "geometry id", &rest) && Int(rest, &i)) {
      m->animation.emplace_back();
      m->animation.back().id = i;
      continue;
    }
    if (Key(l, "geometry name", &rest) && Word(rest, &word)) {
      if (node) node->name = word;
      continue;
    }
    int32_t n[3];
    if (std::sscanf(l, " poskeys: %d rotkeys: %d sclkeys: %d", &n[0], &n[1], &n[2]) == 3) {
      if (!node) continue;
      for (int k = 0; k < 3; ++k) node->counts[k] = n[k];
      // The counts line reads its keys at once, capped per kind by counts[0] to counts[2]. Letters
      // are matched in either case.
      if (const int code = ReadKeyLines(r, node->counts, [node](const KeyLine& key) {
            switch (key.letter) {
              case 'p':
              case 'P':
                return VectorKey(key, node->position, node->counts[0]);
              case 'r':
              case 'R':
                return VectorKey(key, node->rotation, node->counts[1]);
              case 's':
              case 'S':
                return VectorKey(key, node->scale, node->counts[2]);
              default:
                return true;
            }
          }))
        return code;
      continue;
    }
    return 0;
  }
  return 0;
}

using SectionReader = int (*)(Reader&);
struct Section {
  const char* name;
  SectionReader reader;
};
constexpr Section kSections[] = {
    {"general:", ReadGeneral},     {"material:", ReadMaterial},
    {"geometry:", ReadGeometry},   {"transformation:", ReadTransformation},
    {"hierarchy:", ReadHierarchy}, {"animation:", ReadAnimation},
    {"camera:", ReadCamera},       {"light:", ReadLight},
};

// The reader of a section line ("section light:"), null for any other line
// and for a section of another name.
SectionReader SectionOf(const char* line) {
  // The line must be two words, "section" and a name that includes its colon, matched exactly
  // against kSections. For example, "section light:" selects ReadLight.
  char first[16], second[32];
  if (std::sscanf(line, " %15s %31s", first, second) != 2 || std::strcmp(first, "section") != 0)
    return nullptr;
  for (const Section& s : kSections)
    if (std::strcmp(second, s.name) == 0) return s.reader;
  return nullptr;
}

}  // namespace

Scene* Scene_New(void) {
  return new Scene;
}

int Scene_ReadFile(const char* path, Scene* scene) {
  // Null arguments return without touching scene->result or the error globals.
  if (!path || !scene) return kSceneCannotOpen;
  g_lastErrorText.clear();
  g_lastErrorCode = 0;
  // A failure to open is logged and stored in scene->result; Fail is not called, so the error text
  // stays empty.
  if (!stdConffile_Open(path)) {
    kv_Log_Printf("[Scene] - cannot open %s", path);
    scene->result = kSceneCannotOpen;
    return kSceneCannotOpen;
  }
  // A file past the format's bound is refused (logged) as one that does not open.
  if (!std_DataFileFits(std_pHS, stdConffile_GetFile(), path, kvDataFormat::kSceneText)) {
    stdConffile_Close();
    scene->result = kSceneCannotOpen;
    return kSceneCannotOpen;
  }
  // It lives until this function returns, so it spans every section reader's parsing.
  const CLocaleScope cLocale;
  // An existing model is kept, and this read adds to it.
  if (!scene->model) scene->model = new SceneModel;
  Reader r{scene, scene->model};
  int result = 0;
  // Lines before the first section header, and between sections, are skipped one at a time.
  bool more = stdConffile_NextLine() != 0;
  while (more) {
    if (SectionReader reader = SectionOf(stdConffile_line)) {
      result = reader(r);
      // Stops at the first nonzero code or at the end of the file. A section that ended on another
      // line leaves that line in stdConffile_line, to be tested again.
      if (result != 0 || r.atEnd) break;
      continue;  // the line that ended the section may open the next one
    }
    more = stdConffile_NextLine() != 0;
  }
  // An abandoned read overrides whatever result the sections gave and sets its own error text.
  if (stdConffile_Abandoned()) {
    result = g_lastErrorCode = kSceneAbandoned;
    g_lastErrorText = "the program is quitting";
  }
  stdConffile_Close();
  scene->result = result;
  return result;
}

void Scene_Free(Scene* scene) {
  if (!scene) return;
  // Each list is walked by next, saving the link before deleting the record. A null scene is
  // ignored.
  for (SceneCamera* c = scene->cameras; c;) {
    SceneCamera* next = c->next;
    delete c;
    c = next;
  }
  for (SceneLight* l = scene->lights; l;) {
    SceneLight* next = l->next;
    delete l;
    l = next;
  }
  delete scene->model;
  delete scene;
}

const char* Scene_GetLastError(int* code) {
  // The pointer points into a shared string, so it is only good until the next Scene_ReadFile
  // changes it.
  if (code) *code = g_lastErrorCode;
  return g_lastErrorText.c_str();
}
