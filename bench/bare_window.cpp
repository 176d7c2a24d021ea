// The yardstick of startup_bench: a bare Qt Widgets window, a label and no
// more, started the way the program is.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Velquorn"));
    label.resize(862, 473);
    label.show();
    return app.exec();
}
