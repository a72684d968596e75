/*
 * Decodes AAC frames with libfaad into 16-bit samples, as a reference for other decoders. Each
 * call opens its own decoder, so state carries over between the frames of one call but not between
 * calls. An empty result stands for a frame that gave no samples.
 */
#include "support/FaadReference.h"

#include <neaacdec.h>

namespace testsupport {

namespace {

class Faad {
 public:
  Faad() : h_(NeAACDecOpen()) {
    NeAACDecConfigurationPtr c = NeAACDecGetCurrentConfiguration(h_);
    c->defObjectType = LC;
    c->outputFormat = FAAD_FMT_16BIT;
    c->downMatrix = 0;
    c->useOldADTSFormat = 0;
    NeAACDecSetConfiguration(h_, c);
  }
  ~Faad() { NeAACDecClose(h_); }
  Faad(const Faad&) = delete;
  Faad& operator=(const Faad&) = delete;

  Bytes Decode(const Bytes& frame) {
    if (frame.empty()) return {};
    auto* data = const_cast<unsigned char*>(frame.data());
    if (!started_) {
      unsigned long rate = 0;
      unsigned char channels = 0;
      // Only sets the decoder up; the same frame is decoded below. After a failure the next frame
      // tries again.
      if (NeAACDecInit(h_, data, static_cast<unsigned long>(frame.size()), &rate, &channels) < 0) return {};
      started_ = true;
    }
    NeAACDecFrameInfo info{};
    void* out = NeAACDecDecode(h_, &info, data, static_cast<unsigned long>(frame.size()));
    if (out == nullptr || info.error != 0 || info.samples == 0) return {};
    const auto* p = static_cast<const uint8_t*>(out);
    // The count covers all channels: 1024 stereo frames are 2048 samples, 4096 bytes. Copied
    // because the decoder owns the buffer.
    return Bytes(p, p + info.samples * 2);
  }

 private:
  NeAACDecHandle h_;
  bool started_ = false;
};

}  // namespace

std::vector<Bytes> FaadDecodeSequence(const std::vector<Bytes>& frames) {
  Faad faad;
  std::vector<Bytes> out;
  out.reserve(frames.size());
  for (const Bytes& f : frames) out.push_back(faad.Decode(f));
  return out;
}

Bytes FaadDecodeAfter(const Bytes& previous, const Bytes& frame) {
  Faad faad;
  // Run only for the state it leaves behind, which the next frame's overlap needs.
  faad.Decode(previous);
  return faad.Decode(frame);
}

}  // namespace testsupport
