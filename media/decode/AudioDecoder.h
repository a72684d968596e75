// CAudioDecoder: the audio decoder of one channel. AAC goes through FAAD2
// (AAC LC, 16-bit output, no down-mixing), the recorder's voice frames through
// the process-wide voice decoder state of platform/VoiceCodec.h.
//
// One decoder thread owns each object and calls it under its own lock; the
// object itself holds no lock (the shared voice state has its own).
//
// Results: 0 for success; -1, or the voice codec's code, for failure.
#pragma once

#include <neaacdec.h>

#include <cstddef>
#include <cstdint>

namespace media {

class CAudioDecoder {
 public:
  CAudioDecoder();
  // Closes a FAAD2 decoder that is still open.
  virtual ~CAudioDecoder();
  CAudioDecoder(const CAudioDecoder&) = delete;
  CAudioDecoder& operator=(const CAudioDecoder&) = delete;

  // ---- AAC ----
  // Opens FAAD2 and configures it: object type LC, 16-bit output, no
  // down-mix, no old ADTS format. The next frame initialises it.
  int32_t OpenAac();
  int32_t ReopenAac();  // CloseAac, then OpenAac
  void CloseAac();
  // Initialises the open decoder from an ADTS (or ADIF) frame. A refused
  // frame reopens the decoder, so that the next frame starts afresh: -1.
  int32_t InitAac(const uint8_t* data, int32_t length);
  // Decodes one frame (the first frame also initialises the decoder). On
  // success Pcm() holds Samples() 16-bit samples (owned by FAAD2, valid until
  // the next call) and PcmBytes() is Samples() x 2; either may be 0.
  int32_t DecodeAac(const uint8_t* data, int32_t length);
  // Reorders six-channel output (C, L, R, Ls, Rs, LFE) to L, R, C, LFE, Ls,
  // Rs in place, then copies samples x 2 bytes to `out`. -1 and nothing
  // copied when that exceeds `capacity` bytes.
  int32_t CopyPcm(int16_t* pcm, int32_t samples, uint8_t* out, size_t capacity);

  // ---- voice ----
  // Resets the shared voice state for IMA ADPCM (DVI4): the codec's result.
  int32_t ResetVoice();
  // Decodes one voice frame of `length` bytes into `out` (`capacity` bytes).
  // The first call resets the shared state once more. 0 and PcmBytes(), or
  // -1 / the codec's code with PcmBytes() 0: a frame shorter than its length
  // field, or one whose PCM exceeds `capacity`, is refused.
  int32_t DecodeVoice(const uint8_t* frame, int32_t length, uint8_t* out, size_t capacity);

  int16_t* Pcm() const { return pcm_; }
  int32_t Samples() const { return samples_; }
  int32_t PcmBytes() const { return pcmBytes_; }
  // Channels and sample rate of the last AAC decode.
  int32_t Channels() const { return frameInfo_.channels; }
  int32_t SampleRate() const { return static_cast<int32_t>(frameInfo_.samplerate); }

 private:
  NeAACDecHandle handle_ = nullptr;
  NeAACDecFrameInfo frameInfo_{};
  NeAACDecConfigurationPtr config_ = nullptr;
  int16_t* pcm_ = nullptr;
  int32_t samples_ = 0;
  int32_t pcmBytes_ = 0;
  int32_t aacInitialised_ = 0;  // -1 once a frame has initialised the decoder
  // Set by InitAac: the next decode is the first after an initialisation.
  bool firstAfterInit_ = false;
  int32_t voiceReset_ = 0;      // 1 once this object has reset the shared state at its first frame
};

}  // namespace media
