/*
 * Paints a text label and a status strip that is rebuilt from its stored state at every paint. The
 * strip's setters store values and request a repaint; paintEvent then draws the image made by
 * Render, which takes a newly recoloured icon bitmap from MappedBitmap, so changed colours apply
 * at the next paint. Render branches on the layout: connection icons alone, or a blended state
 * icon with two texts. A missing bitmap leaves out the icons but keeps the background and texts.
 */
#include "ui/StatusPanel.h"

#include "ui/SkinBitmaps.h"

#include <QPainter>

CTransparentStatic::CTransparentStatic(QWidget* parent) : QLabel(parent)
{
    setAutoFillBackground(false);
    // A title is a file path: shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    SetTextColour(Qt::white);
}

void CTransparentStatic::SetTextColour(const QColor& colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
}

CStatusPanel::CStatusPanel(QWidget* parent) : QWidget(parent), font_(QStringLiteral("Arial"))
{
    // A 16-pixel cell, weight 600.
    font_.setPixelSize(14);
    font_.setWeight(QFont::DemiBold);
    // The image drawn in paintEvent covers the whole widget with opaque pixels, so Qt need not
    // erase beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CStatusPanel::SetBitmapId(int id)
{
    bitmapId_ = id;
    update();
}

void CStatusPanel::SetStateIcon(int index)
{
    stateIcon_ = index;
    update();
}

void CStatusPanel::SetTexts(const QString& status, const QString& time)
{
    statusText_ = status;
    timeText_ = time;
    update();
}

void CStatusPanel::SetLayout(int layout)
{
    if (layout_ != layout) {
        layout_ = layout;
        update();
    }
}

void CStatusPanel::SetLinkState(int state)
{
    if (linkState_ != state) {
        linkState_ = state;
        update();
    }
}

void CStatusPanel::SetColours(uint32_t dark, uint32_t light, uint32_t background, uint32_t text)
{
    darkColour_ = dark;
    lightColour_ = light;
    backgroundColour_ = background;
    textColour_ = text;
    update();
}

// The rows are multiples of the 16-pixel icon height, and several states share one: 2, 4 and 8
// give 16. An unlisted index falls back to row 0.
int CStatusPanel::StateIconRow(int stateIcon)
{
    switch (stateIcon) {
    case 0:
    case 1:
        return 64;
    case 2:
    case 4:
    case 8:
        return 16;
    case 3:
    case 5:
        return 32;
    case 6:
        return 48;
    case 7:
        return 80;
    default:
        return 0;
    }
}

QImage CStatusPanel::MappedBitmap() const
{
    QImage image = LoadSkinBitmap(bitmapId_);
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_RGB32);
    const QRgb fromLight = ColorFromColorRef(kThemeLight).rgb() & 0xFFFFFF;
    const QRgb fromDark = ColorFromColorRef(kThemeDark).rgb() & 0xFFFFFF;
    const QRgb toLight = ColorFromColorRef(lightColour_).rgb();
    const QRgb toDark = ColorFromColorRef(darkColour_).rgb();
    const QRgb toBackground = ColorFromColorRef(backgroundColour_).rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Compared without the top byte, which is 0xFF in RGB32 pixels. Each pixel is tested
            // once by its original colour, so a light pixel mapped to the theme's dark value is
            // not mapped again.
            const QRgb c = line[x] & 0xFFFFFF;
            if (c == fromLight)
                line[x] = toLight;
            else if (c == fromDark)
                line[x] = toDark;
            else if (c == 0)
                line[x] = toBackground;
        }
    }
    return image;
}

QImage CStatusPanel::Render(int width, int height) const
{
    // A QImage with zero width or height is null and cannot be painted on, hence at least 1 x 1.
    QImage out(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    out.fill(ColorFromColorRef(backgroundColour_));
    const QImage icons = MappedBitmap();
    QPainter p(&out);
    if (layout_ == kNetworkLayout) {
        if (!icons.isNull()) {
            p.drawImage(QPoint(0, 0), icons, QRect(16, linkState_ * 16, 102, 16));
            // The cells are 24 pixels apart in bitmap and panel: for i = 2, x 176 is copied to x
            // 160. Link states other than 3 use row 0.
            for (int i = 0; i < 4; ++i) {
                const int row = linkState_ == 3 ? channelFlags_[static_cast<size_t>(i)] : 0;
                p.drawImage(QPoint(112 + 24 * i, 0), icons, QRect(128 + 24 * i, row * 16, 24, 16));
            }
            p.drawImage(QPoint(340, 0), icons, QRect(356, 0, 21, 16));
        }
        return out;
    }
    // The painter is closed while scan lines are written directly. Reopening it resets its state,
    // so font and pen are set after begin.
    p.end();
    if (!icons.isNull()) {
        // The icon's colours are kept where the panel beneath is dark: each
        // channel becomes icon AND NOT panel.
        const int top = StateIconRow(stateIcon_);
        // Over black the icon is unchanged; over a panel channel of 0xF0, an icon channel of 0xFF
        // becomes 0x0F. The limits taken from out keep the writes inside a panel smaller than the
        // icon.
        for (int y = 0; y < 16 && y < out.height(); ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(icons.constScanLine(top + y));
            auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < 16 && 4 + x < out.width(); ++x)
                dst[4 + x] = 0xFF000000 | (src[x] & ~dst[4 + x] & 0xFFFFFF);
        }
    }
    p.begin(&out);
    p.setFont(font_);
    p.setPen(ColorFromColorRef(textColour_));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.drawText(QRect(32, 0, 120, height), flags, statusText_);
    // A panel narrower than 332 pixels gives the time an empty width instead of a negative one.
    p.drawText(QRect(332, 0, std::max(width - 332, 0), height), flags, timeText_);
    return out;
}

void CStatusPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, Render(width(), height()));
}
