// FAAD2 itself, configured as the player's decoder is (AAC-LC, 16-bit, no
// down-mix), as the reference for the sound the player plays.
#pragma once

#include <vector>

#include "support/Streams.h"

namespace testsupport {

// Decodes the frames in order with one decoder: the PCM bytes of each frame
// (the first, which starts the decoder, gives none).
std::vector<Bytes> FaadDecodeSequence(const std::vector<Bytes>& frames);

// The PCM of `frame` decoded right after `previous` by a fresh decoder: what
// a decoder gives for a frame after a jump, since an AAC-LC frame's output
// depends on the frame before it alone.
Bytes FaadDecodeAfter(const Bytes& previous, const Bytes& frame);

}  // namespace testsupport
