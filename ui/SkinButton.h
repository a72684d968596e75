// CSkinButton: a button of the main window drawn from a strip of state
// pictures: push button, check box or radio button, with hover feedback and a
// tooltip. Strip columns, left to right: 0 normal, 1 pressed or checked,
// 2 hover, 3 disabled and, for a strip with a mask, 4 the mask (white where the
// parent shows through, black where the picture is opaque).
//
// Radio buttons of one parent and one group number form a group: checking one
// unchecks the others once the checking call has returned (a queued call).
// UI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QVector>

class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Behaviour { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };

    explicit CSkinButton(QWidget* parent = nullptr, Behaviour behaviour = kPushButton);

    Behaviour GetBehaviour() const { return behaviour_; }
    void SetBehaviour(Behaviour behaviour);
    void SetRadioGroup(int group) { radioGroup_ = group; }
    int RadioGroup() const { return radioGroup_; }

    // Takes the strip of the skin bitmap bitmapId (or the image given) and
    // resizes the button to one column. blitMode (0..2) only says how the
    // columns were copied where that mattered; the picture is the same. False,
    // with the old strip kept, for a bitmap the skin does not have.
    bool LoadBitmaps(int bitmapId, int blitMode, int drawEdge, int focusInset, int hasMask);
    bool LoadBitmaps(const QImage& strip, int blitMode, int drawEdge, int focusInset, int hasMask);
    void SetTooltipText(const QString& text);
    void SetTextColour(const QColor& colour);

    // The check state; a push button always answers 0 and ignores SetCheck.
    int GetCheck() const { return checked_ ? 1 : 0; }
    void SetCheck(int check);

    int ColumnWidth() const { return columnWidth_; }
    int ColumnHeight() const { return columnHeight_; }
    bool HasMask() const { return hasMask_; }
    bool IsHover() const { return hover_; }
    // The strip column the button shows now.
    int CurrentColumn() const;

    QSize sizeHint() const override;

signals:
    // A double click on the button (after its two clicks).
    void DoubleClicked();

public slots:
    // Another radio button of the group was checked.
    void OnUncheck();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ToggleFromUser();

    Behaviour behaviour_;
    int radioGroup_ = 0;
    bool checked_ = false;
    bool hover_ = false;
    bool hasMask_ = false;
    int blitMode_ = 1;
    int drawEdge_ = 0;
    int focusInset_ = 0;
    int columnWidth_ = 0;
    int columnHeight_ = 0;
    QColor textColour_;
    QVector<QImage> columns_;  // the four state pictures, masked parts transparent
};
