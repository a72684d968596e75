/*
 * Two independent readings of an AVI file, plus a JPEG encoder and decoder for its pictures. The
 * layout walk steps through RIFF chunks by their stored sizes and copies fields out unjudged, so a
 * test can compare exact values; the libav reading shows what a demuxer makes of the same file.
 * The walk bounds its reads through Le32, Le16 and Cc, which give 0 or an empty string past the
 * end, so a short file leaves fields empty.
 */
#include "support/AviFile.h"

#include <turbojpeg.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace testsupport {
namespace {

// Copies in host byte order, which matches the file's little-endian fields on a little-endian
// host. Past the end it gives 0, so a missing field looks like a stored 0.
uint32_t Le32(const Bytes& b, uint64_t at) {
  if (at + 4 > b.size()) return 0;
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Le16(const Bytes& b, uint64_t at) {
  if (at + 2 > b.size()) return 0;
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::string Cc(const Bytes& b, uint64_t at) {
  if (at + 4 > b.size()) return {};
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Walks one stream's list from at to end. The strh chunk has to come before strf, because its type
// decides how the format is read: as a bitmap header for video or a wave header for sound. With
// two streams of one type, the later one overwrites the earlier.
void ParseStrl(const Bytes& b, uint64_t at, uint64_t end, AviLayout& out) {
  std::string type;
  while (at + 8 <= end) {
    const std::string id = Cc(b, at);
    const uint32_t size = Le32(b, at + 4);
    const uint64_t d = at + 8;
    if (id == "strh") {
      type = Cc(b, d);
      if (type == "vids") {
        out.videoHandler = Cc(b, d + 4);
        out.videoScale = Le32(b, d + 20);
        out.videoRate = Le32(b, d + 24);
        out.videoLength = Le32(b, d + 32);
      } else if (type == "auds") {
        out.audioScale = Le32(b, d + 20);
        out.audioRate = Le32(b, d + 24);
        out.audioLength = Le32(b, d + 32);
        out.audioSampleSize = Le32(b, d + 44);
      }
    } else if (id == "strf") {
      if (type == "vids") {
        out.compression = Cc(b, d + 16);
      } else if (type == "auds") {
        out.formatTag = Le16(b, d);
        out.channels = Le16(b, d + 2);
        out.samplesPerSec = Le32(b, d + 4);
        out.avgBytesPerSec = Le32(b, d + 8);
        out.blockAlign = Le16(b, d + 12);
        out.bitsPerSample = Le16(b, d + 14);
      }
    }
    // RIFF pads odd chunks to an even length without counting the pad byte: a size of 5 moves on
    // by 6.
    at = d + size + (size & 1);
  }
}

}  // namespace

AviLayout ParseAviLayout(const Bytes& b) {
  AviLayout out;
  if (Cc(b, 0) != "RIFF" || Cc(b, 8) != "AVI ") return out;
  out.riffSize = Le32(b, 4);
  bool hdrl = false;
  bool movi = false;
  uint64_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = Cc(b, at);
    const uint32_t size = Le32(b, at + 4);
    const uint64_t d = at + 8;
    // A stored size may run past the file, so the inner walks stop at whichever end comes first.
    // The sizes recorded in the result stay as stored.
    const uint64_t end = std::min<uint64_t>(d + size, b.size());
    if (id == "LIST" && Cc(b, d) == "hdrl") {
      hdrl = true;
      uint64_t p = d + 4;
      while (p + 8 <= end) {
        const std::string cid = Cc(b, p);
        const uint32_t csize = Le32(b, p + 4);
        if (cid == "avih") {
          out.microSecPerFrame = Le32(b, p + 8);
          out.flags = Le32(b, p + 8 + 12);
          out.totalFrames = Le32(b, p + 8 + 16);
          out.streams = Le32(b, p + 8 + 24);
          out.width = Le32(b, p + 8 + 32);
          out.height = Le32(b, p + 8 + 36);
        } else if (cid == "LIST" && Cc(b, p + 8) == "strl") {
          // p + 8 holds the list's type, so its chunks start at p + 12, while the list's size
          // counts from p + 8.
          ParseStrl(b, p + 12, std::min<uint64_t>(p + 8 + csize, end), out);
        }
        p += 8 + csize + (csize & 1);
      }
    } else if (id == "LIST" && Cc(b, d) == "movi") {
      movi = true;
      out.moviSize = size;
      out.moviFourccAt = d;
      uint64_t p = d + 4;
      while (p + 8 <= end) {
        const uint32_t csize = Le32(b, p + 4);
        out.chunks.push_back(AviChunkRecord{Cc(b, p), p, csize});
        p += 8 + csize + (csize & 1);
      }
    } else if (id == "idx1") {
      out.hasIndex = true;
      out.indexAt = at;
      out.indexSize = size;
      for (uint64_t p = d; p + 16 <= end; p += 16)
        out.index.push_back(AviIndexRecord{Cc(b, p), Le32(b, p + 4), Le32(b, p + 8), Le32(b, p + 12)});
    }
    // An empty chunk that is not a list ends the walk, so a zero-filled tail is not stepped
    // through eight bytes at a time.
    if (size == 0 && id != "LIST") break;
    at = d + size + (size & 1);
  }
  out.ok = hdrl && movi;
  return out;
}

LibavRead ReadWithLibav(const std::string& path) {
  LibavRead out;
  AVFormatContext* ctx = nullptr;
  // On failure avformat_open_input frees the context itself, so only the later exits close it.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return out;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return out;
  }
  out.opened = true;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    LibavStream s;
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    s.width = st->codecpar->width;
    s.height = st->codecpar->height;
    s.sampleRate = st->codecpar->sample_rate;
    s.channels = st->codecpar->ch_layout.nb_channels;
    // A zero denominator means the rate is unknown; frameRate then stays 0.
    if (st->r_frame_rate.den != 0) s.frameRate = av_q2d(st->r_frame_rate);
    out.streams.push_back(s);
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    LibavPacket p;
    p.stream = pkt->stream_index;
    p.size = pkt->size;
    p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    p.data.assign(pkt->data, pkt->data + pkt->size);
    out.packets.push_back(std::move(p));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

bool DecodeMjpeg(const Bytes& jpeg, int* width, int* height) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  bool ok = false;
  if (c && avcodec_open2(c, codec, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Bytes padded(jpeg);
    // libavcodec may read beyond the data, so zero padding follows it; pkt->size leaves the
    // padding out. The packet only borrows this buffer, and av_packet_free does not release it.
    padded.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(jpeg.size());
    if (avcodec_send_packet(c, pkt) == 0 && avcodec_receive_frame(c, frame) == 0) {
      ok = true;
      if (width) *width = frame->width;
      if (height) *height = frame->height;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&c);
  return ok;
}

Bytes MakeJpeg(int width, int height, uint8_t shade) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  // Grey that rises by one per row and starts again after 64 rows: with shade 100, row 0 is 100,
  // row 63 is 163 and row 64 is 100 again. Sums above 255 wrap.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(shade + (i / 3 / width) % 64);
  tjhandle h = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Bytes out;
  if (h && tjCompress2(h, pixels.data(), width, 0, height, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0) == 0)
    out.assign(jpeg, jpeg + size);
  // TurboJPEG allocated this buffer, so tjFree has to release it.
  if (jpeg) tjFree(jpeg);
  if (h) tjDestroy(h);
  return out;
}

}  // namespace testsupport
