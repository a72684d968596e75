// Dialogs laid out in dialog units, as their templates give them: a unit is a
// quarter of the dialog font's average character width across and an eighth
// of its height down, so a dialog keeps its proportions whatever the font.
#pragma once

#include <QRect>
#include <QString>

class QDialog;
class QWidget;

class DialogTemplate {
 public:
  // Gives the dialog its font (Arial 9 pt), caption and size in dialog units.
  DialogTemplate(QDialog* dialog, const QString& caption, int widthDlu, int heightDlu);

  QRect Rect(int x, int y, int w, int h) const;
  int PixelsX(int dlu) const;
  int PixelsY(int dlu) const;
  // Puts a widget at a template position and returns it.
  template <typename W>
  W* Place(W* widget, int x, int y, int w, int h) const {
    widget->setGeometry(Rect(x, y, w, h));
    return widget;
  }

 private:
  int baseX_ = 6;
  int baseY_ = 13;
};

// Text of a unsigned decimal field: digits only, blanks around them allowed,
// at most max. False for anything else.
bool ParseUnsignedField(const QString& text, unsigned long long max, unsigned long long* value);

// Shows the prompt for a field that does not hold what it must, and puts the
// focus into that field (the dialog stays open).
void PromptForField(QWidget* field, const QString& prompt);

// The caption of the program's message boxes.
QString MessageBoxCaption();
