/*
 * Draws the status panel and the transparent title and checks the result pixel by pixel. The panel
 * tests set a layout, a state or texts, call Render, and compare blocks of the picture with the
 * blocks of a separately loaded icon bitmap; text is found by counting pixels of its exact colour.
 * Mouse presses and repainting are tested in real windows with the statics as children, since both
 * depend on the widget beneath. Widgets need a QApplication, so every test calls QtApp() first.
 */
#include "ui/SkinBitmaps.h"
#include "ui/StatusPanel.h"
#include "support/QtTestApp.h"
#include "support/Screenshot.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <memory>

namespace {

constexpr int kIcons = 320;

// The status icons with the panel's default colour map (which leaves the theme
// colours as they are).
QImage Icons()
{
    return LoadSkinBitmap(kIcons);
}

// Leaves out the top byte, since images of different formats may differ in alpha alone. Both
// blocks must lie inside their images, because the result of pixel() is undefined outside them.
bool SameBlock(const QImage& a, QPoint atA, const QImage& b, QPoint atB, QSize size)
{
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if ((a.pixel(atA + QPoint(x, y)) & 0xFFFFFF) != (b.pixel(atB + QPoint(x, y)) & 0xFFFFFF))
                return false;
    return true;
}

// Counts exact matches, so blended edge pixels of a letter are left out and callers test against
// low thresholds. An area wholly outside the image gives 0.
int CountColour(const QImage& image, QRect area, QRgb colour)
{
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

TEST(StatusPanel, TheIconBitmapHoldsEveryRowThePanelDraws)
{
    testsupport::QtApp();
    const QImage icons = Icons();
    ASSERT_FALSE(icons.isNull());
    // The rightmost block drawn starts at 356 and is 21 wide, giving 377; the lowest icon row
    // starts at 80 and is 16 high, giving 96.
    EXPECT_GE(icons.width(), 377);
    EXPECT_GE(icons.height(), 96);
}

TEST(StatusPanel, StateIconsComeFromTheirRows)
{
    testsupport::QtApp();
    // Several states share a row, and values without one of their own, here 9, 12 and -1, fall
    // back to row 0. One panel serves all the cases, so a picture kept from the previous state
    // fails at the next change of row.
    struct Case {
        int stateIcon, row;
    } cases[] = {{0, 64}, {1, 64}, {2, 16}, {4, 16}, {8, 16}, {3, 32}, {5, 32}, {6, 48}, {7, 80},
                 {9, 0},  {12, 0}, {-1, 0}};
    CStatusPanel panel;
    panel.SetBitmapId(kIcons);
    panel.SetLayout(CStatusPanel::kPlayerLayout);
    const QImage icons = Icons();
    for (const Case& c : cases) {
        EXPECT_EQ(CStatusPanel::StateIconRow(c.stateIcon), c.row) << c.stateIcon;
        panel.SetStateIcon(c.stateIcon);
        const QImage shot = panel.Render(529, 17);
        EXPECT_TRUE(SameBlock(shot, QPoint(4, 0), icons, QPoint(0, c.row), QSize(16, 16))) << c.stateIcon;
    }
}

TEST(StatusPanel, ColoursAreMappedAndTheIconIsErasedAgainstTheBackground)
{
    testsupport::QtApp();
    CStatusPanel panel;
    panel.SetBitmapId(kIcons);
    panel.SetLayout(CStatusPanel::kPlayerLayout);
    panel.SetStateIcon(6);
    // A background of 0x20 in each channel gives the mask 0xDF. A channel of 0xC0 passes unchanged
    // and 0xFF drops to 0xDF. Black in the bitmap is first mapped to the background and then
    // masked to 0, so it ends as black, not as the panel's grey.
    const uint32_t dark = 0x000080, light = 0x00C000, background = 0x202020;
    panel.SetColours(dark, light, background, 0xFFFFFF);
    const QImage shot = panel.Render(529, 17);
    const QImage icons = Icons();
    const QRgb fromDark = ColorFromColorRef(CStatusPanel::kThemeDark).rgb();
    const QRgb fromLight = ColorFromColorRef(CStatusPanel::kThemeLight).rgb();
    const QRgb bg = ColorFromColorRef(background).rgb();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb src = icons.pixel(x, 48 + y) & 0xFFFFFF;
            // The choice tests the source pixel, so a new colour that equals the other theme
            // colour is not mapped a second time.
            QRgb mapped = src;
            if (src == (fromDark & 0xFFFFFF))
                mapped = ColorFromColorRef(dark).rgb();
            else if (src == (fromLight & 0xFFFFFF))
                mapped = ColorFromColorRef(light).rgb();
            else if (src == 0)
                mapped = bg;
            // Each channel is the icon's AND NOT the panel's.
            EXPECT_EQ(shot.pixel(4 + x, y) & 0xFFFFFF, mapped & ~bg & 0xFFFFFF) << x << "," << y;
        }
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, bg & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(500, 16) & 0xFFFFFF, bg & 0xFFFFFF);
}

