// Still pictures and MJPG frames: the BMP image byte for byte, its file read
// back by libavcodec's own BMP reader, JPEG output decoded by libavcodec, and
// failures that must leave no file behind.
#include "media/write/QmImageConverter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "support/ImageReader.h"
#include "support/Streams.h"
#include "support/TempDir.h"

using namespace media;
using namespace testsupport;

namespace {

constexpr int kW = 720;
constexpr int kH = 540;
constexpr int kRow = kW * 3;

uint32_t Le32(const Bytes& b, size_t at) {
  // Put together byte by byte, so neither the host's byte order nor alignment matters. The top
  // byte is cast first because shifting a value of 0x80 or more by 24 would overflow an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The picture a viewer sees, top row first: four flat quadrants with a soft
// horizontal ramp, so that placement errors and row-order errors both show
// and JPEG keeps it close.
BgrPicture Scene(int width = kW, int height = kH) {
  BgrPicture p;
  p.width = width;
  p.height = height;
  p.bgr.resize(static_cast<size_t>(width) * height * 3);
  static const uint8_t quads[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {180, 180, 60}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Quadrants count from 0 at top left to 3 at bottom right.
      const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      uint8_t* px = p.bgr.data() + (static_cast<size_t>(y) * width + x) * 3;
      // The ramp restarts in each half. At width 720 it adds at most 359 * 40 / 720 = 19, so the
      // brightest value is 219 and the byte cannot wrap.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(quads[q][c] + (x % (width / 2)) * 40 / width);
    }
  }
  return p;
}

// The same picture as BMP rows (row length padded to 4 bytes), bottom row first
// unless topDown.
Bytes AsRows(const BgrPicture& p, bool topDown, size_t extra = 0) {
  const size_t row = static_cast<size_t>(CQmImageConverter::BmpRowBytes(p.width, 24));
  Bytes out(row * p.height + extra, 0);
  for (int y = 0; y < p.height; ++y) {
    // Bottom-up order puts picture row 0 into the last stored row, 539 of 540. Padding bytes stay
    // zero because only the pixels are copied.
    const int dst = topDown ? y : p.height - 1 - y;
    std::memcpy(out.data() + dst * row, p.Pixel(0, y), static_cast<size_t>(p.width) * 3);
  }
  return out;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  // Lists every entry, so a temporary file left behind shows up as well as the target.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST(ImageConverter, BmpHeaderFieldByField) {
  struct Case {
    int width, height, topDown, byteCount;
    int32_t biHeight;
  };
  // A negative height is how BMP marks rows stored top first, so the direction of the rows shows
  // in the sign alone.
  const Case cases[] = {
      {kW, kH, 0, kW * kH * 3, kH},
      {kW, kH, 1, kW * kH * 3, -kH},
      {3, 2, 0, 24, 2},                // 9 bytes of pixels padded to 12 per row
      {kW, kH, 0, kW * kH * 4, kH},    // a buffer longer than the picture is copied whole
  };
  CQmImageConverter conv;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " topDown " << c.topDown);
    Bytes pixels(static_cast<size_t>(c.byteCount));
    // Neighbouring bytes differ under this pattern, so pixels copied with a shift would not
    // compare equal.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    Bytes image;
    const int32_t size = conv.BuildBmp(c.height, image, pixels.data(), 24, c.topDown, c.width, c.byteCount);
    // The pixels start after a 14-byte file header and a 40-byte info header.
    ASSERT_EQ(size, 54 + c.byteCount);
    ASSERT_EQ(image.size(), static_cast<size_t>(size));
    EXPECT_EQ(Le16(image, 0), 0x4D42);
    EXPECT_EQ(Le32(image, 2), static_cast<uint32_t>(size));
    EXPECT_EQ(Le32(image, 6), 0u);
    EXPECT_EQ(Le32(image, 10), 54u);
    EXPECT_EQ(Le32(image, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(Le32(image, 18)), c.width);
    EXPECT_EQ(static_cast<int32_t>(Le32(image, 22)), c.biHeight);
    EXPECT_EQ(Le16(image, 26), 1);
    EXPECT_EQ(Le16(image, 28), 24);
    // The rest of the info header, from compression to the colour counts, is zero, which means
    // plain uncompressed pixels without a palette.
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Le32(image, at), 0u) << "offset " << at;
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.begin() + 54));
  }
}

