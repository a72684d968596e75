#include "media/decode/VideoDecoder.h"

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/decode/ColorConvert.h"
#include "media/base/FrameHeader.h"

namespace media {

struct CVideoDecoder::Kit {
  AVCodecContext* context = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The access unit with the zeroed tail that the parser and decoder may read.
  std::vector<uint8_t> input;

  ~Kit() {
    if (parser) av_parser_close(parser);
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

namespace {

size_t Macroblocks(size_t pixels) { return (pixels + 15) / 16; }

}  // namespace

bool AccessUnitHasIdr(const uint8_t* data, size_t length) {
  if (!data) return false;
  // The first slice decides: every slice of an IDR picture is of type 5, and
  // parameter sets and SEI come before the slices.
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int type = data[i + 3] & 0x1F;
    if (type >= 1 && type <= 5) return type == 5;
    i += 2;
  }
  return false;
}

CVideoDecoder::CVideoDecoder() { BuildColorTables(); }

CVideoDecoder::~CVideoDecoder() { Close(); }

int32_t CVideoDecoder::Open(int height, int width) {
  width_ = width;
  height_ = height;
  Close();
  if (!IsValidPictureSize(width, height)) return 1;

  auto kit = std::make_unique<Kit>();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return 1;
  kit->context = avcodec_alloc_context3(codec);
  kit->parser = av_parser_init(AV_CODEC_ID_H264);
  kit->frame = av_frame_alloc();
  kit->packet = av_packet_alloc();
  if (!kit->context || !kit->parser || !kit->frame || !kit->packet) return 1;
  // One thread and low delay: each access unit gives its own picture before
  // the next one is sent. Without cropping the picture keeps the coded size
  // that the decoder was opened for.
  kit->context->thread_count = 1;
  kit->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  kit->context->has_b_frames = 0;
  kit->context->apply_cropping = 0;
  kit->context->coded_width = static_cast<int>(Macroblocks(static_cast<size_t>(width)) * 16);
  kit->context->coded_height = static_cast<int>(Macroblocks(static_cast<size_t>(height)) * 16);
  kit->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  if (avcodec_open2(kit->context, codec, nullptr) < 0) return 1;
  handle_ = std::move(kit);
  return 1;
}

void CVideoDecoder::Close() { handle_.reset(); }

int32_t CVideoDecoder::GetPictureInfo(int32_t* idr, int32_t* damaged, int32_t* poc) const {
  if (idr) *idr = lastIdr_;
  if (damaged) *damaged = lastDamaged_;
  if (poc) *poc = lastPoc_;
  return 1;
}

int32_t CVideoDecoder::Decode(const uint8_t* data, int length, uint8_t* destination, size_t capacity) {
  if (!handle_) return kNoHandle;
  // The empty call asks for nothing: sending an empty packet would put the
  // decoder into draining, after which it refuses every further unit.
  if (length <= 0 || !data) return kNoPicture;
  Kit& kit = *handle_;

  const size_t size = static_cast<size_t>(length);
  if (kit.input.size() < size + AV_INPUT_BUFFER_PADDING_SIZE) kit.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(kit.input.data(), data, size);
  std::memset(kit.input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  // The parser reads the slice header for the picture order count.
  uint8_t* parsed = nullptr;
  int parsedSize = 0;
  av_parser_parse2(kit.parser, kit.context, &parsed, &parsedSize, kit.input.data(), length, AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);

  kit.packet->data = kit.input.data();
  kit.packet->size = length;
  int r = avcodec_send_packet(kit.context, kit.packet);
  if (r == AVERROR(EAGAIN)) {
    // A picture is still waiting: it is this call's answer, and the unit goes in after it.
    r = avcodec_receive_frame(kit.context, kit.frame);
    if (r >= 0) avcodec_send_packet(kit.context, kit.packet);
  } else if (r >= 0) {
    r = avcodec_receive_frame(kit.context, kit.frame);
  }
  kit.packet->data = nullptr;
  kit.packet->size = 0;
  if (r == AVERROR(EAGAIN)) return kNoPicture;
  if (r < 0) return r;

  AVFrame* frame = kit.frame;
  lastIdr_ = AccessUnitHasIdr(data, size) ? 1 : 0;
  lastDamaged_ = (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) ? 1 : 0;
  lastPoc_ = kit.parser->output_picture_number;

  int32_t result = kNoPicture;
  const size_t width = static_cast<size_t>(width_);
  const size_t height = static_cast<size_t>(height_);
  const size_t frameWidth = frame->width > 0 ? static_cast<size_t>(frame->width) : 0;
  const size_t frameHeight = frame->height > 0 ? static_cast<size_t>(frame->height) : 0;
  const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
  // The picture must be the one the decoder was opened for: the same number
  // of macroblocks visible, and at least the opened size coded, so that every
  // row copied lies inside its plane.
  const bool cropFits = frame->crop_left + frame->crop_right < frameWidth &&
                        frame->crop_top + frame->crop_bottom < frameHeight;
  const bool sameSize =
      cropFits && Macroblocks(frameWidth - frame->crop_left - frame->crop_right) == Macroblocks(width) &&
      Macroblocks(frameHeight - frame->crop_top - frame->crop_bottom) == Macroblocks(height) &&
      frameWidth >= width && frameHeight >= height;
  const size_t need = width * height * 3 / 2;
  const bool stridesFit = frame->linesize[0] >= width_ && frame->linesize[1] >= width_ / 2 &&
                          frame->linesize[2] >= width_ / 2;
  if (planar420 && sameSize && stridesFit && destination && need <= capacity) {
    uint8_t* out = destination;
    const size_t lumaStride = static_cast<size_t>(frame->linesize[0]);
    for (size_t row = 0; row < height; ++row, out += width) {
      std::memcpy(out, frame->data[0] + row * lumaStride, width);
    }
    for (int plane = 1; plane <= 2; ++plane) {
      const size_t stride = static_cast<size_t>(frame->linesize[plane]);
      for (size_t row = 0; row < height / 2; ++row, out += width / 2) {
        std::memcpy(out, frame->data[plane] + row * stride, width / 2);
      }
    }
    result = static_cast<int32_t>(need);
  }
  av_frame_unref(frame);
  return result;
}

}  // namespace media
