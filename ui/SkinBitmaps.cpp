/*
 * Decodes skin pictures from the compiled-in table on first request and keeps them for the life of
 * the process; colour keying works on a copy, so cached pictures stay unchanged.
 */
#include "ui/SkinBitmaps.h"

#include "ui/SkinBitmapTable.h"

#include <map>

QImage LoadSkinBitmap(int id)
{
    static std::map<int, QImage> cache;
    auto it = cache.find(id);
    if (it != cache.end())
        return it->second;
    QImage image;
    for (int i = 0; i < kSkinBitmapCount; ++i) {
        if (kSkinBitmaps[i].id == id) {
            image.loadFromData(kSkinBitmaps[i].png, static_cast<int>(kSkinBitmaps[i].size), "PNG");
            image = image.convertToFormat(QImage::Format_RGB32);
            break;
        }
    }
    // A null image for an unknown id is cached too, which spares later requests the table scan.
    cache.emplace(id, image);
    return image;
}

QImage MakeKeyedTransparent(const QImage& image, QRgb key)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out on both sides, so only the colour decides a match.
    const QRgb keyRgb = key & 0xFFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == keyRgb)
                line[x] = 0;
    }
    return out;
}
