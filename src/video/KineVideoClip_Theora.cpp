/*
 * Decodes an Ogg file holding one Theora video stream and up to six Vorbis streams into the clip's
 * frame queue and audio packet list. Load reads the headers, builds the decoder and frame queue,
 * measures the length from the file's tail, then rewinds. After that, a worker's DecodeFrame pulls
 * Theora packets, reading pages through ReadMoreData, and decodes sound under the audio mutex. The
 * main thread's DeliverAudio hands the packets to the sink. PerformSeek bisects the file with
 * SeekPage, decodes forward to the target and trims the sound to match. All steps share one sync
 * state and file position.
 */
#include "video/KineVideoClip_Theora.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "video/KineBase.h"
#include "video/KineVideoManager.h"

namespace {

// Bytes handed to the Ogg sync layer per read; the duration search also widens its tail window in
// steps of this size.
constexpr int kChunk = 4096;
// The most Vorbis streams ReadHeaders records; beginning-of-stream pages past this many are
// discarded.
constexpr int kMaxVorbisStreams = 6;

}  // namespace

// Audio packets ---------------------------------------------------------------

void KineAudioPacketQueue::AddRawPacket(float* interleaved, int count) {
  // The packet takes ownership of `interleaved`, which DestroyPacket frees with delete[].
  Packet* p = new Packet{interleaved, count, nullptr};
  // Walks a pointer to the last `next` link so the new packet joins the tail and playback order is
  // kept; this costs one step per queued packet.
  Packet** at = &first;
  while (*at) at = &(*at)->next;
  *at = p;
}

void KineAudioPacketQueue::AddPacket(float** channelSamples, int frames, float gain) {
  // Without a channel count (set by Load only when there is Vorbis audio) nothing is queued.
  if (frames <= 0 || channels == 0) return;
  // Interleaves frame by frame: with 2 channels and 3 frames, count is 6 and sample f of channel c
  // goes to index f*2+c.
  const int count = frames * static_cast<int>(channels);
  float* out = new float[static_cast<size_t>(count)];
  for (int f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      const float s = channelSamples[c][f];
      // Gain is applied only below 1.0; a gain of 1.0 or more leaves samples as they are.
      out[f * channels + c] = gain < 1.0f ? s * gain : s;
    }
  }
  AddRawPacket(out, count);
}

// Copies the caller's samples, so the caller keeps ownership of `interleaved`.
void KineAudioPacketQueue::AddPacket(const float* interleaved, int count, float gain) {
  if (count <= 0) return;
  float* out = new float[static_cast<size_t>(count)];
  for (int i = 0; i < count; ++i) out[i] = gain < 1.0f ? interleaved[i] * gain : interleaved[i];
  AddRawPacket(out, count);
}

// Counts floats across every channel, so 88200 queued floats of 2-channel 44100 Hz sound give
// 88200 / (2*44100) = 1 second.
float KineAudioPacketQueue::GetQueuedSeconds() const {
  if (channels == 0 || frequency == 0) return 0.0f;
  double total = 0;
  for (Packet* p = first; p; p = p->next) total += p->count;
  return static_cast<float>(total / (static_cast<double>(channels) * frequency));
}

// Detaches the head packet; the caller owns it and must pass it to DestroyPacket.
KineAudioPacketQueue::Packet* KineAudioPacketQueue::PopPacket() {
  Packet* p = first;
  if (p) first = p->next;
  return p;
}

void KineAudioPacketQueue::DestroyPacket(Packet* packet) {
  if (!packet) return;
  delete[] packet->samples;
  delete packet;
}

void KineAudioPacketQueue::Flush() {
  while (Packet* p = PopPacket()) DestroyPacket(p);
}

// Passes every packet to the sink in order, then frees it; with a null sink the packets are just
// dropped.
void KineAudioPacketQueue::FlushTo(KineAudioInterface* sink) {
  while (Packet* p = PopPacket()) {
    if (sink) sink->QueueSamples(p->samples, p->count);
    DestroyPacket(p);
  }
}

// Clip ------------------------------------------------------------------------