TEST(ImageConverter, SavedBmpReadsBackAsThePicture) {
  TempDir dir;
  CQmImageConverter conv;
  const BgrPicture scene = Scene();
  // Both row orders must decode to the same picture, as the header tells the reader which way up
  // the rows are.
  for (int topDown : {0, 1}) {
    SCOPED_TRACE(topDown);
    const Bytes rows = AsRows(scene, topDown == 1);
    const std::string path = dir.File("still" + std::to_string(topDown) + ".bmp");
    ASSERT_EQ(conv.SaveBmp(path, rows.data(), 24, topDown, kW, kH, static_cast<int>(rows.size())), 1);
    const Bytes file = ReadFileBytes(path);
    // 720 * 540 * 3 + 54. A row of 2160 bytes is already a multiple of 4, so there is no padding
    // here.
    ASSERT_EQ(file.size(), 1166454u);
    // Rows reach the file in the order given; the converter does not turn them round.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + 54));
    BgrPicture back;
    ASSERT_TRUE(DecodeBmp(file, &back));
    EXPECT_EQ(back.width, kW);
    EXPECT_EQ(back.height, kH);
    EXPECT_TRUE(back.bgr == scene.bgr);
  }
}

TEST(ImageConverter, PaddedRowsOfAnOddWidthReadBack) {
  TempDir dir;
  CQmImageConverter conv;
  const BgrPicture scene = Scene(354, 10);  // 1062 bytes of pixels, rows of 1064
  const Bytes rows = AsRows(scene, false);
  ASSERT_EQ(rows.size(), 1064u * 10);
  const std::string path = dir.File("odd.bmp");
  ASSERT_EQ(conv.SaveBmp(path, rows.data(), 24, 0, 354, 10, static_cast<int>(rows.size())), 1);
  BgrPicture back;
  ASSERT_TRUE(DecodeBmp(ReadFileBytes(path), &back));
  // A reader or writer that missed the two padding bytes would shift each row after the first a
  // little further, and the comparison would fail.
  EXPECT_TRUE(back.bgr == scene.bgr);
}

TEST(ImageConverter, PicturesThatCannotFillTheirRowsAreRefused) {
  struct Case {
    const char* name;
    int width, height, byteCount;
    bool nullPixels;
  };
  const Case cases[] = {
      {"no pixels at all (a header alone)", kW, kH, 0, false},
      {"one row short", kW, kH, kRow * (kH - 1), false},
      {"one byte short", kW, kH, kRow * kH - 1, false},
      {"no width", 0, kH, kRow * kH, false},
      {"no height", kW, 0, kRow * kH, false},
      {"negative size", -kW, kH, kRow * kH, false},
      {"no buffer", kW, kH, kRow * kH, true},
  };
  TempDir dir;
  CQmImageConverter conv;
  // The buffer holds a full picture in every case, so a refusal comes from the arguments alone.
  // With "one byte short", only the stated count is too small.
  const Bytes pixels(static_cast<size_t>(kRow) * kH, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* px = c.nullPixels ? nullptr : pixels.data();
    Bytes image;
    EXPECT_EQ(conv.BuildBmp(c.height, image, px, 24, 0, c.width, c.byteCount), 0);
    EXPECT_EQ(conv.SaveBmp(dir.File("x.bmp"), px, 24, 0, c.width, c.height, c.byteCount), 0);
    Bytes jpeg;
    EXPECT_EQ(conv.EncodeJpeg(jpeg, c.byteCount, px, 0, c.width, c.height), 0);
    EXPECT_TRUE(jpeg.empty());
    // Checked after all three calls: a refused picture may not leave even an empty file.
    EXPECT_TRUE(Listing(dir.path()).empty());
  }
}

