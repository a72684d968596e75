/*
 * Drives CSkinButton with simulated mouse, key and focus input and checks it through its getters
 * and through single pixels in a grab of the parent widget. MakeStrip paints the bitmap's columns
 * in distinct colours, so a pixel names the column drawn: 0 normal, 1 pressed or checked, 2 hover,
 * 3 disabled. A test that needs pixels or input adds its buttons to the fixture's parent first and
 * then calls Show. Unchecking within a radio group is put off until the event loop runs, so that
 * test processes events before it looks.
 */
#include "ui/SkinBitmaps.h"
#include "ui/SkinButton.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QPainter>
#include <QTest>

#include <memory>

namespace {

// No two of these colours are alike, so a grabbed pixel tells the parent from the strip and one
// column from another. The index in kColumns is the column number.
const QColor kParent(200, 30, 30);
const QColor kColumns[4] = {QColor(10, 10, 90), QColor(10, 90, 10), QColor(90, 90, 10), QColor(60, 60, 60)};

// A strip of four solid columns and, with a mask, a fifth whose two outer
// pixels all round are white (the parent shows there) and the rest black.
QImage MakeStrip(int columnWidth, int height, bool mask)
{
    // With 30 pixels to a column the strip is 150 wide with the mask and 120 without; the button
    // has to divide by the right number to get back to 30.
    QImage strip(columnWidth * (mask ? 5 : 4), height, QImage::Format_RGB32);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < columnWidth; ++x)
                strip.setPixelColor(c * columnWidth + x, y, kColumns[c]);
    if (mask)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < columnWidth; ++x) {
                // In a 30 x 20 column the frame takes x 0, 1, 28, 29 and y 0, 1, 18, 19, so (2, 2)
                // is the first black pixel.
                const bool edge = x < 2 || y < 2 || x >= columnWidth - 2 || y >= height - 2;
                strip.setPixelColor(4 * columnWidth + x, y, edge ? Qt::white : Qt::black);
            }
    return strip;
}

class SkinButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first widget is constructed.
        testsupport::QtApp();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(300, 80);
        QPalette pal = parent_->palette();
        pal.setColor(QPalette::Window, kParent);
        parent_->setPalette(pal);
        parent_->setAutoFillBackground(true);
    }
    CSkinButton* Add(CSkinButton::Behaviour behaviour, int x, bool mask = true)
    {
        // The parent deletes the button, so tests keep plain pointers. A button added before Show
        // appears with the parent; one added later would stay hidden until shown itself.
        auto* b = new CSkinButton(parent_.get(), behaviour);
        // EXPECT, because an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(b->LoadBitmaps(MakeStrip(30, 20, mask), 0, 0, 0, mask ? 1 : 0));
        b->move(x, 10);
        return b;
    }
    void Show()
    {
        parent_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
    }
    // The colour shown at a point of the button.
    QColor At(CSkinButton* b, QPoint p) const
    {
        // Grabbing the parent rather than the button draws both layers, so a masked pixel comes
        // out in the parent's colour. Adding b->pos() turns a button point into a parent point.
        return parent_->grab().toImage().pixelColor(b->pos() + p);
    }
    std::unique_ptr<QWidget> parent_;
};

TEST_F(SkinButtons, TheStripSetsTheButtonSize)
{
    struct Case {
        QImage strip;
        int hasMask;
        QSize size;
    } cases[] = {
        {MakeStrip(50, 30, false), 0, QSize(50, 30)},  // 200 x 30 in four columns
        {MakeStrip(40, 30, true), 1, QSize(40, 30)},   // 200 x 30 in five columns
        {LoadSkinBitmap(200), 1, QSize(29, 30)},        // the skin's play strip
        {LoadSkinBitmap(261), 0, QSize(20, 18)},        // the skin's minimise strip
    };
    for (const Case& c : cases) {
        // On the stack although it has a parent: it is destroyed first and takes itself off the
        // parent's child list, so nothing is deleted twice.
        CSkinButton b(parent_.get());
        ASSERT_TRUE(b.LoadBitmaps(c.strip, 0, 0, 0, c.hasMask));
        EXPECT_EQ(b.size(), c.size);
        EXPECT_EQ(b.sizeHint(), c.size);
    }
    CSkinButton b(parent_.get());
    EXPECT_FALSE(b.LoadBitmaps(99999, 0, 0, 0, 1));  // no such bitmap
    // A failed load leaves the button able to take a good bitmap.
    EXPECT_TRUE(b.LoadBitmaps(281, 0, 0, 0, 1));
    EXPECT_EQ(b.size(), QSize(29, 30));
}