KineVideoClip_Theora::KineVideoClip_Theora(KineDataSource* source, int mode, int precached,
                                           bool powerOfTwo, uint32_t track)
    : KineVideoClip(source, mode, precached, powerOfTwo), audioTrack(track) {
  // The stream and DSP states are zeroed rather than initialised, because which serial numbers
  // they take is only known once ReadHeaders has seen the file.
  ogg_sync_init(&syncState);
  std::memset(&page, 0, sizeof page);
  std::memset(&vorbisStream, 0, sizeof vorbisStream);
  std::memset(&theoraStream, 0, sizeof theoraStream);
  th_info_init(&theoraInfo);
  th_comment_init(&theoraComment);
  vorbis_info_init(&vorbisInfo);
  vorbis_comment_init(&vorbisComment);
  std::memset(&vorbisDsp, 0, sizeof vorbisDsp);
  std::memset(&vorbisBlock, 0, sizeof vorbisBlock);
}

KineVideoClip_Theora::~KineVideoClip_Theora() {
  // The sink's thread must stop before the decoder state goes.
  {
    // Taking the clip mutex waits out any decode step still running on a worker before the sink is
    // removed.
    KineLock lock(clipMutex);
    SetAudioInterface(nullptr);
  }
  th_decode_free(decoder);
  th_setup_free(theoraSetup);
  if (vorbisDspReady) {
    vorbis_block_clear(&vorbisBlock);
    vorbis_dsp_clear(&vorbisDsp);
  }
  ogg_stream_clear(&vorbisStream);
  ogg_stream_clear(&theoraStream);
  th_comment_clear(&theoraComment);
  th_info_clear(&theoraInfo);
  vorbis_comment_clear(&vorbisComment);
  vorbis_info_clear(&vorbisInfo);
  ogg_sync_clear(&syncState);
  // Drops any packets the sink never received.
  Flush();
}

// Returns the number of bytes added to the sync buffer, or 0 at the end of the data or when no
// buffer could be had; callers treat 0 as the end.
int KineVideoClip_Theora::ReadChunk() {
  char* buffer = ogg_sync_buffer(&syncState, kChunk);
  if (!buffer) return 0;
  int n = dataSource->Read(buffer, kChunk);
  if (n <= 0) return 0;
  ogg_sync_wrote(&syncState, n);
  return n;
}

