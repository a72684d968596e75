/*
 * Tests CSkinSlider: the conversion between positions and pixels, mouse and key input, the
 * drawing, and the notices Track, EndTrack and Hover, which carry a position as their second
 * argument. A handler changes the position at once but posts its notice, so a test can read GetPos
 * directly and has to run the event loop before it looks at a spy. Make builds a slider from solid
 * images, and Show follows once the sliders are in place. SetPos clamps to the range while
 * SetRange leaves the position alone, so the range is set first.
 */
#include "ui/SkinBitmaps.h"
#include "ui/SkinSlider.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <memory>

namespace {

// One grabbed pixel is enough to tell parent, channel, active channel and thumb apart.
const QColor kParent(200, 30, 30);
const QColor kChannel(20, 20, 120);
const QColor kActive(20, 160, 20);
const QColor kThumb(240, 240, 240);

QImage Solid(int w, int h, const QColor& c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

class Sliders : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::QtApp();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(420, 60);
        QPalette pal = parent_->palette();
        pal.setColor(QPalette::Window, kParent);
        parent_->setPalette(pal);
        parent_->setAutoFillBackground(true);
    }
    // A slider of the given width with a thumb of the given width and no margins.
    CSkinSlider* Make(int width, int thumbWidth, int min = 0, int max = 100)
    {
        // 1658 is the number that comes back as the first argument of Track, by which a receiver
        // can tell sliders apart.
        auto* s = new CSkinSlider(parent_.get(), 1658);
        // The channel image gives the slider its size, here width x 12. The thumb's second image
        // below is empty, which is accepted.
        EXPECT_TRUE(s->SetChannelImages(Solid(width, 12, kChannel), Solid(width, 12, kActive), false, 0, 0, 0));
        EXPECT_TRUE(s->SetThumbImages(Solid(thumbWidth, 12, kThumb), QImage(), false, 0, 0, 0));
        s->SetRange(min, max);
        s->move(10, 10);
        return s;
    }
    void Show()
    {
        parent_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
    }
    std::unique_ptr<QWidget> parent_;
};

TEST_F(Sliders, PositionsAndPixels)
{
    CSkinSlider* s = Make(200, 10);
    EXPECT_EQ(s->size(), QSize(200, 12));  // the channel's size
    // PosToPixel gives the centre of the thumb. A thumb of 10 on 200 pixels leaves 190 of travel,
    // starting at 5: position 25 gives 5 + 47 = 52, the half dropped. Positions outside the range
    // are not clamped: -50 gives 5 - 95 = -90 and 150 gives 5 + 285 = 290.
    struct Case {
        int pos, pixel;
    } cases[] = {{0, 5}, {100, 195}, {50, 100}, {25, 52}, {-50, -90}, {150, 290}};
    for (const Case& c : cases)
        EXPECT_EQ(s->PosToPixel(c.pos), c.pixel) << c.pos;
    // The way back is exact for these three: pixel 100 is 95 into the travel, and 95 * 100 / 190 =
    // 50.
    for (int pos : {0, 50, 100})
        EXPECT_EQ(s->PixelToPos(s->PosToPixel(pos)), pos) << pos;

    // The volume slider's form: margins and a range of 0..65535.
    auto* v = new CSkinSlider(parent_.get());
    v->SetChannelImages(Solid(68, 14, kChannel), QImage(), false, 0, 0, 0);
    v->SetThumbImages(Solid(10, 13, kThumb), QImage(), false, 0, 0, 0);
    // Margins of 4 at both ends move the first centre to 4 + 5 = 9 and the last to 68 - 4 - 5 =
    // 59, which leaves 50 pixels for the whole range.
    v->SetMargins(4, 1, 4, 0);
    v->SetRange(0, 65535);
    EXPECT_EQ(v->PosToPixel(0), 9);
    EXPECT_EQ(v->PosToPixel(65535), 59);
    EXPECT_EQ(v->PixelToPos(59), 65535);

    // An empty range counts positions as pixels; a slider too narrow for its
    // thumb answers its minimum instead of dividing by nothing.
    s->SetRange(0, 0);
    EXPECT_EQ(s->PosToPixel(0), 5);
    CSkinSlider* narrow = Make(8, 10, 3, 9);
    EXPECT_EQ(narrow->PixelToPos(4), 3);
}

