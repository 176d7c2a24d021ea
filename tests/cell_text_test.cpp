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