void KineVideoClip_Theora::ReadHeaders() {
  KineVideoManager* manager = KineVideoManager::GetInstance();
  // Audio streams are only recorded when the manager has an audio factory to make a sink for them.
  const bool wantAudio = manager && manager->GetAudioFactory();

  struct VorbisSlot {
    vorbis_info info;
    vorbis_comment comment;
    ogg_stream_state stream;
    int headers;
  };
  // Holds each Vorbis stream's state until the language choice is made; only the chosen slot's
  // state survives.
  VorbisSlot slots[kMaxVorbisStreams];
  for (VorbisSlot& s : slots) {
    vorbis_info_init(&s.info);
    vorbis_comment_init(&s.comment);
    std::memset(&s.stream, 0, sizeof s.stream);
    s.headers = 0;
  }
  int slotCount = 0;
  // Clears every slot except `keep`; the kept slot's contents have been copied into the members,
  // which now own them, so clearing it too would free them twice.
  auto freeSlots = [&](int keep) {
    for (int k = 0; k < kMaxVorbisStreams; ++k) {
      if (k == keep) continue;
      vorbis_info_clear(&slots[k].info);
      vorbis_comment_clear(&slots[k].comment);
      ogg_stream_clear(&slots[k].stream);
    }
  };

  try {
    // Beginning-of-stream pages: find the Theora stream and the Vorbis ones.
    ogg_packet packet;
    th_setup_info* setup = nullptr;
    bool bosDone = false;
    while (!bosDone) {
      if (ReadChunk() == 0) break;
      while (ogg_sync_pageout(&syncState, &page) > 0) {
        // The first page that does not begin a stream ends the header section; it still goes to
        // the recorded streams so its packets are not lost.
        if (!ogg_page_bos(&page)) {
          if (theoraHeaders) ogg_stream_pagein(&theoraStream, &page);
          // Each recorded stream takes only its own pages.
          for (int k = 0; k < slotCount; ++k) ogg_stream_pagein(&slots[k].stream, &page);
          bosDone = true;
          break;
        }
        // A trial stream for each new serial number: it is kept as the Theora stream if its first
        // packet is a Theora header, as a Vorbis slot if Vorbis accepts it, and cleared otherwise.
        ogg_stream_state test;
        ogg_stream_init(&test, ogg_page_serialno(&page));
        ogg_stream_pagein(&test, &page);
        const int got = ogg_stream_packetout(&test, &packet);
        if (!theoraHeaders && got == 1 &&
            th_decode_headerin(&theoraInfo, &theoraComment, &setup, &packet) >= 1) {
          // The trial state is moved by byte copy, so `test` must not be cleared afterwards.
          std::memcpy(&theoraStream, &test, sizeof test);
          // theoraHeaders (and each slot's `headers`) counts header packets read; three complete a
          // stream.
          theoraHeaders = 1;
        } else if (wantAudio && slotCount < kMaxVorbisStreams && got == 1 &&
                   vorbis_synthesis_headerin(&slots[slotCount].info, &slots[slotCount].comment,
                                             &packet) >= 0) {
          std::memcpy(&slots[slotCount].stream, &test, sizeof test);
          slots[slotCount].headers = 1;
          ++slotCount;
          vorbisHeaders = 1;
        } else {
          ogg_stream_clear(&test);
        }
      }
    }
    theoraSetup = setup;
    if (!theoraHeaders) throw KINE_EXCEPTION("invalid theora stream");

    // The remaining header packets of every stream.
    for (;;) {
      while (theoraHeaders < 3) {
        const int r = ogg_stream_packetout(&theoraStream, &packet);
        if (r == 0) break;
        if (r < 0) throw KINE_EXCEPTION("Error parsing Theora stream headers.");
        // Decodes the remaining Theora headers; a return of 0 means a data packet came before the
        // three headers were complete.
        const int h = th_decode_headerin(&theoraInfo, &theoraComment, &theoraSetup, &packet);
        if (h < 0) throw KINE_EXCEPTION("Error parsing Theora stream headers.");
        if (h == 0) throw KINE_EXCEPTION("invalid theora stream");
        ++theoraHeaders;
      }
      bool vorbisDone = true;
      for (int k = 0; k < slotCount; ++k) {
        VorbisSlot& s = slots[k];
        while (s.headers < 3) {
          const int r = ogg_stream_packetout(&s.stream, &packet);
          if (r == 0) break;
          if (r < 0) throw KINE_EXCEPTION("Error parsing vorbis stream headers");
          if (vorbis_synthesis_headerin(&s.info, &s.comment, &packet) != 0) {
            throw KINE_EXCEPTION("invalid stream");
          }
          ++s.headers;
        }
        if (s.headers < 3) vorbisDone = false;
      }
      // Pages are read only while some stream still lacks headers; running out of data here is
      // fatal.
      if (theoraHeaders >= 3 && vorbisDone) break;
      if (ReadChunk() == 0) throw KINE_EXCEPTION("End of file found prematurely");
      while (ogg_sync_pageout(&syncState, &page) > 0) {
        ogg_stream_pagein(&theoraStream, &page);
        for (int k = 0; k < slotCount; ++k) ogg_stream_pagein(&slots[k].stream, &page);
      }
    }

    // The audio track: the first stream with a comment naming the requested
    // language (the first code of the list that occurs in it decides).
    vorbisStreamCount = slotCount;
    chosenStream = 0;
    if (slotCount > 0) {
      // Codes are matched in order: with codes {"en","de"} and audioTrack 1, a comment containing
      // "de" but not "en" selects its stream, while one containing both matches as index 0 and
      // does not.
      const std::vector<std::string>& codes = manager->GetLanguageCodes();
      bool found = false;
      for (int k = 0; k < slotCount && !found; ++k) {
        for (int c = 0; c < slots[k].comment.comments && !found; ++c) {
          const std::string text(slots[k].comment.user_comments[c],
                                 static_cast<size_t>(slots[k].comment.comment_lengths[c]));
          int index = -1;
          for (size_t i = 0; i < codes.size(); ++i) {
            if (text.find(codes[i]) != std::string::npos) {
              index = static_cast<int>(i);
              break;
            }
          }
          if (index >= 0 && static_cast<uint32_t>(index) == audioTrack) {
            chosenStream = static_cast<uint32_t>(k);
            found = true;
          }
        }
      }
      // The member info and comment were initialised in the constructor, so they are cleared
      // before the chosen slot's state is copied over them.
      vorbis_info_clear(&vorbisInfo);
      vorbis_comment_clear(&vorbisComment);
      std::memcpy(&vorbisInfo, &slots[chosenStream].info, sizeof vorbisInfo);
      std::memcpy(&vorbisComment, &slots[chosenStream].comment, sizeof vorbisComment);
      std::memcpy(&vorbisStream, &slots[chosenStream].stream, sizeof vorbisStream);
      freeSlots(static_cast<int>(chosenStream));
    } else {
      freeSlots(-1);
    }
  } catch (...) {
    // On any failure every slot is released, including one being moved, before the exception
    // continues.
    freeSlots(-1);
    throw;
  }
}

