#include "AppIcon.h"
#include "MessageDialog.h"
#include "Prompts.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QGuiApplication::setDesktopFileName(QStringLiteral("velquorn"));
    QApplication::setWindowIcon(ApplicationIcon());

    WidgetPrompts prompts;
    TForm1 Form1(prompts);
    QWidget AboutBox(nullptr, Qt::Dialog);
    AboutBox.setWindowTitle(QStringLiteral("About"));
    AboutBox.setAttribute(Qt::WA_QuitOnClose, false);
    Form1.setAboutBox(&AboutBox);

    Form1.show();
    return app.exec();
}
