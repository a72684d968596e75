/*
 * Checks how CSkinDialog spreads a small background over a larger window, how it shapes the window
 * and how a drag moves it. Coded writes a source pixel's coordinates into its colour, so a painted
 * pixel shows where it was copied from. PaintBackground is tested on a plain image; the window
 * tests set up a dialog, show it and then read its mask, picture or position. The last test puts
 * the dialog together with buttons, sliders and a status panel for a screenshot.
 */
#include "ui/SkinBitmaps.h"
#include "ui/SkinButton.h"
#include "ui/SkinDialog.h"
#include "ui/SkinSlider.h"
#include "ui/StatusPanel.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

namespace {

// A background whose every pixel says where it came from.
QImage Coded(int w, int h)
{
    // Red holds x and green holds y, so neither side may exceed 256 or codes would repeat. Blue is
    // 77 throughout, so black can't come from this image and marks a pixel that was not painted.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x, y, 77));
    return image;
}

TEST(SkinBackground, CornersCopiedEdgesStretchedFromThinSlices)
{
    testsupport::QtApp();
    const QImage bg = Coded(100, 80);
    QImage out(400, 300, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    CSkinDialog::PaintBackground(p, bg, 400, 300);
    p.end();
    auto from = [&](int x, int y) { return bg.pixel(x, y); };
    // Corners are copied unscaled. The top edge stretches source columns 50 to 59 over 300 pixels,
    // 30 for each: x = 348 lies 298 in, 298 / 30 gives 9, column 59. The left edge stretches rows
    // 40 to 47 over 220 pixels, 27.5 for each: y = 258 lies 218 in, which gives 7, row 47.
    struct Case {
        const char* what;
        QPoint at;
        QRgb expected;
    } cases[] = {
        {"top-left corner", {0, 0}, from(0, 0)},
        {"top-left corner end", {49, 39}, from(49, 39)},
        // The edges are drawn after the corners and overlap each right and
        // bottom corner by its first column or row.
        {"top-right corner under the top edge", {349, 0}, from(59, 0)},
        {"top-right corner", {350, 0}, from(51, 0)},
        {"top-right corner end", {398, 39}, from(99, 39)},
        {"bottom-left corner under the left edge", {0, 259}, from(0, 47)},
        {"bottom-left corner", {0, 260}, from(0, 41)},
        {"bottom-left corner end", {49, 298}, from(49, 79)},
        {"bottom-right corner", {350, 260}, from(51, 41)},
        {"bottom-right corner end", {398, 298}, from(99, 79)},
        {"top edge start", {50, 0}, from(50, 0)},
        {"top edge end", {348, 39}, from(59, 39)},  // a slice 10 wide stretched to 300
        {"bottom edge", {50, 259}, from(50, 40)},
        {"bottom edge end", {348, 298}, from(59, 79)},
        {"left edge start", {0, 40}, from(0, 40)},
        {"left edge end", {49, 258}, from(49, 47)},  // a slice 8 high stretched to 220
        {"right edge", {349, 40}, from(50, 40)},
        {"right edge end", {398, 258}, from(99, 47)},
        {"middle left alone", {200, 150}, qRgb(0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(out.pixel(c.at) & 0xFFFFFF, c.expected & 0xFFFFFF) << c.what;
}

TEST(SkinDialogWindow, PaintsItsBackgroundAndCutsRoundedCorners)
{
    testsupport::QtApp();
    CSkinDialog dlg;
    dlg.resize(400, 300);
    EXPECT_TRUE(dlg.mask().isEmpty());  // no background: no region
    EXPECT_FALSE(dlg.SetBackground(99999));
    dlg.SetCornerSize(12, 12);
    ASSERT_TRUE(dlg.SetBackground(Coded(100, 80)));
    // At 401 x 300 the last column is 400 and the last row 299, which the points below rely on.
    // The mask is read once this size, the corner size and the background are in place.
    dlg.resize(401, 300);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QRegion region = dlg.mask();
    struct Case {
        QPoint at;
        bool inside;
    } cases[] = {{{0, 0}, false},     {{400, 0}, false},  {{0, 299}, false},  {{400, 299}, false},
                 {{1, 1}, false},     {{200, 0}, true},   {{0, 150}, true},   {{400, 150}, true},
                 {{200, 299}, true},  {{6, 6}, true},     {{200, 150}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(region.contains(c.at), c.inside) << c.at.x() << "," << c.at.y();
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixel(10, 10) & 0xFFFFFF, qRgb(10, 10, 77) & 0xFFFFFF);
    // The corner block starts at 401 - 50 = 351 and 300 - 40 = 260 and comes from (51, 41). 360 is
    // 9 further and 270 is 10 further, hence (60, 51).
    EXPECT_EQ(shot.pixel(360, 270) & 0xFFFFFF, qRgb(60, 51, 77) & 0xFFFFFF);  // bottom-right corner
}

TEST(SkinDialogWindow, ADragAnywhereMovesTheWindow)
{
    testsupport::QtApp();
    // The press is at (50, 50), so moved is the distance from there: (80, 90) gives (30, 40).
    struct Case {
        bool dragAnywhere;
        QPoint to;
        QPoint moved;
    } cases[] = {
        {true, {80, 90}, {30, 40}},
        {true, {51, 51}, {0, 0}},  // less than a drag: a click stays a click
        {false, {80, 90}, {0, 0}},
    };
    for (const Case& c : cases) {
        CSkinDialog dlg;
        dlg.SetBackground(Coded(100, 80));
        dlg.resize(300, 200);
        dlg.move(100, 100);
        dlg.SetDragAnywhere(c.dragAnywhere);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // Read back after the window is shown, since a window manager may place it elsewhere than
        // (100, 100).
        const QPoint start = dlg.pos();
        QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(&dlg, c.to);
        // Once the window has moved, the same local point lies further along on the screen; the
        // release must not move the window a second time.
        QTest::mouseRelease(&dlg, Qt::LeftButton, {}, c.to);
        EXPECT_EQ(dlg.pos() - start, c.moved) << c.dragAnywhere << " " << c.to.x();
    }
}

// The skinned pieces together at the main window's first size, outside the
// rounded region shown in magenta.
TEST(SkinDialogWindow, ScreenshotOfTheSkinAtTheFirstWindowSize)
{
    testsupport::QtApp();
    CSkinDialog dlg;
    dlg.SetCornerSize(12, 12);
    ASSERT_TRUE(dlg.SetBackground(363));
    dlg.resize(645, 550);
    const int W = 645, H = 550;
    auto* video = new QWidget(&dlg);
    video->setGeometry(2, 27, W - 5, H - 102);
    // A child widget doesn't fill its background by default, and the dialog's bitmap would show
    // through.
    video->setAutoFillBackground(true);
    QPalette pal = video->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    video->setPalette(pal);
    auto* title = new CTransparentStatic(&dlg);
    title->setGeometry(22, 4, 400, 18);
    title->setText("DVR-K720 Series viewer 15.9.11.7");
    auto button = [&](int bitmap, bool mask, QPoint at) {
        auto* b = new CSkinButton(&dlg);
        EXPECT_TRUE(b->LoadBitmaps(bitmap, 0, 0, 0, mask ? 1 : 0)) << bitmap;
        b->move(at);
    };
    // x is written for a width of 608 and shifted by the difference, which keeps the distance to
    // the right edge: 560 + 645 - 608 = 597.
    button(261, false, {560 + W - 608, 2});
    button(264, false, {582 + W - 608, 2});
    // The same for the height, counted from 300: 262 + 250 puts the buttons at y = 512.
    const int bottom = H - 300;
    const int xs[] = {10, 49, 80, 111, 142, 173, 204, 274, 336, 367};
    // Paired with xs by index. The loop runs over the length of xs, so the two lists have to stay
    // equally long.
    const int ids[] = {281, 230, 282, 227, 236, 200, 231, 242, 300, 245};
    for (size_t i = 0; i < std::size(xs); ++i)
        button(ids[i], true, {xs[i], 262 + bottom});
    button(371, true, {500 + W - 608, 262 + bottom});
    auto* volume = new CSkinSlider(&dlg, 1638);
    volume->SetChannelBitmap(277, 276, true, 0xFF00FF, 0, 0);
    volume->SetThumbBitmap(275, 278, true, 0xFF00FF, 0, 0);
    volume->SetMargins(4, 1, 4, 0);
    // The range comes first because SetPos clamps to the range in force. 39322 is about six tenths
    // of it.
    volume->SetRange(0, 65535);
    volume->SetPos(39322);
    volume->move(532 + W - 608, 269 + bottom);
    auto* seek = new CSkinSlider(&dlg, 1658);
    // Set ahead of the channel bitmap, which would otherwise replace the width of 619 with its
    // own.
    seek->SetStretchChannel(true);
    seek->resize(W - 26, 12);
    seek->SetChannelBitmap(215, 216, false, 0, 0, 0);
    seek->SetThumbBitmap(218, 217, true, 0xFF00FF, 0, 0);
    seek->SetRange(0, 100);
    seek->SetPos(35);
    seek->move(13, H - 52);
    auto* status = new CStatusPanel(&dlg);
    status->SetBitmapId(320);
    status->SetLayout(CStatusPanel::kPlayerLayout);
    status->SetStateIcon(6);
    status->SetTexts(QString::fromUtf16(u"一時停止"), "2026/12/19 05:30:00");
    // Takes y 476 to 492, between the video, whose last row is 474, and the seek bar at 498.
    status->setGeometry(13, H - 74, W - 116, 17);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QImage shot = dlg.grab().toImage();
    const QRegion region = dlg.mask();
    // The grab is a full rectangle, so the window's mask is applied by hand. An empty region
    // contains no point and would turn the whole picture magenta.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!region.contains(QPoint(x, y)))
                shot.setPixel(x, y, qRgb(255, 0, 255));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(255, 0, 255));
    EXPECT_TRUE(testsupport::SaveScreenshot(shot, "skin_dialog"));
}

}  // namespace
