#include "platform/AppIcon.h"
#include "dialogs/MessageDialog.h"
#include "dialogs/Prompts.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("velquorn"));
    QApplication::setWindowIcon(ApplicationIcon());

    WidgetPrompts prompts;
    TForm1 Form1(prompts);
    TAboutBox AboutBox;
    Form1.SetAboutBox(&AboutBox);

    Form1.show();
    return app.exec();
}
