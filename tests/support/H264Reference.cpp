/*
 * Gives tests a second opinion on H.264 decoding, and makes streams and frame headers to feed the
 * code under test. Encoding and decoding follow the same pattern: send one input, collect whatever
 * output is ready, and at the end send null to get out what the codec still holds. Both run on one
 * codec thread. The encoder's access units can go straight into ReferenceDecode.
 */
#include "support/H264Reference.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "media/base/FrameHeader.h"

namespace testsupport {

namespace {

// Copies Y, then U, then V with no gaps. It takes 8-bit 4:2:0 with even sides: 4x2 gives 8 + 2 + 2
// = 12 bytes, which is w * h * 3 / 2.
I420Frame VisibleFrame(const AVFrame* frame) {
  I420Frame out;
  out.width = frame->width;
  out.height = frame->height;
  const size_t w = static_cast<size_t>(frame->width);
  const size_t h = static_cast<size_t>(frame->height);
  out.bytes.resize(w * h * 3 / 2);
  uint8_t* dst = out.bytes.data();
  // Rows in the decoder's frame may be padded, so the source steps by linesize while the
  // destination steps by the visible width.
  for (size_t r = 0; r < h; ++r, dst += w) std::memcpy(dst, frame->data[0] + r * frame->linesize[0], w);
  for (int p = 1; p <= 2; ++p) {
    for (size_t r = 0; r < h / 2; ++r, dst += w / 2) std::memcpy(dst, frame->data[p] + r * frame->linesize[p], w / 2);
  }
  return out;
}

}  // namespace

std::vector<I420Frame> ReferenceDecode(const std::vector<AccessUnit>& units) {
  std::vector<I420Frame> frames;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drainFrames = [&] {
    while (avcodec_receive_frame(ctx, frame) >= 0) {
      frames.push_back(VisibleFrame(frame));
      av_frame_unref(frame);
    }
  };
  for (const auto& unit : units) {
    av_new_packet(pkt, static_cast<int>(unit.bytes.size()));
    std::memcpy(pkt->data, unit.bytes.data(), unit.bytes.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    drainFrames();
  }
  // A null packet starts draining; without it, pictures held back for reordering would be missing
  // from the end of the result.
  avcodec_send_packet(ctx, nullptr);
  drainFrames();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return frames;
}

uint64_t Checksum(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    // The byte goes in before the multiplication, so the result depends on byte order as well as
    // content. The product wraps modulo 2^64.
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<AccessUnit> EncodeTestStream(int width, int height, int frames, int keyInterval) {
  std::vector<AccessUnit> units;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = keyInterval;
  // An equal minimum and maximum interval, with scene-cut detection off below, keeps key units at
  // fixed places: an interval of 10 puts them at pictures 0, 10, 20. Repeated headers put the
  // parameter sets in each key unit, so decoding can start at any of them.
  ctx->keyint_min = keyInterval;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return units;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  auto collect = [&] {
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
      AccessUnit unit;
      unit.bytes.assign(pkt->data, pkt->data + pkt->size);
      unit.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      units.push_back(std::move(unit));
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the last picture's buffer, so it must be made
    // writable before the next one is drawn.
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      // Luma wraps modulo 256 and rises by 3 per picture: at x = 100, y = 150, picture 4 has 262,
      // stored as 6.
      for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * i);
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + x - i);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + y + i);
      }
    }
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    collect();
  }
  avcodec_send_frame(ctx, nullptr);
  collect();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return units;
}

// The frame length covers the 32 header bytes too: a payload of 1000 gives 1032. Seconds are the
// timestamp rounded down, so 2500000 gives 2. Sealing comes after the other fields are filled in.
Bytes MakeVideoHeader(uint32_t payloadLength, uint64_t timestampUs, int width, int height, bool key) {
  media::FrameHeader h{};
  h.frameLength = payloadLength + 32;
  h.payloadLength = payloadLength;
  h.seconds = static_cast<uint32_t>(timestampUs / 1000000);
  h.timestamp = timestampUs;
  h.flags = key ? media::kFlagKey : 0;
  h.width = static_cast<uint16_t>(width);
  h.height = static_cast<uint16_t>(height);
  media::SealFrameHeader(h);
  Bytes out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

}  // namespace testsupport
