/*
 * Wraps POSIX file calls so that interrupted reads and writes are repeated and short transfers
 * continued. WriteWholeFile fills a temporary file, syncs it and renames it over a regular target,
 * so a failure before the rename leaves the old content in place; errno survives the clean-up for
 * the caller. ReadOnlyFile owns one descriptor, with -1 for closed; its reads name their own
 * offset and leave the file position alone.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace platform {

bool FileExists(const std::string& path) {
  // O_PATH needs no read permission on the file itself, so an unreadable file still counts as
  // existing.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  // "/dev/" and "/sda" give "/dev/sda"; a folder of "/" stays as it is, and an empty folder leaves
  // the name relative.
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (!out.empty() && out.back() != '/') out.push_back('/');
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out.append(name);
  return out;
}

namespace {

bool WriteAll(int fd, const void* data, size_t len) {
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, in + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// close() reports a delayed write error (NFS, some full disks) only here.
bool WriteAndClose(int fd, const void* data, size_t len) {
  const bool ok = WriteAll(fd, data, len);
  const int saved = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, size_t len) {
  struct stat st {};
  // A device or pipe is written in place, because a rename would replace the node itself with a
  // regular file.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    return WriteAndClose(fd, data, len);
  }

  static std::atomic<uint32_t> serial{0};
  // Beside the target, since rename cannot cross file systems; process id and serial keep
  // concurrent writers apart.
  const std::string temp = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The bytes reach the disk before the name does, so that not even a power
  // cut can leave an empty file in place of the old one.
  const bool written = WriteAll(fd, data, len) && ::fsync(fd) == 0;
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  // Close may have changed errno; the earlier failure is the one reported.
  if (!written) errno = writeError;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool ReadOnlyFile::Open(const std::string& path) {
  // Closed first, so a failed Open leaves the object closed, not on the old file.
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int64_t ReadOnlyFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return -1;
    return static_cast<int64_t>(bytes);
  }
  return st.st_size;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t len) const {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file gives a short count, not an error: 60 bytes asked at offset 80 of a 100-byte
    // file return 20.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace platform