// Frees the old decoder and makes a fresh one; returns false when no decoder could be made,
// leaving `decoder` null.
bool KineVideoClip_Theora::ResetDecoder() {
  th_decode_free(decoder);
  decoder = th_decode_alloc(&theoraInfo, theoraSetup);
  return decoder != nullptr;
}

void KineVideoClip_Theora::Load(KineDataSource* source) {
  // A different source replaces the current one and the old one is destroyed; null or the same
  // source keeps the current one.
  if (source && source != dataSource.get()) dataSource.reset(source);
  ReadHeaders();
  if (!Kine_FrameFits(theoraInfo.frame_width, theoraInfo.frame_height) || !ResetDecoder()) {
    throw KINE_EXCEPTION("invalid theora stream");
  }

  // The chroma planes: halved both ways (4:2:0), across only (4:2:2) or full
  // size (4:4:4).
  switch (theoraInfo.pixel_fmt) {
    case TH_PF_420:
      chromaShiftX = chromaShiftY = 1;
      break;
    case TH_PF_422:
      chromaShiftX = 1;
      chromaShiftY = 0;
      break;
    case TH_PF_444:
      chromaShiftX = chromaShiftY = 0;
      break;
    default:
      throw KINE_EXCEPTION("invalid theora stream");
  }
  width = static_cast<int>(theoraInfo.frame_width);
  height = static_cast<int>(theoraInfo.frame_height);
  pictureWidth = static_cast<int>(theoraInfo.pic_width);
  pictureHeight = static_cast<int>(theoraInfo.pic_height);
  pictureX = static_cast<int>(theoraInfo.pic_x);
  pictureY = static_cast<int>(theoraInfo.pic_y);
  const int w = alpha ? width / 2 : width;
  // `stride` arrives as 1 when a power-of-two stride was requested; a 1920-pixel-wide output then
  // rounds up to 2048.
  if (stride == 1) {
    int p = 1;
    while (p < w) p *= 2;
    stride = p;
  } else {
    stride = w;
  }
  // A zero numerator or denominator would make fps zero or infinite, and every time conversion
  // divides by it.
  if (theoraInfo.fps_numerator == 0 || theoraInfo.fps_denominator == 0) {
    throw KINE_EXCEPTION("invalid theora stream");
  }
  fps =
      static_cast<float>(theoraInfo.fps_numerator) / static_cast<float>(theoraInfo.fps_denominator);

  // The queue is created after width, height and stride are known, since frame sizes depend on
  // them.
  frameQueue = std::make_unique<KineFrameQueue>(this);
  frameQueue->SetSize(precachedFrames);

  // Length: the last Theora granule position within the end of the file.
  const int32_t size = dataSource->GetSize();
  // Reads an ever larger tail of the file, 4 KB more each pass up to 200 KB, until a Theora page
  // carrying a granule position is found or the whole file has been read.
  for (int32_t window = kChunk; window <= 204800; window += kChunk) {
    const int32_t span = window < size ? window : size;
    ogg_sync_reset(&syncState);
    dataSource->Seek(size - span);
    char* buffer = ogg_sync_buffer(&syncState, span);
    const int32_t got = buffer && span > 0 ? dataSource->Read(buffer, span) : 0;
    if (got > 0) ogg_sync_wrote(&syncState, got);
    // The window starts anywhere in a page: skip to the first page boundary,
    // then walk the pages (a negative answer is bytes skipped, 0 the end).
    for (;;) {
      const long n = ogg_sync_pageseek(&syncState, &page);
      if (n == 0) break;
      // A negative result is bytes skipped to reach a page boundary; the search goes on.
      if (n < 0) continue;
      if (ogg_page_serialno(&page) != theoraStream.serialno) continue;
      const ogg_int64_t granule = ogg_page_granulepos(&page);
      if (granule < 0) {
        // A Theora page after the last known granule but without one of its own adds one to the
        // frame count.
        if (frameCount >= 0) ++frameCount;
      } else {
        // A granule names a frame index from 0, so the count is that index plus one: index 299
        // gives 300 frames.
        frameCount = static_cast<int>(th_granule_frame(decoder, granule) + 1);
      }
    }
    if (frameCount >= 1 || span >= size) break;
  }
  if (frameCount < 0) {
    KineLog("unable to determine file duration!");
  } else {
    duration = static_cast<float>(frameCount) / fps;
  }
  ogg_sync_reset(&syncState);
  // The file is rewound so decoding starts at the beginning.
  dataSource->Seek(0);
  // Header packets read again from the start are skipped by the decoders.
  ogg_stream_reset(&theoraStream);
  if (vorbisHeaders) ogg_stream_reset(&vorbisStream);

  if (vorbisHeaders) {
    if (vorbis_synthesis_init(&vorbisDsp, &vorbisInfo) != 0) {
      // The DSP state is zeroed again on failure so that nothing later reads a half-made state.
      std::memset(&vorbisDsp, 0, sizeof vorbisDsp);
      throw KINE_EXCEPTION("invalid stream");
    }
    vorbis_block_init(&vorbisDsp, &vorbisBlock);
    vorbisDspReady = true;
    frequency = static_cast<uint32_t>(vorbisInfo.rate);
    channels = static_cast<uint32_t>(vorbisInfo.channels);
    KineVideoManager* manager = KineVideoManager::GetInstance();
    KineAudioInterfaceFactory* factory = manager ? manager->GetAudioFactory() : nullptr;
    if (factory) {
      SetAudioInterface(
          factory->CreateInstance(this, static_cast<int>(channels), static_cast<int>(frequency)));
    }
  }
  // Used by DecodeFrame to show each frame one frame's time before its granule time.
  frameDuration = 1.0f / fps;
}

