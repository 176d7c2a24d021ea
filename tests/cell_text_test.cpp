#include "widgets/CellText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(CellText, ValidUtf8IsShownAsUtf8AndOtherBytesAsWindows1252)
{
    const std::pair<std::string, QString> cases[] = {
        {"", ""},
        {"Jan", "Jan"},
        {"Zo\xC3\xAB", QString::fromUtf8("Zoë")},
        {"Zo\xEB", QString::fromUtf8("Zoë")},          // Windows-1252
        {"\x80 5", QString::fromUtf8("€ 5")},           // the euro sign of Windows-1252
        {"caf\xC3", QString::fromUtf8("cafÃ")},         // a cut UTF-8 sequence is not UTF-8
        {"\x81", QString(QChar(0x81))},                 // unassigned in Windows-1252
        {"\xEF\xBB\xBFx", QString(QChar(0xFEFF)) + u'x'}, // a leading BOM is kept
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(CellToText(bytes), text) << bytes;
}

TEST(CellText, TypedTextIsStoredAsUtf8)
{
    EXPECT_EQ(TextToCell(QString::fromUtf8("Zoë €")), "Zo\xC3\xAB \xE2\x82\xAC");
    EXPECT_EQ(CellToText(TextToCell(QString::fromUtf8("Ĳsselmeer"))), QString::fromUtf8("Ĳsselmeer"));
}

} // namespace

TEST(CellText, Utf8ValidityAndTheBooksEncoding)
{
    struct Case {
        const char *bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"Zo\xEB", false},          // Windows-1252
        {"\xC0\xAF", false},        // overlong
        {"\xED\xA0\x80", false},    // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xE2\x82", false},        // cut short
        {"\x80", false},            // a continuation byte alone
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;

    contacts::TContactTable table;
    table.SetCell(0, 1, "Zo\xC3\xAB");
    EXPECT_EQ(EncodingOf(table), BookEncoding::Utf8);
    table.SetCell(3, 1, "Ren\xE9");
    EXPECT_EQ(EncodingOf(table), BookEncoding::Windows1252);

    EXPECT_EQ(TextToCell(QString::fromUtf8("€ Š ÿ"), BookEncoding::Windows1252), "\x80 \x8A \xFF");
    EXPECT_EQ(TextToCell(QString::fromUtf8("€ Ω"), BookEncoding::Windows1252), "\xE2\x82\xAC \xCE\xA9");
    EXPECT_EQ(TextToCell(QString::fromUtf8("€"), BookEncoding::Utf8), "\xE2\x82\xAC");
}

// U+0080 to U+009F typed into a Windows-1252 book: the five that its
// unassigned bytes stand for are stored as those bytes, the others (control
// characters it has no byte for) as UTF-8; each is shown back as typed.
TEST(CellText, C1ControlsTypedIntoAWindows1252Book)
{
    for (char16_t c = 0x80; c < 0xA0; ++c) {
        SCOPED_TRACE(static_cast<int>(c));
        const QString typed = QString(QChar(c)) + u'x';
        const std::string cell = TextToCell(typed, BookEncoding::Windows1252);
        EXPECT_EQ(CellToText(cell), typed);
        const bool unassigned = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        EXPECT_EQ(cell, unassigned ? std::string(1, static_cast<char>(c)) + "x" : typed.toStdString());
    }
}
