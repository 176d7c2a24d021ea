#include "platform/WindowIcon.h"

#include "BuildFacts.h"

QIcon ApplicationIcon()
{
    QIcon icon;
    // Given with its size, an image is read only when it is first drawn.
    for (const int size : kWindowIconSizes)
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/velquorn.png").arg(size), QSize(size, size));
    return icon;
}