bool KineVideoClip_Theora::ReadMoreData() {
  float audioTime = 0.0f;
  bool endOfStream = false;
  // After a restart the clock is not used, so audio is read as if from time 0.
  const float t = restarted ? 0.0f : clock.load()->GetTime();
  const bool withAudio = audioSink && vorbisHeaders;
  for (;;) {
    if (ReadChunk() == 0) return false;
    while (ogg_sync_pageout(&syncState, &page) > 0) {
      const int serial = ogg_page_serialno(&page);
      if (serial == theoraStream.serialno) {
        ogg_stream_pagein(&theoraStream, &page);
      } else if (withAudio && serial == vorbisStream.serialno) {
        const ogg_int64_t granule = ogg_page_granulepos(&page);
        // -1 marks an audio page with no finished packet, which keeps the loop reading.
        audioTime = granule < 0
                        ? -1.0f
                        : static_cast<float>(static_cast<double>(granule) / vorbisInfo.rate);
        endOfStream = ogg_page_eos(&page) != 0;
        ogg_stream_pagein(&vorbisStream, &page);
      }
    }
    // Video alone needs one chunk per call; with audio, reading goes on until the audio pages run
    // at least one second past the clock, or the audio stream ends.
    if (!withAudio || endOfStream) return true;
    if (!(audioTime < t + 1.0f)) return true;
  }
}

