// libtheora's own decode of a whole Ogg Theora file held in memory (libogg
// paging, th_decode_packetin, th_decode_ycbcr_out), with no player around it:
// the reference that the video tests compare the player's pictures with and
// that the benchmark times the player against.
#pragma once

#include <theora/theoradec.h>

#include <cstdint>
#include <functional>
#include <vector>

// Calls picture once per decoded frame with libtheora's planes (valid only
// during the call); returns the stream's pixel format (TH_PF_420, ...), or -1
// when the file has no Theora headers.
int TheoraReference_Decode(const std::vector<uint8_t>& bytes,
                           const std::function<void(const th_ycbcr_buffer& planes)>& picture);
