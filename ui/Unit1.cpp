#include "Unit1.h"

#include "Unit2.h"

#include "BuildFacts.h"
#include "platform/BackgroundWork.h"
#include "platform/StayRestored.h"
#include "widgets/CellText.h"
#include "widgets/ContactGrid.h"
#include "widgets/ContactTableModel.h"
#include "ContactsFile.h"
#include "widgets/Controls.h"
#include "widgets/PlainField.h"
#include "platform/FocusGuard.h"
#include "platform/ShowAtOnce.h"
#include "platform/Fonts.h"
#include "dialogs/Prompts.h"
#include "platform/WindowPlacement.h"
#include "postcode_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <iterator>
#include <vector>

namespace {

constexpr int kBarHeight = 41;
constexpr int kPanelWidth = 238;
constexpr int kFieldHeight = 21;

const QString kSaveQuestion = QStringLiteral("Wijziging opslaan?");
const QString kRowAlreadyAdded = QStringLiteral("Je hebt al een nieuwe regel toegevoegd");
const QString kFillRequired = QStringLiteral("Vul alle verplichte velden in.");
const QString kSaved = QStringLiteral("Opgeslagen!");

constexpr int kColumns = contacts::TContactTable::kColCount;

} // namespace

// The details panel's fields in the order they are made, shown from the top
// and visited by Tab, each with its label and the table column it edits.
struct DetailField {
    PlainField *TForm1::*plain;   // null for the postcode field
    QLabel *TForm1::*label;
    const char *fieldName;
    const char *labelName;
    const char *caption;
    int top;
    int width;
    int column;
    bool required;
};