bool KineVideoClip_Theora::DecodeFrame() {
  lastStepMetEnd = false;
  // Returns false when there is nothing to do, with no frame taken; true means a step was made,
  // even if it decoded no frame.
  if (endOfData || !frameQueue || !decoder) return false;
  KineVideoFrame* frame = frameQueue->TakeFreeFrame();
  if (!frame) return false;
  bool restart = false;
  ogg_packet packet;
  for (;;) {
    if (ogg_stream_packetout(&theoraStream, &packet) > 0) {
      ogg_int64_t granule = -1;
      // Packets the decoder rejects are skipped and the next one is tried.
      if (th_decode_packetin(decoder, &packet, &granule) != 0) continue;
      const float frameTime = static_cast<float>(th_granule_time(decoder, granule));
      const long number = static_cast<long>(th_granule_frame(decoder, granule));
      // A frame already behind the clock is dropped, unless just after a restart; frames whose
      // number is a multiple of 16 are always converted.
      if (clock.load()->GetTime() > frameTime && !restarted && number % 16 != 0) {
        // Late: skip the conversion; every 16th frame is always kept.
        ++droppedFrames;
        ++displayedFrames;
        continue;
      }
      // The frame is shown one frame's time before its granule time.
      frame->timeToDisplay = frameTime - frameDuration;
      frame->iteration = iteration;
      frame->number = static_cast<int>(number);
      lastDecodedFrame = static_cast<uint32_t>(number < 0 ? 0 : number);
      th_ycbcr_buffer planes;
      if (th_decode_ycbcr_out(decoder, planes) != 0) {
        // The frame is returned to the queue so it is not left marked in use with no picture.
        frameQueue->Release(frame);
        break;
      }
      KineConversionJob job{
          nullptr, planes[0].data,   planes[1].data,   planes[2].data,  nullptr, 0, 0,
          0,       planes[0].stride, planes[1].stride, planes[2].stride};
      job.chromaShiftX = chromaShiftX;
      job.chromaShiftY = chromaShiftY;
      frame->Decode(job);
      break;
    }
    // Out of packets: read more pages; when there is no more data the frame is released and, with
    // autoRestart, the clip starts over after the audio step.
    if (!ReadMoreData()) {
      frameQueue->Release(frame);
      restart = autoRestart;
      lastStepMetEnd = true;
      break;
    }
  }
  if (audioSink) {
    KineLock lock(*audioMutex);
    DecodeAudio();
    Tail none = Tail::kNone;
    // The sound's end is marked due only once, and only when the clip will not restart;
    // DeliverAudio later moves it to played.
    if (lastStepMetEnd.load() && !restart) tail.compare_exchange_strong(none, Tail::kDue);
  }
  if (restart) Restart();
  return true;
}

float KineVideoClip_Theora::DecodeAudio() {
  // Returns the start time of the first timed packet decoded in this call plus the length of the
  // sound decoded after it, or -1 when no packet carried a time.
  if (restarted || !vorbisDspReady) return -1.0f;
  // Audio is decoded no further ahead of the last decoded frame than the precached frames last
  // plus one second: 8 frames at 25 fps allow 1.32 seconds.
  const float limit = static_cast<float>(precachedFrames) / fps + 1.0f;
  const float videoTime = static_cast<float>(lastDecodedFrame) / fps;
  float result = -1.0f;
  bool counting = false;
  ogg_packet packet;
  for (;;) {
    float** pcm = nullptr;
    const int n = vorbis_synthesis_pcmout(&vorbisDsp, &pcm);
    if (n > 0) {
      // Synthesised sound is queued in full, with the current gain, before the DSP is told those
      // frames were read.
      AddPacket(pcm, n, audioGain.load());
      audioFramesDecoded += static_cast<uint32_t>(n);
      if (counting) result += static_cast<float>(n) / static_cast<float>(vorbisInfo.rate);
      vorbis_synthesis_read(&vorbisDsp, n);
    } else if (ogg_stream_packetout(&vorbisStream, &packet) > 0) {
      if (vorbis_synthesis(&vorbisBlock, &packet) != 0) continue;
      if (result < 0.0f && packet.granulepos >= 0) {
        result = static_cast<float>(vorbis_granule_time(&vorbisDsp, packet.granulepos));
      } else if (result >= 0.0f) {
        counting = true;
      }
      vorbis_synthesis_blockin(&vorbisDsp, &vorbisBlock);
    } else {
      // Out of packets: stop once the audio is far enough ahead of the video, otherwise read more
      // pages; at the end of the data whatever was found is returned.
      if (static_cast<float>(audioFramesDecoded) / static_cast<float>(frequency) - videoTime >=
              limit ||
          !ReadMoreData()) {
        return result;
      }
    }
  }
}

void KineVideoClip_Theora::DeliverAudio() {
  if (!audioSink || clock.load()->IsPaused()) return;
  // The main thread never waits for a decode step: while the worker holds
  // the sound (decoding it), its packets wait for a later update, the sink
  // playing on from what it holds.
  if (!audioMutex->TryLock()) return;
  FlushTo(audioSink.get());
  // The tail is played out once, not at every update after the end.
  Tail due = Tail::kDue;
  // Only the first update after the end makes the due-to-played change, so SoundEnded fires once.
  if (tail.compare_exchange_strong(due, Tail::kPlayed)) audioSink->SoundEnded();
  audioMutex->Unlock();
}

