/*
 * Turns dialog units into pixels from the measured size of the dialog font, and holds helpers for
 * numeric fields and message boxes. The constructor measures the font once and fixes the dialog's
 * size; later placements reuse that base, so they stay in proportion to it.
 */
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMessageBox>

DialogTemplate::DialogTemplate(QDialog* dialog, const QString& caption, int widthDlu, int heightDlu) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(9);
  dialog->setFont(font);
  dialog->setWindowTitle(caption);
  const QFontMetrics metrics(font);
  static const QString alphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Averages the 52 letters and rounds to the nearest pixel: a total of 338 gives 338 / 26 = 13,
  // then (13 + 1) / 2 = 7 for an average of 6.5.
  baseX_ = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
  baseY_ = metrics.height();
  if (baseX_ <= 0) baseX_ = 6;
  if (baseY_ <= 0) baseY_ = 13;
  dialog->setFixedSize(PixelsX(widthDlu), PixelsY(heightDlu));
}

int DialogTemplate::PixelsX(int dlu) const { return dlu * baseX_ / 4; }
int DialogTemplate::PixelsY(int dlu) const { return dlu * baseY_ / 8; }

QRect DialogTemplate::Rect(int x, int y, int w, int h) const {
  return QRect(PixelsX(x), PixelsY(y), PixelsX(w), PixelsY(h));
}

bool ParseUnsignedField(const QString& text, unsigned long long max, unsigned long long* value) {
  const QString digits = text.trimmed();
  if (digits.isEmpty() || digits.size() > 20) return false;
  unsigned long long v = 0;
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const unsigned d = static_cast<unsigned>(c.unicode() - '0');
    // Tests before multiplying, so v can neither pass max nor overflow. With max 255 and "256", v
    // is 25 and d is 6: (255 - 6) / 10 = 24 is less than 25, so the field is refused and *value
    // stays untouched.
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

QString MessageBoxCaption() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("dvrviewer") : name;
}

void PromptForField(QWidget* field, const QString& prompt) {
  QMessageBox::warning(field ? field->window() : nullptr, MessageBoxCaption(), prompt);
  if (field) field->setFocus(Qt::OtherFocusReason);
}