TEST(StatusPanel, TextsStayInsideTheirBoxes)
{
    testsupport::QtApp();
    CStatusPanel panel;
    panel.SetBitmapId(kIcons);
    panel.SetLayout(CStatusPanel::kPlayerLayout);
    panel.SetStateIcon(2);
    // The status box covers x 32 to 151 and the time box 332 to 528. The counts below look in both
    // boxes, in the gap between them (152 + 180 = 332), and between the icon's right edge at 20
    // and the status box.
    const QString longText = "Play x 8.0   and a great deal more text than fits in the box";
    panel.SetTexts(longText, "2026/12/19 05:30:00");
    EXPECT_EQ(panel.StatusText(), longText);
    const QImage shot = panel.Render(529, 17);
    const QRgb green = qRgb(0, 255, 0);
    EXPECT_GT(CountColour(shot, QRect(32, 0, 120, 17), green), 20);
    EXPECT_EQ(CountColour(shot, QRect(152, 0, 180, 17), green), 0);  // clipped at the box
    EXPECT_GT(CountColour(shot, QRect(332, 0, 197, 17), green), 20);
    EXPECT_EQ(CountColour(shot, QRect(20, 0, 12, 17), green), 0);
    // A count of 0 over the whole panel also shows that this icon holds no pure green, on which
    // the counts above rely.
    panel.SetTexts("", " ");
    EXPECT_EQ(CountColour(panel.Render(529, 17), QRect(0, 0, 529, 17), green), 0);
}

TEST(StatusPanel, TheLayoutSwitchReplacesTheStripByTheStateIcon)
{
    testsupport::QtApp();
    CStatusPanel panel;
    panel.SetBitmapId(kIcons);
    const QImage icons = Icons();
    EXPECT_EQ(panel.Layout(), CStatusPanel::kNetworkLayout);  // the layout at construction
    panel.SetLinkState(1);
    panel.SetTexts("READY", "x");
    QImage shot = panel.Render(529, 17);
    // The blocks checked here sit 16 pixels left of their place in the bitmap: 16 goes to 0, 128
    // to 112 and 356 to 340.
    EXPECT_TRUE(SameBlock(shot, QPoint(0, 0), icons, QPoint(16, 16), QSize(102, 16)));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(SameBlock(shot, QPoint(112 + 24 * i, 0), icons, QPoint(128 + 24 * i, 0), QSize(24, 16))) << i;
    EXPECT_TRUE(SameBlock(shot, QPoint(340, 0), icons, QPoint(356, 0), QSize(21, 16)));
    EXPECT_EQ(CountColour(shot, shot.rect(), qRgb(0, 255, 0)), 0);  // no texts in this layout

    // The texts are not set again after the switch: the panel has to keep them while the network
    // layout leaves them undrawn.
    panel.SetLayout(CStatusPanel::kPlayerLayout);
    panel.SetStateIcon(6);
    shot = panel.Render(529, 17);
    EXPECT_TRUE(SameBlock(shot, QPoint(4, 0), icons, QPoint(0, 48), QSize(16, 16)));
    EXPECT_FALSE(SameBlock(shot, QPoint(112, 0), icons, QPoint(128, 0), QSize(24, 16)));
    EXPECT_GT(CountColour(shot, QRect(32, 0, 120, 17), qRgb(0, 255, 0)), 0);
}

// Presses on the two statics reach the window beneath, so it can be dragged by them.
class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        e->accept();
    }
};

TEST(Statics, PressesGoToTheWindowBeneath)
{
    testsupport::QtApp();
    PressRecorder window;
    window.resize(600, 60);
    auto* panel = new CStatusPanel(&window);
    panel->setGeometry(10, 30, 529, 17);
    auto* title = new CTransparentStatic(&window);
    title->setGeometry(22, 4, 300, 16);
    title->setText("title");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The panel itself gets this click, so the count rises only if the panel passes the press on
    // to its parent.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(50, 8));
    EXPECT_EQ(window.presses, 1);
    QTest::mouseClick(&window, Qt::LeftButton, {}, title->geometry().center());
    EXPECT_EQ(window.presses, 2);
}

