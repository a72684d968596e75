// Files: existence, the one path join, and a read-only file read with pread
// so that a file truncated or replaced under the reader can never fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The longest path in bytes that the program takes from a user or a setting:
// the system's PATH_MAX less its terminator.
constexpr size_t kMaxPathBytes = 4095;

// Whether the path opens as an existing file. A directory is not a file here,
// as on the system the program was first written for.
bool FileExists(const std::string& path);

// Joins a folder and a name with "/"; a folder ends without a separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// Writes len bytes as the whole content of the file at path, so that a failure
// leaves neither a partial file nor a damaged earlier one: the bytes go to a new
// file beside the path that replaces it only once every byte is written and the
// file closed. Something at the path that is not a regular file (a device) is
// written in place. false with errno on failure.
bool WriteWholeFile(const std::string& path, const void* data, size_t len);

// A file opened read-only. Not copyable; movable. One object may be read from
// several threads at once (pread keeps no file position).
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

  // Opens the path; on failure errno tells why and the object stays closed.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // The size in bytes (a block device's size for a drive); -1 with errno on failure.
  int64_t Size() const;
  // Reads up to len bytes at offset; returns the bytes read (short only at the
  // end of the file), or -1 with errno on failure.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t len) const;

 private:
  int fd_ = -1;
};

}  // namespace platform
