// Clips of each Theora pixel format (4:2:0, 4:2:2 and 4:4:4) made by the
// project's Ogg writer, decoded by the player through every conversion path
// the processor has, against libtheora's own decode of the same file
// converted by the reference BT.601 formula (products truncated toward zero,
// summed, shifted right by 13 and clamped), pixel by pixel.
#include <gtest/gtest.h>
#include <theora/theoradec.h>

#include <cstddef>
#include <string>
#include <vector>

#include "OggWriter.h"
#include "TheoraReference.h"
#include "VideoTestClips.h"
#include "video/KineVideoClip_Theora.h"
#include "video/KineVideoManager.h"

namespace {

// One decoded picture: the three planes, each packed, with its size.
struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> samples;
  uint8_t at(int x, int y) const { return samples[static_cast<size_t>(y) * width + x]; }
};
struct Picture {
  Plane planes[3];
};

// libtheora alone: every frame of the file, each plane packed.
std::vector<Picture> LibtheoraDecode(const std::vector<uint8_t>& bytes, int* pixelFormat) {
  std::vector<Picture> pictures;
  *pixelFormat = TheoraReference_Decode(bytes, [&pictures](const th_ycbcr_buffer& planes) {
    Picture p;
    for (int i = 0; i < 3; ++i) {
      Plane& plane = p.planes[i];
      plane.width = planes[i].width;
      plane.height = planes[i].height;
      for (int y = 0; y < plane.height; ++y) {
        const uint8_t* row = planes[i].data + static_cast<std::ptrdiff_t>(y) * planes[i].stride;
        plane.samples.insert(plane.samples.end(), row, row + plane.width);
      }
    }
    pictures.push_back(std::move(p));
  });
  return pictures;
}

// The reference formula.
int32_t Term(int sample, int offset, double factor) {
  return static_cast<int32_t>((sample - offset) * factor);
}
uint8_t Clamp(int32_t v) {
  return v < 0 ? 0 : (v >= 2097152 ? 255 : static_cast<uint8_t>(v >> 13));
}
// Y, Cb and Cr of pixel (x, y): the chroma sample that covers it.
void Samples(const Picture& p, int x, int y, int* luma, int* cb, int* cr) {
  const Plane& l = p.planes[0];
  const int cx = x * p.planes[1].width / l.width;
  const int cy = y * p.planes[1].height / l.height;
  *luma = l.at(x, y);
  *cb = p.planes[1].at(cx, cy);
  *cr = p.planes[2].at(cx, cy);
}

// A picture whose chroma changes from sample to sample in both directions.
void Painted(int f, int w, int h, uint8_t* luma, uint8_t* cb, uint8_t* cr, int cw, int ch) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      luma[y * w + x] = static_cast<uint8_t>(16 + (x * 5 + y * 9 + f * 13) % 220);
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      cb[y * cw + x] = static_cast<uint8_t>(40 + (x * 23 + y * 7 + f * 5) % 180);
      cr[y * cw + x] = static_cast<uint8_t>(40 + (x * 11 + y * 29 + f * 3) % 180);
    }
  }
}

}  // namespace

