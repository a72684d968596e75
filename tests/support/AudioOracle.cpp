/*
 * Both decodes open a decoder through OpenDecoder, feed it through DecodePacket and collect
 * interleaved 16-bit samples, whichever of the handled sample formats the decoder gives. The AAC
 * path keeps one context for all its frames, because AAC overlaps each frame with the one before;
 * a voice frame carries its own starting state and gets a context of its own. Failures show as
 * empty results.
 */
#include "support/AudioOracle.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace testsupport {

namespace {

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// A layout and rate have to be set before avcodec_open2 when the data carries neither; null and 0
// leave them to the stream. Null when the codec is missing or does not open.
ContextPtr OpenDecoder(const char* name, const AVChannelLayout* layout, int sampleRate) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  if (!codec) return nullptr;
  ContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return nullptr;
  if (layout) av_channel_layout_copy(&ctx->ch_layout, layout);
  if (sampleRate) ctx->sample_rate = sampleRate;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// Clamped before the cast because full scale does not fit: 1.0 gives 32768 and becomes 32767,
// while -1.0 gives exactly -32768.
int16_t ToS16(float v) { return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L)); }

// Every frame the decoder gives for one packet, interleaved as 16-bit samples.
bool DecodePacket(AVCodecContext* ctx, const Bytes& data, std::vector<int16_t>* out) {
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  // av_new_packet adds the zeroed padding that libavcodec may read past the data.
  if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return false;
  std::copy(data.begin(), data.end(), packet->data);
  if (avcodec_send_packet(ctx, packet.get()) < 0) return false;
  while (avcodec_receive_frame(ctx, frame.get()) == 0) {
    const int ch = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (int c = 0; c < ch; ++c) {
        switch (frame->format) {
          case AV_SAMPLE_FMT_FLTP:
            out->push_back(ToS16(reinterpret_cast<const float*>(frame->extended_data[c])[i]));
            break;
          case AV_SAMPLE_FMT_S16:
            // Packed samples share plane 0, so sample i of channel c is at i * ch + c.
            out->push_back(reinterpret_cast<const int16_t*>(frame->extended_data[0])[i * ch + c]);
            break;
          case AV_SAMPLE_FMT_S16P:
            out->push_back(reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]);
            break;
          default:
            return false;
        }
      }
    }
    av_frame_unref(frame.get());
  }
  return true;
}

}  // namespace

ReferencePcm DecodeAacReference(const std::vector<Bytes>& adtsFrames) {
  ReferencePcm result;
  ContextPtr ctx = OpenDecoder("aac", nullptr, 0);
  if (!ctx) return result;
  for (const Bytes& f : adtsFrames) {
    std::vector<int16_t> pcm;
    // A refused frame still gets an entry, so frames[i] stays the sound of input frame i.
    if (!DecodePacket(ctx.get(), f, &pcm)) pcm.clear();
    result.frames.push_back(std::move(pcm));
  }
  // Read after the loop, since the decoder learns them from the frames.
  result.channels = ctx->ch_layout.nb_channels;
  result.sampleRate = ctx->sample_rate;
  return result;
}

std::vector<int16_t> DecodeVoiceReference(const Bytes& voiceFrame) {
  std::vector<int16_t> pcm;
  // Four bytes are skipped below and the block needs four more for its own header.
  if (voiceFrame.size() < 8) return pcm;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  ContextPtr ctx = OpenDecoder("adpcm_ima_smjpeg", &mono, 8000);
  if (!ctx) return pcm;
  // SMJPEG block: big-endian predictor, step index, one byte, then the codes.
  Bytes block(voiceFrame.begin() + 4, voiceFrame.end());
  // Little-endian 34 12 becomes big-endian 12 34, both 0x1234.
  std::swap(block[0], block[1]);
  if (!DecodePacket(ctx.get(), block, &pcm)) pcm.clear();
  return pcm;
}

}  // namespace testsupport
