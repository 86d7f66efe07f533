// Writes the seed corpus of the TrueType font fuzz target (fuzz/truetype.cpp):
// the writer's sound sample font with short and long loca, with a format 12
// character map and with composites nested eight deep, the three damaged
// fonts the font tests refuse (loca far past and just past the end, a
// composite naming itself), and two sound ones that are costly to
// rasterise: tall curved zigzags on every code, and a sliver on which the
// rasteriser fails its own check. The seeds are committed in fuzz/corpus/truetype/;
// to write them again after a change of the writer:
//   build/asan/tools/vq_ttf_corpus fuzz/corpus/truetype
#include <string>

#include "../CorpusFolder.h"
#include "TrueTypeWriter.h"

namespace {

// The sample's characters as format 12 groups, one a code.
std::string Format12(const ttf::Font& font) {
  std::string sub;
  ttf::Put16(&sub, 12);
  ttf::Put16(&sub, 0);
  ttf::Put32(&sub, static_cast<uint32_t>(16 + 12 * font.characters.size()));
  ttf::Put32(&sub, 0);  // language
  ttf::Put32(&sub, static_cast<uint32_t>(font.characters.size()));
  for (const auto& [code, glyph] : font.characters) {
    ttf::Put32(&sub, code);
    ttf::Put32(&sub, code);
    ttf::Put32(&sub, glyph);
  }
  std::string cmap;
  ttf::Put16(&cmap, 0);
  ttf::Put16(&cmap, 1);
  ttf::Put16(&cmap, 3);  // Windows, Unicode full
  ttf::Put16(&cmap, 10);
  ttf::Put32(&cmap, 12);
  return cmap + sub;
}

}  // namespace

int main(int argc, char** argv) {
  CorpusFolder folder;
  if (!folder.Open("vq_ttf_corpus", argc, argv)) return 2;
  ttf::Font longLoca = ttf::SampleFont();
  longLoca.longLoca = true;
  ttf::Font format12 = ttf::SampleFont();
  format12.tables["cmap"] = Format12(format12);
  ttf::Font nested = ttf::SampleFont();
  for (uint16_t i = 0; i < 8; ++i) {
    nested.glyphs.push_back(
        ttf::CompositeGlyph({{static_cast<uint16_t>(i == 0 ? 2 : 4 + i), 10}}, 0, 0, 600, 700));
    nested.characters[static_cast<uint16_t>('a' + i)] = static_cast<uint16_t>(5 + i);
  }
  const bool written =
      folder.Write("sample.ttf", ttf::Build(ttf::SampleFont())) &&
      folder.Write("long_loca.ttf", ttf::Build(longLoca)) &&
      folder.Write("format12.ttf", ttf::Build(format12)) &&
      folder.Write("nested.ttf", ttf::Build(nested)) &&
      folder.Write("loca_far_past_end.ttf", ttf::LocaFarPastEnd()) &&
      folder.Write("loca_just_past_end.ttf", ttf::LocaJustPastEnd()) &&
      folder.Write("self_composite.ttf", ttf::SelfComposite()) &&
      folder.Write("zigzags.ttf", ttf::WithGlyph(ttf::Zigzag(8, 32000, 40, true), 0, 254)) &&
      folder.Write("far_sliver.ttf", ttf::FarSliver());
  return written ? 0 : 1;
}