TEST(TheoraPixelFormats, EveryFormatMatchesLibtheoraOnEveryPath) {
  KineSetLogFunction(LogCapture::Log);
  KineVideoManager manager(1);  // builds the tables
  const struct {
    OggPixelFormat format;
    int theoraFormat, shiftX, shiftY;
    const char* name;
  } formats[] = {{OggPixelFormat::k420, TH_PF_420, 1, 1, "4:2:0"},
                 {OggPixelFormat::k422, TH_PF_422, 1, 0, "4:2:2"},
                 {OggPixelFormat::k444, TH_PF_444, 0, 0, "4:4:4"}};
  // Byte positions of R, G and B (or Y, Cb and Cr) and the bytes per pixel.
  const struct {
    int mode, first, second, third, bpp;
    bool yuv;
  } modes[] = {{TH_RGBX, 0, 1, 2, 4, false},
               {TH_XBGR, 3, 2, 1, 4, false},
               {TH_RGB, 0, 1, 2, 3, false},
               {TH_YUVX, 0, 1, 2, 4, true}};
  const int widest = Kine_ConvertPath();
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    OggWriterOptions o;
    // 80 columns: a 64-column AVX-512 step, then 16 for the narrower paths.
    o.width = 80;
    o.height = 32;
    o.frames = 3;
    o.pixelFormat = format.format;
    int cw = 0, ch = 0;
    OggWriter_ChromaSize(o, &cw, &ch);
    o.picture = [cw, ch](int f, int w, int h, uint8_t* y, uint8_t* cb, uint8_t* cr) {
      Painted(f, w, h, y, cb, cr, cw, ch);
    };
    const std::vector<uint8_t> bytes = OggWriter_Write(o);
    ASSERT_FALSE(bytes.empty());
    int pixelFormat = -1;
    const std::vector<Picture> reference = LibtheoraDecode(bytes, &pixelFormat);
    ASSERT_EQ(pixelFormat, format.theoraFormat);
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_EQ(reference[0].planes[1].width, cw);
    ASSERT_EQ(reference[0].planes[1].height, ch);

    for (int path = widest; path >= 0; --path) {
      ASSERT_EQ(Kine_SetConvertPath(path), path);
      for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << "path " << path << " mode " << m.mode);
        auto* source =
            new KineMemoryFileDataSource("clip", bytes.data(), static_cast<int32_t>(bytes.size()));
        KineVideoClip_Theora clip(source, m.mode, 4, false, 0);
        clip.Load(source);
        EXPECT_EQ(clip.GetChromaShiftX(), format.shiftX);
        EXPECT_EQ(clip.GetChromaShiftY(), format.shiftY);
        clip.Pause();
        size_t shown = 0;
        int mismatches = 0;
        for (int step = 0; step < 20 && !clip.lastStepMetEnd.load(); ++step) {
          clip.DecodeFrame();
          KineVideoFrame* frame = clip.GetFrameQueue()->PeekReady();
          if (!frame) continue;
          ASSERT_LT(shown, reference.size());
          const Picture& p = reference[shown++];
          for (int y = 0; y < o.height && mismatches < 5; ++y) {
            for (int x = 0; x < o.width && mismatches < 5; ++x) {
              int luma = 0, cb = 0, cr = 0;
              Samples(p, x, y, &luma, &cb, &cr);
              uint8_t want[3];
              if (m.yuv) {
                want[0] = static_cast<uint8_t>(luma);
                want[1] = static_cast<uint8_t>(cb);
                want[2] = static_cast<uint8_t>(cr);
              } else {
                const int32_t l = Term(luma, 16, 9535.988);
                want[0] = Clamp(l + Term(cr, 128, 13074.932));
                want[1] = Clamp(l - (Term(cb, 128, 3203.572) + Term(cr, 128, 6660.596)));
                want[2] = Clamp(l + Term(cb, 128, 16531.956));
              }
              const uint8_t* px =
                  frame->GetBuffer() + (static_cast<size_t>(y) * frame->GetStride() + x) * m.bpp;
              if (px[m.first] != want[0] || px[m.second] != want[1] || px[m.third] != want[2]) {
                ADD_FAILURE() << "frame " << shown - 1 << " pixel (" << x << ", " << y
                              << "): " << int(px[m.first]) << " " << int(px[m.second]) << " "
                              << int(px[m.third]) << ", expected " << int(want[0]) << " "
                              << int(want[1]) << " " << int(want[2]);
                ++mismatches;
              }
            }
          }
          clip.GetFrameQueue()->Pop();
        }
        EXPECT_EQ(shown, reference.size());
      }
    }
  }
  Kine_SetConvertPath(widest);
  KineSetLogFunction(nullptr);
}
