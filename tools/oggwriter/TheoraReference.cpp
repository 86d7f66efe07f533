/*
 * Runs libtheora's decoder over a whole Ogg Theora file held in memory, calling the picture
 * callback once per decoded frame. The file is copied into a single sync buffer and its pages are
 * read out in order. Only the stream of the very first page is followed. Its first three packets
 * go to the header parser, and the decoder is created once all three are in. Every later packet is
 * decoded and its planes are handed to the callback.
 */
#include "TheoraReference.h"

#include <ogg/ogg.h>

#include <cstring>

int TheoraReference_Decode(const std::vector<uint8_t>& bytes,
                           const std::function<void(const th_ycbcr_buffer& planes)>& picture) {
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char* buffer = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
  th_info ti;
  th_comment tc;
  th_setup_info* ts = nullptr;
  th_info_init(&ti);
  th_comment_init(&tc);
  ogg_stream_state os;
  bool haveStream = false;
  th_dec_ctx* dec = nullptr;
  int headers = 0;
  ogg_page page;
  ogg_packet packet;
  while (ogg_sync_pageout(&oy, &page) > 0) {
    if (!haveStream) {
      ogg_stream_init(&os, ogg_page_serialno(&page));
      haveStream = true;
    }
    // Pages of other streams, such as Vorbis tracks, have another serial; pagein rejects them, so
    // they are skipped.
    if (ogg_stream_pagein(&os, &page) != 0) continue;
    while (ogg_stream_packetout(&os, &packet) > 0) {
      if (headers < 3) {
        if (th_decode_headerin(&ti, &tc, &ts, &packet) > 0) ++headers;
        if (headers == 3) dec = th_decode_alloc(&ti, ts);
        continue;
      }
      ogg_int64_t granule;
      // Packets are skipped when the decoder has not been created or a packet fails to decode; no
      // picture is reported for them.
      if (!dec || th_decode_packetin(dec, &packet, &granule) != 0) continue;
      th_ycbcr_buffer planes;
      th_decode_ycbcr_out(dec, planes);
      picture(planes);
    }
  }
  const int pixelFormat = headers == 3 ? static_cast<int>(ti.pixel_fmt) : -1;
  th_decode_free(dec);
  th_setup_free(ts);
  th_comment_clear(&tc);
  th_info_clear(&ti);
  if (haveStream) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return pixelFormat;
}
