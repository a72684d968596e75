// Split grids, pages and channel masks of the video window, as pure rules and
// through the window's own operations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "WindowFixture.h"
#include "player/VideoLayout.h"
#include "player/VideoWnd.h"

using namespace player;
using windowtest::App;

TEST(VideoLayout, GridSideOfEachSplit) {
  // Indexed by split, so entry 0 is only a filler. The side is the smallest whose square holds the
  // split: 5 needs 3, as 2 x 2 gives four cells, and 10 needs 4.
  const int expected[17] = {1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4};
  for (int split = 1; split <= 16; ++split) EXPECT_EQ(GridSide(split), expected[split]) << split;
}

TEST(VideoLayout, CellsTileTheAreaExactly) {
  Rect cells[kMaxChannels];
  bool visible[kMaxChannels];
  ComputeLayout(100, 60, 9, 0, 9, cells, visible);
  // Column edges are thirds of 100 rounded up, 33.3 to 34 and 66.7 to 67, giving widths of 34, 33
  // and 33. Neighbours share an edge value, so no gap opens between them.
  const int cols[4] = {0, 34, 67, 100}, rows[4] = {0, 20, 40, 60};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(cells[k], (Rect{cols[k % 3], rows[k / 3], cols[k % 3 + 1], rows[k / 3 + 1]})) << k;
  }
  struct Case {
    int split;
    int w, h;
  } cases[] = {{4, 360, 270}, {9, 240, 180}, {16, 180, 135}};
  for (const Case& c : cases) {
    ComputeLayout(720, 540, c.split, 0, 16, cells, visible);
    for (int i = 0; i < c.split && i < 16; ++i) {
      EXPECT_EQ(cells[i].Width(), c.w) << c.split;
      EXPECT_EQ(cells[i].Height(), c.h) << c.split;
    }
  }
  // Odd sizes: every pixel belongs to exactly one cell of the page.
  for (int split : {4, 9, 16}) {
    // Neither 101 nor 67 divides evenly by 2, 3 or 4, so each of these grids has to spread a
    // remainder over its cells.
    ComputeLayout(101, 67, split, 0, split, cells, visible);
    int covered = 0;
    for (int i = 0; i < split && i < 16; ++i) covered += cells[i].Width() * cells[i].Height();
    EXPECT_EQ(covered, 101 * 67) << split;
  }
}

TEST(VideoLayout, NineCellPagesOfSixteenChannelsHoldEight) {
  Rect cells[kMaxChannels];
  bool visible[kMaxChannels];
  // A page of split 9 advances by eight channels, so page 1 starts at channel 8 and its ninth cell
  // stays empty. Channels hidden on this page still get a rectangle, the one they have on their
  // own page.
  ComputeLayout(300, 300, 9, 1, 16, cells, visible);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(visible[i], i >= 8) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(cells[i], cells[i - 8]);
  EXPECT_EQ(PageCount(9, 16), 2);
  EXPECT_EQ(PageCount(4, 16), 4);
  EXPECT_EQ(PageCount(1, 9), 8);  // eight channels: the empty ninth is never paged to
  EXPECT_EQ(PageCount(4, 9), 2);
}

TEST(VideoLayout, PageMasks) {
  // The mask is a run of channel bits moved up by page times channels per page: split 4, page 2 is
  // 0xF shifted by 8, or 0x0F00. Split 9 uses eight bits, so page 1 gives 0xFF00. For split 4,
  // page 8 the shift would be 32, which C++ leaves undefined for a 32-bit word.
  struct Case {
    int split, page;
    uint32_t mask;
  } cases[] = {{16, 0, 0xFFFF}, {4, 2, 0x0F00}, {9, 1, 0xFF00}, {1, 5, 0x0020}, {0, 0, 0},
               // Pages past the channels: no bit, never a shift past the word.
               {4, 8, 0}, {4, 7, 0}, {1, 16, 0}, {1, 40, 0}, {16, 1, 0}, {9, 2, 0}, {4, -1, 0}};
  for (const Case& c : cases) EXPECT_EQ(PageChannelMask(c.split, c.page), c.mask) << c.split << "/" << c.page;
}

