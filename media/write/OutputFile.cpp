#include "media/write/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace media {

FileIdentity IdentityOfFile(const std::string& path) {
  // stat follows symbolic links, so a link to a file yields that file's identity.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileIdentity{};
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

void AppendToBuffer(uint8_t* buffer, uint64_t& buffered, const void* bytes, uint64_t length) {
  if (length == 0) return;
  if (bytes)
    std::memcpy(buffer + buffered, bytes, length);
  else
    std::memset(buffer + buffered, 0, length);
  buffered += length;
}

bool CanWriteFile(const std::string& path, const FileIdentity& refused) {
  if (path.empty() || (refused.valid && IdentityOfFile(path) == refused)) return false;
  const uint8_t probe[512] = {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A new file must take a few bytes (a full file system refuses them);
    // it is removed again until there is something to write.
    OutputFile file;
    if (!file.Create(path, refused)) return false;
    bool ok = file.Write(probe, sizeof probe);
    ok = file.Close() && ok;
    std::remove(path.c_str());
    return ok;
  }
  // An existing file is left as it is: it must open for writing, and a
  // character device must take a write too (a full one refuses it). A pipe
  // that nobody reads does not open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (S_ISCHR(st.st_mode)) ok = ::write(fd, probe, sizeof probe) == static_cast<ssize_t>(sizeof probe);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path, const FileIdentity& refused) {
  // A file still open is closed even if the new path is then refused.
  Close();
  if (path.empty()) return false;
  if (refused.valid && IdentityOfFile(path) == refused) {
    errno = EBUSY;
    return false;
  }
  file_ = std::fopen(path.c_str(), "wb");
  position_ = 0;
  if (!file_) return false;
  // The writers gather their output themselves; each write goes straight to
  // the file, so that a failure shows at the write that failed.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

bool OutputFile::Write(const void* bytes, size_t length) {
  if (!file_) return false;
  if (length == 0) return true;
  const size_t done = std::fwrite(bytes, 1, length, file_);
  // A short write still counts the bytes that went out.
  position_ += done;
  return done == length;
}

bool OutputFile::WriteZeros(uint64_t length) {
  // One shared block serves all calls: 150000 zeros go out as 65536, 65536 and 18928.
  static const std::vector<uint8_t> zeros(65536, 0);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    if (!Write(zeros.data(), n)) return false;
    length -= n;
  }
  return true;
}

bool OutputFile::SeekTo(uint64_t position) {
  if (!file_) return false;
  if (position == position_) return true;
  if (std::fflush(file_) != 0) return false;
  if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) return false;
  position_ = position;
  return true;
}

bool OutputFile::Close() {
  if (!file_) return true;
  bool ok = std::fflush(file_) == 0;
  // The call stands before "&& ok" so that it runs even after an earlier failure; fclose below
  // must always run to release the stream.
  ok = std::ferror(file_) == 0 && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  position_ = 0;
  return ok;
}

}  // namespace media
