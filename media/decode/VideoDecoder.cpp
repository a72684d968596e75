#include "media/decode/VideoDecoder.h"

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/base/DecoderSlot.h"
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
  // Pictures of exactly this size get one buffer each from the pool, laid out
  // as a tight I420 picture (0 x 0: every picture takes libavcodec's own
  // buffers). The pool outlives the kit until its last buffer is returned.
  int tightWidth = 0;
  int tightHeight = 0;
  AVBufferPool* pool = nullptr;
  size_t poolBufferSize = 0;

  ~Kit() {
    if (parser) av_parser_close(parser);
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_buffer_pool_uninit(&pool);
  }
};

namespace {

size_t Macroblocks(size_t pixels) { return (pixels + 15) / 16; }

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Rows of exactly width and width / 2 bytes serve the decoder only when each
// is a multiple of the widest vector this CPU's code paths use; the planes
// then start aligned too.
bool TightLayoutFits(int width, int height) {
  const auto align = static_cast<int>(av_cpu_max_align());
  return width > 0 && height > 0 && height % 2 == 0 && align > 0 && width % (2 * align) == 0;
}

// libavcodec's buffer callback: a picture of the kit's tight size gets a pool
// buffer holding Y, Cb and Cr one after another with nothing between rows;
// any other picture gets libavcodec's own buffers.
int GetTightBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* kit = static_cast<CVideoDecoder::Kit*>(context->opaque);
  if (!kit || !IsPlanar420(frame->format) || frame->width != kit->tightWidth || frame->height != kit->tightHeight ||
      !TightLayoutFits(frame->width, frame->height))
    return avcodec_default_get_buffer2(context, frame, flags);
  const size_t w = static_cast<size_t>(frame->width);
  const size_t h = static_cast<size_t>(frame->height);
  // The decoder may read rows up to the aligned height of each plane (and
  // some bytes more) in its motion compensation: the tail past the last plane
  // covers that for Cr; the other planes' overreads stay inside the buffer.
  int alignedWidth = frame->width;
  int alignedHeight = frame->height;
  int strideAlign[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(context, &alignedWidth, &alignedHeight, strideAlign);
  const size_t extraRows = alignedHeight > frame->height ? static_cast<size_t>(alignedHeight - frame->height) : 0;
  const size_t size = w * h * 3 / 2 + (extraRows / 2 + 2) * (w / 2) + 16 + 2 * av_cpu_max_align();
  if (!kit->pool) {
    kit->pool = av_buffer_pool_init(size, av_buffer_allocz);
    kit->poolBufferSize = size;
  }
  if (!kit->pool || kit->poolBufferSize < size) return avcodec_default_get_buffer2(context, frame, flags);
  AVBufferRef* buffer = av_buffer_pool_get(kit->pool);
  if (!buffer) return AVERROR(ENOMEM);
  frame->buf[0] = buffer;
  frame->data[0] = buffer->data;
  frame->data[1] = buffer->data + w * h;
  frame->data[2] = frame->data[1] + w * h / 4;
  frame->linesize[0] = frame->width;
  frame->linesize[1] = frame->width / 2;
  frame->linesize[2] = frame->width / 2;
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace

int32_t CopyI420(const SharedPicture& picture, int width, int height, uint8_t* destination, size_t capacity) {
  if (!picture.owner || !destination || width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 ||
      width > picture.width || height > picture.height)
    return CVideoDecoder::kNoPicture;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t need = I420PictureBytes(width, height);
  if (need > capacity) return CVideoDecoder::kNoPicture;
  if (picture.tight && width == picture.width && height == picture.height) {
    std::memcpy(destination, picture.planes[0], need);
    return static_cast<int32_t>(need);
  }
  uint8_t* out = destination;
  for (int plane = 0; plane < 3; ++plane) {
    const size_t rowBytes = plane == 0 ? w : w / 2;
    const size_t rows = plane == 0 ? h : h / 2;
    const size_t stride = static_cast<size_t>(picture.strides[plane]);
    for (size_t row = 0; row < rows; ++row, out += rowBytes) {
      std::memcpy(out, picture.planes[plane] + row * stride, rowBytes);
    }
  }
  return static_cast<int32_t>(need);
}

size_t FirstSliceOffset(const uint8_t* data, size_t length) {
  if (!data) return length;
  // Parameter sets and SEI come before the slices.
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int type = data[i + 3] & 0x1F;
    if (type >= 1 && type <= 5) return i + 3;
    i += 2;
  }
  return length;
}

bool AccessUnitHasIdr(const uint8_t* data, size_t length) {
  // The first slice decides: every slice of an IDR picture is of type 5.
  const size_t slice = FirstSliceOffset(data, length);
  return slice < length && (data[slice] & 0x1F) == 5;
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
  if (TightLayoutFits(kit->context->coded_width, kit->context->coded_height)) {
    // Pictures of the opened size then come out as I420 rows that can be
    // shared as they are.
    kit->tightWidth = kit->context->coded_width;
    kit->tightHeight = kit->context->coded_height;
    kit->context->opaque = kit.get();
    kit->context->get_buffer2 = &GetTightBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // The callback is safe from any thread (the pool locks itself); without
    // the mark libavcodec logs a warning at every open.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    kit->context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  }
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
  SharedPicture picture;
  const int32_t r = DecodeShared(data, length, &picture);
  if (r < 0) return r;
  return CopyI420(picture, width_, height_, destination, capacity);
}

int32_t CVideoDecoder::DecodeShared(const uint8_t* data, int length, SharedPicture* picture) {
  if (picture) *picture = SharedPicture{};
  if (!handle_) return kNoHandle;
  // The empty call asks for nothing: sending an empty packet would put the
  // decoder into draining, after which it refuses every further unit.
  if (length <= 0 || !data) return kNoPicture;
  Kit& kit = *handle_;

  const size_t size = static_cast<size_t>(length);
  if (kit.input.size() < size + AV_INPUT_BUFFER_PADDING_SIZE) kit.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(kit.input.data(), data, size);
  std::memset(kit.input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  // The parser reads the slice header for the picture order count. It takes
  // every NAL unit before the first slice, at most the first 1000 bytes of
  // that slice, and nothing after it, but allocates and clears a buffer the
  // size of what it is handed: so it gets the unit only up to a little past
  // the start of its first slice.
  constexpr size_t kSliceBytesParsed = 2048;
  const size_t slice = FirstSliceOffset(data, size);
  const int parseLength =
      slice < size && size - slice > kSliceBytesParsed ? static_cast<int>(slice + kSliceBytesParsed) : length;
  uint8_t* parsed = nullptr;
  int parsedSize = 0;
  av_parser_parse2(kit.parser, kit.context, &parsed, &parsedSize, kit.input.data(), parseLength, AV_NOPTS_VALUE,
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
  // The picture must be the one the decoder was opened for: the same number
  // of macroblocks visible, and at least the opened size coded, so that every
  // row taken lies inside its plane.
  const bool cropFits = frame->crop_left + frame->crop_right < frameWidth &&
                        frame->crop_top + frame->crop_bottom < frameHeight;
  const bool sameSize =
      cropFits && Macroblocks(frameWidth - frame->crop_left - frame->crop_right) == Macroblocks(width) &&
      Macroblocks(frameHeight - frame->crop_top - frame->crop_bottom) == Macroblocks(height) &&
      frameWidth >= width && frameHeight >= height;
  const bool stridesFit = frame->linesize[0] >= width_ && frame->linesize[1] >= width_ / 2 &&
                          frame->linesize[2] >= width_ / 2;
  if (IsPlanar420(frame->format) && sameSize && stridesFit && width_ % 2 == 0 && height_ % 2 == 0) {
    AVFrame* held = picture ? av_frame_clone(frame) : nullptr;
    if (held) {
      picture->owner = std::shared_ptr<const void>(held, [](const void* f) {
        auto* owned = static_cast<AVFrame*>(const_cast<void*>(f));
        av_frame_free(&owned);
      });
      for (int plane = 0; plane < 3; ++plane) {
        picture->planes[plane] = held->data[plane];
        picture->strides[plane] = held->linesize[plane];
      }
      picture->width = width_;
      picture->height = height_;
      picture->tight = held->linesize[0] == width_ && held->linesize[1] == width_ / 2 &&
                       held->linesize[2] == width_ / 2 && held->data[1] == held->data[0] + width * height &&
                       held->data[2] == held->data[1] + width * height / 4;
      result = static_cast<int32_t>(I420PictureBytes(width_, height_));
    }
  }
  av_frame_unref(frame);
  return result;
}

}  // namespace media