TEST_F(Sliders, AClickBesideTheThumbJumpsAndNoticesComeAfterwards)
{
    CSkinSlider* s = Make(200, 10);
    Show();
    QSignalSpy track(s, &CSkinSlider::Track);
    QSignalSpy end(s, &CSkinSlider::EndTrack);
    // The thumb covers 0 to 9, so x = 100 is beside it. sendEvent returns when the handler does
    // and runs no event loop, which keeps the posted notice in the queue for the check below.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 6), s->mapToGlobal(QPointF(100, 6)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &press);
    EXPECT_EQ(s->GetPos(), 50);
    EXPECT_EQ(track.count(), 0);  // posted: not before the press handling has returned
    QApplication::processEvents();
    ASSERT_EQ(track.count(), 1);
    EXPECT_EQ(track[0][0].toInt(), 1658);
    EXPECT_EQ(track[0][1].toInt(), 50);
    EXPECT_TRUE(s->hasFocus());
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(100, 6));
    QApplication::processEvents();
    ASSERT_EQ(end.count(), 1);
    EXPECT_EQ(end[0][1].toInt(), 50);
    EXPECT_FALSE(s->IsDragging());
}

TEST_F(Sliders, ADragKeepsWhereThePointerTookHoldOfTheThumb)
{
    CSkinSlider* s = Make(200, 10);
    // Position 50 puts the centre at 100, so the thumb covers 95 to 104 and a press at 103 takes
    // hold of it.
    s->SetPos(50);
    Show();
    QSignalSpy track(s, &CSkinSlider::Track);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(103, 6));  // 3 pixels right of the centre
    EXPECT_EQ(s->GetPos(), 50);                                 // on the thumb: no jump
    for (int x = 104; x <= 140; ++x)
        QTest::mouseMove(s, QPoint(x, 6));
    // 137 is 132 into the travel: 132 * 100 / 190 gives 69. A slider that centred its thumb on the
    // pointer would use 140 and give 71.
    EXPECT_EQ(s->GetPos(), s->PixelToPos(137));  // thumb centre 3 pixels left of the pointer
    QTest::mouseMove(s, QPoint(400, 6));         // far past the end: held at max
    EXPECT_EQ(s->GetPos(), 100);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(400, 6));
    QApplication::processEvents();
    // How many notices a drag sends is left open; the first, the last and the upper bound are what
    // counts.
    ASSERT_GE(track.count(), 2);
    EXPECT_EQ(track.first()[1].toInt(), 50);
    EXPECT_EQ(track.last()[1].toInt(), 100);
    for (const auto& notice : track)
        EXPECT_LE(notice[1].toInt(), 100);
}

// An odd thumb width lets the thumb travel one pixel beyond the position of the
// maximum; no notice may carry a position past it (a volume past 65535 would
// wrap to near silence).
TEST_F(Sliders, NoticesNeverLeaveTheRange)
{
    // 100 - 4 - 4 - 11 leaves 81 pixels of travel, while half the thumb rounds down to 5. The lost
    // half is what makes the extra pixel possible.
    auto* s = new CSkinSlider(parent_.get(), 1638);
    s->SetChannelImages(Solid(100, 14, kChannel), QImage(), false, 0, 0, 0);
    s->SetThumbImages(Solid(11, 13, kThumb), QImage(), false, 0, 0, 0);
    s->SetMargins(4, 1, 4, 0);
    s->SetRange(0, 65535);
    s->move(10, 10);
    Show();
    QSignalSpy track(s, &CSkinSlider::Track);
    QSignalSpy hover(s, &CSkinSlider::Hover);
    // No button is held, so these moves hover. x = 99 lies right of the last thumb centre and x =
    // 2 left of the first one at 9; without clamping both would give positions outside the range.
    QTest::mouseMove(s, QPoint(99, 5));
    QTest::mouseMove(s, QPoint(2, 5));
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(2, 5));
    // Runs to x = 129, well past the slider's 100 pixels.
    for (int x = 0; x <= 130; x += 3)
        QTest::mouseMove(s, QPoint(x, 5));
    QTest::mouseMove(s, QPoint(99, 5));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(99, 5));
    QApplication::processEvents();
    // On an empty list the loops below would pass without checking anything.
    ASSERT_FALSE(track.isEmpty());
    ASSERT_FALSE(hover.isEmpty());
    for (const auto& n : track)
        EXPECT_TRUE(n[1].toInt() >= 0 && n[1].toInt() <= 65535) << n[1].toInt();
    for (const auto& n : hover)
        EXPECT_TRUE(n[1].toInt() >= 0 && n[1].toInt() <= 65535) << n[1].toInt();
    EXPECT_EQ(s->GetPos(), 65535);
    // The last hover before the press was at x = 2, so a final 65535 means that moves during a
    // drag send Hover too.
    EXPECT_EQ(hover.last()[1].toInt(), 65535);
}