// Stripes 4 pixels wide start every 8 pixels, with red between 40 and 192, so none of them matches
// the white counted as title text. The changing red also shows up a background taken from the
// wrong place.
class PatternParent : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int x = 0; x < width(); x += 8)
            p.fillRect(x, 0, 4, height(), QColor(40 + x % 160, 60, 90));
    }
};

TEST(Statics, TheTitleRepaintsOverWhateverLiesBeneath)
{
    testsupport::QtApp();
    PatternParent window;
    window.resize(400, 40);
    auto* title = new CTransparentStatic(&window);
    title->setGeometry(20, 10, 300, 18);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    title->hide();
    const QImage bare = window.grab().toImage();
    title->show();
    title->setText("C:/recordings/one.PVF");
    const QImage withText = window.grab().toImage();
    EXPECT_GT(CountColour(withText, title->geometry(), qRgb(255, 255, 255)), 20);  // white text
    title->setText("");
    EXPECT_EQ(window.grab().toImage(), bare);  // the old text leaves nothing behind
    // Moved, it shows what lies beneath its new place.
    title->setText("x");
    title->setText("");
    title->move(60, 12);
    EXPECT_EQ(window.grab().toImage(), bare);
    // A file name is shown as written, never as markup.
    title->setText("<b>x</b>");
    // As plain text this is eight characters wide; read as markup it would be about one bold x.
    EXPECT_GT(title->sizeHint().width(), QFontMetrics(title->font()).horizontalAdvance("x") * 4);
}

TEST(StatusPanel, ScreenshotOfEveryLayoutAndState)
{
    testsupport::QtApp();
    // Two network and seven player pictures must differ pairwise, 9 * 8 / 2 = 36 comparisons. The
    // titled window is added after that check and goes into the montage alone.
    std::vector<QImage> shots;
    CStatusPanel panel;
    panel.SetBitmapId(kIcons);
    for (int link : {0, 1})
    {
        panel.SetLayout(CStatusPanel::kNetworkLayout);
        panel.SetLinkState(link);
        shots.push_back(panel.Render(529, 17));
    }
    struct Row {
        int icon;
        const char16_t* status;
        const char16_t* time;
    } rows[] = {{0, u"READY", u" "},
                {2, u"再生 x 1.0   ", u"2026/12/19 05:30:00"},
                {3, u"逆再生 x 2.0   ", u"2026/12/19 05:30:01"},
                {6, u"一時停止", u"2026/12/19 05:30:02"},
                {2, u"Play x 8.0   ", u"2026/12/19 05:30:03"},
                {7, u"Search", u"2026/12/19 05:30:04"},
                {12, u"?", u" "}};
    panel.SetLayout(CStatusPanel::kPlayerLayout);
    const QImage icons = Icons();
    const QRgb green = qRgb(0, 255, 0);
    for (const Row& r : rows) {
        panel.SetStateIcon(r.icon);
        panel.SetTexts(QString::fromUtf16(r.status), QString::fromUtf16(r.time));
        const QImage shot = panel.Render(529, 17);
        const std::string what = QString::fromUtf16(r.status).toStdString();
        // The row's icon, its status text in the status box and its time, when
        // it has one, in the time box.
        EXPECT_TRUE(SameBlock(shot, QPoint(4, 0), icons, QPoint(0, CStatusPanel::StateIconRow(r.icon)), QSize(16, 16)))
            << what;
        // The threshold is low because the last row's status is a single question mark.
        EXPECT_GT(CountColour(shot, QRect(32, 0, 120, 17), green), 3) << what;
        const bool timed = QString::fromUtf16(r.time).trimmed().size() > 0;
        EXPECT_EQ(CountColour(shot, QRect(332, 0, 197, 17), green) > 10, timed) << what;
        shots.push_back(shot);
    }
    // Each layout and state draws a picture of its own.
    for (size_t i = 0; i < shots.size(); ++i)
        for (size_t j = i + 1; j < shots.size(); ++j)
            EXPECT_NE(shots[i], shots[j]) << i << " and " << j;
    // The title over the window's background colour.
    PatternParent window;
    window.resize(529, 20);
    auto* title = new CTransparentStatic(&window);
    title->setGeometry(4, 1, 500, 18);
    title->setText("DVR-K720 Series viewer 15.9.11.7");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage titled = window.grab().toImage();
    EXPECT_GT(CountColour(titled, title->geometry(), qRgb(255, 255, 255)), 40) << "the title is drawn";
    shots.push_back(titled);
    EXPECT_TRUE(testsupport::SaveScreenshot(testsupport::Montage(shots, true), "status_panel"));
}

}  // namespace