TEST(VideoLayout, PageFromVideoMaskOnlyBelowTheChannelCount) {
  // The result is the position of the set bit, here bit 2. A bit at or above the channel count, or
  // an empty mask, gives -1.
  EXPECT_EQ(PageFromVideoMask(0x0004, 4), 2);
  EXPECT_EQ(PageFromVideoMask(0x0100, 4), -1);  // channel 8 of a 4-channel source
  EXPECT_EQ(PageFromVideoMask(0x0000, 4), -1);
  EXPECT_EQ(PageFromVideoMask(0x8000, 16), 15);
  EXPECT_EQ(PageFromVideoMask(0x10000, 16), -1);
}

class WindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    wnd = std::make_unique<CVideoWnd>(nullptr, [this](const QString& t, const QString&) { boxes << t; });
    wnd->resize(300, 300);
    wnd->Create(nullptr);
  }
  std::pair<int, int> Split() {
    // Starting at -1, a pair no valid layout has, makes a GetSplit that fills in nothing show up
    // in the comparison.
    int s = -1, p = -1;
    wnd->GetSplit(&s, &p);
    return {s, p};
  }
  std::unique_ptr<CVideoWnd> wnd;
  QStringList boxes;
};

TEST_F(WindowLayout, ChannelCountStartsAllChannelsOnOnePage) {
  ASSERT_TRUE(wnd->SetChannelCount(8));
  // The count reported is that of the grid's cells: eight channels need a 3 x 3 grid, so it reads
  // 9. The refused counts below leave it unchanged.
  EXPECT_EQ(wnd->GetChannelCount(), 9);
  EXPECT_EQ(Split(), std::make_pair(9, 0));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(wnd->VisibleOnPage(i), i < 9) << i;
  EXPECT_FALSE(wnd->SetChannelCount(17));
  EXPECT_FALSE(wnd->SetChannelCount(-1));
  EXPECT_EQ(wnd->GetChannelCount(), 9);
}

TEST_F(WindowLayout, PagingWrapsAtThePageCount) {
  // Page -1 asks for the next page if the split is already in use, and for page 0 if the split
  // changes. With 16 channels, going from split 16 to 4 gives page 0 and then 1. Nine channels at
  // split 1 have eight pages, so page 7 wraps to 0.
  struct Case {
    int count, fromSplit, fromPage, split;
    std::vector<int> pages;
  } cases[] = {
      {16, 4, 0, 4, {1, 2, 3, 0}},
      {16, 9, 0, 9, {1, 0, 1}},
      {16, 16, 0, 4, {0, 1}},
      {9, 1, 7, 1, {0, 1}},
      {5, 4, 0, 4, {1, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(wnd->SetChannelCount(c.count));
    ASSERT_TRUE(wnd->SetSplit(c.fromSplit, c.fromPage));
    for (int page : c.pages) {
      ASSERT_TRUE(wnd->SetSplit(c.split, -1));
      EXPECT_EQ(Split(), std::make_pair(c.split, page)) << c.count << " " << c.fromSplit;
    }
  }
}

TEST_F(WindowLayout, SplitsAndPagesOutsideTheChannelsAreRefusedOrReset) {
  ASSERT_TRUE(wnd->SetChannelCount(9));
  ASSERT_TRUE(wnd->SetSplit(4, 1));
  // Nine channels cannot fill a 16 split, and 0 is no split at all; both calls fail and leave
  // split 4, page 1 in place.
  EXPECT_FALSE(wnd->SetSplit(16, 0));
  EXPECT_FALSE(wnd->SetSplit(0, 0));
  EXPECT_EQ(Split(), std::make_pair(4, 1));
  // An explicit page past the channels starts at the first page, and paging
  // from there goes on normally.
  ASSERT_TRUE(wnd->SetSplit(4, 8));
  EXPECT_EQ(Split(), std::make_pair(4, 0));
  ASSERT_TRUE(wnd->SetSplit(1, 12));
  EXPECT_EQ(Split(), std::make_pair(1, 0));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(wnd->VisibleOnPage(i), i == 0);
}

TEST_F(WindowLayout, DoubleClickEnlargesAndReturns) {
  QSignalSpy spy(wnd.get(), &CVideoWnd::splitChanged);
  ASSERT_TRUE(wnd->SetChannelCount(16));
  ASSERT_TRUE(wnd->SetSplit(9, 0));
  // In the 300 x 300 window cell 6 starts the bottom row at (0, 200), so the click at (5, 205)
  // enlarges channel 6. In split 1 the page number is the channel number, hence the pair (1, 6).
  const Rect cell = wnd->CellRect(6);
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(cell.left + 5, cell.top + 5));
  EXPECT_EQ(Split(), std::make_pair(1, 6));
  EXPECT_EQ(spy.count(), 0);  // queued: delivered after the handler returns
  QCoreApplication::processEvents();
  // SetChannelCount and SetSplit were called after the spy was set up, yet only the double click
  // is counted: layout calls from code do not emit splitChanged.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(wnd->CellRect(6), (Rect{0, 0, 300, 300}));
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Split(), std::make_pair(9, 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 2);
  // Back on page 1 of split 9: its first cell is channel 8.
  ASSERT_TRUE(wnd->SetSplit(9, 1));
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Split(), std::make_pair(1, 8));
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Split(), std::make_pair(9, 1));
}

