#include "widgets/CellText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

constexpr contacts::TextEncoding kUtf8 = contacts::TextEncoding::kUtf8;
constexpr contacts::TextEncoding kCp1252 = contacts::TextEncoding::kEightBit;

TEST(CellText, CellsAreShownByTheirBooksEncoding)
{
    struct Case {
        std::string bytes;
        contacts::TextEncoding encoding;
        QString text;
    };
    const Case cases[] = {
        {"", kUtf8, ""},
        {"Jan", kCp1252, "Jan"},
        {"Zo\xC3\xAB", kUtf8, QString::fromUtf8("Zoë")},
        // Bytes that happen to be valid UTF-8 are Windows-1252 text in such a book.
        {"Zo\xC3\xAB", kCp1252, QString::fromUtf8("ZoÃ«")},
        {"Zo\xEB", kCp1252, QString::fromUtf8("Zoë")},
        {"\x80 5", kCp1252, QString::fromUtf8("€ 5")},
        {"\x81\x8D\x8F\x90\x9D", kCp1252, QStringView(u"\u0081\u008D\u008F\u0090\u009D").toString()},
        {"\xEF\xBB\xBFx", kUtf8, QString(QChar(0xFEFF)) + u'x'}, // a leading BOM is kept
        {"\xEF\xBB\xBFx", kCp1252, QString::fromUtf8("ï»¿x")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CellToText(c.bytes, c.encoding), c.text) << c.bytes;
}

// Every byte of a Windows-1252 book, and every character of the first plane
// and beyond in a UTF-8 book, comes back from its text as the same bytes.
TEST(CellText, ShownCellsGoBackAsTheirBytes)
{
    std::string every;
    for (int b = 1; b < 256; ++b)
        every += static_cast<char>(b);
    const QString shown = CellToText(every, kCp1252);
    EXPECT_EQ(shown.size(), 255);
    for (qsizetype i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(CanHold(kCp1252, shown, i)) << i + 1;
    EXPECT_EQ(TextToCell(shown, kCp1252), every);

    const std::string utf8 = "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85 \xEF\xBF\xBF";
    EXPECT_EQ(TextToCell(CellToText(utf8, kUtf8), kUtf8), utf8);
}

TEST(CellText, WhatEachEncodingHolds)
{
    struct Case {
        QString text;
        bool cp1252;
        bool utf8;
    };
    const Case cases[] = {
        {"a", true, true},
        {QString::fromUtf8("é"), true, true},
        {QString::fromUtf8("€"), true, true},
        {QString::fromUtf8("Ÿ"), true, true},
        {QString::fromUtf8("Ł"), false, true},
        {QString::fromUtf8("Ω"), false, true},
        {QString::fromUtf8("😀"), false, true},
        {QString(QChar(0xD83D)), false, false}, // half of a pair, alone
        {QString(QChar(0xDE00)), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CanHold(kCp1252, c.text, 0), c.cp1252);
        EXPECT_EQ(CanHold(kUtf8, c.text, 0), c.utf8);
        EXPECT_EQ(CharacterLength(c.text, 0), c.text.size());
        if (c.text.size() == 1) {
            EXPECT_EQ(CanHold(kCp1252, c.text[0]), c.cp1252);
            EXPECT_EQ(CanHold(kUtf8, c.text[0]), c.utf8);
        }
    }
}

TEST(CellText, TypedTextIsStoredByTheBooksEncoding)
{
    EXPECT_EQ(TextToCell(QString::fromUtf8("Zoë €"), kUtf8), "Zo\xC3\xAB \xE2\x82\xAC");
    EXPECT_EQ(TextToCell(QString::fromUtf8("Zoë € Š ÿ"), kCp1252), "Zo\xEB \x80 \x8A \xFF");
    // Text that Windows-1252 stores as bytes that are valid UTF-8 stays so.
    EXPECT_EQ(TextToCell(QString::fromUtf8("Ã©"), kCp1252), "\xC3\xA9");
    // What a book cannot hold never reaches it (the fields refuse it).
    EXPECT_EQ(TextToCell(QString::fromUtf8("Łódź"), kCp1252), "\xF3\x64");
    EXPECT_EQ(TextToCell(QStringLiteral("a") + QChar(0xD83D) + QLatin1Char('b'), kUtf8), "ab");
}

// U+0080 to U+009F: a UTF-8 book holds them all. A Windows-1252 book holds
// the five that its unassigned bytes stand for, as those bytes; the other
// bytes of that range are printable characters there, so the other 27
// controls have no byte and are not held.
TEST(CellText, C1ControlsInEachEncoding)
{
    for (char16_t c = 0x80; c < 0xA0; ++c) {
        SCOPED_TRACE(static_cast<int>(c));
        const QString typed = QString(QChar(c)) + u'x';
        const bool unassigned = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        EXPECT_EQ(CanHold(kCp1252, typed, 0), unassigned);
        EXPECT_TRUE(CanHold(kUtf8, typed, 0));
        EXPECT_EQ(TextToCell(typed, kUtf8), typed.toStdString());
        if (unassigned) {
            const std::string cell = TextToCell(typed, kCp1252);
            EXPECT_EQ(cell, std::string(1, static_cast<char>(c)) + "x");
            EXPECT_EQ(CellToText(cell, kCp1252), typed);
        }
    }
}

// Bytes of unknown encoding (messages with a file name in them).
TEST(CellText, OtherBytesAreShownAsUtf8WhereTheyAreValidUtf8)
{
    EXPECT_EQ(BytesToText("Zo\xC3\xAB"), QString::fromUtf8("Zoë"));
    EXPECT_EQ(BytesToText("Zo\xEB"), QString::fromUtf8("Zoë"));
    EXPECT_EQ(BytesToText("caf\xC3"), QString::fromUtf8("cafÃ"));
}

TEST(CellText, Utf8Validity)
{
    struct Case {
        const char *bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain and longer than eight bytes", true},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"12345678\xC3\xAB", true},  // after a word of ASCII
        {"1234567\xC3\xAB", true},   // across a word
        {"Zo\xEB", false},           // Windows-1252
        {"12345678\xEB", false},
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x9F\xBF", false},     // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},         // cut short
        {"\xE2\x82x", false},
        {"\x80", false},             // a continuation byte alone
    };
    for (const Case &c : cases)
        EXPECT_EQ(contacts::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

} // namespace
