/*
 * Builds a Theora video with any number of Vorbis tracks as one Ogg file in memory. The pictures
 * and samples come from callbacks in the options, or else from a moving gradient and sine tones.
 * OggWriter_Write first writes each stream's first-header page, video then tracks, and then the
 * remaining headers. For each frame it encodes the picture and each track's audio up to that
 * frame's end time. Video pages are flushed every frame; audio pages go out as they fill.
 * OggWriter_WriteFile stores the result, and OggWriter_ChromaSize sizes the chroma buffers.
 */
#include "OggWriter.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// An Ogg page is stored as its header bytes immediately followed by its body bytes.
void Append(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// Holds one track's Vorbis encoder and its own Ogg stream; samplesWritten counts the per-channel
// samples given to the encoder so far, which is where the next frame's audio starts.
struct AudioTrack {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;
  int64_t samplesWritten = 0;
  double pageTime = 0;
  bool ended = false;
};

}  // namespace

// For a 64 x 48 picture the chroma is 32 x 24 in 4:2:0, 32 x 48 in 4:2:2 and 64 x 48 in 4:4:4.
void OggWriter_ChromaSize(const OggWriterOptions& o, int* width, int* height) {
  *width = o.pixelFormat == OggPixelFormat::k444 ? o.width : o.width / 2;
  *height = o.pixelFormat == OggPixelFormat::k420 ? o.height / 2 : o.height;
}