// Called from a decode step on a worker; the clock is paused while the decoder and streams are
// reset so it does not run ahead.
void KineVideoClip_Theora::Restart() {
  tail = Tail::kNone;
  KineTimer* timer = clock.load();
  const bool wasPlaying = !timer->IsPaused();
  if (wasPlaying) timer->Pause();
  ResetDecoder();  // without one, decode steps find nothing to do
  ogg_stream_reset(&theoraStream);
  if (audioSink && vorbisDspReady) {
    audioFramesDecoded = 0;
    ogg_packet packet;
    // Audio packets still buffered are fed through the synthesiser before the stream is reset.
    while (ogg_stream_packetout(&vorbisStream, &packet) > 0) {
      if (vorbis_synthesis(&vorbisBlock, &packet) == 0) {
        vorbis_synthesis_blockin(&vorbisDsp, &vorbisBlock);
      }
    }
    ogg_stream_reset(&vorbisStream);
  }
  ogg_sync_reset(&syncState);
  dataSource->Seek(0);
  endOfData = false;
  // DecodeFrame keeps every frame and ReadMoreData and DecodeAudio ignore the clock until this is
  // cleared, which PerformSeek does.
  restarted = true;
  if (wasPlaying) timer->Play();
}

// Bisects the file for a Theora page whose granule frame is just before `target`. With
// returnKeyframe it returns the keyframe number of the last granule found and leaves the file
// where the search stopped; otherwise it returns -1 with the sync reset and the file at the last
// middle.
int KineVideoClip_Theora::SeekPage(int target, bool returnKeyframe) {
  int32_t high = dataSource->GetSize();
  int32_t low = 0;
  int32_t middle = 0;
  ogg_int64_t lastGranule = 0;
  if (target == 0) {
    dataSource->Seek(0);
  } else {
    // At most 100 halvings; each reads forward from the middle until a Theora page with a granule
    // appears.
    for (int step = 0; step < 100; ++step) {
      ++bisectionSteps;
      middle = low + (high - low) / 2;
      ogg_sync_reset(&syncState);
      dataSource->Seek(middle);
      bool found = false;
      ogg_int64_t granule = -1;
      for (;;) {
        if (ogg_sync_pageout(&syncState, &page) > 0) {
          if (ogg_page_serialno(&page) == theoraStream.serialno &&
              ogg_page_granulepos(&page) >= 0) {
            granule = ogg_page_granulepos(&page);
            found = true;
            break;
          }
          continue;
        }
        if (ReadChunk() == 0) break;
      }
      if (!found) {
        // Nothing after the middle: look before it.
        high = middle;
      } else {
        lastGranule = granule;
        const long f = static_cast<long>(th_granule_frame(decoder, granule));
        // A page within 10 frames before the target is close enough; decoding forward covers the
        // rest.
        if (f < target && target - f < 10) break;
        if (f < target - 1) {
          low = middle;
        } else {
          high = middle;
        }
      }
      if (high - low < 2) break;  // nothing left to halve
    }
  }
  if (returnKeyframe) {
    // The upper bits of a Theora granule hold the keyframe's frame number, so shifting them down
    // gives it.
    return static_cast<int>(lastGranule >> theoraInfo.keyframe_granule_shift);
  }
  ogg_sync_reset(&syncState);
  if (target != 0) dataSource->Seek(middle);
  return -1;
}

