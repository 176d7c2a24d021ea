/*
 * Prepares settings and starts the font work before QApplication exists, waits for the fonts after
 * it, then sets the application's identity and runs the main window until the event loop ends.
 */
#include "platform/AtSpiTableCells.h"
#include "platform/Fonts.h"
#include "platform/NoSettings.h"
#include "platform/WindowIcon.h"
#include "dialogs/MessageDialog.h"
#include "dialogs/Prompts.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char **argv)
{
    KeepNoSettings();
    FontConfigurationWarmUp fonts;
    QApplication app(argc, argv);
    fonts.Wait();
    QApplication::setApplicationName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("velquorn"));
    QApplication::setWindowIcon(ApplicationIcon());
    ServeTableCellsOverAtSpi();

    // Declared before the form that receives it, so it is destroyed after it.
    WidgetPrompts prompts;
    // The About box is made when "Over" first asks for it.
    TForm1 Form1(prompts, nullptr, TForm1::Start::OnScreen);
    return app.exec();
}