TEST(ImageConverter, WriteFailuresReportZeroAndLeaveNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), Bytes{1, 2, 3}));
  // The folder already holds "plain", so failures are measured against this listing rather than
  // against an empty folder.
  const std::set<std::string> before = Listing(dir.path());
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"folder does not exist", dir.File("missing/still.bmp")},
      {"parent is a file", dir.File("plain/still.bmp")},
      {"path is a folder", dir.path()},
      {"folder that takes no files", "/proc/still.bmp"},
      {"full disk", "/dev/full"},
  };
  CQmImageConverter conv;
  const Bytes rows = AsRows(Scene(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conv.SaveBmp(c.path, rows.data(), 24, 0, kW, kH, static_cast<int>(rows.size())), 0);
    EXPECT_EQ(Listing(dir.path()), before);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/still.bmp"));
  struct stat st {};
  // Cleaning up after the failed write must not remove or replace the device itself, which could
  // happen when the tests run as root.
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(ReadFileBytes(dir.File("plain")), (Bytes{1, 2, 3}));
}

// A regular file that fills up part way: the partial file goes, and a picture
// saved earlier under the same name survives.
TEST(ImageConverter, ShortWriteKeepsTheEarlierFile) {
  TempDir dir;
  const std::string path = dir.File("still.bmp");
  const Bytes earlier(1000, 0x5A);
  ASSERT_TRUE(WriteFileBytes(path, earlier));
  CQmImageConverter conv;
  const Bytes rows = AsRows(Scene(), false);

  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. Once it is
  // ignored, the write simply fails and SaveBmp can report it.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lies between the 1000 bytes of the earlier file and the 1166454 of the new one, so the write
  // stops part way. Only the soft limit is lowered, so it can be raised again.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = conv.SaveBmp(path, rows.data(), 24, 0, kW, kH, static_cast<int>(rows.size()));
  // Limit and handler are restored before the checks, since a failing ASSERT would leave the test
  // with both still in force.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"still.bmp"});
  EXPECT_EQ(ReadFileBytes(path), earlier);

  // The same converter succeeds once there is room, so the failure left nothing stuck in it, and
  // the earlier file is now replaced.
  ASSERT_EQ(conv.SaveBmp(path, rows.data(), 24, 0, kW, kH, static_cast<int>(rows.size())), 1);
  EXPECT_EQ(ReadFileBytes(path).size(), 1166454u);
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"still.bmp"});
}

TEST(ImageConverter, JpegDecodesToThePictureWithinItsError) {
  CQmImageConverter conv;
  const BgrPicture scene = Scene();
  Bytes first;
  for (int topDown : {0, 1}) {
    SCOPED_TRACE(topDown);
    // A third more bytes than the picture needs; the encoder must go by width and height and
    // ignore the rest.
    const Bytes rows = AsRows(scene, topDown == 1, kRow * kH / 3);  // longer buffers are fine
    Bytes jpeg;
    const int64_t n = conv.EncodeJpeg(jpeg, static_cast<int>(rows.size()), rows.data(), topDown, kW, kH);
    ASSERT_GT(n, 0);
    ASSERT_EQ(static_cast<size_t>(n), jpeg.size());
    // A JPEG stream opens with the marker FF D8 and closes with FF D9, so these four bytes show
    // that it is complete.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    BgrPicture back;
    ASSERT_TRUE(DecodeJpeg(jpeg, &back));
    EXPECT_EQ(back.width, kW);
    EXPECT_EQ(back.height, kH);
    EXPECT_GT(Psnr(back, scene), 35.0);
    // The middle of each quadrant keeps its colour.
    for (int q = 0; q < 4; ++q) {
      // For quadrant 3 this is x = 360 + 180 = 540 and y = 270 + 135 = 405, far from the colour
      // edges where JPEG blurs most.
      const int x = (q % 2) * kW / 2 + kW / 4, y = (q / 2) * kH / 2 + kH / 4;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.Pixel(x, y)[c], scene.Pixel(x, y)[c], 6) << q << "/" << c;
    }
    // The first pass keeps its bytes for the second. Equality is exact because both passes
    // describe the same pixels, so the encoder has to see them in the same order.
    if (topDown == 0) first = jpeg;
    else EXPECT_EQ(jpeg, first);  // one picture whichever order its rows come in
  }
}
