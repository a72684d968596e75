#include "media/write/QmPvfWriter.h"

#include <cstring>

namespace media {

CQmPvfWriter::CQmPvfWriter() : buffer_(new uint8_t[kPvfBufferSize]) { Reset(); }

CQmPvfWriter::~CQmPvfWriter() { Finalize(); }

void CQmPvfWriter::Reset() {
  header_ = SourceHeader{};
  firstKeyTime_ = 0;
  lastKeyTime_ = 0;
  byteCount_ = 0;
  buffered_ = 0;
}

int32_t CQmPvfWriter::Open(const std::string& path) {
  Finalize();
  Close(kWriterOk);
  Reset();
  return file_.Create(path, refused_) ? kWriterOk : kWriterNoFile;
}

int32_t CQmPvfWriter::Close(int32_t result) {
  if (file_.IsOpen()) {
    const bool flushed = Flush();
    const bool closed = file_.Close();
    if ((!flushed || !closed) && result > 0) result = kWriterWriteFailed;
  }
  Reset();
  return result;
}

int32_t CQmPvfWriter::Fail() { return Close(kWriterWriteFailed); }

bool CQmPvfWriter::Flush() {
  // The padding follows the file's size, not the buffer's: a record written
  // straight to the file leaves the buffer's start off a unit boundary.
  const uint64_t pad = (kUnitSize - byteCount_ % kUnitSize) % kUnitSize;
  bool ok = true;
  if (pad > 0) {
    if (buffered_ + pad <= kPvfBufferSize) {
      std::memset(buffer_.get() + buffered_, 0, pad);
      buffered_ += pad;
    } else {
      ok = file_.Write(buffer_.get(), buffered_) && file_.WriteZeros(pad);
      buffered_ = 0;
    }
    byteCount_ += pad;
  }
  if (buffered_ > 0) ok = file_.Write(buffer_.get(), buffered_) && ok;
  buffered_ = 0;
  return ok;
}

bool CQmPvfWriter::BufferedWrite(const void* bytes, uint64_t length) {
  if (!file_.IsOpen()) return false;
  if (buffered_ + length > kPvfBufferSize) {
    if (!Flush()) return false;
  }
  if (length > kPvfBufferSize) return file_.WriteOrZeros(bytes, length);
  AppendToBuffer(buffer_.get(), buffered_, bytes, length);
  return true;
}

int32_t CQmPvfWriter::WriteHeader(const SourceHeader& header) {
  if (!file_.IsOpen()) return kWriterNoFile;
  if (!Flush()) return Fail();
  if (!file_.SeekTo(0)) return Close(kWriterNoFile);
  const bool first = byteCount_ == 0;
  SourceHeader written = header;
  if (first) {
    // Until the file is finalised its header does not claim a size: a file
    // left behind by a failed write does not pass for a complete one.
    written.sizeBytes = 0;
    written.endUnit = 0;
    written.lastUnit = 0;
  }
  if (!BufferedWrite(&written, sizeof written) || !BufferedWrite(nullptr, kUnitSize - sizeof written))
    return Fail();
  header_ = header;
  if (first) byteCount_ = kUnitSize;
  return kWriterOk;
}

int32_t CQmPvfWriter::WriteRecord(const uint8_t* record, uint32_t length) {
  if (!file_.IsOpen()) return kWriterNoFile;
  if (record == nullptr || length == 0) return kWriterOk;
  uint64_t room = kUnitSize - byteCount_ % kUnitSize;
  if (room < length) {
    // The record starts at the next unit boundary; at a boundary a record
    // longer than a unit follows a whole unit of zeros.
    if (buffered_ + room > kPvfBufferSize) {
      // The write-out pads to the boundary itself.
      const uint64_t before = byteCount_;
      if (!Flush()) return Fail();
      room -= byteCount_ - before;
    }
    if (!BufferedWrite(nullptr, room)) return Fail();
    byteCount_ += room;
  }
  if (!BufferedWrite(record, length)) return Fail();
  byteCount_ += length;
  if (length >= kFrameHeaderSize) {
    FrameHeader h;
    std::memcpy(&h, record, sizeof h);
    if ((h.flags & (kFlagAudio | kFlagData)) == 0 && (h.flags & kFlagKey) != 0) {
      if (firstKeyTime_ == 0) firstKeyTime_ = h.seconds;
      lastKeyTime_ = h.seconds;
    }
  }
  return kWriterOk;
}

int32_t CQmPvfWriter::Finalize() {
  if (!file_.IsOpen()) return kWriterNoFile;
  if (!Flush()) return Fail();
  SourceHeader h = header_;
  h.sizeBytes = byteCount_;
  h.startTime = firstKeyTime_;
  h.endTime = lastKeyTime_;
  h.endUnit = h.lastUnit = static_cast<uint32_t>((byteCount_ >> 16) - 1);
  const int32_t r = WriteHeader(h);
  if (r != kWriterOk) return r;
  return Close(kWriterOk);
}

}  // namespace media
