#include "widgets/CellText.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five unassigned bytes keep
// their Latin-1 code points, as Windows itself maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

QString FromCp1252(std::string_view bytes)
{
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (unsigned char c : bytes)
        *out++ = (c >= 0x80 && c < 0xA0) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    return text;
}

// The byte of a character in Windows-1252, or 0 where it has none.
unsigned char ToCp1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    return 0;
}

} // namespace

// Valid UTF-8 by IsValidUtf8, the one judge of it that the book's encoding
// also asks, is shown as UTF-8, a leading byte-order mark kept; any other
// text as Windows-1252.
QString CellToText(std::string_view bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (!IsValidUtf8(bytes))
        return FromCp1252(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string TextToCell(const QString &text)
{
    return text.toStdString();
}

std::string PathToBytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

bool IsValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const e = p + bytes.size();
    while (p != e) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The length of the sequence, and the range of its second byte
        // (which rules out overlong forms, surrogates and values past U+10FFFF).
        int length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (e - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += length;
    }
    return true;
}

BookEncoding EncodingOf(const contacts::TContactTable &table)
{
    const bool utf8 = table.ForEachNonAsciiCell([](std::string_view cell) { return IsValidUtf8(cell); });
    return utf8 ? BookEncoding::Utf8 : BookEncoding::Windows1252;
}

std::string TextToCell(const QString &text, BookEncoding encoding)
{
    if (encoding == BookEncoding::Windows1252) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(text.size()));
        for (const QChar c : text) {
            const unsigned char b = ToCp1252(c.unicode());
            if (b == 0 && c.unicode() != 0)
                return TextToCell(text);
            bytes += static_cast<char>(b);
        }
        return bytes;
    }
    return TextToCell(text);
}
