// Settings that go nowhere, for the toolkit's own dialogs.

#include "platform/NoSettings.h"

#include <QSettings>

void KeepNoSettings()
{
    // Kept in a folder that cannot exist (no one can make a folder inside
    // /dev/null), so that no settings file is read, made or written, whoever
    // runs the program. On Unix the native format is the INI one.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}
