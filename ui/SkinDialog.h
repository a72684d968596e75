// CSkinDialog: the base of the main window: a dialog painted from a background
// bitmap (corners copied, edges stretched), cut to a rounded shape once it has
// a background, and moved by a left-button drag anywhere on its own surface.
// UI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>

class CSkinDialog : public QDialog {
    Q_OBJECT
public:
    explicit CSkinDialog(QWidget* parent = nullptr);

    // The skin bitmap bitmapId (or the image given) becomes the background;
    // false, with the old one kept, for a bitmap the skin does not have.
    bool SetBackground(int bitmapId);
    bool SetBackground(const QImage& background);
    void SetDragAnywhere(bool on) { dragAnywhere_ = on; }
    bool DragAnywhere() const { return dragAnywhere_; }
    // The ellipse of the rounded corners; takes effect at the next resize.
    void SetCornerSize(int width, int height);

    // Draws the eight background pieces for a w x h window: the corners
    // unscaled, the edges stretched from slices a tenth of the bitmap wide or
    // high; the middle and the last column and row are left as they are.
    static void PaintBackground(QPainter& painter, const QImage& background, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateRegion();

    bool dragAnywhere_ = true;
    QImage background_;
    int cornerWidth_ = 0;
    int cornerHeight_ = 0;
    // A drag in progress: where it started, and whether the window system
    // could not move the window so it is moved here.
    bool dragArmed_ = false;
    bool movingByHand_ = false;
    QPoint dragStartGlobal_;
    QPoint dragStartWindow_;
};
