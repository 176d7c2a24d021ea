#include "platform/AtSpiTableCells.h"

#include <QtGlobal>

// Built for a Qt version whose bridge to AT-SPI the table cells were not
// written against: Qt's bridge serves the program alone.

void ServeTableCellsOverAtSpi() {}

QString TableCellsOverAtSpiMissing()
{
    return QStringLiteral("the program was built for Qt %1's bridge without them").arg(QLatin1String(QT_VERSION_STR));
}