TEST_F(Sliders, KeysMoveThePositionWithinTheRange)
{
    CSkinSlider* s = Make(200, 10);
    Show();
    s->setFocus();
    // Page Up and Up lower the position, Page Down and Down raise it. A page is 20 here and an
    // arrow step 1; 90 + 20 and 10 - 20 stop at the ends of the range.
    struct Case {
        int from;
        Qt::Key key;
        int to;
    } cases[] = {
        {50, Qt::Key_End, 100},     {50, Qt::Key_Home, 0},     {50, Qt::Key_PageUp, 30}, {50, Qt::Key_PageDown, 70},
        {90, Qt::Key_PageDown, 100}, {10, Qt::Key_PageUp, 0},  {50, Qt::Key_Left, 49},   {50, Qt::Key_Up, 49},
        {50, Qt::Key_Right, 51},    {50, Qt::Key_Down, 51},    {0, Qt::Key_Left, 0},     {100, Qt::Key_Right, 100},
    };
    for (const Case& c : cases) {
        s->SetPos(c.from);
        // A fresh spy counts from zero for this key. One EndTrack is due even when the position
        // can't change, as with Left at 0.
        QSignalSpy end(s, &CSkinSlider::EndTrack);
        QTest::keyClick(s, c.key);
        QApplication::processEvents();
        EXPECT_EQ(s->GetPos(), c.to) << c.from << " " << c.key;
        ASSERT_EQ(end.count(), 1) << c.key;
        EXPECT_EQ(end[0][1].toInt(), c.to);
    }
    QSignalSpy end(s, &CSkinSlider::EndTrack);
    // The spy is already listening, so the count of 0 below also shows that SetPos from code sends
    // no EndTrack.
    s->SetPos(50);
    QTest::keyClick(s, Qt::Key_A);
    QApplication::processEvents();
    EXPECT_EQ(end.count(), 0);
    EXPECT_EQ(s->GetPos(), 50);
}

