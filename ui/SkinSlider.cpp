/*
 * Draws a horizontal slider from channel and thumb pictures and turns mouse and key input into
 * positions. PosToPixel and PixelToPos convert between a position and the x of the thumb's centre,
 * both over the travel given by TrackPixels; painting uses the first and the mouse handlers use
 * both. A left press fixes the grab offset and starts a drag, moves follow it, and the release
 * ends it. Input is reported through Post, which queues the signals, while the setters change
 * state without any signal.
 */
#include "ui/SkinSlider.h"

#include "ui/ResourceStrings.h"
#include "ui/SkinBitmaps.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>

namespace {

// Truncation towards zero that saturates instead of overflowing: a position
// far outside the range (a range set before the position) draws the thumb off
// the slider instead of being undefined.
int SaturatingTrunc(double v)
{
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

QImage Keyed(const QImage& image, bool transparent, uint32_t key, int keyX, int keyY)
{
    // A null picture stays null, which lets callers pass an optional active or pressed picture
    // straight through.
    if (image.isNull())
        return image;
    // The 32-bit RGB form has no transparency, so its pixels read as opaque, like the key made
    // from a colour value.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (!transparent)
        return rgb;
    QRgb keyRgb;
    // The key is sampled from each picture separately, so a channel and its active form may have
    // different key colours. A point outside the picture falls back to its top left pixel.
    if (key == CSkinSlider::kKeyFromPixel)
        keyRgb = rgb.valid(keyX, keyY) ? rgb.pixel(keyX, keyY) : rgb.pixel(0, 0);
    else
        keyRgb = ColorFromColorRef(key).rgb();
    return MakeKeyedTransparent(rgb, keyRgb);
}

}  // namespace

CSkinSlider::CSkinSlider(QWidget* parent, int controlId) : QWidget(parent), controlId_(controlId)
{
    // Without tracking, moves arrive only while a button is held, and Hover could not be reported
    // for a passing pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

// Leaves pos_ alone even if it now lies outside the range; the next SetPos or key brings it back
// in.
void CSkinSlider::SetRange(int min, int max, bool redraw)
{
    min_ = min;
    max_ = max;
    if (redraw)
        update();
}

int CSkinSlider::ClampToRange(int pos) const
{
    // The order of min and max gives min_ when the range is reversed, a case in which std::clamp
    // would be undefined.
    return std::max(std::min(pos, max_), min_);
}

// Emits nothing, so an owner may call it from a handler of Track without setting off another one.
void CSkinSlider::SetPos(int pos)
{
    pos_ = ClampToRange(pos);
    update();
}

void CSkinSlider::SetShowFocusRect(bool show, bool redraw)
{
    showFocus_ = show;
    if (redraw)
        update();
}

void CSkinSlider::SetMargins(int left, int top, int right, int bottom)
{
    marginLeft_ = left;
    marginTop_ = top;
    marginRight_ = right;
    marginBottom_ = bottom;
}

// Does not resize the widget. SetChannelImages reads the flag to decide on the size, so set it
// before the channel to keep the widget's own width.
void CSkinSlider::SetStretchChannel(bool stretch)
{
    stretch_ = stretch;
    update();
}

bool CSkinSlider::SetChannelBitmap(int bitmapId, int activeId, bool transparent, uint32_t key, int keyX, int keyY)
{
    // Id 0 removes the channel, and an activeId of 0 means there is no active picture. Both
    // pictures are loaded before anything is changed, so a false return leaves the old ones in
    // place.
    if (bitmapId == 0)
        return SetChannelImages(QImage(), QImage(), false, 0, 0, 0);
    const QImage channel = LoadSkinBitmap(bitmapId);
    const QImage active = activeId ? LoadSkinBitmap(activeId) : QImage();
    if (channel.isNull() || (activeId && active.isNull()))
        return false;
    return SetChannelImages(channel, active, transparent, key, keyX, keyY);
}

bool CSkinSlider::SetChannelImages(const QImage& channel, const QImage& active, bool transparent, uint32_t key,
                                   int keyX, int keyY)
{
    channel_ = Keyed(channel, transparent, key, keyX, keyY);
    activeChannel_ = Keyed(active, transparent, key, keyX, keyY);
    transparentChannel_ = transparent && !channel_.isNull();
    // Removing the channel keeps the widget's size. With a picture the height follows it, and the
    // width does too unless the channel is stretched.
    if (!channel_.isNull()) {
        width_ = channel_.width();
        height_ = channel_.height();
        if (!stretch_)
            resize(width_, height_);
        else
            resize(width(), height_);
    }
    update();
    return true;
}

bool CSkinSlider::SetThumbBitmap(int bitmapId, int pressedId, bool transparent, uint32_t key, int keyX, int keyY)
{
    if (bitmapId == 0)
        return SetThumbImages(QImage(), QImage(), false, 0, 0, 0);
    const QImage thumb = LoadSkinBitmap(bitmapId);
    const QImage pressed = pressedId ? LoadSkinBitmap(pressedId) : QImage();
    if (thumb.isNull() || (pressedId && pressed.isNull()))
        return false;
    return SetThumbImages(thumb, pressed, transparent, key, keyX, keyY);
}

bool CSkinSlider::SetThumbImages(const QImage& thumb, const QImage& pressed, bool transparent, uint32_t key,
                                 int keyX, int keyY)
{
    thumb_ = Keyed(thumb, transparent, key, keyX, keyY);
    pressedThumb_ = Keyed(pressed, transparent, key, keyX, keyY);
    // The normal thumb alone sets the size used for travel and grabbing; a pressed picture is
    // drawn from the same left edge. Without a thumb the width is 0 and the travel grows
    // accordingly.
    thumbWidth_ = thumb_.width();
    thumbHeight_ = thumb_.height();
    update();
    return true;
}

void CSkinSlider::SetTooltipText(const QString& text)
{
    setToolTip(text);
}

void CSkinSlider::SetTooltipText(int stringId)
{
    const QString text = LoadResourceString(stringId);
    // An id without a text leaves the present tooltip as it is.
    if (!text.isEmpty())
        SetTooltipText(text);
}

int CSkinSlider::ChannelWidth() const
{
    return stretch_ || channel_.isNull() ? width() : width_;
}

// The distance the thumb's centre can travel: a channel of 120 with margins of 5 and a thumb of 10
// gives 100. It can be zero or negative on a narrow slider.
int CSkinSlider::TrackPixels() const
{
    return ChannelWidth() - marginLeft_ - marginRight_ - thumbWidth_;
}

// With that travel of 100 and a range of 0..200, position 50 gives 5 + 5 + 25 = 35. Working in
// double keeps max_ - min_ from overflowing, and an empty range skips the division by zero.
int CSkinSlider::PosToPixel(int p) const
{
    const double offset = static_cast<double>(p) - min_;
    const double fraction = max_ > min_ ? offset / (static_cast<double>(max_) - min_) : offset;
    return SaturatingTrunc(marginLeft_ + thumbWidth_ / 2 + std::trunc(TrackPixels() * fraction));
}

// The reverse of PosToPixel, cut towards zero: pixel 35 gives 25 / 100 * 200 = 50. Without any
// travel every pixel means min_.
int CSkinSlider::PixelToPos(int x) const
{
    const int track = TrackPixels();
    if (track <= 0)
        return min_;
    const double along = static_cast<double>(x) - thumbWidth_ / 2 - marginLeft_;
    return SaturatingTrunc(along / track * (static_cast<double>(max_) - min_) + min_);
}

// With the centre at 35 and a thumb of 10, a press at 38 gives 3, while one at 60 misses the thumb
// and gives 0, so the centre jumps to the pointer.
int CSkinSlider::GrabOffsetAt(int x) const
{
    const long long d = static_cast<long long>(x) - PosToPixel(pos_);
    return std::llabs(d) <= thumbWidth_ / 2 ? static_cast<int>(d) : 0;
}

int CSkinSlider::ThumbCentreFromPoint(int x) const
{
    // While dragging, the pointer keeps the distance at which the press took
    // hold of the thumb; otherwise a point on the thumb means its centre.
    const int offset = dragging_ ? grabOffset_ : GrabOffsetAt(x);
    const int low = marginLeft_ + thumbWidth_ / 2;
    // Held to at least low, as std::clamp needs ordered bounds. With a thumb of 11 in the same
    // channel, high - low is 100 but the travel 99, which is why callers clamp the position they
    // compute from this.
    const int high = std::max(low, ChannelWidth() - marginRight_ - thumbWidth_ / 2);
    return std::clamp(static_cast<int>(std::clamp<long long>(static_cast<long long>(x) - offset, INT_MIN, INT_MAX)),
                      low, high);
}

// The signal goes out from the event loop after the input handler has returned. Id and position
// are captured by value, so each notice carries the position of its own event, and notices still
// queued are dropped if the slider is destroyed.
void CSkinSlider::Post(void (CSkinSlider::*signal)(int, int), int pos)
{
    const int id = controlId_;
    QMetaObject::invokeMethod(
        this, [this, signal, id, pos] { emit(this->*signal)(id, pos); }, Qt::QueuedConnection);
}

void CSkinSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A slider its owner keeps out of the focus stays out of it when clicked.
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    const int x = event->position().toPoint().x();
    // Measured before dragging_ is set, because ThumbCentreFromPoint uses grabOffset_ from then
    // on.
    grabOffset_ = GrabOffsetAt(x);
    dragging_ = true;
    const int c = ThumbCentreFromPoint(x);
    // Converting a pixel back loses precision, so a press that does not shift the thumb keeps
    // pos_. With a travel of 100 and a range of 0..1000, position 257 is drawn at 35, which would
    // convert back to 250.
    if (c != PosToPixel(pos_))
        pos_ = ClampToRange(PixelToPos(c));
    update();
    Post(&CSkinSlider::Track, pos_);
    event->accept();
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // A repeated event at the same point posts nothing.
    if (point == last_)
        return;
    last_ = point;
    // Held to the range: the right end of the travel can lie a pixel beyond the
    // position of max, and no notice may carry a position outside the range.
    hoverPos_ = ClampToRange(PixelToPos(ThumbCentreFromPoint(point.x())));
    // Track is posted only when the position changes, and ahead of Hover, which follows every real
    // move whether dragging or not.
    if (dragging_ && hoverPos_ != pos_) {
        SetPos(hoverPos_);
        Post(&CSkinSlider::Track, hoverPos_);
    }
    Post(&CSkinSlider::Hover, hoverPos_);
    event->accept();
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    update();
    // Reports the position reached by the last press or move; the point of release is not
    // converted.
    Post(&CSkinSlider::EndTrack, pos_);
    event->accept();
}

void CSkinSlider::keyPressEvent(QKeyEvent* event)
{
    // Wider than int so that adding or subtracting page_ cannot overflow. The sum is cut to int
    // and then to the range by SetPos: 95 + 10 in 0..100 ends at 100.
    long long target;
    switch (event->key()) {
    case Qt::Key_PageUp:
        target = static_cast<long long>(pos_) - page_;
        break;
    case Qt::Key_PageDown:
        target = static_cast<long long>(pos_) + page_;
        break;
    case Qt::Key_End:
        target = max_;
        break;
    case Qt::Key_Home:
        target = min_;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        target = static_cast<long long>(pos_) - 1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        target = static_cast<long long>(pos_) + 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();  // the slider wants every key: these do nothing
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    SetPos(static_cast<int>(std::clamp<long long>(target, INT_MIN, INT_MAX)));
    // A key step is complete at once, so it posts EndTrack without Track, even when the position
    // was already at the limit.
    Post(&CSkinSlider::EndTrack, pos_);
    event->accept();
}

void CSkinSlider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The focus rectangle depends on hasFocus(), so both focus events ask for a repaint.
    update();
}

void CSkinSlider::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CSkinSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = ChannelWidth();
    if (!channel_.isNull() && !transparentChannel_)
        p.fillRect(rect(), palette().color(QPalette::Window));
    // Limited to the channel because the position may lie outside the range, and a split beyond
    // the edges would give pieces of negative width.
    const int at = std::clamp(PosToPixel(pos_), 0, std::max(w, 0));
    if (!channel_.isNull()) {
        if (!stretch_) {
            if (!activeChannel_.isNull()) {
                // Both pictures are cut at the same x and drawn unscaled: at 35 of 120, the active
                // one covers the first 35 columns and the plain one the other 85.
                p.drawImage(QPoint(at, 0), channel_, QRect(at, 0, channel_.width() - at, channel_.height()));
                p.drawImage(QPoint(0, 0), activeChannel_, QRect(0, 0, at, activeChannel_.height()));
            } else {
                p.drawImage(QPoint(0, 0), channel_);
            }
        } else {
            // Here each picture is scaled whole into its side of the split instead of being cut.
            p.drawImage(QRect(at, 0, w - at, height_), channel_);
            if (!activeChannel_.isNull())
                p.drawImage(QRect(0, 0, at, height_), activeChannel_);
        }
    }
    if (!thumb_.isNull()) {
        const QImage& picture = dragging_ && !pressedThumb_.isNull() ? pressedThumb_ : thumb_;
        // Uses the unlimited pixel, so a thumb beyond the range is left out, not drawn at the
        // edge. The test below also keeps x small enough for the cast to int.
        const long long x = static_cast<long long>(PosToPixel(pos_)) - thumbWidth_ / 2;
        if (x > -thumbWidth_ && x < width())
            p.drawImage(QPoint(static_cast<int>(x), marginTop_), picture);
    }
    if (showFocus_ && hasFocus()) {
        QPen pen(palette().color(QPalette::WindowText));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // drawRect with a one pixel pen reaches a pixel past the given width and height, so the
        // rectangle is made smaller to stay inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
