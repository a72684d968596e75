// CSkinSlider: a horizontal slider drawn from bitmaps: a channel (with an
// optional "active" picture left of the thumb) and a thumb (with an optional
// picture while dragged), each optionally colour-keyed so the parent shows
// through. It keeps an integer range and position, follows the mouse and the
// keys, and tells its owner what happens through three signals, each delivered
// after the slider's own handling has returned (queued):
//   Hover     every mouse move to a new point: the position under the pointer;
//   Track     a left press, and every position change while dragging;
//   EndTrack  the left release, and every handled key.
// Every position a signal carries lies in the range. Like the other keys, Enter
// and Esc stay with a focused slider instead of reaching its dialog. A click
// gives the slider the focus only while its focus policy takes clicks. UI
// thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

class CSkinSlider : public QWidget {
    Q_OBJECT
public:
    // The colour key that means "the bitmap's own pixel at (keyX, keyY)".
    static constexpr uint32_t kKeyFromPixel = 0xFF000000;

    explicit CSkinSlider(QWidget* parent = nullptr, int controlId = 0);

    int ControlId() const { return controlId_; }
    void SetControlId(int id) { controlId_ = id; }

    void SetRange(int min, int max, bool redraw = false);  // the position is not re-clamped
    void SetPos(int pos);                                  // clamped to the range
    int GetPos() const { return pos_; }
    int GetRangeMin() const { return min_; }
    int GetRangeMax() const { return max_; }
    int GetHoverPos() const { return hoverPos_; }
    bool IsDragging() const { return dragging_; }
    void SetShowFocusRect(bool show, bool redraw = false);
    void SetMargins(int left, int top, int right, int bottom);
    // Stretch mode: the channel pictures are stretched across the slider's width.
    void SetStretchChannel(bool stretch);

    // Channel pictures from the skin (bitmapId 0 removes them), or images; with
    // transparent, the key colour (0x00BBGGRR or kKeyFromPixel) becomes
    // see-through. Outside stretch mode the slider takes the channel's size.
    // False, with nothing changed, for a missing bitmap.
    bool SetChannelBitmap(int bitmapId, int activeId, bool transparent, uint32_t key, int keyX, int keyY);
    bool SetChannelImages(const QImage& channel, const QImage& active, bool transparent, uint32_t key, int keyX,
                          int keyY);
    // The thumb, likewise (bitmapId 0 removes it); the slider keeps its size.
    bool SetThumbBitmap(int bitmapId, int pressedId, bool transparent, uint32_t key, int keyX, int keyY);
    bool SetThumbImages(const QImage& thumb, const QImage& pressed, bool transparent, uint32_t key, int keyX,
                        int keyY);
    void SetTooltipText(const QString& text);
    // The fixed string with this id (LoadResourceString), when it has one.
    void SetTooltipText(int stringId);

    // Geometry: where the thumb's centre stands for a position, the position
    // for a thumb centre, and the thumb centre for a pointer x (keeping the
    // distance at which a press took hold of the thumb).
    int PosToPixel(int pos) const;
    int PixelToPos(int x) const;
    int ThumbCentreFromPoint(int x) const;

signals:
    void Hover(int controlId, int pos);
    void EndTrack(int controlId, int pos);
    void Track(int controlId, int pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int ChannelWidth() const;
    int TrackPixels() const;
    int GrabOffsetAt(int x) const;
    int ClampToRange(int pos) const;
    void Post(void (CSkinSlider::*signal)(int, int), int pos);

    int controlId_;
    bool stretch_ = false;
    int max_ = 100;
    int min_ = 0;
    int pos_ = 0;
    int page_ = 20;
    int hoverPos_ = 0;
    QPoint last_{0, 0};
    int width_ = 0;
    int height_ = 0;
    int thumbWidth_ = 0;
    int thumbHeight_ = 0;
    int marginLeft_ = 0;
    int marginRight_ = 0;
    int marginTop_ = 0;
    int marginBottom_ = 0;
    int grabOffset_ = 0;
    bool dragging_ = false;
    bool showFocus_ = true;
    bool transparentChannel_ = false;
    QImage channel_, activeChannel_;
    QImage thumb_, pressedThumb_;
};
