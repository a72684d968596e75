#include "ui/ResourceStrings.h"

QString LoadResourceString(int id)
{
    switch (id) {
    case 116:
        return QStringLiteral("Volume");
    case 32809:
        return QStringLiteral("Find Folder");
    case 32810:
        return QStringLiteral("Select Folder");
    default:
        return QString();  // 101, the system menu's item, has no text
    }
}
