// The two statics of the main window that draw over its skinned background.
//
// CTransparentStatic: one line of text (the title) with no background of its
// own: the parent shows through, wherever the static stands.
//
// CStatusPanel: the status line: icons from one skin bitmap whose theme
// colours are mapped when it is drawn, and by its layout either the connection
// strip with channel icons (layout 2, network) or a play-state icon with the
// status and time texts (any other layout, local playback).
//
// Neither takes mouse presses, so the window can be dragged by them. UI thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>

class CTransparentStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTransparentStatic(QWidget* parent = nullptr);
    void SetTextColour(const QColor& colour);
};

class CStatusPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNetworkLayout = 2;
    static constexpr int kPlayerLayout = 1;
    // The theme colours of the icon bitmap (0x00BBGGRR).
    static constexpr uint32_t kThemeDark = 0x674017;
    static constexpr uint32_t kThemeLight = 0xFFB53F;

    explicit CStatusPanel(QWidget* parent = nullptr);

    void SetBitmapId(int id);
    int BitmapId() const { return bitmapId_; }
    void SetStateIcon(int index);
    int StateIcon() const { return stateIcon_; }
    void SetTexts(const QString& status, const QString& time);
    const QString& StatusText() const { return statusText_; }
    const QString& TimeText() const { return timeText_; }
    void SetLayout(int layout);
    int Layout() const { return layout_; }
    void SetLinkState(int state);
    int LinkState() const { return linkState_; }
    // Colours as 0x00BBGGRR: the dark and light theme colours of the bitmap,
    // the background (which also replaces the bitmap's black) and the texts'.
    void SetColours(uint32_t dark, uint32_t light, uint32_t background, uint32_t text);

    // The first bitmap row of the play-state icon for a state icon index.
    static int StateIconRow(int stateIcon);
    // The panel as it paints itself, w x h.
    QImage Render(int width, int height) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage MappedBitmap() const;

    int linkState_ = 0;
    std::array<uint16_t, 5> channelFlags_{};  // per-channel icon rows; nothing sets them
    int bitmapId_ = 0;
    int stateIcon_ = 0;
    int layout_ = kNetworkLayout;
    uint32_t darkColour_ = kThemeDark;
    uint32_t lightColour_ = kThemeLight;
    uint32_t backgroundColour_ = 0x000000;
    uint32_t textColour_ = 0x00FF00;
    QString statusText_;
    QString timeText_;
    QFont font_;
};
