// The skin's bitmaps by id (the ids the main window and its controls name),
// and the colour conversions the skinned controls share.
#pragma once

#include <QColor>
#include <QImage>

#include <cstdint>

// The bitmap with this id as a 32-bit RGB image, or a null image for an id the
// skin does not have. Decoded once per id; UI thread only.
QImage LoadSkinBitmap(int id);

// A colour given as 0x00BBGGRR (the form the skin's colour settings are written in).
inline QColor ColorFromColorRef(uint32_t colorRef)
{
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

// A copy of image in which every pixel of the key colour is fully transparent.
QImage MakeKeyedTransparent(const QImage& image, QRgb key);
