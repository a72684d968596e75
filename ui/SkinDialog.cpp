/*
 * Paints a dialog of any size from one picture, trims the window to a rounded outline and lets the
 * user drag it by its surface. The picture's quarters become the corners, and thin slices are
 * stretched between them. UpdateRegion recomputes the outline when the background is set or the
 * size changes. A drag is armed by a press, starts once the pointer has moved far enough, and is
 * then carried out by the window system or, failing that, by move() until release.
 */
#include "ui/SkinDialog.h"

#include "ui/SkinBitmaps.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

CSkinDialog::CSkinDialog(QWidget* parent) : QDialog(parent)
{
    // What the background does not cover stays black.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

bool CSkinDialog::SetBackground(int bitmapId)
{
    return SetBackground(LoadSkinBitmap(bitmapId));
}

bool CSkinDialog::SetBackground(const QImage& background)
{
    if (background.isNull())
        return false;
    background_ = background.convertToFormat(QImage::Format_RGB32);
    UpdateRegion();
    update();
    return true;
}

// Only stores the size; the outline follows at the next SetBackground or resize, so call this
// before them.
void CSkinDialog::SetCornerSize(int width, int height)
{
    cornerWidth_ = width;
    cornerHeight_ = height;
}

// Example: a 200x100 picture in a 500x300 window has quarters of 100x50. The right corners start
// at x = 399 and the bottom ones at y = 249. The top edge stretches a 20-pixel slice over 300
// pixels from x = 100. The middle is not painted at all. In a window smaller than the picture the
// quarters overlap and those drawn later win.
void CSkinDialog::PaintBackground(QPainter& p, const QImage& bg, int W, int H)
{
    const int w = bg.width();
    const int h = bg.height();
    const int hw = w / 2;
    const int hh = h / 2;
    // Corners.
    p.drawImage(QPoint(0, 0), bg, QRect(0, 0, hw, hh));
    p.drawImage(QPoint(W - hw - 1, 0), bg, QRect(hw, 0, hw, hh));
    p.drawImage(QPoint(0, H - hh - 1), bg, QRect(0, hh, hw, hh));
    p.drawImage(QPoint(W - hw - 1, H - hh - 1), bg, QRect(hw, hh, hw, hh));
    // Edges, stretched from thin slices next to the corners.
    if (W - w > 0) {
        p.drawImage(QRect(hw, H - hh - 1, W - w, hh), bg, QRect(hw, hh, w / 10, hh));
        p.drawImage(QRect(hw, 0, W - w, hh), bg, QRect(hw, 0, w / 10, hh));
    }
    if (H - h > 0) {
        p.drawImage(QRect(0, hh, hw, H - h), bg, QRect(0, hh, hw, h / 10));
        p.drawImage(QRect(W - hw - 1, hh, hw, H - h), bg, QRect(hw, hh, hw, h / 10));
    }
}

void CSkinDialog::paintEvent(QPaintEvent* event)
{
    if (background_.isNull()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter p(this);
    // Needed before the frame, since PaintBackground leaves the middle of an enlarged window
    // untouched.
    p.fillRect(rect(), Qt::black);
    PaintBackground(p, background_, width(), height());
}

void CSkinDialog::UpdateRegion()
{
    if (background_.isNull())
        return;
    // Sizes below 2 mean square corners. Otherwise they are full ellipse diameters: a width of 20
    // gives a horizontal radius of 10.
    if (cornerWidth_ < 2 || cornerHeight_ < 2) {
        setMask(QRegion(rect()));
        return;
    }
    // The window keeps the pixels whose centres lie inside the rounded rectangle.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerWidth_ / 2.0, cornerHeight_ / 2.0);
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillPath(path, Qt::color1);
    p.end();
    setMask(shape);
}

void CSkinDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    UpdateRegion();
    update();
}

void CSkinDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragAnywhere_) {
        // The press only arms the drag; nothing moves until mouseMoveEvent sees enough distance.
        dragArmed_ = true;
        movingByHand_ = false;
        dragStartGlobal_ = event->globalPosition().toPoint();
        dragStartWindow_ = pos();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragArmed_ || !(event->buttons() & Qt::LeftButton)) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->globalPosition().toPoint() - dragStartGlobal_;
    if (!movingByHand_) {
        // Wait for a real drag, so that a double click still arrives as one.
        if (delta.manhattanLength() < QApplication::startDragDistance())
            return;
        // Once the window system has taken over, the release may not reach this dialog, so the
        // drag is disarmed at once. Without a native window, or where the platform refuses, the
        // code below moves the window itself.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            dragArmed_ = false;
            return;
        }
        movingByHand_ = true;
    }
    // The offset counts from the press, not from the last move, so the distance spent waiting is
    // made up. With the window at (40,30), a press at (100,100) and the pointer now at (115,100),
    // it goes to (55,30).
    move(dragStartWindow_ + delta);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragArmed_) {
        dragArmed_ = false;
        movingByHand_ = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}
