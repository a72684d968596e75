// CQmPvfWriter: writes a recording file (.PVF) for the recorder in the layout
// the recording-file source reads: units of 64 KB, the source header at the
// start of unit 0 (the rest of that unit zero), then frame records copied
// unchanged, none starting in a unit that cannot hold it. Output is gathered
// in a 3 MiB buffer that always begins at a unit boundary; every write-out
// pads the file to one. The first and last video key-frame times are noted and
// written into the header when the file is finalised.
//
// Not thread-safe: the recorder calls it under its writer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/base/FrameHeader.h"
#include "media/write/OutputFile.h"

namespace media {

constexpr size_t kPvfBufferSize = 0x300000;

class CQmPvfWriter {
 public:
  CQmPvfWriter();
  ~CQmPvfWriter();
  CQmPvfWriter(const CQmPvfWriter&) = delete;
  CQmPvfWriter& operator=(const CQmPvfWriter&) = delete;

  void SetRefusedFile(const FileIdentity& identity) { refused_ = identity; }

  // Finalises a file still open, then creates path: 1, or -3.
  int32_t Open(const std::string& path);
  // Writes out the buffer and closes: result, or -4 when that failed.
  int32_t Close(int32_t result);
  void Reset();
  // Unit 0: the header followed by zeros. 1, -3 or -4.
  int32_t WriteHeader(const SourceHeader& header);
  // One frame record (header and payload). 1, -3 or -4 (the file is then closed).
  int32_t WriteRecord(const uint8_t* record, uint32_t length);
  // Size, key-frame times and last unit into the header, unit 0 rewritten,
  // file closed: 1, -3 or -4.
  int32_t Finalize();

  bool IsOpen() const { return file_.IsOpen(); }
  // The file's size as written so far, the buffer included.
  uint64_t ByteCount() const { return byteCount_; }

 private:
  // Pads the file to a unit boundary and writes the buffer out.
  bool Flush();
  // length bytes (zeros when bytes is null): false when a write failed.
  bool BufferedWrite(const void* bytes, uint64_t length);
  int32_t Fail();

  OutputFile file_;
  FileIdentity refused_;
  SourceHeader header_{};
  uint32_t firstKeyTime_ = 0;
  uint32_t lastKeyTime_ = 0;
  uint64_t byteCount_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffered_ = 0;
};

}  // namespace media