void KineVideoClip_Theora::PerformSeek() {
  const int s = seekFrame.load();
  // Only runs with a pending seek and a decoder.
  if (s < 0 || !decoder) return;
  KineTimer* timer = clock.load();
  // The clock is moved to the target first, so a seek that fails below still leaves it there.
  timer->Seek(static_cast<float>(s) / fps);
  const bool wasPlaying = !timer->IsPaused();
  if (wasPlaying) timer->Pause();
  endOfData = false;
  restarted = false;
  frameQueue->Clear();
  ogg_stream_reset(&theoraStream);
  if (!ResetDecoder()) {
    // No decoder: the seek stays pending and the clock plays on as it did.
    if (wasPlaying) timer->Play();
    return;
  }
  const bool withAudio = audioSink && vorbisDspReady;
  if (withAudio) {
    // Held until the seek ends, so DeliverAudio skips its flush while the sound is being rebuilt.
    audioMutex->Lock();
    ogg_stream_reset(&vorbisStream);
    vorbis_synthesis_restart(&vorbisDsp);
    Flush();
    tail = Tail::kNone;
  }

  // Finds the keyframe before the target, then places the file one frame before that keyframe so
  // decoding starts from it.
  const int k = SeekPage(s, true);
  SeekPage(k - 1 > 0 ? k - 1 : 0, false);
  bool granuleSet = false;
  if (k <= 1) {
    // The start of the stream: a decoder just made counts from there, with
    // the frame offset of the stream's version.
    granuleSet = true;
  }
  ogg_packet packet;
  while (s != 0) {
    if (ogg_stream_packetout(&theoraStream, &packet) > 0) {
      if (!granuleSet) {
        // Until a packet with a granule position appears, the decoder cannot know frame numbers,
        // so packets before it are skipped.
        if (packet.granulepos < 0) continue;
        ogg_int64_t g = packet.granulepos;
        th_decode_ctl(decoder, TH_DECCTL_SET_GRANPOS, &g, sizeof g);
        granuleSet = true;
      }
      ogg_int64_t granule = -1;
      if (th_decode_packetin(decoder, &packet, &granule) < 0) continue;
      // Decoding stops at the frame just before the target, so the next decode step produces the
      // target frame.
      if (th_granule_frame(decoder, granule) >= s - 1) break;
      continue;
    }
    if (!ReadMoreData()) {
      KineLog(name + " [seek]: fineseeking failed, _readData failed!");
      if (withAudio) audioMutex->Unlock();
      // The seek stays pending; the clock plays again as it did.
      if (wasPlaying) timer->Play();
      return;
    }
  }

  if (withAudio) {
    // Audio up to and past the new position, then trimmed or padded so that
    // its first sample is at the seek time.
    float a = DecodeAudio();
    while (a < 0.0f && ReadMoreData()) a = DecodeAudio();
    if (a >= 0.0f) {
      // The time of the first queued sample: the end of the decoded sound minus what is queued.
      float start = a - GetQueuedSeconds();
      const float seekTime = static_cast<float>(s) / fps;
      // Floats per second across all channels, e.g. 2 channels at 44100 Hz give 88200.
      const float r = static_cast<float>(channels) * static_cast<float>(frequency);
      const int ch = static_cast<int>(channels);
      if (start < seekTime) {
        // Whole packets that end before the seek time are dropped.
        while (first && start + static_cast<float>(first->count) / r < seekTime) {
          start += static_cast<float>(first->count) / r;
          DestroyPacket(PopPacket());
        }
        if (first) {
          // Whole frames only, so the channels keep their places.
          int drop = static_cast<int>((seekTime - start) * r);
          drop -= drop % ch;
          if (drop >= first->count) {
            DestroyPacket(PopPacket());
          } else if (drop > 0) {
            std::memmove(first->samples, first->samples + drop,
                         static_cast<size_t>(first->count - drop) * sizeof(float));
            first->count -= drop;
          }
        }
      } else if (first) {
        // Sound starting after the seek time gets leading silence: 0.02 s late at an r of 88200
        // adds 1764 zeroed floats.
        int pad = static_cast<int>((start - seekTime) * r);
        pad -= pad % ch;
        if (pad > 0) {
          float* grown = new float[static_cast<size_t>(first->count + pad)];
          std::memset(grown, 0, static_cast<size_t>(pad) * sizeof(float));
          std::memcpy(grown + pad, first->samples,
                      static_cast<size_t>(first->count) * sizeof(float));
          delete[] first->samples;
          first->samples = grown;
          first->count += pad;
        }
      }
      // Restarts the audio count at the decoded position so DecodeAudio's look-ahead limit is
      // measured from there.
      audioFramesDecoded = static_cast<uint32_t>(static_cast<float>(frequency) * a);
    }
    lastDecodedFrame = static_cast<uint32_t>(s);
    audioMutex->Unlock();
  }
  if (wasPlaying) timer->Play();
  // The seek is complete only here; every early return leaves it pending.
  seekFrame = -1;
}
