#include "media/decode/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/VoiceCodec.h"

namespace media {

namespace {

// FAAD2 learns the stream's format only from an ADTS or ADIF header; without
// one NeAACDecInit still succeeds on made-up defaults and every later frame
// fails, so such a frame must not be taken as the initialisation.
bool StartsWithAacHeader(const uint8_t* data, int32_t length) {
  if (length >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) return true;  // ADTS sync, layer 0
  return length >= 4 && std::memcmp(data, "ADIF", 4) == 0;
}

}  // namespace

CAudioDecoder::CAudioDecoder() = default;

CAudioDecoder::~CAudioDecoder() { CloseAac(); }

int32_t CAudioDecoder::OpenAac() {
  handle_ = NeAACDecOpen();
  if (!handle_) return -1;
  config_ = NeAACDecGetCurrentConfiguration(handle_);
  if (!config_) return -1;
  // The record is the decoder's own: the values take effect without a
  // further call.
  config_->defObjectType = LC;
  config_->outputFormat = FAAD_FMT_16BIT;
  config_->downMatrix = 0;
  config_->useOldADTSFormat = 0;
  aacInitialised_ = 0;
  firstAfterInit_ = false;
  return 0;
}

int32_t CAudioDecoder::ReopenAac() {
  CloseAac();
  return OpenAac();
}

void CAudioDecoder::CloseAac() {
  if (handle_) NeAACDecClose(handle_);
  handle_ = nullptr;
  config_ = nullptr;
  pcm_ = nullptr;
}

int32_t CAudioDecoder::InitAac(const uint8_t* data, int32_t length) {
  if (!handle_ || !data || length <= 0 || !StartsWithAacHeader(data, length)) return -1;
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  const long r = NeAACDecInit(handle_, const_cast<unsigned char*>(data), static_cast<unsigned long>(length),
                              &sampleRate, &channels);
  if (r < 0) {
    ReopenAac();
    return -1;
  }
  return 0;
}

int32_t CAudioDecoder::DecodeAac(const uint8_t* data, int32_t length) {
  pcm_ = nullptr;
  samples_ = 0;
  pcmBytes_ = 0;
  if (!handle_ || !data || length <= 0) return -1;
  if (aacInitialised_ == 0) {
    if (InitAac(data, length) != 0) return -1;
    aacInitialised_ = -1;
    firstAfterInit_ = true;
  }
  frameInfo_ = NeAACDecFrameInfo{};
  void* out = NeAACDecDecode(handle_, &frameInfo_, const_cast<unsigned char*>(data), static_cast<unsigned long>(length));
  const bool first = firstAfterInit_;
  firstAfterInit_ = false;
  if (frameInfo_.error != 0) {
    // An initialisation that FAAD2 accepted but whose own frame does not
    // decode is not trusted: the next frame initialises a fresh decoder.
    if (first) ReopenAac();
    return -1;
  }
  if (!out || frameInfo_.samples > static_cast<unsigned long>(std::numeric_limits<int32_t>::max() / 2)) return 0;
  pcm_ = static_cast<int16_t*>(out);
  samples_ = static_cast<int32_t>(frameInfo_.samples);
  pcmBytes_ = samples_ * 2;
  return 0;
}

int32_t CAudioDecoder::CopyPcm(int16_t* pcm, int32_t samples, uint8_t* out, size_t capacity) {
  if (!pcm || !out || samples <= 0) return samples == 0 ? 0 : -1;
  const size_t bytes = static_cast<size_t>(samples) * 2;
  if (bytes > capacity) return -1;
  if (frameInfo_.channels == 6) {
    // Only whole groups: FAAD2 gives six-channel output in whole groups, and a
    // partial one would reach past its buffer.
    for (int32_t g = 0; g + 6 <= samples; g += 6) {
      int16_t* s = pcm + g;
      const int16_t c = s[0], l = s[1], r = s[2], ls = s[3], rs = s[4], lfe = s[5];
      s[0] = l;
      s[1] = r;
      s[2] = c;
      s[3] = lfe;
      s[4] = ls;
      s[5] = rs;
    }
  }
  std::memcpy(out, pcm, bytes);
  return 0;
}

int32_t CAudioDecoder::ResetVoice() { return platform::SharedVoiceState().Reset(platform::kVoiceCodecImaDvi4); }

int32_t CAudioDecoder::DecodeVoice(const uint8_t* frame, int32_t length, uint8_t* out, size_t capacity) {
  pcmBytes_ = 0;
  if (voiceReset_ == 0) {
    if (ResetVoice() != 0) return -1;
    voiceReset_ = 1;
  }
  if (!frame || length < 0 || !out) return -1;
  // Decoded into a buffer of our own, so that only whole frames that fit
  // reach `out`.
  int16_t work[platform::VoiceFrameSamples(platform::kVoiceMaxWords)];
  int samples = 0;
  const size_t room = std::min(capacity / 2, std::size(work));
  const int32_t r = platform::SharedVoiceState().DecodeFrame(frame, static_cast<size_t>(length), work, room, &samples);
  if (r != 0) return r;
  pcmBytes_ = samples * 2;
  std::memcpy(out, work, static_cast<size_t>(pcmBytes_));
  return 0;
}

}  // namespace media
