/*
 * Makes the two fonts the windows draw with, and reads fontconfig's configuration ahead on a
 * thread. Both font makers register the substitutes first, so that a missing family already has
 * its replacements when the font is resolved.
 */
#include "platform/Fonts.h"

#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace {

void InstallSubstitutes()
{
    // The static's initializer runs once, so later fonts do not register the same substitutes
    // again.
    static const bool installed = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
        QFont::insertSubstitution(QStringLiteral("Book Antiqua"), QStringLiteral("P052"));
        return true;
    }();
    (void)installed;
}

} // namespace

QFont WindowFont(bool bold)
{
    InstallSubstitutes();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

QFont LabelFont(bool italic)
{
    InstallSubstitutes();
    QFont font(QStringLiteral("Book Antiqua"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(13);
    font.setBold(true);
    font.setItalic(italic);
    return font;
}

FontConfigurationWarmUp::FontConfigurationWarmUp() : m_thread([] { FcInit(); }) {}

FontConfigurationWarmUp::~FontConfigurationWarmUp()
{
    Wait();
}

void FontConfigurationWarmUp::Wait()
{
    // A thread can be joined only once: after an explicit Wait, the destructor's call finds
    // nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}