namespace {

const DetailField kDetailFields[] = {
    {&TForm1::Edit1, &TForm1::Label1, "Edit1", "Label1", "Voornaam *", 24, 129, 0, true},
    {&TForm1::Edit2, &TForm1::Label2, "Edit2", "Label2", "Achternaam *", 48, 129, 1, true},
    {&TForm1::Edit3, &TForm1::Label3, "Edit3", "Label3", "Adres *", 72, 129, 2, true},
    {&TForm1::Edit4, &TForm1::Label4, "Edit4", "Label4", "Woonplaats *", 96, 129, 3, true},
    {nullptr, &TForm1::Label8, "MaskEdit1", "Label8", "Postcode", 120, 128, 4, false},
    {&TForm1::Edit5, &TForm1::Label5, "Edit5", "Label5", "Telefoonnr.", 144, 129, 5, false},
    {&TForm1::Edit6, &TForm1::Label6, "Edit6", "Label6", "Email-adres", 168, 129, 6, false},
};
static_assert(std::size(kDetailFields) == kColumns, "one field for each column");

// To assistive technology the main window is a window (a frame, to AT-SPI),
// as the application's top-level window is, not a plain area of one.
QAccessibleInterface *MainWindowAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TForm1::TForm1(Prompts &prompts, QWidget *parent, Start start)
    : QWidget(parent), m_prompts(prompts), m_errors(prompts)
{
    setObjectName(QStringLiteral("Form1"));
    static const bool accessible = (QAccessible::installFactory(MainWindowAccessibleFactory), true);
    (void)accessible;
    setWindowTitle(QStringLiteral("Velquorn"));
    // The task bar and the window list name the program by its product.
    setWindowIconText(QString::fromUtf8(kProductName));
    setFont(WindowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(862, 473);
    m_focusGuard = new FocusGuard(this);
    m_placement = new WindowPlacement(this);
    Guarded(&TForm1::FormCreate, this);
    // Building the controls is mostly font work (the font database, the
    // faces, the first text layouts); it overlaps the window's way to the
    // screen, and nothing is drawn before all of it is there.
    if (start == Start::OnScreen)
        ShowAtOnce(this);
    CreateControls();
    ConnectHandlers();
    if (start == Start::OnScreen) {
        // Children that come to a shown window are shown by hand.
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow())
                child->show();
    }
}

TForm1::~TForm1()
{
    // Hiding and destroying the controls still reports focus changes and may
    // make the postcode field complain; none of that may reach this window,
    // which is no longer a TForm1 by then.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(MaskEdit1, nullptr, this, nullptr);
    // The model watches the table; it goes first.
    delete StringGrid1;
    StringGrid1 = nullptr;
    delete m_model;
}

void TForm1::CreateControls()
{
    auto button = [](QWidget *parent, const char *name, const QString &caption, const QString &glyph,
                     QRect geometry) {
        // With its size given, the image is read only when first drawn.
        QIcon icon;
        if (!glyph.isEmpty())
            icon.addFile(glyph, QSize(16, 16));
        auto *b = new GlyphButton(caption, icon, parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        return b;
    };

    Panel1 = new BevelPanel(BevelPanel::Bevel::Single, this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    BitBtn1 = button(Panel1, "BitBtn1", QStringLiteral("Nieuw contact"), QStringLiteral(":/images/new.xpm"),
                     QRect(104, 8, 105, 25));
    BitBtn2 = button(Panel1, "BitBtn2", QStringLiteral("Aanpassen"), QStringLiteral(":/images/edit.xpm"),
                     QRect(256, 8, 105, 25));
    BitBtn3 = button(Panel1, "BitBtn3", QStringLiteral("Verwijderen"), QStringLiteral(":/images/delete.xpm"),
                     QRect(408, 8, 105, 25));
    BitBtn4 = button(Panel1, "BitBtn4", QStringLiteral("Contact opslaan"), QStringLiteral(":/images/save.xpm"),
                     QRect(680, 8, 105, 25));

    m_model = new ContactTableModel(m_table);
    StringGrid1 = new ContactGrid(m_model, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setAccessibleName(QStringLiteral("Contacten"));

    Panel2 = new BevelPanel(BevelPanel::Bevel::Double, this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    BitBtn5 = button(Panel2, "BitBtn5", QStringLiteral("Over"), QString(), QRect(32, 9, 57, 25));
    BitBtn6 = button(Panel2, "BitBtn6", QStringLiteral("Bestand inladen"), QStringLiteral(":/images/open.xpm"),
                     QRect(144, 9, 121, 25));
    BitBtn7 = button(Panel2, "BitBtn7", QStringLiteral("Bestand opslaan"), QStringLiteral(":/images/save.xpm"),
                     QRect(304, 9, 113, 25));

    GroupBox1 = new CaptionFrame(QStringLiteral("Gegevens "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFont(WindowFont(true));
    QPalette silver = GroupBox1->palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    silver.setColor(QPalette::WindowText, Qt::black);
    GroupBox1->setPalette(silver);
    // Its own role: the window's button-face role would be inherited.
    GroupBox1->setBackgroundRole(QPalette::Window);
    GroupBox1->setAutoFillBackground(true);
    CreateDetailsPanel();

    // Tab order: the bottom bar, the grid, the top bar, the fields, round.
    std::vector<QWidget *> order = {BitBtn1, BitBtn2, BitBtn3, BitBtn4, StringGrid1, BitBtn5, BitBtn6, BitBtn7};
    for (const DetailField &detail : kDetailFields)
        order.push_back(Field(detail));
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    LayoutControls();
}

DetailEntry *TForm1::Entry(const DetailField &detail) const
{
    if (detail.plain)
        return this->*detail.plain;
    return MaskEdit1;
}

QWidget *TForm1::Field(const DetailField &detail) const
{
    return Entry(detail)->EntryWidget();
}

QString TForm1::FieldText(const DetailField &detail) const
{
    return Entry(detail)->EntryText();
}

void TForm1::SetFieldText(const DetailField &detail, const QString &text)
{
    Entry(detail)->SetEntryText(text);
}

void TForm1::CreateDetailsPanel()
{
    for (const DetailField &detail : kDetailFields) {
        QWidget *widget = nullptr;
        if (detail.plain) {
            widget = this->*detail.plain = new PlainField(GroupBox1);
        } else {
            widget = MaskEdit1 = new PostcodeField(GroupBox1);
            connect(MaskEdit1, &PostcodeField::invalidInput, this, [this](const QString &message) {
                m_errors.Report(message);
            });
        }
        widget->setObjectName(QLatin1String(detail.fieldName));
        widget->setGeometry(104, detail.top, detail.width, kFieldHeight);
        auto *label = this->*detail.label = new QLabel(QString::fromUtf8(detail.caption), GroupBox1);
        label->setObjectName(QLatin1String(detail.labelName));
        label->setFont(LabelFont());
        label->adjustSize();
        label->move(10, detail.top + 4);
        label->setBuddy(widget);
        widget->setAccessibleName(label->text());
        if (detail.required)
            widget->setAccessibleDescription(QStringLiteral("Verplicht veld"));
    }

    Label7 = new QLabel(QStringLiteral("*  Verplichte velden"), GroupBox1);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setFont(LabelFont(true));
    Label7->adjustSize();
    Label7->move(64, 208);
}

void TForm1::ConnectHandlers()
{
    const std::pair<GlyphButton *, void (TForm1::*)(QObject *)> clicks[] = {
        {BitBtn1, &TForm1::BitBtn1Click}, {BitBtn2, &TForm1::BitBtn2Click}, {BitBtn3, &TForm1::BitBtn3Click},
        {BitBtn4, &TForm1::BitBtn4Click}, {BitBtn5, &TForm1::BitBtn5Click}, {BitBtn6, &TForm1::BitBtn6Click},
        {BitBtn7, &TForm1::BitBtn7Click},
    };
    for (const auto &[button, handler] : clicks)
        connect(button, &QPushButton::clicked, this, [this, button = button, handler = handler] {
            Guarded(handler, button);
        });
    connect(StringGrid1, &ContactGrid::gridDoubleClicked, this,
            [this] { Guarded(&TForm1::BitBtn2Click, StringGrid1); });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { UpdateDefaultFrames(now); });
    UpdateDefaultFrames(nullptr);
}

void TForm1::Guarded(void (TForm1::*handler)(QObject *), QObject *sender)
{
    m_errors.Run([&] { (this->*handler)(sender); });
    CloseIfAsked();
}

void TForm1::CloseIfAsked()
{
    // A close asked for while a load or a save ran goes on once the command
    // that ran it is done, as the close sequence says.
    if (!m_closeAsked || BackgroundWorkRuns())
        return;
    m_closeAsked = false;
    if (isVisible())
        QTimer::singleShot(0, this, [this] { close(); });
}

// Bars top and bottom at full width, the panel on the right between them,
// the grid in the rest.
void TForm1::LayoutControls()
{
    // A window shown at once is resized before it has its controls.
    if (!GroupBox1)
        return;
    const int w = width();
    const int h = height();
    const int middle = std::max(0, h - 2 * kBarHeight);
    Panel2->setGeometry(0, 0, w, kBarHeight);
    Panel1->setGeometry(0, std::max(kBarHeight, h - kBarHeight), w, kBarHeight);
    GroupBox1->setGeometry(std::max(0, w - kPanelWidth), kBarHeight, kPanelWidth, middle);
    StringGrid1->setGeometry(0, kBarHeight, std::max(0, w - kPanelWidth), middle);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

// While the focus is off the buttons every button shows the default frame;
// while a button has it, only that one. Enter presses the focused button,
// or with the focus elsewhere the first one.
void TForm1::UpdateDefaultFrames(QWidget *focus)
{
    auto *focused = qobject_cast<GlyphButton *>(focus);
    if (focused && focused->window() != this)
        focused = nullptr;
    for (GlyphButton *b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7}) {
        b->setDefault(!focused || b == focused);
        b->SetEnterPresses(focused ? b == focused : b == BitBtn1);
    }
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter that no button took goes to the first button in creation
        // order; with Shift, Ctrl or Alt it does nothing.
        if (mods == Qt::NoModifier)
            BitBtn1->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::event(QEvent *event)
{
    StayRestored::BringBackTheModalBox(this, event);
    return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        Guarded(&TForm1::FormShow, this);
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (BackgroundWorkRuns()) {
        event->ignore();
        m_closeAsked = true;
        return;
    }
    event->accept();
    m_errors.Run([&] { FormClose(this, event); });
    CloseIfAsked();
}

void TForm1::FormCreate(QObject *)
{
    IsSaved = true;
}

void TForm1::FormShow(QObject *)
{
    // The outer corner at half the free width and a third of the free
    // height; C++ division truncates toward zero, and nothing is clamped.
    m_placement->Place(&WindowPlacement::AtAThird);
    for (int c = 0; c < m_table.ColCount(); ++c)
        m_table.SetCell(c, 0, contacts::TContactTable::ColumnTitles[static_cast<std::size_t>(c)]);
}

void TForm1::FormClose(QObject *, QCloseEvent *event)
{
    if (IsSaved)
        return;
    if (m_prompts.Confirm(this, kSaveQuestion) != Prompts::Answer::Yes)
        return;
    // The user asked to save: a cancelled dialog or a failed save keeps the
    // window open with the changes.
    bool saved = false;
    try {
        saved = SaveContacts();
    } catch (...) {
        event->ignore();
        throw;
    }
    if (!saved)
        event->ignore();
}

void TForm1::BitBtn1Click(QObject *)
{
    if (!m_table.AddContactRow()) {
        m_prompts.ShowMessage(this, kRowAlreadyAdded);
        return;
    }
    Edit1->setFocus(Qt::OtherFocusReason);
}

void TForm1::BitBtn2Click(QObject *)
{
    const int r = m_table.CurrentRow();
    for (const DetailField &detail : kDetailFields) {
        // Shown by the book's encoding, the text goes back as the same bytes.
        SetFieldText(detail, CellToText(m_table.CellView(detail.column, r), m_encoding));
    }
    Edit1->setFocus(Qt::OtherFocusReason);
    if (Edit1->hasFocus())
        Edit1->selectAll();
}

void TForm1::BitBtn3Click(QObject *)
{
    m_table.DeleteCurrentRow();
}

void TForm1::BitBtn4Click(QObject *)
{
    for (const DetailField &detail : kDetailFields) {
        if (!detail.required)
            continue;
        const QString text = FieldText(detail);
        if (text.isEmpty() || text == QLatin1String(" ")) {
            m_prompts.ShowMessage(this, kFillRequired);
            return;
        }
    }
    IsSaved = false;
    const int r = m_table.CurrentRow();
    // All texts are read before the first cell changes the table.
    std::string cells[kColumns];
    for (const DetailField &detail : kDetailFields)
        cells[detail.column] = CellOfField(detail);
    for (int c = 0; c < kColumns; ++c)
        m_table.SetCell(c, r, cells[c]);
    for (const DetailField &detail : kDetailFields)
        SetFieldText(detail, QString());
}

std::string TForm1::CellOfField(const DetailField &detail) const
{
    return TextToCell(FieldText(detail), m_encoding);
}

void TForm1::UseEncoding(contacts::TextEncoding encoding)
{
    m_encoding = encoding;
    m_model->SetEncoding(encoding);
    for (const DetailField &detail : kDetailFields)
        Entry(detail)->SetEncoding(encoding);
}

void TForm1::BitBtn5Click(QObject *)
{
    if (!m_aboutBox) {
        m_ownAboutBox = std::make_unique<TAboutBox>();
        m_aboutBox = m_ownAboutBox.get();
    }
    // A dialog of this window, for the window manager too.
    m_aboutBox->winId();
    if (QWindow *box = m_aboutBox->windowHandle())
        box->setTransientParent(windowHandle());
    m_aboutBox->ShowAndRaise();
}

void TForm1::BitBtn6Click(QObject *)
{
    const QString path = m_prompts.AskLoadFileName(this);
    if (path.isEmpty())
        return;
    // The book is read apart; the grid shows the table as it was until the
    // new rows take its place at once.
    const std::string name = PathToBytes(path);
    contacts::LoadedBook book = RunInBackground([&name] { return contacts::ReadContactsBook(name); });
    UseEncoding(contacts::PutLoadedBook(m_table, std::move(book)));
}

void TForm1::BitBtn7Click(QObject *)
{
    SaveContacts();
}

bool TForm1::SaveContacts()
{
    const QString path = m_prompts.AskSaveFileName(this);
    if (path.isEmpty())
        return false;
    const std::string name = PathToBytes(path);
    RunInBackground([this, &name] { contacts::SaveContactsFile(name, m_table); });
    m_prompts.ShowMessage(this, kSaved);
    IsSaved = true;
    return true;
}