TEST_F(SkinButtons, TheMaskLetsTheParentShowThrough)
{
    CSkinButton* masked = Add(CSkinButton::kPushButton, 10, true);
    CSkinButton* plain = Add(CSkinButton::kPushButton, 60, false);
    Show();
    EXPECT_EQ(At(masked, {15, 10}), kColumns[0]);
    EXPECT_EQ(At(masked, {0, 0}), kParent);
    EXPECT_EQ(At(masked, {29, 19}), kParent);
    EXPECT_EQ(At(masked, {2, 2}), kColumns[0]);
    EXPECT_EQ(At(plain, {0, 0}), kColumns[0]);
}

TEST_F(SkinButtons, ColumnsFollowHoverPressDragAndDisable)
{
    CSkinButton* b = Add(CSkinButton::kCheckBox, 10);
    Show();
    const QPoint centre(15, 10);
    // Relative to the button, which is 30 x 20. In the parent this is (210, 70), still inside its
    // 300 x 80.
    const QPoint outside(200, 60);
    EXPECT_EQ(b->CurrentColumn(), 0);
    QTest::mouseMove(b, centre);
    EXPECT_TRUE(b->IsHover());
    EXPECT_EQ(At(b, centre), kColumns[2]);

    QTest::mousePress(b, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(b->IsHover());  // a press ends the hover
    EXPECT_EQ(At(b, centre), kColumns[1]);
    QTest::mouseMove(b, outside);  // dragged off: normal
    EXPECT_EQ(At(b, centre), kColumns[0]);
    QTest::mouseMove(b, centre);  // and back: pressed
    EXPECT_EQ(At(b, centre), kColumns[1]);
    QTest::mouseMove(b, outside);
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    QTest::mouseRelease(b, Qt::LeftButton, {}, outside);
    EXPECT_EQ(b->GetCheck(), 0);  // released outside: no toggle
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(At(b, centre), kColumns[0]);

    // After this click nothing is held and the press has ended the hover, so column 1 below can
    // come from the check state alone.
    QTest::mouseClick(b, Qt::LeftButton, {}, centre);
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(At(b, centre), kColumns[1]);  // checked shows the pressed column
    b->setEnabled(false);
    EXPECT_EQ(At(b, centre), kColumns[3]);  // disabled beats everything
}

TEST_F(SkinButtons, LosingTheFocusEndsAPress)
{
    CSkinButton* b = Add(CSkinButton::kCheckBox, 10);
    CSkinButton* other = Add(CSkinButton::kPushButton, 60);
    Show();
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 10));
    ASSERT_EQ(b->CurrentColumn(), 1);
    // The mouse button is still down and the pointer has not moved; the focus change alone takes
    // the button back to column 0.
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(b->CurrentColumn(), 0);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 10));
    EXPECT_EQ(b->GetCheck(), 0);  // the release no longer completes the click
}

TEST_F(SkinButtons, CheckBoxesToggleRadiosOnlyCheckPushButtonsNever)
{
    CSkinButton* check = Add(CSkinButton::kCheckBox, 10);
    CSkinButton* radio = Add(CSkinButton::kRadioButton, 50);
    CSkinButton* push = Add(CSkinButton::kPushButton, 90);
    Show();
    const QPoint centre(15, 10);
    // The rows build on one another: the expected values are the state of all three buttons after
    // the step, not the change. The check box goes 1, 0, 1, 0, while the radio button reaches 1 in
    // the fifth row and stays there.
    struct Step {
        CSkinButton* button;
        bool space;  // the space key instead of a click
        int check, radioCheck, pushCheck;
    } steps[] = {
        {check, false, 1, 0, 0}, {check, false, 0, 0, 0}, {check, true, 1, 0, 0}, {check, true, 0, 0, 0},
        {radio, false, 0, 1, 0}, {radio, false, 0, 1, 0}, {radio, true, 0, 1, 0}, {push, false, 0, 1, 0},
        {push, true, 0, 1, 0},
    };
    for (const Step& s : steps) {
        if (s.space) {
            s.button->setFocus();
            QTest::keyClick(s.button, Qt::Key_Space);
        } else {
            QTest::mouseClick(s.button, Qt::LeftButton, {}, centre);
        }
        EXPECT_EQ(check->GetCheck(), s.check);
        EXPECT_EQ(radio->GetCheck(), s.radioCheck);
        EXPECT_EQ(push->GetCheck(), s.pushCheck);
    }
    // A push button ignores a check set from code just as it ignores a click.
    push->SetCheck(1);
    EXPECT_EQ(push->GetCheck(), 0);
}

