#pragma once

#include "ContactTable.h"
#include "dialogs/ErrorHandler.h"
#include "widgets/CellText.h"

#include <QWidget>

#include <memory>
#include <string>

class BevelPanel;
class ContactGrid;
class DetailEntry;
class ContactTableModel;
class FocusGuard;
class GlyphButton;
class PlainField;
class PostcodeField;
class TAboutBox;
class Prompts;
class WindowPlacement;
class QGroupBox;
class QLabel;
struct DetailField;

// The main window: the grid over the contact table, the two button bars and
// the details panel, with the commands of the buttons and the close sequence.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // How the window starts: hidden until shown, or on the screen at once,
    // asked for before its controls are built and drawn whole when the event
    // loop first runs, so that it reaches the screen while the program still
    // builds it.
    enum class Start { Hidden, OnScreen };

    explicit TForm1(Prompts &prompts, QWidget *parent = nullptr, Start start = Start::Hidden);
    ~TForm1() override;

    contacts::TContactTable &Table() { return m_table; }
    ErrorHandler &Errors() { return m_errors; }
    // The window that "Over" shows and brings to the front.
    // Without one given, the window makes its own when "Over" first asks.
    void SetAboutBox(TAboutBox *aboutBox) { m_aboutBox = aboutBox; }

    // True when no committed change awaits saving.
    bool IsSaved = false;

    BevelPanel *Panel1 = nullptr;
    GlyphButton *BitBtn1 = nullptr;
    GlyphButton *BitBtn2 = nullptr;
    GlyphButton *BitBtn3 = nullptr;
    GlyphButton *BitBtn4 = nullptr;
    ContactGrid *StringGrid1 = nullptr;
    BevelPanel *Panel2 = nullptr;
    GlyphButton *BitBtn5 = nullptr;
    GlyphButton *BitBtn6 = nullptr;
    GlyphButton *BitBtn7 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    PlainField *Edit1 = nullptr;
    PlainField *Edit2 = nullptr;
    PlainField *Edit3 = nullptr;
    PlainField *Edit4 = nullptr;
    PostcodeField *MaskEdit1 = nullptr;
    PlainField *Edit5 = nullptr;
    PlainField *Edit6 = nullptr;

    void FormCreate(QObject *sender);
    void FormShow(QObject *sender);
    void FormClose(QObject *sender, QCloseEvent *event);
    void BitBtn1Click(QObject *sender);
    void BitBtn2Click(QObject *sender);
    void BitBtn3Click(QObject *sender);
    void BitBtn4Click(QObject *sender);
    void BitBtn5Click(QObject *sender);
    void BitBtn6Click(QObject *sender);
    void BitBtn7Click(QObject *sender);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void CreateControls();
    void CreateDetailsPanel();
    // A field of the details panel, what the panel asks of it, and its text.
    DetailEntry *Entry(const DetailField &detail) const;
    QWidget *Field(const DetailField &detail) const;
    QString FieldText(const DetailField &detail) const;
    void SetFieldText(const DetailField &detail, const QString &text);
    // The bytes a commit stores for a field.
    std::string CellOfField(const DetailField &detail) const;
    // Shows the book and takes typed text by this encoding.
    void UseEncoding(contacts::TextEncoding encoding);
    void ConnectHandlers();
    void LayoutControls();
    // Runs a handler inside the application error handler.
    void Guarded(void (TForm1::*handler)(QObject *), QObject *sender);
    // Closes the window if that was asked for while background work ran.
    void CloseIfAsked();
    // The save command; false when the user cancelled the dialog.
    bool SaveContacts();
    void UpdateDefaultFrames(QWidget *focus);

    Prompts &m_prompts;
    ErrorHandler m_errors;
    contacts::TContactTable m_table;
    ContactTableModel *m_model = nullptr;
    FocusGuard *m_focusGuard = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    std::unique_ptr<TAboutBox> m_ownAboutBox;
    WindowPlacement *m_placement = nullptr;
    bool m_shown = false;
    bool m_closeAsked = false;
    // The book's encoding, found by its load: the grid and the fields show
    // and take text by it.
    contacts::TextEncoding m_encoding = contacts::TextEncoding::kUtf8;
};
