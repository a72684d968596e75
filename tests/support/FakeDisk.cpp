/*
 * Puts injected faults and a read log between the code under test and a real disk image. The
 * opener wraps each image it opens in a device that shares one FakeDisk, and a read goes to Admit
 * first, which logs it and either returns an error or lets it reach the image. One mutex guards
 * the faults, counters and log, so a test can change them between reads on other threads.
 */
#include "support/FakeDisk.h"

namespace testsupport {
namespace {

class FakeDevice : public platform::DiskDevice {
 public:
  FakeDevice(std::shared_ptr<FakeDisk> disk, std::unique_ptr<platform::DiskDevice> image)
      : disk_(std::move(disk)), image_(std::move(image)) {}
  uint64_t Size() const override { return image_->Size(); }
  uint32_t SectorSize() const override { return image_->SectorSize(); }
  int ReadAt(uint64_t offset, void* buffer, size_t len) override {
    const int e = disk_->Admit(offset, len);
    if (e != 0) return e;
    return image_->ReadAt(offset, buffer, len);
  }

 private:
  std::shared_ptr<FakeDisk> disk_;
  std::unique_ptr<platform::DiskDevice> image_;
};

}  // namespace

void FakeDisk::FailRange(uint64_t from, uint64_t to, int err) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{from, to, err});
}

void FakeDisk::VanishAfter(uint64_t reads, int err) {
  std::lock_guard lock(mutex_);
  vanishCountdown_ = reads;
  vanishErr_ = err;
  vanished_ = false;
}

void FakeDisk::FailOpen(int n, int err) {
  std::lock_guard lock(mutex_);
  failOpenAt_ = n;
  failOpenErr_ = err;
}

void FakeDisk::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  vanishErr_ = 0;
  vanished_ = false;
  failOpenAt_ = -1;
}

std::vector<FakeDisk::Read> FakeDisk::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

uint64_t FakeDisk::ReadCount() const {
  std::lock_guard lock(mutex_);
  return reads_.size();
}

uint64_t FakeDisk::ReadsTouching(uint64_t from, uint64_t to) const {
  std::lock_guard lock(mutex_);
  uint64_t n = 0;
  for (const Read& r : reads_) {
    // Both ranges are half-open, so ranges that only meet do not count: a read of [0, 512) does
    // not touch [512, 1024).
    if (r.offset < to && r.offset + r.length > from) ++n;
  }
  return n;
}

void FakeDisk::ClearLog() {
  std::lock_guard lock(mutex_);
  reads_.clear();
}

// Logs before looking at faults, so failed reads are logged too. A read refused by a range does
// not use up the countdown. Without range faults, VanishAfter(2, e) lets two reads pass, then the
// third sets vanished_ and later ones give e.
int FakeDisk::Admit(uint64_t offset, uint64_t length) {
  std::lock_guard lock(mutex_);
  reads_.push_back(Read{offset, length});
  if (vanished_) return vanishErr_;
  for (const Fault& f : faults_) {
    if (offset < f.to && offset + length > f.from) return f.err;
  }
  if (vanishErr_ != 0) {
    if (vanishCountdown_ == 0) {
      vanished_ = true;
      return vanishErr_;
    }
    --vanishCountdown_;
  }
  return 0;
}

media::DiskDeviceOpener FakeDisk::Opener() {
  // The lambda's copy keeps the disk alive for as long as the opener exists.
  std::shared_ptr<FakeDisk> self = shared_from_this();
  return [self](const std::string& path, std::unique_ptr<platform::DiskDevice>* out) {
    {
      std::lock_guard lock(self->mutex_);
      // Failed opens count too, and ClearFaults does not restart the numbering.
      const int n = self->opens_++;
      if (n == self->failOpenAt_) return self->failOpenErr_;
    }
    std::unique_ptr<platform::DiskDevice> image;
    const int e = platform::OpenDiskDevice(path, &image);
    if (e != 0) return e;
    *out = std::make_unique<FakeDevice>(self, std::move(image));
    return 0;
  };
}

}  // namespace testsupport
