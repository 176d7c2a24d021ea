#pragma once

#include "dialogs/Prompts.h"

#include <QDialog>

#include <memory>

class WindowPlacement;

class QLabel;
class QMessageBox;
class QPushButton;

// The application title: the caption of every information message and error
// box.
extern const QString kApplicationTitle;

// The program's information message and confirmation box: a small fixed
// dialog centred on the screen, its text in the message font wrapped to at
// most half the screen's width, the buttons in one row under it.
class MessageDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Kind { Information, Confirmation };

    // The narrowest a box is, frame excluded: room for the caption beside
    // the frame's buttons.
    static constexpr int kMinimumWidth = 200;

    MessageDialog(Kind kind, const QString &text, QWidget *parent = nullptr);

    // Yes or No as chosen, Cancel when the close box closed it. An
    // information message always gives Yes.
    Prompts::Answer Chosen() const { return m_answer; }

    QPushButton *YesButton() const { return m_yes; }
    // Null for an information message.
    QPushButton *NoButton() const { return m_no; }
    QLabel *TextLabel() const { return m_text; }
    QLabel *IconLabel() const { return m_icon; }

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Choose(Prompts::Answer answer);

    Kind m_kind;
    Prompts::Answer m_answer = Prompts::Answer::Cancel;
    bool m_closing = false;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_yes = nullptr;
    QPushButton *m_no = nullptr;
    WindowPlacement *m_placement = nullptr;
};

// The error box: the system's message box with the application title, the
// stop icon and "OK".
std::unique_ptr<QMessageBox> MakeErrorBox(const QString &text);