TEST_F(Sliders, AFocusedSliderKeepsEnterAndEscapeFromItsDialog)
{
    QDialog dialog;
    auto* s = new CSkinSlider(&dialog);
    s->SetChannelImages(Solid(100, 12, kChannel), QImage(), false, 0, 0, 0);
    s->SetThumbImages(Solid(10, 12, kThumb), QImage(), false, 0, 0, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(5, 6));
    ASSERT_TRUE(s->hasFocus());
    QApplication::processEvents();  // the click's own notices
    // Created after the click's notices have been delivered, so that it counts what the keys
    // cause.
    QSignalSpy end(s, &CSkinSlider::EndTrack);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(s, key);
    QApplication::processEvents();
    // Escape would hide a QDialog. The result can't show that, since Rejected is 0 as well; it
    // rules out that Enter accepted the dialog.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(end.count(), 0);
    s->clearFocus();
    QTest::keyClick(&dialog, Qt::Key_Escape);  // without the slider's focus Esc reaches the dialog
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(Sliders, TooltipsFromTextOrStringId)
{
    CSkinSlider* s = Make(100, 10);
    // Given a number, the slider looks the text up by string id.
    s->SetTooltipText(116);
    EXPECT_EQ(s->toolTip(), "Volume");
    s->SetTooltipText(101);  // a string without text leaves the tip alone
    EXPECT_EQ(s->toolTip(), "Volume");
    s->SetTooltipText("2026/12/19\r\n05:30:00");
    EXPECT_EQ(s->toolTip(), "2026/12/19\r\n05:30:00");
}

TEST_F(Sliders, RangeAndPositionRules)
{
    CSkinSlider* s = Make(200, 10, 0, 65535);
    s->SetPos(70000);
    EXPECT_EQ(s->GetPos(), 65535);
    s->SetPos(-3);
    EXPECT_EQ(s->GetPos(), 0);
    s->SetPos(60000);
    s->SetRange(0, 100);
    EXPECT_EQ(s->GetPos(), 60000);  // not re-clamped until the next SetPos
    // Setting the position to itself applies a new range to it.
    s->SetPos(s->GetPos());
    EXPECT_EQ(s->GetPos(), 100);

    // A range of times set while the position is still 0: the thumb lies far
    // off the slider, and drawing it is harmless.
    s->SetRange(1400000000, 1400000100);
    EXPECT_EQ(s->GetPos(), 100);
    s->SetRange(1400000000, 1400000001);
    // With a range of 1 the 190 pixels of travel stand for a single step. Position 0 is 1400000000
    // steps below the minimum, about -266000000000 pixels, which no int can hold. The result stops
    // at the limit instead of wrapping, and likewise at the upper end.
    EXPECT_EQ(s->PosToPixel(0), INT_MIN);
    EXPECT_EQ(s->PosToPixel(INT_MAX), INT_MAX);
    Show();
    EXPECT_FALSE(parent_->grab().isNull());
}

TEST_F(Sliders, HoverNoticesOnlyForNewPoints)
{
    CSkinSlider* s = Make(200, 10);
    Show();
    QSignalSpy hover(s, &CSkinSlider::Hover);
    QTest::mouseMove(s, QPoint(40, 6));
    QApplication::processEvents();
    ASSERT_EQ(hover.count(), 1);
    // Pixel 40 is 35 into the travel, and 35 * 100 / 190 gives 18.
    EXPECT_EQ(hover[0][1].toInt(), s->PixelToPos(40));
    EXPECT_EQ(s->GetHoverPos(), s->PixelToPos(40));
    // Sent by hand so that a second move to the same point does reach the handler; dropping it is
    // up to the slider.
    QMouseEvent same(QEvent::MouseMove, QPointF(40, 6), s->mapToGlobal(QPointF(40, 6)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(s, &same);
    QApplication::processEvents();
    EXPECT_EQ(hover.count(), 1);
    EXPECT_EQ(s->GetPos(), 0);  // hovering moves nothing
}

TEST_F(Sliders, KeyColoursLetTheParentShowThrough)
{
    // A thumb of blue (COLORREF 0x00FF0000) with one red pixel in the middle.
    QImage thumb = Solid(10, 12, QColor(0, 0, 255));
    thumb.setPixelColor(5, 6, Qt::red);
    QImage keyFromPixel = Solid(10, 12, QColor(1, 2, 3));
    keyFromPixel.setPixelColor(5, 6, Qt::red);
    // A COLORREF keeps blue in its high byte. Read in RGB order, 0x00FF0000 would remove the red
    // pixel and keep the blue ones. With kKeyFromPixel the key is taken from the image, where (1,
    // 2, 3) fills everything but the red pixel.
    struct Case {
        QImage image;
        uint32_t key;
    } cases[] = {{thumb, 0x00FF0000}, {keyFromPixel, CSkinSlider::kKeyFromPixel}};
    for (const Case& c : cases) {
        auto* s = new CSkinSlider(parent_.get());
        s->SetThumbImages(c.image, QImage(), true, c.key, 0, 0);  // no channel: the parent shows
        // Without a channel image nothing else gives the slider a size.
        s->resize(200, 12);
        s->move(10, 10);
        // On the second round the parent is already visible, and a child added then stays hidden
        // until it is shown.
        s->show();
        Show();
        const QImage shot = parent_->grab().toImage();
        const QPoint thumbAt = QPoint(10, 10) + QPoint(s->PosToPixel(0) - 5, 0);
        EXPECT_EQ(shot.pixelColor(thumbAt + QPoint(5, 6)), QColor(Qt::red));
        EXPECT_EQ(shot.pixelColor(thumbAt + QPoint(1, 1)), kParent);
        // Both rounds use the same place, so this slider would still be in the next picture.
        delete s;
    }
}

TEST_F(Sliders, StretchedChannelShowsActiveLeftOfTheThumb)
{
    auto* s = new CSkinSlider(parent_.get());
    // Stretch mode goes on before the images are set, or the 16 pixel channel would decide the
    // width.
    s->SetStretchChannel(true);
    s->resize(400, 12);
    ASSERT_TRUE(s->SetChannelImages(Solid(16, 12, kChannel), Solid(16, 12, kActive), false, 0, 0, 0));
    ASSERT_TRUE(s->SetThumbImages(Solid(12, 12, kThumb), QImage(), false, 0, 0, 0));
    EXPECT_EQ(s->width(), 400);  // stretch mode keeps the width the owner gave
    s->SetRange(0, 1000);
    s->SetPos(500);
    s->move(10, 10);
    Show();
    const QImage shot = parent_->grab().toImage();
    // A thumb of 12 on 400 pixels leaves 388 of travel, starting at 6: 6 + 194 = 200. It covers
    // 194 to 205, so 20 lies left of it and 380 right. y = 16 is inside the slider's rows 10 to
    // 21.
    const int centre = 10 + s->PosToPixel(500);
    EXPECT_EQ(centre, 10 + 200);
    EXPECT_EQ(shot.pixelColor(10 + 20, 16), kActive);
    EXPECT_EQ(shot.pixelColor(10 + 380, 16), kChannel);
    EXPECT_EQ(shot.pixelColor(centre, 16), kThumb);
}

// The seek bar and the volume slider from the skin's bitmaps at several
// positions, dragging and focused.
TEST_F(Sliders, ScreenshotOfTheSkinSliders)
{
    QPalette pal = parent_->palette();
    pal.setColor(QPalette::Window, QColor(30, 38, 48));
    parent_->setPalette(pal);
    parent_->resize(640, 150);
    std::vector<CSkinSlider*> seek, volume;
    for (int i = 0; i < 4; ++i) {
        auto* s = new CSkinSlider(parent_.get(), 1658);
        s->SetStretchChannel(true);
        s->resize(619, 12);
        ASSERT_TRUE(s->SetChannelBitmap(215, 216, false, 0, 0, 0));
        ASSERT_TRUE(s->SetThumbBitmap(218, 217, true, 0xFF00FF, 0, 0));
        s->SetRange(0, 3600);
        s->SetPos(i * 1200);
        s->move(10, 10 + 20 * i);
        seek.push_back(s);
        auto* v = new CSkinSlider(parent_.get(), 1638);
        ASSERT_TRUE(v->SetChannelBitmap(277, 276, true, 0xFF00FF, 0, 0));
        ASSERT_TRUE(v->SetThumbBitmap(275, 278, true, 0xFF00FF, 0, 0));
        v->SetMargins(4, 1, 4, 0);
        v->SetRange(0, 65535);
        // 3 * 21845 is exactly 65535, so the four sliders run from one end of the range to the
        // other.
        v->SetPos(i * 21845);
        v->move(10 + 90 * i, 100);
        volume.push_back(v);
    }
    EXPECT_EQ(volume[0]->size(), QSize(68, 14));
    Show();
    // Pressed at the thumb's centre, so the position stays 1200. A press takes the focus, which is
    // why volume[2] gets it afterwards, and the picture is saved before the release ends the drag.
    QTest::mousePress(seek[1], Qt::LeftButton, {}, QPoint(seek[1]->PosToPixel(1200), 6));  // dragging: pressed thumb
    volume[2]->setFocus();
    EXPECT_TRUE(testsupport::SaveScreenshot(parent_->grab().toImage(), "skin_sliders"));
    QTest::mouseRelease(seek[1], Qt::LeftButton, {}, QPoint(seek[1]->PosToPixel(1200), 6));
}

}  // namespace