void OggWriter_RgbTo420(const uint8_t* rgb, int width, int height, uint8_t* luma, uint8_t* cb,
                        uint8_t* cr) {
  const auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = rgb + (static_cast<size_t>(y) * width + x) * 3;
      const int r = c[0], g = c[1], b = c[2];
      // Pure white (255, 255, 255) gives 16 + 56228 / 256 = 16 + 219 = 235, and black gives 16 +
      // 128 / 256 = 16.
      luma[y * width + x] = clamp(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
      // Only pixels with even x and even y write chroma, into planes with a row stride of width /
      // 2.
      if ((x & 1) == 0 && (y & 1) == 0) {
        const int i = (y / 2) * (width / 2) + x / 2;
        // For any grey (r = g = b) the weights sum to zero, so cb and cr come out as 128.
        cb[i] = clamp(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
        cr[i] = clamp(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
      }
    }
  }
}

std::vector<uint8_t> OggWriter_Write(const OggWriterOptions& o) {
  std::vector<uint8_t> out;
  th_info ti;
  th_info_init(&ti);
  ti.frame_width = static_cast<ogg_uint32_t>(o.width);
  ti.frame_height = static_cast<ogg_uint32_t>(o.height);
  ti.pic_width = o.pictureWidth > 0 ? static_cast<ogg_uint32_t>(o.pictureWidth) : ti.frame_width;
  ti.pic_height =
      o.pictureHeight > 0 ? static_cast<ogg_uint32_t>(o.pictureHeight) : ti.frame_height;
  ti.fps_numerator = static_cast<ogg_uint32_t>(o.fpsNumerator);
  ti.fps_denominator = static_cast<ogg_uint32_t>(o.fpsDenominator);
  ti.pixel_fmt = o.pixelFormat == OggPixelFormat::k444   ? TH_PF_444
                 : o.pixelFormat == OggPixelFormat::k422 ? TH_PF_422
                                                         : TH_PF_420;
  ti.colorspace = TH_CS_UNSPECIFIED;
  // Sets a fixed quality on libtheora's 0 to 63 scale, with no bitrate target.
  ti.quality = 32;
  th_enc_ctx* enc = th_encode_alloc(&ti);
  th_info_clear(&ti);
  // When libtheora rejects the settings, the result is empty; ti has already been cleared.
  if (!enc) return out;
  ogg_uint32_t kf = static_cast<ogg_uint32_t>(o.keyframeInterval);
  th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &kf, sizeof kf);

  ogg_stream_state video;
  // Video uses serial 1000 and track i uses 2000 + i, so every stream's serial differs.
  ogg_stream_init(&video, 1000);
  th_comment tc;
  th_comment_init(&tc);
  ogg_packet packet;
  ogg_page page;
  // Theora headers: the first on its own page (beginning of stream).
  bool first = true;
  // The identification header is flushed alone, giving the video's beginning-of-stream page; the
  // other two stay queued until every audio track's first page is out, because Ogg puts all first
  // pages ahead of any other page.
  while (th_encode_flushheader(enc, &tc, &packet) > 0) {
    ogg_stream_packetin(&video, &packet);
    if (first) {
      while (ogg_stream_flush(&video, &page) > 0) Append(out, page);
      first = false;
    }
  }
  th_comment_clear(&tc);

  // Each track is held by unique_ptr, so its libvorbis and libogg structures keep their addresses
  // as the vector grows.
  std::vector<std::unique_ptr<AudioTrack>> tracks;
  // Frees every track pushed so far, the video stream and the encoder; it runs both on the error
  // path and at the end.
  const auto release = [&]() {
    for (auto& t : tracks) {
      ogg_stream_clear(&t->stream);
      vorbis_block_clear(&t->block);
      vorbis_dsp_clear(&t->dsp);
      vorbis_comment_clear(&t->comment);
      vorbis_info_clear(&t->info);
    }
    ogg_stream_clear(&video);
    th_encode_free(enc);
  };
  for (size_t i = 0; i < o.audioLanguages.size(); ++i) {
    auto t = std::make_unique<AudioTrack>();
    vorbis_info_init(&t->info);
    // Vorbis codes the rates and channel counts it has set-ups for; another
    // makes no file.
    if (vorbis_encode_init_vbr(&t->info, o.audioChannels, o.audioRate, 0.1f) != 0) {
      // The failing track is not yet in tracks, so release() would not clear its info.
      vorbis_info_clear(&t->info);
      release();
      return {};
    }
    vorbis_comment_init(&t->comment);
    if (!o.audioLanguages[i].empty()) {
      vorbis_comment_add_tag(&t->comment, "LANGUAGE", o.audioLanguages[i].c_str());
    }
    vorbis_analysis_init(&t->dsp, &t->info);
    vorbis_block_init(&t->dsp, &t->block);
    ogg_stream_init(&t->stream, 2000 + static_cast<int>(i));
    ogg_packet h0, h1, h2;
    // Vorbis gives three header packets; only the first is flushed here, onto the track's
    // beginning-of-stream page.
    vorbis_analysis_headerout(&t->dsp, &t->comment, &h0, &h1, &h2);
    ogg_stream_packetin(&t->stream, &h0);
    while (ogg_stream_flush(&t->stream, &page) > 0) Append(out, page);
    ogg_stream_packetin(&t->stream, &h1);
    ogg_stream_packetin(&t->stream, &h2);
    tracks.push_back(std::move(t));
  }
  // The remaining headers, each stream's on pages of their own.
  while (ogg_stream_flush(&video, &page) > 0) Append(out, page);
  for (auto& t : tracks) {
    while (ogg_stream_flush(&t->stream, &page) > 0) Append(out, page);
  }

  // Pictures: a moving gradient; tones: a different pitch per track.
  const int w = o.width, h = o.height;
  int cw = 0, ch = 0;
  OggWriter_ChromaSize(o, &cw, &ch);
  std::vector<uint8_t> luma(static_cast<size_t>(w * h)), cb(static_cast<size_t>(cw * ch)),
      cr(static_cast<size_t>(cw * ch));
  const double fps = static_cast<double>(o.fpsNumerator) / o.fpsDenominator;
  for (int f = 0; f < o.frames; ++f) {
    if (o.picture) {
      o.picture(f, w, h, luma.data(), cb.data(), cr.data());
    } else {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          luma[y * w + x] = static_cast<uint8_t>(16 + (x + y + f * 3) % 220);
      }
      for (int i = 0; i < cw * ch; ++i) {
        // cb runs from 128 to 159 and cr from 128 down to 97, repeating every 32 frames.
        cb[i] = static_cast<uint8_t>(128 + (f % 32));
        cr[i] = static_cast<uint8_t>(128 - (f % 32));
      }
    }
    th_ycbcr_buffer planes;
    // Each plane is given as width, height, stride and data; rows are packed, so the stride equals
    // the width.
    planes[0] = {w, h, w, luma.data()};
    planes[1] = {cw, ch, cw, cb.data()};
    planes[2] = {cw, ch, cw, cr.data()};
    th_encode_ycbcr_in(enc, planes);
    // On the last frame the flag tells libtheora the stream ends, so it emits its final packets.
    while (th_encode_packetout(enc, f == o.frames - 1, &packet) > 0) {
      ogg_stream_packetin(&video, &packet);
    }
    // Audio up to the end of this frame.
    const bool last = f == o.frames - 1;
    // At 25 fps and 48000 Hz, frame 0 ends at 0.04 s, a target of 1920 samples. With no tail, the
    // last of 50 frames ends at 2 s, or 96000 samples.
    const double until = (f + 1) / fps + (last ? std::max(o.audioTailSeconds, 0.0) : 0.0);
    for (size_t i = 0; i < tracks.size(); ++i) {
      AudioTrack& t = *tracks[i];
      const int64_t target = static_cast<int64_t>(until * o.audioRate);
      const int n = static_cast<int>(target - t.samplesWritten);
      if (n > 0) {
        float** buffer = vorbis_analysis_buffer(&t.dsp, n);
        // A sound callback fills the whole buffer; the tone loop below then does not run.
        if (o.sound) o.sound(static_cast<int>(i), t.samplesWritten, n, buffer);
        for (int s = 0; s < n && !o.sound; ++s) {
          for (int c = 0; c < o.audioChannels; ++c) {
            // With tonePerChannel and no channelTones, track 1 channel 1 gets 220 * 2 + 110 = 550
            // Hz.
            const double pitch =
                static_cast<size_t>(c) < o.channelTones.size()
                    ? o.channelTones[static_cast<size_t>(c)] + 220.0 * static_cast<double>(i)
                    : 220.0 * (i + 1) + (o.tonePerChannel ? 110.0 * c : 0.0);
            // The phase uses the absolute sample index, so each tone carries on smoothly from one
            // frame's buffer to the next.
            const double phase = 2 * M_PI * pitch * (t.samplesWritten + s) / o.audioRate;
            buffer[c][s] = 0.25f * std::sin(phase);
          }
        }
        vorbis_analysis_wrote(&t.dsp, n);
        t.samplesWritten = target;
      }
      // Writing zero samples tells Vorbis the input has ended, so it emits the final blocks and
      // the end-of-stream packet.
      if (last) vorbis_analysis_wrote(&t.dsp, 0);
      while (vorbis_analysis_blockout(&t.dsp, &t.block) == 1) {
        vorbis_analysis(&t.block, nullptr);
        vorbis_bitrate_addblock(&t.block);
        while (vorbis_bitrate_flushpacket(&t.dsp, &packet)) ogg_stream_packetin(&t.stream, &packet);
      }
    }
    // Pages in time order: one video page per frame, as players that seek
    // by page expect; audio pages as they fill.
    while (ogg_stream_flush(&video, &page) > 0) Append(out, page);
    // pageout returns only full pages, so audio pages build up over several frames before they are
    // written.
    for (auto& t : tracks) {
      while (ogg_stream_pageout(&t->stream, &page) > 0) Append(out, page);
    }
  }
  while (ogg_stream_flush(&video, &page) > 0) Append(out, page);
  for (auto& t : tracks) {
    while (ogg_stream_flush(&t->stream, &page) > 0) Append(out, page);
  }
  release();
  return out;
}

// Returns false on an empty result, a failed open, a short write or a failed close; the file is
// closed on each path after it opens.
bool OggWriter_WriteFile(const std::string& path, const OggWriterOptions& options) {
  std::vector<uint8_t> bytes = OggWriter_Write(options);
  if (bytes.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