TEST_F(SkinButtons, CheckingARadioUnchecksItsGroupAfterwards)
{
    CSkinButton* a = Add(CSkinButton::kRadioButton, 10);
    CSkinButton* b = Add(CSkinButton::kRadioButton, 45);
    CSkinButton* c = Add(CSkinButton::kRadioButton, 80);
    CSkinButton* other = Add(CSkinButton::kRadioButton, 115);
    CSkinButton* box = Add(CSkinButton::kCheckBox, 150);
    for (CSkinButton* r : {a, b, c})
        r->SetRadioGroup(1);
    other->SetRadioGroup(2);
    Show();
    a->SetCheck(1);
    other->SetCheck(1);
    box->SetCheck(1);
    // Empties the queue, so that a is later cleared by the click on b and not by something left
    // over from the SetCheck calls.
    QApplication::processEvents();

    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(15, 10));
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(a->GetCheck(), 1);  // cleared only once the click's handling has returned
    // Until this runs, two radio buttons of group 1 are checked at once, so code called from the
    // click can't count on a single one.
    QApplication::processEvents();
    EXPECT_EQ(a->GetCheck(), 0);
    EXPECT_EQ(b->GetCheck(), 1);
    EXPECT_EQ(c->GetCheck(), 0);
    EXPECT_EQ(other->GetCheck(), 1);  // another group
    EXPECT_EQ(box->GetCheck(), 1);    // not a radio button

    // A check set from code clears the rest of the group in the same way as a click.
    c->SetCheck(1);
    QApplication::processEvents();
    EXPECT_EQ(b->GetCheck(), 0);
    EXPECT_EQ(c->GetCheck(), 1);
}

TEST_F(SkinButtons, DoubleClickAndTooltip)
{
    CSkinButton* b = Add(CSkinButton::kPushButton, 10);
    Show();
    QSignalSpy doubled(b, &CSkinButton::DoubleClicked);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(15, 10));
    EXPECT_EQ(doubled.count(), 0);
    // A double click: the first click, then the second press (a double-click
    // event) and its release.
    QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(15, 10));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 10));
    EXPECT_EQ(doubled.count(), 1);
    b->SetTooltipText(QString::fromUtf16(u"再生"));
    EXPECT_EQ(b->toolTip(), QString::fromUtf16(u"再生"));
}

// Every strip of the skin in its four states, with text and a focus frame on
// the last row, over the window's panel colour.
TEST_F(SkinButtons, ScreenshotOfEveryStripInEveryState)
{
    // Strips with a mask column; those in plain have four columns. An id in the wrong list would
    // be divided by the wrong number.
    const int masked[] = {281, 230, 282, 237, 227, 236, 200, 231, 242, 374, 376, 300, 245, 248, 251, 371, 306,
                          326, 316, 308, 309, 310, 311, 364, 365, 366, 367, 368, 369, 312, 313, 314, 315, 359, 360};
    const int plain[] = {261, 264};
    QPalette pal = parent_->palette();
    pal.setColor(QPalette::Window, QColor(30, 38, 48));
    parent_->setPalette(pal);
    // The 3 covers the two rows of plain and the text row: 35 + 3 = 38 rows of 35 pixels, 1330 in
    // all. A longer plain list needs a larger number here.
    parent_->resize(40 * 4 + 10, 35 * (int(std::size(masked)) + 3));
    std::vector<CSkinButton*> hovered;
    int y = 5;
    auto row = [&](int id, bool mask, const QString& text, int inset) {
        for (int state = 0; state < 4; ++state) {
            // A check box, since a push button would ignore the SetCheck that gives the pressed
            // column.
            auto* b = new CSkinButton(parent_.get(), CSkinButton::kCheckBox);
            ASSERT_TRUE(b->LoadBitmaps(id, 0, 0, inset, mask ? 1 : 0)) << id;
            b->setText(text);
            b->move(5 + 40 * state, y);
            if (state == 1)
                b->SetCheck(1);
            // Hover comes from the pointer, so these buttons are kept for the loop after Show.
            if (state == 2)
                hovered.push_back(b);
            if (state == 3)
                b->setEnabled(false);
        }
        y += 35;
    };
    for (int id : masked)
        row(id, true, QString(), 0);
    for (int id : plain)
        row(id, false, QString(), 0);
    row(200, true, "Ok", 3);
    Show();
    // The text row was made last, so the focus frame lands on its third button.
    hovered.back()->setFocus();
    QImage shot = parent_->grab().toImage();
    // Only the button under the pointer shows its hover column: take each in turn.
    QPainter painter(&shot);
    for (CSkinButton* b : hovered) {
        // Moves off the previous button first, to a point near the right edge, then onto this one.
        // The grab goes through the parent so that masked pixels show the panel colour, and is
        // pasted over the button's normal picture.
        QTest::mouseMove(parent_.get(), QPoint(parent_->width() - 2, b->y()));
        QTest::mouseMove(b, QPoint(10, 10));
        ASSERT_TRUE(b->IsHover());
        painter.drawImage(b->pos(), parent_->grab(b->geometry()).toImage());
    }
    painter.end();
    EXPECT_TRUE(testsupport::SaveScreenshot(shot, "skin_buttons"));
}

}  // namespace
