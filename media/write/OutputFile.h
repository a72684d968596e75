// The output file of the AVI and recording-file writers: created with "wb"
// unless it is the file being played, every write and the close checked, and
// the bytes written counted so that the writers know the file position
// without asking the file.
//
// One writer object owns one OutputFile and uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace media {

// Results shared by the file writers.
constexpr int32_t kWriterOk = 1;
constexpr int32_t kWriterNoFile = -3;     // no file, or it cannot be created or positioned
constexpr int32_t kWriterWriteFailed = -4;  // a write fell short

// The device and inode of an existing file; invalid when the path names none.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool valid = false;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOfFile(const std::string& path);

// Appends length bytes (zeros when bytes is null) to a writer's gather buffer.
void AppendToBuffer(uint8_t* buffer, uint64_t& buffered, const void* bytes, uint64_t length);

// Whether a file can be written at path, without changing what is there: a
// folder that does not exist, a full device or file system, a file that is
// not writable and the refused file answer false.
bool CanWriteFile(const std::string& path, const FileIdentity& refused);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates (or truncates) the file. Refused, with nothing touched, when the
  // path names the file `refused` (a hard link or another name of it too):
  // truncating a file that is being played would destroy the recording.
  bool Create(const std::string& path, const FileIdentity& refused);
  bool IsOpen() const { return file_ != nullptr; }
  // All bytes or false.
  bool Write(const void* bytes, size_t length);
  bool WriteZeros(uint64_t length);
  // bytes, or zeros when bytes is null.
  bool WriteOrZeros(const void* bytes, uint64_t length) { return bytes ? Write(bytes, length) : WriteZeros(length); }
  // Moves the write position; at the current position nothing is asked of the
  // file, so that a file that cannot seek (a pipe) still takes a header that
  // is written at its start.
  bool SeekTo(uint64_t position);
  uint64_t Position() const { return position_; }
  // Flushes and closes; false when any of that failed. Closed afterwards in
  // every case.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  uint64_t position_ = 0;
};

}  // namespace media
