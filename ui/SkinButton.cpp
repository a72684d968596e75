/*
 * LoadBitmaps cuts a strip into four ready-to-draw pictures, CurrentColumn turns the button's
 * state into an index, and paintEvent draws that picture with edge, focus frame and text over it.
 * The check state lives in checked_, apart from QAbstractButton's own. Mouse and key handlers
 * change it through ToggleFromUser before passing the event to the base class, so a slot on
 * clicked() already sees the new GetCheck value. Radio buttons find their group among the parent's
 * direct children.
 */
#include "ui/SkinButton.h"

#include "ui/SkinBitmaps.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <algorithm>

CSkinButton::CSkinButton(QWidget* parent, Behaviour behaviour)
    : QAbstractButton(parent), behaviour_(behaviour), textColour_(palette().color(QPalette::ButtonText))
{
    // Without tracking, moves arrive only while a button is held, and hover would not start when
    // the pointer simply enters.
    setMouseTracking(true);
}

void CSkinButton::SetBehaviour(Behaviour behaviour)
{
    behaviour_ = behaviour;
    if (behaviour_ == kPushButton && checked_) {
        checked_ = false;
        update();
    }
}

bool CSkinButton::LoadBitmaps(int bitmapId, int blitMode, int drawEdge, int focusInset, int hasMask)
{
    return LoadBitmaps(LoadSkinBitmap(bitmapId), blitMode, drawEdge, focusInset, hasMask);
}

bool CSkinButton::LoadBitmaps(const QImage& strip, int blitMode, int drawEdge, int focusInset, int hasMask)
{
    // A masked strip 203 pixels wide gives five columns of 40, and the last 3 pixels are ignored.
    // The width test below keeps a column at least one pixel wide.
    const int columns = hasMask ? 5 : 4;
    if (strip.isNull() || strip.width() < columns)
        return false;
    blitMode_ = std::clamp(blitMode, 0, 2);
    drawEdge_ = drawEdge;
    focusInset_ = std::max(focusInset, 0);
    hasMask_ = hasMask != 0;
    columnWidth_ = strip.width() / columns;
    columnHeight_ = strip.height();

    // Converting to RGB32 drops any alpha in the strip, so transparency comes from the mask column
    // alone.
    const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
    columns_.clear();
    for (int c = 0; c < 4; ++c) {
        QImage column = rgb.copy(c * columnWidth_, 0, columnWidth_, columnHeight_).convertToFormat(QImage::Format_ARGB32);
        if (hasMask_) {
            // The mask column keeps the target where it is white and shows the
            // picture where it is black: for a black-and-white mask that is the
            // picture with the white parts fully transparent.
            for (int y = 0; y < columnHeight_; ++y) {
                // Skips the four state pictures: with 40-pixel columns the mask row starts at
                // pixel 160. One mask serves all four states.
                const auto* mask = reinterpret_cast<const QRgb*>(rgb.constScanLine(y)) + 4 * columnWidth_;
                auto* line = reinterpret_cast<QRgb*>(column.scanLine(y));
                for (int x = 0; x < columnWidth_; ++x)
                    if (qGray(mask[x]) >= 128)
                        line[x] = 0;
            }
        }
        columns_.push_back(column);
    }
    resize(columnWidth_, columnHeight_);
    updateGeometry();
    update();
    return true;
}

void CSkinButton::SetTooltipText(const QString& text)
{
    setToolTip(text);
}

void CSkinButton::SetTextColour(const QColor& colour)
{
    textColour_ = colour;
    update();
}

void CSkinButton::SetCheck(int check)
{
    const bool now = behaviour_ != kPushButton && check != 0;
    checked_ = now;
    if (now && behaviour_ == kRadioButton && parentWidget()) {
        for (CSkinButton* other : parentWidget()->findChildren<CSkinButton*>(Qt::FindDirectChildrenOnly)) {
            // Being queued, the call runs from the event loop, so until then two buttons of the
            // group can both report checked. Qt drops the call if the other button is destroyed
            // first.
            if (other != this && other->behaviour_ == kRadioButton && other->radioGroup_ == radioGroup_)
                QMetaObject::invokeMethod(other, &CSkinButton::OnUncheck, Qt::QueuedConnection);
        }
    }
    update();
}

void CSkinButton::OnUncheck()
{
    if (checked_) {
        checked_ = false;
        update();
    }
}

// The order of the tests is the priority: disabled beats everything, and a checked button keeps
// column 1 under the pointer instead of showing hover.
int CSkinButton::CurrentColumn() const
{
    if (!isEnabled())
        return 3;
    if (isDown() || checked_)
        return 1;
    return hover_ ? 2 : 0;
}

QSize CSkinButton::sizeHint() const
{
    return columns_.isEmpty() ? QAbstractButton::sizeHint() : QSize(columnWidth_, columnHeight_);
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int column = CurrentColumn();
    // Before a strip is loaded there is no picture to draw, but text and edge still appear.
    if (column < columns_.size())
        p.drawImage(0, 0, columns_[column]);

    const QRect r = rect();
    QRect textRect = r.adjusted(focusInset_ + 2, 0, -(focusInset_ + 2), 0);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    if (column == 3) {
        if (drawEdge_)
            qDrawWinPanel(&p, r, palette(), false);
        // Disabled text looks engraved: a light copy first, then the grey one shifted a pixel up
        // and left over it.
        p.setPen(palette().color(QPalette::Light));
        p.drawText(textRect, flags, text());
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(textRect.translated(-1, -1), flags, text());
        return;
    }
    // Column 1 also stands for checked, so a checked button keeps its sunken edge and shifted text
    // after release.
    const bool sunk = column == 1;
    if (sunk)
        textRect.translate(1, 1);
    if (drawEdge_)
        qDrawWinPanel(&p, r, palette(), sunk);
    if (hasFocus() && focusInset_ > 0) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = r.adjusted(focusInset_, focusInset_, -focusInset_, -focusInset_);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
    p.setPen(textColour_);
    p.drawText(textRect, flags, text());
}

// A radio button can only be switched on here; clicking a checked one leaves it checked.
void CSkinButton::ToggleFromUser()
{
    if (behaviour_ == kCheckBox)
        SetCheck(checked_ ? 0 : 1);
    else if (behaviour_ == kRadioButton)
        SetCheck(1);
}

void CSkinButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hover_) {
        hover_ = false;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Must precede the base call, which clears the down state tested here and emits clicked(). A
    // release outside the button changes nothing.
    if (event->button() == Qt::LeftButton && isDown() && rect().contains(event->position().toPoint()))
        ToggleFromUser();
    QAbstractButton::mouseReleaseEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) && !hover_ && rect().contains(event->position().toPoint())) {
        hover_ = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class treats this as another press, so the release that follows toggles again and a
    // double-clicked check box ends where it began.
    QAbstractButton::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked();
}

void CSkinButton::leaveEvent(QEvent* event)
{
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CSkinButton::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat is skipped so that holding Space does not keep flipping the state. The change
    // happens on key down, while clicked() follows on key up.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        ToggleFromUser();
    QAbstractButton::keyPressEvent(event);
}