TEST_F(WindowLayout, DoubleClickOnEmptyCellsChangesNothing) {
  QSignalSpy spy(wnd.get(), &CVideoWnd::splitChanged);
  // Five channels, split 4, page 1: channel 4 alone in the first cell.
  ASSERT_TRUE(wnd->SetChannelCount(5));
  ASSERT_TRUE(wnd->SetSplit(4, 1));
  // The point lies in the fourth cell, which would be channel 7. The reported count is rounded up
  // to the grid, but the click is judged by the five channels really set, so nothing is enlarged.
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(250, 250));
  EXPECT_EQ(Split(), std::make_pair(4, 1));
  // Eight channels in a 3 x 3 grid: the ninth cell holds no channel.
  ASSERT_TRUE(wnd->SetChannelCount(8));
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(250, 250));
  EXPECT_EQ(Split(), std::make_pair(9, 0));
  QCoreApplication::processEvents();
  // One signal for each of the two double clicks, even though neither changed the layout; a
  // receiver cannot take splitChanged as proof of a new split.
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(WindowLayout, ReturnToASplitTheChannelsNoLongerHave) {
  QSignalSpy spy(wnd.get(), &CVideoWnd::splitChanged);
  ASSERT_TRUE(wnd->SetChannelCount(16));  // remembers split 16 to return to
  ASSERT_TRUE(wnd->SetChannelCount(1));
  // At split 1 a double click goes back to the remembered split, but 16 is more than the single
  // channel allows, so the window stays at split 1, page 0. The signal is still sent.
  QTest::mouseDClick(wnd.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Split(), std::make_pair(1, 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(WindowLayout, ChannelFlagsAndSettings) {
  EXPECT_FALSE(wnd->IsChannelSelected(16));
  EXPECT_FALSE(wnd->SetChannelActive(16, true));
  EXPECT_FALSE(wnd->SetChannelSelected(-1, true));
  EXPECT_TRUE(wnd->SetChannelSelected(3, true));
  EXPECT_TRUE(wnd->IsChannelSelected(3));
  EXPECT_TRUE(wnd->ClearSelection());
  EXPECT_FALSE(wnd->IsChannelSelected(3));
  // Channel 15 is the last valid index and is active without having been set; the refused call for
  // 16 did not touch it.
  EXPECT_TRUE(wnd->IsChannelActive(15));
  // Black is not kept as 0 but comes back as 0x050505, so callers should use the returned colour
  // rather than the one they passed.
  EXPECT_EQ(wnd->SetOsdTextColor(0), 0x050505u);
  EXPECT_EQ(wnd->SetOsdOutlineColor(0x123456), 0x123456u);
  // A null format is accepted and read back as an empty string.
  wnd->SetTimeFormat(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(wnd->GetTimeFormat(), QString());
}

TEST(WindowBeforeCreate, LayoutCallsOnlyRecordValues) {
  App();
  CVideoWnd wnd;
  EXPECT_TRUE(wnd.SetChannelCount(4));
  // Page 3 is the last of the four pages at split 1. The values are kept without Create, while the
  // drawing calls below return 0.
  EXPECT_TRUE(wnd.SetSplit(1, 3));
  int s, p;
  wnd.GetSplit(&s, &p);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(wnd.Redraw(), 0);
  EXPECT_EQ(wnd.RecreateFonts(), 0);
}
