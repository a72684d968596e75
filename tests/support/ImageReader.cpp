/*
 * Decodes one whole image file into packed BGR and measures how far two such pictures differ. Both
 * readers share one path that differs only in the codec: the file goes in as a single packet, and
 * the frame that comes out is converted by swscale at its own size. Psnr then compares the results
 * byte by byte.
 */
#include "support/ImageReader.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace testsupport {

namespace {

// Each step runs only if the ones before it succeeded, and the cleanup at the end runs in either
// case. When the conversion fails, out already has its new size, so callers must look at the
// result before using it.
bool Decode(AVCodecID id, const std::vector<uint8_t>& file, BgrPicture* out) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr || file.empty()) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, static_cast<int>(file.size())) == 0;
  if (ok) {
    std::memcpy(pkt->data, file.data(), file.size());
    ok = avcodec_send_packet(ctx, pkt) == 0;
  }
  if (ok) {
    // Ending the stream makes a decoder that delays its output give the picture now.
    avcodec_send_packet(ctx, nullptr);
    ok = avcodec_receive_frame(ctx, frame) == 0;
  }
  if (ok) {
    out->width = frame->width;
    out->height = frame->height;
    out->bgr.assign(static_cast<size_t>(frame->width) * frame->height * 3, 0);
    // JPEG carries full-range samples; say so rather than use the old "J" formats.
    AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    // The range has to be read before the format is replaced below, because the plain YUV formats
    // no longer tell it.
    const bool fullRange = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                           format == AV_PIX_FMT_YUVJ444P || frame->color_range == AVCOL_RANGE_JPEG;
    if (format == AV_PIX_FMT_YUVJ420P) format = AV_PIX_FMT_YUV420P;
    if (format == AV_PIX_FMT_YUVJ422P) format = AV_PIX_FMT_YUV422P;
    if (format == AV_PIX_FMT_YUVJ444P) format = AV_PIX_FMT_YUV444P;
    SwsContext* sws = sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    ok = sws != nullptr;
    if (ok) {
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
      // JPEG files use BT.601 coefficients. The output range is full, brightness is 0, and
      // contrast and saturation are 1.0 in 16.16 fixed point.
      sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
      uint8_t* dst[4] = {out->bgr.data(), nullptr, nullptr, nullptr};
      int dstStride[4] = {frame->width * 3, 0, 0, 0};
      ok = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == frame->height;
      sws_freeContext(sws);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ok;
}

}  // namespace

bool DecodeBmp(const std::vector<uint8_t>& file, BgrPicture* out) { return Decode(AV_CODEC_ID_BMP, file, out); }

bool DecodeJpeg(const std::vector<uint8_t>& file, BgrPicture* out) { return Decode(AV_CODEC_ID_MJPEG, file, out); }

// Pictures that differ in size, or are empty, score 0, so a threshold test fails on them.
// Identical ones score 99 in place of infinity. A mean squared error of 1 gives about 48.1 dB.
double Psnr(const BgrPicture& a, const BgrPicture& b) {
  if (a.width != b.width || a.height != b.height || a.bgr.size() != b.bgr.size() || a.bgr.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.bgr.size(); ++i) {
    const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.bgr.size());
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace testsupport
