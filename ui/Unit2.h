#pragma once

#include <QDialog>

class BevelPanel;
class QLabel;
class QPushButton;
class WindowPlacement;

// The About box: product name, version and picture. Not modal; "OK", Enter,
// the close box and Alt+F4 hide it, and it lives until the program ends.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    // Shows the box, or brings it to the front where it stands if it is
    // already showing.
    void ShowAndRaise();

    BevelPanel *Panel1 = nullptr;
    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Copyright = nullptr;
    QLabel *Comments = nullptr;
    QPushButton *OKButton = nullptr;

    void FormShow(QObject *sender);
    void OKButtonClick(QObject *sender);

public slots:
    // Closing hides the box; Escape does nothing (there is no cancel button).
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    WindowPlacement *m_placement;
    // The first showing centres the box on the screen.
    bool m_centreOnce = true;
};
